// DIAGnostic board and chip access: the service rows below the measurement
// level (ALG ADC, attenuators, DDS tuning words, sampling-board FPGA, IF
// path, I/O update, PLL, preamplifiers, SPI timing, DUT supply channels,
// temperatures, output voltages). The rows land at the places the DIAGnostic
// table declares for them.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <type_traits>

#include "boards/controller/FS_FPGA.h"
#include "foundation/scpi_errors.h"
#include "foundation/vlhooks.h"
#include "foundation/vlspi.h"
#include "remote/scpi_analyse.h"
#include "remote/scpi_listparser.h"
#include "remote/scpi_parser.h"
#include "remote/scpi_stringconv.h"
#include "scpi_tree/scpi_tree.h"
#include "scpi_tree/tree_int_adapters.h"

namespace {

// Room the list answers give their entries.
constexpr int kListCapacity = 100;

// The getter and setter go through ifRegistered with adapters. The minimum and maximum entries are
// passed as they are, without an adapter or registration wrapper.
void totalAttenuation(ScpiWalk* w) {
  scpi_node_uint32(SCPI_NODE_ARGS(w), ifRegistered<&Device_getTotalStepAttenuation>(
                                          &asUnsigned<&Device_getTotalStepAttenuation>),
                   Device_getTotalStepAttenuationMin, Device_getTotalStepAttenuationMax,
                   ifRegistered<&Device_setTotalStepAttenuation>(&fromUnsigned<&Device_setTotalStepAttenuation>));
}

// ATTenuation[n] is reached only with a suffix (the plain keyword is tried first).
void attenuator(ScpiWalk* w) {
  // ATTenuation sits at depth 1 below DIAGnostic, so its suffix is index[1]. It is passed
  // unchecked, with no limit entries.
  scpi_node_index_uint32(SCPI_NODE_ARGS(w), w->index[1],
                         ifRegistered<&Device_getAttenuationIndex>(&asUnsignedAt<&Device_getAttenuationIndex>),
                         nullptr, nullptr,
                         ifRegistered<&Device_setAttenuationIndex>(&fromUnsignedAt<&Device_setAttenuationIndex>));
}

// Getter and setter only; neither MINimum nor MAXimum has an entry.
void dividerThreshold(ScpiWalk* w) {
  scpi_node_uint32(SCPI_NODE_ARGS(w),
                   ifRegistered<&Device_getDivThresFrequency>(&asUnsigned<&Device_getDivThresFrequency>), nullptr,
                   nullptr, ifRegistered<&Device_setDivThresFrequency>(&fromUnsigned<&Device_setDivThresFrequency>));
}

// The getter is passed directly, without ifRegistered or an adapter; only the setter is wrapped.
void eattStage(ScpiWalk* w) {
  scpi_node_uint32(SCPI_NODE_ARGS(w), Device_getEattStage, nullptr, nullptr,
                   ifRegistered<&Device_setEattStage>(&fromUnsigned<&Device_setEattStage>));
}

// Only the setter is given, so only the setting form has an entry to call.
void fpgaBytes(ScpiWalk* w) {
  scpi_node_uint32(SCPI_NODE_ARGS(w), nullptr, nullptr, nullptr,
                   ifRegistered<&Device_setFpgaBytes>(&fromUnsigned<&Device_setFpgaBytes>));
}

// ---- One-parameter settings ---------------------------------------------------

template <class T>
int parse(char* p, T* v) {
  // The converter is chosen at compile time. Every type other than int and unsigned takes the
  // float conversion, and the callers here use int, unsigned and float.
  if constexpr (std::is_same_v<T, int>) return scpi_str2int(p, v);
  else if constexpr (std::is_same_v<T, unsigned>) return scpi_str2uint(p, v);
  else return scpi_str2float(p, v);
}

// On a failed fetch, scpi_tree_oneParameter reports the error; on a failed conversion, the
// converter's error is left in w->error.
template <class T>
bool oneValue(ScpiWalk* w, T* v) {
  char* p = nullptr;
  if (!scpi_tree_oneParameter(w, &p)) return false;
  w->error = parse(p, v);
  return w->error == 0;
}

// Entries called without the registration test: the default answers 0.
template <auto* E>
void calledInt(ScpiWalk* w) {
  // The pointer test only guards the call. The value is always parsed first, and the entry's
  // result is reported.
  int v = 0;
  if (oneValue(w, &v) && *E) w->error = (*E)(w->device, v);
}

// The entry's result is not reported, only a bad parameter.
template <auto* E, class T>
void unreported(ScpiWalk* w) {
  // The registration test comes before the parse, so without the entry even a malformed parameter
  // is accepted with no error.
  if (!DEVICE_REGISTERED(*E)) return;
  T v{};
  if (oneValue(w, &v)) (*E)(w->device, v);
}

// The unsigned value is cast to int, and the entry's result is dropped.
void ampCoupling(ScpiWalk* w) {
  if (!DEVICE_REGISTERED(Device_selectHP)) return;
  unsigned v = 0;
  if (oneValue(w, &v)) Device_selectHP(w->device, static_cast<int>(v));
}

// Voltages are floats on the wire and doubles for the entries.
template <auto* E>
void outputVoltage(ScpiWalk* w) {
  // The value is parsed as a float and widened to double for the entry, so precision beyond float
  // is lost before the call.
  if (!DEVICE_REGISTERED(*E)) return;
  float v = 0;
  if (oneValue(w, &v)) (*E)(w->device, static_cast<double>(v));
}

// The SPI module's timing; its answer is not reported.
template <int (*F)(int)>
void spiTiming(ScpiWalk* w) {
  // F is a plain function of the SPI module, fixed by the row, and takes no device. It is called
  // without a registration test.
  int v = 0;
  if (oneValue(w, &v)) F(v);
}

// Both values are parsed before the entry is looked at: without it the
// command is accepted and does nothing.
void forceBand(ScpiWalk* w) {
  // Exactly two integers are needed. The first value that fails to convert stops the command with
  // its error.
  char* p[2] = {};
  if ((w->error = _scpi_getParameters(w->cursor, 2, &p[0], &p[1])) != 0) return;
  int v[2] = {};
  for (int i = 0; i < 2; ++i)
    if ((w->error = scpi_str2int(p[i], &v[i])) != 0) return;
  if (DEVICE_REGISTERED(Device_forceBand)) w->error = Device_forceBand(w->device, v[0], v[1]);
}

// Fills v in order. On failure v may be partly written, and w->error holds the reason.
bool twoUnsigned(ScpiWalk* w, unsigned v[2]) {
  char* p[2] = {};
  if ((w->error = _scpi_getParameters(w->cursor, 2, &p[0], &p[1])) != 0) return false;
  for (int i = 0; i < 2; ++i)
    if ((w->error = scpi_str2uint(p[i], &v[i])) != 0) return false;
  return true;
}

// The limit registers are 16 bits wide.
void adcLimits(ScpiWalk* w) {
  // Called without a registration test. Each value keeps its low 16 bits, so 70000 becomes 70000 &
  // 0xFFFF = 4464 and 65536 becomes 0.
  unsigned v[2] = {};
  if (twoUnsigned(w, v)) w->error = FS_FPGA_IF_setAdcLimits(v[0] & 0xFFFFu, v[1] & 0xFFFFu);
}

// ---- Tuning words -------------------------------------------------------------
// The rest of the unit as a decimal number, without the engine's parameter
// splitting: blanks skipped, reading stops at the first non-digit, no
// number is 0. A word beyond 64 bits is held at the largest one rather than
// wrapped into an unrelated frequency.

uint64_t readWord(const char* s, bool* negative) {
  *negative = false;
  // A null cursor reads as 0, with negative already cleared.
  if (!s) return 0;
  while (*s == ' ' || *s == '\t') ++s;
  // At most one sign is taken; "--5" stops at the second minus and gives 0.
  if ((*s == '-' || *s == '+')) {
    *negative = *s == '-';
    ++s;
  }
  // Digits are accumulated until the first non-digit, which ends the reading; trailing text is
  // ignored.
  uint64_t v = 0;
  for (; std::isdigit(static_cast<unsigned char>(*s)); ++s) {
    const uint64_t d = static_cast<uint64_t>(*s - '0');
    // Tests v*10+d > UINT64_MAX without overflowing. With v = 1844674407370955161, d = 5 still
    // fits (giving exactly UINT64_MAX), while d = 6 saturates. The remaining digits are then not
    // read.
    if (v > (UINT64_MAX - d) / 10) return UINT64_MAX;
    v = v * 10 + d;
  }
  return v;
}

// Requires a digit right after the blanks, so "+5" and "-5" both read as 0 instead of letting the
// sign through.
uint64_t readUnsignedWord(const char* s) {
  while (s && (*s == ' ' || *s == '\t')) ++s;
  if (!s || !std::isdigit(static_cast<unsigned char>(*s))) return 0;
  bool negative = false;
  // readWord's own blank skip finds nothing left, and its sign test cannot match a digit, so
  // negative stays false.
  return readWord(s, &negative);
}

// Uses the same reader; the sign only picks the direction of the clamp.
int64_t readSignedWord(const char* s) {
  bool negative = false;
  const uint64_t m = readWord(s, &negative);
  // A magnitude of 2^63 or more saturates to INT64_MIN, which also covers -9223372036854775808
  // exactly. Below that, m fits in int64_t before it is negated.
  if (negative) return m >= uint64_t(INT64_MAX) + 1 ? INT64_MIN : -static_cast<int64_t>(m);
  // Positive words above INT64_MAX are held at INT64_MAX.
  return m > uint64_t(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(m);
}

// The query prints the 64-bit word as unsigned long long. A setting reads the whole rest of the
// unit from the cursor itself, not through parameter splitting.
void tuningWord(ScpiWalk* w) {
  if (scpi_tree_isQuery(w)) {
    if (!DEVICE_REGISTERED(Device_getFtw)) return;
    w->error = scpi_tree_answer(w, "%llu", static_cast<unsigned long long>(Device_getFtw(w->device)));
    return;
  }
  if (!DEVICE_REGISTERED(Device_setFtw)) return;
  // A malformed word is not an error here; it reaches the entry as 0, and the entry's result is
  // reported.
  w->error = Device_setFtw(w->device, readUnsignedWord(w->cursor));
}

// Signed, so a negative step is accepted; without the entry the setting is silently ignored.
void tuningStep(ScpiWalk* w) {
  if (!DEVICE_REGISTERED(Device_setFtwStep)) return;
  w->error = Device_setFtwStep(w->device, readSignedWord(w->cursor));
}

// Only a null test, not DEVICE_REGISTERED, guards the call; the word is read the same way as
// DDS:FTW.
void referenceWord(ScpiWalk* w) {
  if (Device_setReferenceDdsFtw) w->error = Device_setReferenceDdsFtw(w->device, readUnsignedWord(w->cursor));
}

// ---- Sampling board -----------------------------------------------------------

// The board's own command text, passed on as it stands after the header.
void fpgaCommand(ScpiWalk* w) {
  // Without the entry nothing is sent and no error is set.
  if (!DEVICE_REGISTERED(Device_fpgaCommandsImmediate)) return;
  // A null cursor is passed on as empty text.
  const char* text = w->cursor ? w->cursor : "";
  while (*text == ' ' || *text == '\t') ++text;
  // Leading blanks and tabs are skipped and the rest, including trailing text, goes to the board
  // unchanged. The board's result is reported.
  w->error = Device_fpgaCommandsImmediate(w->device, text);
}

// Registered under SCPI_QUERY_NO_PARAMETERS, so this handler reads no parameter.
void resetCount(ScpiWalk* w) {
  if (!DEVICE_REGISTERED(Device_getResetCount)) return;
  w->error = scpi_tree_answer(w, "%u", static_cast<unsigned>(Device_getResetCount(w->device)));
}

// ---- Lists --------------------------------------------------------------------
// Each value goes into the room left; one that does not fit ends the list,
// so the answer never passes its buffer.

template <class T, class Print>
void listAnswer(ScpiWalk* w, const T* values, int count, Print print) {
  // One byte is kept for the terminator and SCPI_ANS_OVERRUN bytes as reserve. If answerSize is no
  // larger than that, room is zero or negative and no value is written.
  const int room = w->answerSize - SCPI_ANS_OVERRUN - 1;
  int length = 0;
  // At most kListCapacity values are printed, even if the entry reports a larger count. A count of
  // 0 or less gives an empty answer.
  for (int i = 0; i < count && i < kListCapacity; ++i) {
    const int left = room - length;
    if (left <= 0) break;
    char* at = w->answer + length;
    // The separator precedes every value after the first, so a list reads "a,b,c".
    const int n = i == 0 ? print(at, left, values[i], "") : print(at, left, values[i], ",");
    // snprintf returns the length it would have written, so n >= left means it was cut. For
    // example, left = 5 and ",1234567" (n = 8) leave four characters, which the next line removes.
    if (n < 0 || n >= left) {
      // Drops the partial value, so the answer ends on the last whole value.
      w->answer[length] = '\0';
      break;
    }
    length += n;
  }
  // Always success. A list cut short is answered with the values that fit, and no error.
  w->answerLength = length;
  w->error = 0;
}

// Without the entry the query returns silently.
template <auto* E>
void bandList(ScpiWalk* w) {
  if (!DEVICE_REGISTERED(*E)) return;
  // The entry gets the array's capacity. listAnswer caps the loop at the same capacity, so the
  // array is not read past its end even if count comes back larger.
  vlfreq bands[kListCapacity] = {};
  int count = 0;
  (*E)(w->device, bands, kListCapacity, &count);
  listAnswer(w, bands, count, [](char* at, int left, const vlfreq& f, const char* sep) {
    // Only the whole part of each frequency is printed, as a decimal integer.
    return std::snprintf(at, size_t(left), "%s%lld", sep, static_cast<long long>(f.whole));
  });
}

// Each temperature is printed with %f, six decimals, after widening to double.
void temperatureList(ScpiWalk* w) {
  if (!DEVICE_REGISTERED(Device_getTemperatures)) return;
  float t[kListCapacity] = {};
  int count = 0;
  Device_getTemperatures(w->device, t, kListCapacity, &count);
  listAnswer(w, t, count, [](char* at, int left, float v, const char* sep) {
    return std::snprintf(at, size_t(left), "%s%f", sep, static_cast<double>(v));
  });
}

// The engine's list continuation writes the first part and reads on.
void bandListParts(ScpiWalk* w) {
  // A negative room is passed as 0 rather than wrapping.
  const int room = w->answerSize - SCPI_ANS_OVERRUN - 1;
  // The continuation gets the link, the rest of the unit, the answer buffer with its room, and
  // whether the engine's circular buffer is full.
  const int n = paramListParser_ListFreqBandQuery(w->link, w->cursor, w->answer, room > 0 ? room : 0,
                                                   scpi_analyse_isCbufFull(), 0);
  // A negative result counts as an empty answer. w->error is 0 either way.
  w->answerLength = n > 0 ? n : 0;
  w->error = 0;
}

// ---- Gain stage ---------------------------------------------------------------

void gainStage(ScpiWalk* w) {
  // A setting takes two unsigned values. The entry is looked up after parsing, and a missing entry
  // is reported as an undefined header rather than ignored.
  if (!scpi_tree_isQuery(w)) {
    unsigned v[2] = {};
    if (!twoUnsigned(w, v)) return;
    w->error = DEVICE_REGISTERED(Device_setGainstage) ? Device_setGainstage(w->device, v[0], v[1]) : kScpiUndefinedHeader;
    return;
  }
  char* p[2] = {};
  // A query with two parameters is a limit query; a missing second parameter falls back to the
  // one-parameter form below.
  const int two = _scpi_getParameters(w->cursor, 2, &p[0], &p[1]);
  const bool limit = two == 0;
  // Errors other than a missing parameter end the query.
  if (two != 0 && two != kScpiMissingParameter) {
    w->error = two;
    return;
  }
  // Re-reads the unit as a single parameter; this also reports a query given no stage at all.
  if (!limit && (w->error = _scpi_getParameters(w->cursor, 1, &p[0])) != 0) return;
  unsigned stage = 0;
  if ((w->error = scpi_str2uint(p[0], &stage)) != 0) return;
  // The plain getter is the default. A limit query replaces it with the minimum or maximum entry.
  int (*get)(Device*, uint32_t) = Device_getGainstage;
  if (limit) {
    // For GS? 3,MAX, p[1] is "MAX" and the maximum getter is used. A second word other than
    // MINimum or MAXimum ends the query here.
    if (scpi_isParam("MINimum", p[1]))
      get = Device_getGainstageMinimum;
    else if (scpi_isParam("MAXimum", p[1]))
      get = Device_getGainstageMaximum;
    else
      return;  // w->error is 0: no answer, no error
  }
  // The registration test is made on the chosen getter, so a limit query can fail even when the
  // plain getter exists.
  w->error = DEVICE_REGISTERED(get) ? scpi_tree_answer(w, "%d", get(w->device, stage)) : kScpiUndefinedHeader;
}

// ---- IF path ------------------------------------------------------------------

constexpr ScpiCodeValue kIfPaths[] = {
    {"DC", "DC", 1}, {"BP5M", "BP5M", 2}, {"BP20M", "BP20M", 3}, {"BP50M", "BP50M", 4}, {"BP100M", "BP100M", 5},
};

// Words or a number; the setter's result is not reported, and a reported
// path outside the table answers nothing.
void ifPath(ScpiWalk* w) {
  // The query needs the entry and no parameter. If either test fails, it returns without setting
  // w->error.
  if (scpi_tree_isQuery(w)) {
    if (!DEVICE_REGISTERED(Device_getIFPath) || !scpi_tree_noParameter(w)) return;
    const int code = Device_getIFPath(w->device);
    // A code not in kIfPaths finds no match, so nothing is answered and w->error is left as it
    // was.
    for (const ScpiCodeValue& c : kIfPaths)
      if (c.code == code) w->error = scpi_tree_answerText(w, c.answer);
    return;
  }
  if (!DEVICE_REGISTERED(Device_setIFPath)) return;
  char* p = nullptr;
  if (!scpi_tree_oneParameter(w, &p)) return;
  // Keywords are tried first; then the parameter is read as a plain number, which is passed on
  // unchecked, even outside the table's codes.
  for (const ScpiCodeValue& c : kIfPaths)
    if (scpi_isParam(c.word, p)) {
      // The setter's result is dropped, so a matched keyword always succeeds.
      Device_setIFPath(w->device, c.code);
      return;
    }
  unsigned v = 0;
  if ((w->error = scpi_str2uint(p, &v)) == 0) Device_setIFPath(w->device, static_cast<int>(v));
}

// ---- I/O update and DUT supply ------------------------------------------------

void ioUpdate(ScpiWalk* w) {
  // Called without a device or a registration test, and always reported as success.
  Device_ioupdate();
  w->error = 0;
}

// A channel without suffix is channel 1, as SCPI omits it.
int channel(const ScpiWalk* w) { return w->index[1] == SCPI_NO_INDEX ? 1 : w->index[1]; }

// The channel comes from SUPPly[n], with channel 1 when there is no suffix, and the reading is
// answered with %f.
void supplyCurrent(ScpiWalk* w) {
  if (!DEVICE_REGISTERED(Device_getSupplyOutputCurrentAdc)) return;
  w->error = scpi_tree_answer(w, "%f", Device_getSupplyOutputCurrentAdc(w->device, channel(w)));
}

// The DAC value must be a whole unsigned number, and the entry's result is reported.
void supplyDac(ScpiWalk* w) {
  if (!DEVICE_REGISTERED(Device_setSupplyOutputVoltageDac)) return;
  unsigned v = 0;
  if (oneValue(w, &v)) w->error = Device_setSupplyOutputVoltageDac(w->device, channel(w), v);
}

// ---- Enumerations -------------------------------------------------------------

constexpr ScpiEnumValue kDdsTuning[] = {
    {"LOW", "LOW", nullptr, &Device_setDdsTuningLow},
    {"HIGH", "HIGH", nullptr, &Device_setDdsTuningHigh},
    {"NORMal", "NORM", nullptr, &Device_setDdsTuningNormal},
};
// These enumerations name setters only, with no getter, so they select a path but have nothing to
// report.
constexpr ScpiEnumValue kIfSelect[] = {
    {"DIR", "DIR", nullptr, &Device_selectIFDirectPath},
    {"CDIR", "CDIR", nullptr, &Device_selectCNTDirectPath},
};

// The same prefix as the DIAGnostic table, so these rows join its paths.
#define D "DIAGnostic:"

// Entries are sometimes shared: DDS:OUTPut and PLL:FREQuency reach the same getter and setter, and
// TEMPerature and TEMPerature:CONTroller read the same temperature.
const ScpiRow kRows[] = {
    scpi_row(D "OFFS", SCPI_SETTING, scpi_double(nullptr, nullptr, nullptr, &Device_setDebugOffset)),
    scpi_row(D "ALG:ADC1", SCPI_ANY, scpi_call(&Device_diagAlgAdc1)),

    scpi_row(D "AMP:ADC", SCPI_QUERY, scpi_uint32(&Device_getAmpAdc, nullptr, nullptr, nullptr)),
    scpi_row(D "AMP:AUTO", SCPI_QUERY, scpi_uint32(&Device_getAutoAmpDac, nullptr, nullptr, nullptr)),
    {D "AMP:COUPling", SCPI_SETTING, ampCoupling},
    scpi_row(D "AMP:CURRent", SCPI_SETTING, scpi_double(nullptr, nullptr, nullptr, &Device_setAmpCurrent)),
    scpi_row(D "AMP:DAC", SCPI_SETTING, scpi_uint32(nullptr, nullptr, nullptr, &Device_setAmpDac)),

    {D "ATTenuation", SCPI_BOTH, totalAttenuation},
    {D "ATTenuation[n]", SCPI_BOTH, attenuator},
    {D "BAND", SCPI_SETTING, calledInt<&Device_setFilterBand>},

    scpi_row(D "DDS:CLOCk:CROSsing", SCPI_BOTH,
             scpi_uint32(&Device_getDdsClockCross, &Device_getDdsClockCrossMin, &Device_getDdsClockCrossMax,
                         &Device_setDdsClockCross)),
    scpi_row(D "DDS:CLOCk:PHASe", SCPI_BOTH,
             scpi_uint32(&Device_getDdsClockPhase, &Device_getDdsClockPhaseMin, &Device_getDdsClockPhaseMax,
                         &Device_setDdsClockPhase)),
    {D "DDS:FTW", SCPI_BOTH, tuningWord},
    {D "DDS:FTW:STEP", SCPI_SETTING, tuningStep},
    scpi_row(D "DDS:OUTPut", SCPI_BOTH,
             scpi_freq(&Device_getDdsOutFrequency, nullptr, nullptr, &Device_setDdsOutFrequency)),
    {D "DDS:REFerence[:FTW]", SCPI_SETTING, referenceWord},
    scpi_row(D "DDS:TUNE", SCPI_SETTING, scpi_enum(kDdsTuning), nullptr, SCPI_MARK_NO_MATCH_0),

    scpi_row(D "EATTenuator:LINE", SCPI_BOTH, scpi_uint32(&Device_getEattLine, nullptr, nullptr, &Device_setEattLine)),
    {D "EATTenuator[:STAge]", SCPI_BOTH, eattStage},
    {D "FBANd", SCPI_SETTING, forceBand},
    scpi_row(D "FILTpath", SCPI_BOTH, scpi_int32(&Device_getFilterPath, nullptr, nullptr, &Device_setFilterPathFixed)),
    scpi_row(D "FM:DISCriminator", SCPI_BOTH,
             scpi_bool(&Device_isFMDiscriminatorEnabled, &Device_enableFMDiscriminator,
                       &Device_disableFMDiscriminator)),

    {D "FPGA:ADCLimits", SCPI_SETTING, adcLimits},
    {D "FPGA:BYTes", SCPI_SETTING, fpgaBytes},
    {D "FPGA:COMMands:IMMediate", SCPI_ANY, fpgaCommand},
    scpi_row(D "FPGA:RESet", SCPI_EVENT, scpi_call(&Device_resetFpga)),
    {D "FPGA:RESet:COUNt", SCPI_QUERY_NO_PARAMETERS, resetCount},

    {D "FREQuency:BANDs", SCPI_QUERY, bandList<&Device_getFrequencyBands>},
    {D "FREQuency:BANDs:ALC", SCPI_QUERY, bandList<&Device_getAlcFrequencyBands>},
    {D "FREQuency:BANDs:LIST", SCPI_QUERY, bandListParts},

    {D "GS", SCPI_BOTH, gainStage},
    {D "IF:PATH", SCPI_BOTH, ifPath},
    scpi_row(D "IF:SELect", SCPI_SETTING, scpi_enum(kIfSelect), nullptr, SCPI_MARK_CALLED | SCPI_MARK_NO_MATCH_0),
    {D "IOUPdate", SCPI_ANY, ioUpdate},
    scpi_row(D "IS:FREQ", SCPI_SETTING, scpi_freq(nullptr, nullptr, nullptr, &Device_setISFrequency)),

    scpi_row(D "PLL:CP", SCPI_SETTING, scpi_uint32(nullptr, nullptr, nullptr, &Device_setRfPllChargePumpCurrent)),
    scpi_row(D "PLL:FREQuency", SCPI_BOTH,
             scpi_freq(&Device_getDdsOutFrequency, nullptr, nullptr, &Device_setDdsOutFrequency)),
    {D "PLL:LOOPfilter", SCPI_SETTING, calledInt<&Device_setLoopFilterValue>},
    scpi_row(D "PLL:IDIVider", SCPI_BOTH,
             scpi_uint32(&Device_getRfPllIntegerDivider, nullptr, nullptr, &Device_setRfPllIntegerDivider)),
    scpi_row(D "PLL:NDIVider", SCPI_QUERY, scpi_uint32(&Device_getPllN1Divider, nullptr, nullptr, nullptr)),
    scpi_row(D "PLL:MDIVider", SCPI_QUERY, scpi_uint32(&Device_getPllN2Divider, nullptr, nullptr, nullptr)),
    scpi_row(D "PLL:RDIVider", SCPI_QUERY, scpi_uint32(&Device_getPllRDivider, nullptr, nullptr, nullptr)),

    scpi_row(D "PREAmplifier", SCPI_BOTH,
             scpi_bool(&Device_isPreamplifierEnabled, &Device_enablePreamplifier, &Device_disablePreamplifier)),
    scpi_row(D "PREAmplifier[n]", SCPI_BOTH,
             scpi_index_bool(&Device_isPreamplifierIndexEnabled, &Device_enablePreamplifierIndex,
                             &Device_disablePreamplifierIndex)),
    {D "PREThreshold", SCPI_BOTH, dividerThreshold},
    scpi_row(D "ROSCillator:TUNE", SCPI_BOTH,
             scpi_uint32(&Device_getAbsoluteRoscTuning, nullptr, nullptr, &Device_setAbsoluteRoscTuning)),

    {D "SPI1:CSDelay", SCPI_SETTING, spiTiming<vlspiSetChipSelectDelay>},
    {D "SPI1:DIVider", SCPI_SETTING, spiTiming<vlspiSetBitrateDivider>},

    {D "SUPPly[n]:CURRent:ADC", SCPI_QUERY, supplyCurrent},
    {D "SUPPly[n]:VOLTage:DAC", SCPI_ANY, supplyDac},

    scpi_row(D "TEMPerature", SCPI_QUERY, scpi_float(&Device_getContTemperature, nullptr, nullptr, nullptr)),
    scpi_row(D "TEMPerature:CONTroller", SCPI_QUERY,
             scpi_float(&Device_getContTemperature, nullptr, nullptr, nullptr)),
    scpi_row(D "TEMPerature:FPGA", SCPI_QUERY, scpi_float(&Device_getTAVOFPGATemp, nullptr, nullptr, nullptr)),
    {D "TEMPerature:ALL", SCPI_QUERY, temperatureList},
    scpi_row(D "TEMPerature:NCAL", SCPI_QUERY,
             scpi_double(&Device_getNoiseCalTemperature, nullptr, nullptr, nullptr)),

    {D "VOUT:POSitive", SCPI_SETTING, calledInt<&Device_setVoutPos>},
    {D "VOUT:NEGative", SCPI_SETTING, calledInt<&Device_setVoutNeg>},
    {D "VOUT:VPOSitive", SCPI_SETTING, outputVoltage<&Device_setVoutIntPosVoltage>},
    {D "VOUT:VNEGative", SCPI_SETTING, outputVoltage<&Device_setVoutIntNegVoltage>},

    scpi_row(D "VVA:B3B4", SCPI_SETTING, scpi_uint32(nullptr, nullptr, nullptr, &Device_setB3b4Vva)),
    scpi_row(D "VVA:IN", SCPI_SETTING, scpi_uint32(nullptr, nullptr, nullptr, &Device_setInputVva)),
    scpi_row(D "VVA:LIMit", SCPI_BOTH, scpi_uint32(&Device_getVvaLimit, nullptr, nullptr, &Device_setVvaLimit)),
    scpi_row(D "VVA:SENSitivity", SCPI_BOTH,
             scpi_uint32(&Device_getVvaSensitivity, nullptr, nullptr, &Device_setVvaSensitivity)),

    {D "LOCKhelper:VOLTage", SCPI_SETTING, unreported<&Device_setLockhelperVoltage, float>},
    {D "MUX:DIVider", SCPI_SETTING, unreported<&Device_setMuxDivider, int>},
};

#undef D

}  // namespace

// Gives the const table external linkage, which a namespace-scope const object lacks by default in
// C++.
extern const ScpiTable scpi_diag_board_table;
// Built from the whole kRows array, in the same way as the DIAGnostic table.
const ScpiTable scpi_diag_board_table = scpi_table(kRows);
