// AM-noise measurement, and the IF, dither, attenuation and centre-frequency
// steps the FM-noise measurement shares.
#pragma once

#include <functional>

struct Device;

enum AnIfDitherMode { AN_IF_DITHER_OFF = 0, AN_IF_DITHER_FIXED = 1, AN_IF_DITHER_RANDOM = 2 };

constexpr int AN_IF_DITHER_ROWS = 20;
// Per row two sets of {IF offset A (Hz), IF offset B (Hz), tune A (V), tune B (V)}.
extern const double AN_IF_dither_table[AN_IF_DITHER_ROWS][2][4];
// The row in use; a random-dither run draws a new one once.
extern int table_row;

// QUEStionable:POWer condition bits the runs set and clear.
constexpr unsigned QUESTIONABLE_POWER_OVERLOAD = 1;
constexpr unsigned QUESTIONABLE_POWER_LOW = 2;

// One AM-noise run: 0, -200 (auto frequency with pulse), -131272 (no
// carrier), -113 (no status registers, not stored), or -327880 when the
// autoscaling or a capture failed; also the run's resultCode.
int anMeasureFull(Device* device);
// Autoscaling and acquisition: 0 or the error of the entry that failed.
int measureAmplitudeNoise(Device* device);
// Preamplifiers of ALG 3A/3B by carrier and power. 0.
int an_measure_adjustInputAttenuation_Analog3AB(Device* device);
// Preamplifiers and attenuators of ALG 3C. 0 or the autoscaling error.
int an_measure_adjustInputAttenuation_Analog3C(Device* device, int measStage, int pulse, double dutyCycle);
// IF offsets and tune voltages from the dither table; outA/outB (both or
// none) receive the offsets' magnitudes.
void an_measure_setIFFreqFromDitherTable(Device* device, int mode, int redraw, int signedSet, double* outA,
                                         double* outB);
void an_measure_setIFFreqOffset(Device* device, double ifA, double ifB, double tuneA, double tuneB);
// Both channels to the frequency, open loop, tune line at 7 V.
void an_measure_setCenterFreq(Device* device, double frequency);
// The traces after `step` of average `average`; scale1/scale2 (dB) are the
// carrier levels of the first and second capture.
void calcOutputArrays(int ditherMode, int average, int step, double scale1, double scale2);
// Adds each stage's nearest bin to the accumulators.
void subsampleFdBuffer(Device* device, double* accumulatorRe, double* accumulatorIm, int points);

// Shared by the AM and FM runs: the save after a capture step (results lock
// rules, conversion by `convert`, spurs, smoothing, counts, test set).
void an_measure_saveStep(Device* device, int average, int step, int repeat, const std::function<void()>& convert);
// Sets or clears a QUEStionable:POWer condition bit; false without registers.
bool an_measure_setPowerBit(Device* device, unsigned bit, bool set);
// The frequency search, power reading and front-end set-up both runs begin
// with; 0 or the run's code.
int an_measure_begin(Device* device, int path, bool am);
// Zeroes the four accumulators.
void an_measure_clearAccumulators(void);

int an_measure_getSpectrumFreq(Device* device, void** data);
int an_measure_getSpectrumData(Device* device, void** data);
int an_measure_getSpectrumImagData(Device* device, void** data);
int an_measure_getSpectrumPowerData(Device* device, void** data);

// The AN procedure and the AM getters' table entries.
void registerAnMeasureFunctions(void);
