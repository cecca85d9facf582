/*
 * Sends each message unit to the link's continuation parser, or else to the registered unit
 * parser, and collects the resulting error codes in the global context's error queue.
 * scpi_parser_init must run first, because until it sets the global context, push drops every
 * code. The device prepare and execute hooks run only when they are registered, and their return
 * codes are pushed.
 */
#include "remote/scpi_parser.h"
#include "foundation/scpi_errors.h"

#include <atomic>

#include "foundation/device_fptrs.h"
#include "remote/anritsu.h"
#include "remote/scpi_analyse.h"
#include "remote/scpi_errorqueue.h"

ScpiContext* parser = nullptr;

namespace {

// Set once at start-up, before the link threads; atomic so that a late
// registration (tests) is still seen whole.
std::atomic<ScpiContParser> unitParser{nullptr};

// With no context set yet, the code is silently dropped.
void push(int code) {
  if (parser) scpi_pushErrorQueue(code, &parser->errorQueue);
}

}  // namespace

void scpi_parser_setUnitParser(ScpiContParser p) { unitParser.store(p); }

int scpi_parser(ScpiLink* link, char* unit, char* answer, int answerSize, int bufferFull, int ignoreErrors) {
  // Cleared at the start of every unit, whichever parser then runs it.
  listMode_reachedEnd = 0;
  if (link->contParser) return link->contParser(link, unit, answer, answerSize, bufferFull, ignoreErrors);
  ScpiContParser p = unitParser.load();
  if (p) return p(link, unit, answer, answerSize, bufferFull, ignoreErrors);
  // No command tree: every header is unknown.
  answer[0] = '\0';
  if (!ignoreErrors) push(kScpiUndefinedHeader);
  return 0;
}

void scpi_parser_init(ScpiContext* context) {
  parser = context;
  scpi_initErrorQueue(&context->errorQueue);
  ANRITSU_init(&anritsu, context->device);
}

void scpi_parser_prepare(void) {
  if (DEVICE_REGISTERED(Device_prepare)) push(Device_prepare(parser ? parser->device : nullptr));
}

void scpi_parser_execute(void) {
  if (DEVICE_REGISTERED(Device_execute)) push(Device_execute(parser ? parser->device : nullptr));
}

void scpi_parser_error(int code) { push(code); }
