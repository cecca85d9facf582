/*
 * Hooks that queue codes in the shared parser's error queue: the result of a registered
 * Device_prepare or Device_execute, or a given code. Without a parser nothing is queued.
 */
#include "foundation/device_fptrs.h"
#include "remote/scpi_errorqueue.h"
#include "remote/scpi_parser.h"

namespace {

void push(int code) {
  if (parser) scpi_pushErrorQueue(code, &parser->errorQueue);
}

}  // namespace

void scpi_parser_prepare(void) {
  if (DEVICE_REGISTERED(Device_prepare)) push(Device_prepare(parser ? parser->device : nullptr));
}

void scpi_parser_execute(void) {
  if (DEVICE_REGISTERED(Device_execute)) push(Device_execute(parser ? parser->device : nullptr));
}

void scpi_parser_error(int code) { push(code); }
