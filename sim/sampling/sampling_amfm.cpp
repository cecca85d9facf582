/*
 * Derives the AM and FM statistics of the simulated sampling board from each channel's mixer beat.
 * The amplitude is the beat over 0.8 V clipped to 0..1, and it is zero without a valid beat or a
 * present DUT.
 */
#include "sim/sampling/sampling_amfm.h"

#include <algorithm>
#include <cmath>

#include "sim/boards/beat_physics.h"
#include "sim/dut/dut.h"

namespace {

constexpr double kHalfScaleVolts = 0.8;  // 1.6 V peak to peak over the ADC range
constexpr double kEnvelopeRipple = 0.01;
constexpr double kDiscriminatorSwing = 0.02;  // fraction of full scale

}  // namespace

double sim_amIfAmplitude(int channel) {
  const SimChannelBeat b = sim_channelBeat(channel ? 1 : 0);
  if (!b.valid || !sim_dut().present()) return 0.0;
  // For example, a 0.4 V beat gives 0.5, while a 1.2 V beat clips to 1.
  return std::clamp(b.amplitude / kHalfScaleVolts, 0.0, 1.0);
}

double sim_amIfAmplitudeMin() { return std::min(sim_amIfAmplitude(0), sim_amIfAmplitude(1)); }

SamplingStatsSource sim_statsDutSource() {
  return [](int channel, const SamplingState& s) {
    // Paths other than 'a' and 'f', as well as a zero amplitude, return default-constructed stats.
    if (s.path != 'a' && s.path != 'f') return SamplingStats{};
    const double a = sim_amIfAmplitude(channel);
    if (a <= 0.0) return SamplingStats{};
    if (s.path == 'f') return SamplingStats{0.0, -kDiscriminatorSwing, kDiscriminatorSwing};
    // For example, a = 0.5 gives 0.5 with bounds 0.495 and 0.505.
    return SamplingStats{a, a * (1.0 - kEnvelopeRipple), a * (1.0 + kEnvelopeRipple)};
  };
}

double sim_fmStageCorrection(const SamplingState& s, int stage) {
  double c = 1.0;
  // For example, levels 1 and 2 at stages 0 and 1 give 16^-3 at stage 1; stages beyond 8 use only
  // the first nine levels.
  for (int k = 0; k <= stage && k < 9; ++k) c *= std::pow(16.0, -double(s.filtLevel[k][0]));
  return c;
}
