// HMC988 clock divider: 16-bit frames data (9 bits) : register (4 bits) :
// chip address (3 bits); a part answers only its own chip address.
#pragma once

#include <array>
#include <cstdint>

#include "sim/chips/model_chip.h"

class HMC988Model : public ChipModel {
 public:
  explicit HMC988Model(unsigned chip) : ChipModel({0}), chip_(chip & 7) {}
  uint16_t reg(unsigned r) const;
  bool enabled() const;      // register 1: all four enable bits
  unsigned ratio() const;    // 1 to 32 from register 2 bits 0-2; 0 for an unused code
  unsigned swing() const;    // register 3 bits 4-5
  bool rxDcBias() const;     // register 4 bit 3
  bool syncPinEnabled() const;  // register 4 bit 1
  unsigned gpo() const;      // register 5
  int syncPulses() const;    // rising edges of register 6 bit 0
  int writes() const;        // frames addressed to this part

 protected:
  void frame(const SpiXfer& x, const std::vector<uint8_t>& wire) override;

 private:
  unsigned chip_;
  std::array<uint16_t, 16> regs_{};
  int syncPulses_ = 0;
  int writes_ = 0;
};
