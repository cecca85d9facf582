// The SENSe root: the measurement mode and the settings of every mode. Almost
// every leaf hands its entries to a typed handler; the irregular leaves are
// written out below. The walk reaches a leaf with the error at -113, so a
// leaf whose entry is unregistered leaves "Undefined header". No leaf here
// pushes to the front panel.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/printd.h"
#include "foundation/scpi_errors.h"
#include "foundation/status_registers.h"
#include "remote/scpi_analyse.h"
#include "remote/scpi_listparser.h"
#include "remote/scpi_node.h"
#include "remote/scpi_stringconv.h"
#include "scpi_tree/scpi_tree.h"

namespace {

// Configuration records the engine selects before some leaves act.
enum { kActiveRecord = 0, kBbRecord = 2, kVcoRecord = 6 };

// Keyword depths of the suffixed keywords below SENSe.
enum { kDepthVcoOffset = 4 };

// Number of PN offsets the VCO setter takes. vcoOffsets fills this many slots and leaves unsent
// ones at 0.0. A ninth value is refused with "Parameter not allowed".
constexpr int kPnOffsetSlots = 8;
// Room for the longest test-set definition text the engine writes.
constexpr int kTestSetTextSize = 4096;




// Called without the registration test: the engine's selection must precede
// the leaf whether or not anything else is registered.
void select(ScpiWalk* w, int record) { Automeasure_config_selectConfiguration(w->device, record); }

// ---- Typed leaves: the entries are template arguments, so each row names
// its own getter, limits and setter ---------------------------------------

template <auto& Get, auto& Min, auto& Max, auto& Set>
void dbl(ScpiWalk* w) {
  // Passes the walk and the four entries to the generic double handler. As a template, the leaf
  // carries its entries inside a plain ScpiLeaf, so selected<> can wrap it where a row form could
  // not be wrapped.
  scpi_node_double(SCPI_NODE_ARGS(w), Get, Min, Max, Set);
}
// Integer counterpart of dbl, used for SENSe:VCO:VOLTage:POINts behind a record selection.
template <auto& Get, auto& Min, auto& Max, auto& Set>
void i32(ScpiWalk* w) {
  scpi_node_int32(SCPI_NODE_ARGS(w), Get, Min, Max, Set);
}
// Boolean counterpart of dbl: Enable and Disable are separate entries, and the generic handler
// picks one from the parsed value. It is used for the VCO test switches.
template <auto& Get, auto& Enable, auto& Disable>
void flag(ScpiWalk* w) {
  scpi_node_bool(SCPI_NODE_ARGS(w), Get, Enable, Disable);
}
// Composes a record selection with any leaf. The selection runs first, so the wrapped getter,
// limits and setter act on Record. For example, selected<kVcoRecord, ...> makes
// SENSe:VCO:VOLTage:STARt read and write record 6.
template <int Record, ScpiLeaf Leaf>
void selected(ScpiWalk* w) {
  select(w, Record);
  Leaf(w);
}
// An event: its entry's result is the error. The frame's parameter check
// has already cleared the error.
template <auto& Entry>
void event(ScpiWalk* w) {
  // With the entry missing, the error becomes "Undefined header" instead of the 0 the frame left.
  // A registered entry's return value, 0 or an error code, becomes the error unchanged.
  w->error = DEVICE_REGISTERED(Entry) ? Entry(w->device) : kScpiUndefinedHeader;
}
// Runs event's body unchanged; the SCPI_ANY row SENSe:POWer:EXECute uses it.
template <auto& Entry>
void eventAny(ScpiWalk* w) {
  event<Entry>(w);
}

// Re-detection of a value: always, once, never.
constexpr const char* kDetectWords[] = {"ALWays", "ONCe", "NEVer"};
// Indexed by the code the getter returns and parallel to kDetectWords. So code 1, set from "ONCe",
// reads back as "ONCE".
constexpr const char* kDetectAnswers[] = {"ALW", "ONCE", "NEV"};

// Setting: the code of the word (-1 when none matched, error -113).
int detectSetting(ScpiWalk* w) {
  char* p = nullptr;
  // On failure nothing is written to w->error here, and the -1 makes each caller skip its setter.
  if (!scpi_tree_oneParameter(w, &p)) return -1;
  // The first match wins and the code is the word's index, so "NEVer" gives 2.
  for (int code = 0; code < 3; ++code)
    if (scpi_isParam(kDetectWords[code], p)) return code;
  // An unrecognised word is reported as "Undefined header", the same error an unregistered entry
  // leaves.
  w->error = kScpiUndefinedHeader;
  return -1;
}

// Answers only when the getter is registered and no parameter follows.
void detectQuery(ScpiWalk* w, int (*get)(Device*)) {
  if (!DEVICE_REGISTERED(get) || !scpi_tree_noParameter(w)) return;
  const int code = get(w->device);
  // A code outside 0 to 2 writes no answer and leaves w->error as it was.
  if (code >= 0 && code < 3) w->error = scpi_tree_answerText(w, kDetectAnswers[code]);
}

template <auto& Set, auto& Get>
void detect(ScpiWalk* w) {
  // The setter's registration gates both forms, so a registered getter alone cannot be queried.
  // detectQuery checks the getter's own registration as well.
  if (!DEVICE_REGISTERED(Set)) return;
  if (scpi_tree_isQuery(w)) {
    detectQuery(w, Get);
    return;
  }
  const int code = detectSetting(w);
  // The setter's result, 0 or an error code, becomes the leaf's error. A -1 keeps w->error as
  // detectSetting left it.
  if (code >= 0) w->error = Set(w->device, code);
}

// ---- MODE -------------------------------------------------------------------

struct Word {
  const char* word;    // long form, short form in capitals
  const char* answer;  // the query's answer
  // The value exchanged with the engine. Several words may share a code, as "INT" and "NORM" do in
  // the reference tables, and answerOf returns the first row carrying a matching code.
  int code;
};

// The codes are not in table order, so answerOf scans the whole list; for example, code 6 answers
// "VCO". A code not listed here, such as 4, leaves a MODE query unanswered.
constexpr Word kModes[] = {
    {"PN", "PN", 0},    {"INTN", "INTN", 9}, {"APN", "APN", 1}, {"BN", "BN", 2}, {"VCO", "VCO", 6},
    {"TRAN", "TRAN", 5}, {"SPEC", "SPEC", 8}, {"AN", "AN", 3},   {"FN", "FN", 7},
};

// Returns the first row whose word scpi_isParam accepts for p, or null. The result points into the
// constexpr table, so it stays valid after the call.
template <int N>
const Word* wordOf(const Word (&words)[N], const char* p) {
  for (const Word& m : words)
    if (scpi_isParam(m.word, p)) return &m;
  return nullptr;
}

// Reverse lookup by code, first row wins, with null when no row carries the code. Callers treat
// null as "nothing to answer" or substitute a fixed text.
template <int N>
const char* answerOf(const Word (&words)[N], int code) {
  for (const Word& m : words)
    if (m.code == code) return m.answer;
  return nullptr;
}

// The query needs the getter registered and the setting needs the setter registered. If either is
// missing, the leaf returns with the error the walk brought in.
void mode(ScpiWalk* w) {
  if (scpi_tree_isQuery(w)) {
    if (!DEVICE_REGISTERED(Automeasure_config_getMeasurementMode) || !scpi_tree_noParameter(w)) return;
    // Answered only when the reported code appears in kModes; otherwise the incoming error stands.
    if (const char* a = answerOf(kModes, Automeasure_config_getMeasurementMode(w->device)))
      w->error = scpi_tree_answerText(w, a);
    return;
  }
  if (!DEVICE_REGISTERED(Automeasure_config_setMeasurementMode)) return;
  char* p = nullptr;
  if (!scpi_tree_oneParameter(w, &p)) return;
  const Word* m = wordOf(kModes, p);
  // An unknown word gives "Undefined header"; a known word sends its code, and the setter's result
  // becomes the error.
  w->error = m ? Automeasure_config_setMeasurementMode(w->device, m->code) : kScpiUndefinedHeader;
}

// ---- Reference oscillators ----------------------------------------------------

// Only the internal source has an answer; otherwise nothing is answered.
void adcSource(ScpiWalk* w) {
  if (scpi_tree_isQuery(w)) {
    if (!scpi_tree_noParameter(w)) return;
    // Preset so that anything but an internal source ends in "Undefined header" rather than an
    // empty answer.
    w->error = kScpiUndefinedHeader;
    if (scpi_isEnumElement(Device_isAdcReferenceSourceInternal)) w->error = scpi_tree_answerText(w, "INT");
    return;
  }
  char* p = nullptr;
  if (!scpi_tree_oneParameter(w, &p)) return;
  // Only these two words are accepted. Each maps to its own setter entry, whose result
  // scpi_setEnumElement returns as the error.
  if (scpi_isParam("INTernal", p))
    w->error = scpi_setEnumElement(Device_setAdcReferenceSource10MInternal);
  else if (scpi_isParam("EXTernal", p))
    w->error = scpi_setEnumElement(Device_setAdcReferenceSource10MExternal);
  else
    w->error = kScpiUndefinedHeader;
}

// Answers the entry's integer in decimal. With the entry unregistered, nothing is answered and the
// error stays as the walk left it.
template <auto& Entry>
void locked(ScpiWalk* w) {
  if (DEVICE_REGISTERED(Entry)) w->error = scpi_tree_answer(w, "%d", Entry(w->device));
}

// Shared by the SPECtrum:TEST and TRANsient rows, so both read and set the same source entries.
// EXT is tested before INT. If neither reports true, the preset "Undefined header" stands.
void transientSource(ScpiWalk* w) {
  if (scpi_tree_isQuery(w)) {
    if (!scpi_tree_noParameter(w)) return;
    w->error = kScpiUndefinedHeader;
    if (scpi_isEnumElement(Device_isTransientRoscillatorSourceEXT))
      w->error = scpi_tree_answerText(w, "EXT");
    else if (scpi_isEnumElement(Device_isTransientRoscillatorSourceINT))
      w->error = scpi_tree_answerText(w, "INT");
    return;
  }
  char* p = nullptr;
  if (!scpi_tree_oneParameter(w, &p)) return;
  if (scpi_isParam("EXTernal", p))
    w->error = scpi_setEnumElement(Device_setTransientRoscillatorSourceEXT);
  else if (scpi_isParam("INTernal", p))
    w->error = scpi_setEnumElement(Device_setTransientRoscillatorSourceINT);
  else
    w->error = kScpiUndefinedHeader;
}

// Adapters that cast the limit entries' results to int for scpi_node_int.
int internalReferenceMin(Device* d) { return static_cast<int>(Device_getInternalReferenceSelectionMin(d)); }
int internalReferenceMax(Device* d) { return static_cast<int>(Device_getInternalReferenceSelectionMax(d)); }

// Each adapter is passed only when its own limit entry is registered, and null otherwise. An
// adapter is therefore never handed over with a missing entry behind it.
void internalReference(ScpiWalk* w) {
  scpi_node_int(SCPI_NODE_ARGS(w), Device_getInternalReferenceSelection,
                DEVICE_REGISTERED(Device_getInternalReferenceSelectionMin) ? internalReferenceMin : nullptr,
                DEVICE_REGISTERED(Device_getInternalReferenceSelectionMax) ? internalReferenceMax : nullptr,
                Device_setInternalReferenceSelection);
}

// ---- FREQuency of the active record ------------------------------------------

void frequencyExecute(ScpiWalk* w) {
  // The DUT search acts on the active record, so that record is selected first. Without the search
  // entry, w->error keeps its incoming value, and the overload check below runs only if that value
  // is 0.
  if (DEVICE_REGISTERED(Automeasure_config_searchForDUT)) {
    select(w, kActiveRecord);
    w->error = Automeasure_config_searchForDUT(w->device);
  }
  // Decides whether the overload check can run at all; when false, the overload condition is
  // cleared below.
  const bool modeKnown = DEVICE_REGISTERED(Automeasure_config_getMeasurementMode);
  if (w->error == 0 && modeKnown) {
    // Code 3 is the code kModes gives to "AN". Only in that mode is power overload checked, and
    // the check's result replaces the search's 0.
    if (Automeasure_config_getMeasurementMode(w->device) == 3 &&
        DEVICE_REGISTERED(Automeasure_configAN_checkPowerOverload))
      w->error = Automeasure_configAN_checkPowerOverload(w->device);
  }
  // A failed search leaves no stale overload behind.
  if ((w->error != 0 || !modeKnown) && DEVICE_REGISTERED(Device_getStatusRegisters)) {
    // A null register block is skipped.
    if (DeviceStatusRegisters* regs = Device_getStatusRegisters(w->device))
      statusregister_clearCondition(&regs->questionablePower, QUES_POWER_TOO_HIGH);
  }
}

// Unlike detect, the active record is selected before either form, and the setter's result is
// discarded. A recognised word therefore always ends with error 0.
void frequencyDetect(ScpiWalk* w) {
  if (!DEVICE_REGISTERED(Automeasure_config_setRedoFrequency)) return;
  select(w, kActiveRecord);
  if (scpi_tree_isQuery(w)) {
    detectQuery(w, Automeasure_config_getRedoFrequency);
    return;
  }
  const int code = detectSetting(w);
  if (code < 0) return;
  Automeasure_config_setRedoFrequency(w->device, code);
  w->error = 0;
}

void frequencyRange(ScpiWalk* w) {
  if (scpi_tree_isQuery(w)) {
    if (!DEVICE_REGISTERED(Automeasure_config_getAutoFreqRange) || !scpi_tree_noParameter(w)) return;
    // Read as two consecutive doubles through the returned pointer.
    const double* range = Automeasure_config_getAutoFreqRange(w->device);
    // A null range from the engine is reported as "Undefined header" instead of an answer.
    if (!range) {
      w->error = kScpiUndefinedHeader;
      return;
    }
    // Writes both values in fixed format into the answer buffer and updates answerLength; the
    // formatter's result becomes the error.
    w->error = scpi_doubleArray2strf(2, range, w->answer, w->answerSize, &w->answerLength, SCPI_FMT_FIXED);
    return;
  }
  if (!DEVICE_REGISTERED(Automeasure_config_setAutoFreqRange)) return;
  char* p[2] = {};
  // Two parameters are fetched. A nonzero result stops the leaf before any conversion.
  w->error = _scpi_getParameters(w->cursor, 2, &p[0], &p[1]);
  if (w->error != 0) return;
  double range[2] = {};
  // Both values must convert, and the first failure returns with its error before the setter runs.
  // For example, with "1e6,abc" range[0] converts, then the leaf stops on range[1] and the engine
  // keeps its old range.
  for (int i = 0; i < 2; ++i) {
    w->error = scpi_str2double(p[i], &range[i]);
    if (w->error != 0) return;
  }
  w->error = Automeasure_config_setAutoFreqRange(w->device, range);
}

// ---- PN ---------------------------------------------------------------------

constexpr Word kReferenceWords[] = {
    {"INT", nullptr, 0}, {"NORM", nullptr, 0}, {"LN", nullptr, 1},
    {"HIGH", nullptr, 2}, {"EXT", nullptr, 4}, {"EXT_HC", nullptr, 5},
};
// The engine reports a reference by another numbering than it takes.
constexpr Word kReferenceAnswers[] = {
    {nullptr, "LN", 0}, {nullptr, "NORM", 1}, {nullptr, "HIGH", 2}, {nullptr, "EXT", 3}, {nullptr, "EXT_HC", 4},
};

void pnReferences(ScpiWalk* w) {
  if (scpi_tree_isQuery(w)) {
    if (!DEVICE_REGISTERED(Automeasure_configPN_getReference)) return;
    // A reported code outside 0 to 4 answers "NONE" rather than raising an error.
    const char* a = answerOf(kReferenceAnswers, Automeasure_configPN_getReference(w->device));
    w->error = scpi_tree_answerText(w, a ? a : "NONE");
    return;
  }
  char* p = nullptr;
  if (!scpi_tree_oneParameter(w, &p)) return;
  // "EXT" comes before "EXT_HC", whose short form it is.
  const Word* r = wordOf(kReferenceWords, p);
  // An unknown word is refused before the registration test, so it gives "Undefined header"
  // whether or not the setter exists.
  if (!r) {
    w->error = kScpiUndefinedHeader;
    return;
  }
  w->error = DEVICE_REGISTERED(Automeasure_configPN_setReference)
                 ? Automeasure_configPN_setReference(w->device, r->code)
                 : kScpiUndefinedHeader;
}

void pnTest(ScpiWalk* w) {
  if (scpi_tree_isQuery(w)) {
    if (!DEVICE_REGISTERED(Automeasure_getTestSetDefinition) || !scpi_tree_noParameter(w)) return;
    static char text[kTestSetTextSize];  // the main thread's only
    // Cleared first, so a getter that writes nothing still yields an empty, terminated text.
    text[0] = '\0';
    w->error = Automeasure_getTestSetDefinition(w->device, text, sizeof text);
    // Forces termination at the last byte in case the getter filled all kTestSetTextSize bytes.
    text[sizeof text - 1] = '\0';
    // Answered only on success; a failing getter's error is reported with no answer.
    if (w->error == 0) w->error = scpi_tree_answerText(w, text);
    return;
  }
  // The list parser queues its own result, also over following units.
  w->answerLength =
      paramListParser_AteTestSetCmd(w->link, w->cursor, w->answer, w->answerSize, scpi_analyse_cbufFull, 0);
  // The parser's return is kept as the answer length. The error is zeroed whatever the parser
  // found, because its outcome is already queued.
  w->error = 0;
}

// The codes go to the engine as they stand. kBbMethods shares this numbering but has no "DUT"
// word, so "DUT" under SENSe:BB:METHod gives "Undefined header".
constexpr Word kPnMethods[] = {{"SINGle", nullptr, 0}, {"DUT", nullptr, 1}, {"CC", nullptr, 2}};
constexpr Word kBbMethods[] = {{"SINGle", nullptr, 0}, {"CC", nullptr, 2}};

// Setting only. Unlike bbMethod, no record is selected before the PN setter runs.
void pnMethod(ScpiWalk* w) {
  if (!DEVICE_REGISTERED(Automeasure_configPN_setMeasurementMethod)) return;
  char* p = nullptr;
  if (!scpi_tree_oneParameter(w, &p)) return;
  const Word* m = wordOf(kPnMethods, p);
  w->error = m ? Automeasure_configPN_setMeasurementMethod(w->device, m->code) : kScpiUndefinedHeader;
}

void bbMethod(ScpiWalk* w) {
  if (!DEVICE_REGISTERED(Automeasure_configBB_setMeasurementMethod)) return;
  char* p = nullptr;
  if (!scpi_tree_oneParameter(w, &p)) return;
  // The BB record is selected only after the parameter check succeeds, so a malformed command
  // leaves the selection as it was.
  select(w, kBbRecord);
  const Word* m = wordOf(kBbMethods, p);
  w->error = m ? Automeasure_configBB_setMeasurementMethod(w->device, m->code) : kScpiUndefinedHeader;
}

// A count for a device entry that may be missing: the value is checked, the
// entry's answer is not used.
template <auto& Entry>
void count(ScpiWalk* w) {
  char* p = nullptr;
  if (!scpi_tree_oneParameter(w, &p)) return;
  unsigned value = 0;
  // Only the conversion can fail this leaf. A valid unsigned count ends with the conversion's 0
  // even when the entry is missing.
  w->error = scpi_str2uint(p, &value);
  if (w->error != 0) return;
  if (DEVICE_REGISTERED(Entry)) Entry(w->device, value);
}

void notDone(ScpiWalk* w) {
  // Reports "not implemented" only once scpi_checkMessageUnitComplete accepts the unit; otherwise
  // the error is left as it was.
  if (scpi_checkMessageUnitComplete(&w->kind)) w->error = kScpiNotImplemented;
}

void notDoneYet(ScpiWalk* w) {
  // Logs and reports "not implemented" unconditionally, whatever the parameters are.
  printd("not yet done!\n");
  w->error = kScpiNotImplemented;
}

// Text that is no number reads as 0, as the panel's own range dialog sends.
void functionRange(ScpiWalk* w) {
  if (!DEVICE_REGISTERED(Automeasure_configPN_setFunctionRange)) return;
  char* p[2] = {};
  // Two parameters are fetched, and strtod reads whatever number each one starts with. For
  // example, "abc" becomes 0.0 and "10kHz" becomes 10, with no conversion error raised.
  w->error = _scpi_getParameters(w->cursor, 2, &p[0], &p[1]);
  if (w->error != 0) return;
  const float from = static_cast<float>(std::strtod(p[0], nullptr));
  const float to = static_cast<float>(std::strtod(p[1], nullptr));
  // The values reach the setter in the order sent, narrowed to float, and the setter's result
  // becomes the error.
  w->error = Automeasure_configPN_setFunctionRange(w->device, from, to);
}

void spotNoise(ScpiWalk* w) {
  // A query that measures: the entry's double is answered with one decimal, so -123.46 becomes
  // "-123.5". Nothing is answered when the entry is unregistered.
  if (DEVICE_REGISTERED(Device_measSpotNoise)) w->error = scpi_tree_answer(w, "%.1f", Device_measSpotNoise(w->device));
}

void pnInit(ScpiWalk* w) {
  if (scpi_tree_isQuery(w)) {
    if (!DEVICE_REGISTERED(Device_getPreparePnMeasStatus) || !scpi_tree_noParameter(w)) return;
    // Answers the prepare status as an integer.
    w->error = scpi_tree_answer(w, "%i", Device_getPreparePnMeasStatus(w->device));
    return;
  }
  if (!scpi_tree_noParameter(w)) return;
  // The setting ignores Device_preparePnMeas's result, so w->error keeps what the no-parameter
  // check left.
  if (DEVICE_REGISTERED(Device_preparePnMeas)) Device_preparePnMeas(w->device);
}

// ---- VCO --------------------------------------------------------------------

constexpr Word kVcoReferences[] = {
    {"INT", nullptr, 0}, {"NORM", nullptr, 0}, {"LN", nullptr, 1}, {"HIGH", nullptr, 2}, {"EXT", nullptr, 4},
};

void vcoReferences(ScpiWalk* w) {
  char* p = nullptr;
  if (!scpi_tree_oneParameter(w, &p)) return;
  // Uses the same words as the PN table without "EXT_HC". No VCO record is selected here, and the
  // setter's result becomes the error.
  const Word* r = wordOf(kVcoReferences, p);
  w->error = r ? Automeasure_configVCO_setReference(w->device, r->code) : kScpiUndefinedHeader;
}

void vcoOffsetCount(ScpiWalk* w) {
  if (DEVICE_REGISTERED(Automeasure_configVCO_getNumberOfUsedOffsets))
    w->error = scpi_tree_answer(w, "%i", Automeasure_configVCO_getNumberOfUsedOffsets(w->device));
}

void vcoOffsets(ScpiWalk* w) {
  if (scpi_tree_isQuery(w)) {
    if (!DEVICE_REGISTERED(Automeasure_configVCO_getPnOffset)) return;
    // The OFFSet[n] suffix picks the offset; with no suffix, offset 1 is read, so OFFSet? and
    // OFFSet1? answer the same.
    const int n = w->index[kDepthVcoOffset] == SCPI_NO_INDEX ? 1 : w->index[kDepthVcoOffset];
    const double offset = Automeasure_configVCO_getPnOffset(w->device, n);
    w->error = scpi_tree_answer(w, "%.9f", offset);
    printd("test %d -> %.9f\n", n, offset);
    return;
  }
  if (!DEVICE_REGISTERED(Automeasure_configVCO_setPnOffsets)) return;
  double slot[kPnOffsetSlots] = {};
  char* rest = w->cursor;
  int used = 0;
  // Reads parameters one at a time. A return of 0 means none is left, and 1 marks the last one,
  // which ends the loop after it is stored. A ninth value fails before it is converted.
  while (rest) {
    char* value = nullptr;
    const int found = scpi_getNextParameter(rest, &value, &rest);
    if (found == 0) break;
    if (found == 1) rest = nullptr;
    if (used == kPnOffsetSlots) {
      w->error = kScpiParameterNotAllowed;
      return;
    }
    // The post-increment counts the value before its conversion. A failed conversion returns at
    // once, so the setter never sees a partial list.
    w->error = scpi_str2double(value, &slot[used++]);
    if (w->error != 0) return;
  }
  // An empty parameter list is refused. With three values, for example, slots 3 to 7 reach the
  // setter as the 0.0 they were initialised to.
  if (used == 0) {
    w->error = kScpiMissingParameter;
    return;
  }
  w->error = Automeasure_configVCO_setPnOffsets(w->device, slot[0], slot[1], slot[2], slot[3], slot[4], slot[5],
                                                 slot[6], slot[7]);
}

constexpr Word kVcoTypes[] = {{"VCO", "VCO", 0}, {"VCXO", "VCXO", 1}};

void vcoType(ScpiWalk* w) {
  // The setter's registration gates the query too.
  if (!DEVICE_REGISTERED(Automeasure_config_setVCODUTType)) return;
  if (scpi_tree_isQuery(w)) {
    const char* a = nullptr;
    // Falls back to "unknown" rather than an error in three cases: a nonzero result from fetching
    // zero parameters, an unregistered getter, or a code other than 0 or 1. The answer's own
    // result becomes the error.
    if (_scpi_getParameters(w->cursor, 0) == 0 && DEVICE_REGISTERED(Automeasure_config_getVCODUTType))
      a = answerOf(kVcoTypes, Automeasure_config_getVCODUTType(w->device));
    w->error = scpi_tree_answerText(w, a ? a : "unknown");
    return;
  }
  char* p = nullptr;
  if (!scpi_tree_oneParameter(w, &p)) return;
  const Word* t = wordOf(kVcoTypes, p);
  w->error = t ? Automeasure_config_setVCODUTType(w->device, t->code) : kScpiUndefinedHeader;
}

// ---- PATH -------------------------------------------------------------------

constexpr Word kPaths[] = {{"AM", nullptr, 1}, {"BB", nullptr, 2}, {"PN", nullptr, 3}, {"MUX", nullptr, 4},
                           {"TRAN", nullptr, 5}};

void path(ScpiWalk* w) {
  char* p = nullptr;
  if (!scpi_tree_oneParameter(w, &p)) return;
  // Device_setPath runs only for a listed word; "MUX", for example, sends 4. An unlisted word
  // calls nothing, yet the leaf still ends with error 0 once one parameter was read.
  if (const Word* c = wordOf(kPaths, p)) Device_setPath(w->device, c->code);
  w->error = 0;
}

// The entries take 0 for on and 1 for off.
template <auto& Entry>
void pathSwitch(ScpiWalk* w) {
  char* p = nullptr;
  if (!scpi_tree_oneParameter(w, &p)) return;
  int on = 0;
  // Only the conversion can fail this leaf.
  w->error = scpi_str2bool(p, &on);
  if (w->error != 0) return;
  // A parsed true sends 0 and a parsed false sends 1. The entry's result is discarded, so the
  // error stays at the conversion's 0.
  Entry(w->device, on ? 0 : 1);
}

// ---- Rows -------------------------------------------------------------------

#define A(x) Automeasure_##x
// Row forms hand the entries' addresses to the generic handlers as values, unlike the template
// leaves below. Each name gets the Automeasure_ prefix through A.
#define DBL(get, min, max, set) scpi_double(&A(get), &A(min), &A(max), &A(set))
#define I32(get, min, max, set) scpi_int32(&A(get), &A(min), &A(max), &A(set))
#define FLAG(get, on, off) scpi_bool(&A(get), &A(on), &A(off))
// The same entries as leaves, for the rows that select a record first.
#define TDBL(get, min, max, set) dbl<A(get), A(min), A(max), A(set)>
#define TI32(get, min, max, set) i32<A(get), A(min), A(max), A(set)>
#define TFLAG(get, on, off) flag<A(get), A(on), A(off)>

// The settings every noise family shares, spelled once per family.
#define NOISE_FAMILY_ROWS(F)                                                                                 \
  scpi_row("SENSe:" #F ":AVERage", SCPI_BOTH,                                                                 \
           I32(config##F##_getIterations, config_getMinIterations, config_getMaxIterations,                   \
               config##F##_setIterations)),                                                                   \
      scpi_row("SENSe:" #F ":CORRelation", SCPI_BOTH,                                                         \
               I32(config##F##_getCorrelations, config_getMinCorrelations, config_getMaxCorrelations,         \
                   config##F##_setCorrelations))

// The scpi_children rows name the keywords below a node. Each leaf row pairs a path with the forms
// it accepts and its handler, and "[n]" marks a keyword that takes a numeric suffix. Aliases such
// as PN:LOBandwidth and PN:LOBW, or PN:ASET and PN:ATTenuation, are separate rows bound to the
// same entries, so they read and write one value.
constexpr ScpiRow kRows[] = {
    scpi_children("SENSe", "MODE ADC AN BN FN FREQuency POWer RESet PN SPECtrum TRANsient VCO BB PATH ROSCillator"),
    scpi_children("SENSe:PN",
                  "KPHI LOBandwidth LOBW ZETA PREAmplifier PULSe DCYC PURA REFerences[n] TEST METHod AVERage ASET "
                  "ATTenuation IFGain FREQuency POWer PPD RESet FUNCtion SPURious SMOothing MEASure INIT CORRelation"),
    {"SENSe:MODE", SCPI_BOTH, mode},
    {"SENSe:ADC:ROSCillator:SOUR", SCPI_BOTH, adcSource},
    {"SENSe:ADC:ROSCillator:LOCKed", SCPI_QUERY, locked<Device_isAdcReferenceSourceLocked>},
    // AN
    NOISE_FAMILY_ROWS(AN),
    scpi_row("SENSe:AN:FREQuency", SCPI_BOTH,
             DBL(configAN_getFrequency, configAN_getMinFrequency, configAN_getMaxFrequency, configAN_setFrequency)),
    scpi_row("SENSe:AN:FREQuency:AUTO", SCPI_BOTH,
             FLAG(configAN_isAutoFrequency, configAN_enableAutoFrequency, configAN_disableAutoFrequency)),
    {"SENSe:AN:FREQuency:DETect", SCPI_BOTH, detect<A(configAN_setRedoFrequency), A(configAN_getRedoFrequency)>},
    scpi_row("SENSe:AN:FREQuency:STARt", SCPI_BOTH,
             DBL(configAN_getOffsetMin, configAN_getMinOffsetMin, configAN_getMaxOffsetMin, configAN_setOffsetMin)),
    scpi_row("SENSe:AN:FREQuency:STOP", SCPI_BOTH,
             DBL(configAN_getOffsetMax, configAN_getMinOffsetMax, configAN_getMaxOffsetMax, configAN_setOffsetMax)),
    scpi_row("SENSe:AN:PPD", SCPI_BOTH,
             I32(configAN_getPointsPerDecade, config_getMinPointsPerDecade, config_getMaxPointsPerDecade,
                 configAN_setPointsPerDecade)),
    scpi_row("SENSe:AN:PULSe", SCPI_BOTH,
             FLAG(configAN_isPulseEnabled, configAN_enablePulse, configAN_disablePulse)),
    scpi_row("SENSe:AN:PULSe:DUTYcycle", SCPI_BOTH,
             DBL(configAN_getDutyCycle, configAN_getMinDutyCycle, configAN_getMaxDutyCycle, configAN_setDutyCycle)),
    scpi_row("SENSe:AN:PULSe:GATE", SCPI_BOTH,
             FLAG(configAN_isPulseGatingEnabled, configAN_enablePulseGating, configAN_disablePulseGating)),
    scpi_row("SENSe:AN:PULSe:RATE", SCPI_BOTH,
             DBL(configAN_getPulseRate, configAN_getMinPulseRate, configAN_getMaxPulseRate, configAN_setPulseRate)),
    {"SENSe:AN:RESet", SCPI_EVENT, event<A(configAN_resetDetectFlags)>},
    scpi_row("SENSe:AN:SMOothing:APERture", SCPI_BOTH,
             DBL(configAN_getSmoothingAperture, getMinSmoothingAperture, getMaxSmoothingAperture,
                 configAN_setSmoothingAperture)),
    scpi_row("SENSe:AN:SMOothing:STATe", SCPI_BOTH,
             FLAG(configAN_isSmoothingEnabled, configAN_enableSmoothing, configAN_disableSmoothing)),
    scpi_row("SENSe:AN:SPURious:OMISsion", SCPI_BOTH,
             FLAG(configAN_isSpurOmissionEnabled, configAN_enableSpurOmission, configAN_disableSpurOmission),
             nullptr, 0, scpi_registered<&A(configAN_enableSpurOmission)>),
    scpi_row("SENSe:AN:SPURious:THReshold", SCPI_BOTH,
             DBL(configAN_getSpurThreshold, getMinSpurThreshold,
                 getMaxSpurThreshold, configAN_setSpurThreshold),
             nullptr, 0, scpi_registered<&A(configAN_setSpurThreshold)>),
    // BN
    NOISE_FAMILY_ROWS(BN),
    scpi_row("SENSe:BN:FREQuency:STARt", SCPI_BOTH,
             DBL(configBN_getOffsetMin, configBN_getMinOffsetMin, configBN_getMaxOffsetMin, configBN_setOffsetMin)),
    scpi_row("SENSe:BN:FREQuency:STOP", SCPI_BOTH,
             DBL(configBN_getOffsetMax, configBN_getMinOffsetMax, configBN_getMaxOffsetMax, configBN_setOffsetMax)),
    scpi_row("SENSe:BN:PPD", SCPI_BOTH,
             I32(configBN_getPointsPerDecade, config_getMinPointsPerDecade, config_getMaxPointsPerDecade,
                 configBN_setPointsPerDecade)),
    {"SENSe:BN:RESet", SCPI_EVENT, event<A(configBN_resetDetectFlags)>},
    scpi_row("SENSe:BN:SMOothing:APERture", SCPI_BOTH,
             DBL(configBN_getSmoothingAperture, getMinSmoothingAperture, getMaxSmoothingAperture,
                 configBN_setSmoothingAperture)),
    scpi_row("SENSe:BN:SMOothing:STATe", SCPI_BOTH,
             FLAG(configBN_isSmoothingEnabled, configBN_enableSmoothing, configBN_disableSmoothing)),
    scpi_row("SENSe:BN:SPURious:OMISsion", SCPI_BOTH,
             FLAG(configBN_isSpurOmissionEnabled, configBN_enableSpurOmission, configBN_disableSpurOmission),
             nullptr, 0, scpi_registered<&A(configBN_enableSpurOmission)>),
    scpi_row("SENSe:BN:SPURious:THReshold", SCPI_BOTH,
             DBL(configBN_getSpurThreshold, getMinSpurThreshold,
                 getMaxSpurThreshold, configBN_setSpurThreshold),
             nullptr, 0, scpi_registered<&A(configBN_setSpurThreshold)>),
    // FN
    NOISE_FAMILY_ROWS(FN),
    scpi_row("SENSe:FN:FREQuency", SCPI_BOTH,
             DBL(configFN_getFrequency, configFN_getMinFrequency, configFN_getMaxFrequency, configFN_setFrequency)),
    scpi_row("SENSe:FN:FREQuency:AUTO", SCPI_BOTH,
             FLAG(configFN_isAutoFrequency, configFN_enableAutoFrequency, configFN_disableAutoFrequency)),
    {"SENSe:FN:FREQuency:DETect", SCPI_BOTH, detect<A(configFN_setRedoFrequency), A(configFN_getRedoFrequency)>},
    scpi_row("SENSe:FN:FREQuency:STARt", SCPI_BOTH,
             DBL(configFN_getOffsetMin, configFN_getMinOffsetMin, configFN_getMaxOffsetMin, configFN_setOffsetMin)),
    scpi_row("SENSe:FN:FREQuency:STOP", SCPI_BOTH,
             DBL(configFN_getOffsetMax, configFN_getMinOffsetMax, configFN_getMaxOffsetMax, configFN_setOffsetMax)),
    scpi_row("SENSe:FN:PPD", SCPI_BOTH,
             I32(configFN_getPointsPerDecade, config_getMinPointsPerDecade, config_getMaxPointsPerDecade,
                 configFN_setPointsPerDecade)),
    {"SENSe:FN:RESet", SCPI_EVENT, event<A(configFN_resetDetectFlags)>},
    scpi_row("SENSe:FN:SMOothing:APERture", SCPI_BOTH,
             DBL(configFN_getSmoothingAperture, getMinSmoothingAperture, getMaxSmoothingAperture,
                 configFN_setSmoothingAperture)),
    scpi_row("SENSe:FN:SMOothing:STATe", SCPI_BOTH,
             FLAG(configFN_isSmoothingEnabled, configFN_enableSmoothing, configFN_disableSmoothing)),
    scpi_row("SENSe:FN:SPURious:OMISsion", SCPI_BOTH,
             FLAG(configFN_isSpurOmissionEnabled, configFN_enableSpurOmission, configFN_disableSpurOmission),
             nullptr, 0, scpi_registered<&A(configFN_enableSpurOmission)>),
    scpi_row("SENSe:FN:SPURious:THReshold", SCPI_BOTH,
             DBL(configFN_getSpurThreshold, getMinSpurThreshold,
                 getMaxSpurThreshold, configFN_setSpurThreshold),
             nullptr, 0, scpi_registered<&A(configFN_setSpurThreshold)>),
    // FREQuency, POWer, RESet of the active record
    {"SENSe:FREQuency", SCPI_BOTH,
     selected<kActiveRecord, TDBL(config_getFrequency, config_getMinFrequency, config_getMaxFrequency, config_setFrequency)>},
    scpi_row("SENSe:FREQuency:AUTO", SCPI_BOTH,
             FLAG(config_isAutoFrequency, config_enableAutoFrequency, config_disableAutoFrequency)),
    {"SENSe:FREQuency:EXECute", SCPI_ANY, frequencyExecute},
    {"SENSe:FREQuency:DETect", SCPI_BOTH, frequencyDetect},
    scpi_row("SENSe:FREQuency:HARMonics", SCPI_BOTH,
             FLAG(configPN_isSubharmonicDetectionEnabled, configPN_enableSubharmonicDetection,
          configPN_disableSubharmonicDetection)),
    {"SENSe:FREQuency:RANGe", SCPI_BOTH, frequencyRange},
    {"SENSe:POWer:EXECute", SCPI_ANY, eventAny<A(config_searchForDUTPow)>},
    {"SENSe:RESet", SCPI_EVENT, event<A(config_resetDetectFlags)>},
    // PN, its children in the order they are tried
    scpi_row("SENSe:PN:KPHI", SCPI_BOTH,
             DBL(config_getKphi_converted, config_getMinKphi, config_getMaxKphi, configPN_setKphi)),
    scpi_row("SENSe:PN:KPHI:AUTO", SCPI_BOTH,
             FLAG(configPN_isAutoKphi, configPN_enableAutoKphi, configPN_disableAutoKphi)),
    {"SENSe:PN:KPHI:DETect", SCPI_BOTH, detect<A(configPN_setRedoKphi), A(configPN_getRedoKphi)>},
    scpi_row("SENSe:PN:LOBandwidth", SCPI_BOTH,
             DBL(configPN_getLoopBandwidth, config_getMinLoopBandwidth, config_getMaxLoopBandwidth,
                 configPN_setLoopBandwidth)),
    scpi_row("SENSe:PN:LOBandwidth:AUTO", SCPI_BOTH,
             FLAG(configPN_isAutoLoopBW, configPN_enableAutoLoopBW, configPN_disableAutoLoopBW)),
    scpi_row("SENSe:PN:LOBW", SCPI_BOTH,
             DBL(configPN_getLoopBandwidth, config_getMinLoopBandwidth, config_getMaxLoopBandwidth,
                 configPN_setLoopBandwidth)),
    scpi_row("SENSe:PN:ZETA", SCPI_BOTH,
             DBL(configPN_getLoopZeta, config_getMinLoopZeta, config_getMaxLoopZeta, configPN_setLoopZeta)),
    scpi_row("SENSe:PN:PREAmplifier", SCPI_BOTH,
             scpi_bool(&Device_isPreamplifierEnabled, &Device_enablePreamplifier, &Device_disablePreamplifier)),
    scpi_row("SENSe:PN:PULSe", SCPI_BOTH,
             FLAG(config_getPulseStatus, config_enablePulse, config_disablePulse)),
    scpi_row("SENSe:PN:DCYC", SCPI_BOTH,
             scpi_double(&A(configPN_getdutyCycle), nullptr, nullptr, &A(configPN_setdutyCycle))),
    scpi_row("SENSe:PN:PURA", SCPI_BOTH,
             scpi_double(&A(configPN_getpulseRate), nullptr, nullptr, &A(configPN_setpulseRate))),
    {"SENSe:PN:REFerences[n]", SCPI_BOTH, pnReferences},
    // The suffix names the board (1 A, 2 B); without one the entries refuse it.
    scpi_row("SENSe:PN:REFerences[n]:SENS", SCPI_BOTH,
             scpi_index_double(&A(configPN_getReferenceSens), &A(configPN_getMinReferenceSens),
                               &A(configPN_getMaxReferenceSens), &A(configPN_setReferenceSens))),
    {"SENSe:PN:REFerences[n]:SENS:EXECute", SCPI_EVENT, event<A(execSensitivity)>},
    {"SENSe:PN:TEST", SCPI_BOTH, pnTest},
    {"SENSe:PN:METHod", SCPI_SETTING, pnMethod},
    scpi_row("SENSe:PN:AVERage", SCPI_BOTH,
             I32(configPN_getIterations, config_getMinIterations, config_getMaxIterations, configPN_setIterations)),
    {"SENSe:PN:AVERage:COUNt", SCPI_SETTING, count<Device_setAverageCount>},
    scpi_row("SENSe:PN:ASET", SCPI_BOTH,
             DBL(configPN_getAttenuation, config_getMinAttenuation, config_getMaxAttenuation, configPN_setAttenuation)),
    scpi_row("SENSe:PN:ASET:AUTO", SCPI_BOTH,
             FLAG(configPN_isAutoAttenuation, configPN_enableAutoAttenuation, configPN_disableAutoAttenuation)),
    {"SENSe:PN:ASET:DETect", SCPI_BOTH, detect<A(configPN_setRedoAttenuation), A(configPN_getRedoAttenuation)>},
    scpi_row("SENSe:PN:ATTenuation", SCPI_BOTH,
             DBL(configPN_getAttenuation, config_getMinAttenuation, config_getMaxAttenuation, configPN_setAttenuation)),
    scpi_row("SENSe:PN:ATTenuation:AUTO", SCPI_BOTH,
             FLAG(configPN_isAutoAttenuation, configPN_enableAutoAttenuation, configPN_disableAutoAttenuation)),
    {"SENSe:PN:ATTenuation:DETect", SCPI_BOTH,
     detect<A(configPN_setRedoAttenuation), A(configPN_getRedoAttenuation)>},
    scpi_row("SENSe:PN:IFGain", SCPI_BOTH,
             DBL(configPN_getIFgain, config_getMinIFgain, config_getMaxIFgain, configPN_setIFgain)),
    scpi_row("SENSe:PN:IFGain:AUTO", SCPI_BOTH,
             FLAG(configPN_isAutoIFgain, configPN_enableAutoIFgain, configPN_disableAutoIFgain)),
    {"SENSe:PN:IFGain:DETect", SCPI_BOTH, detect<A(configPN_setRedoIFgain), A(configPN_getRedoIFgain)>},
    scpi_row("SENSe:PN:FREQuency", SCPI_BOTH,
             DBL(configPN_getFrequency, config_getMinFrequency, config_getMaxFrequency, configPN_setFrequency)),
    scpi_row("SENSe:PN:FREQuency:AUTO", SCPI_BOTH,
             FLAG(configPN_isAutoFrequency, configPN_enableAutoFrequency, configPN_disableAutoFrequency)),
    {"SENSe:PN:FREQuency:DETect", SCPI_BOTH, detect<A(configPN_setRedoFrequency), A(configPN_getRedoFrequency)>},
    scpi_row("SENSe:PN:FREQuency:STARt", SCPI_BOTH,
             DBL(configPN_getOffsetMin, config_getMinOffsetMin, config_getMaxOffsetMin, configPN_setOffsetMin)),
    scpi_row("SENSe:PN:FREQuency:STOP", SCPI_BOTH,
             DBL(configPN_getOffsetMax, config_getMinOffsetMax, config_getMaxOffsetMax, configPN_setOffsetMax)),
    scpi_row("SENSe:PN:FREQuency:SPOT", SCPI_BOTH,
             DBL(configPN_getSpotFrequency, config_getMinSpotFrequency, config_getMaxSpotFrequency,
                 configPN_setSpotFrequency)),
    {"SENSe:PN:POWer", SCPI_ANY, notDone},
    {"SENSe:PN:POWer:AUTO", SCPI_ANY, notDoneYet},
    {"SENSe:PN:POWer:DETect", SCPI_ANY, notDoneYet},
    scpi_row("SENSe:PN:PPD", SCPI_BOTH,
             I32(configPN_getPointsPerDecade, config_getMinPointsPerDecade, config_getMaxPointsPerDecade,
                 configPN_setPointsPerDecade)),
    {"SENSe:PN:RESet", SCPI_EVENT, event<A(configPN_resetDetectFlags)>},
    {"SENSe:PN:FUNCtion:RANGe", SCPI_ANY, functionRange},
    scpi_row("SENSe:PN:SPURious:OMISsion", SCPI_BOTH,
             FLAG(configPN_isSpurOmissionEnabled, configPN_enableSpurOmission, configPN_disableSpurOmission),
             nullptr, 0, scpi_registered<&A(configPN_enableSpurOmission)>),
    scpi_row("SENSe:PN:SPURious:THReshold", SCPI_BOTH,
             DBL(configPN_getSpurThreshold, getMinSpurThreshold,
                 getMaxSpurThreshold, configPN_setSpurThreshold),
             nullptr, 0, scpi_registered<&A(configPN_setSpurThreshold)>),
    scpi_row("SENSe:PN:SMOothing:APERture", SCPI_BOTH,
             DBL(configPN_getSmoothingAperture, getMinSmoothingAperture, getMaxSmoothingAperture,
                 configPN_setSmoothingAperture)),
    scpi_row("SENSe:PN:SMOothing:STATe", SCPI_BOTH,
             FLAG(configPN_isSmoothingEnabled, configPN_enableSmoothing, configPN_disableSmoothing)),
    {"SENSe:PN:MEASure:SPOT", SCPI_QUERY, spotNoise},
    {"SENSe:PN:INIT", SCPI_BOTH, pnInit},
    scpi_row("SENSe:PN:CORRelation", SCPI_BOTH,
             I32(configPN_getCorrelations, config_getMinCorrelations, config_getMaxCorrelations,
                 configPN_setCorrelations)),
    {"SENSe:PN:CORRelation:COUNt", SCPI_SETTING, count<Device_setCorrelationCount>},
    // SPECtrum and TRANsient
    scpi_row("SENSe:SPECtrum:TEST:ATTenuation", SCPI_BOTH,
             DBL(configSPEC_getAtt, configSPEC_getMinAtt, configSPEC_getMaxAtt, configSPEC_setAtt)),
    scpi_row("SENSe:SPECtrum:TEST:ATTenuation:AUTO", SCPI_BOTH,
             FLAG(configSPEC_isAutoAtt, configSPEC_enableAutoAtt, configSPEC_disableAutoAtt)),
    scpi_row("SENSe:SPECtrum:TEST:FREQuency:STARt", SCPI_BOTH,
             DBL(configSPEC_getFreqStart, configSPEC_getMinFreqStart, configSPEC_getMaxFreqStart, configSPEC_setFreqStart)),
    scpi_row("SENSe:SPECtrum:TEST:FREQuency:STOP", SCPI_BOTH,
             DBL(configSPEC_getFreqStop, configSPEC_getMinFreqStop, configSPEC_getMaxFreqStop, configSPEC_setFreqStop)),
    scpi_row("SENSe:SPECtrum:TEST:RBW", SCPI_BOTH,
             DBL(configSPEC_getRBW, configSPEC_getMinRBW, configSPEC_getMaxRBW, configSPEC_setRBW)),
    scpi_row("SENSe:SPECtrum:TEST:RBW:AUTO", SCPI_BOTH,
             FLAG(configSPEC_isAutoRBW, configSPEC_enableAutoRBW, configSPEC_disableAutoRBW)),
    scpi_row("SENSe:SPECtrum:TEST:RLEVel", SCPI_BOTH,
             DBL(configSPEC_getReferenceLevel, configSPEC_getMinReferenceLevel, configSPEC_getMaxReferenceLevel,
                 configSPEC_setReferenceLevel)),
    {"SENSe:SPECtrum:TEST:ROSCillator:SOURce", SCPI_BOTH, transientSource},
    {"SENSe:SPECtrum:TEST:ROSCillator:LOCKed", SCPI_QUERY, locked<Device_isTransientRoscillatorSourceEXTLocked>},
    scpi_row("SENSe:SPECtrum:TEST:ITERations", SCPI_BOTH,
             I32(configSPEC_getIterations, configSPEC_getMinIterations, configSPEC_getMaxIterations,
                 configSPEC_setIterations)),
    scpi_row("SENSe:SPECtrum:TEST:POINt", SCPI_BOTH,
             I32(configSPEC_getPoints, configSPEC_getMinPoints, configSPEC_getMaxPoints, configSPEC_setPoints)),
    {"SENSe:TRANsient:ROSCillator:SOURce", SCPI_BOTH, transientSource},
    {"SENSe:TRANsient:ROSCillator:LOCKed", SCPI_QUERY, locked<Device_isTransientRoscillatorSourceEXTLocked>},
    // VCO: the settings leaves select the VCO record first
    {"SENSe:VCO:REFerences[n]", SCPI_SETTING, vcoReferences},
    {"SENSe:VCO:VOLTage:POINts", SCPI_BOTH,
     selected<kVcoRecord, TI32(configVCO_getVoltagePoints, configVCO_getMinVoltagePoints,
                              configVCO_getMaxVoltagePoints, configVCO_setVoltagePoints)>},
    {"SENSe:VCO:VOLTage:STARt", SCPI_BOTH,
     selected<kVcoRecord, TDBL(configVCO_getVoltageStart, configVCO_getMinVoltageStart, configVCO_getMaxVoltageStart,
                              configVCO_setVoltageStart)>},
    {"SENSe:VCO:VOLTage:STOP", SCPI_BOTH,
     selected<kVcoRecord, TDBL(configVCO_getVoltageStop, configVCO_getMinVoltageStop, configVCO_getMaxVoltageStop,
                              configVCO_setVoltageStop)>},
    {"SENSe:VCO:TEST:FREQuency", SCPI_BOTH,
     selected<kVcoRecord, TFLAG(configVCO_isFrequencyEnabled, configVCO_enableFrequency, configVCO_disableFrequency)>},
    {"SENSe:VCO:TEST:ISUPply", SCPI_BOTH,
     selected<kVcoRecord, TFLAG(configVCO_isISupplyEnabled, configVCO_enableISupply, configVCO_disableISupply)>},
    {"SENSe:VCO:TEST:KVCO", SCPI_BOTH,
     selected<kVcoRecord, TFLAG(configVCO_isKVCOEnabled, configVCO_enableKVCO, configVCO_disableKVCO)>},
    {"SENSe:VCO:TEST:KPUSh", SCPI_BOTH,
     selected<kVcoRecord, TFLAG(configVCO_isKPushEnabled, configVCO_enableKPush, configVCO_disableKPush)>},
    {"SENSe:VCO:TEST:PNoise", SCPI_BOTH,
     selected<kVcoRecord, TFLAG(configVCO_isPhaseNoiseEnabled, configVCO_enablePhaseNoise, configVCO_disablePhaseNoise)>},
    {"SENSe:VCO:TEST:PNoise:COUNt", SCPI_QUERY, vcoOffsetCount},
    {"SENSe:VCO:TEST:PNoise:OFFSet[n]", SCPI_BOTH, vcoOffsets},
    {"SENSe:VCO:TEST:POWer", SCPI_BOTH,
     selected<kVcoRecord, TFLAG(configVCO_isPowerEnabled, configVCO_enablePower, configVCO_disablePower)>},
    {"SENSe:VCO:TYPE", SCPI_BOTH, vcoType},
    // BB, PATH, ROSCillator
    {"SENSe:BB:METHod", SCPI_SETTING, bbMethod},
    {"SENSe:PATH", SCPI_SETTING, path},
    {"SENSe:PATH:AM", SCPI_SETTING, pathSwitch<Device_setAm>},
    {"SENSe:PATH:BB", SCPI_SETTING, pathSwitch<Device_setBb>},
    {"SENSe:PATH:PN", SCPI_SETTING, pathSwitch<Device_setPn>},
    {"SENSe:PATH:MUX", SCPI_SETTING, pathSwitch<Device_setMuxPath>},
    {"SENSe:ROSCillator:INTernal", SCPI_BOTH, internalReference},
    scpi_row("SENSe:ROSCillator:INTernal:LOWNoise", SCPI_BOTH,
             scpi_bool(&Device_isReferenceLownoiseEnabled, &Device_enableReferenceLownoise,
                       &Device_disableReferenceLownoise)),
};

#undef NOISE_FAMILY_ROWS
#undef TFLAG
#undef TI32
#undef TDBL
#undef FLAG
#undef I32
#undef DBL
#undef A

}  // namespace

// Declared extern before its definition, because a const object at namespace scope would otherwise
// have internal linkage in C++ and be invisible to other files.
extern const ScpiTable scpi_sense_table;
// Built from kRows. Everything else here sits in the anonymous namespace, so this table is the
// only name the file exports.
const ScpiTable scpi_sense_table = scpi_table(kRows);
