/*
 * Builds the DUT supply board model from the chips at base + 0..4, points each channel's current
 * ADC at a value computed from the converter law, and derives the instrument's calibration lines
 * from that same law. sim_attachDutSupply creates the model, drops it unless every chip was found,
 * and hands it to the bus to own. It then publishes a pointer through an atomic for sim_dutSupply.
 * Voltage follows the control register's on bits and the DAC code; current comes from the DUT's
 * VCO on channel 1, else from the settable load.
 */
#include "sim/boards/model_DutSupply.h"
#include "sim/dut/dut.h"

#include <atomic>
#include <cmath>
#include <memory>

#include "sim/wiring.h"

namespace {
// Wraps the model in an SpiModel so the bus can adopt and own it; DutSupplyModel itself derives
// from nothing.
struct OwnedDutSupply : SpiModel {
  OwnedDutSupply(unsigned base, DutSupplyVariant v) : board(base, v) {}
  DutSupplyModel board;
};
std::atomic<DutSupplyModel*> gSupply{nullptr};
// Indexed by channel - 1: channel 1 is switched by bit 1, channel 2 by bit 0.
constexpr unsigned kOnBit[2] = {1, 0};
}  // namespace

std::array<float, kDutSupplyLineFloats> sim_dutSupplyCalibration(DutSupplyVariant v) {
  const DutSupplyLaw l = sim_dutSupplyLaw(v);
  const double vMax = l.voltsMax, iMax = l.ampsMax;
  auto adc = [&](double amps, double volts) { return float(l.adcOffset + amps * l.adcPerAmp + volts * l.adcPerVolt); };
  std::array<float, kDutSupplyLineFloats> out{};
  for (int ch = 0; ch < 2; ++ch) {
    float* line = &out[size_t(ch) * 30];
    auto put = [&](int n, double p, double v1, double c1, double v2, double c2) {
      float* f = line + n * 5;
      f[0] = float(p), f[1] = float(v1), f[2] = float(c1), f[3] = float(v2), f[4] = float(c2);
    };
    put(0, 0, 0, 0, vMax, vMax / l.voltsPerCode);
    put(1, 0, 0, 0, iMax, 16383);  // the limit has no converter of its own
    put(2, 0, 0, 0, 1, 1);
    put(3, 0, 0, 0, 1, 1);
    put(4, 0, 0, adc(0, 0), iMax, adc(iMax, 0));
    put(5, vMax, 0, adc(0, vMax), iMax, adc(iMax, vMax));
  }
  return out;
}

DutSupplyModel::DutSupplyModel(unsigned base, DutSupplyVariant v)
    : control(sim_chipAt<ShiftRegisterInModel>(base)),
      dac{sim_chipAt<AD5640Model>(base + 3), sim_chipAt<AD5640Model>(base + 1)},
      adc{sim_chipAt<AD7940Model>(base + 4), sim_chipAt<AD7940Model>(base + 2)},
      variant_(v),
      law_(sim_dutSupplyLaw(v)) {
  // Loads start open (infinite ohms), so current() reads 0 until a test sets one; this runs before
  // the complete() check so load_ is set either way.
  for (auto& l : load_) l = kOpen;
  // With a chip missing, no ADC source is installed.
  if (!complete()) return;
  for (int ch = 1; ch <= 2; ++ch)
    adc[size_t(ch - 1)]->setSource([this, ch] {
      const double code = law_.adcOffset + current(ch) * law_.adcPerAmp + voltage(ch) * law_.adcPerVolt;
      return int64_t(std::lround(std::fmin(std::fmax(code, 0.0), 16383.0)));
    });
}

bool DutSupplyModel::complete() const { return control && dac[0] && dac[1] && adc[0] && adc[1]; }

// channel must be 1 or 2; it indexes by channel - 1.
void DutSupplyModel::setLoad(int channel, double ohms) { load_[size_t(channel - 1)] = ohms; }
bool DutSupplyModel::on(int channel) const { return control->bit(kOnBit[channel - 1]); }
bool DutSupplyModel::relayLow() const { return control->bit(7); }

double DutSupplyModel::voltage(int channel) const {
  return on(channel) ? dac[size_t(channel - 1)]->code() * law_.voltsPerCode : 0.0;
}

double DutSupplyModel::current(int channel) const {
  DutVco vco;
  // On channel 1, while it is on, a VCO reported by the DUT supplies the current in place of the
  // load.
  if (channel == 1 && on(1) && sim_dut().vco(&vco)) return vco.current;
  const double r = load_[size_t(channel - 1)];
  // A non-positive, infinite or NaN load yields 0 A.
  return r > 0 && std::isfinite(r) ? voltage(channel) / r : 0.0;
}

void sim_attachDutSupply(unsigned base, int /*board*/, int version) {
  // Version 1 picks the 15 V supply; any other version the 5.2 V one.
  const DutSupplyVariant v = version == 1 ? DutSupplyVariant::Supply15V : DutSupplyVariant::Supply5V2;
  auto owned = std::make_unique<OwnedDutSupply>(base, v);
  if (!owned->board.complete()) return;
  // adopt hands back the pointer it took ownership of; casting it back reaches the board. A later
  // attach replaces the published pointer.
  gSupply = &static_cast<OwnedDutSupply*>(sim_bus().adopt(std::move(owned)))->board;
}

DutSupplyModel* sim_dutSupply() { return gSupply.load(); }
