/*
 * Models the synthesizer's register writes. frame() files each four-byte word by its low four bits
 * and logs it. An R0 write copies INT from itself and snapshots FRAC1 and all of R2, so R1 and R2
 * writes change nothing in vco() until the next R0. Getters of the snapshot fields lock the mutex,
 * and the rest read through reg(). vco() combines the PFD with INT plus the fractional part, and
 * outputA() divides the result down.
 */
#include "sim/chips/model_ADF5355.h"

void ADF5355Model::frame(const SpiXfer&, const std::vector<uint8_t>& wire) {
  // Frames of any other length are dropped silently and are not logged.
  if (wire.size() != 4) return;
  const uint32_t w = static_cast<uint32_t>(wireValue(wire));
  // Four bits index the 16-slot array, so every register number 0-15 is stored, including numbers
  // above 12.
  const unsigned r = w & 0xF;
  regs_[r] = w;
  history_.push(w);
  if (r == 0) {
    int_ = (w >> 4) & 0xFFFF;
    // R1 is read as it stands at this R0 write. A later R1 write waits for the next R0.
    frac1_ = (regs_[1] >> 4) & 0xFFFFFF;
    r2_ = regs_[2];
    // A calibration is counted on each R0 write that has bit 21 set, even if the frequency words
    // did not change.
    if (w & (1u << 21)) ++calibrations_;
  }
}

uint32_t ADF5355Model::reg(unsigned r) const {
  auto g = guard();
  return r < regs_.size() ? regs_[r] : 0;
}

unsigned ADF5355Model::intValue() const {
  auto g = guard();
  return int_;
}
unsigned ADF5355Model::frac1() const {
  auto g = guard();
  return frac1_;
}
unsigned ADF5355Model::frac2() const {
  auto g = guard();
  return (r2_ >> 18) & 0x3FFF;
}
unsigned ADF5355Model::mod2() const {
  auto g = guard();
  return (r2_ >> 4) & 0x3FFF;
}
unsigned ADF5355Model::rCounter() const { return (reg(4) >> 15) & 0x3FF; }
bool ADF5355Model::doubler() const { return reg(4) & (1u << 25); }
bool ADF5355Model::poweredDown() const { return reg(4) & (1u << 6); }
// The three-bit code is a power of two. For example, code 3 divides by 8.
unsigned ADF5355Model::outputDivider() const { return 1u << ((reg(6) >> 21) & 7); }
bool ADF5355Model::rfAEnabled() const { return reg(6) & (1u << 6); }
unsigned ADF5355Model::rfAPower() const { return (reg(6) >> 4) & 3; }
bool ADF5355Model::rfBEnabled() const { return !(reg(6) & (1u << 10)); }

int ADF5355Model::calibrations() const {
  auto g = guard();
  return calibrations_;
}

double ADF5355Model::pfd(double fRef) const {
  const unsigned r = rCounter();
  // The doubler doubles the reference before the R counter. For example, a 100 MHz reference with
  // the doubler on and R = 4 gives 50 MHz.
  return r == 0 ? 0.0 : fRef * (doubler() ? 2.0 : 1.0) / r;
}

double ADF5355Model::vco(double fRef) const {
  const unsigned m2 = mod2();
  // A MOD2 of 0 drops the FRAC2 term. The sum is scaled by MOD1 = 2^24, so INT 100 with FRAC1
  // 8388608 gives PFD x 100.5.
  const double frac = frac1() + (m2 ? double(frac2()) / m2 : 0.0);
  return pfd(fRef) * (intValue() + frac / 16777216.0);
}

double ADF5355Model::outputA(double fRef) const { return vco(fRef) / outputDivider(); }

std::vector<uint32_t> ADF5355Model::history() const {
  auto g = guard();
  return history_.snapshot();
}
