// AD9912 DDS: 16-bit instruction (bit 15 read, bits 14-13 byte count 1, 2, 3
// or streaming, bits 12-0 register), then data with the register address
// counting down. Registers 0x0000-0x0005 act at once; all others are held
// pending until the I/O update (request 0xE00E) or a write of bit 0 of
// register 0x0005. Several instructions may follow each other in one
// transaction. Bits 5 or 2 of register 0x0000 soft-reset the register file.
#pragma once

#include <map>

#include "sim/chips/model_chip.h"

class AD9912Model : public ChipModel {
 public:
  AD9912Model() : ChipModel({0}) {}
  void ioUpdate() override;

  // Latched state: what the part outputs.
  uint64_t ftw() const;        // registers 0x01AB..0x01A6, 48 bits
  unsigned phase() const;      // registers 0x01AD..0x01AC, 14 bits
  unsigned fsc() const;        // registers 0x040C..0x040B, 10 bits
  unsigned power() const;      // register 0x0010
  bool poweredDown() const;    // power bit 0 or 1 set
  // fsys x ftw / 2^48 Hz; 0 while powered down.
  double outputFrequency(double fsys) const;
  // Values waiting for the next update.
  uint64_t pendingFtw() const;
  unsigned pendingPower() const;
  bool hasPending() const;

  unsigned reg(unsigned r) const;  // latched byte
  int updates() const;             // latches taken (I/O update or register 0x0005)
  int softResets() const;
  // Frames the model could not take: read instructions, a byte count cut short.
  int badFrames() const;

 protected:
  void frame(const SpiXfer& x, const std::vector<uint8_t>& wire) override;

 private:
  void store(unsigned r, uint8_t v);
  void latchLocked();
  uint64_t bytesLocked(unsigned top, unsigned n, bool pending) const;

  LatchedRegisters regs_;
  std::map<unsigned, uint8_t> direct_;  // 0x0000-0x0004
  int updates_ = 0, resets_ = 0, bad_ = 0;
};
