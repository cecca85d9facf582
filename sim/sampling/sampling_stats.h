// Signal statistics of the simulated sampling board: "bfifo{i}m100" delivers
// six little-endian float32 (mean, minimum, maximum of channel A, then of B)
// of each channel's signal after stage i's filter.
//
// A channel's signal starts at its source (fraction of full scale), taken
// on the path the board is set to: the envelope on the AM path ("muxsa",
// multiplied by the channel scale "muxas"/"muxbs"), the discriminator output
// otherwise. The stages are a cascade: stage k adds its offset register
// ("filt{k}ao") weighted by the filter's DC gain (1, 1.3114, 6.8791 for
// stages 0 to 2, 1 above), then applies its gain level (x 4^L); the result
// is clipped at full scale (+-1). Stage i's statistics are those after
// stages 0..i. "muxr" takes offsets, levels and scales back to their
// start-up values.
#pragma once
#include <array>
#include <functional>

#include "sim/sampling/sampling_board.h"

struct SamplingStats {
  double mean = 0;
  double min = 0;
  double max = 0;
};

// Statistics of one channel (0 A, 1 B) at the board's input for the path and
// gating the state holds.
using SamplingStatsSource = std::function<SamplingStats(int channel, const SamplingState&)>;

// A deterministic test source per channel: on the FM (and phase) path a DC
// level with a symmetric swing; on the AM path a pulsed envelope that is on
// for `duty` of the time. Ungated, the statistics see the off-time too (mean
// x duty, minimum 0 when pulsed); gating ("muxme" with a level above 0 and
// below the envelope) keeps the on-time only.
struct SamplingStatsSignal {
  double dc = 0;
  double swing = 0;
  double envelope = 0;
  double envelopeSwing = 0;
  double duty = 1;
};
SamplingStatsSource sim_statsTestSource(std::array<SamplingStatsSignal, 2> channels);

// The DC gain of a stage filter as the offset register sees it.
double sim_statsOffsetWeight(int stage);
// The statistics of a channel after stage i's filter.
SamplingStats sim_statsAfterStage(const SamplingState& s, int channel, int stage, SamplingStats input);
// "bfifo{i}m100": the producer from a source; a null source is a silent input.
SamplingProducer sim_statsProducer(SamplingStatsSource source);
