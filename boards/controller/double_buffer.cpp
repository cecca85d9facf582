/*
 * Passes bytes from one writer to one reader through two halves of the same capacity. The writer
 * fills the half selected by the parity of writeCounter. A flip hands that half over by storing
 * its fill count in ready and advancing writeCounter, and it signals writeEvent. The reader reads
 * the half selected by the parity of readCounter, and closeRead clears ready, advances readCounter
 * and signals readEvent. With flipMode 0 every closeWrite hands over at once, and the Rt variants
 * do the same work without signalling.
 */
#include "boards/controller/double_buffer.h"
#include "foundation/scpi_errors.h"

#include <atomic>
#include <cstdio>

#include "foundation/printd.h"

namespace {
// Each word has one writing side; the other side only reads it. Atomic
// accesses make that hand-over visible without a lock (the events carry the
// wake-ups).
uint32_t load(const uint32_t& w) { return std::atomic_ref<const uint32_t>(w).load(std::memory_order_acquire); }
// The release store pairs with the acquire load, so data written before ready or a counter changes
// is visible to the side that loads them.
void store(uint32_t& w, uint32_t v) { std::atomic_ref<uint32_t>(w).store(v, std::memory_order_release); }

// Only the parity picks a half, so the counters may run freely and even wrap.
DOUBLE_BUFFER_HALF& writeHalf(DOUBLE_BUFFER* b) { return b->half[load(b->writeCounter) & 1]; }
DOUBLE_BUFFER_HALF& readHalf(DOUBLE_BUFFER* b) { return b->half[load(b->readCounter) & 1]; }

// A half that has been handed over offers no room until the reader releases it.
uint32_t freeBytes(const DOUBLE_BUFFER_HALF& h) { return load(h.ready) ? 0 : h.capacity - h.fill; }

bool handOver(DOUBLE_BUFFER* b) {
  if (load(b->writeOpen)) printd("DOUBLE_BUFFER_flip() warning: buffer is currently open for writing\n");
  DOUBLE_BUFFER_HALF& h = writeHalf(b);
  // An empty half is not handed over, so the counter does not move and no event is signalled.
  if (h.fill == 0) return false;
  store(h.ready, h.fill);
  h.fill = 0;
  store(b->writeCounter, load(b->writeCounter) + 1);
  return true;
}

bool release(DOUBLE_BUFFER* b) {
  DOUBLE_BUFFER_HALF& h = readHalf(b);
  // With nothing pending, nothing changes and no event is signalled.
  if (load(h.ready) == 0) return false;
  store(h.ready, 0);
  store(b->readCounter, load(b->readCounter) + 1);
  return true;
}
}  // namespace

void DOUBLE_BUFFER_init(DOUBLE_BUFFER* buffer, uint32_t capacity, uint8_t* data0, uint8_t* data1) {
  buffer->half[0] = {data0, capacity, 0, 0};
  buffer->half[1] = {data1, capacity, 0, 0};
  buffer->readCounter = 0;
  buffer->writeCounter = 0;
  buffer->writeOpen = 0;
  buffer->flipMode = 0;
  vl_event_init(&buffer->readEvent);
  vl_event_init(&buffer->writeEvent);
}

void DOUBLE_BUFFER_release(DOUBLE_BUFFER* buffer) {
  // fill, writeOpen and flipMode are left as they are.
  buffer->readCounter = 0;
  buffer->writeCounter = 0;
  buffer->half[0].ready = 0;
  buffer->half[1].ready = 0;
  vl_event_release(&buffer->readEvent);
  vl_event_release(&buffer->writeEvent);
}

uint32_t DOUBLE_BUFFER_openWrite(DOUBLE_BUFFER* buffer, uint8_t** pointer) {
  if (load(buffer->writeOpen)) printd("DOUBLE_BUFFER_openWrite() warning: nested open write or concurrent access\n");
  DOUBLE_BUFFER_HALF& h = writeHalf(buffer);
  *pointer = h.data + h.fill;
  store(buffer->writeOpen, 1);
  return freeBytes(h);
}

void DOUBLE_BUFFER_closeWrite(DOUBLE_BUFFER* buffer, uint32_t count) {
  if (!load(buffer->writeOpen)) printd("DOUBLE_BUFFER_closeWrite() warning: nested close write or concurrent access\n");
  DOUBLE_BUFFER_HALF& h = writeHalf(buffer);
  // An oversized count adds nothing, but the write is still closed.
  if (count > freeBytes(h)) {
    store(buffer->writeOpen, 0);
    printd("DOUBLE_BUFFER_closeWrite() warning: too many bytes written\n");
    return;
  }
  h.fill += count;
  store(buffer->writeOpen, 0);
  if (buffer->flipMode == 0) DOUBLE_BUFFER_flip(buffer);
}

int DOUBLE_BUFFER_openWrite_blocking(DOUBLE_BUFFER* buffer, uint32_t needed, uint8_t** pointer) {
  // Only the first half's capacity is checked, as both halves are initialised to the same size.
  if (needed > buffer->half[0].capacity) return kScpiExecutionError;
  while (DOUBLE_BUFFER_openWrite(buffer, pointer) < needed) {
    // Hand over what the half holds, so that the consumer can free it.
    DOUBLE_BUFFER_closeWrite(buffer, 0);
    DOUBLE_BUFFER_flip(buffer);
    if (DOUBLE_BUFFER_openWrite(buffer, pointer) >= needed) break;
    DOUBLE_BUFFER_closeWrite(buffer, 0);
    vl_event_wait(&buffer->readEvent);
  }
  return 0;
}

void DOUBLE_BUFFER_flip(DOUBLE_BUFFER* buffer) {
  if (handOver(buffer)) vl_event_signal(&buffer->writeEvent);
}

void DOUBLE_BUFFER_flipSilentlyRt(DOUBLE_BUFFER* buffer) { handOver(buffer); }

void DOUBLE_BUFFER_setFlipMode(DOUBLE_BUFFER* buffer, uint32_t mode) {
  buffer->flipMode = mode;
  if (mode == 0) DOUBLE_BUFFER_flip(buffer);
}

int DOUBLE_BUFFER_waitReadEvent(DOUBLE_BUFFER* buffer) {
  vl_event_wait(&buffer->readEvent);
  return 0;
}

uint32_t DOUBLE_BUFFER_pendingForRead(DOUBLE_BUFFER* buffer) {
  // Bytes handed over in both halves and not yet released.
  return load(buffer->half[0].ready) + load(buffer->half[1].ready);
}

uint32_t DOUBLE_BUFFER_openRead(DOUBLE_BUFFER* buffer, uint8_t** pointer) {
  DOUBLE_BUFFER_HALF& h = readHalf(buffer);
  *pointer = h.data;
  // The pointer always goes to the start of the half; 0 means that half holds nothing to read.
  return load(h.ready);
}

void DOUBLE_BUFFER_closeRead(DOUBLE_BUFFER* buffer) {
  if (release(buffer)) vl_event_signal(&buffer->readEvent);
}

void DOUBLE_BUFFER_closeReadSilentlyRt(DOUBLE_BUFFER* buffer) { release(buffer); }

int DOUBLE_BUFFER_waitWriteEvent(DOUBLE_BUFFER* buffer) {
  vl_event_wait(&buffer->writeEvent);
  return 0;
}

void DOUBLE_BUFFER_printInfo(DOUBLE_BUFFER* buffer) {
  printf("DOUBLE_BUFFER_printInfo(): writeBuffer %d, readBuffer %d, usage[0] %d, usage[1] %d\n",
         int(load(buffer->writeCounter)), int(load(buffer->readCounter)), int(load(buffer->half[0].ready)),
         int(load(buffer->half[1].ready)));
}
