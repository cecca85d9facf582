// The analog inputs the sampling board digitises by default: channel A the
// mixer output of ALG board A, channel B that of board B
// (sim/boards/beat_physics.h). The channel's state is taken at the first
// sample of each capture and held through it.
//
// Both channels carry the virtual DUT's phase noise, the same draw in both
// (the carrier's noise through the prescaler), and each its own residual
// noise:
// - open loop: A sin(2 pi f_b t + phase + phi(t) / p) + A r_c(t);
// - closed loop: A phi_E(t) / p + A r_c(t), the phase error the loop leaves,
//   phi_E being phi through the loop's error function |E| of loop A
//   (sim/sampling/sampling_pn.h), as the frequency-domain capture has it.
// A beat above half the ADC's base rate stays outside the anti-alias
// filter in front of the ADC: only the residual reaches the samples.
// phi has the one-sided density 10^(L(f)/10) rad^2/Hz of the DUT's profile
// over the capture's band (f = k rate / M for a capture of M samples at
// rate = base rate / divider); r_c is white with the density
// 10^(residual/10) per hertz. A capture is drawn afresh each time
// (reproducible under `seed`; seed 0 is a fixed sequence).
#pragma once

#include <cstddef>
#include <cstdint>

#include "sim/sampling/sampling_board.h"

SamplingAnalogInput sim_beatInput(int channel);

// The time-domain producer announces each capture before it samples: its
// length in samples, the divider and the ADC's base rate.
void sim_beatCaptureBegins(size_t samples, uint64_t step, double baseFs);
void sim_beatCaptureEnds();
