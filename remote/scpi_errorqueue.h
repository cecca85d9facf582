// The instrument's one SCPI error queue, shared by all links, and the texts
// of its codes. Changed only under the device-access lock.
#pragma once

enum { SCPI_ERROR_QUEUE_SLOTS = 10 };

struct ScpiErrorQueue {
  int slots[SCPI_ERROR_QUEUE_SLOTS];  // 0: free
  int readIndex;   // oldest code
  int writeIndex;  // newest code
};

struct ScpiErrorString {
  int code;
  const char* text;  // null ends the table
};

// Standard codes, and the measurement failures -(n * 65536 + 200).
extern const ScpiErrorString scpierr_strings[];
extern const ScpiErrorString ateerr_strings[];

void scpi_initErrorQueue(ScpiErrorQueue* queue);
// Queues a non-zero code; when ten are pending the newest reads -350 and the
// code is lost. Returns the code.
int scpi_pushErrorQueue(int code, ScpiErrorQueue* queue);
// Takes the oldest code (0 when empty; code may be null) and answers it as
// code,"text". 0, or -400 with length 0 when the answer does not fit.
int scpi_popErrorQueue(ScpiErrorQueue* queue, int* code, char* buffer, int size, int* length);
// Every pending code, joined by ","; an empty queue answers 0,"No error".
// An entry that does not fit stays queued and the result is -400.
int scpi_getAndClearWholeErrorQueue(ScpiErrorQueue* queue, char* buffer, int size, int* length);
void scpi_clearWholeErrorQueue(ScpiErrorQueue* queue);
int scpi_isErrorQueueEmpty(const ScpiErrorQueue* queue);
// code,"text" of one code; length may be null. 0, or -400 (length 0).
int scpi_errorCode2Str(char* buffer, int code, int size, int* length);

// Text helpers. itoa: base 2..36, "-" for negatives, "" for any other base;
// the buffer needs 34 bytes for base 2. strreverse reverses first..last.
char* itoa(int value, char* buffer, int base);
void strreverse(char* first, char* last);
