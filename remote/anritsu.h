// The legacy mnemonic command set of ANRITSU signal generators. The command
// tree offers every message unit here before its own walk; link events come
// here first too, so that group execute triggers can step a frequency list.
// Runs in the executor under the device-access lock; no lock of its own.
#pragma once

#include "remote/scpi_link.h"

struct Device;

struct AnritsuState {
  Device* device;
  int listenForGet;  // GTF sets, GTO clears
  int listIndex;     // the list point the next trigger goes to
  int statusFlag;    // LS1 sets, LS0 clears; chooses the busy status byte
  int triggerSteps;  // list steps made by triggers
  int statusByte;    // the GPIB status byte last written
};

extern AnritsuState anritsu;

enum {
  ANRITSU_NOT_LEGACY = -190,  // no legacy mnemonic: the text is for SCPI
  ANRITSU_UNIT_MAX = 1023,    // characters of a unit the set looks at
  ANRITSU_STB_IDLE = 64,
  ANRITSU_STB_BUSY = 68,
  ANRITSU_STB_BUSY_FLAGGED = 69,
};

void ANRITSU_init(AnritsuState* state, Device* device);

// 0 when every mnemonic of the unit was taken (the answer, if any, is at the
// start of answer, *answerLength long), else the first non-zero mnemonic
// result; a unit longer than ANRITSU_UNIT_MAX characters gives -321. spare is
// not used.
int ANRITSU_parse(AnritsuState* state, ScpiLink* link, const char* unit, char* answer, int answerSize, int spare,
                  int* answerLength);
// One mnemonic at *cursor; the cursor moves past it, or becomes null when a
// list took the rest of the unit.
int ANRITSU_parseNode(AnritsuState* state, ScpiLink* link, char** cursor, char* answer, int answerSize, int spare,
                      int* answerLength);
// 0 when the event was consumed (a group execute trigger while listening),
// else -190.
int ANRITSU_handleEvent(AnritsuState* state, ScpiLink* link, int event);
// Stores the index and sets that list point's frequency when there is one.
void ANRITSU_setListIndex(AnritsuState* state, ScpiLink* link, int index);
// busy: status byte 69 with the status flag set, else 68; idle: 64.
void ANRITSU_setRfStatus(AnritsuState* state, int busy);
void ANRITSU_configureDevice(Device* device);
// The frequency-list continuation parser (ScpiContParser): installed by ZL,
// takes the link's units until "ZEL" or the 12th unit in a row without a
// point. Returns 0 with an empty answer; the list's error is queued at its end.
int ANRITSU_paramListFreq(ScpiLink* link, char* text, char* answer, int answerSize, int bufferFull,
                          int ignoreErrors);

// ---- Word operations (also used by the executor to cut a full buffer) -----
// A word is a run of characters other than blanks and control characters; a
// newline counts as a word character.
// Skips to the first word; *end is the first character after it (both at the
// text's end when there is no word).
void ANRITSU_isolateWord(const char* text, const char** start, const char** end);
// 1 when the text begins with word (case-insensitive) as a whole word.
int ANRITSU_isWord(const char* text, const char* word);
// 1 when the text begins with one of the data terminators as a whole word.
int ANRITSU_isDataTerminator(const char* text);
// 1 when the text holds a value word that is no data terminator followed by
// one that is: *valueStart at the value, *terminatorEnd behind the terminator.
// Else 0 with *valueStart = text and *terminatorEnd = null.
int ANRITSU_getNextParameter(const char* text, const char** valueStart, const char** terminatorEnd);
