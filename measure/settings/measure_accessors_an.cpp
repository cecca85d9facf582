// The AM-noise, FM-noise and baseband-noise records' accessors. The three
// share their offset, averaging, spur and smoothing rows; one template
// instance per record, registered from one line per setting.
#include "foundation/device_config.h"
#include "foundation/device_fptrs.h"
#include "foundation/printd.h"
#include "foundation/scpi_errors.h"
#include "foundation/status_registers.h"
#include "measure/core/measure_config.h"
#include "measure/core/measure_planner.h"

// Publishes the setting accessors for the AM-noise, FM-noise and baseband-noise records into the
// `Automeasure_` function pointers. `Noise` is instantiated once per record; a function returning
// that record's embedded `PnMeasurementConfig` picks which record the shared offset, averaging,
// spur and smoothing rows touch. `Carrier` adds the carrier-frequency, IF and tune-voltage rows
// that only the AM and FM outer records have. Setters that change the planned sweep mark the
// record stale and re-run `config_staging` only while that record's mode is the current
// `measurement_mode`. `registerNoiseAccessorFunctions` must run before any of these entries is
// called through its pointer.
void registerNoiseAccessorFunctions(void);
double config_getMaxFrequency(Device* device);

namespace {

// True when any of the three TAVO_ALG_3 board variants is fitted; this raises the upper bound of
// the minimum offset from 1e6 Hz to 5e6 Hz.
bool alg3() {
  return device_config_usesTAVO_ALG_3A() || device_config_usesTAVO_ALG_3B() || device_config_usesTAVO_ALG_3C();
}

// Example: clampTo(0.001, 0.01, 1e6) returns 0.01, clampTo(2e6, 0.01, 1e6) returns 1e6, and a
// value inside the range is returned unchanged.
double clampTo(double v, double lo, double hi) { return v < lo ? lo : v > hi ? hi : v; }

// These functions are template arguments, so each record gets its own `Noise` instantiation and
// its own static functions.
PnMeasurementConfig& anRecord() { return configAN.configPN; }
PnMeasurementConfig& fnRecord() { return configFN.configPN; }
PnMeasurementConfig& bnRecord() { return configBN; }

// Rows common to AN, FN and BN. R gives the embedded settings, Mode is the
// measurement mode in which the record is the planned one, Fn marks the
// FM-noise record's debug lines.
template <PnMeasurementConfig& (*R)(), int Mode, bool Fn>
struct Noise {
  // Outside the record's own mode nothing is re-planned; the `stagingStale` flag set by the caller
  // is left for later planning to pick up.
  static void replanIfActive(Device* d) {
    if (measurement_mode == Mode) config_staging(d);
  }
  static double getMinOffsetMin(Device*) { return 0.01; }
  static double getMaxOffsetMin(Device*) { return alg3() ? 5e6 : 1e6; }
  static double getMinOffsetMax(Device*) { return 0.1; }
  static double getMaxOffsetMax(Device*) { return 40e6; }

  // Out-of-range requests are clamped rather than refused, so this always returns 0. Example
  // without ALG_3: 2e6 Hz is stored as 1e6 Hz, and the FN debug line shows both values. The
  // minimum and maximum offsets are each clamped only to their own range.
  static int setOffsetMin(Device* d, double hz) {
    const double v = clampTo(hz, getMinOffsetMin(d), getMaxOffsetMin(d));
    if (Fn) printd("new FN offset minimum: %.0f Hz (requested %.0f Hz)\n", v, hz);
    R().offsetStart = v;
    R().stagingStale = 1;
    replanIfActive(d);
    return 0;
  }
  static double getOffsetMin(Device*) { return R().offsetStart; }
  static int setOffsetMax(Device* d, double hz) {
    const double v = clampTo(hz, getMinOffsetMax(d), getMaxOffsetMax(d));
    // Unlike setOffsetMin, only the clamped value is printed.
    if (Fn) printd("configFN_setOffsetMax: %f Hz\n", v);
    R().offsetStop = v;
    R().stagingStale = 1;
    replanIfActive(d);
    return 0;
  }
  static double getOffsetMax(Device*) { return R().offsetStop; }

  // Stored without marking the record stale and without re-planning.
  static int setIterations(Device*, int n) {
    R().iterations = n;
    return 0;
  }
  static int getIterations(Device*) { return R().iterations; }
  // Re-plans when the record's mode is active, but does not set `stagingStale`.
  static int setCorrelations(Device* d, int n) {
    R().correlations = n;
    replanIfActive(d);
    return 0;
  }
  static int getCorrelations(Device*) { return R().correlations; }
  // Marks the record stale but does not re-plan, so the new density takes effect at the next
  // planning pass.
  static int setPointsPerDecade(Device*, int n) {
    R().pointsPerDecade = n;
    R().stagingStale = 1;
    return 0;
  }
  static int getPointsPerDecade(Device*) { return R().pointsPerDecade; }

  // The Kphi flag is not these modes' business.
  static int resetDetectFlags(Device*) {
    // Each pending flag is raised for every re-detect setting other than REDETECT_NEVER.
    // `frequencyInit` is cleared on the active record through `configPNPtr`, not on R().
    PnMeasurementConfig& c = R();
    c.frequencyPending = c.redoFrequency != REDETECT_NEVER;
    c.attenuationPending = c.redoAttenuation != REDETECT_NEVER;
    c.ifGainPending = c.redoIfGain != REDETECT_NEVER;
    c.measurementStarted = 0;
    configPNPtr->frequencyInit = 0;
    return 0;
  }
  static int setMeasurementMethod(Device*, int method) {
    // Any other value is refused and leaves the stored method unchanged.
    if (method != METHOD_SINGLE && method != METHOD_CROSS_CORRELATION) return kScpiIllegalParameterValue;
    R().measurementMethod = method;
    return 0;
  }

  static int setSpurThreshold(Device*, double db) {
    R().spurThreshold = db;
    return 0;
  }
  static double getSpurThreshold(Device*) { return R().spurThreshold; }
  static int setSmoothingAperture(Device*, double a) {
    R().smoothingAperture = a;
    return 0;
  }
  static double getSmoothingAperture(Device*) { return R().smoothingAperture; }
  static int setSpotFrequency(Device*, double hz) {
    R().spotOffset = hz;
    return 0;
  }

  // One instantiation per `int` field named in the registration rows. For example,
  // enable<&PnMeasurementConfig::smoothing> sets that field on R() to 1.
  template <int PnMeasurementConfig::*F>
  static int enable(Device*) {
    R().*F = 1;
    return 0;
  }
  template <int PnMeasurementConfig::*F>
  static int disable(Device*) {
    R().*F = 0;
    return 0;
  }
  template <int PnMeasurementConfig::*F>
  static int is(Device*) {
    return R().*F;
  }
};

// Rows of the AM- and FM-noise records only (the outer record T).
template <class T, T& Rec>
struct Carrier {
  // `Rec` is the outer AM or FM record. The frequency and redo rows read or write its embedded PN
  // settings, while the IF dither, IF frequency and tune-voltage rows write fields of the outer
  // record itself.
  static PnMeasurementConfig& r() { return Rec.configPN; }
  static double getFrequency(Device*) { return r().carrierFrequency; }
  // Lower carrier limit shared by both records; the upper limits are the separate
  // configAN_/configFN_getMaxFrequency functions.
  static double getMinFrequency(Device*) { return 30e6; }
  static int setRedoFrequency(Device*, int mode) {
    r().redoFrequency = mode;
    return 0;
  }
  static int getRedoFrequency(Device*) { return r().redoFrequency; }
  static int setIFDitherMode(Device*, int mode) {
    // 0 OFF, 1 FIX, 2 RAND; only modes above those are refused.
    if (mode > 2) return kScpiIllegalParameterValue;
    Rec.ifDitherMode = mode;
    return 0;
  }
  static int setIFFrequencyA(Device*, double hz) {
    Rec.ifFrequencyA = hz;
    return 0;
  }
  static int setIFFrequencyB(Device*, double hz) {
    Rec.ifFrequencyB = hz;
    return 0;
  }
  static int setTuneVoltageA(Device*, double v) {
    // Clamped rather than refused. Example: 20.0 is stored as 15.0 and -1.0 as 0.0.
    Rec.tuneVoltageA = clampTo(v, 0.0, 15.0);
    return 0;
  }
  static int setTuneVoltageB(Device*, double v) {
    Rec.tuneVoltageB = clampTo(v, 0.0, 15.0);
    return 0;
  }
};

using AN = Noise<anRecord, MEASUREMENT_MODE_AN, false>;
using FN = Noise<fnRecord, MEASUREMENT_MODE_FN, true>;
using BN = Noise<bnRecord, MEASUREMENT_MODE_BN, false>;
using ANC = Carrier<AnMeasurementConfig, configAN>;
using FNC = Carrier<FnMeasurementConfig, configFN>;

double configAN_getMaxFrequency(Device*) { return 18e9; }
// The FM-noise upper limit is 100 MHz below the general one. Example: if config_getMaxFrequency
// returns 26.5e9, this returns 26.4e9.
double configFN_getMaxFrequency(Device* d) { return config_getMaxFrequency(d) - 100e6; }

// The baseband entry carries its method as a double.
int configBN_setMeasurementMethod(Device* d, double method) {
  // Only 0.0 and 2.0 get past this check. The value is then converted to int and must also pass
  // the template's METHOD_SINGLE / METHOD_CROSS_CORRELATION check.
  if (method != 0.0 && method != 2.0) return kScpiIllegalParameterValue;
  return BN::setMeasurementMethod(d, int(method));
}

// A pulse rate or duty cycle outside its range is refused and leaves the
// setting as it was: a limit stored with the error would pass for the
// client's setting.
constexpr double MIN_PULSE_RATE = 250.0, MAX_PULSE_RATE = 10e6;
constexpr double MIN_DUTY_CYCLE = 0.001, MAX_DUTY_CYCLE = 1.0;
int storeLimited(double v, double lo, double hi, double* field) {
  // Written as a negated range test so that NaN, for which both comparisons are false, is refused
  // as well. Both limits are inclusive: a pulse rate of 250.0 or 10e6 is stored.
  if (!(v >= lo && v <= hi)) return kScpiIllegalParameterValue;
  *field = v;
  return 0;
}
int configAN_setPulseRate(Device*, double hz) {
  return storeLimited(hz, MIN_PULSE_RATE, MAX_PULSE_RATE, &configAN.pulseRate);
}
double configAN_getPulseRate(Device*) { return configAN.pulseRate; }
double configAN_getMinPulseRate(Device*) { return MIN_PULSE_RATE; }
double configAN_getMaxPulseRate(Device*) { return MAX_PULSE_RATE; }
int configAN_setDutyCycle(Device*, double ratio) {
  return storeLimited(ratio, MIN_DUTY_CYCLE, MAX_DUTY_CYCLE, &configAN.dutyCycle);
}
double configAN_getDutyCycle(Device*) { return configAN.dutyCycle; }
double configAN_getMinDutyCycle(Device*) { return MIN_DUTY_CYCLE; }
double configAN_getMaxDutyCycle(Device*) { return MAX_DUTY_CYCLE; }

// Pulse and pulse-gating flags exist only on the AM-noise outer record, so they are written
// directly rather than through the templates.
int configAN_enablePulse(Device*) {
  configAN.pulse = 1;
  return 0;
}
int configAN_disablePulse(Device*) {
  configAN.pulse = 0;
  return 0;
}
int configAN_isPulseEnabled(Device*) { return configAN.pulse; }
int configAN_enablePulseGating(Device*) {
  configAN.pulseGating = 1;
  return 0;
}
int configAN_disablePulseGating(Device*) {
  configAN.pulseGating = 0;
  return 0;
}
int configAN_isPulseGatingEnabled(Device*) { return configAN.pulseGating; }

// Input power above which the AM-noise path overloads, by ALG board and
// carrier frequency.
double overloadLimitDbm(double carrierHz) {
  // With ALG_3C the limit is 21 dBm at any carrier frequency. Otherwise the bands are half-open.
  // Example: 1 GHz gives 12 dBm, and exactly 3 GHz falls into the next band and gives 14 dBm.
  if (device_config_usesTAVO_ALG_3C()) return 21.0;
  if (carrierHz < 100e6) return 2.0;
  if (carrierHz < 150e6) return 9.0;
  if (carrierHz < 3e9) return 12.0;
  if (carrierHz < 6e9) return 14.0;
  return 17.0;
}

int configAN_checkPowerOverload(Device* d) {
  // Checks the active record's carrier frequency and power, not necessarily configAN's.
  return an_measure_checkPowerOverload(d, configPNPtr->carrierFrequency, configPNPtr->carrierPower);
}

}  // namespace

int an_measure_checkPowerOverload(Device* d, double carrierHz, double powerDbm) {
  printd("an_measure_checkPowerOverload freq = %f, pow = %f\n", carrierHz, powerDbm);
  // When the status-register accessor is not registered, or returns no registers, the check is
  // skipped and `kScpiUndefinedHeader` is returned.
  DeviceStatusRegisters* regs = DEVICE_REGISTERED(Device_getStatusRegisters) ? Device_getStatusRegisters(d) : nullptr;
  if (!regs) return kScpiUndefinedHeader;
  // The bit is cleared before each test so that an earlier overload does not stay flagged once the
  // power drops.
  statusregister_clearCondition(&regs->questionablePower, QUES_POWER_TOO_HIGH);
  // The comparison is strict: a power exactly at the limit is not an overload. Example: 13 dBm at
  // 1 GHz exceeds 12 dBm and sets QUES_POWER_TOO_HIGH.
  if (powerDbm > overloadLimitDbm(carrierHz)) {
    printd("POWER TOO HIGH! set status bit QUESTIONABLE_POWER->QUESTIONABLE_POWER_OVERLOAD\n");
    statusregister_setCondition(&regs->questionablePower, QUES_POWER_TOO_HIGH);
  }
  return 0;
}

void registerNoiseAccessorFunctions(void) {
  // Rows every one of the three records has: entry suffix, function.
#define NOISE_COMMON(X, P, F)                                  \
  X(P, setOffsetMin, F::setOffsetMin)                          \
  X(P, getOffsetMin, F::getOffsetMin)                          \
  X(P, getMinOffsetMin, F::getMinOffsetMin)                    \
  X(P, getMaxOffsetMin, F::getMaxOffsetMin)                    \
  X(P, setOffsetMax, F::setOffsetMax)                          \
  X(P, getOffsetMax, F::getOffsetMax)                          \
  X(P, getMinOffsetMax, F::getMinOffsetMax)                    \
  X(P, getMaxOffsetMax, F::getMaxOffsetMax)                    \
  X(P, setIterations, F::setIterations)                        \
  X(P, getIterations, F::getIterations)                        \
  X(P, setCorrelations, F::setCorrelations)                    \
  X(P, getCorrelations, F::getCorrelations)                    \
  X(P, resetDetectFlags, F::resetDetectFlags)                  \
  X(P, setPointsPerDecade, F::setPointsPerDecade)              \
  X(P, getPointsPerDecade, F::getPointsPerDecade)              \
  X(P, setSpurThreshold, F::setSpurThreshold)                  \
  X(P, getSpurThreshold, F::getSpurThreshold)                  \
  X(P, enableSpurOmission, F::enable<&PnMeasurementConfig::spurOmission>)   \
  X(P, disableSpurOmission, F::disable<&PnMeasurementConfig::spurOmission>) \
  X(P, isSpurOmissionEnabled, F::is<&PnMeasurementConfig::spurOmission>)    \
  X(P, setSmoothingAperture, F::setSmoothingAperture)          \
  X(P, getSmoothingAperture, F::getSmoothingAperture)          \
  X(P, enableSmoothing, F::enable<&PnMeasurementConfig::smoothing>)         \
  X(P, disableSmoothing, F::disable<&PnMeasurementConfig::smoothing>)       \
  X(P, isSmoothingEnabled, F::is<&PnMeasurementConfig::smoothing>)          \
  X(P, setSpotFrequency, F::setSpotFrequency)

  // Rows of the two carrier-based records.
#define NOISE_CARRIER(X, P, F, C)                                             \
  X(P, setMeasurementMethod, F::setMeasurementMethod)                         \
  X(P, getFrequency, C::getFrequency)                                         \
  X(P, getMinFrequency, C::getMinFrequency)                                   \
  X(P, enableAutoFrequency, F::enable<&PnMeasurementConfig::autoFrequency>)   \
  X(P, disableAutoFrequency, F::disable<&PnMeasurementConfig::autoFrequency>) \
  X(P, isAutoFrequency, F::is<&PnMeasurementConfig::autoFrequency>)           \
  X(P, setRedoFrequency, C::setRedoFrequency)                                 \
  X(P, getRedoFrequency, C::getRedoFrequency)                                 \
  X(P, setIFDitherMode, C::setIFDitherMode)                                   \
  X(P, setANIFFrequencyA, C::setIFFrequencyA)                                 \
  X(P, setANIFFrequencyB, C::setIFFrequencyB)                                 \
  X(P, setTuneVoltageA, C::setTuneVoltageA)                                   \
  X(P, setTuneVoltageB, C::setTuneVoltageB)

// Example expansion: REG(configAN, setOffsetMin, AN::setOffsetMin) becomes
// Automeasure_configAN_setOffsetMin = AN::setOffsetMin;. All three records get the common rows,
// and only AN and FN get the carrier rows, whose IF frequency entries carry the setANIF suffix for
// both records.
#define REG(P, suffix, fn) Automeasure_##P##_##suffix = fn;
  NOISE_COMMON(REG, configAN, AN)
  NOISE_COMMON(REG, configFN, FN)
  NOISE_COMMON(REG, configBN, BN)
  NOISE_CARRIER(REG, configAN, AN, ANC)
  NOISE_CARRIER(REG, configFN, FN, FNC)
#undef REG
#undef NOISE_COMMON
#undef NOISE_CARRIER
  Automeasure_configBN_setMeasurementMethod = configBN_setMeasurementMethod;
  // Pulse, duty-cycle and overload entries exist only for the AM-noise record.
  Automeasure_configAN_getMaxFrequency = configAN_getMaxFrequency;
  Automeasure_configFN_getMaxFrequency = configFN_getMaxFrequency;
  Automeasure_configAN_setPulseRate = configAN_setPulseRate;
  Automeasure_configAN_getPulseRate = configAN_getPulseRate;
  Automeasure_configAN_getMinPulseRate = configAN_getMinPulseRate;
  Automeasure_configAN_getMaxPulseRate = configAN_getMaxPulseRate;
  Automeasure_configAN_setDutyCycle = configAN_setDutyCycle;
  Automeasure_configAN_getDutyCycle = configAN_getDutyCycle;
  Automeasure_configAN_getMinDutyCycle = configAN_getMinDutyCycle;
  Automeasure_configAN_getMaxDutyCycle = configAN_getMaxDutyCycle;
  Automeasure_configAN_enablePulse = configAN_enablePulse;
  Automeasure_configAN_disablePulse = configAN_disablePulse;
  Automeasure_configAN_isPulseEnabled = configAN_isPulseEnabled;
  Automeasure_configAN_enablePulseGating = configAN_enablePulseGating;
  Automeasure_configAN_disablePulseGating = configAN_disablePulseGating;
  Automeasure_configAN_isPulseGatingEnabled = configAN_isPulseGatingEnabled;
  Automeasure_configAN_checkPowerOverload = configAN_checkPowerOverload;
}
