// Kept apart from the walk so that programs with a walk of their own (the
// executor's tests) can still link the start-up that calls this.
#include "remote/anritsu.h"
#include "remote/scpi_errorqueue.h"
#include "remote/scpi_parser.h"

ScpiContext* parser = nullptr;

void scpi_parser_init(ScpiContext* context) {
  parser = context;
  scpi_initErrorQueue(&context->errorQueue);
  ANRITSU_init(&anritsu, context->device);
}
