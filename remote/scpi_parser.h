// The executor's view of the unit parser and the instrument's error queue.
// Start-up registers the unit parser (scpi_parser_setUnitParser: the command
// tree's start-up registers the walk's, scpi_tree_parser);
// until then every unit that no continuation parser takes answers -113.
#pragma once

#include "remote/scpi_errorqueue.h"
#include "remote/scpi_link.h"

struct Device;

// The parser context: the device handle, then the instrument's error queue.
struct ScpiContext {
  Device* device;
  ScpiErrorQueue errorQueue;
};

// Installs the parser of the units that no continuation parser takes; null
// removes it.
void scpi_parser_setUnitParser(ScpiContParser unitParser);

// Runs one message unit of a link and writes its answer at answer. Returns the
// answer length; 1 with a NUL byte is an empty answer element. answerSize is
// the unit's room: the answer may run past it by SCPI_ANS_OVERRUN bytes, and
// its terminating NUL one byte further; the executor carries what lies beyond
// the room. The link's continuation parser comes first, then the registered
// unit parser.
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
