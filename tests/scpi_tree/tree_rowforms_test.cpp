// The two row forms: declared children in order, and typed rows naming their
// entries (handler, limits, marks, guard, pushes, suffix index).
#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

#include "foundation/device_fptrs.h"
#include "remote/scpi_analyse.h"
#include "scpi_tree/scpi_tree.h"
#include "tests/scpi_tree/tree_fakes.h"
#include "tests/scpi_tree/tree_link.h"

namespace {

using Strings = std::vector<std::string>;
// Notes from the fake entries, in call order. TypedRows::run clears it before each case and
// compares it whole, so an extra or a missing call fails the case.
Strings log;
void note(const std::string& s) { log.push_back(s); }
// Formats with %g so the logged numbers stay short: 2 gives "2", -5 gives "-5" and 1.5 gives
// "1.5", which matches expected notes such as "volt 2 1.5".
std::string num(double v) {
  char t[32];
  std::snprintf(t, sizeof t, "%g", v);
  return t;
}

// Answers the fixed text "leaf" and stores the code returned by the answer call in the walk, so a
// failing answer still reaches the error queue.
void answerLeaf(ScpiWalk* w) { w->error = scpi_tree_answerText(w, "leaf"); }

// ---- Declared children --------------------------------------------------------

// Table one declares the order and fills POWer; table two, later in root
// order, creates FREQuency, AM and an undeclared ZED. EMPTy stays unfilled.
const ScpiRow kDeclaring[] = {
    scpi_children("[SOURce[n]:]", "AM FREQuency EMPTy POWer"),
    {"[SOURce[n]:]", SCPI_ROW_BRANCH},
    {"[SOURce[n]:]POWer", SCPI_QUERY, answerLeaf},
};
// ZED is not in the declared list and TAIL sits outside SOURce. Both must still be reachable, with
// ZED listed after the declared children.
const ScpiRow kFilling[] = {
    {"[SOURce[n]:]ZED", SCPI_QUERY, answerLeaf},
    {"[SOURce[n]:]FREQuency", SCPI_QUERY, answerLeaf},
    {"[SOURce[n]:]AM", SCPI_QUERY, answerLeaf},
    {"TAIL", SCPI_QUERY, answerLeaf},
};
const ScpiTable kDeclaringTable = scpi_table(kDeclaring);
const ScpiTable kFillingTable = scpi_table(kFilling);
// The same two-entry array goes to setRoots in SetUp and to checkRows in the test, each time with
// count 2.
const ScpiTable* const kDeclaredRoots[] = {&kDeclaringTable, &kFillingTable};

// Installs the two-table roots and works inside the fixture's directory, because the listing test
// then reads SCPI_Commands.txt from root.dir().
class DeclaredChildren : public TreeTest {
 protected:
  void SetUp() override {
    TreeTest::SetUp();
    scpi_tree_setRoots(kDeclaredRoots, 2);
    // Saves the working directory so TearDown can return to it. If getcwd fails, the assertion
    // stops SetUp before the chdir.
    ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
    ASSERT_EQ(0, chdir(root.dir().c_str()));
  }
  void TearDown() override {
    EXPECT_EQ(0, chdir(cwd));
    // Clearing the roots keeps these tables out of later tests that use the same tree.
    scpi_tree_setRoots(nullptr, 0);
    TreeTest::TearDown();
  }
  char cwd[4096];
};

// Expected order: the optional [SOURce[n]:] prints as "SOURce:". AM, FREQuency and POWer follow
// the declaration although two of them come from the second table. ZED follows as undeclared,
// EMPTy is absent because it has no leaf, and TAIL comes after the SOURce subtree.
TEST_F(DeclaredChildren, LandInDeclaredOrderWhicheverTableCreatesThem) {
  EXPECT_EQ(0, scpi_tree_checkRows(kDeclaredRoots, 2)) << "an unfilled declared child is no bad row";
  open();
  char unit[] = "DIAG:LIST:CMD";
  // The buffer holds 64 bytes plus SCPI_ANS_SPARE, while 64 is the size passed to the listing.
  char answer[64 + SCPI_ANS_SPARE];
  ASSERT_EQ(0, scpi_analize_listAllCommands(link, unit, answer, 64, 0, 0));
  std::ifstream f(root.dir() + "/SCPI_Commands.txt");
  Strings lines;
  // Reads the written list line by line. A missing file gives no lines, so the comparison fails
  // rather than passing empty.
  for (std::string l; std::getline(f, l);) lines.push_back(l);
  EXPECT_EQ((Strings{"SOURce:AM", "SOURce:FREQuency", "SOURce:POWer", "SOURce:ZED", "TAIL"}), lines);
}

// An unfilled declared child and a root command asked under SOURce both give -113. Undeclared ZED
// and the optional-prefix form AM? answer normally.
TEST_F(DeclaredChildren, AnUnfilledChildIsNoCommand) {
  struct Case {
    const char* in;
    const char* out;
    Codes codes;
  } cases[] = {
      {"AM?\n", "leaf\n", {}},         {"SOUR:ZED?\n", "leaf\n", {}},   {"EMPT?\n", "", {-113}},
      {"SOUR:EMPTY?\n", "", {-113}},   {"TAIL?\n", "leaf\n", {}},       {"SOUR:TAIL?\n", "", {-113}},
  };
  // Answer and queued codes are compared separately, so a case that answers and also queues a code
  // still fails.
  for (const Case& c : cases) {
    EXPECT_EQ(c.out, send(c.in)) << c.in;
    EXPECT_EQ(c.codes, errors()) << c.in;
  }
}

// Each bad list sits on a table whose SOURce:AM leaf is otherwise valid, so the -1 comes from the
// declaration alone. The empty list fails as well.
TEST(DeclaredChildrenRows, BadDeclarationsFailTheCheck) {
  struct Case {
    const char* fault;
    const char* children;
  } cases[] = {
      {"optional child", "AM [FM]"},
      {"bracket in a child", "AM F]M"},
      {"child of two keywords", "AM FM:DEV"},
      {"child declared twice", "AM FM AM"},
      {"nothing declared", ""},
  };
  for (const Case& c : cases) {
    // Rows, table and roots are rebuilt inside the loop, and the check runs before they go out of
    // scope.
    const ScpiRow rows[] = {scpi_children("SOURce", c.children), {"SOURce:AM", SCPI_QUERY, answerLeaf}};
    const ScpiTable table = scpi_table(rows);
    const ScpiTable* const roots[] = {&table};
    EXPECT_EQ(-1, scpi_tree_checkRows(roots, 1)) << c.fault;
  }
}

// ---- Typed rows ---------------------------------------------------------------

double dbl = 0;
double getDbl(Device*) { return dbl; }
// With limits -5 and 5, "DBL 99" clamps to 5 and "DBL MIN" sets -5.
double minDbl(Device*) { return -5; }
double maxDbl(Device*) { return 5; }
// Comma expression: stores the value, logs "dbl <v>", then returns 0 for success.
int setDbl(Device*, double v) { return dbl = v, note("dbl " + num(v)), 0; }

// Value-initialised; SetUp resets it with vlfreq{} before each test.
vlfreq hz{};
vlfreq* getHz(Device*) { return &hz; }
int setHz(Device*, const vlfreq* f) { return hz = *f, note("hz"), 0; }

// Only slots 1 to 3 are used. Slot 0 is never written, and getVolt answers 0 for any index outside
// 1..3.
double volts[4];
double getVolt(Device*, int i) { return i >= 1 && i <= 3 ? volts[i] : 0; }
int setVolt(Device*, int i, double v) {
  // The note is logged before the range check, so a refused index still shows, as "volt 2147483647
  // 1" for a header without a suffix.
  note("volt " + std::to_string(i) + " " + num(v));
  // The -222 is passed up and shows in the expected codes of the suffix test.
  if (i < 1 || i > 3) return -222;
  return volts[i] = v, 0;
}

int flag = 0;
int isFlag(Device*) { return flag; }
int flagOn(Device*) { return flag = 1, note("on"), 0; }
int flagOff(Device*) { return flag = 0, note("off"), 0; }

int mode = 0;
int isA(Device*) { return mode == 0; }
int isB(Device*) { return mode == 1; }
int setA(Device*) { return mode = 0, note("A"), 0; }
// Sets the mode and logs before returning -221. So "MODE BETA" both changes the mode (MODE? then
// answers BETA) and queues -221.
int setB(Device*) { return mode = 1, note("B"), -221; }

int callResult = 0;
// Logs "call", then returns callResult, which CallsAndGuards sets to -230.
int doCall(Device*) { return note("call"), callResult; }

// The row's entries, as the device table holds them.
double (*eGetDbl)(Device*) = getDbl;
// The rows hold the addresses of these pointer variables, so the tree uses whatever function is
// stored at call time. CallsAndGuards depends on this when it swaps eGuard.
double (*eMinDbl)(Device*) = minDbl;
double (*eMaxDbl)(Device*) = maxDbl;
int (*eSetDbl)(Device*, double) = setDbl;
vlfreq* (*eGetHz)(Device*) = getHz;
int (*eSetHz)(Device*, const vlfreq*) = setHz;
double (*eGetVolt)(Device*, int) = getVolt;
int (*eSetVolt)(Device*, int, double) = setVolt;
int (*eIsFlag)(Device*) = isFlag;
int (*eFlagOn)(Device*) = flagOn;
int (*eFlagOff)(Device*) = flagOff;
int (*eIsA)(Device*) = isA;
int (*eIsB)(Device*) = isB;
int (*eSetA)(Device*) = setA;
int (*eSetB)(Device*) = setB;
int (*eCall)(Device*) = doCall;
// Same function as eCall, but a separate variable so CallsAndGuards can unregister the guard
// alone. SetUp restores it.
int (*eGuard)(Device*) = doCall;
// Unregistered: the table's default entry, which answers 0.
int (*eUnregistered)(Device*) = &device_fptrs_detail::Unregistered<int(Device*)>::call;

// Each value has a long and a short form, a query entry and a set entry. The query entries pick
// the answer, so with mode 7 none matches. GAMMa has only the default entry, and each row's marks
// decide how that is treated.
const ScpiEnumValue kModes[] = {
    {"ALPHa", "ALPH", &eIsA, &eSetA},
    {"BETA", "BETA", &eIsB, &eSetB},
    {"GAMMa", "GAMM", &eUnregistered, &eUnregistered},
};

int pushFirst(Device*) { return note("push 1"), 0; }
int pushSecond(Device*) { return note("push 2"), 0; }
// Run in array order after a successful HZ setting, giving the notes "push 1" then "push 2".
const ScpiPush kTwoPushes[] = {pushFirst, pushSecond};

// DBL has limits and one push. NOLimit has no limits, QUERy has no setter, and HZ has two pushes.
// The index rows take the suffix as their int argument. The CALLED, NOT_REPORTED, NO_MATCH_0 and
// PARAMETER_113 marks and the registered-entry guard on GUARded are exercised by the tests below.
const ScpiRow kTyped[] = {
    scpi_row("DBL", SCPI_BOTH, scpi_double(&eGetDbl, &eMinDbl, &eMaxDbl, &eSetDbl), pushFirst),
    scpi_row("DBL:NOLimit", SCPI_BOTH, scpi_double(&eGetDbl, nullptr, nullptr, &eSetDbl)),
    scpi_row("DBL:QUERy", SCPI_QUERY, scpi_double(&eGetDbl, nullptr, nullptr, nullptr)),
    scpi_row("HZ", SCPI_BOTH, scpi_freq(&eGetHz, nullptr, nullptr, &eSetHz), scpi_pushes(kTwoPushes)),
    scpi_row("SUPPly[n]:VOLTage", SCPI_BOTH, scpi_index_double(&eGetVolt, nullptr, nullptr, &eSetVolt)),
    scpi_row("TUNE:REFerence[n]:MINimum", SCPI_BOTH, scpi_index_double(&eGetVolt, nullptr, nullptr, &eSetVolt)),
    scpi_row("FLAG", SCPI_BOTH, scpi_bool(&eIsFlag, &eFlagOn, &eFlagOff)),
    scpi_row("FLAG:CALLed", SCPI_SETTING, scpi_bool(nullptr, &eUnregistered, &eFlagOff),
             nullptr, SCPI_MARK_CALLED | SCPI_MARK_NOT_REPORTED),
    scpi_row("MODE", SCPI_BOTH, scpi_enum(kModes), pushFirst, SCPI_MARK_NO_MATCH_0),
    scpi_row("MODE:STRict", SCPI_BOTH, scpi_enum(kModes), pushFirst),
    scpi_row("MODE:QUIet", SCPI_SETTING, scpi_enum(kModes), nullptr,
             SCPI_MARK_CALLED | SCPI_MARK_NOT_REPORTED | SCPI_MARK_PARAMETER_113),
    scpi_row("CALL", SCPI_EVENT, scpi_call(&eCall)),
    scpi_row("CALL:UNRegistered", SCPI_EVENT, scpi_call(&eUnregistered)),
    scpi_row("CALL:CALLed", SCPI_EVENT, scpi_call(&eUnregistered), nullptr, SCPI_MARK_CALLED),
    scpi_row("GUARded", SCPI_BOTH, scpi_double(&eGetDbl, nullptr, nullptr, &eSetDbl), nullptr, 0,
             scpi_registered<&eGuard, &eCall>),
};
const ScpiTable kTypedTable = scpi_table(kTyped);
const ScpiTable* const kTypedRoots[] = {&kTypedTable};

class TypedRows : public TreeTest {
 protected:
  void SetUp() override {
    TreeTest::SetUp();
    scpi_tree_setRoots(kTypedRoots, 1);
    // Resets every global the entries touch, so no case depends on which test ran before.
    dbl = 0, hz = vlfreq{}, flag = 0, mode = 0, callResult = 0;
    for (double& v : volts) v = 0;
    eGuard = doCall;
  }
  void TearDown() override {
    scpi_tree_setRoots(nullptr, 0);
    TreeTest::TearDown();
  }
  struct Case {
    const char* in;
    const char* out;
    Strings log;
    Codes codes;
  };
  // When from is given, that link is opened before the cases. Each case gets its newline appended
  // here.
  void run(const std::vector<Case>& cases, ScpiLink* from = nullptr) {
    if (from) open(from);
    for (const Case& c : cases) {
      // The log is cleared per case, so each expected list holds only that unit's calls.
      log.clear();
      EXPECT_EQ(c.out, send(std::string(c.in) + "\n")) << c.in;
      EXPECT_EQ(c.log, log) << c.in;
      EXPECT_EQ(c.codes, errors()) << c.in;
    }
  }
};

// DBL 99 clamps to 5 and MIN sets -5, which the plain query then reads. NOLimit takes 99 unclamped
// but refuses MAX with -113. QUERy reads the shared 99 and refuses a setting. 1.5 kHz reaches the
// setter as 1500, and both pushes follow.
TEST_F(TypedRows, ValueHandlersGetTheNamedEntriesAndLimits) {
  ASSERT_EQ(0, scpi_tree_checkRows(kTypedRoots, 1));
  run({
      {"DBL 2", "", {"dbl 2", "push 1"}, {}},
      {"DBL 99", "", {"dbl 5", "push 1"}, {}},
      {"DBL MIN", "", {"dbl -5", "push 1"}, {}},
      {"DBL? MAX", "5.000000000\n", {}, {}},
      {"DBL?", "-5.000000000\n", {}, {}},
      {"DBL:NOL 99", "", {"dbl 99"}, {}},
      {"DBL:NOL? MAX", "", {}, {-113}},
      {"DBL:QUER?", "99.000000000\n", {}, {}},
      {"DBL:QUER 1", "", {}, {-113}},
      {"HZ 1.5 kHz", "", {"hz", "push 1", "push 2"}, {}},
      {"HZ?", "1500.00000000000000000000\n", {}, {}},
  });
}

// Through link_hc, only the setter notes appear and neither push runs.
TEST_F(TypedRows, PushesFollowOnlySuccessfulSettingsFromOtherLinks) {
  run({{"HZ 2 kHz", "", {"hz"}, {}}, {"DBL 1", "", {"dbl 1"}, {}}}, &link_hc);
}

// The index comes from the nearest keyword that carries a suffix. In TUNE:REF3:MIN, MIN has none,
// so REF's 3 is used. Without any suffix the entry gets 2147483647, which setVolt refuses with
// -222.
TEST_F(TypedRows, IndexIsTheSuffixOfTheNearestSuffixedKeyword) {
  run({
      {"SUPP2:VOLT 1.5", "", {"volt 2 1.5"}, {}},
      {"SUPP2:VOLT?", "1.500000000\n", {}, {}},
      {"SUPP:VOLT 1", "", {"volt 2147483647 1"}, {-222}},
      {"TUNE:REF3:MIN 4", "", {"volt 3 4"}, {}},
      {"TUNE:REF3:MINIMUM?", "4.000000000\n", {}, {}},
      {"TUNE:REF:MIN 4", "", {"volt 2147483647 4"}, {-222}},
  });
}

// ON and 0 pick the enable and disable entries, and MAYBE is -224. FLAG:CALLed is a setting only,
// so the bare header is -109.
TEST_F(TypedRows, BooleansAndTheCalledMark) {
  run({
      {"FLAG ON", "", {"on"}, {}},
      {"FLAG?", "1\n", {}, {}},
      {"FLAG 0", "", {"off"}, {}},
      {"FLAG MAYBE", "", {}, {-224}},
      // ON reaches the unregistered default entry (no error), OFF the real one.
      {"FLAG:CALL ON", "", {}, {}},
      {"FLAG:CALL OFF", "", {"off"}, {}},
      {"FLAG:CALL", "", {}, {-109}},
  });
}

// BETA's -221 is reported and no push follows it. With NO_MATCH_0, an unknown word runs no setter,
// queues nothing and still pushes. GAMMA reaches only default entries and gives -113. On QUIet,
// NOT_REPORTED hides BETA's -221 and CALLED accepts GAMM, while a missing parameter, an unknown
// word or two words give -113.
TEST_F(TypedRows, EnumerationsFollowTheirNoMatchAndResultMarks) {
  run({
      {"MODE BETA", "", {"B"}, {-221}},
      {"MODE?", "BETA\n", {}, {}},
      {"MODE ALPH", "", {"A", "push 1"}, {}},
      {"MODE XYZ", "", {"push 1"}, {}},
      {"MODE GAMMA", "", {}, {-113}},
      {"MODE:STR XYZ", "", {}, {-113}},
      {"MODE:STR", "", {}, {-109}},
      {"MODE:QUI BETA", "", {"B"}, {}},
      {"MODE:QUI GAMM", "", {}, {}},
      {"MODE:QUI XYZ", "", {}, {-113}},
      {"MODE:QUI", "", {}, {-113}},
      {"MODE:QUI ALPH,BETA", "", {}, {-113}},
  });
  // No value's query entry matches mode 7, so MODE? answers nothing and queues -113.
  mode = 7;
  run({{"MODE?", "", {}, {-113}}});
}

// The entry's -230 is queued. A parameter on an event is -108 and the entry is not called. The
// default entry gives -113 unless the row is marked CALLED. The guard only checks that its entries
// are registered; it never calls them, since the GUAR log holds just "dbl 3".
TEST_F(TypedRows, CallsAndGuards) {
  callResult = -230;
  run({
      {"CALL", "", {"call"}, {-230}},
      {"CALL 1", "", {}, {-108}},
      {"CALL:UNR", "", {}, {-113}},
      {"CALL:CALL", "", {}, {}},
      {"GUAR 3", "", {"dbl 3"}, {}},
  });
  // With the guard unregistered, both the setting and the query of GUARded are refused with -113
  // before the setter runs.
  eGuard = eUnregistered;
  run({{"GUAR 4", "", {}, {-113}}, {"GUAR?", "", {}, {-113}}});
}

}  // namespace
