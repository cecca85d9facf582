/*
 * Models the board's per-stage signal statistics. A source gives each channel's mean, minimum and
 * maximum at the input. sim_statsAfterStage carries them through the AM scale and the offset/gain
 * cascade, and the producer packs both channels as little-endian float32 for one stage index.
 */
#include "sim/sampling/sampling_stats.h"

#include <algorithm>
#include <bit>
#include <cstdint>

namespace {

void putFloat(std::vector<uint8_t>& out, double v) {
  const uint32_t w = std::bit_cast<uint32_t>(float(v));
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(w >> (8 * i)));
}

double clip(double v) { return std::clamp(v, -1.0, 1.0); }

}  // namespace

double sim_statsOffsetWeight(int stage) {
  switch (stage) {
    case 0:
      return 1.0;
    case 1:
      return 1.3114;
    case 2:
      return 6.8791;
    default:
      return 1.0;
  }
}

SamplingStatsSource sim_statsTestSource(std::array<SamplingStatsSignal, 2> channels) {
  return [channels](int channel, const SamplingState& s) {
    const SamplingStatsSignal& c = channels[channel ? 1 : 0];
    if (s.path != 'a') return SamplingStats{c.dc, c.dc - c.swing, c.dc + c.swing};
    const bool pulsed = c.duty < 1.0;
    const bool gated = s.gating && s.gatingLevel > 0 && s.gatingLevel < c.envelope;
    if (!pulsed || gated) return SamplingStats{c.envelope, c.envelope - c.envelopeSwing, c.envelope + c.envelopeSwing};
    // Ungated and pulsed, the off-time counts: envelope 0.5 at duty 0.25 gives mean 0.125 and
    // minimum 0.
    return SamplingStats{c.envelope * c.duty, 0.0, c.envelope + c.envelopeSwing};
  };
}

SamplingStats sim_statsAfterStage(const SamplingState& s, int channel, int stage, SamplingStats x) {
  const int c = channel ? 1 : 0;
  if (s.path == 'a') {
    const double k = s.scale[c];
    // A negative scale swaps the two ends, so min and max are sorted again after scaling.
    x = {x.mean * k, std::min(x.min * k, x.max * k), std::max(x.min * k, x.max * k)};
  }
  for (int k = 0; k <= stage && k < 9; ++k) {
    const double shift = s.filtOffset[k][c] * sim_statsOffsetWeight(k);
    const double gain = double(1 << (2 * s.filtLevel[k][c]));
    // Each stage clips before the next one sees the value, so a later stage cannot undo an
    // overflow. For example, mean 0.3 with no offset and level 1 becomes 1.2, which is clipped to
    // 1.0.
    x = {clip((x.mean + shift) * gain), clip((x.min + shift) * gain), clip((x.max + shift) * gain)};
  }
  return x;
}

SamplingProducer sim_statsProducer(SamplingStatsSource source) {
  return [source = std::move(source)](const SamplingState& s, const SamplingRequest& r) {
    std::vector<uint8_t> out;
    // Stage indices outside 0..8 answer with no bytes. Otherwise the answer is 24 bytes: channel
    // A's three floats, then channel B's.
    if (r.index < 0 || r.index > 8) return out;
    for (int c = 0; c < 2; ++c) {
      const SamplingStats in = source ? source(c, s) : SamplingStats{};
      const SamplingStats y = sim_statsAfterStage(s, c, r.index, in);
      putFloat(out, y.mean);
      putFloat(out, y.min);
      putFloat(out, y.max);
    }
    return out;
  };
}
