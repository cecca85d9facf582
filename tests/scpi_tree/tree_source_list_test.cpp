// The list, sweep, flatness and coupling groups under [SOURce[n]:]: every row
// with recording entries, the value lists through the executor across buffer
// fills and reads, the [CURRent] branch and the optional FREQuency keyword.
#include "tests/scpi_tree/source_stubs.h"

#include "remote/scpi_listparser.h"

namespace {

// Each row's expected call list names these entries without the Device_ prefix, so an entry a row
// must reach has to be stubbed here; the list setters and the flatness point entries are installed
// separately in stubAll because they record their arguments, not just their names.
const StubEntry kListStubs[] = {
    STUB(Device_disableDelayTimeAuto),
    STUB(Device_disableFlatness),
    STUB(Device_disableListDelayTimeAuto),
    STUB(Device_disableSourceCoupling),
    STUB(Device_disableSweepListBlanking),
    STUB(Device_enableDelayTimeAuto),
    STUB(Device_enableFlatness),
    STUB(Device_enableListDelayTimeAuto),
    STUB(Device_enableSourceCoupling),
    STUB(Device_enableSweepListBlanking),
    STUB(Device_flatnessPreset),
    STUB(Device_getDelayListPoints),
    STUB(Device_getDelayTime),
    STUB(Device_getDelayTimeMax),
    STUB(Device_getDelayTimeMin),
    STUB(Device_getDwellListPoints),
    STUB(Device_getDwellTime),
    STUB(Device_getDwellTimeMax),
    STUB(Device_getDwellTimeMin),
    STUB(Device_getFlatnessPoints),
    STUB(Device_getFrequencyListPoints),
    STUB(Device_getListCount),
    STUB(Device_getListDelayTimeMax),
    STUB(Device_getListDelayTimeMin),
    STUB(Device_getListDwellTimeMax),
    STUB(Device_getListDwellTimeMin),
    STUB(Device_getListManualPoint),
    STUB(Device_getListManualPointMax),
    STUB(Device_getListManualPointMin),
    STUB(Device_getListPoints),
    STUB(Device_getListPointsMax),
    STUB(Device_getListPointsMin),
    STUB(Device_getListSweepCountMax),
    STUB(Device_getListSweepCountMin),
    STUB(Device_getPhaseListPoints),
    STUB(Device_getPointTime),
    STUB(Device_getPointTimeMax),
    STUB(Device_getPointTimeMin),
    STUB(Device_getPowerListPoints),
    STUB(Device_getSourceCouplingOffsetFrequency),
    STUB(Device_getSweepCount),
    STUB(Device_getSweepListProgress),
    STUB(Device_getSweepPoints),
    STUB(Device_isDelayTimeAuto),
    STUB(Device_isFlatnessEnabled),
    STUB(Device_isFlatnessModeHigher),
    STUB(Device_isFlatnessModeInterpolation),
    STUB(Device_isFlatnessModeLower),
    STUB(Device_isListDelayTimeAuto),
    STUB(Device_isListDirectionDown),
    STUB(Device_isListDirectionRandom),
    STUB(Device_isListDirectionUp),
    STUB(Device_isListModeAuto),
    STUB(Device_isListModeManual),
    STUB(Device_isSourceCouplingEnabled),
    STUB(Device_isSweepDirectionDown),
    STUB(Device_isSweepDirectionRandom),
    STUB(Device_isSweepDirectionUp),
    STUB(Device_isSweepListBlankInvalidAll),
    STUB(Device_isSweepListBlankInvalidOff),
    STUB(Device_isSweepListBlankInvalidThis),
    STUB(Device_isSweepListBlankingEnabled),
    STUB(Device_isSweepSpacingLin),
    STUB(Device_isSweepSpacingLog),
    STUB(Device_setDelayTime),
    STUB(Device_setDwellTime),
    STUB(Device_setFlatnessModeHigher),
    STUB(Device_setFlatnessModeInterpolation),
    STUB(Device_setFlatnessModeLower),
    STUB(Device_setListCount),
    STUB(Device_setListDirectionDown),
    STUB(Device_setListDirectionRandom),
    STUB(Device_setListDirectionUp),
    STUB(Device_setListManualDown),
    STUB(Device_setListManualPoint),
    STUB(Device_setListManualUp),
    STUB(Device_setListModeAuto),
    STUB(Device_setListModeManual),
    STUB(Device_setSourceCouplingOffsetFrequency),
    STUB(Device_setSweepCount),
    STUB(Device_setSweepDirectionDown),
    STUB(Device_setSweepDirectionRandom),
    STUB(Device_setSweepDirectionUp),
    STUB(Device_setSweepListBlankInvalidAll),
    STUB(Device_setSweepListBlankInvalidOff),
    STUB(Device_setSweepListBlankInvalidThis),
    STUB(Device_setSweepPoints),
    STUB(Device_setSweepSpacingLin),
    STUB(Device_setSweepSpacingLog),
};

// The value lists: every phase of a setter, and getters that hold the list.
std::vector<double> listValues;
// Builds one recorded list-setter call, e.g. phaseLine("setListPhase", 1, "2") gives "setListPhase
// 1 2", the form the expected rows use.
std::string phaseLine(const char* name, int phase, const std::string& value) {
  return std::string(name) + " " + std::to_string(phase) + " " + value;
}
template <class T>
std::string value(const T* v) {
  // A null value prints as "-", which is how the opening and closing phases appear in the
  // expectations ("setListFrequency 0 -", "setListFrequency 2 -").
  return v ? show(v) : "-";
}
// Installs a recorder for list setter E whose value type is T; the lambda is converted to a plain
// function pointer with unary +, so it cannot capture name and reads it from a static instead.
template <auto* E, class T>
void listSetter(EntryOverrides& o, const char* name) {
  // One label per template instantiation, i.e. per setter entry, so the five setters installed in
  // stubAll keep distinct names.
  static const char* label;
  // Reassigned on every stubAll call; the lambda reads it at call time, not at install time.
  label = name;
  // Phase 0 opens a list, phase 1 carries one value per call, phase 2 closes it, and phase 3 ends
  // an aborted list, as the bad-value case in LongListsCrossBufferFillsAndReads expects.
  o.set(*E, +[](Device*, int phase, const T* v) {
    calls.push_back(phaseLine(label, phase, value(v)));
    // Returning 0 lets the executor keep feeding values; a nonzero result is the path the -222
    // cases exercise for other entries.
    return 0;
  });
}

// Fixture for the list, sweep, flatness and coupling rows; tests call stubAll before run, except
// ThisBuildsRegistrations, which leaves everything unregistered on purpose.
class ListSweep : public SourceGroups {
 protected:
  void stubAll() {
    stub(kListStubs);
    listSetter<&Device_setListFrequency, vlfreq>(entries, "setListFrequency");
    listSetter<&Device_setListPower, vlpow>(entries, "setListPower");
    listSetter<&Device_setListPhase, double>(entries, "setListPhase");
    listSetter<&Device_setListDelayTime, double>(entries, "setListDelayTime");
    listSetter<&Device_setListDwellTime, double>(entries, "setListDwellTime");
    // Returns a pointer to one static vlfreq that is overwritten on each call, so the caller must
    // use it before asking for the next index; an index past listValues gives nullptr, which ends
    // the list answer (two values give two items).
    entries.set(Device_getListFrequency, +[](Device*, int i) -> vlfreq* {
      static vlfreq v;
      if (i >= static_cast<int>(listValues.size())) return nullptr;
      double2vlfreq(&listValues[static_cast<size_t>(i)], &v);
      return &v;
    });
    // Hands out pointers straight into listValues, so LIST:PHAS? echoes the same numbers as
    // LIST:FREQ? but printed with nine decimals, e.g. 1e6 as "1000000.000000000".
    entries.set(Device_getListPhase, +[](Device*, int i) -> double* {
      return i < static_cast<int>(listValues.size()) ? &listValues[static_cast<size_t>(i)] : nullptr;
    });
    // Records both arguments, so "CORR:FLAT:PAIR 1 GHz,-3" shows up as "addFlatnessPoint 1e+09
    // -3".
    entries.set(Device_addFlatnessPoint, +[](Device*, const vlfreq* f, const vlpow* p) {
      calls.push_back("addFlatnessPoint " + show(f) + " " + show(p));
      return 0;
    });
    // Answers 1 GHz and -3.5 whatever point number n is asked for; only n is recorded, which is
    // where the expected kPair comes from.
    entries.set(Device_getFlatnessPoint, +[](Device*, uint32_t n, vlfreq* f, vlpow* p) {
      calls.push_back("getFlatnessPoint " + show(n));
      const double hz = 1e9;
      double2vlfreq(&hz, f);
      *p = -3.5f;
      return 0;
    });
  }
};

// Expected calls for three list values: one opening call, one phase-1 call per value in order, one
// closing call.
const Strings kFreqList = {"setListFrequency 0 -", "setListFrequency 1 1e+09", "setListFrequency 1 2e+09",
                           "setListFrequency 1 3e+09", "setListFrequency 2 -"};
// The frequency is printed with 20 decimals and the power with six, comma-separated and
// newline-terminated: 31 + 1 + 9 characters before the newline.
const char* const kPair = "1000000000.00000000000000000000,-3.500000\n";

// One form of every row, each reaching its named entries, list parser,
// words and pushes.
TEST_F(ListSweep, EveryRowReachesItsNamedEntries) {
  stubAll();
  // Two values, so both list queries in this test answer exactly two items.
  listValues = {1e6, 2.5e6};
  // Each row gives the command, the calls it must record, its answer, the errors it must queue
  // and, as fifth field, the pushes it must make (e.g. listCount); ranged setters read Min and Max
  // before every value, so LIST:DEL with two values reads the limits twice.
  run({
      // LIST
      {"LIST:BLAN ON", {"enableSweepListBlanking"}},
      {"LIST:COUN 3", {"getListSweepCountMin", "getListSweepCountMax", "setListCount 3"}, "", {}, {"listCount"}},
      {"LIST:CURR:POIN?", {"getListPoints"}, "7\n"},
      {"LIST:DEL 1 ms,2 ms",
       {"setListDelayTime 0 -", "getListDelayTimeMin", "getListDelayTimeMax", "setListDelayTime 1 0.001",
        "getListDelayTimeMin", "getListDelayTimeMax", "setListDelayTime 1 0.002", "setListDelayTime 2 -"}},
      {"LIST:DEL:AUTO ON", {"enableListDelayTimeAuto"}},
      {"LIST:DEL:POIN?", {"getDelayListPoints"}, "7\n"},
      {"LIST:DIR RAND", {"setListDirectionRandom"}},
      {"LIST:DWEL 5 ms",
       {"setListDwellTime 0 -", "getListDwellTimeMin", "getListDwellTimeMax", "setListDwellTime 1 0.005",
        "setListDwellTime 2 -"}},
      {"LIST:DWEL:POIN?", {"getDwellListPoints"}, "7\n"},
      {"LIST:FREQ 1 GHz,2 GHz,3 GHz", kFreqList},
      {"LIST:FREQ?", {}, "1000000.00000000000000000000,2500000.00000000000000000000\n"},
      {"LIST:FREQ:POIN? MAX", {"getListPointsMax"}, "1000\n"},
      {"LIST:MAN UP", {"setListManualUp"}},
      {"LIST:MAN 4", {"getListManualPointMin", "getListManualPointMax", "setListManualPoint 4"}},
      {"LIST:MODE MAN", {"setListModeManual"}},
      {"LIST:PHAS 1,2", {"setListPhase 0 -", "setListPhase 1 1", "setListPhase 1 2", "setListPhase 2 -"}},
      {"LIST:PHAS?", {}, "1000000.000000000,2500000.000000000\n"},
      {"LIST:PHAS:POIN?", {"getPhaseListPoints"}, "7\n"},
      {"LIST:POW -10,-20", {"setListPower 0 -", "setListPower 1 -10", "setListPower 1 -20", "setListPower 2 -"}},
      {"LIST:POW:POIN? MIN", {"getListPointsMin"}, "1\n"},
      {"LIST:PROG?", {"getSweepListProgress"}, "2.500000\n"},
      // SWEep
      {"SWE:BLAN ON", {"enableSweepListBlanking"}},
      {"SWE:BLAN:INV THIS", {"setSweepListBlankInvalidThis"}},
      {"SWE:COUN 2", {"getListSweepCountMin", "getListSweepCountMax", "setSweepCount 2"}, "", {}, {"sweepCount"}},
      {"SWE:DEL 1 ms", {"getDelayTimeMin", "getDelayTimeMax", "setDelayTime 0.001"}, "", {}, {"sweepDelayTime"}},
      {"SWE:DEL:AUTO ON", {"enableDelayTimeAuto"}},
      {"SWE:DIR DOWN", {"setSweepDirectionDown"}},
      {"SWE:DWEL 2 ms", {"getDwellTimeMin", "getDwellTimeMax", "setDwellTime 0.002"}, "", {}, {"sweepDwellTime"}},
      {"SWE:POIN 11", {"setSweepPoints 11"}, "", {}, {"sweepPoints"}},
      {"SWE:PROG?", {"getSweepListProgress"}, "2.500000\n"},
      {"SWE:SPAC LOG", {"setSweepSpacingLog"}},
      {"SWE:TPO?", {"getPointTime"}, "2.500000E+00\n"},
      // CORRection, COUPling
      {"CORR:FLAT ON", {"enableFlatness"}},
      {"CORR:FLAT:MODE INT", {"setFlatnessModeInterpolation"}},
      {"CORR:FLAT:PAIR 1 GHz,-3", {"addFlatnessPoint 1e+09 -3"}},
      {"CORR:FLAT:PAIR? 4", {"getFlatnessPoint 4"}, kPair},
      {"CORR:FLAT:POIN?", {"getFlatnessPoints"}, "7\n"},
      {"CORR:FLAT:PRES", {"flatnessPreset"}},
      {"COUP ON", {"enableSourceCoupling"}},
      {"COUP:OFFS 10 MHz", {"setSourceCouplingOffsetFrequency 1e+07"}},
  });
}

TEST_F(ListSweep, HandWrittenLeavesAndEnumerations) {
  stubAll();
  // INF is sent as count 0, and LIST:MAN UP,2 still reads both point limits before failing with
  // -108.
  run({
      {"LIST:COUN INF", {"setListCount 0"}, "", {}, {"listCount"}},
      {"SWE:FREQ:COUN INF", {"setSweepCount 0"}, "", {}, {"sweepCount"}},
      {"SWE:COUN?", {"getSweepCount"}, "7\n"},
      {"LIST:MAN DOWN", {"setListManualDown"}},
      {"LIST:MAN?", {"getListManualPoint"}, "7\n"},
      {"LIST:MAN? MAX", {"getListManualPointMax"}, "1000\n"},
      // Neither word alone: the point number's handler takes the count.
      {"LIST:MAN UP,2", {"getListManualPointMin", "getListManualPointMax"}, "", {-108}},
      {"SWE:BLAN:INV ON", {}},
      {"SWE:BLAN:INV 0", {"setSweepListBlankInvalidOff"}},
      {"SWE:BLAN:INV OFF", {"setSweepListBlankInvalidOff"}},
      {"SWE:BLAN:INV ALL", {"setSweepListBlankInvalidAll"}},
      {"SWE:BLAN:INV?", {"isSweepListBlankInvalidOff"}, "0\n"},
      {"SWE:BLAN:INV", {}, "", {-113}},
      {"SWE:BLAN:INV THIS,ALL", {}, "", {-113}},
      {"SWE:POIN?", {"getSweepPoints"}, "7\n"},
      {"SWE:POIN", {}, "", {-109}},
      {"SWE:POIN? MAX", {}, "", {-108}},
      {"LIST:PROG? 1", {}, "", {-108}},
      // Every enumeration: an unknown word and a wrong count are -113.
      {"LIST:MODE", {}, "", {-113}},
      {"LIST:MODE XYZ", {}, "", {-113}},
      {"LIST:DIR UP,DOWN", {}, "", {-113}},
      {"SWE:SPAC", {}, "", {-113}},
      {"CORR:FLAT:MODE XYZ", {}, "", {-113}},
      {"LIST:MODE?", {"isListModeAuto"}, "AUTO\n"},
      // FLATness:PAIR counts its parameters by the form.
      {"CORR:FLAT:PAIR 1 GHz", {}, "", {-109}},
      {"CORR:FLAT:PAIR 1 GHz,-3,4", {}, "", {-108}},
      {"CORR:FLAT:PAIR? 1,2", {}, "", {-108}},
      {"CORR:FLAT:PAIR?", {}, "", {-109}},
      {"CORR:FLAT:PRES 1", {}, "", {-108}},
  });
  // A failing point query answers nothing.
  entries.set(Device_getFlatnessPoint, +[](Device*, uint32_t, vlfreq*, vlpow*) { return -222; });
  // A failing setter's own code (-222) is the one queued, instead of a parser error.
  entries.set(Device_setSweepPoints, +[](Device*, uint32_t) { return -222; });
  run({
      {"CORR:FLAT:PAIR? 2", {}, "", {-222}},
      {"SWE:POIN 3", {}, "", {-222}},
  });
}

// The point answer is written only whole: no room for the "," or the power
// leaves it empty with -400.
TEST_F(ListSweep, FlatnessPairAnswerNeedsRoomForBothValues) {
  stubAll();
  open();
  // The expected answer without its newline: 41 characters, since the walk's buffer holds the bare
  // answer.
  const std::string whole(kPair, std::strlen(kPair) - 1);
  // With 41 characters plus a terminator, 31 has no room even for the frequency, 32 fits the
  // frequency alone, 33 adds the comma, 40 stops one digit short; only 42 (whole.size() + 1) fits.
  for (int size : {31, 32, 33, 40, static_cast<int>(whole.size()) + 1}) {
    SCOPED_TRACE(size);
    char unit[] = "CORR:FLAT:PAIR? 4";
    // Eight spare bytes past answerSize, all filled with 'x', so a failed answer that was not
    // cleared would show up in the answer[0] check.
    std::vector<char> answer(static_cast<size_t>(size) + 8, 'x');
    ScpiWalk w{};
    w.link = link;
    w.device = &device;
    w.unit = w.cursor = unit;
    w.kind = SCPI_KIND_MORE;
    // Preset to -113 so that the 0 expected on success can only come from the walk itself.
    w.error = -113;
    w.answer = answer.data();
    w.answerSize = size;
    // The walk must report 1 for every size, whether or not the answer fits.
    ASSERT_EQ(1, scpi_tree_walk(&w));
    // Fits only when the room exceeds the answer by at least one byte for the terminator.
    const bool fits = size > static_cast<int>(whole.size());
    EXPECT_EQ(fits ? 0 : -400, w.error);
    EXPECT_EQ(fits ? whole : "", std::string(w.answer, static_cast<size_t>(w.answerLength)));
    if (!fits) {
      // An answer that does not fit leaves an empty, terminated string, not a partial pair.
      EXPECT_EQ('\0', w.answer[0]);
    }
  }
}

TEST_F(ListSweep, CurrentBranchAndOptionalFrequency) {
  stubAll();
  // CURRent is optional before POINts, but once it is given only its own children match, so
  // LIST:CURR:DEL:POIN? is -113.
  run({
      {"LIST:POIN?", {"getListPoints"}, "7\n"},
      {"LIST:CURRENT:POINTS?", {"getListPoints"}, "7\n"},
      {"SOUR:LIST:CURR:POIN? MAX", {"getListPointsMax"}, "1000\n"},
      // Without CURRent the remaining children are tried; after it none.
      {"LIST:DEL:POIN?", {"getDelayListPoints"}, "7\n"},
      {"LIST:CURR:DEL:POIN?", {}, "", {-113}},
      {"LIST:CURR:XYZ?", {}, "", {-113}},
      {"LIST:XYZ?", {}, "", {-113}},
      {"LIST:MODE AUTO;DIR UP", {"setListModeAuto", "setListDirectionUp"}},
      {"SWE:COUN INF", {"setSweepCount 0"}, "", {}, {"sweepCount"}},
      {"SWE:FREQ:COUN INF", {"setSweepCount 0"}, "", {}, {"sweepCount"}},
      {"SWE:FREQ:BLAN:TRIG ON", {"enableSweepListBlanking"}},
      {"SWE:FREQ:BLAN:INV?", {"isSweepListBlankInvalidOff"}, "0\n"},
      {"SWE:FREQ:DWEL? MIN", {"getDwellTimeMin"}, "0.000000E+00\n"},
      {"SWE:FREQ:XYZ 1", {}, "", {-113}},
      {"SWE:DEL:AUTO ON;:SWE:FREQ:DEL:AUTO OFF", {"enableDelayTimeAuto", "disableDelayTimeAuto"}},
  });
}

// The value lists through the executor with a command buffer far shorter
// than the list.
TEST_F(ListSweep, LongListsCrossBufferFillsAndReads) {
  stubAll();
  // A 64-byte command buffer, so the 40-value list below (about 250 characters) arrives over
  // several fills.
  open(nullptr, 64);
  std::string list = "LIST:FREQ ";
  Strings expected = {"setListFrequency 0 -"};
  for (int i = 1; i <= 40; ++i) {
    list += (i > 1 ? "," : "") + std::to_string(i) + " kHz";
    // show(i * 1e3) gives the same text the setter records, e.g. "2000" for 2 kHz.
    expected.push_back("setListFrequency 1 " + show(i * 1e3));
  }
  expected.push_back("setListFrequency 2 -");
  // Every value must reach the setter once and in order, with one opening and one closing call
  // around them despite the fills.
  run({{(list).c_str(), expected}});

  // A bad value stops the feeding; the list is aborted once and its error
  // queued once, after the last fill.
  std::string bad = "LIST:PHAS 1,2,XYZ";
  // Thirty further values after the bad one, so the list runs past the first fill; none of them
  // may reach the setter.
  for (int i = 0; i < 30; ++i) bad += ",1.5";
  // The two good values are passed on, then a single phase-3 call ends the list and -131 is queued
  // once.
  run({{bad.c_str(), {"setListPhase 0 -", "setListPhase 1 1", "setListPhase 1 2", "setListPhase 3 -"}, "", {-131}}});
  // A following query still parses normally, so the aborted list left nothing behind in the
  // buffer.
  run({{"SWE:POIN?", {"getSweepPoints"}, "7\n"}});
}

// A list answer far longer than the answer room goes out in parts, resumed
// read by read, as one answer element.
TEST_F(ListSweep, LongListAnswersResumeAcrossReads) {
  stubAll();
  // 256 bytes of answer room against sixty 32-character items, about 1900 characters, so the
  // answer needs several reads.
  open(nullptr, 256);
  listValues.clear();
  std::string frequencies, phases;
  for (int i = 0; i < 60; ++i) {
    // 1e9 + i is exact in a double, so each value prints as the integer 1000000000 + i followed by
    // zero decimals.
    listValues.push_back(1e9 + i);
    frequencies += (i ? "," : "") + std::to_string(1000000000 + i) + ".00000000000000000000";
    phases += (i ? "," : "") + std::to_string(1000000000 + i) + ".000000000";
  }
  // Each long answer must still arrive whole and as one element, and the next query must answer
  // normally after it.
  run({
      {"LIST:FREQ?", {}, (frequencies + "\n").c_str()},
      {"LIST:PHAS?", {}, (phases + "\n").c_str()},
      {"SWE:POIN?", {"getSweepPoints"}, "7\n"},
  });
}

// Nothing registered: every form needing an entry fails, a list with one
// error at its end; a true boolean of BLANking:INValid succeeds.
TEST_F(ListSweep, ThisBuildsRegistrations) {
  // No stubAll here, so no entry is registered; the 41-value list over a 64-byte buffer must still
  // give only one -113, at its end.
  open(nullptr, 64);
  std::string list = "LIST:FREQ 1";
  for (int i = 0; i < 40; ++i) list += ",2 kHz";
  // SWE:BLAN:INV ON succeeds without any entry, while OFF, 0 and the query need one and fail.
  run({
      {list.c_str(), {}, "", {-113}},
      {"LIST:FREQ?", {}, "", {-113}},
      {"LIST:DEL? MAX", {}, "", {-113}},
      {"SWE:BLAN:INV ON", {}},
      {"SWE:BLAN:INV OFF", {}, "", {-113}},
      {"SWE:BLAN:INV 0", {}, "", {-113}},
      {"SWE:BLAN:INV?", {}, "", {-113}},
      {"CORR:FLAT:PAIR 1 GHz", {}, "", {-113}},
      {"CORR:FLAT:PAIR? 1,2", {}, "", {-113}},
      {"CORR:FLAT:PRES", {}, "", {-113}},
      {"LIST:COUN INF", {}, "", {-113}},
      {"LIST:COUN?", {}, "", {-113}},
      {"LIST:MAN UP", {}, "", {-113}},
      {"LIST:MAN 3", {}, "", {-113}},
      {"LIST:PROG?", {}, "", {-113}},
      {"SWE:POIN 3", {}, "", {-113}},
      {"SWE:POIN?", {}, "", {-113}},
      {"SWE:TPO? MIN", {}, "", {-113}},
      {"LIST:CURR:POIN?", {}, "", {-113}},
      {"COUP ON", {}, "", {-113}},
      {"COUP:OFFS?", {}, "", {-113}},
  });
}

}  // namespace
