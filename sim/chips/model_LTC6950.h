// LTC6950 PLL and clock distribution: a write transaction starts with
// (register << 1 | read bit) and auto-increments through the registers.
#pragma once

#include <array>
#include <cstdint>

#include "sim/chips/model_chip.h"

class LTC6950Model : public ChipModel {
 public:
  static constexpr int kRegs = 23;
  LTC6950Model() : ChipModel({0}) {}
  std::array<uint8_t, kRegs> registers() const;
  uint8_t reg(unsigned r) const;
  unsigned rDivider() const;  // register 0x07 bits 0-1 : register 0x08
  // Write transactions that reached the registers.
  int bursts() const;

 protected:
  void frame(const SpiXfer& x, const std::vector<uint8_t>& wire) override;

 private:
  std::array<uint8_t, kRegs> regs_{};
  int bursts_ = 0;
};
