// Measurement settings: one static record per measurement mode, the pointer
// to the record of the active mode, and the cache of the tune and DUT-supply
// outputs as the device read them back.
//
// Concurrency: the command tree writes the records under the device-access
// lock; the measurement thread reads them without a lock. A run sees the
// settings written before its start (the start goes through the state lock);
// writes during a run are the caller's business, as on the instrument.
#pragma once

#include <array>
#include <cstdint>

#include "foundation/testset.h"

struct Device;

enum MeasurementMode {
  MEASUREMENT_MODE_PN = 0,
  MEASUREMENT_MODE_APN = 1,
  MEASUREMENT_MODE_BN = 2,
  MEASUREMENT_MODE_AN = 3,
  MEASUREMENT_MODE_TRAN = 5,
  MEASUREMENT_MODE_VCO = 6,
  MEASUREMENT_MODE_FN = 7,
  MEASUREMENT_MODE_SPEC = 8,
  MEASUREMENT_MODE_INTN = 9,
};

enum RedetectMode { REDETECT_ALWAYS = 0, REDETECT_ONCE = 1, REDETECT_NEVER = 2 };

enum ReferenceSelection {
  REFERENCE_STANDARD = 0,
  REFERENCE_LOW_NOISE = 1,
  REFERENCE_HIGH_SENSITIVITY = 2,
  REFERENCE_INTEGER_MODE = 3,
  REFERENCE_EXTERNAL = 4,
  REFERENCE_EXTERNAL_HC = 5,
};

enum MeasurementMethod { METHOD_SINGLE = 0, METHOD_DUT = 1, METHOD_CROSS_CORRELATION = 2 };

// Room of the test-set definition, the end item included.
constexpr int TESTSET_CAPACITY = TESTSET_MAX_ITEMS + 1;

struct PnMeasurementConfig {
  int frequencyPending;
  int attenuationPending;
  int kphiPending;
  int ifGainPending;
  int frequencyInit;
  double carrierFrequency;
  double tunedFrequency;
  int autoFrequency;
  double autoFrequencyStart;
  double autoFrequencyStop;
  int redoFrequency;
  double attenuation;
  int autoAttenuation;
  int redoAttenuation;
  int autoKphi;
  int redoKphi;
  int autoIfGain;
  int redoIfGain;
  int measurementMethod;
  int referenceSelection;
  double referenceSensitivity;
  int iterations;
  int correlations;
  int pointsPerDecade;
  double offsetStart;
  double offsetStop;
  double spotOffset;
  double loopBandwidth;
  int autoLoopBandwidth;
  int measurementStarted;
  int ateMode;
  int subharmonicDetection;
  int spurOmission;
  double spurThreshold;
  int smoothing;
  double smoothingAperture;
  int pulse;
  double functionStart;
  double functionStop;
  double carrierPower;
  double carrierPowerRaw;
  double ifGain;
  double kphiA;  // ADC counts; -1.0 not measured
  double kphiB;
  double referenceSensitivityA;
  double referenceSensitivityB;
  int stagingStale;
  int testSetCount;
  TestSetItem* testSetDefinition;  // TESTSET_CAPACITY items (configPN only)
  double* testSetResults;          // TESTSET_CAPACITY values (configPN only)
  int lowIF;  // the synthesizers' low-IF mode, as the last frequency search found it
};

struct AnMeasurementConfig {
  double ifFrequencyA;
  double ifFrequencyB;
  double tuneVoltageA;
  double tuneVoltageB;
  int ifDitherMode;  // 0 OFF, 1 FIX, 2 RAND
  int pulse;
  double pulseRate;
  double dutyCycle;
  int pulseGating;
  PnMeasurementConfig configPN;
};

struct FnMeasurementConfig {
  double ifFrequencyA;
  double ifFrequencyB;
  double tuneVoltageA;
  double tuneVoltageB;
  int ifDitherMode;
  PnMeasurementConfig configPN;
};

struct SpecMeasurementConfig {
  double freqStart;
  double freqStop;
  double rbw;
  double referenceLevel;
  double attenuation;
  double derivedAttenuation;
  int autoAttenuation;
  int autoRbw;
  int iterations;
  int points;
  PnMeasurementConfig configPN;
};

constexpr int VCO_PN_OFFSETS = 8;

struct VcoMeasurementConfig {
  double voltageStart;
  double voltageStop;
  double pnOffsets[VCO_PN_OFFSETS];  // 0 marks an unused slot
  int phaseNoiseEnabled;
  int frequencyEnabled;
  int iSupplyEnabled;
  int kPushEnabled;
  int powerEnabled;
  int kVcoEnabled;
  int voltagePoints;
  int vcoDutType;  // 0 VCO, 1 VCXO
  double tuneDelay;
  PnMeasurementConfig configPN;
};

// Index 0: ALG board A or supply output 1; index 1: board B or output 2.
struct TuneSupplyConfig {
  double intRefMaxVoltage[2];
  double intRefMinVoltage[2];
  double intRefTuneVoltage[2];
  double extRefMaxVoltage[2];
  double extRefMinVoltage[2];
  double extRefTuneVoltage[2];
  double dutTuneVoltage;
  int dutTuneEnabled;
  int supplyEnabled[2];
  double supplyVoltage[2];
  double supplyVoltageMax[2];
  double supplyVoltageMin[2];
};

extern int measurement_mode;
extern PnMeasurementConfig* configPNPtr;
extern int selected_config;
extern int measureFullPnWithEverything;
extern PnMeasurementConfig configPN;
extern PnMeasurementConfig configAPN;
extern PnMeasurementConfig configTRAN;
extern PnMeasurementConfig configBN;
extern AnMeasurementConfig configAN;
extern FnMeasurementConfig configFN;
extern SpecMeasurementConfig configSPEC;
extern VcoMeasurementConfig configVCO;
extern TuneSupplyConfig config;

// Buffers (once per process), defaults. Run by the engine's start, after
// the registration (measure/install.h).
void initMeasurementConfiguration(Device* device);
// Every setting to its default; a running measurement is stopped and waited
// for first. Always 0.
int config_reset(Device* device);

// ---- Accessors (measure/settings/) -----------------------------------------
// Their table entries, by file (measure_accessors, _pn, _an, _spec).
void registerAutomeasureFunctions(void);
void registerPnAccessorFunctions(void);
void registerNoiseAccessorFunctions(void);
void registerSpecVcoAccessorFunctions(void);

int config_setMeasurementMode(Device* device, int mode);
int config_getMeasurementMode(Device* device);

double config_getMaxOffsetMax(Device* device);
double config_getMaxIFgain(Device* device);
double configPN_getReferenceSens(Device* device, int board);
int configSPEC_setReferenceLevel(Device* device, double dbm);
int configHW_setReference(Device* device, int selection);
int configHW_setIFgain(Device* device, double db);
int configHW_setAttenuation(Device* device, double db);
int configHW_setReferenceSens(Device* device, int board, double hzPerVolt);
int config_setTuneIntRefMaxVoltage(Device* device, int board, double volts);
int config_setTuneIntRefVoltage(Device* device, double volts);

// Pending-flag consumers of the detection steps: the flag, then re-armed
// from the step's re-detection mode.
int config_doFrequency(Device* device);
int config_setRedoFrequency(Device* device, int mode);
int config_doKphi(Device* device);
int config_doIFgain(Device* device);

int configPN_setIFgain(Device* device, double db);
int configPN_setAttenuation(Device* device, double db);
int configPN_setReference(Device* device, int selection);
int configPN_setReferenceSens(Device* device, int board, double hzPerVolt);
int configPN_setKphi(Device* device, double volts);
double config_getKphi_converted(Device* device);

int config_disableTuneDutVoltage(Device* device);
int config_setTuneDutVoltage(Device* device, double volts);
int config_setTuneExtRefMaxVoltage(Device* device, int board, double volts);
int config_setTuneExtRefMinVoltage(Device* device, int board, double volts);
int config_setTuneExtRefVoltage(Device* device, double volts);
int config_enableSupplyOutput(Device* device, int n);
int config_disableSupplyOutput(Device* device, int n);
int config_setSupplyVoltage(Device* device, int n, double volts);
double config_getSupplyVoltageMax(Device* device, int n);
double config_getSupplyVoltageMin(Device* device, int n);

// The AM-noise overload check: sets or clears the questionable-power
// overload bit for this carrier and input power. 0; -113 without the
// status registers.
int an_measure_checkPowerOverload(Device* device, double carrierHz, double powerDbm);

// Test set. Longer lists than TESTSET_MAX_ITEMS: -223, the old one stays.
// The text forms: -400 when the text does not fit into size bytes.
int configPN_setTestSetDefinition(Device* device, const TestSetItem* items);
int configPN_getTestSetDefinition(Device* device, char* text, int size);
int configPN_getTestSet(Device* device, char* text, int size);

// Resolution-bandwidth steps (Hz) with the sampling-board stage and the FFT
// length each one uses.
inline constexpr std::array<double, 12> ENBWVect = {3.95e6, 981e3, 245e3, 61.2e3, 24.5e3, 6.12e3,
                                                     2.45e3, 612.0, 245.0,  61.2,  24.5,   6.12};
inline constexpr std::array<int, 12> stageVect = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4};
inline constexpr std::array<int, 12> nfftVect = {128, 512, 2048, 8192, 1024, 4096, 1024, 4096, 1024, 4096, 1024, 4096};

// The step the RBW `rbw` (Hz) selects: the first one it reaches, the last
// when it is below all.
int spec_measure_getENBWVectIndex(double rbw);
double spec_measure_getMaxRBW(void);
double spec_measure_getMinRBW(void);

// The spectrum measurement's RBW: the requested one (automatic: twice the
// span per point, else configSPEC.rbw) rounded to the next step at or
// below it; the smallest step when below all.
double spec_measure_getRequestedRBW(void);
double spec_measure_getRBW(void);

// ---- Accessors nothing in the daemon calls (measure_accessors_rest.cpp) ----
// Points per decade of the active record; marks configPN's staging stale.
int config_setPoints(Device* device, int points);
// The attenuation step's pending flag, then re-armed from redoAttenuation.
int config_doAttenuation(Device* device);
// The cached tune limits of board A or B for the active reference: the
// external-reference ones with selection 4 or 5, else the internal ones.
double config_getTuneVoltMaxA(Device* device);
double config_getTuneVoltMaxB(Device* device);
double config_getTuneVoltMinA(Device* device);
double config_getTuneVoltMinB(Device* device);
// Fields of the settings embedded in configVCO.
double configVCO_getSpotFrequency(Device* device);
int configVCO_getCorrelations(Device* device);
double configVCO_getOffsetMin(Device* device);
double configVCO_getOffsetMax(Device* device);
// Re-arms configVCO's pending flags from their modes; clears its
// measurementStarted and the active record's frequencyInit. 0.
int configVCO_resetDetectFlags(Device* device);
// Marks a record's detections pending as its redo settings ask, for the next run.
int config_resetDetectFlagsOf(PnMeasurementConfig* config);
