// Continuation parsers of the long list commands. A command tree leaf calls
// one with the parameter text at its cursor; the parser installs itself in the
// link and takes every following unit of that link until the list is done:
// settings part by part across buffer-full cuts, queries answer by answer
// across the link thread's passes. Same arguments and result as scpi_parser;
// their errors go into the error queue themselves.
#pragma once
#include "remote/scpi_link.h"

// Phases of the list setters of the device table.
enum {
  SCPI_LIST_BEGIN = 0,
  SCPI_LIST_VALUE = 1,
  SCPI_LIST_COMMIT = 2,
  SCPI_LIST_ABORT = 3,
};

int paramListParser_ListFreqCmd(ScpiLink* link, char* unit, char* answer, int answerSize, int bufferFull, int ignoreErrors);
int paramListParser_ListPowCmd(ScpiLink* link, char* unit, char* answer, int answerSize, int bufferFull, int ignoreErrors);
int paramListParser_ListPhasCmd(ScpiLink* link, char* unit, char* answer, int answerSize, int bufferFull, int ignoreErrors);
int paramListParser_ListDelCmd(ScpiLink* link, char* unit, char* answer, int answerSize, int bufferFull, int ignoreErrors);
int paramListParser_ListDwelCmd(ScpiLink* link, char* unit, char* answer, int answerSize, int bufferFull, int ignoreErrors);

int paramListParser_ListFreqQuery(ScpiLink* link, char* unit, char* answer, int answerSize, int bufferFull, int ignoreErrors);
int paramListParser_ListFreqBandQuery(ScpiLink* link, char* unit, char* answer, int answerSize, int bufferFull,
                                      int ignoreErrors);
int paramListParser_ListPowQuery(ScpiLink* link, char* unit, char* answer, int answerSize, int bufferFull, int ignoreErrors);
int paramListParser_ListPhasQuery(ScpiLink* link, char* unit, char* answer, int answerSize, int bufferFull, int ignoreErrors);
// These two also take MINimum or MAXimum and then answer the limit at once.
int paramListParser_ListDelQuery(ScpiLink* link, char* unit, char* answer, int answerSize, int bufferFull, int ignoreErrors);
int paramListParser_ListDwelQuery(ScpiLink* link, char* unit, char* answer, int answerSize, int bufferFull, int ignoreErrors);

// The test-set definition: letters O<offset>, F, P, J, I, D, R, M (other
// values skipped) into TestSetItems for Automeasure_setTestSetDefinition.
int paramListParser_AteTestSetCmd(ScpiLink* link, char* unit, char* answer, int answerSize, int bufferFull, int ignoreErrors);
