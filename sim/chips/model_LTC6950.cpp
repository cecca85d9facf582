/*
 * Stores write bursts into the 23 registers, starting at the register named in the first byte.
 * Reads of the registers and of the burst count lock the mutex.
 */
#include "sim/chips/model_LTC6950.h"

void LTC6950Model::frame(const SpiXfer&, const std::vector<uint8_t>& wire) {
  if (wire.size() < 2 || (wire[0] & 1)) return;  // empty, or a read request (SDO not modelled)
  unsigned r = wire[0] >> 1;
  // The register number advances with each data byte. For example, {0x0E, a, b} writes a to
  // register 7 and b to register 8. Bytes past register 22 are dropped, but the burst still
  // counts.
  for (size_t i = 1; i < wire.size(); ++i, ++r) {
    if (r < kRegs) regs_[r] = wire[i];
  }
  ++bursts_;
}

std::array<uint8_t, LTC6950Model::kRegs> LTC6950Model::registers() const {
  auto g = guard();
  return regs_;
}

uint8_t LTC6950Model::reg(unsigned r) const {
  auto g = guard();
  return r < kRegs ? regs_[r] : 0;
}

// Example: register 7 low bits 1 and register 8 0x2C give 0x12C = 300.
unsigned LTC6950Model::rDivider() const { return (reg(7) & 3u) << 8 | reg(8); }

int LTC6950Model::bursts() const {
  auto g = guard();
  return bursts_;
}
