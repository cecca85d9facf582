/*
 * Models the AD9914 as 32-bit registers. frame queues each 5-byte write as pending, and ioUpdate
 * latches the queued writes and counts DAC calibrations. The getters read latched values, choosing
 * the profile registers from the profile pins when CFR2 enables profile mode.
 */
#include "sim/chips/model_AD9914.h"

namespace {
constexpr uint32_t kCfr1PowerDown = 0xC0;
constexpr uint32_t kCfr1Osk = 1u << 8;
constexpr uint32_t kCfr2Profile = 1u << 23;
constexpr uint32_t kCfr4DacCal = 1u << 24;
constexpr unsigned kRegFtw0 = 0x0B;
constexpr unsigned kRegPa0 = 0x0C;
}  // namespace

void AD9914Model::frame(const SpiXfer&, const std::vector<uint8_t>& wire) {
  size_t i = 0;
  while (i < wire.size()) {
    const unsigned instr = wire[i];
    // A read or a write cut short stops the frame; writes already queued stay.
    if ((instr & 0x80) || i + 5 > wire.size()) {  // reads are not modelled
      ++bad_;
      return;
    }
    regs_.write(instr & 0x7F, wireValue(&wire[i + 1], 4));
    i += 5;
  }
}

uint32_t AD9914Model::activeLocked(unsigned r) const {
  return uint32_t(regs_.active(r));
}

void AD9914Model::ioUpdate() {
  auto g = guard();
  const bool wasCal = activeLocked(3) & kCfr4DacCal;
  regs_.latch();
  ++updates_;
  const bool cal = activeLocked(3) & kCfr4DacCal;
  // A calibration counts once CFR4 bit 24 has been latched set and then latched clear; setting the
  // bit alone counts nothing.
  if (cal && !wasCal) calArmed_ = true;
  if (!cal && wasCal && calArmed_) {
    calArmed_ = false;
    ++calibrations_;
  }
}

void AD9914Model::setProfile(unsigned profile) {
  auto g = guard();
  // Only the low three pins count, so 9 selects profile 1.
  pins_ = profile & 7;
}

// Without profile mode, profile 0 is used whatever the pins are; with profile 2, ftw comes from
// register 0x0F and phase and amplitude from 0x10.
unsigned AD9914Model::profileLocked() const { return (activeLocked(1) & kCfr2Profile) ? pins_ : 0; }

uint32_t AD9914Model::reg(unsigned r) const {
  auto g = guard();
  return activeLocked(r);
}

uint32_t AD9914Model::pendingReg(unsigned r) const {
  auto g = guard();
  return uint32_t(regs_.pending(r));
}

bool AD9914Model::hasPending() const {
  auto g = guard();
  return regs_.hasPending();
}

bool AD9914Model::poweredDown() const {
  auto g = guard();
  return (activeLocked(0) & kCfr1PowerDown) != 0;
}

bool AD9914Model::profileMode() const {
  auto g = guard();
  return (activeLocked(1) & kCfr2Profile) != 0;
}

unsigned AD9914Model::activeProfile() const {
  auto g = guard();
  return profileLocked();
}

uint32_t AD9914Model::ftw() const {
  auto g = guard();
  return activeLocked(kRegFtw0 + 2 * profileLocked());
}

unsigned AD9914Model::phaseOffset() const {
  auto g = guard();
  return activeLocked(kRegPa0 + 2 * profileLocked()) & 0xFFFF;
}

double AD9914Model::amplitude() const {
  auto g = guard();
  const uint32_t cfr1 = activeLocked(0);
  if (cfr1 & kCfr1PowerDown) return 0.0;
  if (!(cfr1 & kCfr1Osk)) return 1.0;
  // Amplitude bits 27-16 scale to the range 0 to 1, so 0xFFF gives 1.0; with OSK off the output is
  // at full scale.
  return double((activeLocked(kRegPa0 + 2 * profileLocked()) >> 16) & 0xFFF) / 4095.0;
}

double AD9914Model::outputFrequency(double fsys) const {
  if (poweredDown()) return 0.0;
  // Scaled by 2^32: ftw 0x40000000 gives a quarter of fsys.
  return fsys * double(ftw()) / 4294967296.0;
}

int AD9914Model::dacCalibrations() const {
  auto g = guard();
  return calibrations_;
}

int AD9914Model::updates() const {
  auto g = guard();
  return updates_;
}

int AD9914Model::badFrames() const {
  auto g = guard();
  return bad_;
}
