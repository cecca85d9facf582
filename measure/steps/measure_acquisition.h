// Phase-noise acquisition: the averaging and cross-correlation loop over the
// sampling board's frequency-domain stages, the offset grid, the result
// traces in dBc/Hz, and their getters, the spot noise, the step timer and
// the low-pass filter the beat code uses.
//
// Threads: the measurement thread runs measurePhaseNoise and the trace
// arithmetic; the getters run in command execution and hold resultsLock only
// while they read. A save holds resultsLock, then (to signal) stateLock.
#pragma once

#include <cstdint>

struct Device;
struct StageTable;

// The whole acquisition on the plan in meas_data.stages; the traces keep
// the last saved result.
void measurePhaseNoise(Device* device);
// The offset axis and points count for the plan; clears the accumulators,
// the preliminary traces, the saved counts and the result code.
void prepareOutputArrays(Device* device, const StageTable* plan);
// Adds the loop correction of channel A to the noise and imaginary traces.
void deembed(Device* device);
// Smooth the noise / imaginary trace in place when the active record asks.
void applySmoothing(void);
void applySmoothingImag(void);
// 21-tap low-pass over n samples in place (left alone above 32768).
int16_t* lowPass10Percent(int16_t* samples, int n);

// Getters: the array pointer in *data, the size in bytes (count x 4).
int pn_measure_getSpectrumFreq(Device* device, void** data);
int pn_measure_getSpectrumData(Device* device, void** data);
int pn_measure_getSpectrumImagData(Device* device, void** data);
int pn_measure_getSpectrumPowerData(Device* device, void** data);
int pn_measure_getSpurFreq(Device* device, void** data);
int pn_measure_getSpurData(Device* device, void** data);
int pn_measure_getPreliminaryAverageCount(Device* device);
int pn_measure_getPreliminaryCorrelationCount(Device* device);
double pn_measure_getSpotSpectrumData(Device* device);
// Asks for a result at the next possible save. 0.
int pn_measure_triggerPreliminaryResult(Device* device);

// The measurement step timer.
void resetTime(void);
// Seconds since the last restart; "locking" also stores the lock time.
double printTime(const char* label, int restart);
void printTimeSince(const char* label, uint64_t sinceNs);

// The gain correction G (dB) that turns spectrum values into dBc/Hz.
double pn_measure_gainCorrection(double kphiA, double kphiB, double ifGainDb, int prescaler);
// 10 log10 of the loop correction at an offset (Hz) for loop A, the board
// and the record's settings; 0 where it does not apply.
double pn_measure_deembedDb(double offset, double wn, double zeta, bool alg1C, double ifGainDb, int referenceSelection);

void registerAcquisitionFunctions(void);
