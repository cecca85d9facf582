// 6 GHz synthesizer board model: two identical paths of eight slaves each
// (path 0 at 0-7, path 1 at 8-15), bound to the chips the board's wiring
// rows attached (sim/boards/is_wiring.cpp). Each path decodes its two control
// registers; its LO is the latched DDS output on the DDS route, or DDS x loop
// divider / output divider on the VCO route, and is there only while that
// route's output amplifier is on. The VCO tune ADC reads inside the lock
// window only while the loop DAC is three-stated and the VCO sits in its
// 3-6 GHz range; a fault knob forces it out.
#pragma once

#include <atomic>

#include "sim/chips/model_AD5640.h"
#include "sim/chips/model_AD7940.h"
#include "sim/chips/model_AD9912.h"
#include "sim/chips/model_ShiftRegisterIn.h"
#include "sim/chips/model_ShiftRegisterOut.h"

class Is6gPathModel {
 public:
  static constexpr double kDdsClock = 1e9;
  static constexpr uint16_t kLockedVtune = 7000;  // about 6.6 V
  static constexpr uint16_t kOcxoTune = 8000;

  // Binds to the chips at base + 0..7; complete() tells whether all were there.
  explicit Is6gPathModel(unsigned base);
  bool complete() const;
  Is6gPathModel(const Is6gPathModel&) = delete;
  Is6gPathModel& operator=(const Is6gPathModel&) = delete;

  // Decoded control registers.
  unsigned loopDivider() const;    // 12, 16, 24, 32
  unsigned outputDivider() const;  // 1, 2, 4, 8
  bool vcoRoute() const;           // "6GHz Extension" on
  bool outputOn() const;           // the active route's output amplifier
  bool ocxoOn() const;
  // Latched DDS output (0 while powered down), VCO frequency, LO (0 while the
  // route's amplifier is off), all in Hz.
  double ddsFrequency() const;
  double vcoFrequency() const;
  double lo() const;
  bool locked() const;
  // Forces the loop out of lock.
  void setForceUnlock(bool on) { forceUnlock_ = on; }

  // The path's chips, for tests.
  ShiftRegisterInModel* const control1;  // +0
  ShiftRegisterInModel* const control2;  // +1
  AD7940Model* const vcoAdc;             // +2
  AD5640Model* const loopDac;            // +3
  AD9912Model* const dds;                // +4
  AD7940Model* const ocxoAdc;            // +5
  ShiftRegisterOutModel* const status1;  // +6
  ShiftRegisterOutModel* const status2;  // +7

 private:
  std::atomic<bool> forceUnlock_{false};
};

// The table's attach: a path model (0 at base 0, 1 at base 8) bound to the
// rows' chips, kept by the bus.
void sim_attachIs6gPath(unsigned base, int path, int version);
// The path model last attached, null when none.
Is6gPathModel* sim_is6gPath(int path);
