// The command tree as the executor, start-up, block data, settings files and
// list parsers see it. The tree itself lives in scpi_tree/.
#pragma once

#include "remote/scpi_errorqueue.h"

struct Device;
struct ScpiLink;

// The parser context: the device handle, then the instrument's error queue.
struct ScpiContext {
  Device* device;
  ScpiErrorQueue errorQueue;
};

// Runs one message unit of a link and writes its answer at answer. Returns the
// answer length; 1 with a NUL byte is an empty answer element. The answer
// stays within answerSize (bounded formatters); the executor keeps 66 bytes
// beyond it as a safety margin only.
int scpi_parser(ScpiLink* link, char* unit, char* answer, int answerSize, int bufferFull, int ignoreErrors);
// Makes the context the global parser, empties its error queue and sets up
// the legacy command set.
void scpi_parser_init(ScpiContext* context);
// Before and after each program message.
void scpi_parser_prepare(void);
void scpi_parser_execute(void);
// Pushes a code into the error queue of the global parser.
void scpi_parser_error(int code);

extern ScpiContext* parser;
extern int scpiListMode;
