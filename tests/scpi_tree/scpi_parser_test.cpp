// The walk of the command tree over a small table of recording leaves that
// has every kind of keyword test and leaf, behind the common commands.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "remote/scpi_link.h"
#include "foundation/device_config.h"
#include "foundation/device_fptrs.h"
#include "foundation/printd.h"
#include "remote/scpi_analyse.h"
#include "scpi_tree/scpi_tree.h"
#include "tests/scpi_tree/tree_fakes.h"
#include "tests/scpi_tree/tree_link.h"
#include "remote/vl_event.h"

namespace {

using Strings = std::vector<std::string>;

// What the leaves and the push did, in order; run clears it before every case.
Strings log;
double frequency;
double level;
// Read by isFix and isSwe; mode 5 in EnumerationsWithTheirNoMatchPolicies matches neither, so the
// query fails.
int mode;        // 0 FIX, 1 SWE, other: none of them
int outMode;     // 0 NORM, 1 POIN
int state;
int outputIndexResult;

void note(const std::string& s) { log.push_back(s); }
// %g keeps plain numbers short, so setting 5 logs "freq 5".
std::string number(double v) {
  char t[32];
  std::snprintf(t, sizeof t, "%g", v);
  return t;
}

double getFrequency(Device*) { return frequency; }
int setFrequency(Device*, double v) { return frequency = v, note("freq " + number(v)), 0; }
double getLevel(Device*) { return level; }
double minLevel(Device*) { return -20; }
double maxLevel(Device*) { return 10; }
// 7 is the one value the setter refuses, with -221, which is how the tests show that a failed
// setting is not pushed.
int setLevel(Device*, double v) { return level = v, note("level " + number(v)), v == 7 ? -221 : 0; }
int getState(Device*) { return state; }
int enableState(Device*) { return state = 1, note("on"), 0; }
int disableState(Device*) { return state = 0, note("off"), 0; }

int isFix(Device*) { return mode == 0; }
int isSwe(Device*) { return mode == 1; }
int setFix(Device*) { return mode = 0, note("mode FIX"), 0; }
int setSwe(Device*) { return mode = 1, note("mode SWE"), 0; }
int isNorm(Device*) { return outMode == 0; }
int isPoin(Device*) { return outMode == 1; }
int setNorm(Device*) { return outMode = 0, note("out NORM"), 0; }
int setPoin(Device*) { return outMode = 1, note("out POIN"), 0; }
// The enumeration rows hold the addresses of these pointers, not the functions themselves, so the
// entry is looked up when the walk reaches it.
int (*isFixEntry)(Device*) = isFix;
int (*isSweEntry)(Device*) = isSwe;
int (*setFixEntry)(Device*) = setFix;
int (*setSweEntry)(Device*) = setSwe;
// Both entries of LIST are null, so "FREQ:MODE LIST" is refused with -113 although the name
// matches.
int (*listEntry)(Device*) = nullptr;  // an unregistered value
int (*isNormEntry)(Device*) = isNorm;
int (*isPoinEntry)(Device*) = isPoin;
int (*setNormEntry)(Device*) = setNorm;
int (*setPoinEntry)(Device*) = setPoin;

// Either form matches in any case: "fixed" selects FIX, as the tests show.
const ScpiEnumValue kModes[] = {
    {"FIXed", "FIX", &isFixEntry, &setFixEntry},
    {"SWEep", "SWE", &isSweEntry, &setSweEntry},
    {"LIST", "LIST", &listEntry, &listEntry},
};
const ScpiEnumValue kOutModes[] = {
    {"NORMal", "NORM", &isNormEntry, &setNormEntry},
    {"POINt", "POIN", &isPoinEntry, &setPoinEntry},
};

StatusRegister operation;

// Row's second function: the walk calls it after a successful setting, but not for a setting from
// the panel's link.
int pushNote(Device*) { return note("push"), 0; }

// OUTPut[n] and [SOURce[n]:] pass their suffix through a gate. With the default index entries,
// only no suffix or 1 is accepted. STATus:OPERation handles the rest of its path itself, while its
// SWEep row is still reached. CALL calls the default device reset to show how unregistered calls
// are reported. The enumeration on TRIGger:OUTPut:MODE takes 0 as its no-match code, so a bad
// value raises nothing.
const ScpiRow kRows[] = {
    {"OUTPut[n]", SCPI_ROW_GATE, nullptr, nullptr,
     [](ScpiWalk* w) { return scpi_tree_suffixGate(w, 0, Device_setOutputIndex); }},
    {"OUTPut[n]:STATe", SCPI_BOTH,
     [](ScpiWalk* w) { scpi_node_bool(SCPI_NODE_ARGS(w), getState, enableState, disableState); }, pushNote},
    {"[SOURce[n]:]", SCPI_ROW_BRANCH, nullptr, nullptr,
     [](ScpiWalk* w) { return scpi_tree_suffixGate(w, 0, Device_setSourceIndex); }},
    {"[SOURce[n]:]FREQuency[:CW]", SCPI_BOTH,
     [](ScpiWalk* w) { scpi_node_double(SCPI_NODE_ARGS(w), getFrequency, nullptr, nullptr, setFrequency); },
     pushNote},
    {"[SOURce[n]:]FREQuency:MODE", SCPI_BOTH, [](ScpiWalk* w) { scpi_tree_enumeration(w, kModes, -113); }},
    {"[SOURce[n]:]POWer[:LEVel][:IMMediate][:AMPLitude]", SCPI_BOTH,
     [](ScpiWalk* w) { scpi_node_double(SCPI_NODE_ARGS(w), getLevel, minLevel, maxLevel, setLevel); }, pushNote},
    {"[SOURce[n]:]POWer:ALC", SCPI_QUERY, [](ScpiWalk* w) { w->error = scpi_tree_answerText(w, "alc"); }},
    {"STATus:OPERation", SCPI_SUBTREE,
     [](ScpiWalk* w) {
       scpi_node_status_registers(&w->error, w->kind, w->cursor, w->answer, w->answerSize, &w->answerLength,
                                  w->link, &operation);
     }},
    {"STATus:OPERation:SWEep", SCPI_QUERY, [](ScpiWalk* w) { w->error = scpi_tree_answerText(w, "sweep"); }},
    {"TAIL", SCPI_QUERY, [](ScpiWalk* w) { w->error = scpi_tree_answerText(w, "tail"); }},
    {"ANY", SCPI_ANY, [](ScpiWalk* w) { note("any " + std::to_string(w->kind)), w->error = 0; }},
    {"NONE", SCPI_NONE},
    {"CALL", SCPI_EVENT, [](ScpiWalk* w) { Device_reset(w->device); }},
    {"TRIGger[:SEQuence]", SCPI_ROW_BRANCH},
    {"TRIGger[:SEQuence][:IMMediate]", SCPI_EVENT, [](ScpiWalk* w) { note("trigger"); }},
    {"TRIGger:OUTPut:MODE", SCPI_BOTH, [](ScpiWalk* w) { scpi_tree_enumeration(w, kOutModes, 0); }, pushNote},
    {"mrf/", SCPI_ROW_LEGACY, [](ScpiWalk* w) { w->error = scpi_tree_answer(w, "rf on %s", w->cursor); }},
};
const ScpiTable kTable = scpi_table(kRows);
// The common commands are tried before this table.
const ScpiTable* const kRoots[] = {&scpi_common_table, &kTable};

class Walk : public TreeTest {
 protected:
  void SetUp() override {
    TreeTest::SetUp();
    scpi_tree_setRoots(kRoots, 2);
  }
  struct Case {
    const char* in;
    const char* out;
    Strings log;
    Codes codes;
  };
  // Each case is sent with a newline appended. The answer, the leaf log and the queued errors must
  // then match that case.
  void run(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      log.clear();
      EXPECT_EQ(c.out, send(std::string(c.in) + "\n")) << c.in;
      EXPECT_EQ(c.log, log) << c.in;
      EXPECT_EQ(c.codes, errors()) << c.in;
    }
  }
};

TEST_F(Walk, KeywordForms) {
  // A keyword matches in its exact short form or its full long form, in any case; partial or
  // extended forms such as FREQU, FRE and FREQX are undefined. Leading spaces and a leading ":"
  // are accepted. SOUR2 and OUTP2 fail because the default index entries take only 1 or no suffix.
  run({
      {"FREQ 5", "", {"freq 5", "push"}, {}},
      {"freq:cw 6", "", {"freq 6", "push"}, {}},
      {"FREQUENCY:CW 7", "", {"freq 7", "push"}, {}},
      {"  FREQ?", "7.000000000\n", {}, {}},
      {"FREQU 8", "", {}, {-113}},
      {"FREQX 8", "", {}, {-113}},
      {"FRE 8", "", {}, {-113}},
      {"SOUR:FREQ 9", "", {"freq 9", "push"}, {}},
      {"SOURCE1:FREQ:CW 10", "", {"freq 10", "push"}, {}},
      {"SOUR2:FREQ 11", "", {}, {-113}},
      {"OUTP:STAT ON", "", {"on", "push"}, {}},
      {"OUTP1:STAT OFF", "", {"off", "push"}, {}},
      {"OUTP2:STAT ON", "", {}, {-113}},
      {"OUTP:STATX ON", "", {}, {-113}},
      {"OUTP ON", "", {}, {-113}},
      {":FREQ 12", "", {"freq 12", "push"}, {}},
  });
}

TEST_F(Walk, ASuffixGoesToTheIndexEntryBeforeTheChildren) {
  // Static so that the lambda without captures can append to it.
  static std::vector<int> indexes;
  Device_setOutputIndex = [](Device*, int i) { return indexes.push_back(i), outputIndexResult; };
  run({{"OUTP2:STAT ON", "", {"on", "push"}, {}}, {"OUTP:STAT OFF", "", {"off", "push"}, {}}});
  // Without a suffix the gate still calls the entry, passing SCPI_NO_INDEX.
  EXPECT_EQ((std::vector<int>{2, SCPI_NO_INDEX}), indexes);
  outputIndexResult = -222;
  // A failing index entry stops the walk before the leaf, and its code is queued.
  run({{"OUTP3:STAT ON", "", {}, {-222}}});
}

TEST_F(Walk, StoredPathIsReplayedUntilAnAbsoluteOrEmptyUnitOrTheMessageEnd) {
  // After FREQ:MODE, a relative unit such as CW resolves under FREQ. A POW unit after FREQ:CW
  // therefore fails. The path does not outlive the message, and an empty unit (";;") clears it
  // too.
  run({
      {"FREQ:MODE SWE;CW 1", "", {"mode SWE", "freq 1", "push"}, {}},
      {"FREQ:MODE FIX;:POW 2", "", {"mode FIX", "level 2", "push"}, {}},
      {"FREQ:CW 3;POW 4", "", {"freq 3", "push"}, {-113}},
      {"CW 5", "", {}, {-113}},
      {"FREQ:MODE SWE;;CW 6", "", {"mode SWE"}, {-113}},
      {"SOUR:FREQ:MODE FIX;CW 7", "", {"mode FIX", "freq 7", "push"}, {}},
      {"FREQ:MODE?;CW?", "FIX;7.000000000\n", {}, {}},
  });
}

TEST_F(Walk, StoredPathAlsoPrecedesCommonCommands) {
  // Kept as specified: peers write a new line or ":" before a common command.
  run({{"FREQ:MODE SWE;*OPC?", "", {"mode SWE"}, {-113}}, {"FREQ:MODE FIX;:*OPC?", "1\n", {"mode FIX"}, {}}});
}

TEST_F(Walk, NestedOptionalKeywordsReachOneLeafAndFallThroughWhenAbsent) {
  // The optional keywords nest in a fixed order, so AMPL:LEV fails. ALC is a sibling of LEVel, not
  // its child, so POW:LEV:ALC? fails too.
  run({
      {"POW 1", "", {"level 1", "push"}, {}},
      {"POW:LEV 2", "", {"level 2", "push"}, {}},
      {"POW:LEV:IMM 3", "", {"level 3", "push"}, {}},
      {"POW:AMPL 4", "", {"level 4", "push"}, {}},
      {"SOUR:POW:LEV:IMM:AMPL 5", "", {"level 5", "push"}, {}},
      {"POW:ALC?", "alc\n", {}, {}},
      {"POW:LEV:ALC?", "", {}, {-113}},
      {"POW:AMPL:LEV 6", "", {}, {-113}},
  });
}

TEST_F(Walk, AGivenBranchEndsTheWalkAndAnAbsentOneLetsTheSecondGroupTry) {
  // Once SOUR is given, only its own children are tried, so the TAIL row of the same table is not
  // reached.
  run({{"TAIL?", "tail\n", {}, {}}, {"SOUR:TAIL?", "", {}, {-113}}, {"SOUR2:TAIL?", "", {}, {-113}}});
  send("XYZ\n");
  // listMode_reachedEnd is 1 when no row matched at all and 0 when a branch keyword matched.
  EXPECT_EQ(1, listMode_reachedEnd) << "nothing matched";
  send("SOUR:XYZ\n");
  EXPECT_EQ(0, listMode_reachedEnd) << "the branch matched";
  EXPECT_EQ((Codes{-113, -113}), errors());
}

TEST_F(Walk, AMandatoryRootBranchNeedsItsKeyword) {
  Device_isAnalyzer = [](Device*) { return 0; };  // only its presence counts
  // With the analyzer entry registered, SOURce is no longer optional, while rows outside that
  // branch stay reachable.
  run({{"FREQ 1", "", {}, {-113}}, {"SOUR:FREQ 2", "", {"freq 2", "push"}, {}}, {"TAIL?", "tail\n", {}, {}}});
}

TEST_F(Walk, LeafKinds) {
  // An event takes neither "?" (-113) nor a parameter (-108). ANY passes the unit's kind to its
  // leaf: 2 for the command form and 1 for the query. NONE accepts both forms silently but refuses
  // a parameter. The subtree's stored path carries ENAB? after "ENAB 5". The legacy row answers
  // whatever follows its "/".
  run({
      {"TRIG", "", {"trigger"}, {}},
      {"TRIG:SEQ:IMM", "", {"trigger"}, {}},
      {"TRIG:IMM", "", {"trigger"}, {}},
      {"TRIG?", "", {}, {-113}},
      {"TRIG 5", "", {}, {-108}},
      {"TRIG:SEQ:XYZ", "", {}, {-113}},
      {"ANY", "", {"any 2"}, {}},
      {"ANY?", "", {"any 1"}, {}},
      {"NONE", "", {}, {}},
      {"NONE?", "", {}, {}},
      {"NONE 3", "", {}, {-108}},
      {"STAT:OPER:ENAB 5;ENAB?", "5\n", {}, {}},
      {"STAT:OPER:SWE?", "sweep\n", {}, {}},
      {"STAT:OPER:XYZ?", "", {}, {-113}},
      {"mrf/", "rf on \n", {}, {}},
      {"MRF/x", "rf on x\n", {}, {}},
      {" mrf/", "", {}, {-113}},
      {"mrf/:X", "", {}, {-113}},
  });
}

TEST_F(Walk, SettingsAreClampedSilentlyMinimumFirst) {
  // Out-of-range values are clamped to the minimum and maximum entries without an error. MIN and
  // MAX come from the same entries, and DEF gives -224, since this leaf has no default.
  run({
      {"POW 50", "", {"level 10", "push"}, {}},
      {"POW -50", "", {"level -20", "push"}, {}},
      {"POW MIN", "", {"level -20", "push"}, {}},
      {"POW? MAX", "10.000000000\n", {}, {}},
      {"POW DEF", "", {}, {-224}},
  });
}

TEST_F(Walk, EnumerationsWithTheirNoMatchPolicies) {
  run({
      {"FREQ:MODE SWE", "", {"mode SWE"}, {}},
      {"FREQ:MODE?", "SWE\n", {}, {}},
      {"FREQ:MODE fixed", "", {"mode FIX"}, {}},
      {"FREQ:MODE BAD", "", {}, {-113}},
      {"FREQ:MODE LIST", "", {}, {-113}},
      {"FREQ:MODE", "", {}, {-109}},
      {"FREQ:MODE FIX,SWE", "", {}, {-108}},
      // No match: 0, and a successful setting still pushes.
      {"TRIG:OUTP:MODE POIN", "", {"out POIN", "push"}, {}},
      {"TRIG:OUTP:MODE BAD", "", {"push"}, {}},
      {"TRIG:OUTP:MODE?", "POIN\n", {}, {}},
  });
  mode = 5;
  // A query whose current value matches no enumeration entry is refused with the enumeration's own
  // no-match code.
  run({{"FREQ:MODE?", "", {}, {-113}}});
}

TEST_F(Walk, SettingsFromThePanelAreNotPushedBack) {
  open(&link_hc, 256);
  // Settings from the panel's link are never pushed back to it; a refused one still queues its
  // code.
  run({{"FREQ 1", "", {"freq 1"}, {}}, {"POW 7", "", {"level 7"}, {-221}}});
}

// "FREQ X" fails while its number is read, before the setter is called, so nothing is logged.
TEST_F(Walk, FailedSettingsAreNotPushed) { run({{"POW 7", "", {"level 7"}, {-221}}, {"FREQ X", "", {}, {-224}}}); }

TEST_F(Walk, EmptyQueryEchoWithEchoOnOrInFallbackMode) {
  open();
  run({{"ANY?", "", {"any 1"}, {}}});
  scpi_link_enableQueryEcho(link);
  // With echo on, an empty query answer still gives a newline and keeps its ";" between answers,
  // while a command adds none.
  run({{"ANY?", "\n", {"any 1"}, {}}, {"ANY?;TAIL?", ";tail\n", {"any 1"}, {}}, {"ANY", "", {"any 2"}, {}}});
  scpi_link_disableQueryEcho(link);
  // Fallback mode echoes empty queries even when the link's echo is off.
  fallbackEnabled = 1;
  run({{"ANY?", "\n", {"any 1"}, {}}});
}

TEST_F(Walk, LastDeviceErrorReplacesOnlySuccess) {
  Device_lastDeviceError = [](Device*) { return -240; };
  // The device error replaces a success only; a parse error such as -108 keeps its own code.
  run({{"NONE", "", {}, {-240}}, {"NONE 1", "", {}, {-108}}});
}

TEST_F(Walk, IgnoredErrorsAreNotQueued) {
  open();
  char unit[] = "XYZ";
  char answer[64 + SCPI_ANS_SPARE];
  // Called directly with its last argument set, the parser queues no error for an undefined
  // header. It returns the answer length, 4 for "tail", with no newline added.
  EXPECT_EQ(0, scpi_parser(link, unit, answer, 64, 0, 1));
  EXPECT_EQ(Codes{}, errors());
  char query[] = "TAIL?";
  EXPECT_EQ(4, scpi_parser(link, query, answer, 64, 0, 1));
  EXPECT_EQ("tail", std::string(answer, 4));
}

TEST_F(Walk, FullCommandBufferFailsEveryParameterFetch) {
  open();
  char unit[] = "FREQ 5";
  char answer[64 + SCPI_ANS_SPARE];
  // With the fifth argument set, every parameter fetch fails with -350, so the setter never runs.
  scpi_parser(link, unit, answer, 64, 1, 0);
  EXPECT_EQ(Codes{-350}, errors());
  EXPECT_TRUE(log.empty());
}

TEST_F(Walk, AContinuationParserTakesTheUnitBeforeAnything) {
  open();
  static Strings units;
  // The continuation parser gets the unit unchanged, leading ":" included, and its return value
  // becomes the parser's result.
  link->contParser = [](ScpiLink*, char* unit, char* answer, int, int, int) {
    units.push_back(unit);
    answer[0] = 'c';
    return 1;
  };
  link->storedPath[0] = 'X';
  link->storedPath[1] = '\0';
  char unit[] = ":XYZ";
  char answer[64 + SCPI_ANS_SPARE];
  EXPECT_EQ(1, scpi_parser(link, unit, answer, 64, 0, 0));
  EXPECT_EQ(Strings{":XYZ"}, units);
  EXPECT_EQ(Codes{}, errors()) << "no error is settled";
  EXPECT_STREQ("X", link->storedPath) << "the path stays";
}

TEST_F(Walk, TheLegacySetComesFirst) {
  // CSB is a legacy mnemonic; the tree never sees it.
  run({{"CSB", "", {}, {}}, {"CSB XYZ", "", {}, {-113}}});
  // What the declined mnemonic matched does not stay in the stored path.
  run({{"CSB:X;TAIL?", "tail\n", {}, {-113}}, {"FREQ:MODE SWE;CSB:X;CW 4", "", {"mode SWE", "freq 4", "push"}, {-113}}});
}

TEST_F(Walk, UnregisteredCallsAreReportedOncePerUnit) {
  debugEnabled = 1;
  debugTarget = 0;
  testing::internal::CaptureStdout();
  send("CALL;CALL;NONE\n");
  std::string out = testing::internal::GetCapturedStdout();
  // Each CALL unit reports its own single unregistered call, so the line appears twice. NONE makes
  // no such call and gets no line.
  const std::string line = "scpi_parser(): 1 unregistered device function calls on command <CALL>\n";
  size_t first = out.find(line);
  ASSERT_NE(std::string::npos, first) << out;
  EXPECT_NE(std::string::npos, out.find(line, first + 1)) << out;
  EXPECT_EQ(std::string::npos, out.find("command <NONE>")) << out;
}

TEST_F(Walk, ActivityIsEveryWalkedUnitButEmptyOnes) {
  open(&link_vxiA);
  struct Case {
    const char* in;
    int activity;
  } cases[] = {{"TAIL?\n", 5}, {"XYZ\n", 5}, {"SOUR:XYZ\n", 5}, {"\n", 0}, {"CSB\n", 0}, {"*IDN?\n", 0}};
  // Every unit walked through the tree sets the activity, failed ones included. Empty units, the
  // legacy CSB and *IDN? do not.
  for (const Case& c : cases) {
    vxiALinkActivity = 0;
    send(c.in);
    EXPECT_EQ(c.activity, vxiALinkActivity) << c.in;
  }
}

class ListMode : public Walk {
 protected:
  // The listing is written as SCPI_Commands.txt into the current directory, so the test moves into
  // the fake root and moves back in TearDown.
  void SetUp() override {
    Walk::SetUp();
    ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
    ASSERT_EQ(0, chdir(root.dir().c_str()));
  }
  void TearDown() override {
    EXPECT_EQ(0, chdir(cwd));
    Walk::TearDown();
  }
  Strings listing() {
    open();
    char unit[] = "DIAG:LIST:CMD";
    char answer[64 + SCPI_ANS_SPARE];
    // List mode walks the tables without running leaves and returns 0 with no answer.
    EXPECT_EQ(0, scpi_analize_listAllCommands(link, unit, answer, 64, 0, 0));
    std::ifstream f(root.dir() + "/SCPI_Commands.txt");
    Strings lines;
    for (std::string l; std::getline(f, l);) lines.push_back(l);
    return lines;
  }
  char cwd[4096];
};

TEST_F(ListMode, TheListingComesFromTheTables) {
  Strings lines = listing();
  // Lines start with the common commands in alphabetical order, followed by the table's leaves in
  // row order. Each leaf is listed in its full long form, optional keywords included and suffixes
  // dropped; gate and branch rows get no line of their own.
  const Strings expected = {
      "*CLS", "*ESE", "*ESR", "*IDN", "*OPC", "*OPT", "*RCL", "*RST", "*SAV", "*SDS", "*SRE", "*STB", "*TRG", "*TST",
      "*WAI", "OUTPut:STATe", "SOURce:FREQuency:CW", "SOURce:FREQuency:MODE",
      "SOURce:POWer:LEVel:IMMediate:AMPLitude", "SOURce:POWer:ALC",
  };
  ASSERT_GE(lines.size(), expected.size());
  EXPECT_EQ(expected, Strings(lines.begin(), lines.begin() + static_cast<long>(expected.size())));
  // The rest of the rows appear somewhere after the checked lines, the legacy word among them.
  for (const char* more : {"TAIL", "ANY", "NONE", "TRIGger:SEQuence:IMMediate", "TRIGger:OUTPut:MODE", "mrf/"})
    EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), more)) << more;
  EXPECT_TRUE(log.empty()) << "no leaf acts in list mode";
  EXPECT_EQ(Codes{}, errors());
}

}  // namespace
