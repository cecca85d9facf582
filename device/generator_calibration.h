// Calibration logic of the maker's signal generators (a levelled RF output:
// ALC setpoints, step and external attenuators, gain stages, AM
// pre-weighting) and a few older functions of the analyzer's calibration.
// The analyzer itself never reaches any of it; only its unit tests do.
#pragma once

#include <cstdint>

#include "device/calibration_tavo.h"
#include "foundation/vltypes.h"

inline constexpr int CALIBRATION_MAX_FREQUENCIES = 2048;
inline constexpr int CALIBRATION_MAX_LEVELS = 16;
inline constexpr int CALIBRATION_MAX_AM_LEVELS = 16;
inline constexpr int CALIBRATION_MAX_EXT_ATT = 8;
inline constexpr int CALIBRATION_MAX_ZONES = 4;  // rows of the per-zone tables
inline constexpr uint8_t CALIBRATION_BAND_LIMIT = 1;  // bit 0 of a band-limit flag

// The generator calibration record. Levels and attenuations given in
// 1/1000 dB are ints; power levels are dBm.
struct Calibration {
  int frequencyCount;  // 2..2048 when valid
  int powerCount;      // 2..16 when valid
  int amPowerCount;    // AM levels
  int levelCapacity;   // levels a table row has room for (16)
  int extAttCount;     // external attenuator steps
  int extAttRefLevel;  // 1/1000 dB
  int peLimit;         // 1/1000 dB
  int extAttMin;       // extremes of the corrected steps, 1/1000 dB (validate)
  int extAttMax;
  int alcAttMode;      // 1 or 2: how an ALC attenuator configuration byte reads
  uint32_t gainStagesInUse;
  int extAttNominal[CALIBRATION_MAX_EXT_ATT];
  vlfreq frequency[CALIBRATION_MAX_FREQUENCIES];
  float power[CALIBRATION_MAX_LEVELS];
  uint8_t zone[CALIBRATION_MAX_LEVELS];
  uint32_t reciprocal[CALIBRATION_MAX_LEVELS];  // 2^32 / (level[j+1] - level[j]) in whole dB; 0 for equal levels
  int16_t alcSetpoint[CALIBRATION_MAX_FREQUENCIES][CALIBRATION_MAX_LEVELS];
  int16_t stepAttA[CALIBRATION_MAX_FREQUENCIES][CALIBRATION_MAX_LEVELS];
  int16_t stepAttB[CALIBRATION_MAX_FREQUENCIES][CALIBRATION_MAX_LEVELS];
  uint8_t alcAttConfig[CALIBRATION_MAX_ZONES][CALIBRATION_MAX_FREQUENCIES];
  uint32_t gainStage[CALIBRATION_MAX_ZONES][CALIBRATION_MAX_FREQUENCIES];
  int extAttCorrection[CALIBRATION_MAX_EXT_ATT][CALIBRATION_MAX_FREQUENCIES];
  float amPower[CALIBRATION_MAX_AM_LEVELS];  // dB
  uint16_t amDepth[CALIBRATION_MAX_FREQUENCIES];  // 1/1000
  int16_t amPrewVva[CALIBRATION_MAX_AM_LEVELS][CALIBRATION_MAX_FREQUENCIES];
  int16_t amPrewAlc[CALIBRATION_MAX_AM_LEVELS][CALIBRATION_MAX_FREQUENCIES];
  uint8_t bandLimit[CALIBRATION_MAX_FREQUENCIES];
  int saturated;  // an interpolation came out negative
};

// A pair of frequency indices and a pair of level indices to interpolate
// between; equal indices of a pair mean no interpolation.
struct CalibrationCoord {
  int f0, f1;
  int p0, p1;
};

// Searches. Below the first point the first one is taken.
void Calibration_findFrequencyCoord(const Calibration* cal, const vlfreq* f, CalibrationCoord* c);
void Calibration_findPowerCoord(const Calibration* cal, float p, CalibrationCoord* c);
void Calibration_findAmPowerCoord(const Calibration* cal, float p, CalibrationCoord* c);
void Calibration_findCoord(const Calibration* cal, const vlfreq* f, float p, CalibrationCoord* c);
// The power pair moved off a change of the ALC attenuator configuration
// (at the lower frequency of the pair).
void Calibration_findPowerCoord_moveAlcAttConfigThreshold(Calibration* cal, float p, CalibrationCoord* c);

// A table row (one frequency) interpolated over the power pair; a negative
// result sets the saturation flag and gives 0.
int Calibration_interpolate(Calibration* cal, const int16_t* row, const CalibrationCoord* c, float p);
// Over power at both frequencies of the pair, then over frequency.
int Calibration_interpolate2D(Calibration* cal, const int16_t (*table)[CALIBRATION_MAX_LEVELS],
                              const CalibrationCoord* c, const vlfreq* f, float p);
int Calibration_isResultSaturated(const Calibration* cal);

// Table values at the pair.
int Calibration_getAlcSetpoint(Calibration* cal, const CalibrationCoord* c, float p);
int Calibration_getAlcSetpoint2D(Calibration* cal, const CalibrationCoord* c, const vlfreq* f, float p);
int Calibration_getStepAttenuationA(Calibration* cal, const CalibrationCoord* c, float p);
int Calibration_getStepAttenuationA2D(Calibration* cal, const CalibrationCoord* c, const vlfreq* f, float p);
int Calibration_getStepAttenuationB(const Calibration* cal, const CalibrationCoord* c);
// Slopes over the power pair, table units per dB.
double Calibration_getStepAttAInterpSlope(const Calibration* cal, const CalibrationCoord* c);
double Calibration_getAlcSlope(const Calibration* cal, const CalibrationCoord* c);
uint8_t Calibration_getAlcAttConfig(const Calibration* cal, const CalibrationCoord* c);
int Calibration_getAlcAttenuation(const Calibration* cal, const CalibrationCoord* c);
uint32_t Calibration_getGainstage(const Calibration* cal, const CalibrationCoord* c);
double Calibration_getAlcMargin(const Calibration* cal, const CalibrationCoord* c, float p);
int Calibration_getZone(const Calibration* cal, int level);
int Calibration_getZones(const Calibration* cal);
int Calibration_getMinAttout(const Calibration* cal, const CalibrationCoord* c);

// Limits and the external attenuators, dB.
double Calibration_getPELimit(const Calibration* cal);
double Calibration_getExtAttRefLevel(const Calibration* cal);
void Calibration_setExtAttRefLevel(Calibration* cal, double dB);
double Calibration_getNomExtAttA(const Calibration* cal);
double Calibration_getNomExtAttB(const Calibration* cal);
double Calibration_getNomExtAttC(const Calibration* cal);
double Calibration_getNomExtAttD(const Calibration* cal);
double Calibration_getExtAttA(const Calibration* cal, const vlfreq* f);
double Calibration_getExtAttB(const Calibration* cal, const vlfreq* f);
double Calibration_getExtAttC(const Calibration* cal, const vlfreq* f);
double Calibration_getExtAttD(const Calibration* cal, const vlfreq* f);
// The step for a wanted level; *corrected gets the level plus the step's
// corrected attenuation. The step's nominal attenuation (200.0 with fewer
// than three steps, *corrected then the level itself).
double Calibration_getExtAtt(const Calibration* cal, const vlfreq* f, double level, double* corrected);

// AM: the depth (1/1000) and the pre-weighting pair at a frequency and AM level.
int Calibration_getAm(const Calibration* cal, const vlfreq* f, float amLevel, int* vva, int* alc);
int Calibration_getAmDepthPathC(const Calibration* cal, const vlfreq* f);
int Calibration_getAmPrewPathCVva(const Calibration* cal, const vlfreq* f, float amLevel);
int Calibration_getAmPrewPathCAlc(const Calibration* cal, const vlfreq* f, float amLevel);

void Calibration_reset(Calibration* cal);
void Calibration_init(Calibration* cal);
// 0, or -1 (record reset) for counts out of range.
int Calibration_validate(Calibration* cal);
// Band limits afresh: the listed band-switching frequencies, gain-stage
// mask changes and pre-doubler attenuator changes.
void Calibration_defineBands(Calibration* cal, const vlfreq* limits, int count);
// Makes every listed band limit a calibration point.
void Calibration_forceAlcBands(Calibration* cal, const vlfreq* limits, int count);

// ---- Older and spare functions of the analyzer's calibration -------------
int selectCalibrationPath(int type, int path2, int path3, int path4, int path5);
double calibration_tavo_getDutPower_old(int code);
double calibration_tavo_interpolate(double x, double x0, double y0, double x1, double y1);
int calibration_tavo_hasMultiGainCalibration(void);
