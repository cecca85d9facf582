// Channel B alone is the spectrum analyser's path: board B's mixer turns
// the DUT's carrier and its spurs into tones at |LO_B - f|, and the board
// returns the FFT of the mixer output (2N samples, N bins at k fs / (2N)).
#pragma once
#include <complex>

#include "sim/dut/dut.h"
#include "sim/sampling/sampling_fd.h"

// The auto power density at one bin for board B's LO at `loHz`: every tone
// of power P (dB: the carrier at the DUT's power, each spur P + its level
// on both sides of the carrier) fills the bins within one of its IF with
// 10^(P/10) / RBW, RBW = fs / N the window's noise bandwidth, so that RBW
// times the bin reads P; elsewhere the residual. Imaginary part 0.
std::complex<double> sim_fdMixerSpectrum(const DutSettings& dut, double loHz, const SamplingFdPointQuery& q);
// Board B's LO now (0 without an IS board B).
double sim_spectrumLoHz();
