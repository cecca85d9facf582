// What the virtual DUT's carrier looks like on the sampling board's AM and
// FM paths: the IF amplitude the AM statistics report, the discriminator
// output the FM statistics see, and the stage scaling the FM captures carry.
//
// The IF amplitude of a channel (fraction of full scale) is its mixer beat
// as the ALG board delivers it (DUT power, preamplifiers, attenuators, IF
// gain: sim/boards/beat_physics.h) over half the ADC range, clipped at 1.
// The statistics answer on the AM path with that envelope (a 1 % ripple)
// and on the FM path with a small discriminator swing; on the phase path
// and without a carrier they read 0.
#pragma once

#include "sim/sampling/sampling_stats.h"

// Board 0 (channel A) or 1 (B).
double sim_amIfAmplitude(int channel);
// The smaller of the two channels' amplitudes.
double sim_amIfAmplitudeMin();
// The default statistics source of the simulated board.
SamplingStatsSource sim_statsDutSource();
// The power factor of the stage gain levels up to stage i (16^-level per
// stage), by which the board's record scales an FM stage back.
double sim_fmStageCorrection(const SamplingState& s, int stage);
