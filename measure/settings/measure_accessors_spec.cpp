// The spectrum and VCO records' accessors, the carrier limits of the active
// record and the cached tune outputs' getters.
#include "foundation/device_fptrs.h"
#include "foundation/printd.h"
#include "foundation/scpi_errors.h"
#include "measure/core/measure_call.h"
#include "measure/core/measure_config.h"

// Defined at the end of this file; it fills the Automeasure_ pointers from the accessors here.
void registerSpecVcoAccessorFunctions(void);

// Defined with the other active-record accessors.
double config_getFrequency(Device*);
double config_getTuneExtRefMaxVoltage(Device*, int);
double config_getTuneExtRefMinVoltage(Device*, int);
double config_getTuneExtRefVoltage(Device*);
double config_getTuneIntRefVoltage(Device*);
int config_enableTuneDutVoltage(Device*);
int config_isTuneDutVoltageEnabled(Device*);

namespace {

// Values below lo become lo and values above hi become hi, e.g. 25e9 against 5e6..20e9 gives 20e9;
// a NaN fails both comparisons and comes back unchanged.
double clampTo(double v, double lo, double hi) { return v < lo ? lo : v > hi ? hi : v; }
// Chosen for the int entries (Iterations, Points), so their limits are compared without conversion
// to double.
int clampTo(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// Keeps only the whole-hertz part of the reading; a null pointer, which is the default handed to
// measure_call here, reads as 0.0.
double wholeHz(vlfreq* f) { return f ? double(f->whole) : 0.0; }

}  // namespace

double config_getMinFrequency(Device* d) { return wholeHz(measure_call(Device_getFrequencyMin, (vlfreq*)nullptr, d)); }
double config_getMaxFrequency(Device* d) { return wholeHz(measure_call(Device_getFrequencyMax, (vlfreq*)nullptr, d)); }

namespace {

// ---- Spectrum ------------------------------------------------------------------
// Limits: constant; the settings are clamped to them.
#define SPEC_LIMITS(X)                     \
  X(double, FreqStart, 5e6, 20e9)          \
  X(double, FreqStop, 10e6, 20e9)          \
  X(double, ReferenceLevel, -20.0, 20.0)   \
  X(int, Iterations, 1, 1000)              \
  X(int, Points, 100, 10000)               \
  X(double, Att, 0.0, 30.0)

// Each SPEC_LIMITS entry yields a fixed min and max getter, e.g. FreqStart gives
// configSPEC_getMinFreqStart returning 5e6 and configSPEC_getMaxFreqStart returning 20e9.
#define SPEC_LIMIT_FUNCS(T, Name, lo, hi)               \
  T configSPEC_getMin##Name(Device*) { return lo; }     \
  T configSPEC_getMax##Name(Device*) { return hi; }
// Expanded before the clamped setters because those call the limit getters by name.
SPEC_LIMITS(SPEC_LIMIT_FUNCS)

// Setters clamped to the limits above, and plain getters (the reference
// level and the attenuation getter have their own rules).
#define SPEC_CLAMPED(X) \
  X(double, FreqStart, freqStart) \
  X(double, FreqStop, freqStop)   \
  X(int, Iterations, iterations)  \
  X(int, Points, points)

#define SPEC_CLAMPED_FUNCS(T, Name, field)                                                   \
  int configSPEC_set##Name(Device* d, T v) {                                                 \
    configSPEC.field = clampTo(v, configSPEC_getMin##Name(d), configSPEC_getMax##Name(d));   \
    return 0;                                                                                \
  }                                                                                          \
  T configSPEC_get##Name(Device*) { return configSPEC.field; }
SPEC_CLAMPED(SPEC_CLAMPED_FUNCS)

int configSPEC_setAtt(Device* d, double db) {
  // Out-of-range requests are pulled in, e.g. 42 dB is stored as 30; getAtt reports this manual
  // value only while auto attenuation is off.
  configSPEC.attenuation = clampTo(db, configSPEC_getMinAtt(d), configSPEC_getMaxAtt(d));
  return 0;
}
double configSPEC_getAtt(Device*) {
  // With auto attenuation on, a value set through setAtt is kept but not reported until auto is
  // disabled again.
  return configSPEC.autoAttenuation ? configSPEC.derivedAttenuation : configSPEC.attenuation;
}
// Returns the stored level; no clamp against the -20..20 limits happens here.
double configSPEC_getReferenceLevel(Device*) { return configSPEC.referenceLevel; }

int configSPEC_setRBW(Device*, double hz) {
  // Stored without comparing against the getMinRBW and getMaxRBW steps.
  configSPEC.rbw = hz;
  return 0;
}
// Reads spec_measure_getRBW rather than configSPEC.rbw, so the value read back need not equal the
// one set.
double configSPEC_getRBW(Device*) { return spec_measure_getRBW(); }
// The smallest and largest resolution-bandwidth steps.
double configSPEC_getMinRBW(Device*) { return 6.12; }
double configSPEC_getMaxRBW(Device*) { return 3.95e6; }

int configSPEC_enableAutoRBW(Device*) {
  // Only the flag changes; rbw keeps its stored value.
  configSPEC.autoRbw = 1;
  return 0;
}
int configSPEC_disableAutoRBW(Device*) {
  configSPEC.autoRbw = 0;
  return 0;
}
int configSPEC_isAutoRBW(Device*) { return configSPEC.autoRbw; }
// Returns the status of configSPEC_setReferenceLevel rather than a fixed 0.
int configSPEC_enableAutoAtt(Device* d) {
  configSPEC.autoAttenuation = 1;
  // The derived attenuation follows the level already set.
  return configSPEC_setReferenceLevel(d, configSPEC.referenceLevel);
}
int configSPEC_disableAutoAtt(Device*) {
  // derivedAttenuation is left as it was; getAtt reports the manual attenuation again from now on.
  configSPEC.autoAttenuation = 0;
  return 0;
}
int configSPEC_isAutoAtt(Device*) { return configSPEC.autoAttenuation; }

// ---- VCO ------------------------------------------------------------------------
// The VCO settings answer only while the VCO record is selected.
constexpr int VCO_SELECTION = 6;
// Returned as the status of the flag accessors and as the value of the getters when another record
// is selected, e.g. configVCO_getVoltageStart yields 3.0 and configVCO_isPowerEnabled yields 3.
constexpr int VCO_NOT_SELECTED = 3;
// config_reset sets selected_config to 0, so after a reset these accessors refuse until something
// sets it to 6.
bool vcoSelected() { return selected_config == VCO_SELECTION; }

// Each entry gives type, name, field and limits; the limits are only reported by getMin and
// getMax, and the setter stores any value.
#define VCO_VALUES(X)                                  \
  X(int, VoltagePoints, voltagePoints, 1, 1000)        \
  X(double, VoltageStart, voltageStart, -5.0, 21.0)    \
  X(double, VoltageStop, voltageStop, -5.0, 21.0)

// A set while another record is selected fails with kScpiIllegalParameterValue, whereas the flag
// accessors report VCO_NOT_SELECTED.
#define VCO_VALUE_FUNCS(T, Name, field, lo, hi)                   \
  int configVCO_set##Name(Device*, T v) {                         \
    if (!vcoSelected()) return kScpiIllegalParameterValue;        \
    configVCO.field = v;                                          \
    return 0;                                                     \
  }                                                               \
  T configVCO_get##Name(Device*) { return vcoSelected() ? configVCO.field : T(VCO_NOT_SELECTED); } \
  T configVCO_getMin##Name(Device*) { return lo; }                \
  T configVCO_getMax##Name(Device*) { return hi; }
VCO_VALUES(VCO_VALUE_FUNCS)

#define VCO_FLAGS(X)                       \
  X(Frequency, isFrequencyEnabled, frequencyEnabled) \
  X(ISupply, isISupplyEnabled, iSupplyEnabled)       \
  X(KPush, isKPushEnabled, kPushEnabled)             \
  X(KVCO, isKVCOEnabled, kVcoEnabled)                \
  X(PhaseNoise, isPhaseNoiseEnabled, phaseNoiseEnabled) \
  X(Power, isPowerEnabled, powerEnabled)

#define VCO_FLAG_FUNCS(Name, isName, field)                                                     \
  int configVCO_enable##Name(Device*) { return vcoSelected() ? (configVCO.field = 1, 0) : VCO_NOT_SELECTED; } \
  int configVCO_disable##Name(Device*) { return vcoSelected() ? (configVCO.field = 0, 0) : VCO_NOT_SELECTED; } \
  int configVCO_##isName(Device*) { return vcoSelected() ? configVCO.field : VCO_NOT_SELECTED; }
VCO_FLAGS(VCO_FLAG_FUNCS)

int configVCO_setPnOffsets(Device*, double o1, double o2, double o3, double o4, double o5, double o6, double o7,
                           double o8) {
  // Each nonzero argument is clamped to 10..50e6, e.g. 5 becomes 10, 60e6 becomes 50e6 and -3
  // becomes 10, so only an exact 0 leaves a slot unused.
  const double given[VCO_PN_OFFSETS] = {o1, o2, o3, o4, o5, o6, o7, o8};
  // 0 marks an unused slot.
  for (int i = 0; i < VCO_PN_OFFSETS; ++i) configVCO.pnOffsets[i] = given[i] == 0.0 ? 0.0 : clampTo(given[i], 10.0, 50e6);
  return 0;
}
// n counts from 1, so n = 1 reads pnOffsets[0]; any n outside 1..VCO_PN_OFFSETS gives -1.0.
double configVCO_getPnOffset(Device*, int n) { return n >= 1 && n <= VCO_PN_OFFSETS ? configVCO.pnOffsets[n - 1] : -1.0; }
int configVCO_getNumberOfUsedOffsets(Device*) {
  int used = 0;
  // The setter turns every nonzero offset into at least 10, so this equals the number of nonzero
  // arguments last given; the reset defaults yield 8.
  for (double o : configVCO.pnOffsets) used += o > 0.0;
  return used;
}

int configVCO_setTuneDelay(Device*, const double* delay) {
  // No selection check here; a null pointer and an out-of-range delay both return
  // VCO_NOT_SELECTED.
  if (!delay) return VCO_NOT_SELECTED;
  printd("%.2f\n", *delay);
  // Accepts 0..10e6 inclusive; written as a negated conjunction so that a NaN is refused too.
  if (!(*delay >= 0.0 && *delay <= 10e6)) return VCO_NOT_SELECTED;
  configVCO.tuneDelay = *delay;
  return 0;
}
// Writes through the returned pointer change tuneDelay directly, without the setter's range check.
double* configVCO_getTuneDelay(Device*) { return &configVCO.tuneDelay; }

}  // namespace

// The X-macro lists are expanded again here, so an entry added to SPEC_LIMITS, SPEC_CLAMPED,
// VCO_VALUES or VCO_FLAGS is both defined and registered; the last group hands over the
// active-record accessors declared at the top.
void registerSpecVcoAccessorFunctions(void) {
#define REG_SPEC_LIMITS(T, Name, lo, hi)                  \
  Automeasure_configSPEC_getMin##Name = configSPEC_getMin##Name; \
  Automeasure_configSPEC_getMax##Name = configSPEC_getMax##Name;
  // Two pointer assignments per limit entry, min then max.
  SPEC_LIMITS(REG_SPEC_LIMITS)
#define REG_SPEC_CLAMPED(T, Name, field)             \
  Automeasure_configSPEC_set##Name = configSPEC_set##Name;   \
  Automeasure_configSPEC_get##Name = configSPEC_get##Name;
  SPEC_CLAMPED(REG_SPEC_CLAMPED)
  Automeasure_configSPEC_setAtt = configSPEC_setAtt;
  // The attenuation, reference-level and RBW accessors are assigned one by one because they sit
  // outside the X-macro lists.
  Automeasure_configSPEC_getAtt = configSPEC_getAtt;
  Automeasure_configSPEC_setReferenceLevel = configSPEC_setReferenceLevel;
  Automeasure_configSPEC_getReferenceLevel = configSPEC_getReferenceLevel;
  Automeasure_configSPEC_setRBW = configSPEC_setRBW;
  Automeasure_configSPEC_getRBW = configSPEC_getRBW;
  Automeasure_configSPEC_getMinRBW = configSPEC_getMinRBW;
  Automeasure_configSPEC_getMaxRBW = configSPEC_getMaxRBW;
  Automeasure_configSPEC_enableAutoRBW = configSPEC_enableAutoRBW;
  Automeasure_configSPEC_disableAutoRBW = configSPEC_disableAutoRBW;
  Automeasure_configSPEC_isAutoRBW = configSPEC_isAutoRBW;
  Automeasure_configSPEC_enableAutoAtt = configSPEC_enableAutoAtt;
  Automeasure_configSPEC_disableAutoAtt = configSPEC_disableAutoAtt;
  Automeasure_configSPEC_isAutoAtt = configSPEC_isAutoAtt;

#define REG_VCO_VALUE(T, Name, field, lo, hi)                  \
  Automeasure_configVCO_set##Name = configVCO_set##Name;       \
  Automeasure_configVCO_get##Name = configVCO_get##Name;       \
  Automeasure_configVCO_getMin##Name = configVCO_getMin##Name; \
  Automeasure_configVCO_getMax##Name = configVCO_getMax##Name;
  VCO_VALUES(REG_VCO_VALUE)
#define REG_VCO_FLAG(Name, isName, field)                        \
  Automeasure_configVCO_enable##Name = configVCO_enable##Name;   \
  Automeasure_configVCO_disable##Name = configVCO_disable##Name; \
  Automeasure_configVCO_##isName = configVCO_##isName;
  VCO_FLAGS(REG_VCO_FLAG)
  Automeasure_configVCO_setPnOffsets = configVCO_setPnOffsets;
  Automeasure_configVCO_getPnOffset = configVCO_getPnOffset;
  Automeasure_configVCO_getNumberOfUsedOffsets = configVCO_getNumberOfUsedOffsets;
  Automeasure_configVCO_setTuneDelay = configVCO_setTuneDelay;
  Automeasure_configVCO_getTuneDelay = configVCO_getTuneDelay;

  Automeasure_config_getFrequency = config_getFrequency;
  Automeasure_config_getMinFrequency = config_getMinFrequency;
  Automeasure_config_getMaxFrequency = config_getMaxFrequency;
  Automeasure_config_getTuneExtRefMaxVoltage = config_getTuneExtRefMaxVoltage;
  Automeasure_config_getTuneExtRefMinVoltage = config_getTuneExtRefMinVoltage;
  Automeasure_config_getTuneExtRefVoltage = config_getTuneExtRefVoltage;
  Automeasure_config_setTuneIntRefVoltage = config_setTuneIntRefVoltage;
  Automeasure_config_getTuneIntRefVoltage = config_getTuneIntRefVoltage;
  Automeasure_config_enableTuneDutVoltage = config_enableTuneDutVoltage;
  Automeasure_config_isTuneDutVoltageEnabled = config_isTuneDutVoltageEnabled;
}
