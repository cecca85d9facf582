// The optional root branch [SOURce[n]:] and the analyzer's source settings:
// FREQuency, POWer, ROSCillator, SUPPly[n], TUNE, LO1, LO2, SELect, LFOutput
// and FCP. The generator groups of the branch keep their own tables; the
// children row fixes where each lands.
#include <cstdio>
#include <cstring>
#include <iterator>

#include "foundation/hcupdate.h"
#include "foundation/printd.h"
#include "foundation/scpi_errors.h"
#include "remote/scpi_analyse.h"
#include "remote/scpi_parser.h"
#include "remote/scpi_stringconv.h"
#include "scpi_tree/scpi_tree.h"

namespace {

// Room of POWer:ATTenuation:LIST; the answer room ends the list long before.
constexpr int kAttenuationValues = 64;




// The query answers "%d" of the registered entry; the setting takes one
// boolean and calls on or off, both needed, dropping their result.
void boolText(ScpiWalk* w, int (*query)(Device*), int (*on)(Device*), int (*off)(Device*)) {
  // Queries and settings split here. The query path never touches on or off, so a row whose query
  // entry alone is registered still answers.
  if (scpi_tree_isQuery(w)) {
    // w->error is written only when the query entry is registered and scpi_tree_noParameter
    // passes. An unregistered entry returns at once, before any parameter test.
    if (DEVICE_REGISTERED(query) && scpi_tree_noParameter(w)) w->error = scpi_tree_answer(w, "%d", query(w->device));
    return;
  }
  // Both entries are checked before the parameter is read. If either one is missing, the setting
  // returns with w->error unchanged and the parameter left unparsed.
  if (!DEVICE_REGISTERED(on) || !DEVICE_REGISTERED(off)) return;
  char* p = nullptr;
  int value = 0;
  // When scpi_tree_oneParameter reports false, the setting stops and no conversion is attempted.
  if (!scpi_tree_oneParameter(w, &p)) return;
  // The parse result becomes the command's error, and value is used only when it is 0. Any nonzero
  // value picks on, e.g. a parsed 1 calls on and 0 calls off.
  w->error = scpi_str2bool(p, &value);
  if (w->error != 0) return;
  if (value)
    on(w->device);
  else
    off(w->device);
}

// Installed as the gate of the branch row in kRows; it passes the walk, 0 and
// Device_setSourceIndex on to scpi_tree_suffixGate.
int sourceGate(ScpiWalk* w) { return scpi_tree_suffixGate(w, 0, Device_setSourceIndex); }

// ---- FREQuency ------------------------------------------------------------------

void frequencyExact(ScpiWalk* w) {
  // Trace output that is printed on every call of this leaf, before the answer is built.
  printd("FREQ:EXAC\n");
  // Only the getter is given; min, max and setter are null, which matches the row's SCPI_QUERY
  // kind. scpi_node_freq therefore has just the exact frequency to answer with.
  scpi_node_freq(SCPI_NODE_ARGS(w), Device_getFrequencyExact, nullptr, nullptr, nullptr);
}

// The "?" form only checks that no parameter was given.
void frequencyMeasure(ScpiWalk* w) {
  // The order matters: scpi_tree_noParameter runs before the query test, so both forms are checked
  // for a stray parameter and only the setting form goes on.
  if (!scpi_tree_noParameter(w) || scpi_tree_isQuery(w)) return;
  // An unregistered measurement entry is reported as an undefined header; otherwise the entry's
  // own result becomes the error.
  w->error = DEVICE_REGISTERED(Device_measureFrequency) ? Device_measureFrequency(w->device) : kScpiUndefinedHeader;
}

// ---- POWer ----------------------------------------------------------------------

void alcState(ScpiWalk* w) { boolText(w, Device_isAlcEnabled, Device_enableAlc, Device_disableAlc); }

// Every failure of the setting is -224; its entry's result is dropped.
void alcBandwidth(ScpiWalk* w) {
  if (scpi_tree_isQuery(w)) {
    // LOW is answered when Device_isAlcBandwidthLow returns nonzero and HIGH otherwise, so the
    // query needs no separate test for the high setting.
    if (DEVICE_REGISTERED(Device_isAlcBandwidthLow) && scpi_tree_noParameter(w))
      w->error = scpi_tree_answerText(w, Device_isAlcBandwidthLow(w->device) ? "LOW" : "HIGH");
    return;
  }
  char* p = nullptr;
  // Preset before parsing so each early return below keeps it. The one path that clears it is a
  // registered entry actually being called.
  w->error = kScpiIllegalParameterValue;
  // A nonzero result from the parameter reader returns with the preset error.
  if (_scpi_getParameters(w->cursor, 1, &p) != 0) return;
  int (*entry)(Device*) = nullptr;
  // A word matching neither HIGH nor LOW leaves entry null and falls to the return below.
  if (scpi_isParam("HIGH", p))
    entry = Device_setAlcBandwidthHigh;
  else if (scpi_isParam("LOW", p))
    entry = Device_setAlcBandwidthLow;
  if (!DEVICE_REGISTERED(entry)) return;
  // The entry's result is not looked at; the error is cleared after the call whatever the entry
  // returns.
  entry(w->device);
  w->error = 0;
}

// The frame has checked the parameters (error 0 by then).
void attenuationList(ScpiWalk* w) {
  // Without the list entry the query is an undefined header, and the answer buffer is left as it
  // was.
  if (!DEVICE_REGISTERED(Device_getAvailableAttenuations)) {
    w->error = kScpiUndefinedHeader;
    return;
  }
  vlpow values[kAttenuationValues] = {};
  // count goes in as the room of values and comes back from the entry as the number of values it
  // reports.
  int count = kAttenuationValues;
  w->error = Device_getAvailableAttenuations(w->device, values, &count);
  if (w->error != 0) return;
  // A reported count above the room is cut to 64, so the loop never reads past the end of values.
  if (count > kAttenuationValues) count = kAttenuationValues;
  int length = 0;
  // Starting with an empty string means that an entry reporting zero values answers an empty text
  // of length 0.
  w->answer[0] = '\0';
  for (int i = 0; i < count; ++i) {
    char text[64];
    int n = 0;
    // Each value is formatted into text, with its length returned in n. A formatting error stops
    // the list and becomes the query's error.
    w->error = scpi_vl_pow2str(&values[i], text, sizeof text, &n);
    if (w->error != 0) break;
    // The value, its separator and the final NUL must fit.
    if (length + (i > 0 ? 1 : 0) + n >= w->answerSize) {
      // Example: with answerSize 20, length 15 and a third value of n 4, 15 + 1 + 4 = 20 reaches
      // the size and leaves no byte for the NUL. The list stops here with a query error.
      w->error = kScpiQueryError;
      break;
    }
    // The comma is written only between values, never before the first or after the last.
    if (i > 0) w->answer[length++] = ',';
    std::memcpy(w->answer + length, text, static_cast<size_t>(n));
    length += n;
    // The answer is terminated after each value, so a break still leaves a NUL-terminated list of
    // the values already copied.
    w->answer[length] = '\0';
  }
  // Set after the loop even when it broke early, so answerLength matches the text written so far.
  w->answerLength = length;
}

// ---- ROSCillator ------------------------------------------------------------

// LOWer and HIGHer ask their own entries; anything else is the frequency
// leaf's, which refuses a parameter.
void externalFrequency(ScpiWalk* w) {
  // Only the query form looks for a word; a setting goes straight to scpi_node_freq.
  if (scpi_tree_isQuery(w)) {
    // The word is read through a local copy of the cursor after skipping spaces and tabs. Nothing
    // is consumed, so the fallback below still sees the parameter.
    const char* p = w->cursor;
    while (p && (*p == ' ' || *p == '\t')) ++p;
    vlfreq* (*entry)(Device*) = nullptr;
    if (p && scpi_isParam("LOWer", p))
      entry = Device_getReferenceFrequencyLower;
    else if (p && scpi_isParam("HIGHer", p))
      entry = Device_getReferenceFrequencyHigher;
    // The query is handled here only when the word matched and its entry is registered. Otherwise,
    // e.g. a LOWer query with no lower entry, control falls through to the frequency leaf.
    if (DEVICE_REGISTERED(entry)) {
      const vlfreq* f = entry(w->device);
      // A null frequency from the entry becomes an undefined header instead of an answer.
      w->error = f ? scpi_vl_freq2str(f, w->answer, w->answerSize, &w->answerLength) : kScpiUndefinedHeader;
      return;
    }
  }
  // Serves the plain query, the setting and every query word not handled above, with min and max
  // entries giving the range.
  scpi_node_freq(SCPI_NODE_ARGS(w), Device_getReferenceFrequency, Device_getReferenceFrequencyMin,
                 Device_getReferenceFrequencyMax, Device_setReferenceFrequency);
}

// The index of each name is the mode number sent to and read from the device entries: LN is 0,
// NORM 1, HSENS 2, LNPLL 3 and REF 4.
constexpr const char* kInternalModes[] = {"LN", "NORM", "HSENS", "LNPLL", "REF"};

void internalMode(ScpiWalk* w) {
  if (scpi_tree_isQuery(w)) {
    // An unregistered getter returns with w->error untouched.
    if (!DEVICE_REGISTERED(Device_getInternalReferenceSelection)) return;
    const int mode = Device_getInternalReferenceSelection(w->device);
    // Cleared first, so a mode number outside 0..4 ends with error 0 and no answer text.
    w->error = 0;
    if (mode >= 0 && mode < static_cast<int>(std::size(kInternalModes)))
      w->error = scpi_tree_answerText(w, kInternalModes[mode]);
    return;
  }
  if (!DEVICE_REGISTERED(Device_setInternalReferenceSelection)) return;
  char* p = nullptr;
  // A failure of the parameter reader is reported as an undefined header rather than as a
  // parameter error.
  if (_scpi_getParameters(w->cursor, 1, &p) != 0) {
    w->error = kScpiUndefinedHeader;
    return;
  }
  // Preset for the no-match case: a word that is none of the five names keeps this error.
  w->error = kScpiUndefinedHeader;
  // Names are tried in table order and the first match wins; e.g. HSENS stops at i = 2 and passes
  // 2 to the device. The setter's result then becomes the error.
  for (int i = 0; i < static_cast<int>(std::size(kInternalModes)); ++i)
    if (scpi_isParam(kInternalModes[i], p)) {
      w->error = Device_setInternalReferenceSelection(w->device, i);
      return;
    }
}

// Answers the ready state as an integer with %d. No parameter test is made, and an unregistered
// entry leaves w->error as it was.
void internalReady(ScpiWalk* w) {
  if (DEVICE_REGISTERED(Device_isInternalReferenceReady))
    w->error = scpi_tree_answer(w, "%d", Device_isInternalReferenceReady(w->device));
}

// Same pattern as internalReady, applied to the phase-lock state.
void referenceLocked(ScpiWalk* w) {
  if (DEVICE_REGISTERED(Device_isReferencePhaselocked))
    w->error = scpi_tree_answer(w, "%d", Device_isReferencePhaselocked(w->device));
}

void sourceAvailable(ScpiWalk* w) {
  struct Source {
    // Holds the address of each entry variable, and the test dereferences it when the query runs.
    // The answer therefore follows whatever is registered at that moment.
    int (*const* set)(Device*);
    const char* word;
  };
  // The order of this array fixes the order of the words in the answer.
  const Source sources[] = {
      {&Device_setReferenceSourceInternal, ",INT"},
      {&Device_setReferenceSourceExternal, ",EXT"},
      {&Device_setReferenceSourceExternalAmpAtt, ",EXTA"},
      {&Device_setReferenceSourceSlave, ",SLAV"},
      {&Device_setReferenceSourceFreeRun, ",FREE"},
      {&Device_setReferenceSourceExternalVariable, ",EXTV"},
      {&Device_setReferenceSourceExternalSysClock, ",EXTS"},
  };
  // The answer always starts with 0, and each registered source adds its short word. For example,
  // with only the internal and external entries registered the answer is 0,INT,EXT.
  char text[64] = "0";
  // strncat is bounded by the room left in text. With all seven entries registered the answer is
  // 0,INT,EXT,EXTA,SLAV,FREE,EXTV,EXTS, which is 34 characters and well inside 64.
  for (const Source& s : sources)
    if (DEVICE_REGISTERED(*s.set)) std::strncat(text, s.word, sizeof text - std::strlen(text) - 1);
  w->error = scpi_tree_answerText(w, text);
}

// ---- LFOutput, FCP, TUNE --------------------------------------------------------

void lfoState(ScpiWalk* w) { boolText(w, Device_isFuncoutEnabled, Device_enableFuncout, Device_disableFuncout); }

void fcpMode(ScpiWalk* w) {
  if (scpi_tree_isQuery(w)) {
    // A query that carries a parameter returns before w->error is written.
    if (!scpi_tree_noParameter(w)) return;
    // Preset so that a device reporting neither mode answers an undefined header.
    w->error = kScpiUndefinedHeader;
    // The mode is read through scpi_isEnumElement with the device's test entries, 8 bits before
    // 16.
    if (scpi_isEnumElement(Device_isFcpMode8bits))
      w->error = scpi_tree_answerText(w, "8");
    else if (scpi_isEnumElement(Device_isFcpMode16bits))
      w->error = scpi_tree_answerText(w, "16");
    return;
  }
  char* p = nullptr;
  if (!scpi_tree_oneParameter(w, &p)) return;
  unsigned bits = 0;
  // The words 8Bits and 16Bits are tried before any number. Any other text is parsed as an
  // unsigned number, and a parse error ends the setting with that error.
  if (scpi_isParam("8Bits", p))
    bits = 8;
  else if (scpi_isParam("16Bits", p))
    bits = 16;
  else if ((w->error = scpi_str2uint(p, &bits)) != 0)
    return;
  // Only 8 and 16 reach a setter; e.g. 32 parsed from the text gives an illegal parameter value.
  // The result of scpi_setEnumElement becomes the error.
  if (bits == 8)
    w->error = scpi_setEnumElement(Device_setFcpMode8bits);
  else if (bits == 16)
    w->error = scpi_setEnumElement(Device_setFcpMode16bits);
  else
    w->error = kScpiIllegalParameterValue;
}

// Called without the registration test; its result is dropped.
void tunePolarity(ScpiWalk* w) {
  char* p = nullptr;
  if (!scpi_tree_oneParameter(w, &p)) return;
  // Only INVerted (1) and NORMal (0) reach the entry; any other word returns with w->error
  // unchanged.
  if (scpi_isParam("INVerted", p))
    Device_setCPPolarity(w->device, 1);
  else if (scpi_isParam("NORMal", p))
    Device_setCPPolarity(w->device, 0);
}

// ---- Enumerations ---------------------------------------------------------------

constexpr ScpiEnumValue kFrequencyModes[] = {
    {"FIXed", "FIX", &Device_isFrequencyModeFixed, &Device_setFrequencyModeFixed},
    {"CW", "FIX", &Device_isFrequencyModeFixed, &Device_setFrequencyModeFixed},
    {"SWEep", "SWE", &Device_isFrequencyModeSweep, &Device_setFrequencyModeSweep},
    {"LIST", "LIST", &Device_isFrequencyModeList, &Device_setFrequencyModeList},
    {"CHIRp", "CHIR", &Device_isFrequencyModeChirp, &Device_setFrequencyModeChirp},
};
// Each row gives a name word, a second word, and the test and set entries for that value. This
// table feeds the FREQuency:RESolution row through scpi_enum.
constexpr ScpiEnumValue kResolutions[] = {
    {"LOW", "LOW", &Device_isFrequencyResolutionLow, &Device_setFrequencyResolutionLow},
    {"HIGH", "HIGH", &Device_isFrequencyResolutionHigh, &Device_setFrequencyResolutionHigh},
};
// Feeds the POWer:ALC:CONTroller row, which is marked SCPI_MARK_NO_MATCH_0 like the other mode
// rows.
constexpr ScpiEnumValue kAlcControllers[] = {
    {"INTernal", "INT", &Device_isAlcControllerInternal, &Device_setAlcControllerInternal},
    {"EXTernal", "EXT", &Device_isAlcControllerExternal, &Device_setAlcControllerExternal},
};
// FIXed and CW are two names for the same fixed power mode: both rows share the second word FIX
// and the same entries, as in kFrequencyModes.
constexpr ScpiEnumValue kPowerModes[] = {
    {"FIXed", "FIX", &Device_isPowerModeFixed, &Device_setPowerModeFixed},
    {"CW", "FIX", &Device_isPowerModeFixed, &Device_setPowerModeFixed},
    {"SWEep", "SWE", &Device_isPowerModeSweep, &Device_setPowerModeSweep},
    {"LIST", "LIST", &Device_isPowerModeList, &Device_setPowerModeList},
};
// DIRect and CDIRect use the direct IF and direct count entries rather than reference source
// entries. EXTSysclock and CIN both reach the system clock entries and share the second word CIN.
constexpr ScpiEnumValue kReferenceSources[] = {
    {"INTernal", "INT", &Device_isReferenceSourceInternal, &Device_setReferenceSourceInternal},
    {"EXTernal", "EXT", &Device_isReferenceSourceExternal, &Device_setReferenceSourceExternal},
    {"DIRect", "DIR", &Device_isDirectIF, &Device_setDirectIF},
    {"CDIRect", "CDIR", &Device_isDirectCNT, &Device_setDirectCNT},
    {"EXTAmpatt", "EXTA", &Device_isReferenceSourceExternalAmpAtt, &Device_setReferenceSourceExternalAmpAtt},
    {"SLAVe", "SLAV", &Device_isReferenceSourceSlave, &Device_setReferenceSourceSlave},
    {"FREErun", "FREE", &Device_isReferenceSourceFreeRun, &Device_setReferenceSourceFreeRun},
    {"EXTVariable", "EXTV", &Device_isReferenceSourceExternalVariable,
     &Device_setReferenceSourceExternalVariable},
    {"EXTSysclock", "CIN", &Device_isReferenceSourceExternalSysClock, &Device_setReferenceSourceExternalSysClock},
    {"CIN", "CIN", &Device_isReferenceSourceExternalSysClock, &Device_setReferenceSourceExternalSysClock},
};
// Shapes of the LFOutput:SHAPe row, one row per shape.
constexpr ScpiEnumValue kLfoShapes[] = {
    {"SINE", "SINE", &Device_isLfgShapeSine, &Device_setLfgShapeSine},
    {"TRIangle", "TRI", &Device_isLfgShapeTriangle, &Device_setLfgShapeTriangle},
    {"SQUare", "SQU", &Device_isLfgShapeSquare, &Device_setLfgShapeSquare},
};
// Unlike the other tables, each second word here repeats its first word in full, mixed case
// included.
constexpr ScpiEnumValue kLfoSources[] = {
    {"PULM", "PULM", &Device_isFuncoutSourcePulm, &Device_setFuncoutSourcePulm},
    {"LFGenerator", "LFGenerator", &Device_isFuncoutSourceLfg, &Device_setFuncoutSourceLfg},
    {"TRIGger", "TRIGger", &Device_isFuncoutSourceTrigger, &Device_setFuncoutSourceTrigger},
    {"LOW", "LOW", &Device_isFuncoutSourceLow, &Device_setFuncoutSourceLow},
    {"HIGH", "HIGH", &Device_isFuncoutSourceHigh, &Device_setFuncoutSourceHigh},
    {"DAC", "DAC", &Device_isFuncoutSourceDac, &Device_setFuncoutSourceDac},
};

// Rows CENTer, SPAN, STARt and STOP each carry this whole list. A setting of any one of them
// therefore lists all four pushes, not only its own.
constexpr ScpiPush kFrequencyRangePushes[] = {hcupdate_frequencyCenter, hcupdate_frequencySpan,
                                              hcupdate_frequencyStart, hcupdate_frequencyStop};
// Wraps the four pushes as one list value that the four range rows can share.
constexpr ScpiPushList kRange = scpi_pushes(kFrequencyRangePushes);

// Joined to each pattern by string literal concatenation; e.g. S "SELect" becomes
// "[SOURce[n]:]SELect". It is undefined right after the table.
#define S "[SOURce[n]:]"

// The children row and the branch row with sourceGate come first. Several patterns are aliases
// bound to identical handlers: FREQuency[:CW] and [:FIXed], ALC:BANDwidth and ALC:BWIDth,
// INTernal:TUNE and TUNing, and ROSCillator:COUT and SYSReference:OUTPut.
const ScpiRow kRows[] = {
    scpi_children(S, "AM CARRier CHIRp CORRection COUPling DME FCP FM FREQuency FSK ILS LFOutput LIST LO1 LO2 "
                     "NOISe PHASe PM POWer PULM ROSCillator SUPPly[n] TUNE SELect SWEep VOR"),
    {S, SCPI_ROW_BRANCH, nullptr, nullptr, sourceGate},

    // FREQuency
    scpi_row(S "FREQuency:CENTer", SCPI_BOTH,
             scpi_freq(&Device_getFrequencyCenter, &Device_getFrequencyMin, &Device_getFrequencyMax,
                       &Device_setFrequencyCenter),
             kRange),
    scpi_row(S "FREQuency[:CW]", SCPI_BOTH,
             scpi_freq(&Device_getFrequencyFixed, &Device_getFrequencyMin, &Device_getFrequencyMax,
                       &Device_setFrequencyFixed),
             hcupdate_frequencyFixed),
    scpi_row(S "FREQuency[:FIXed]", SCPI_BOTH,
             scpi_freq(&Device_getFrequencyFixed, &Device_getFrequencyMin, &Device_getFrequencyMax,
                       &Device_setFrequencyFixed),
             hcupdate_frequencyFixed),
    scpi_row(S "FREQuency:AUTO", SCPI_BOTH,
             scpi_bool(&Device_isFrequencyModeAuto, &Device_enableFrequencyModeAuto,
                       &Device_disableFrequencyModeAuto)),
    {S "FREQuency:EXACt", SCPI_QUERY, frequencyExact},
    {S "FREQuency:MEAS", SCPI_BOTH, frequencyMeasure},
    scpi_row(S "FREQuency:MEAS:CMINimum", SCPI_BOTH,
             scpi_uint32(&Device_getCounterMinimum, nullptr, nullptr, &Device_setCounterMinimum)),
    // Matched, and nothing more: every form stays an undefined header.
    {S "FREQuency:MEAS:TIMEout", SCPI_ANY},
    scpi_row(S "FREQuency:MODE", SCPI_BOTH, scpi_enum(kFrequencyModes), hcupdate_frequencyMode,
             SCPI_MARK_NO_MATCH_0),
    scpi_row(S "FREQuency:PREscaler", SCPI_BOTH,
             scpi_uint32(&Device_getPrescaler, nullptr, nullptr, &Device_setPrescaler)),
    scpi_row(S "FREQuency:PREscaler:AUTO", SCPI_BOTH,
             scpi_bool(&Device_isAutoPrescaler, &Device_enableAutoPrescaler, &Device_disableAutoPrescaler)),
    scpi_row(S "FREQuency:RESolution", SCPI_BOTH, scpi_enum(kResolutions)),
    scpi_row(S "FREQuency:ROUNding", SCPI_BOTH,
             scpi_bool(&Device_isFrequencyRoundingEnabled, &Device_enableFrequencyRounding,
                       &Device_disableFrequencyRounding)),
    scpi_row(S "FREQuency:SPAN", SCPI_BOTH,
             scpi_freq(&Device_getFrequencySpan, &Device_getFrequencySpanMin, &Device_getFrequencySpanMax,
                       &Device_setFrequencySpan),
             kRange),
    scpi_row(S "FREQuency:STARt", SCPI_BOTH,
             scpi_freq(&Device_getFrequencyStart, nullptr, nullptr, &Device_setFrequencyStart), kRange),
    scpi_row(S "FREQuency:STEP", SCPI_BOTH,
             scpi_freq(&Device_getFrequencyStep, nullptr, nullptr, &Device_setFrequencyStep)),
    scpi_row(S "FREQuency:STOP", SCPI_BOTH,
             scpi_freq(&Device_getFrequencyStop, nullptr, nullptr, &Device_setFrequencyStop), kRange),
    scpi_row(S "FREQuency:TRIGger[:STATe]", SCPI_BOTH,
             scpi_bool(&Device_isCwTriggerEnabled, &Device_enableCwTrigger, &Device_disableCwTrigger)),

    // POWer
    {S "POWer:ALC[:STATe]", SCPI_BOTH, alcState},
    {S "POWer:ALC:BANDwidth", SCPI_BOTH, alcBandwidth},
    scpi_row(S "POWer:ALC:BANDwidth:AUTO", SCPI_BOTH,
             scpi_bool(&Device_isAlcBandwidthAuto, &Device_enableAlcBandwidthAuto, &Device_disableAlcBandwidthAuto)),
    {S "POWer:ALC:BWIDth", SCPI_BOTH, alcBandwidth},
    scpi_row(S "POWer:ALC:BWIDth:AUTO", SCPI_BOTH,
             scpi_bool(&Device_isAlcBandwidthAuto, &Device_enableAlcBandwidthAuto, &Device_disableAlcBandwidthAuto)),
    scpi_row(S "POWer:ALC:CONTroller", SCPI_BOTH, scpi_enum(kAlcControllers), nullptr, SCPI_MARK_NO_MATCH_0),
    scpi_row(S "POWer:ALC:CONTroller:CENTer", SCPI_BOTH,
             scpi_double(&Device_getAlcControllerCenter, &Device_getAlcControllerCenterMin,
                         &Device_getAlcControllerCenterMax, &Device_setAlcControllerCenter)),
    scpi_row(S "POWer:ALC:CONTroller:SENSitivity", SCPI_BOTH,
             scpi_double(&Device_getAlcControllerSensitivity, &Device_getAlcControllerSensitivityMin,
                         &Device_getAlcControllerSensitivityMax, &Device_setAlcControllerSensitivity)),
    scpi_row(S "POWer:ALC:HOLD", SCPI_BOTH,
             scpi_bool(&Device_isAlcHoldEnabled, &Device_enableAlcHold, &Device_disableAlcHold)),
    scpi_row(S "POWer:ALC:HOLD:AUTO", SCPI_BOTH,
             scpi_bool(&Device_isAlcHoldAutoEnabled, &Device_enableAlcHoldAuto, &Device_disableAlcHoldAuto)),
    scpi_row(S "POWer:ALC:HOLD:DELay", SCPI_BOTH,
             scpi_time(&Device_getAlcHoldDelay, &Device_getAlcHoldDelayMin, &Device_getAlcHoldDelayMax,
                       &Device_setAlcHoldDelay)),
    scpi_row(S "POWer:ALC:LOWNoise", SCPI_BOTH,
             scpi_bool(&Device_isAlcLownoiseEnabled, &Device_enableAlcLownoise, &Device_disableAlcLownoise)),
    scpi_row(S "POWer:ATTenuation", SCPI_BOTH,
             scpi_pow(&Device_getAttenuation, &Device_getAttenuationMin, &Device_getAttenuationMax,
                      &Device_setAttenuation)),
    scpi_row(S "POWer:ATTenuation:AUTO", SCPI_BOTH,
             scpi_bool(&Device_isAutoAttenuationEnabled, &Device_enableAutoAttenuation,
                       &Device_disableAutoAttenuation)),
    scpi_row(S "POWer:ATTenuation:AUTO:CROSsing", SCPI_QUERY,
             scpi_bool(&Device_isExternalAttenuatorCrossing, nullptr, nullptr)),
    scpi_row(S "POWer:ATTenuation:LIMit", SCPI_BOTH,
             scpi_pow(&Device_getAttenuationLimit, nullptr, nullptr, &Device_setAttenuationLimit)),
    {S "POWer:ATTenuation:LIST", SCPI_QUERY_NO_PARAMETERS, attenuationList},
    scpi_row(S "POWer:ATTenuation:REFPower", SCPI_BOTH,
             scpi_pow(&Device_getAttenuationReferencePower, nullptr, nullptr, &Device_setAttenuationReferencePower)),
    scpi_row(S "POWer[:LEVel][:IMMediate][:AMPLitude]", SCPI_BOTH,
             scpi_pow(&Device_getPowerFixed, &Device_getPowerMin, &Device_getPowerMax, &Device_setPowerFixed),
             hcupdate_powerFixed),
    scpi_row(S "POWer:MODE", SCPI_BOTH, scpi_enum(kPowerModes), hcupdate_powerMode, SCPI_MARK_NO_MATCH_0),
    scpi_row(S "POWer:RAW", SCPI_QUERY, scpi_pow(&Device_getPowerRaw, nullptr, nullptr, nullptr)),
    scpi_row(S "POWer:REF", SCPI_QUERY, scpi_pow(&Device_getREFPower, nullptr, nullptr, nullptr)),
    scpi_row(S "POWer:STARt", SCPI_BOTH,
             scpi_pow(&Device_getPowerStart, nullptr, nullptr, &Device_setPowerStart), hcupdate_powerStart),
    scpi_row(S "POWer:STEP", SCPI_QUERY,
             scpi_pow(&Device_getPowerStep, &Device_getPowerStepMin, &Device_getPowerStepMax, nullptr)),
    scpi_row(S "POWer:STOP", SCPI_BOTH,
             scpi_pow(&Device_getPowerStop, nullptr, nullptr, &Device_setPowerStop), hcupdate_powerStop),
    scpi_row(S "POWer:VARiate", SCPI_SETTING, scpi_pow(nullptr, nullptr, nullptr, &Device_variateHoldPower)),

    // ROSCillator
    scpi_row(S "ROSCillator:COUT[:STATe]", SCPI_BOTH,
             scpi_bool(&Device_isSysClockOutputEnabled, &Device_enableSysClockOutput, &Device_disableSysClockOutput)),
    {S "ROSCillator:EXTernal:FREQuency", SCPI_BOTH, externalFrequency, hcupdate_roscExtFreq},
    scpi_row(S "ROSCillator:EXTernal:FREQuency:JUMP", SCPI_SETTING,
             scpi_freq(nullptr, nullptr, nullptr, &Device_setReferenceFrequencyJump), hcupdate_roscExtFreq),
    scpi_row(S "ROSCillator:EXTernal:VARiable:FREQuency", SCPI_BOTH,
             scpi_freq(&Device_getReferenceFrequencyVariable, &Device_getReferenceFrequencyVariableMin,
                       &Device_getReferenceFrequencyVariableMax, &Device_setReferenceFrequencyVariable),
             hcupdate_roscExtVarFreq),
    scpi_row(S "ROSCillator:INTernal:STATe", SCPI_SETTING, scpi_bool(nullptr, &Device_enableOCXO, &Device_disableOCXO),
             nullptr, SCPI_MARK_CALLED | SCPI_MARK_NOT_REPORTED),
    scpi_row(S "ROSCillator:INTernal:TUNE", SCPI_BOTH,
             scpi_double(&Device_getInternalReferenceTuning, &Device_getInternalReferenceTuningMin,
                         &Device_getInternalReferenceTuningMax, &Device_setInternalReferenceTuning)),
    scpi_row(S "ROSCillator:INTernal:TUNing", SCPI_BOTH,
             scpi_double(&Device_getInternalReferenceTuning, &Device_getInternalReferenceTuningMin,
                         &Device_getInternalReferenceTuningMax, &Device_setInternalReferenceTuning)),
    {S "ROSCillator:INTernal:MODE", SCPI_BOTH, internalMode},
    {S "ROSCillator:INTernal:MODE:READY", SCPI_QUERY, internalReady},
    {S "ROSCillator:LOCKed", SCPI_QUERY, referenceLocked},
    scpi_row(S "ROSCillator:LOCKed:TEST", SCPI_EVENT, scpi_call(&Device_checkReferencePhaselock)),
    scpi_row(S "ROSCillator:OUTPut[:STATe]", SCPI_BOTH,
             scpi_bool(&Device_isReferenceOutputEnabled, &Device_enableReferenceOutput,
                       &Device_disableReferenceOutput),
             hcupdate_roscOutp),
    scpi_row(S "ROSCillator:OUTPut:FREQuency", SCPI_BOTH,
             scpi_freq(&Device_getReferenceOutputFrequency, &Device_getReferenceOutputFrequencyMin,
                       &Device_getReferenceOutputFrequencyMax, &Device_setReferenceOutputFrequency),
             hcupdate_roscOutpFreq),
    scpi_row(S "ROSCillator:SOURce", SCPI_BOTH, scpi_enum(kReferenceSources), hcupdate_roscSour,
             SCPI_MARK_PARAMETER_113),
    {S "ROSCillator:SOURce:AVAIlable", SCPI_QUERY, sourceAvailable},
    scpi_row(S "ROSCillator:SYSReference:OUTPut[:STATe]", SCPI_BOTH,
             scpi_bool(&Device_isSysClockOutputEnabled, &Device_enableSysClockOutput, &Device_disableSysClockOutput)),

    // SUPPly[n] and TUNE
    scpi_row(S "SUPPly[n]:CURRent", SCPI_BOTH,
             scpi_index_double(&Device_getSupplyOutputCurrent, &Device_getSupplyOutputCurrentMin,
                               &Device_getSupplyOutputCurrentMax, &Device_setSupplyOutputCurrent)),
    scpi_row(S "SUPPly[n]:STATe", SCPI_BOTH,
             scpi_index_bool(&Automeasure_config_isSupplyOutputEnabled, &Automeasure_config_enableSupplyOutput,
                             &Automeasure_config_disableSupplyOutput)),
    scpi_row(S "SUPPly[n]:VOLTage", SCPI_BOTH,
             scpi_index_double(&Automeasure_config_getSupplyVoltage, &Automeasure_config_getSupplyVoltageMin,
                               &Automeasure_config_getSupplyVoltageMax, &Automeasure_config_setSupplyVoltage)),
    scpi_row(S "TUNE:EXTernal:VOLTage", SCPI_BOTH,
             scpi_double(&Automeasure_config_getTuneExtRefVoltage, nullptr, nullptr,
                         &Automeasure_config_setTuneExtRefVoltage)),
    scpi_row(S "TUNE:DUT:VOLTage", SCPI_BOTH,
             scpi_double(&Automeasure_config_getTuneDutVoltage, nullptr, nullptr, &Automeasure_config_setTuneDutVoltage)),
    scpi_row(S "TUNE:DUT:STATus", SCPI_BOTH,
             scpi_bool(&Automeasure_config_isTuneDutVoltageEnabled, &Automeasure_config_enableTuneDutVoltage,
                       &Automeasure_config_disableTuneDutVoltage)),
    scpi_row(S "TUNE:REFerence[n]:MINimum", SCPI_BOTH,
             scpi_index_double(&Automeasure_config_getTuneExtRefMinVoltage, nullptr, nullptr,
                               &Automeasure_config_setTuneExtRefMinVoltage)),
    scpi_row(S "TUNE:REFerence[n]:MAXimum", SCPI_BOTH,
             scpi_index_double(&Automeasure_config_getTuneExtRefMaxVoltage, nullptr, nullptr,
                               &Automeasure_config_setTuneExtRefMaxVoltage)),
    scpi_row(S "TUNE:VOLTage", SCPI_BOTH,
             scpi_double(&Automeasure_config_getTuneIntRefVoltage, nullptr, nullptr,
                         &Automeasure_config_setTuneIntRefVoltage)),
    {S "TUNE:POLarity", SCPI_SETTING, tunePolarity},

    // LO1, LO2, SELect
    scpi_row(S "LO1:STATe", SCPI_BOTH, scpi_bool(&Device_isTAVOLO1Enabled, &Device_enableTAVOLO1, &Device_disableTAVOLO1)),
    scpi_row(S "LO1:FREQ", SCPI_BOTH,
             scpi_double(&Device_getTAVOLO1Frequency, &Device_getTAVOLO1FrequencyMin, &Device_getTAVOLO1FrequencyMax,
                         &Device_setTAVOLO1Frequency)),
    scpi_row(S "LO2:STATe", SCPI_BOTH, scpi_bool(&Device_isTAVOLO2Enabled, &Device_enableTAVOLO2, &Device_disableTAVOLO2)),
    scpi_row(S "LO2:FREQ", SCPI_BOTH,
             scpi_double(&Device_getTAVOLO2Frequency, &Device_getTAVOLO2FrequencyMin, &Device_getTAVOLO2FrequencyMax,
                         &Device_setTAVOLO2Frequency)),
    scpi_row(S "SELect", SCPI_BOTH,
             scpi_int32(&Device_getDefaultSourceIndex, &Device_getSourceIndexMin, &Device_getSourceIndexMax,
                        &Device_setDefaultSourceIndex)),

    // LFOutput and FCP
    scpi_row(S "LFOutput:AMPLitude", SCPI_BOTH,
             scpi_double(&Device_getLfgAmplitude, nullptr, nullptr, &Device_setLfgAmplitude), hcupdate_lfoAmplitude),
    scpi_row(S "LFOutput:DAC", SCPI_SETTING, scpi_uint32(nullptr, nullptr, nullptr, &Device_setFuncoutDac)),
    scpi_row(S "LFOutput:FREQuency", SCPI_BOTH,
             scpi_freq(&Device_getLfgFrequency, &Device_getLfgFrequencyMin, &Device_getLfgFrequencyMax,
                       &Device_setLfgFrequency),
             hcupdate_lfoFrequency),
    scpi_row(S "LFOutput:SHAPe", SCPI_BOTH, scpi_enum(kLfoShapes), hcupdate_lfoShape, SCPI_MARK_NO_MATCH_0),
    scpi_row(S "LFOutput:SOURce", SCPI_BOTH, scpi_enum(kLfoSources), hcupdate_lfoSource, SCPI_MARK_NO_MATCH_0),
    {S "LFOutput:STATe", SCPI_BOTH, lfoState, hcupdate_lfoState},
    {S "FCP:MODE", SCPI_BOTH, fcpMode},
    scpi_row(S "FCP:CONTrol:AMPLitude", SCPI_BOTH,
             scpi_bool(&Device_isFcpAmplCtrlEnabled, &Device_enableFcpAmplCtrl, &Device_disableFcpAmplCtrl)),
    scpi_row(S "FCP:CONTrol:FREQuency", SCPI_BOTH,
             scpi_bool(&Device_isFcpFreqCtrlEnabled, &Device_enableFcpFreqCtrl, &Device_disableFcpFreqCtrl)),
    scpi_row(S "FCP:CONTrol:LIST", SCPI_BOTH,
             scpi_bool(&Device_isFcpListCtrlEnabled, &Device_enableFcpListCtrl, &Device_disableFcpListCtrl)),
};

#undef S

}  // namespace

// Declaring the object extern first gives the const table external linkage, which a
// namespace-scope const would otherwise lack, so other files can refer to it.
extern const ScpiTable scpi_source_table;
const ScpiTable scpi_source_table = scpi_table(kRows);
