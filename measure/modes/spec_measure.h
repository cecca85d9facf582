// The swept spectrum on channel B: chunks of the sampling board's FFT, two
// synthesizer positions per chunk to strike out the mixer's images, the peak
// of the bins per output point and the mean over the passes.
#pragma once

#include <array>

#include "measure/core/measure_config.h"

struct Device;

// Sampling rate and usable bandwidth (Hz) of the stages the sweep uses.
inline constexpr std::array<double, 5> specStageRate = {250e6, 12.5e6, 1.25e6, 125e3, 12.5e3};
inline constexpr std::array<double, 5> specStageBandwidth = {60e6, 5e6, 500e3, 50e3, 5e3};

// A point whose bins all read 0 has no logarithm; it reads this (dB).
constexpr float SPEC_FLOOR_DB = -300.0f;

// The sweep: the result of unmuting board A at the end; -113 without status
// registers, -221 when start is not below stop, or the muting error.
int specMeasureFull(Device* device);

int spec_measure_getIteration(Device* device);
// index 0: the result (points x 4 bytes); 1 / 2: the magnitudes of the last
// two captures (32768 bytes); else 0 bytes and *buffer untouched.
int spec_measure_getSpectrum(Device* device, int index, void** buffer);
// The offsets of the points from the start frequency; points x 4 bytes.
int spec_measure_getFrequencies(Device* device, void** buffer);
int spec_measure_waitForMeasurement(Device* device, int wantEnd);
int spec_measure_timedWaitForMeasurement(Device* device, int wantEnd, int timeoutMs);

// The spectrum mode's procedure and the spectrum getters' table entries.
void registerSpecMeasureFunctions(void);
