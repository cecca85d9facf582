// The SENSe root walked by the executor with recording entries. The case
// tables are transcribed from the command list of the SENSe subtree: each form
// of a row must reach exactly the entries it names, with the codes and indexes
// it names, and nothing else.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "foundation/device_config.h"
#include "foundation/device_fptrs.h"
#include "measure/core/measure_data.h"
#include "measure/thread/measure_thread.h"
#include "foundation/status_registers.h"
#include "tests/scpi_tree/tree_link.h"
#include "tests/support/entry_overrides.h"
#include "tests/support/fixture_serials.h"

namespace {

using Strings = std::vector<std::string>;

// ---- Recording entries --------------------------------------------------------

Strings calls;
// Results of the recording getters by entry name; the rest answer below.
std::map<std::string, double> results;
// Handed out by the Device_getStatusRegisters recorder through the fakeResult specialisation, so
// tests can set and read its condition bits.
DeviceStatusRegisters registers;
// Returned by every recorded entry whose result is double*. The FREQ:RANG query therefore answers
// 1e6 and 2e9.
double range[2] = {1e6, 2e9};

// Limit entries are found by name. config_getMinIterations matches on "_getMin",
// getMaxSpurThreshold on its prefix, and Device_getInternalReferenceSelectionMax on
// "SelectionMax".
bool isLimit(const std::string& n) {
  return n.rfind("getMin", 0) == 0 || n.rfind("getMax", 0) == 0 || n.find("_getMin") != std::string::npos || n.find("_getMax") != std::string::npos ||
         n.find("SelectionMin") != std::string::npos || n.find("SelectionMax") != std::string::npos;
}
// The low-limit subset of isLimit, used to answer 0 rather than 1000000.
bool isLow(const std::string& n) {
  return n.rfind("getMin", 0) == 0 || n.find("_getMin") != std::string::npos || n.find("SelectionMin") != std::string::npos;
}
// Readers are names containing "_get" or "_is", names starting "Device_is" or "Device_get", and
// Device_measSpotNoise. Every other unmatched name counts as an action or setter.
bool isReader(const std::string& n) {
  return n.find("_get") != std::string::npos || n.find("_is") != std::string::npos ||
         n.rfind("Device_is", 0) == 0 || n.rfind("Device_get", 0) == 0 || n == "Device_measSpotNoise";
}

// Limits far out, so only MINimum and MAXimum reach them; readers 1 (0.5);
// setters succeed.
template <class R>
R fakeResult(const std::string& n) {
  // A per-case result set through results wins over every default, including for limit and setter
  // entries (for example -241 from a setter).
  if (auto it = results.find(n); it != results.end()) return static_cast<R>(it->second);
  // Limits 0 and 1000000 lie far outside the test values. A setting of -3 therefore clamps to 0,
  // MAX sets 1000000, and 7 passes through unchanged.
  if (isLimit(n)) return static_cast<R>(isLow(n) ? 0 : 1000000);
  // Setters and actions answer a zero value, which the tree takes as success.
  if (!isReader(n)) return R{};
  // Readers answer 0.5 when the result is floating and 1 otherwise. So a DBL query answers
  // "0.500000000", while INT and BOOL answer "1" and a DETECT getter answers "ONCE".
  return std::is_floating_point_v<R> ? static_cast<R>(0.5) : static_cast<R>(1);
}
// Pointer results cannot come from a number, so these two types get the shared objects.
template <>
double* fakeResult<double*>(const std::string&) {
  return range;
}
template <>
DeviceStatusRegisters* fakeResult<DeviceStatusRegisters*>(const std::string&) {
  return &registers;
}

// The Device argument is left out of the record.
void put(std::string&, bool&, Device*) {}
// Doubles use %g with a comma before every value but the first. A maximum of 1000000 therefore
// records as "1e+06", as the MAX form expects.
void put(std::string& s, bool& first, double v) {
  char b[40];
  std::snprintf(b, sizeof b, "%s%g", first ? "" : ",", v);
  s += b;
  first = false;
}
// Integer types record in decimal, for example setReferenceSens(2, 500) gives "2,500".
void put(std::string& s, bool& first, long long v) {
  s += (first ? "" : ",") + std::to_string(v);
  first = false;
}
void put(std::string& s, bool& first, int v) { put(s, first, static_cast<long long>(v)); }
void put(std::string& s, bool& first, unsigned v) { put(s, first, static_cast<long long>(v)); }
void put(std::string& s, bool& first, float v) { put(s, first, static_cast<double>(v)); }
// A text the entry writes: the reader's text.
void put(std::string&, bool&, char* text) { std::strcpy(text, "O1000,F"); }
// Records the first two elements, as in config_setAutoFreqRange(1e+06,2.5e+09).
void put(std::string& s, bool& first, const double* v) {
  put(s, first, v[0]);
  put(s, first, v[1]);
}

// Declared only. The specialisation below takes the entry's function type apart, and the entry
// address as a template argument gives each entry its own static name.
template <auto* Entry, class F>
struct Rec;
template <auto* Entry, class R, class... A>
struct Rec<Entry, R (*)(A...)> {
  static inline std::string name;
  // Builds "name(arg,arg)" with a fold over put, appends it to calls, then returns fakeResult for
  // the return type under the entry's name.
  static R call(A... a) {
    std::string s = name + "(";
    bool first = true;
    (put(s, first, a), ...);
    calls.push_back(s + ")");
    return fakeResult<R>(name);
  }
};

// Two functions per entry: one points it at its recorder, the other sets it to an empty pointer of
// its own type.
struct Handle {
  void (*record)(EntryOverrides&);
  void (*drop)(EntryOverrides&);
};

// Strips the 12-character "Automeasure_" prefix, so the tables use names such as
// config_getFrequency, while Device_ names stay whole.
std::string shortName(const char* n) {
  return std::strncmp(n, "Automeasure_", 12) == 0 ? std::string(n + 12) : std::string(n);
}

// Keys the map by short name. record sets Rec::name and makes the override point the entry at
// Rec::call. drop sets the entry to a value-initialised pointer of its own type.
#define E(x)                                                  \
  {                                                           \
    shortName(#x), Handle {                                   \
      [](EntryOverrides& o) {                                 \
        using R = Rec<&x, decltype(x)>;                       \
        R::name = shortName(#x);                              \
        o.set(x, &R::call);                                   \
      },                                                      \
          [](EntryOverrides& o) { o.set(x, decltype(x){}); } \
    }                                                         \
  }

// Every entry the SENSe commands name, by the name the tables below use
// (without the engine's prefix).
const std::map<std::string, Handle>& registry() {
  // Built once on first use. A name missing here fails the assertion in record(n, on) rather than
  // passing silently.
  static const std::map<std::string, Handle> m = {
    E(Automeasure_configAN_checkPowerOverload),
    E(Automeasure_configAN_disableAutoFrequency),
    E(Automeasure_configAN_disablePulse),
    E(Automeasure_configAN_disablePulseGating),
    E(Automeasure_configAN_disableSmoothing),
    E(Automeasure_configAN_disableSpurOmission),
    E(Automeasure_configAN_enableAutoFrequency),
    E(Automeasure_configAN_enablePulse),
    E(Automeasure_configAN_enablePulseGating),
    E(Automeasure_configAN_enableSmoothing),
    E(Automeasure_configAN_enableSpurOmission),
    E(Automeasure_configAN_getCorrelations),
    E(Automeasure_configAN_getDutyCycle),
    E(Automeasure_configAN_getFrequency),
    E(Automeasure_configAN_getIterations),
    E(Automeasure_configAN_getMaxDutyCycle),
    E(Automeasure_configAN_getMaxFrequency),
    E(Automeasure_configAN_getMaxOffsetMax),
    E(Automeasure_configAN_getMaxOffsetMin),
    E(Automeasure_configAN_getMaxPulseRate),
    E(Automeasure_configAN_getMinDutyCycle),
    E(Automeasure_configAN_getMinFrequency),
    E(Automeasure_configAN_getMinOffsetMax),
    E(Automeasure_configAN_getMinOffsetMin),
    E(Automeasure_configAN_getMinPulseRate),
    E(Automeasure_configAN_getOffsetMax),
    E(Automeasure_configAN_getOffsetMin),
    E(Automeasure_configAN_getPointsPerDecade),
    E(Automeasure_configAN_getPulseRate),
    E(Automeasure_configAN_getRedoFrequency),
    E(Automeasure_configAN_getSmoothingAperture),
    E(Automeasure_configAN_getSpurThreshold),
    E(Automeasure_configAN_isAutoFrequency),
    E(Automeasure_configAN_isPulseEnabled),
    E(Automeasure_configAN_isPulseGatingEnabled),
    E(Automeasure_configAN_isSmoothingEnabled),
    E(Automeasure_configAN_isSpurOmissionEnabled),
    E(Automeasure_configAN_resetDetectFlags),
    E(Automeasure_configAN_setCorrelations),
    E(Automeasure_configAN_setDutyCycle),
    E(Automeasure_configAN_setFrequency),
    E(Automeasure_configAN_setIterations),
    E(Automeasure_configAN_setOffsetMax),
    E(Automeasure_configAN_setOffsetMin),
    E(Automeasure_configAN_setPointsPerDecade),
    E(Automeasure_configAN_setPulseRate),
    E(Automeasure_configAN_setRedoFrequency),
    E(Automeasure_configAN_setSmoothingAperture),
    E(Automeasure_configAN_setSpurThreshold),
    E(Automeasure_configBB_setMeasurementMethod),
    E(Automeasure_configBN_disableSmoothing),
    E(Automeasure_configBN_disableSpurOmission),
    E(Automeasure_configBN_enableSmoothing),
    E(Automeasure_configBN_enableSpurOmission),
    E(Automeasure_configBN_getCorrelations),
    E(Automeasure_configBN_getIterations),
    E(Automeasure_configBN_getMaxOffsetMax),
    E(Automeasure_configBN_getMaxOffsetMin),
    E(Automeasure_configBN_getMinOffsetMax),
    E(Automeasure_configBN_getMinOffsetMin),
    E(Automeasure_configBN_getOffsetMax),
    E(Automeasure_configBN_getOffsetMin),
    E(Automeasure_configBN_getPointsPerDecade),
    E(Automeasure_configBN_getSmoothingAperture),
    E(Automeasure_configBN_getSpurThreshold),
    E(Automeasure_configBN_isSmoothingEnabled),
    E(Automeasure_configBN_isSpurOmissionEnabled),
    E(Automeasure_configBN_resetDetectFlags),
    E(Automeasure_configBN_setCorrelations),
    E(Automeasure_configBN_setIterations),
    E(Automeasure_configBN_setOffsetMax),
    E(Automeasure_configBN_setOffsetMin),
    E(Automeasure_configBN_setPointsPerDecade),
    E(Automeasure_configBN_setSmoothingAperture),
    E(Automeasure_configBN_setSpurThreshold),
    E(Automeasure_configFN_disableAutoFrequency),
    E(Automeasure_configFN_disableSmoothing),
    E(Automeasure_configFN_disableSpurOmission),
    E(Automeasure_configFN_enableAutoFrequency),
    E(Automeasure_configFN_enableSmoothing),
    E(Automeasure_configFN_enableSpurOmission),
    E(Automeasure_configFN_getCorrelations),
    E(Automeasure_configFN_getFrequency),
    E(Automeasure_configFN_getIterations),
    E(Automeasure_configFN_getMaxFrequency),
    E(Automeasure_configFN_getMaxOffsetMax),
    E(Automeasure_configFN_getMaxOffsetMin),
    E(Automeasure_configFN_getMinFrequency),
    E(Automeasure_configFN_getMinOffsetMax),
    E(Automeasure_configFN_getMinOffsetMin),
    E(Automeasure_configFN_getOffsetMax),
    E(Automeasure_configFN_getOffsetMin),
    E(Automeasure_configFN_getPointsPerDecade),
    E(Automeasure_configFN_getRedoFrequency),
    E(Automeasure_configFN_getSmoothingAperture),
    E(Automeasure_configFN_getSpurThreshold),
    E(Automeasure_configFN_isAutoFrequency),
    E(Automeasure_configFN_isSmoothingEnabled),
    E(Automeasure_configFN_isSpurOmissionEnabled),
    E(Automeasure_configFN_resetDetectFlags),
    E(Automeasure_configFN_setCorrelations),
    E(Automeasure_configFN_setFrequency),
    E(Automeasure_configFN_setIterations),
    E(Automeasure_configFN_setOffsetMax),
    E(Automeasure_configFN_setOffsetMin),
    E(Automeasure_configFN_setPointsPerDecade),
    E(Automeasure_configFN_setRedoFrequency),
    E(Automeasure_configFN_setSmoothingAperture),
    E(Automeasure_configFN_setSpurThreshold),
    E(Automeasure_configPN_disableAutoAttenuation),
    E(Automeasure_configPN_disableAutoFrequency),
    E(Automeasure_configPN_disableAutoIFgain),
    E(Automeasure_configPN_disableAutoKphi),
    E(Automeasure_configPN_disableAutoLoopBW),
    E(Automeasure_configPN_disableSmoothing),
    E(Automeasure_configPN_disableSpurOmission),
    E(Automeasure_configPN_disableSubharmonicDetection),
    E(Automeasure_configPN_enableAutoAttenuation),
    E(Automeasure_configPN_enableAutoFrequency),
    E(Automeasure_configPN_enableAutoIFgain),
    E(Automeasure_configPN_enableAutoKphi),
    E(Automeasure_configPN_enableAutoLoopBW),
    E(Automeasure_configPN_enableSmoothing),
    E(Automeasure_configPN_enableSpurOmission),
    E(Automeasure_configPN_enableSubharmonicDetection),
    E(Automeasure_configPN_getAttenuation),
    E(Automeasure_configPN_getCorrelations),
    E(Automeasure_configPN_getFrequency),
    E(Automeasure_configPN_getIFgain),
    E(Automeasure_configPN_getIterations),
    E(Automeasure_configPN_getLoopBandwidth),
    E(Automeasure_configPN_getLoopZeta),
    E(Automeasure_configPN_getMaxReferenceSens),
    E(Automeasure_configPN_getMinReferenceSens),
    E(Automeasure_configPN_getOffsetMax),
    E(Automeasure_configPN_getOffsetMin),
    E(Automeasure_configPN_getPointsPerDecade),
    E(Automeasure_configPN_getRedoAttenuation),
    E(Automeasure_configPN_getRedoFrequency),
    E(Automeasure_configPN_getRedoIFgain),
    E(Automeasure_configPN_getRedoKphi),
    E(Automeasure_configPN_getReference),
    E(Automeasure_configPN_getReferenceSens),
    E(Automeasure_configPN_getSmoothingAperture),
    E(Automeasure_configPN_getSpotFrequency),
    E(Automeasure_configPN_getSpurThreshold),
    E(Automeasure_configPN_getdutyCycle),
    E(Automeasure_configPN_getpulseRate),
    E(Automeasure_configPN_isAutoAttenuation),
    E(Automeasure_configPN_isAutoFrequency),
    E(Automeasure_configPN_isAutoIFgain),
    E(Automeasure_configPN_isAutoKphi),
    E(Automeasure_configPN_isAutoLoopBW),
    E(Automeasure_configPN_isSmoothingEnabled),
    E(Automeasure_configPN_isSpurOmissionEnabled),
    E(Automeasure_configPN_isSubharmonicDetectionEnabled),
    E(Automeasure_configPN_resetDetectFlags),
    E(Automeasure_configPN_setAttenuation),
    E(Automeasure_configPN_setCorrelations),
    E(Automeasure_configPN_setFrequency),
    E(Automeasure_configPN_setFunctionRange),
    E(Automeasure_configPN_setIFgain),
    E(Automeasure_configPN_setIterations),
    E(Automeasure_configPN_setKphi),
    E(Automeasure_configPN_setLoopBandwidth),
    E(Automeasure_configPN_setLoopZeta),
    E(Automeasure_configPN_setMeasurementMethod),
    E(Automeasure_configPN_setOffsetMax),
    E(Automeasure_configPN_setOffsetMin),
    E(Automeasure_configPN_setPointsPerDecade),
    E(Automeasure_configPN_setRedoAttenuation),
    E(Automeasure_configPN_setRedoFrequency),
    E(Automeasure_configPN_setRedoIFgain),
    E(Automeasure_configPN_setRedoKphi),
    E(Automeasure_configPN_setReference),
    E(Automeasure_configPN_setReferenceSens),
    E(Automeasure_configPN_setSmoothingAperture),
    E(Automeasure_configPN_setSpotFrequency),
    E(Automeasure_configPN_setSpurThreshold),
    E(Automeasure_configPN_setdutyCycle),
    E(Automeasure_configPN_setpulseRate),
    E(Automeasure_configSPEC_disableAutoAtt),
    E(Automeasure_configSPEC_disableAutoRBW),
    E(Automeasure_configSPEC_enableAutoAtt),
    E(Automeasure_configSPEC_enableAutoRBW),
    E(Automeasure_configSPEC_getAtt),
    E(Automeasure_configSPEC_getFreqStart),
    E(Automeasure_configSPEC_getFreqStop),
    E(Automeasure_configSPEC_getIterations),
    E(Automeasure_configSPEC_getMaxAtt),
    E(Automeasure_configSPEC_getMaxFreqStart),
    E(Automeasure_configSPEC_getMaxFreqStop),
    E(Automeasure_configSPEC_getMaxIterations),
    E(Automeasure_configSPEC_getMaxPoints),
    E(Automeasure_configSPEC_getMaxRBW),
    E(Automeasure_configSPEC_getMaxReferenceLevel),
    E(Automeasure_configSPEC_getMinAtt),
    E(Automeasure_configSPEC_getMinFreqStart),
    E(Automeasure_configSPEC_getMinFreqStop),
    E(Automeasure_configSPEC_getMinIterations),
    E(Automeasure_configSPEC_getMinPoints),
    E(Automeasure_configSPEC_getMinRBW),
    E(Automeasure_configSPEC_getMinReferenceLevel),
    E(Automeasure_configSPEC_getPoints),
    E(Automeasure_configSPEC_getRBW),
    E(Automeasure_configSPEC_getReferenceLevel),
    E(Automeasure_configSPEC_isAutoAtt),
    E(Automeasure_configSPEC_isAutoRBW),
    E(Automeasure_configSPEC_setAtt),
    E(Automeasure_configSPEC_setFreqStart),
    E(Automeasure_configSPEC_setFreqStop),
    E(Automeasure_configSPEC_setIterations),
    E(Automeasure_configSPEC_setPoints),
    E(Automeasure_configSPEC_setRBW),
    E(Automeasure_configSPEC_setReferenceLevel),
    E(Automeasure_configVCO_disableFrequency),
    E(Automeasure_configVCO_disableISupply),
    E(Automeasure_configVCO_disableKPush),
    E(Automeasure_configVCO_disableKVCO),
    E(Automeasure_configVCO_disablePhaseNoise),
    E(Automeasure_configVCO_disablePower),
    E(Automeasure_configVCO_enableFrequency),
    E(Automeasure_configVCO_enableISupply),
    E(Automeasure_configVCO_enableKPush),
    E(Automeasure_configVCO_enableKVCO),
    E(Automeasure_configVCO_enablePhaseNoise),
    E(Automeasure_configVCO_enablePower),
    E(Automeasure_configVCO_getMaxVoltagePoints),
    E(Automeasure_configVCO_getMaxVoltageStart),
    E(Automeasure_configVCO_getMaxVoltageStop),
    E(Automeasure_configVCO_getMinVoltagePoints),
    E(Automeasure_configVCO_getMinVoltageStart),
    E(Automeasure_configVCO_getMinVoltageStop),
    E(Automeasure_configVCO_getNumberOfUsedOffsets),
    E(Automeasure_configVCO_getPnOffset),
    E(Automeasure_configVCO_getVoltagePoints),
    E(Automeasure_configVCO_getVoltageStart),
    E(Automeasure_configVCO_getVoltageStop),
    E(Automeasure_configVCO_isFrequencyEnabled),
    E(Automeasure_configVCO_isISupplyEnabled),
    E(Automeasure_configVCO_isKPushEnabled),
    E(Automeasure_configVCO_isKVCOEnabled),
    E(Automeasure_configVCO_isPhaseNoiseEnabled),
    E(Automeasure_configVCO_isPowerEnabled),
    E(Automeasure_configVCO_setPnOffsets),
    E(Automeasure_configVCO_setReference),
    E(Automeasure_configVCO_setVoltagePoints),
    E(Automeasure_configVCO_setVoltageStart),
    E(Automeasure_configVCO_setVoltageStop),
    E(Automeasure_config_disableAutoFrequency),
    E(Automeasure_config_disablePulse),
    E(Automeasure_config_enableAutoFrequency),
    E(Automeasure_config_enablePulse),
    E(Automeasure_config_getAutoFreqRange),
    E(Automeasure_config_getFrequency),
    E(Automeasure_config_getKphi_converted),
    E(Automeasure_config_getMaxAttenuation),
    E(Automeasure_config_getMaxCorrelations),
    E(Automeasure_config_getMaxFrequency),
    E(Automeasure_config_getMaxIFgain),
    E(Automeasure_config_getMaxIterations),
    E(Automeasure_config_getMaxKphi),
    E(Automeasure_config_getMaxLoopBandwidth),
    E(Automeasure_config_getMaxLoopZeta),
    E(Automeasure_config_getMaxOffsetMax),
    E(Automeasure_config_getMaxOffsetMin),
    E(Automeasure_config_getMaxPointsPerDecade),
    E(Automeasure_config_getMaxSpotFrequency),
    E(Automeasure_config_getMeasurementMode),
    E(Automeasure_config_getMinAttenuation),
    E(Automeasure_config_getMinCorrelations),
    E(Automeasure_config_getMinFrequency),
    E(Automeasure_config_getMinIFgain),
    E(Automeasure_config_getMinIterations),
    E(Automeasure_config_getMinKphi),
    E(Automeasure_config_getMinLoopBandwidth),
    E(Automeasure_config_getMinLoopZeta),
    E(Automeasure_config_getMinOffsetMax),
    E(Automeasure_config_getMinOffsetMin),
    E(Automeasure_config_getMinPointsPerDecade),
    E(Automeasure_config_getMinSpotFrequency),
    E(Automeasure_config_getPulseStatus),
    E(Automeasure_config_getRedoFrequency),
    E(Automeasure_config_getVCODUTType),
    E(Automeasure_config_isAutoFrequency),
    E(Automeasure_config_resetDetectFlags),
    E(Automeasure_config_searchForDUT),
    E(Automeasure_config_searchForDUTPow),
    E(Automeasure_config_selectConfiguration),
    E(Automeasure_config_setAutoFreqRange),
    E(Automeasure_config_setFrequency),
    E(Automeasure_config_setMeasurementMode),
    E(Automeasure_config_setRedoFrequency),
    E(Automeasure_config_setVCODUTType),
    E(Automeasure_execSensitivity),
    E(Automeasure_getMaxSmoothingAperture),
    E(Automeasure_getMaxSpurThreshold),
    E(Automeasure_getMinSmoothingAperture),
    E(Automeasure_getMinSpurThreshold),
    E(Automeasure_getTestSetDefinition),
    E(Device_disablePreamplifier),
    E(Device_disableReferenceLownoise),
    E(Device_enablePreamplifier),
    E(Device_enableReferenceLownoise),
    E(Device_getInternalReferenceSelection),
    E(Device_getInternalReferenceSelectionMax),
    E(Device_getInternalReferenceSelectionMin),
    E(Device_getPreparePnMeasStatus),
    E(Device_getStatusRegisters),
    E(Device_isAdcReferenceSourceInternal),
    E(Device_isAdcReferenceSourceLocked),
    E(Device_isPreamplifierEnabled),
    E(Device_isReferenceLownoiseEnabled),
    E(Device_isTransientRoscillatorSourceEXT),
    E(Device_isTransientRoscillatorSourceEXTLocked),
    E(Device_isTransientRoscillatorSourceINT),
    E(Device_measSpotNoise),
    E(Device_preparePnMeas),
    E(Device_setAdcReferenceSource10MExternal),
    E(Device_setAdcReferenceSource10MInternal),
    E(Device_setAm),
    E(Device_setAverageCount),
    E(Device_setBb),
    E(Device_setCorrelationCount),
    E(Device_setInternalReferenceSelection),
    E(Device_setMuxPath),
    E(Device_setPath),
    E(Device_setPn),
    E(Device_setTransientRoscillatorSourceEXT),
    E(Device_setTransientRoscillatorSourceINT),
  };
  return m;
}
#undef E

// Every test starts with fresh status registers. TearDown puts all overridden entries back so
// nothing leaks into the next test.
class Sense : public TreeTest {
 protected:
  void SetUp() override {
    TreeTest::SetUp();
    deviceStatusRegistersInit(&registers);
  }
  void TearDown() override {
    entries.restoreAll();
    TreeTest::TearDown();
  }
  // The entries record from here on; every other entry stays unregistered.
  void record(const Strings& names) {
    // Restores all entries first, so only the listed names record. calls and results start empty
    // as well.
    entries.restoreAll();
    calls.clear();
    results.clear();
    // The selection entry always records, so a row's selection shows in calls ahead of the leaf's
    // own entries.
    record("config_selectConfiguration", true);
    for (const std::string& n : names) record(n, true);
  }
  void record(const std::string& n, bool on) {
    // Failing here ends only this helper, but gtest still marks the test failed with the unknown
    // name.
    auto it = registry().find(n);
    ASSERT_NE(it, registry().end()) << n;
    (on ? it->second.record : it->second.drop)(entries);
  }
  // One unit; the calls it made without the limit entries, its answer and codes.
  struct Outcome {
    Strings calls;
    std::string answer;
    Codes codes;
  };
  // Sends one unit and strips one trailing newline from the answer. Limit calls are dropped from
  // calls unless withLimits is set, since value setters may consult min and max.
  Outcome run(const std::string& unit, bool withLimits = false) {
    calls.clear();
    Outcome o;
    o.answer = send(unit + "\n");
    if (!o.answer.empty() && o.answer.back() == '\n') o.answer.pop_back();
    // The entry name is the text before "(", so isLimit sees e.g. "config_getMinIterations".
    for (const std::string& c : calls)
      if (withLimits || !isLimit(c.substr(0, c.find('(')))) o.calls.push_back(c);
    o.codes = errors();
    return o;
  }
  EntryOverrides entries;
};

// ---- Typed rows -----------------------------------------------------------------

enum Type { DBL, INT, BOOL, DETECT, EVENT };

// Entries in the command list's order: DBL and INT getter, minimum, maximum,
// setter (null: no limits); BOOL query, enable, disable; DETECT setter,
// getter; EVENT the entry.
struct Row {
  // Header path in long form. The tests send it as written, so the long spellings must be
  // accepted.
  const char* path;
  Type type;
  const char* guard;  // null: none
  // When 0 or more, the expected config_selectConfiguration argument that precedes the leaf's
  // entries.
  int select;         // -1: no selection first
  // When set, the form "<path>:NOPE 7" must be refused with -113, because no child follows.
  bool mustEnd;       // header must end here
  // Up to four entry names; unused slots stay null. The order for each type is given in the
  // comment above Row.
  const char* e[4];
};

// The LOBandwidth and LOBW rows, ASET and ATTenuation, and their AUTO and DETect children each
// name the same entries. This checks that both spellings reach one setting.
const Row kRows[] = {
    {"SENSe:AN:AVERage", INT, nullptr, -1, true, {"configAN_getIterations", "config_getMinIterations", "config_getMaxIterations", "configAN_setIterations"}},
    {"SENSe:AN:CORRelation", INT, nullptr, -1, true, {"configAN_getCorrelations", "config_getMinCorrelations", "config_getMaxCorrelations", "configAN_setCorrelations"}},
    {"SENSe:AN:FREQuency", DBL, nullptr, -1, true, {"configAN_getFrequency", "configAN_getMinFrequency", "configAN_getMaxFrequency", "configAN_setFrequency"}},
    {"SENSe:AN:FREQuency:AUTO", BOOL, nullptr, -1, false, {"configAN_isAutoFrequency", "configAN_enableAutoFrequency", "configAN_disableAutoFrequency"}},
    {"SENSe:AN:FREQuency:DETect", DETECT, "configAN_setRedoFrequency", -1, false, {"configAN_setRedoFrequency", "configAN_getRedoFrequency"}},
    {"SENSe:AN:FREQuency:STARt", DBL, nullptr, -1, false, {"configAN_getOffsetMin", "configAN_getMinOffsetMin", "configAN_getMaxOffsetMin", "configAN_setOffsetMin"}},
    {"SENSe:AN:FREQuency:STOP", DBL, nullptr, -1, false, {"configAN_getOffsetMax", "configAN_getMinOffsetMax", "configAN_getMaxOffsetMax", "configAN_setOffsetMax"}},
    {"SENSe:AN:PPD", INT, nullptr, -1, false, {"configAN_getPointsPerDecade", "config_getMinPointsPerDecade", "config_getMaxPointsPerDecade", "configAN_setPointsPerDecade"}},
    {"SENSe:AN:PULSe", BOOL, nullptr, -1, true, {"configAN_isPulseEnabled", "configAN_enablePulse", "configAN_disablePulse"}},
    {"SENSe:AN:PULSe:DUTYcycle", DBL, nullptr, -1, false, {"configAN_getDutyCycle", "configAN_getMinDutyCycle", "configAN_getMaxDutyCycle", "configAN_setDutyCycle"}},
    {"SENSe:AN:PULSe:GATE", BOOL, nullptr, -1, false, {"configAN_isPulseGatingEnabled", "configAN_enablePulseGating", "configAN_disablePulseGating"}},
    {"SENSe:AN:PULSe:RATE", DBL, nullptr, -1, false, {"configAN_getPulseRate", "configAN_getMinPulseRate", "configAN_getMaxPulseRate", "configAN_setPulseRate"}},
    {"SENSe:AN:RESet", EVENT, "configAN_resetDetectFlags", -1, false, {"configAN_resetDetectFlags"}},
    {"SENSe:AN:SMOothing:APERture", DBL, nullptr, -1, false, {"configAN_getSmoothingAperture", "getMinSmoothingAperture", "getMaxSmoothingAperture", "configAN_setSmoothingAperture"}},
    {"SENSe:AN:SMOothing:STATe", BOOL, nullptr, -1, false, {"configAN_isSmoothingEnabled", "configAN_enableSmoothing", "configAN_disableSmoothing"}},
    {"SENSe:AN:SPURious:OMISsion", BOOL, "configAN_enableSpurOmission", -1, false, {"configAN_isSpurOmissionEnabled", "configAN_enableSpurOmission", "configAN_disableSpurOmission"}},
    {"SENSe:AN:SPURious:THReshold", DBL, "configAN_setSpurThreshold", -1, false, {"configAN_getSpurThreshold", "getMinSpurThreshold", "getMaxSpurThreshold", "configAN_setSpurThreshold"}},
    {"SENSe:BN:AVERage", INT, nullptr, -1, true, {"configBN_getIterations", "config_getMinIterations", "config_getMaxIterations", "configBN_setIterations"}},
    {"SENSe:BN:CORRelation", INT, nullptr, -1, true, {"configBN_getCorrelations", "config_getMinCorrelations", "config_getMaxCorrelations", "configBN_setCorrelations"}},
    {"SENSe:BN:FREQuency:STARt", DBL, nullptr, -1, false, {"configBN_getOffsetMin", "configBN_getMinOffsetMin", "configBN_getMaxOffsetMin", "configBN_setOffsetMin"}},
    {"SENSe:BN:FREQuency:STOP", DBL, nullptr, -1, false, {"configBN_getOffsetMax", "configBN_getMinOffsetMax", "configBN_getMaxOffsetMax", "configBN_setOffsetMax"}},
    {"SENSe:BN:PPD", INT, nullptr, -1, false, {"configBN_getPointsPerDecade", "config_getMinPointsPerDecade", "config_getMaxPointsPerDecade", "configBN_setPointsPerDecade"}},
    {"SENSe:BN:RESet", EVENT, "configBN_resetDetectFlags", -1, false, {"configBN_resetDetectFlags"}},
    {"SENSe:BN:SMOothing:APERture", DBL, nullptr, -1, false, {"configBN_getSmoothingAperture", "getMinSmoothingAperture", "getMaxSmoothingAperture", "configBN_setSmoothingAperture"}},
    {"SENSe:BN:SMOothing:STATe", BOOL, nullptr, -1, false, {"configBN_isSmoothingEnabled", "configBN_enableSmoothing", "configBN_disableSmoothing"}},
    {"SENSe:BN:SPURious:OMISsion", BOOL, "configBN_enableSpurOmission", -1, false, {"configBN_isSpurOmissionEnabled", "configBN_enableSpurOmission", "configBN_disableSpurOmission"}},
    {"SENSe:BN:SPURious:THReshold", DBL, "configBN_setSpurThreshold", -1, false, {"configBN_getSpurThreshold", "getMinSpurThreshold", "getMaxSpurThreshold", "configBN_setSpurThreshold"}},
    {"SENSe:FN:AVERage", INT, nullptr, -1, true, {"configFN_getIterations", "config_getMinIterations", "config_getMaxIterations", "configFN_setIterations"}},
    {"SENSe:FN:CORRelation", INT, nullptr, -1, true, {"configFN_getCorrelations", "config_getMinCorrelations", "config_getMaxCorrelations", "configFN_setCorrelations"}},
    {"SENSe:FN:FREQuency", DBL, nullptr, -1, true, {"configFN_getFrequency", "configFN_getMinFrequency", "configFN_getMaxFrequency", "configFN_setFrequency"}},
    {"SENSe:FN:FREQuency:AUTO", BOOL, nullptr, -1, false, {"configFN_isAutoFrequency", "configFN_enableAutoFrequency", "configFN_disableAutoFrequency"}},
    {"SENSe:FN:FREQuency:DETect", DETECT, "configFN_setRedoFrequency", -1, false, {"configFN_setRedoFrequency", "configFN_getRedoFrequency"}},
    {"SENSe:FN:FREQuency:STARt", DBL, nullptr, -1, false, {"configFN_getOffsetMin", "configFN_getMinOffsetMin", "configFN_getMaxOffsetMin", "configFN_setOffsetMin"}},
    {"SENSe:FN:FREQuency:STOP", DBL, nullptr, -1, false, {"configFN_getOffsetMax", "configFN_getMinOffsetMax", "configFN_getMaxOffsetMax", "configFN_setOffsetMax"}},
    {"SENSe:FN:PPD", INT, nullptr, -1, false, {"configFN_getPointsPerDecade", "config_getMinPointsPerDecade", "config_getMaxPointsPerDecade", "configFN_setPointsPerDecade"}},
    {"SENSe:FN:RESet", EVENT, "configFN_resetDetectFlags", -1, false, {"configFN_resetDetectFlags"}},
    {"SENSe:FN:SMOothing:APERture", DBL, nullptr, -1, false, {"configFN_getSmoothingAperture", "getMinSmoothingAperture", "getMaxSmoothingAperture", "configFN_setSmoothingAperture"}},
    {"SENSe:FN:SMOothing:STATe", BOOL, nullptr, -1, false, {"configFN_isSmoothingEnabled", "configFN_enableSmoothing", "configFN_disableSmoothing"}},
    {"SENSe:FN:SPURious:OMISsion", BOOL, "configFN_enableSpurOmission", -1, false, {"configFN_isSpurOmissionEnabled", "configFN_enableSpurOmission", "configFN_disableSpurOmission"}},
    {"SENSe:FN:SPURious:THReshold", DBL, "configFN_setSpurThreshold", -1, false, {"configFN_getSpurThreshold", "getMinSpurThreshold", "getMaxSpurThreshold", "configFN_setSpurThreshold"}},
    {"SENSe:FREQuency", DBL, nullptr, 0, true, {"config_getFrequency", "config_getMinFrequency", "config_getMaxFrequency", "config_setFrequency"}},
    {"SENSe:FREQuency:AUTO", BOOL, nullptr, -1, false, {"config_isAutoFrequency", "config_enableAutoFrequency", "config_disableAutoFrequency"}},
    {"SENSe:FREQuency:DETect", DETECT, "config_setRedoFrequency", 0, false, {"config_setRedoFrequency", "config_getRedoFrequency"}},
    {"SENSe:FREQuency:HARMonics", BOOL, nullptr, -1, false, {"configPN_isSubharmonicDetectionEnabled", "configPN_enableSubharmonicDetection", "configPN_disableSubharmonicDetection"}},
    {"SENSe:RESet", EVENT, "config_resetDetectFlags", -1, false, {"config_resetDetectFlags"}},
    {"SENSe:PN:KPHI", DBL, nullptr, -1, true, {"config_getKphi_converted", "config_getMinKphi", "config_getMaxKphi", "configPN_setKphi"}},
    {"SENSe:PN:KPHI:AUTO", BOOL, nullptr, -1, false, {"configPN_isAutoKphi", "configPN_enableAutoKphi", "configPN_disableAutoKphi"}},
    {"SENSe:PN:KPHI:DETect", DETECT, "configPN_setRedoKphi", -1, false, {"configPN_setRedoKphi", "configPN_getRedoKphi"}},
    {"SENSe:PN:LOBandwidth", DBL, nullptr, -1, true, {"configPN_getLoopBandwidth", "config_getMinLoopBandwidth", "config_getMaxLoopBandwidth", "configPN_setLoopBandwidth"}},
    {"SENSe:PN:LOBandwidth:AUTO", BOOL, nullptr, -1, false, {"configPN_isAutoLoopBW", "configPN_enableAutoLoopBW", "configPN_disableAutoLoopBW"}},
    {"SENSe:PN:LOBW", DBL, nullptr, -1, false, {"configPN_getLoopBandwidth", "config_getMinLoopBandwidth", "config_getMaxLoopBandwidth", "configPN_setLoopBandwidth"}},
    {"SENSe:PN:ZETA", DBL, nullptr, -1, false, {"configPN_getLoopZeta", "config_getMinLoopZeta", "config_getMaxLoopZeta", "configPN_setLoopZeta"}},
    {"SENSe:PN:PREAmplifier", BOOL, nullptr, -1, false, {"Device_isPreamplifierEnabled", "Device_enablePreamplifier", "Device_disablePreamplifier"}},
    {"SENSe:PN:PULSe", BOOL, nullptr, -1, false, {"config_getPulseStatus", "config_enablePulse", "config_disablePulse"}},
    {"SENSe:PN:DCYC", DBL, nullptr, -1, false, {"configPN_getdutyCycle", nullptr, nullptr, "configPN_setdutyCycle"}},
    {"SENSe:PN:PURA", DBL, nullptr, -1, false, {"configPN_getpulseRate", nullptr, nullptr, "configPN_setpulseRate"}},
    {"SENSe:PN:REFerences:SENS:EXECute", EVENT, "execSensitivity", -1, false, {"execSensitivity"}},
    {"SENSe:PN:AVERage", INT, nullptr, -1, true, {"configPN_getIterations", "config_getMinIterations", "config_getMaxIterations", "configPN_setIterations"}},
    {"SENSe:PN:ASET", DBL, nullptr, -1, true, {"configPN_getAttenuation", "config_getMinAttenuation", "config_getMaxAttenuation", "configPN_setAttenuation"}},
    {"SENSe:PN:ATTenuation", DBL, nullptr, -1, true, {"configPN_getAttenuation", "config_getMinAttenuation", "config_getMaxAttenuation", "configPN_setAttenuation"}},
    {"SENSe:PN:ASET:AUTO", BOOL, nullptr, -1, false, {"configPN_isAutoAttenuation", "configPN_enableAutoAttenuation", "configPN_disableAutoAttenuation"}},
    {"SENSe:PN:ATTenuation:AUTO", BOOL, nullptr, -1, false, {"configPN_isAutoAttenuation", "configPN_enableAutoAttenuation", "configPN_disableAutoAttenuation"}},
    {"SENSe:PN:ASET:DETect", DETECT, "configPN_setRedoAttenuation", -1, false, {"configPN_setRedoAttenuation", "configPN_getRedoAttenuation"}},
    {"SENSe:PN:ATTenuation:DETect", DETECT, "configPN_setRedoAttenuation", -1, false, {"configPN_setRedoAttenuation", "configPN_getRedoAttenuation"}},
    {"SENSe:PN:IFGain", DBL, nullptr, -1, true, {"configPN_getIFgain", "config_getMinIFgain", "config_getMaxIFgain", "configPN_setIFgain"}},
    {"SENSe:PN:IFGain:AUTO", BOOL, nullptr, -1, false, {"configPN_isAutoIFgain", "configPN_enableAutoIFgain", "configPN_disableAutoIFgain"}},
    {"SENSe:PN:IFGain:DETect", DETECT, "configPN_setRedoIFgain", -1, false, {"configPN_setRedoIFgain", "configPN_getRedoIFgain"}},
    {"SENSe:PN:FREQuency", DBL, nullptr, -1, true, {"configPN_getFrequency", "config_getMinFrequency", "config_getMaxFrequency", "configPN_setFrequency"}},
    {"SENSe:PN:FREQuency:AUTO", BOOL, nullptr, -1, false, {"configPN_isAutoFrequency", "configPN_enableAutoFrequency", "configPN_disableAutoFrequency"}},
    {"SENSe:PN:FREQuency:DETect", DETECT, "configPN_setRedoFrequency", -1, false, {"configPN_setRedoFrequency", "configPN_getRedoFrequency"}},
    {"SENSe:PN:FREQuency:STARt", DBL, nullptr, -1, false, {"configPN_getOffsetMin", "config_getMinOffsetMin", "config_getMaxOffsetMin", "configPN_setOffsetMin"}},
    {"SENSe:PN:FREQuency:STOP", DBL, nullptr, -1, false, {"configPN_getOffsetMax", "config_getMinOffsetMax", "config_getMaxOffsetMax", "configPN_setOffsetMax"}},
    {"SENSe:PN:FREQuency:SPOT", DBL, nullptr, -1, false, {"configPN_getSpotFrequency", "config_getMinSpotFrequency", "config_getMaxSpotFrequency", "configPN_setSpotFrequency"}},
    {"SENSe:PN:PPD", INT, nullptr, -1, false, {"configPN_getPointsPerDecade", "config_getMinPointsPerDecade", "config_getMaxPointsPerDecade", "configPN_setPointsPerDecade"}},
    {"SENSe:PN:RESet", EVENT, "configPN_resetDetectFlags", -1, false, {"configPN_resetDetectFlags"}},
    {"SENSe:PN:SPURious:OMISsion", BOOL, "configPN_enableSpurOmission", -1, false, {"configPN_isSpurOmissionEnabled", "configPN_enableSpurOmission", "configPN_disableSpurOmission"}},
    {"SENSe:PN:SPURious:THReshold", DBL, "configPN_setSpurThreshold", -1, false, {"configPN_getSpurThreshold", "getMinSpurThreshold", "getMaxSpurThreshold", "configPN_setSpurThreshold"}},
    {"SENSe:PN:SMOothing:APERture", DBL, nullptr, -1, false, {"configPN_getSmoothingAperture", "getMinSmoothingAperture", "getMaxSmoothingAperture", "configPN_setSmoothingAperture"}},
    {"SENSe:PN:SMOothing:STATe", BOOL, nullptr, -1, false, {"configPN_isSmoothingEnabled", "configPN_enableSmoothing", "configPN_disableSmoothing"}},
    {"SENSe:PN:CORRelation", INT, nullptr, -1, true, {"configPN_getCorrelations", "config_getMinCorrelations", "config_getMaxCorrelations", "configPN_setCorrelations"}},
    {"SENSe:SPECtrum:TEST:ATTenuation", DBL, nullptr, -1, true, {"configSPEC_getAtt", "configSPEC_getMinAtt", "configSPEC_getMaxAtt", "configSPEC_setAtt"}},
    {"SENSe:SPECtrum:TEST:ATTenuation:AUTO", BOOL, nullptr, -1, false, {"configSPEC_isAutoAtt", "configSPEC_enableAutoAtt", "configSPEC_disableAutoAtt"}},
    {"SENSe:SPECtrum:TEST:FREQuency:STARt", DBL, nullptr, -1, false, {"configSPEC_getFreqStart", "configSPEC_getMinFreqStart", "configSPEC_getMaxFreqStart", "configSPEC_setFreqStart"}},
    {"SENSe:SPECtrum:TEST:FREQuency:STOP", DBL, nullptr, -1, false, {"configSPEC_getFreqStop", "configSPEC_getMinFreqStop", "configSPEC_getMaxFreqStop", "configSPEC_setFreqStop"}},
    {"SENSe:SPECtrum:TEST:RBW", DBL, nullptr, -1, true, {"configSPEC_getRBW", "configSPEC_getMinRBW", "configSPEC_getMaxRBW", "configSPEC_setRBW"}},
    {"SENSe:SPECtrum:TEST:RBW:AUTO", BOOL, nullptr, -1, false, {"configSPEC_isAutoRBW", "configSPEC_enableAutoRBW", "configSPEC_disableAutoRBW"}},
    {"SENSe:SPECtrum:TEST:RLEVel", DBL, nullptr, -1, false, {"configSPEC_getReferenceLevel", "configSPEC_getMinReferenceLevel", "configSPEC_getMaxReferenceLevel", "configSPEC_setReferenceLevel"}},
    {"SENSe:SPECtrum:TEST:ITERations", INT, nullptr, -1, false, {"configSPEC_getIterations", "configSPEC_getMinIterations", "configSPEC_getMaxIterations", "configSPEC_setIterations"}},
    {"SENSe:SPECtrum:TEST:POINt", INT, nullptr, -1, false, {"configSPEC_getPoints", "configSPEC_getMinPoints", "configSPEC_getMaxPoints", "configSPEC_setPoints"}},
    {"SENSe:VCO:VOLTage:POINts", INT, nullptr, 6, true, {"configVCO_getVoltagePoints", "configVCO_getMinVoltagePoints", "configVCO_getMaxVoltagePoints", "configVCO_setVoltagePoints"}},
    {"SENSe:VCO:VOLTage:STARt", DBL, nullptr, 6, true, {"configVCO_getVoltageStart", "configVCO_getMinVoltageStart", "configVCO_getMaxVoltageStart", "configVCO_setVoltageStart"}},
    {"SENSe:VCO:VOLTage:STOP", DBL, nullptr, 6, true, {"configVCO_getVoltageStop", "configVCO_getMinVoltageStop", "configVCO_getMaxVoltageStop", "configVCO_setVoltageStop"}},
    {"SENSe:VCO:TEST:FREQuency", BOOL, nullptr, 6, true, {"configVCO_isFrequencyEnabled", "configVCO_enableFrequency", "configVCO_disableFrequency"}},
    {"SENSe:VCO:TEST:ISUPply", BOOL, nullptr, 6, true, {"configVCO_isISupplyEnabled", "configVCO_enableISupply", "configVCO_disableISupply"}},
    {"SENSe:VCO:TEST:KVCO", BOOL, nullptr, 6, true, {"configVCO_isKVCOEnabled", "configVCO_enableKVCO", "configVCO_disableKVCO"}},
    {"SENSe:VCO:TEST:KPUSh", BOOL, nullptr, 6, true, {"configVCO_isKPushEnabled", "configVCO_enableKPush", "configVCO_disableKPush"}},
    {"SENSe:VCO:TEST:PNoise", BOOL, nullptr, 6, true, {"configVCO_isPhaseNoiseEnabled", "configVCO_enablePhaseNoise", "configVCO_disablePhaseNoise"}},
    {"SENSe:VCO:TEST:POWer", BOOL, nullptr, 6, true, {"configVCO_isPowerEnabled", "configVCO_enablePower", "configVCO_disablePower"}},
    {"SENSe:ROSCillator:INTernal:LOWNoise", BOOL, nullptr, -1, false, {"Device_isReferenceLownoiseEnabled", "Device_enableReferenceLownoise", "Device_disableReferenceLownoise"}},
};

struct Form {
  std::string unit;
  Strings calls;  // behind the selection, when the row has one
  Codes codes;
  // Checked only when set, since settings answer nothing and some forms care only about calls.
  const char* answer = nullptr;  // null: not looked at
  // Set for the "? MIN" form, whose expected call is the limit entry itself.
  bool withLimits = false;
};

// Builds the string a Rec records, e.g. call("configPN_setKphi", "7") is "configPN_setKphi(7)".
std::string call(const char* name, const std::string& args = "") { return std::string(name) + "(" + args + ")"; }

std::vector<Form> formsOf(const Row& r) {
  const std::string p = r.path;
  std::vector<Form> f;
  switch (r.type) {
    case DBL:
    case INT: {
      const bool dbl = r.type == DBL;
      // Each query reads the getter once; the answer format follows the type, 0.5 with nine
      // decimals or integer 1.
      f.push_back({p + "?", {call(r.e[0])}, {}, dbl ? "0.500000000" : "1"});
      // 7 lies inside 0..1000000, so the setter receives it unchanged.
      f.push_back({p + " 7", {call(r.e[3], "7")}, {}});
      if (r.e[1]) {
        f.push_back({p + "? MIN", {call(r.e[1])}, {}, nullptr, true});
        // Setting MAX passes the high limit 1000000 to the setter, recorded by put as "1e+06" for
        // double and "1000000" for int.
        f.push_back({p + " MAX", {call(r.e[3], dbl ? "1e+06" : "1000000")}, {}});
        // -3 is below the low limit 0, so the setter gets 0 and no code is queued.
        f.push_back({p + " -3", {call(r.e[3], "0")}, {}});  // clamped silently
      } else {
        // A row without limits refuses MIN with -113 and calls nothing.
        f.push_back({p + "? MIN", {}, {-113}});
      }
      break;
    }
    case BOOL:
      // Default reader result 1 answers "1". ON reaches the enable entry, and 0 the disable entry.
      f.push_back({p + "?", {call(r.e[0])}, {}, "1"});
      f.push_back({p + " ON", {call(r.e[1])}, {}});
      f.push_back({p + " 0", {call(r.e[2])}, {}});
      break;
    case DETECT:
      // The detection words map to 0, 1 and 2 and accept the short forms. An unknown word is
      // refused by the leaf with -113.
      f.push_back({p + " ALWays", {call(r.e[0], "0")}, {}});
      f.push_back({p + " ONCE", {call(r.e[0], "1")}, {}});
      f.push_back({p + " NEV", {call(r.e[0], "2")}, {}});
      f.push_back({p + " SOMETIMES", {}, {-113}});
      // The integer getter's default 1 answers as "ONCE".
      f.push_back({p + "?", {call(r.e[1])}, {}, "ONCE"});
      break;
    case EVENT:
      f.push_back({p, {call(r.e[0])}, {}});
      // An event refuses any parameter with -108 and has no query form (-113).
      f.push_back({p + " 1", {}, {-108}});
      f.push_back({p + "?", {}, {-113}});
      break;
  }
  if (r.mustEnd) f.push_back({p + ":NOPE 7", {}, {-113}});
  return f;
}

TEST_F(Sense, TypedRowsReachTheirNamedEntries) {
  for (const Row& r : kRows) {
    Strings names;
    for (const char* e : r.e)
      if (e) names.push_back(e);
    record(names);
    for (Form f : formsOf(r)) {
      // The selection comes first, also when the leaf then fails.
      const bool leafRuns = !f.calls.empty() || (r.type == DETECT && f.codes == Codes{-113});
      // Only rows with a selection get the leading config_selectConfiguration call, with the row's
      // number as its argument.
      if (r.select >= 0 && leafRuns) f.calls.insert(f.calls.begin(), call("config_selectConfiguration", std::to_string(r.select)));
      const Outcome o = run(f.unit, f.withLimits);
      EXPECT_EQ(f.calls, o.calls) << f.unit;
      EXPECT_EQ(f.codes, o.codes) << f.unit;
      if (f.answer) {
        EXPECT_EQ(f.answer, o.answer) << f.unit;
      }
    }
    // With only the guard entry unregistered, the row's query and setting, or the bare event, must
    // call nothing (not even the selection) and queue -113.
    if (r.guard) {
      record(r.guard, false);
      // Events are sent bare; value rows get one query and one setting with value 1.
      const Strings units = r.type == EVENT ? Strings{""} : Strings{"?", " 1"};
      for (const std::string& unit : units) {
        const Outcome o = run(r.path + unit);
        EXPECT_EQ(Strings{}, o.calls) << r.path << unit;
        EXPECT_EQ(Codes{-113}, o.codes) << r.path << unit;
      }
    }
  }
}

// ---- Irregular leaves -----------------------------------------------------------

struct Case {
  std::string unit;
  // Names recorded for the case alone; record() restores every other entry.
  Strings record;                                 // entries that record
  // Results by entry name, for readers and also setters (such as a failing -241).
  std::vector<std::pair<std::string, double>> results;  // what their readers give
  Strings calls;
  std::string answer;
  Codes codes;
};


class SenseCases : public Sense {
 public:
  void check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      // Re-recording clears results, so the loop below sets only this case's values.
      record(c.record);
      for (const auto& [n, v] : c.results) results[n] = v;
      const Outcome o = run(c.unit);
      EXPECT_EQ(c.calls, o.calls) << c.unit;
      EXPECT_EQ(c.answer, o.answer) << c.unit;
      EXPECT_EQ(c.codes, o.codes) << c.unit;
    }
  }
};

// The table maps words to codes both ways: each word sets its code, and a getter returning that
// code answers the word. Then come an unknown word (-113, no call), a setter failing with -241, a
// code outside the table (empty answer, no code), and each form with its own entry unregistered
// (-113).
TEST_F(SenseCases, ModeWordsAndCodes) {
  const Strings set = {"config_setMeasurementMode"};
  const Strings get = {"config_getMeasurementMode"};
  std::vector<Case> cases;
  const std::pair<const char*, int> modes[] = {{"PN", 0},   {"INTN", 9}, {"APN", 1}, {"BN", 2}, {"VCO", 6},
                                               {"TRAN", 5}, {"SPEC", 8}, {"AN", 3},  {"FN", 7}};
  for (const auto& [word, code] : modes) {
    cases.push_back({std::string("SENS:MODE ") + word, set, {}, {call("config_setMeasurementMode", std::to_string(code))}, "", {}});
    cases.push_back({"SENS:MODE?", get, {{"config_getMeasurementMode", code}}, {call("config_getMeasurementMode")}, word, {}});
  }
  cases.push_back({"SENS:MODE XYZ", set, {}, {}, "", {-113}});
  cases.push_back({"SENS:MODE AN", set, {{"config_setMeasurementMode", -241}}, {call("config_setMeasurementMode", "3")}, "", {-241}});
  // Code 4 is in no pair of the table, so the query answers empty and queues nothing.
  cases.push_back({"SENS:MODE?", get, {{"config_getMeasurementMode", 4}}, {call("config_getMeasurementMode")}, "", {}});
  cases.push_back({"SENS:MODE PN", get, {}, {}, "", {-113}});
  cases.push_back({"SENS:MODE?", set, {}, {}, "", {-113}});
  check(cases);
}

// The ADC source has only an internal reader, so a reader answering 0 gives -113 rather than
// "EXT". Words pick the internal and external setters and OCXO is -113. The two transient roots
// ask the EXT reader first and the INT reader only when EXT answers 0; if both answer 0 the query
// is -113.
TEST_F(SenseCases, ReferenceOscillatorSourcesAndLocks) {
  std::vector<Case> cases = {
      {"SENS:ADC:ROSC:SOUR?", {"Device_isAdcReferenceSourceInternal"}, {}, {call("Device_isAdcReferenceSourceInternal")}, "INT", {}},
      // Nothing answers the external source.
      {"SENS:ADC:ROSC:SOUR?", {"Device_isAdcReferenceSourceInternal"}, {{"Device_isAdcReferenceSourceInternal", 0}}, {call("Device_isAdcReferenceSourceInternal")}, "", {-113}},
      {"SENS:ADC:ROSC:SOUR INT", {"Device_setAdcReferenceSource10MInternal", "Device_setAdcReferenceSource10MExternal"}, {}, {call("Device_setAdcReferenceSource10MInternal")}, "", {}},
      {"SENS:ADC:ROSC:SOUR EXTERNAL", {"Device_setAdcReferenceSource10MInternal", "Device_setAdcReferenceSource10MExternal"}, {}, {call("Device_setAdcReferenceSource10MExternal")}, "", {}},
      {"SENS:ADC:ROSC:SOUR OCXO", {"Device_setAdcReferenceSource10MInternal", "Device_setAdcReferenceSource10MExternal"}, {}, {}, "", {-113}},
      {"SENS:ADC:ROSC:LOCK?", {"Device_isAdcReferenceSourceLocked"}, {}, {call("Device_isAdcReferenceSourceLocked")}, "1", {}},
      {"SENS:ADC:ROSC:LOCK?", {}, {}, {}, "", {-113}},
  };
  // Both roots name the same entries, so one case list serves both.
  for (const char* root : {"SENS:SPECtrum:TEST:ROSC", "SENS:TRAN:ROSC"}) {
    const std::string r = root;
    const Strings both = {"Device_isTransientRoscillatorSourceEXT", "Device_isTransientRoscillatorSourceINT"};
    const Strings set = {"Device_setTransientRoscillatorSourceEXT", "Device_setTransientRoscillatorSourceINT"};
    cases.push_back({r + ":SOUR?", both, {}, {call(both[0].c_str())}, "EXT", {}});
    // EXT answers 0, so INT is read next and its default 1 answers "INT".
    cases.push_back({r + ":SOUR?", both, {{both[0].c_str(), 0}}, {call(both[0].c_str()), call(both[1].c_str())}, "INT", {}});
    cases.push_back({r + ":SOUR?", both, {{both[0].c_str(), 0}, {both[1].c_str(), 0}}, {call(both[0].c_str()), call(both[1].c_str())}, "", {-113}});
    cases.push_back({r + ":SOUR EXT", set, {}, {call(set[0].c_str())}, "", {}});
    cases.push_back({r + ":SOUR INTERNAL", set, {}, {call(set[1].c_str())}, "", {}});
    cases.push_back({r + ":SOUR REF", set, {}, {}, "", {-113}});
    cases.push_back({r + ":LOCK?", {"Device_isTransientRoscillatorSourceEXTLocked"}, {{"Device_isTransientRoscillatorSourceEXTLocked", 0}}, {call("Device_isTransientRoscillatorSourceEXTLocked")}, "0", {}});
  }
  cases.push_back({"SENS:ROSC:INT 2", {"Device_getInternalReferenceSelection", "Device_setInternalReferenceSelection"}, {}, {call("Device_setInternalReferenceSelection", "2")}, "", {}});
  cases.push_back({"SENS:ROSC:INT?", {"Device_getInternalReferenceSelection", "Device_setInternalReferenceSelection"}, {{"Device_getInternalReferenceSelection", 3}}, {call("Device_getInternalReferenceSelection")}, "3", {}});
  // The setter receives the recorded maximum 4 in place of 9, and no code is queued.
  cases.push_back({"SENS:ROSC:INT 9", {"Device_setInternalReferenceSelection", "Device_getInternalReferenceSelectionMax"}, {{"Device_getInternalReferenceSelectionMax", 4}}, {call("Device_setInternalReferenceSelection", "4")}, "", {}});
  check(cases);
}

TEST_F(SenseCases, FrequencyExecuteSearchesAndChecksTheOverload) {
  // Recorded for every case, so the expected calls show which of them each path reaches.
  const Strings all = {"config_searchForDUT", "config_getMeasurementMode", "configAN_checkPowerOverload", "Device_getStatusRegisters"};
  const std::string select0 = call("config_selectConfiguration", "0");
  // cleared: whether the unit ends with the power-too-high condition bit reset.
  struct Ex {
    std::vector<std::pair<std::string, double>> results;
    Strings calls;
    Codes codes;
    // The search runs after selection 0. The overload check follows only when the mode reads 3,
    // and a failing overload check or search fetches the registers, clears the bit and queues its
    // code. A failed search skips the mode read.
    bool cleared;
  } cases[] = {
      {{{"config_getMeasurementMode", 3}}, {select0, call("config_searchForDUT"), call("config_getMeasurementMode"), call("configAN_checkPowerOverload")}, {}, false},
      {{{"config_getMeasurementMode", 0}}, {select0, call("config_searchForDUT"), call("config_getMeasurementMode")}, {}, false},
      {{{"config_getMeasurementMode", 3}, {"configAN_checkPowerOverload", -230}}, {select0, call("config_searchForDUT"), call("config_getMeasurementMode"), call("configAN_checkPowerOverload"), call("Device_getStatusRegisters")}, {-230}, true},
      {{{"config_searchForDUT", -200}}, {select0, call("config_searchForDUT"), call("Device_getStatusRegisters")}, {-200}, true},
  };
  for (const Ex& c : cases) {
    record(all);
    for (const auto& [n, v] : c.results) results[n] = v;
    // The bit is set before each unit, so the check below shows whether this unit cleared it.
    statusregister_setCondition(&registers.questionablePower, QUES_POWER_TOO_HIGH);
    const Outcome o = run("SENS:FREQ:EXEC");
    EXPECT_EQ(c.calls, o.calls);
    EXPECT_EQ(c.codes, o.codes);
    EXPECT_EQ(c.cleared ? 0u : 1u, statusregister_getCondition(&registers.questionablePower) & QUES_POWER_TOO_HIGH);
  }
  // Without the search the error stays and the overload is cleared all the same.
  record({"Device_getStatusRegisters"});
  statusregister_setCondition(&registers.questionablePower, QUES_POWER_TOO_HIGH);
  const Outcome o = run("SENS:FREQ:EXEC");
  EXPECT_EQ(Codes{-113}, o.codes);
  EXPECT_EQ(0u, statusregister_getCondition(&registers.questionablePower) & QUES_POWER_TOO_HIGH);
}

// FREQ:RANG needs two numbers: a bad second one is -224 and a single one -109, each without
// calling the setter. Its query prints the two range values separated by ", ". FUNC:RANG also
// needs two values, and its setter must be recorded.
TEST_F(SenseCases, RangesReadTheirNumbersOrKeepTheOldValues) {
  const Strings range = {"config_setAutoFreqRange", "config_getAutoFreqRange"};
  const Strings fn = {"configPN_setFunctionRange"};
  check({
      {"SENS:FREQ:RANG 1e6,2.5e9", range, {}, {call("config_setAutoFreqRange", "1e+06,2.5e+09")}, "", {}},
      {"SENS:FREQ:RANG 1e6,abc", range, {}, {}, "", {-224}},
      {"SENS:FREQ:RANG 1e6", range, {}, {}, "", {-109}},
      {"SENS:FREQ:RANG?", range, {}, {call("config_getAutoFreqRange")}, "1000000.000000000, 2000000000.000000000", {}},
      {"SENS:PN:FUNC:RANG -170,-20", fn, {}, {call("configPN_setFunctionRange", "-170,-20")}, "", {}},
      // Text that is no number reads as 0 here.
      {"SENS:PN:FUNC:RANG 10,abc", fn, {}, {call("configPN_setFunctionRange", "10,0")}, "", {}},
      {"SENS:PN:FUNC:RANG 10", fn, {}, {}, "", {-109}},
      {"SENS:PN:FUNC:RANG 10,20", {}, {}, {}, "", {-113}},
  });
}

TEST_F(SenseCases, PnReferencesWordsCodesAndBoards) {
  const Strings ref = {"configPN_setReference", "configPN_getReference"};
  std::vector<Case> cases;
  // INT and NORM both send 0. The VCO list below lacks EXT_HC, which it refuses.
  const std::pair<const char*, int> words[] = {{"INT", 0}, {"NORM", 0}, {"LN", 1}, {"HIGH", 2}, {"EXT", 4}, {"EXT_HC", 5}};
  for (const auto& [w, code] : words)
    cases.push_back({std::string("SENS:PN:REF ") + w, ref, {}, {call("configPN_setReference", std::to_string(code))}, "", {}});
  // Expected answer for getter results 0 to 5, indexed by the result.
  const char* answers[] = {"LN", "NORM", "HIGH", "EXT", "EXT_HC", "NONE"};
  for (int code = 0; code < 6; ++code)
    cases.push_back({"SENS:PN:REF?", ref, {{"configPN_getReference", code}}, {call("configPN_getReference")}, answers[code], {}});
  const Strings sens = {"configPN_getReferenceSens", "configPN_getMinReferenceSens", "configPN_getMaxReferenceSens", "configPN_setReferenceSens"};
  cases.push_back({"SENS:PN:REF EXT_H", ref, {}, {}, "", {-113}});
  // The REF suffix is passed before the value, recorded as "2,500".
  cases.push_back({"SENS:PN:REF2:SENS 500", sens, {}, {call("configPN_setReferenceSens", "2,500")}, "", {}});
  cases.push_back({"SENS:PN:REF1:SENS?", sens, {}, {call("configPN_getReferenceSens", "1")}, "0.500000000", {}});
  // Without a suffix the getter receives 2147483647.
  cases.push_back({"SENS:PN:REF:SENS?", sens, {}, {call("configPN_getReferenceSens", "2147483647")}, "0.500000000", {}});
  // The EXECute child runs the sensitivity entry with no index argument.
  cases.push_back({"SENS:PN:REF2:SENS:EXEC", {"execSensitivity"}, {}, {call("execSensitivity")}, "", {}});
  // Query and setting each need their own entry; the last case shows an unknown child under REF is
  // -113.
  cases.push_back({"SENS:PN:REF?", {"configPN_setReference"}, {}, {}, "", {-113}});
  cases.push_back({"SENS:PN:REF LN", {"configPN_getReference"}, {}, {}, "", {-113}});
  cases.push_back({"SENS:PN:REF:FOO LN", ref, {}, {}, "", {-113}});
  const Strings vco = {"configVCO_setReference"};
  // The VCO REF3 suffix does not reach the entry; only the word's code is passed.
  const std::pair<const char*, int> vcoWords[] = {{"INT", 0}, {"NORM", 0}, {"LN", 1}, {"HIGH", 2}, {"EXT", 4}};
  for (const auto& [w, code] : vcoWords)
    cases.push_back({std::string("SENS:VCO:REF3 ") + w, vco, {}, {call("configVCO_setReference", std::to_string(code))}, "", {}});
  cases.push_back({"SENS:VCO:REF EXT_HC", vco, {}, {}, "", {-113}});
  check(cases);
}

// BB:METH selects record 2 before reading its word, so even the refused DUT shows the selection.
// AVER:COUN with its entry unregistered queues nothing, unlike most leaves. The PN:POW forms
// always give -190. The last three headers stop at a branch keyword and give -113.
TEST_F(SenseCases, PnLeavesWithoutTypedHandlers) {
  const Strings method = {"configPN_setMeasurementMethod"};
  const Strings bb = {"configBB_setMeasurementMethod"};
  const std::string select2 = call("config_selectConfiguration", "2");
  check({
      {"SENS:PN:METH SINGLE", method, {}, {call("configPN_setMeasurementMethod", "0")}, "", {}},
      {"SENS:PN:METH DUT", method, {}, {call("configPN_setMeasurementMethod", "1")}, "", {}},
      {"SENS:PN:METH CC", method, {}, {call("configPN_setMeasurementMethod", "2")}, "", {}},
      {"SENS:PN:METH XC", method, {}, {}, "", {-113}},
      {"SENS:PN:METH CC", {}, {}, {}, "", {-113}},
      {"SENS:BB:METH SING", bb, {}, {select2, call("configBB_setMeasurementMethod", "0")}, "", {}},
      {"SENS:BB:METH CC", bb, {}, {select2, call("configBB_setMeasurementMethod", "2")}, "", {}},
      {"SENS:BB:METH DUT", bb, {}, {select2}, "", {-113}},
      {"SENS:BB:METH CC", {}, {}, {}, "", {-113}},
      {"SENS:PN:AVER:COUN 12", {"Device_setAverageCount"}, {}, {call("Device_setAverageCount", "12")}, "", {}},
      {"SENS:PN:AVER:COUN 12", {}, {}, {}, "", {}},
      {"SENS:PN:AVER:COUN abc", {"Device_setAverageCount"}, {}, {}, "", {-224}},
      {"SENS:PN:CORR:COUN 3", {"Device_setCorrelationCount"}, {}, {call("Device_setCorrelationCount", "3")}, "", {}},
      {"SENS:PN:POW", {}, {}, {}, "", {-190}},
      {"SENS:PN:POW?", {}, {}, {}, "", {-190}},
      {"SENS:PN:POW:AUTO ON", {}, {}, {}, "", {-190}},
      {"SENS:PN:POW:DET?", {}, {}, {}, "", {-190}},
      {"SENS:PN:MEAS:SPOT?", {"Device_measSpotNoise"}, {{"Device_measSpotNoise", -123.46}}, {call("Device_measSpotNoise")}, "-123.5", {}},
      {"SENS:PN:MEAS:SPOT?", {}, {}, {}, "", {-113}},
      {"SENS:PN:INIT", {"Device_preparePnMeas"}, {}, {call("Device_preparePnMeas")}, "", {}},
      {"SENS:PN:INIT", {}, {}, {}, "", {}},
      {"SENS:PN:INIT 1", {"Device_preparePnMeas"}, {}, {}, "", {-108}},
      {"SENS:PN:INIT?", {"Device_getPreparePnMeasStatus"}, {{"Device_getPreparePnMeasStatus", 2}}, {call("Device_getPreparePnMeasStatus")}, "2", {}},
      {"SENS:PN:INIT?", {}, {}, {}, "", {-113}},
      {"SENS:POW:EXEC", {"config_searchForDUTPow"}, {}, {call("config_searchForDUTPow")}, "", {}},
      {"SENS:POW:EXEC", {}, {}, {}, "", {-113}},
      // Headers that end at a branch keyword.
      {"SENS:BN:FREQ 5", {}, {}, {}, "", {-113}},
      {"SENS:TRAN?", {}, {}, {}, "", {-113}},
      {"SENS:PN:FUNC 1,2", {"configPN_setFunctionRange"}, {}, {}, "", {-113}},
  });
}

// A short offset list is padded with zeros to eight values, and the OFFS suffix does not reach the
// setter. Nine values are -108 and a non-number -224. The query passes the suffix, or 1 when it is
// absent. For TYPE, results outside the pair answer "unknown"; with a query parameter the getter
// is not called but "unknown" is still answered; and with only the getter recorded the query is
// -113.
TEST_F(SenseCases, VcoOffsetsTypeAndCount) {
  const Strings offsets = {"configVCO_setPnOffsets", "configVCO_getPnOffset"};
  const Strings type = {"config_setVCODUTType", "config_getVCODUTType"};
  check({
      {"SENS:VCO:TEST:PN:OFFS 1e3,1e4", offsets, {}, {call("configVCO_setPnOffsets", "1000,10000,0,0,0,0,0,0")}, "", {}},
      {"SENS:VCO:TEST:PN:OFFS5 1,2,3,4,5,6,7,8", offsets, {}, {call("configVCO_setPnOffsets", "1,2,3,4,5,6,7,8")}, "", {}},
      {"SENS:VCO:TEST:PN:OFFS 1,2,3,4,5,6,7,8,9", offsets, {}, {}, "", {-108}},
      {"SENS:VCO:TEST:PN:OFFS 1e3,abc", offsets, {}, {}, "", {-224}},
      {"SENS:VCO:TEST:PN:OFFS2?", offsets, {{"configVCO_getPnOffset", 10000}}, {call("configVCO_getPnOffset", "2")}, "10000.000000000", {}},
      {"SENS:VCO:TEST:PN:OFFS?", offsets, {}, {call("configVCO_getPnOffset", "1")}, "0.500000000", {}},
      {"SENS:VCO:TEST:PN:OFFS 1e3", {}, {}, {}, "", {-113}},
      {"SENS:VCO:TEST:PN:COUN?", {"configVCO_getNumberOfUsedOffsets"}, {{"configVCO_getNumberOfUsedOffsets", 2}}, {call("configVCO_getNumberOfUsedOffsets")}, "2", {}},
      {"SENS:VCO:TYPE VCO", type, {}, {call("config_setVCODUTType", "0")}, "", {}},
      {"SENS:VCO:TYPE VCXO", type, {}, {call("config_setVCODUTType", "1")}, "", {}},
      {"SENS:VCO:TYPE YIG", type, {}, {}, "", {-113}},
      {"SENS:VCO:TYPE?", type, {}, {call("config_getVCODUTType")}, "VCXO", {}},
      {"SENS:VCO:TYPE?", type, {{"config_getVCODUTType", 7}}, {call("config_getVCODUTType")}, "unknown", {}},
      {"SENS:VCO:TYPE? 1", type, {}, {}, "unknown", {}},
      {"SENS:VCO:TYPE?", {"config_getVCODUTType"}, {}, {}, "", {-113}},
  });
}

TEST_F(SenseCases, PathWordsAndSwitches) {
  std::vector<Case> cases;
  // Each word sends its code to Device_setPath; the unknown FOO calls nothing and queues nothing.
  const std::pair<const char*, int> paths[] = {{"AM", 1}, {"BB", 2}, {"PN", 3}, {"MUX", 4}, {"TRAN", 5}};
  for (const auto& [w, code] : paths)
    cases.push_back({std::string("SENS:PATH ") + w, {"Device_setPath"}, {}, {call("Device_setPath", std::to_string(code))}, "", {}});
  cases.push_back({"SENS:PATH FOO", {"Device_setPath"}, {}, {}, "", {}});
  for (const char* e : {"AM", "BB", "PN", "MUX"}) {
    // Maps the branch word to its entry: AM to Device_setAm, BB to Device_setBb, PN to
    // Device_setPn, MUX to Device_setMuxPath.
    const std::string entry = std::string("Device_set") + (std::strcmp(e, "AM") == 0 ? "Am" : std::strcmp(e, "BB") == 0 ? "Bb" : std::strcmp(e, "PN") == 0 ? "Pn" : "MuxPath");
    // ON passes 0 and OFF passes 1 to these switch entries.
    cases.push_back({std::string("SENS:PATH:") + e + " ON", {entry}, {}, {call(entry.c_str(), "0")}, "", {}});
    cases.push_back({std::string("SENS:PATH:") + e + " OFF", {entry}, {}, {call(entry.c_str(), "1")}, "", {}});
    cases.push_back({std::string("SENS:PATH:") + e + " MAYBE", {entry}, {}, {}, "", {-224}});
  }
  check(cases);
}

// ---- The real settings records behind the leaves ------------------------------------

class SenseEngine : public TreeTest {
 protected:
  // Writes the fixture serial file before device_config_init and measureEngine_init, so the leaves
  // below act on the engine's own records rather than recorders.
  void SetUp() override {
    TreeTest::SetUp();
    root.write("/velmora/dev/sn", std::string(kDefaultFixtureSerial) + "\n");
    device_config_init();
    measureEngine_init(&device);
  }
  // The answer of a query and every code the unit queued.
  std::string ask(const std::string& unit) {
    std::string a = send(unit + "\n");
    if (!a.empty() && a.back() == '\n') a.pop_back();
    return a;
  }
};

// Each query runs on fresh start-up records and checks the default and its format: words,
// integers, nine-decimal numbers, and a range as two values separated by ", ".
TEST_F(SenseEngine, StartUpDefaultsReadBackInTheirFormats) {
  const std::pair<const char*, const char*> cases[] = {
      {"SENS:MODE?", "PN"},
      {"SENS:PN:AVER?", "1"},
      {"SENS:PN:CORR?", "10"},
      {"SENS:PN:PPD?", "120"},
      {"SENS:PN:FREQ:DET?", "ALW"},
      {"SENS:PN:FREQ:SPOT?", "1000.000000000"},
      {"SENS:PN:SMO:STAT?", "1"},
      {"SENS:PN:REF?", "NORM"},
      {"SENS:FREQ:AUTO?", "1"},
      {"SENS:FREQ:RANG?", "0.000000000, 44000000000.000000000"},
  };
  for (const auto& [unit, answer] : cases) {
    EXPECT_EQ(answer, ask(unit)) << unit;
    EXPECT_EQ(Codes{}, errors()) << unit;
  }
}

// 0 clamps to the minimum 1, and 20000 clamps to the maximum 10000. None of these settings queues
// a code, and "? MIN" reads the limit.
TEST_F(SenseEngine, LimitsAnswerAndClampSilently) {
  EXPECT_EQ("", ask("SENS:PN:AVER 0"));
  EXPECT_EQ("1", ask("SENS:PN:AVER?"));
  EXPECT_EQ("", ask("SENS:PN:AVER MAX"));
  EXPECT_EQ("10000", ask("SENS:PN:AVER?"));
  EXPECT_EQ("", ask("SENS:PN:AVER 20000"));
  EXPECT_EQ("10000", ask("SENS:PN:AVER?"));
  EXPECT_EQ("1", ask("SENS:PN:AVER? MIN"));
  EXPECT_EQ(Codes{}, errors());
}

// Outside the modes that set the reference up on the boards, the record keeps it.
TEST_F(SenseEngine, ReferenceWordsRoundTrip) {
  // Switches mode first; the assertion stops the test if that fails.
  ask("SENS:MODE BN");
  ASSERT_EQ(Codes{}, errors());
  const std::pair<const char*, const char*> cases[] = {
      {"INT", "NORM"}, {"LN", "LN"}, {"HIGH", "HIGH"}, {"EXT", "EXT"}, {"EXT_HC", "EXT_HC"}, {"NORM", "NORM"},
  };
  for (const auto& [word, answer] : cases) {
    ask(std::string("SENS:PN:REF ") + word);
    EXPECT_EQ(answer, ask("SENS:PN:REF?")) << word;
    EXPECT_EQ(Codes{}, errors()) << word;
  }
}

TEST_F(SenseEngine, DetectionWordsRoundTrip) {
  // The mixed-case full word is accepted; the query answers the short form.
  ask("SENS:PN:FREQ:DET ONCe");
  EXPECT_EQ("ONCE", ask("SENS:PN:FREQ:DET?"));
  // An unknown word is -113 and the stored ONCE stays.
  ask("SENS:PN:FREQ:DET SOMETIMES");
  EXPECT_EQ(Codes{-113}, errors());
  EXPECT_EQ("ONCE", ask("SENS:PN:FREQ:DET?"));
  ask("SENS:PN:FREQ:DET NEVER");
  EXPECT_EQ("NEV", ask("SENS:PN:FREQ:DET?"));
  EXPECT_EQ(Codes{}, errors());
}

// A non-number in the second value queues exactly one code and leaves the earlier range in place.
TEST_F(SenseEngine, FrequencyRangeKeepsTheOldRangeOnAConversionError) {
  ask("SENS:FREQ:RANG 1e6,2e9");
  EXPECT_EQ("1000000.000000000, 2000000000.000000000", ask("SENS:FREQ:RANG?"));
  EXPECT_EQ(Codes{}, errors());
  ask("SENS:FREQ:RANG 5e6,abc");
  EXPECT_EQ(1u, errors().size());
  EXPECT_EQ("1000000.000000000, 2000000000.000000000", ask("SENS:FREQ:RANG?"));
}

TEST_F(SenseEngine, ModeSwitchKeepsTheRecordsApart) {
  ask("SENS:MODE INTN");
  EXPECT_EQ("INTN", ask("SENS:MODE?"));
  EXPECT_EQ(Codes{}, errors());
  // An unknown mode word queues -113 and the mode stays INTN.
  ask("SENS:MODE XYZ");
  EXPECT_EQ(Codes{-113}, errors());
  EXPECT_EQ("INTN", ask("SENS:MODE?"));
}

TEST_F(SenseEngine, TestSetListIsSetAndReadBack) {
  ask("SENS:PN:TEST O1000,F,P,O1e5,J");
  EXPECT_EQ(Codes{}, errors());
  // The list reads back with 1e5 written out as 100000.
  EXPECT_EQ("O1000,F,P,O100000,J", ask("SENS:PN:TEST?"));
  EXPECT_EQ(Codes{}, errors());
  // A definition beyond its bound is refused whole and the old one stays.
  std::string many = "SENS:PN:TEST O1";
  // 64 more entries push the list past its bound.
  for (int i = 0; i < 64; ++i) many += ",F";
  // The whole list is refused with one code and the previous definition stays.
  ask(many);
  EXPECT_EQ(1u, errors().size());
  EXPECT_EQ("O1000,F,P,O100000,J", ask("SENS:PN:TEST?"));
}

// Each mode keeps its own record: settings of the AM, FM, baseband,
// spectrum and VCO records leave every phase-noise answer as it was, and the
// phase-noise settings leave theirs.
TEST_F(SenseEngine, ModeRecordsStayIndependent) {
  struct Setting {
    const char* unit;
    const char* query;
    const char* answer;
  };
  const Setting pn[] = {
      {"SENS:PN:FREQ:STAR 20", "SENS:PN:FREQ:STAR?", "20.000000000"},
      {"SENS:PN:FREQ:STOP 3e6", "SENS:PN:FREQ:STOP?", "3000000.000000000"},
      {"SENS:PN:PPD 33", "SENS:PN:PPD?", "33"},
      {"SENS:PN:SMO:STAT OFF", "SENS:PN:SMO:STAT?", "0"},
      {"SENS:PN:SPUR:THR 11", "SENS:PN:SPUR:THR?", "11.000000000"},
      {"SENS:PN:FREQ:DET NEV", "SENS:PN:FREQ:DET?", "NEV"},
      {"SENS:PN:AVER 7", "SENS:PN:AVER?", "7"},
      {"SENS:PN:FREQ:SPOT 1e5", "SENS:PN:FREQ:SPOT?", "100000.000000000"},
  };
  const Setting others[] = {
      {"SENS:AN:FREQ:STAR 5", "SENS:AN:FREQ:STAR?", "5.000000000"},
      {"SENS:AN:FREQ:STOP 4e6", "SENS:AN:FREQ:STOP?", "4000000.000000000"},
      {"SENS:AN:PPD 44", "SENS:AN:PPD?", "44"},
      {"SENS:AN:SMO:STAT ON", "SENS:AN:SMO:STAT?", "1"},
      {"SENS:AN:SPUR:THR 12", "SENS:AN:SPUR:THR?", "12.000000000"},
      {"SENS:AN:FREQ:DET ONCE", "SENS:AN:FREQ:DET?", "ONCE"},
      {"SENS:AN:FREQ 3e9", "SENS:AN:FREQ?", "3000000000.000000000"},
      {"SENS:FN:FREQ:STAR 6", "SENS:FN:FREQ:STAR?", "6.000000000"},
      {"SENS:FN:PPD 55", "SENS:FN:PPD?", "55"},
      {"SENS:FN:SPUR:THR 13", "SENS:FN:SPUR:THR?", "13.000000000"},
      {"SENS:FN:FREQ:DET NEV", "SENS:FN:FREQ:DET?", "NEV"},
      {"SENS:BN:FREQ:STAR 7", "SENS:BN:FREQ:STAR?", "7.000000000"},
      {"SENS:BN:FREQ:STOP 5e6", "SENS:BN:FREQ:STOP?", "5000000.000000000"},
      {"SENS:BN:PPD 66", "SENS:BN:PPD?", "66"},
      {"SENS:BN:SMO:STAT ON", "SENS:BN:SMO:STAT?", "1"},
      {"SENS:SPECtrum:TEST:FREQ:STAR 1.5e9", "SENS:SPECtrum:TEST:FREQ:STAR?", "1500000000.000000000"},
      {"SENS:SPECtrum:TEST:ITER 3", "SENS:SPECtrum:TEST:ITER?", "3"},
      {"SENS:VCO:VOLT:POIN 9", "SENS:VCO:VOLT:POIN?", "9"},
      {"SENS:VCO:VOLT:STAR 1.5", "SENS:VCO:VOLT:STAR?", "1.500000000"},
      {"SENS:VCO:TEST:PN:OFFS 1e3", "SENS:VCO:TEST:PN:COUN?", "1"},
  };
  // Reads every query in order, so two calls can be compared as whole vectors.
  auto answers = [this](const auto& settings) {
    std::vector<std::string> a;
    for (const Setting& s : settings) a.push_back(ask(s.query));
    return a;
  };
  // Each setting must change its own answer. Otherwise a leak between records could go unseen.
  auto apply = [this](const auto& settings) {
    for (const Setting& s : settings) {
      const std::string before = ask(s.query);
      ask(s.unit);
      EXPECT_EQ(s.answer, ask(s.query)) << s.unit;
      EXPECT_NE(before, s.answer) << s.unit << ": the case must change the value";
      EXPECT_EQ(Codes{}, errors()) << s.unit;
    }
  };
  // Phase-noise answers before and after all other records change must be equal, and then the
  // reverse.
  const std::vector<std::string> pnBefore = answers(pn);
  apply(others);
  EXPECT_EQ(pnBefore, answers(pn));
  const std::vector<std::string> othersBefore = answers(others);
  apply(pn);
  EXPECT_EQ(othersBefore, answers(others));
  // None of the settings above switches the mode away from the start-up PN.
  EXPECT_EQ("PN", ask("SENS:MODE?"));
}

// The VCO leaves select the VCO record themselves: whatever mode or record
// was selected before (by a unit, or the baseband record's 2), they set and
// read the VCO settings.
TEST_F(SenseEngine, VcoLeavesActWhateverWasSelectedBefore) {
  struct Before {
    // Index into a before list mixing units with direct record selections, including selection 2.
    const char* unit;  // nullptr: the record selection below
    int selection;
  };
  const Before before[] = {{"SENS:FREQ?", 0},    {nullptr, 2},          {"SENS:MODE APN", 0},
                           {"SENS:PN:FREQ:DET?", 0}, {"SENS:MODE BN", 0}, {"SENS:MODE TRAN", 0},
                           {nullptr, 0},         {"SENS:MODE VCO", 0},  {"SENS:MODE PN", 0}};
  int n = 0;
  for (const Before& b : before) {
    const std::string name = b.unit ? b.unit : "selection " + std::to_string(b.selection);
    // Redoes the earlier selection, by unit or by a direct call, before every VCO unit, so each
    // leaf must select the VCO record itself.
    auto select = [&] {
      if (b.unit)
        ask(b.unit);
      else
        Automeasure_config_selectConfiguration(&device, b.selection);
    };
    ++n;
    select();
    ASSERT_EQ(Codes{}, errors()) << name;
    // Values depend on the pass number n, e.g. "3.500000000" and 13 points on pass 3, so a stale
    // value from an earlier pass fails.
    const std::string start = std::to_string(n) + ".500000000";
    ask("SENS:VCO:VOLT:STAR " + start);
    select();
    EXPECT_EQ(start, ask("SENS:VCO:VOLT:STAR?")) << name;
    // ON on odd passes and OFF on even ones, so the flag changes on every pass.
    const bool on = n % 2 == 1;
    select();
    ask(std::string("SENS:VCO:TEST:KVCO ") + (on ? "ON" : "OFF"));
    select();
    EXPECT_EQ(on ? "1" : "0", ask("SENS:VCO:TEST:KVCO?")) << name;
    select();
    ask("SENS:VCO:VOLT:POIN " + std::to_string(n + 10));
    select();
    EXPECT_EQ(std::to_string(n + 10), ask("SENS:VCO:VOLT:POIN?")) << name;
    EXPECT_EQ(Codes{}, errors()) << name;
  }
  // The records refuse the VCO settings while another is selected: the
  // leaves' own selection is what made them work above.
  Automeasure_config_selectConfiguration(&device, 0);
  // Called directly with selection 0, the VCO setter returns nonzero. This shows the leaves above
  // succeeded through their own selection.
  EXPECT_NE(0, Automeasure_configVCO_setVoltageStart(&device, 1.0));
}

// The eight phase-noise offset slots of the VCO record behind their leaves.
TEST_F(SenseEngine, VcoOffsetSlots) {
  struct Case {
    const char* unit;
    Codes codes;
    const char* count;
    std::vector<std::pair<const char*, const char*>> slots;
  };
  // The first list: 5 clamps to 10 Hz, 0 leaves its slot unused, and 60e6 clamps to 50 MHz, so the
  // count is 2. Unset slot 8 reads 0 and slot 9 reads -1. The refused lists at the end leave the
  // count of 8 and the stored slots unchanged.
  const Case cases[] = {
      // 0 leaves a slot unused; the others are clamped to 10 Hz..50 MHz.
      {"SENS:VCO:TEST:PN:OFFS 5,0,60e6",
       {},
       "2",
       {{"", "10.000000000"}, {"1", "10.000000000"}, {"2", "0.000000000"}, {"3", "50000000.000000000"},
        {"8", "0.000000000"}, {"9", "-1.000000000"}}},
      // A new list replaces every slot; the missing ones become unused.
      {"SENS:VCO:TEST:PN:OFFS 1e3,1e4", {}, "2", {{"1", "1000.000000000"}, {"3", "0.000000000"}}},
      {"SENS:VCO:TEST:PN:OFFS 1,2,3,4,5,6,7,8e3",
       {},
       "8",
       {{"1", "10.000000000"}, {"7", "10.000000000"}, {"8", "8000.000000000"}}},
      // Refused lists store nothing.
      {"SENS:VCO:TEST:PN:OFFS 1,2,3,4,5,6,7,8,9", {-108}, "8", {{"8", "8000.000000000"}}},
      {"SENS:VCO:TEST:PN:OFFS 1e3,abc", {-224}, "8", {{"2", "10.000000000"}}},
      {"SENS:VCO:TEST:PN:OFFS", {-109}, "8", {{"1", "10.000000000"}}},
  };
  for (const Case& c : cases) {
    ask(c.unit);
    EXPECT_EQ(c.codes, errors()) << c.unit;
    EXPECT_EQ(c.count, ask("SENS:VCO:TEST:PN:COUN?")) << c.unit;
    // Slot "" queries without a suffix and reads slot 1.
    for (const auto& [slot, answer] : c.slots)
      EXPECT_EQ(answer, ask(std::string("SENS:VCO:TEST:PN:OFFS") + slot + "?")) << c.unit << " slot " << slot;
    // None of the slot queries queues a code, not even slot 9's -1.
    EXPECT_EQ(Codes{}, errors()) << c.unit;
  }
}

// Without a board the query answers -1 and queues no code.
TEST_F(SenseEngine, ReferenceSensitivityWithoutABoardIsRefused) {
  EXPECT_EQ("-1.000000000", ask("SENS:PN:REF:SENS?"));
  EXPECT_EQ(Codes{}, errors());
}

}  // namespace
