// The simulated board's frequency-domain producer: "stage{i}f" delivers the
// stage's N_i points ("stage{i}l{2N}", 512 until a length arrives), each two
// little-endian float32 (real, imaginary). Point k lies at
// k fs_i / (2 (N_i - 1)), fs_i the stage's own sampling rate.
//
// The values come from a spectrum evaluated per point; tests replace it with
// sim_fdProducer(their own). The default spectrum is the virtual DUT's noise
// seen through the detectors, IF gain, prescaler and loop the firmware set
// (sim/sampling/sampling_pn.h).
#pragma once
#include <complex>
#include <cstdint>
#include <functional>

#include "sim/dut/dut.h"
#include "sim/sampling/sampling_board.h"
#include "sim/sampling/sampling_pn.h"

// Everything one point depends on, decoded from what the firmware sent.
struct SamplingFdPointQuery {
  int version = 0;
  int stage = 0;
  int points = 0;     // N_i
  int index = 0;      // k
  double rate = 0;    // fs_i, Hz
  double frequency = 0;  // k fs_i / (2 (N_i - 1)), Hz
  int channel = 2;    // 0 A only, 1 B only, 2 cross-correlation, -1 both out
  char path = 0;      // 0 phase ("muxr"), 'a' AM ("muxsa"), 'f' FM ("muxsf")
  uint32_t correlations = 0;
  uint64_t capture = 0;  // the stage's fetch count: each capture draws its own residual
  SamplingPnGains gains;  // unit gains and an open loop unless set
  double amAmplitude = 1.0;      // AM path: the smaller IF amplitude (fraction of full scale)
  double stageCorrection = 1.0;  // FM path: the stage's scaling correction
};

using SamplingSpectrum = std::function<std::complex<double>(const SamplingFdPointQuery&)>;

// The sampling rate of a stage: the ADC clock at stage 0, then divided by 10
// (20 on version 3) and by 10 for every further stage.
double sim_fdStageRate(int version, int stage);
// A producer evaluating spectrum at every point of the fetched stage.
SamplingProducer sim_fdProducer(SamplingSpectrum spectrum);
// The default: with channel B alone the spectrum analyser's mixer output
// (sim/sampling/sampling_spectrum.h), else sim_fdDutSpectrum with the DUT
// and the gains read once per
// fetch. It runs inside the "stage{i}f" transfer, so the bus is held and the
// ALG models can be asked.
SamplingProducer sim_fdDefaultProducer();

// The DUT's spectrum at one point. Real part: the signal density of the path
// (phase 10^(L/10) with the spurs as lines of 10^(P/10) N/fs over three bins,
// AM 10^(3/10) a^2 10^(M/10) with a = amAmplitude, FM
// 10^((L - 20 log10(fs_0/f) - 20 log10 p + 9.03)/10) / stageCorrection) plus
// the residual, which on the AM and FM paths is a density relative to the
// carrier seen the same way. A single channel sees the whole residual 10^(residual/10) and no
// imaginary part; the cross-correlation keeps residual/sqrt(n) at a
// pseudo-random phase drawn per seed, stage, point and capture (seed 0 is
// one fixed sequence), so that averaging M captures shrinks it about as
// sqrt(M) while it never exceeds residual/sqrt(n). No carrier: the residual only. On the phase path the signal is
// scaled by the detector gain and the loop suppression of q.gains, the
// residual (noise of the channels behind the prescaler) by the detector gain
// times p^2.
std::complex<double> sim_fdDutSpectrum(const DutSettings& dut, const SamplingFdPointQuery& q);
