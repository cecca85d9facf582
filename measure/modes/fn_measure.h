// FM-noise measurement: the twin of the AM-noise run on the FM path, its
// spectra turned into dBc/Hz through the frequency-to-phase relation.
#pragma once

struct Device;

// One FM-noise run: 0, -131272 (no carrier) or -113 (no status registers);
// also the run's resultCode, and an acquisition error is the code too.
int fnMeasureFull(Device* device);
// Autoscaling and acquisition: 0 or the error of the entry that failed.
int measureFrequencyNoise(Device* device);
// Turns the accumulators after `step` of average `average` into the
// traces; fs0 is the sampling rate of stage 0 (Hz).
void fn_calcOutputArrays(Device* device, int ditherMode, int average, int step, double fs0);
// Adds each stage's nearest bin, times the stage's scaling correction, to
// the accumulators; *error gets the buffer read's error and ends the walk.
void fn_subsampleFdBuffer(Device* device, double* accumulatorRe, double* accumulatorIm, int points, int* error);

// Getters: the array pointer in *data, the size in bytes (points x 4).
int fn_measure_getSpectrumFreq(Device* device, void** data);
int fn_measure_getSpectrumData(Device* device, void** data);
int fn_measure_getSpectrumImagData(Device* device, void** data);
int fn_measure_getSpectrumPowerData(Device* device, void** data);

// The FN procedure and the FM getters' table entries.
void registerFnMeasureFunctions(void);
