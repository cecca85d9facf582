// The PN record's flag, stored-value and re-detection accessors, and the
// active-record flags and limits, generated from one line per setting.
#include "foundation/device_fptrs.h"
#include "foundation/printd.h"
#include "foundation/scpi_errors.h"
#include "measure/core/measure_config.h"

// Publishes the phase-noise record's accessors and the active-record accessors into the
// `Automeasure_` function pointers. X-macro tables generate one enable/disable/is triple per flag,
// one set/get pair per unchecked value, plain getters and constant limits; the same tables expand
// again inside `registerPnAccessorFunctions` to assign each pointer. Functions named `configPN_`
// act on the `configPN` record directly, while most `config_` ones go through `configPNPtr` to
// whichever record is active. `config_resetDetectFlagsOf` is the only definition here with
// external linkage; the rest are reachable only through the registered pointers.
void registerPnAccessorFunctions(void);

// Defined with the active-record accessors.
double config_getMinAttenuation(Device*);
double config_getMaxAttenuation(Device*);
double config_getMinIFgain(Device*);
double config_getMinLoopBandwidth(Device*);
double config_getMaxLoopBandwidth(Device*);
int config_setPower(Device*, double);
double config_getPower(Device*);
double config_getPowerRaw(Device*);
double config_getMinPower(Device*);
double config_getMaxPower(Device*);

// Same rule as the noise records' reset, plus `kphiPending`: a pending flag is raised for each
// re-detect setting that is not REDETECT_NEVER. It also clears `measurementStarted`, and clears
// `frequencyInit` on the active record, whichever record `c` is.
int config_resetDetectFlagsOf(PnMeasurementConfig* c) {
  c->frequencyPending = c->redoFrequency != REDETECT_NEVER;
  c->attenuationPending = c->redoAttenuation != REDETECT_NEVER;
  c->kphiPending = c->redoKphi != REDETECT_NEVER;
  c->ifGainPending = c->redoIfGain != REDETECT_NEVER;
  c->measurementStarted = 0;
  configPNPtr->frequencyInit = 0;
  return 0;
}

namespace {

// Flags: enable stores 1, disable 0, is reads it back.
#define PN_FLAGS(X)                                          \
  X(configPN, SpurOmission, isSpurOmissionEnabled, spurOmission) \
  X(configPN, SubharmonicDetection, isSubharmonicDetectionEnabled, subharmonicDetection) \
  X(configPN, Smoothing, isSmoothingEnabled, smoothing)      \
  X(configPN, AutoLoopBW, isAutoLoopBW, autoLoopBandwidth)   \
  X(configPN, AutoKphi, isAutoKphi, autoKphi)                \
  X(configPN, AutoAttenuation, isAutoAttenuation, autoAttenuation) \
  X(configPN, AutoFrequency, isAutoFrequency, autoFrequency)

// Example: the SpurOmission row yields configPN_enableSpurOmission, configPN_disableSpurOmission
// and configPN_isSpurOmissionEnabled.
#define PN_FLAG_FUNCS(rec, Name, isName, field)                  \
  int rec##_enable##Name(Device*) { rec.field = 1; return 0; }  \
  int rec##_disable##Name(Device*) { rec.field = 0; return 0; } \
  int rec##_##isName(Device*) { return rec.field; }
// The value, getter and limit tables expand the same way below. The value setters store without
// any range check, even where limit getters exist.
PN_FLAGS(PN_FLAG_FUNCS)

// Values stored without check (type, setter suffix, field).
#define PN_VALUES(X)                                   \
  X(double, SpurThreshold, spurThreshold)              \
  X(double, SmoothingAperture, smoothingAperture)      \
  X(int, RedoAttenuation, redoAttenuation)             \
  X(int, RedoKphi, redoKphi)                           \
  X(int, RedoIFgain, redoIfGain)

#define PN_VALUE_FUNCS(T, Name, field)                            \
  int configPN_set##Name(Device*, T v) { configPN.field = v; return 0; } \
  T configPN_get##Name(Device*) { return configPN.field; }
PN_VALUES(PN_VALUE_FUNCS)

// Getters whose setter lives with the mode switch.
#define PN_GETTERS(X)              \
  X(Attenuation, attenuation)      \
  X(Frequency, carrierFrequency)   \
  X(IFgain, ifGain)                \
  X(SpotFrequency, spotOffset)     \
  X(LoopBandwidth, loopBandwidth)

#define PN_GETTER_FUNCS(Name, field) \
  double configPN_get##Name(Device*) { return configPN.field; }
PN_GETTERS(PN_GETTER_FUNCS)

// Constant limits.
#define LIMITS(X)                               \
  X(config_getMinLoopZeta, 0.0)                 \
  X(config_getMaxLoopZeta, 100.0)               \
  X(config_getMinSpurThreshold, 0.0)            \
  X(config_getMaxSpurThreshold, 70.0)           \
  X(configPN_getMinSmoothingAperture, 0.05)     \
  X(configPN_getMaxSmoothingAperture, 20.0)

#define LIMIT_FUNCS(name, v) \
  double name(Device*) { return v; }
LIMITS(LIMIT_FUNCS)

int configPN_enableAutoIFgain(Device*) {
  // Unlike the table-generated flags, these print a debug line on each change.
  printd("configPN_enableAutoIFgain: ON\n");
  configPN.autoIfGain = 1;
  return 0;
}
int configPN_disableAutoIFgain(Device*) {
  printd("configPN_disableAutoIFgain: OFF\n");
  configPN.autoIfGain = 0;
  return 0;
}
int configPN_isAutoIFgain(Device*) { return configPN.autoIfGain; }

// The entry carries a value; only the flag is kept.
int configPN_enableFreqInit(Device*, double) {
  // The double argument is ignored; only the flag is set.
  configPN.frequencyInit = 1;
  return 0;
}
int configPN_disableFreqInit(Device*) {
  configPN.frequencyInit = 0;
  return 0;
}

int configPN_setLoopBandwidth(Device*, double hz) {
  // Stored as given; the loop-bandwidth limit getters registered below are not applied here.
  printd("configPN_setLoopBandwidth:  BW=%0.1f Hz\n", hz);
  configPN.loopBandwidth = hz;
  return 0;
}

int configPN_setLoopZeta(Device*, double zeta) {
  printd("configPN_setLoopZeta:  zeta=%0.3f\n", zeta);
  printd("TODO: zeta is not saved yet\n");
  return 0;
}
double configPN_getLoopZeta(Device*) {
  printd("TODO: zeta is not saved yet\n");
  return 0.3;
}

// REDETECT_ALWAYS also forces `redoKphi` to REDETECT_ALWAYS; any other mode leaves `redoKphi` as
// it was.
int configPN_setRedoFrequency(Device*, int mode) {
  configPN.redoFrequency = mode;
  if (mode == REDETECT_ALWAYS) configPN.redoKphi = REDETECT_ALWAYS;
  return 0;
}
int configPN_getRedoFrequency(Device*) { return configPN.redoFrequency; }

int configPN_resetDetectFlags(Device*) { return config_resetDetectFlagsOf(&configPN); }

int configPN_getReference(Device*) {
  // Maps the active record's reference selection onto the reported index. Example: 0 reports 1 and
  // 1 reports 0, while 2 maps to itself. Selection 3, or any unlisted value, reports -1.
  switch (configPNPtr->referenceSelection) {
    case 0: return 1;
    case 1: return 0;
    case 2: return 2;
    case 4: return 3;
    case 5: return 4;
    default: return -1;
  }
}
// The int argument is ignored; both limits are constant.
double configPN_getMinReferenceSens(Device*, int) { return 0.0; }
double configPN_getMaxReferenceSens(Device*, int) { return 100000.0; }

// Neither value is checked, and start is not required to be below stop.
int configPN_setFunctionRange(Device*, float start, float stop) {
  configPN.functionStart = start;
  configPN.functionStop = stop;
  return 0;
}

// Active record.
int config_enableAutoFrequency(Device*) {
  configPNPtr->autoFrequency = 1;
  return 0;
}
int config_disableAutoFrequency(Device*) {
  configPNPtr->autoFrequency = 0;
  return 0;
}
int config_isAutoFrequency(Device*) { return configPNPtr->autoFrequency; }
double config_getFrequencyRaw(Device*) { return configPNPtr->carrierFrequency; }
// Reads `configPN`, not the active record through `configPNPtr`.
int config_getPulseStatus(Device*) { return configPN.pulse; }
int config_setAutoFreqRange(Device*, const double* range) {
  // A non-null pointer must address at least two doubles: start followed by stop.
  if (range == nullptr) return kScpiIllegalParameterValue;
  configPNPtr->autoFrequencyStart = range[0];
  configPNPtr->autoFrequencyStop = range[1];
  return 0;
}
// Returns a pointer into the active record, so writes through it change the stored start directly.
// The pointer refers to whichever record `configPNPtr` designated at call time.
double* config_getAutoFreqRange(Device*) { return &configPNPtr->autoFrequencyStart; }
int config_setVCODUTType(Device*, int type) {
  // Stored in the VCO record without any check of the type value.
  configVCO.vcoDutType = type;
  return 0;
}
int config_getVCODUTType(Device*) { return configVCO.vcoDutType; }

}  // namespace

void registerPnAccessorFunctions(void) {
// Expands each PN_FLAGS row into its three pointer assignments, matching the functions generated
// by PN_FLAG_FUNCS.
#define REG_FLAG(rec, Name, isName, field)                       \
  Automeasure_##rec##_enable##Name = rec##_enable##Name;        \
  Automeasure_##rec##_disable##Name = rec##_disable##Name;      \
  Automeasure_##rec##_##isName = rec##_##isName;
  // The value and getter tables follow the same pattern, so adding a table row both defines the
  // accessor and registers it.
  PN_FLAGS(REG_FLAG)
#define REG_VALUE(T, Name, field)                     \
  Automeasure_configPN_set##Name = configPN_set##Name; \
  Automeasure_configPN_get##Name = configPN_get##Name;
  PN_VALUES(REG_VALUE)
#define REG_GETTER(Name, field) Automeasure_configPN_get##Name = configPN_get##Name;
  PN_GETTERS(REG_GETTER)
  Automeasure_config_getMinLoopZeta = config_getMinLoopZeta;
  Automeasure_config_getMaxLoopZeta = config_getMaxLoopZeta;
  // The spur-threshold and smoothing-aperture limits are registered under entry names without a
  // record prefix.
  Automeasure_getMinSpurThreshold = config_getMinSpurThreshold;
  Automeasure_getMaxSpurThreshold = config_getMaxSpurThreshold;
  Automeasure_getMinSmoothingAperture = configPN_getMinSmoothingAperture;
  Automeasure_getMaxSmoothingAperture = configPN_getMaxSmoothingAperture;
  Automeasure_configPN_enableAutoIFgain = configPN_enableAutoIFgain;
  Automeasure_configPN_disableAutoIFgain = configPN_disableAutoIFgain;
  Automeasure_configPN_isAutoIFgain = configPN_isAutoIFgain;
  Automeasure_configPN_enableFreqInit = configPN_enableFreqInit;
  Automeasure_configPN_disableFreqInit = configPN_disableFreqInit;
  Automeasure_configPN_setLoopBandwidth = configPN_setLoopBandwidth;
  Automeasure_configPN_setLoopZeta = configPN_setLoopZeta;
  Automeasure_configPN_getLoopZeta = configPN_getLoopZeta;
  Automeasure_configPN_setRedoFrequency = configPN_setRedoFrequency;
  Automeasure_configPN_getRedoFrequency = configPN_getRedoFrequency;
  Automeasure_configPN_resetDetectFlags = configPN_resetDetectFlags;
  Automeasure_configPN_getReference = configPN_getReference;
  Automeasure_configPN_getMinReferenceSens = configPN_getMinReferenceSens;
  Automeasure_configPN_getMaxReferenceSens = configPN_getMaxReferenceSens;
  Automeasure_configPN_setFunctionRange = configPN_setFunctionRange;
  Automeasure_config_enableAutoFrequency = config_enableAutoFrequency;
  Automeasure_config_disableAutoFrequency = config_disableAutoFrequency;
  Automeasure_config_isAutoFrequency = config_isAutoFrequency;
  Automeasure_config_getFrequencyRaw = config_getFrequencyRaw;
  Automeasure_config_getPulseStatus = config_getPulseStatus;
  Automeasure_config_setAutoFreqRange = config_setAutoFreqRange;
  Automeasure_config_getAutoFreqRange = config_getAutoFreqRange;
  Automeasure_config_setVCODUTType = config_setVCODUTType;
  Automeasure_config_getVCODUTType = config_getVCODUTType;
  // Limits and values whose functions sit with the active-record accessors.
  Automeasure_config_getMinAttenuation = config_getMinAttenuation;
  Automeasure_config_getMaxAttenuation = config_getMaxAttenuation;
  Automeasure_config_getMinIFgain = config_getMinIFgain;
  Automeasure_config_getMinLoopBandwidth = config_getMinLoopBandwidth;
  Automeasure_config_getMaxLoopBandwidth = config_getMaxLoopBandwidth;
  // The power setter and the power limits come from the same active-record accessors declared at
  // the top of the file.
  Automeasure_config_setPower = config_setPower;
  Automeasure_config_getPower = config_getPower;
  Automeasure_config_getPowerRaw = config_getPowerRaw;
  Automeasure_config_getMinPower = config_getMinPower;
  Automeasure_config_getMaxPower = config_getMaxPower;
}
