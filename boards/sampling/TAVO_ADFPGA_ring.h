// A ring of records in the shared block between one writer thread and one
// block-data reader, coordinated through txEvent (READ after a read commit,
// WRITE after a write commit, ABORT to end a waiting writer or reader).
//
// The indices run free as unsigned counts and are used modulo the capacity
// (a power of two, so the wrap of the 32-bit count keeps the position). Each
// side stores only its own index; the other side only loads it. Folding the
// indices back below the capacity from the reader would race with the
// writer's update of the same word and lose or repeat records.
//
// Ring is a record with ringWriteIndex, ringWriteOpen, ringReadIndex and
// ringReadOpen; fill, when given, counts records opened for writing minus
// records handed to the reader (changed by both sides, so atomically).
#pragma once
#include <atomic>
#include <cstdint>

#include "boards/sampling/TAVO_ADFPGA.h"
#include "foundation/printd.h"

template <class Ring, uint32_t Capacity>
class TAVO_ADFPGA_RingAccess {
  static_assert((Capacity & (Capacity - 1)) == 0, "the ring's capacity must be a power of two");

 public:
  // owner prefixes the debug lines ("TAVO_ADFPGA_cntr" gives
  // "TAVO_ADFPGA_cntrOpenWriteAccess(): ...").
  TAVO_ADFPGA_RingAccess(TAVO_ADFPGA* board, Ring* ring, int32_t* fill, const char* owner)
      : b_(board), r_(ring), fill_(fill), owner_(owner) {}

  // Only while neither side runs.
  void reset() {
    at(r_->ringWriteIndex).store(0);
    r_->ringWriteOpen = 0;
    at(r_->ringReadIndex).store(0);
    r_->ringReadOpen = 0;
    if (fill_) std::atomic_ref<int32_t>(*fill_).store(0);
  }

  // ---- writer side
  void commitWrite() {
    if (r_->ringWriteOpen == 0) return;
    at(r_->ringWriteIndex).store(at(r_->ringWriteIndex).load(std::memory_order_relaxed) + r_->ringWriteOpen,
                                 std::memory_order_release);
    r_->ringWriteOpen = 0;
    TAVO_ADFPGA_txEventSignal(b_, TAVO_ADFPGA_EV_WRITE);
  }
  // Commits the previous write and opens up to wanted records at *pos, never
  // across the end of the buffer; the records opened.
  uint32_t openWrite(uint32_t wanted, uint32_t* pos) {
    commitWrite();
    const uint32_t w = at(r_->ringWriteIndex).load(std::memory_order_relaxed);
    const uint32_t used = w - at(r_->ringReadIndex).load(std::memory_order_acquire);
    const uint32_t p = w % Capacity;
    uint32_t space = Capacity - used;
    if (space > Capacity - p) space = Capacity - p;
    if (space > wanted) space = wanted;
    r_->ringWriteOpen = space;
    addFill(int32_t(space));
    *pos = p;
    return space;
  }
  // Keeps only the first count of the records opened: the rest never
  // arrived, so the reader must not get them.
  void keepWrite(uint32_t count) {
    if (count >= r_->ringWriteOpen) return;
    addFill(-int32_t(r_->ringWriteOpen - count));
    r_->ringWriteOpen = count;
  }
  // As openWrite, but waits for the reader while the ring is full; 0 when
  // the abort bit ended the wait (nothing is open then).
  uint32_t openWriteBlocking(uint32_t wanted, uint32_t* pos) {
    for (;;) {
      const uint32_t space = openWrite(wanted, pos);
      if (space > 0 || wanted == 0) return space;
      printd("%sOpenWriteAccess(): no buffer available yet, waiting for read event\n", owner_);
      const unsigned long got = TAVO_ADFPGA_txEventWait(b_, TAVO_ADFPGA_EV_READ | TAVO_ADFPGA_EV_ABORT);
      TAVO_ADFPGA_txEventClear(b_, TAVO_ADFPGA_EV_READ);
      if (got & TAVO_ADFPGA_EV_ABORT) {
        printd("%sOpenWriteAccess(): abort event occurred\n", owner_);
        return 0;
      }
      printd("%sOpenWriteAccess(): read event occurred\n", owner_);
    }
  }

  // ---- reader side
  void commitRead() {
    if (r_->ringReadOpen == 0) return;
    at(r_->ringReadIndex).store(at(r_->ringReadIndex).load(std::memory_order_relaxed) + r_->ringReadOpen,
                                std::memory_order_release);
    r_->ringReadOpen = 0;
    TAVO_ADFPGA_txEventSignal(b_, TAVO_ADFPGA_EV_READ);
  }
  // Commits the previous read and hands out up to wanted committed records
  // at *pos; they stay open until the next read commits them.
  uint32_t openRead(uint32_t wanted, uint32_t* pos) {
    commitRead();
    const uint32_t rd = at(r_->ringReadIndex).load(std::memory_order_relaxed);
    const uint32_t p = rd % Capacity;
    uint32_t count = at(r_->ringWriteIndex).load(std::memory_order_acquire) - rd;
    if (count > Capacity - p) count = Capacity - p;
    if (count > wanted) count = wanted;
    r_->ringReadOpen = count;
    addFill(-int32_t(count));
    *pos = p;
    return count;
  }
  // As openRead, but waits for the writer while the ring is empty. The wait
  // ends also on the abort bit and when writerActive() says no more records
  // can come: then 0.
  template <class WriterActive>
  uint32_t openReadBlocking(uint32_t wanted, uint32_t* pos, WriterActive writerActive) {
    for (;;) {
      const uint32_t count = openRead(wanted, pos);
      if (count > 0 || wanted == 0) return count;
      // Loaded after the empty look: a writer that ended before committed first.
      if (!writerActive()) return openRead(wanted, pos);
      printd("%sOpenBlockingReadAccess(): no data available yet, waiting for write event\n", owner_);
      const unsigned long got = TAVO_ADFPGA_txEventWait(b_, TAVO_ADFPGA_EV_WRITE | TAVO_ADFPGA_EV_ABORT);
      TAVO_ADFPGA_txEventClear(b_, TAVO_ADFPGA_EV_WRITE);
      if (got & TAVO_ADFPGA_EV_ABORT) {
        printd("%sOpenBlockingReadAccess(): abort event occurred\n", owner_);
        return openRead(wanted, pos);
      }
      printd("%sOpenBlockingReadAccess(): write event occurred\n", owner_);
    }
  }

 private:
  static std::atomic_ref<uint32_t> at(uint32_t& v) { return std::atomic_ref<uint32_t>(v); }
  void addFill(int32_t n) {
    if (fill_ && n) std::atomic_ref<int32_t>(*fill_).fetch_add(n);
  }

  TAVO_ADFPGA* b_;
  Ring* r_;
  int32_t* fill_;
  const char* owner_;
};
