// Scalar results of a noise trace (integral, RMS phase, jitter, residual
// FM), the Allan deviation, the test set and the two diagnostic texts of the
// phase-noise measurement.
//
// Locks: the getters take resultsLock; calculateStatistics takes none (its
// callers hold resultsLock or own the data); the test-set functions take
// testSetLock, inside resultsLock when the measurement thread saves.
#pragma once

#include <cstddef>

struct Device;

enum StatisticsType {
  STAT_JITTER = 0,    // s
  STAT_INTEGRAL = 1,  // dBc
  STAT_RMS_DEG = 2,   // degrees x 1000
  STAT_RMS_MRAD = 3,
  STAT_RESIDUAL_FM = 4,  // Hz
};

// -327880: -200 with detail 5.
constexpr int MEAS_AVAR_NO_DATA = -327880;

// Step times (s) of the last phase-noise run, which the sequence writes and
// the times text prints; a failed step leaves the older values.
extern double tFsearch, tKphi, tLock, tGain, tMeas;

// Over the active record's function range; -1 with fewer than 2 points.
double calculateStatistics(Device* device, int type);
double pn_measure_getFunctionIntegral(Device* device);
double pn_measure_getFunctionJitter(Device* device);  // fs
int pn_measure_calculateAVariance(Device* device);
// *array gets the floats; returns the Allan count x 4.
int pn_measure_getFunctionAVarianceSigma(Device* device, void** array);
int pn_measure_getFunctionAVarianceTau(Device* device, void** array);

// Call with resultsLock held.
void insertTestSetOffsets(Device* device);
void insertTestSetPowerFreq(int frequencyValid, double frequency, int powerValid, double power);
void clearTestSet(void);

int pn_measure_printPnTimes(Device* device, char* text, size_t size);
int pn_measure_printPnMeasInfo(Device* device, char* text, size_t size);

void registerStatisticsFunctions(void);
