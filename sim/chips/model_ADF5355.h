// ADF5355 wideband synthesizer: 32-bit words, register number in bits 0-3.
// INT, FRAC1 and MOD2 take effect with the R0 write (double-buffered like the
// part); with R0 bit 21 set that write also runs a VCO calibration.
// Fields decoded as the driver programs them: R0 bits 4-19 INT, R1 bits 4-27
// FRAC1 (MOD1 2^24), R2 bits 4-17 MOD2 and 18-31 FRAC2, R4 bits 15-24 R
// counter, bit 25 doubler, bit 6 power-down, R6 bits 4-5 power, bit 6 RF A on,
// bit 10 RF B off, bits 21-23 output divider.
#pragma once

#include <array>
#include <cstdint>

#include "sim/bus/log_ring.h"
#include "sim/chips/model_chip.h"

class ADF5355Model : public ChipModel {
 public:
  static constexpr int kRegs = 13;
  ADF5355Model() : ChipModel({0}) {}
  uint32_t reg(unsigned r) const;  // last word written to Rr
  unsigned intValue() const;       // latched with R0
  unsigned frac1() const;
  unsigned frac2() const;
  unsigned mod2() const;
  unsigned rCounter() const;
  bool doubler() const;
  bool poweredDown() const;
  unsigned outputDivider() const;  // 1 to 64
  bool rfAEnabled() const;
  unsigned rfAPower() const;
  bool rfBEnabled() const;
  int calibrations() const;
  double pfd(double fRef) const;  // 0 when the R counter is 0
  double vco(double fRef) const;
  double outputA(double fRef) const;  // VCO / output divider
  std::vector<uint32_t> history() const;

 protected:
  void frame(const SpiXfer& x, const std::vector<uint8_t>& wire) override;

 private:
  std::array<uint32_t, 16> regs_{};
  uint32_t int_ = 0, frac1_ = 0, r2_ = 0;
  int calibrations_ = 0;
  SimLogRing<uint32_t> history_;
};
