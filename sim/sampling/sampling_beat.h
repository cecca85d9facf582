// The analog inputs the sampling board digitises by default: channel A the
// mixer output of ALG board A, channel B that of board B
// (sim/boards/beat_physics.h). The channel's state is taken at the first
// sample of each capture and held through it.
#pragma once

#include "sim/sampling/sampling_board.h"

SamplingAnalogInput sim_beatInput(int channel);
