// Steps of the phase-noise sequence that other parts of the engine share.
#pragma once

#include <cstdint>

#include "measure/dsp/measure_statistics.h"
#include "measure/settings/pn_measure_round.h"

struct Device;

// Codes of a failed sequence: -200 with the detail number in the upper bits.
constexpr int ERR_NO_SIGNAL = -131272;
constexpr int ERR_MEASUREMENT_FAILED = -327880;

// Gate time (s) the sequence gives the frequency counter.
extern double counterTimeout;
// Step times (s) of the last run: measure/dsp/measure_statistics.h.

// The whole phase-noise run: 0 or a code above; also the run's resultCode.
int pnMeasureFull(Device* device);
// 0 when the carrier was found or the search was not due, else -200.
int pn_measure_frequencySearch(Device* device);
// The explicit search command: always the full list of tries.
int pn_measure_execfrequencySearch(Device* device);
void measureKphi(Device* device);
void adjustGain(Device* device);
// 1 when channel A settled within +-0.64 V, 0 after ten captures.
int waitUntilSteady(Device* device);

// Hint frequencies (Hz) of the counter per ALG version code; -1.0 counts
// where the analyzer is set. Returns the number of tries.
int pn_measure_searchHints(uint32_t algVersion, const double** hints);

// The PN and INTN procedures and the search command's table entry.
void registerPnMeasureFunctions(void);
