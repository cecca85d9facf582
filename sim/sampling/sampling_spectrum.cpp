/*
 * Computes one FFT bin of board B's simulated spectrum. The DUT's residual sets the power floor,
 * and the carrier and each spur are folded to their IF |LO - f| and spread over the nearest bin
 * and its two neighbours.
 */
#include "sim/sampling/sampling_spectrum.h"

#include <cmath>

#include "sim/boards/model_IS.h"

namespace {

double dbToPower(double db) { return std::pow(10.0, db / 10.0); }

}  // namespace

double sim_spectrumLoHz() {
  const IsBoardModel* is = sim_isBoard(1);
  return is ? is->loFrequency() : 0.0;
}

std::complex<double> sim_fdMixerSpectrum(const DutSettings& dut, double loHz, const SamplingFdPointQuery& q) {
  double density = dbToPower(dut.residual);
  if (!dut.present || q.points <= 0 || !(q.rate > 0) || !(loHz > 0)) return {density, 0.0};
  // Bins sit fs/(2N) apart. For example, with fs 1 MHz and N 1024, a 10 kHz IF rounds 20.48 to bin
  // 20, so bins 19 to 21 each get the tone's density.
  const double binHz = q.rate / (2.0 * q.points);
  const double rbw = q.rate / q.points;
  const double carrier = double(dut.frequency.whole) + std::ldexp(double(dut.frequency.frac), -64);
  auto tone = [&](double hz, double db) {
    const double centre = std::round(std::fabs(loHz - hz) / binHz);
    if (std::fabs(q.index - centre) <= 1.0) density += dbToPower(db) / rbw;
  };
  tone(carrier, dut.power);
  for (const DutPoint& spur : dut.spurs) {
    tone(carrier + spur.offset, dut.power + spur.level);
    tone(carrier - spur.offset, dut.power + spur.level);
  }
  return {density, 0.0};
}
