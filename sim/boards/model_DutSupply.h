// DUT supply board model at 232-236: the control register (bit 1 channel 1
// on, bit 0 channel 2 on, bit 7 relay low), per channel a voltage DAC and a
// current ADC, and a settable load per channel. The converter laws below are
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

  explicit DutSupplyModel(DutSupplyVariant v = DutSupplyVariant::Supply5V2);
  DutSupplyModel(const DutSupplyModel&) = delete;
  DutSupplyModel& operator=(const DutSupplyModel&) = delete;

  // Channels 1 and 2. Load in ohms (kOpen: nothing connected).
  void setLoad(int channel, double ohms);
  bool on(int channel) const;
  bool relayLow() const;
  double voltage(int channel) const;  // 0 while the channel is off
  double current(int channel) const;

  ShiftRegisterInModel control{1};  // 232
  std::array<AD5640Model, 2> dac;   // channel 1 at 235, channel 2 at 233
  std::array<AD7940Model, 2> adc;   // channel 1 at 236, channel 2 at 234

 private:
  DutSupplyLaw law_;
  std::array<std::atomic<double>, 2> load_;
};

enum class DutSupplyChip { Control, Dac1, Adc1, Dac2, Adc2 };
struct DutSupplySlot {
  unsigned offset;
  DutSupplyChip chip;
};
inline constexpr unsigned kDutSupplyBase = 232;
inline constexpr std::array<DutSupplySlot, 5> kDutSupplySlots = {{{0, DutSupplyChip::Control},
                                                                  {1, DutSupplyChip::Dac2},
                                                                  {2, DutSupplyChip::Adc2},
                                                                  {3, DutSupplyChip::Dac1},
                                                                  {4, DutSupplyChip::Adc1}}};

SpiModel* sim_dutSupplyChip(DutSupplyModel& m, DutSupplyChip chip);
// Attaches the board to sim_bus(). Null: a board of the variant owned by the bus.
DutSupplyModel* sim_attachDutSupply(DutSupplyModel* m = nullptr,
                                    DutSupplyVariant v = DutSupplyVariant::Supply5V2);
