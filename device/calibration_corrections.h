// The calibration record turned into numbers: power-detector conversion
// (forward and inverse), the reference-error frequency correction and the IF
// gain correction of noise spectra. Every function reads the record under
// the calibration lock and makes no board call while it holds it.
#pragma once

#include <cstdint>

#include "device/calibration_tavo.h"
#include "foundation/vltypes.h"

// The power in dBm of a detector code at a frequency; the code itself goes
// to raw when given. The split frequency divides DUT path 1 between the
// tables D2 (below) and D3. 0.
int calibration_tavo_getDutPower(CalibrationTAVO* cal, vlfreq frequency, int preamp, int dutPath, uint16_t code,
                                 float* power, float* raw, double splitFrequency);

// The implementations behind the calibration hooks of the RF boards
// (foundation/vlhooks.h): the detector reading of a power from the
// registered record's multi-power tables (0.0 without them), and 1 while the
// multi-power conversion is active.
double calibration_tavo_readPowerCalDACImpl(double frequency, double power, int preamp, int dutPath);
int calibration_tavo_hasPowerDetectorX3CalibrationImpl(void);
// Puts both into the hooks (tavod's start-up).
void calibration_tavo_installHooks(void);

// uncorrected = frequency; frequency x= (1 - refPpm x 1e-6). 0.
int calibration_tavo_calibrateFrequency(CalibrationTAVO* cal, double* frequency, double* uncorrected);

// Gain stage 0-5 of an LNA gain in dB (the 1C board has four).
int calibration_tavo_gainStage(int gainDb, bool alg1C);

// Subtracts the IF gain of the table the fitted ALG generation uses from n
// levels at ascending offsets (Hz). 0.
int calibration_tavo_calibrateGain(CalibrationTAVO* cal, double frequency, int preamp, int ifPath, int gainStage,
                                   int gainDb, int n, double* offsets, double* levels);

// Subtracts one gain row interpolated over count axis points; tables of
// fewer than 2 points change nothing, points past the axis end stay. 0.
int applyCalibration(int n, const double* offsets, double* levels, int gainStage, int count, const double* axis,
                     const double (*block)[CALIBRATION_GAIN_POINTS]);
