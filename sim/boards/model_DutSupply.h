// DUT supply board model at 232-236: the control register (bit 1 channel 1
// on, bit 0 channel 2 on, bit 7 relay low), per channel a voltage DAC and a
// current ADC (the chips of the board's wiring rows,
// sim/boards/periphery_wiring.cpp), and a settable load per channel. The converter laws below are
// the one definition both the model and the simulated instrument's
// calibration lines come from.
#pragma once

#include <array>
#include <atomic>
#include <limits>

#include "sim/chips/model_AD5640.h"
#include "sim/chips/model_AD7940.h"
#include "sim/chips/model_ShiftRegisterIn.h"

enum class DutSupplyVariant { Supply15V, Supply5V2 };

// Output volts = code x voltsPerCode; ADC code = adcOffset + amperes x
// adcPerAmp + output volts x adcPerVolt.
struct DutSupplyLaw {
  double voltsPerCode;
  double adcOffset;
  double adcPerAmp;
  double adcPerVolt;
  double voltsMax;
  double ampsMax;
};
constexpr DutSupplyLaw sim_dutSupplyLaw(DutSupplyVariant v) {
  return v == DutSupplyVariant::Supply15V ? DutSupplyLaw{16.0 / 16384, 200, 9000, 30, 15.0, 1.5}
                                          : DutSupplyLaw{6.0 / 16384, 200, 27000, 80, 5.2, 0.5};
}
// Calibration lines of both channels in the device layer's layout: channel 1
// then channel 2, six lines each of {parameter, value 1, code 1, value 2,
// code 2}.
inline constexpr size_t kDutSupplyLineFloats = 2 * 6 * 5;
std::array<float, kDutSupplyLineFloats> sim_dutSupplyCalibration(DutSupplyVariant v);

class DutSupplyModel {
 public:
  static constexpr double kOpen = std::numeric_limits<double>::infinity();

  // Binds to the chips at base + 0..4; complete() tells whether all were there.
  DutSupplyModel(unsigned base, DutSupplyVariant v);
  bool complete() const;
  DutSupplyVariant variant() const { return variant_; }
  DutSupplyModel(const DutSupplyModel&) = delete;
  DutSupplyModel& operator=(const DutSupplyModel&) = delete;

  // Channels 1 and 2. Load in ohms (kOpen: nothing connected).
  void setLoad(int channel, double ohms);
  bool on(int channel) const;
  bool relayLow() const;
  double voltage(int channel) const;  // 0 while the channel is off
  double current(int channel) const;

  ShiftRegisterInModel* const control;  // +0
  const std::array<AD5640Model*, 2> dac;  // channel 1 at +3, channel 2 at +1
  const std::array<AD7940Model*, 2> adc;  // channel 1 at +4, channel 2 at +2

 private:
  DutSupplyVariant variant_;
  DutSupplyLaw law_;
  std::array<std::atomic<double>, 2> load_;
};

// The table's attach: the board model of the version's variant (1 the
// 15 V / 1.5 A supply, else 5.2 V / 0.5 A) bound to the rows' chips, kept by
// the bus.
void sim_attachDutSupply(unsigned base, int board, int version);
// The model last attached, null when none.
DutSupplyModel* sim_dutSupply();
