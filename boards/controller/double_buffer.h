// Two-half byte buffer between one producer and one consumer. The parity of
// the write and read counters names the half each side works on; a half
// with a non-zero ready count belongs to the consumer until it closes it.
// The storage of the halves belongs to the owner.
#pragma once

#include <cstdint>

#include "foundation/vlevent.h"

struct DOUBLE_BUFFER_HALF {
  uint8_t* data;
  uint32_t capacity;
  uint32_t ready;  // handed to the consumer, not yet read; 0 = free
  uint32_t fill;   // written by the producer, not yet handed over
};

struct DOUBLE_BUFFER {
  DOUBLE_BUFFER_HALF half[2];
  uint32_t readCounter;
  uint32_t writeCounter;
  VlEvent readEvent;   // the consumer released a half
  VlEvent writeEvent;  // the producer handed a half over
  uint32_t flipMode;   // 0: every closed write is handed over, 1: DOUBLE_BUFFER_flip does it
  uint32_t writeOpen;
};

void DOUBLE_BUFFER_init(DOUBLE_BUFFER* buffer, uint32_t capacity, uint8_t* data0, uint8_t* data1);
void DOUBLE_BUFFER_release(DOUBLE_BUFFER* buffer);

// Producer. openWrite returns the free bytes of the write half (0 while the
// consumer still holds it).
uint32_t DOUBLE_BUFFER_openWrite(DOUBLE_BUFFER* buffer, uint8_t** pointer);
void DOUBLE_BUFFER_closeWrite(DOUBLE_BUFFER* buffer, uint32_t count);
// 0 with the write open and room for `needed` bytes; -200 when `needed`
// exceeds a half's capacity (no consumer could ever make that room).
int DOUBLE_BUFFER_openWrite_blocking(DOUBLE_BUFFER* buffer, uint32_t needed, uint8_t** pointer);
void DOUBLE_BUFFER_flip(DOUBLE_BUFFER* buffer);
void DOUBLE_BUFFER_flipSilentlyRt(DOUBLE_BUFFER* buffer);
void DOUBLE_BUFFER_setFlipMode(DOUBLE_BUFFER* buffer, uint32_t mode);
int DOUBLE_BUFFER_waitReadEvent(DOUBLE_BUFFER* buffer);

// Consumer.
uint32_t DOUBLE_BUFFER_pendingForRead(DOUBLE_BUFFER* buffer);
uint32_t DOUBLE_BUFFER_openRead(DOUBLE_BUFFER* buffer, uint8_t** pointer);
void DOUBLE_BUFFER_closeRead(DOUBLE_BUFFER* buffer);
void DOUBLE_BUFFER_closeReadSilentlyRt(DOUBLE_BUFFER* buffer);
int DOUBLE_BUFFER_waitWriteEvent(DOUBLE_BUFFER* buffer);

void DOUBLE_BUFFER_printInfo(DOUBLE_BUFFER* buffer);
