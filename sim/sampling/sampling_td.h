// Time-domain side of the simulated sampling board: deterministic test
// sources for the analog inputs and the ADC coding the "dmas" producer uses.
// Scale: mid-scale is 0 V, full scale 1.6 V peak to peak over 65536 counts.
#pragma once
#include <cstdint>

#include "sim/sampling/sampling_board.h"

inline constexpr double SAMPLING_FULL_SCALE_VPP = 1.6;

// dc + amplitude sin(2 pi frequency t + phase) + Gaussian noise of `noise`
// volts rms, t = n / fs. The noise of sample n depends only on seed and n,
// so a capture repeats exactly however it is read.
struct SamplingSignal {
  double dc = 0;         // V
  double amplitude = 0;  // V peak
  double frequency = 0;  // Hz
  double phase = 0;      // rad
  double noise = 0;      // V rms
  uint64_t seed = 0;
};
SamplingAnalogInput sampling_testSignal(const SamplingSignal& signal);

// The ADC's 16-bit output word for an input voltage, clipped at full scale.
uint16_t sampling_adcCode(double volts, bool twosComplement);
