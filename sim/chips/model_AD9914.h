// AD9914 DDS: instruction byte (bit 7 read, bits 6-0 register) and a 32-bit
// value, most significant byte first; instructions may follow each other in
// one transaction. Every register is held pending until the I/O update;
// registers read 0 until written.
// Profile n: tuning word at 0x0B + 2n, amplitude << 16 | phase at 0x0C + 2n.
// In profile mode (CFR2 bit 23) the profile pins (setProfile) pick the
// profile; otherwise profile 0 is used. CFR1 bits 6-7 power the part down,
// bit 8 enables the amplitude scale factor; a DAC calibration is the CFR4
// bit 24 latched set and then latched clear.
#pragma once

#include "sim/chips/model_chip.h"

class AD9914Model : public ChipModel {
 public:
  AD9914Model() : ChipModel({0}) {}
  void ioUpdate() override;
  void setProfile(unsigned profile);  // the profile pins

  uint32_t reg(unsigned r) const;         // latched
  uint32_t pendingReg(unsigned r) const;  // after the next update
  bool hasPending() const;
  bool poweredDown() const;
  bool profileMode() const;
  unsigned activeProfile() const;
  uint32_t ftw() const;  // of the active profile
  unsigned phaseOffset() const;
  // Output amplitude relative to full scale: 0 powered down, ASF / 4095 with
  // the amplitude scale factor enabled, else 1.
  double amplitude() const;
  // fsys x ftw / 2^32 Hz; 0 while powered down.
  double outputFrequency(double fsys) const;
  int dacCalibrations() const;
  int updates() const;
  int badFrames() const;

 protected:
  void frame(const SpiXfer& x, const std::vector<uint8_t>& wire) override;

 private:
  unsigned profileLocked() const;
  uint32_t activeLocked(unsigned r) const;

  LatchedRegisters regs_;
  unsigned pins_ = 0;
  bool calArmed_ = false;
  int calibrations_ = 0, updates_ = 0, bad_ = 0;
};
