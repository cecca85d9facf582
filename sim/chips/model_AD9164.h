// AD9164 RF DAC: a register file behind 16-bit instructions (bit 15 read,
// bits 14-0 register). The data that follows the instruction streams with
// the register address counting down, for writes and reads alike, across
// every frame of a held select: one transaction, one instruction. Writes act
// when the select is released. A write of bit 7 or bit 0 of register 0x000 is a soft reset: the
// register file returns to its preset values and both bits read 0 again
// (unless the reset is made to stick). Mode 0 only.
#pragma once

#include <map>
#include <utility>
#include <vector>

#include "sim/bus/log_ring.h"
#include "sim/chips/model_chip.h"

class AD9164Model : public ChipModel {
 public:
  AD9164Model() : ChipModel({0}) {}
  void select(const SpiXfer& x) override;
  void write(const SpiXfer& x, const uint8_t* wire, size_t n) override;

  unsigned reg(unsigned r) const;
  // A register's contents as if read; survives soft resets (IDs, status).
  void setReg(unsigned r, uint8_t v);
  // Registers first..first+n-1 as a number, register first least significant.
  uint64_t regs(unsigned first, unsigned n) const;
  uint64_t ftw() const { return regs(0x114, 6); }
  uint64_t modulus() const { return regs(0x124, 6); }
  uint64_t delta() const { return regs(0x12A, 6); }
  unsigned phase() const { return unsigned(regs(0x11C, 2)); }
  uint32_t hopfWord(unsigned k) const { return uint32_t(regs(0x806 + 4 * k, 4)); }

  // Every register write in the order the chip took them.
  std::vector<std::pair<unsigned, uint8_t>> writeLog() const;
  void clearWriteLog();
  int softResets() const;
  // Fault: the reset bits never clear.
  void setResetStuck(bool on);
  // Transactions the model could not take (a frame shorter than an instruction).
  int badFrames() const;

 protected:
  void frame(const SpiXfer& x, const std::vector<uint8_t>& wire) override;
  void answer(const SpiXfer& x, uint8_t* wire, size_t n) override;

 private:
  void store(unsigned r, uint8_t v);

  std::map<unsigned, uint8_t> regs_, preset_;
  SimLogRing<std::pair<unsigned, uint8_t>> log_;
  std::vector<uint8_t> txn_;  // bytes of the running transaction, for reads
  size_t readOffset_ = 0;     // registers read so far under the instruction
  bool stuck_ = false;
  int resets_ = 0, bad_ = 0;
};
