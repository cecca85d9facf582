// Framework of the chip models (one class per chip type, attached to the
// simulated bus at the chip's slave address; see sim/bus/spibus.h for the bus rules).
//
// ChipModel collects the bytes a transaction writes and hands them to frame()
// when the chip select is released, as a shift-register chip latches its
// input; reads are answered by answer(). Both speak wire order: wireValue()
// and putWire() turn bytes into numbers most significant byte first.
// A model names the transfer modes its part understands; frames in any other
// mode (wrong clock polarity, latch enable instead of chip select) are
// ignored, reads in them answer the idle byte, and wrongModeFrames() counts
// them so tests catch a driver using the wrong mode.
// Models that latch on the I/O update keep their registers in a
// LatchedRegisters and call latch() from ioUpdate().
// State that tests read is guarded by the model's own mutex (guard()).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <vector>

#include "sim/bus/spibus.h"

class ChipModel : public SpiModel {
 public:
  // modes: the transfer mode words the part accepts; empty accepts any.
  explicit ChipModel(std::initializer_list<uint32_t> modes = {}) : modes_(modes) {}
  void select(const SpiXfer& x) override;
  void write(const SpiXfer& x, const uint8_t* wire, size_t n) override;
  void read(const SpiXfer& x, uint8_t* wire, size_t n) override;
  void deselect(const SpiXfer& x) override;

  int wrongModeFrames() const;
  // Number of transactions that delivered a frame (a zero-length write counts).
  int frames() const;

  static uint64_t wireValue(const uint8_t* wire, size_t n);
  static uint64_t wireValue(const std::vector<uint8_t>& wire) { return wireValue(wire.data(), wire.size()); }
  static void putWire(uint64_t value, uint8_t* wire, size_t n);

 protected:
  // The bytes one transaction wrote, called with the model's mutex held.
  virtual void frame(const SpiXfer& x, const std::vector<uint8_t>& wire) {}
  // Fill wire[0..n) for a read, called with the model's mutex held.
  virtual void answer(const SpiXfer& x, uint8_t* wire, size_t n) {}
  std::unique_lock<std::mutex> guard() const { return std::unique_lock<std::mutex>(m_); }

 private:
  bool accepts(uint32_t mode) const;

  mutable std::mutex m_;
  std::vector<uint32_t> modes_;
  std::vector<uint8_t> bytes_;
  SpiXfer first_{};
  bool wrote_ = false;
  int wrongMode_ = 0;
  int frames_ = 0;
};

// Register file of a part that latches writes on the I/O update.
class LatchedRegisters {
 public:
  void write(unsigned reg, uint64_t value) { pending_[reg] = value; }
  // pending -> active.
  void latch();
  uint64_t active(unsigned reg, uint64_t dflt = 0) const;
  uint64_t pending(unsigned reg, uint64_t dflt = 0) const;
  bool hasPending() const { return !pending_.empty(); }

 private:
  std::map<unsigned, uint64_t> active_, pending_;
};

// What a converter or sensor model reads: queued values first (one per
// conversion), then the source when set, else the steady value.
class ScriptedValue {
 public:
  explicit ScriptedValue(int64_t steady = 0) : steady_(steady) {}
  void set(int64_t v) { steady_ = v; }
  void queue(std::initializer_list<int64_t> values) { queue_.insert(queue_.end(), values); }
  void source(std::function<int64_t()> f) { source_ = std::move(f); }
  int64_t next();

 private:
  int64_t steady_;
  std::deque<int64_t> queue_;
  std::function<int64_t()> source_;
};

// One slave address, two parts: writes go to one model, reads to the other
// (a control register and a status register behind one chip select).
class SpiDirectionRouter : public SpiModel {
 public:
  SpiDirectionRouter(SpiModel* writes, SpiModel* reads) : writes_(writes), reads_(reads) {}
  void write(const SpiXfer& x, const uint8_t* wire, size_t n) override;
  void read(const SpiXfer& x, uint8_t* wire, size_t n) override;
  void deselect(const SpiXfer& x) override;
  void children(std::vector<SpiModel*>& out) const override;

 private:
  void join(SpiModel* m, const SpiXfer& x);
  SpiModel* writes_;
  SpiModel* reads_;
  std::vector<SpiModel*> active_;
};
