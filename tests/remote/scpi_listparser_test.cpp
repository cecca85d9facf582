// The list parsers on a test link through the executor. A one-shot
// continuation parser plays the command tree's leaf: it strips the header and
// hands the rest of the unit to the parser under test; every later unit goes
// to whatever the link then has installed, else to this binary's scripted tree.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/device_fptrs.h"
#include "foundation/testset.h"
#include "platform/clock.h"
#include "remote/scpi_listparser.h"
#include "remote/scpi_parser.h"
#include "tests/support/entry_overrides.h"
#include "tests/support/link_pass.h"

// Compares type and value only, so EXPECT_EQ can check the item vector that setDefinition records
// against lists built by items().
inline bool operator==(const TestSetItem& a, const TestSetItem& b) { return a.type == b.type && a.value == b.value; }

namespace {

using Codes = std::vector<int>;

// The parser that leaf hands the rest of the unit to; arm sets it before each command.
ScpiContParser leafTarget;

// Walks the header up to the first space or '?' and steps over a '?' only, so "LIST:FREQ 1GHz"
// reaches the target as " 1GHz" and "LIST:DEL? MAX" as " MAX": a leading space is left for the
// target to skip.
int leaf(ScpiLink* link, char* unit, char* answer, int answerSize, int bufferFull, int ignoreErrors) {
  char* p = unit;
  while (*p && *p != ' ' && *p != '?') ++p;
  if (*p == '?') ++p;
  // Cleared before the call, so a target that installs itself to take later units keeps that;
  // clearing after the call would undo it.
  link->contParser = nullptr;
  return leafTarget(link, p, answer, answerSize, bufferFull, ignoreErrors);
}

// What the recording entries saw.
struct Step {
  // The phase the entry was called with; the expected lists write the phases as plain numbers,
  // with 1 for each value.
  int phase;
  // The value as a double, or -1 when the entry got a null pointer, as the begin and commit steps
  // show.
  double value;
  bool operator==(const Step&) const = default;
};
// Every entry call in order; the tests clear it before each case.
std::vector<Step> steps;
// Returned for the commit phase, so a case can make the commit itself fail, as the -221 case does.
int commitResult;
int failAtValue = -1;  // index of the value the setter refuses with -222
std::vector<double> listValues;
std::vector<TestSetItem> definition;
// Counts setDefinition calls, to show the definition is handed over once per command, or not at
// all.
int definitionCalls;

int record(int phase, double value) {
  steps.push_back({phase, value});
  if (phase == SCPI_LIST_COMMIT) return commitResult;
  // steps[0] is the begin call, so the k-th value (counting from 0) makes the size k + 2; with
  // failAtValue 1, "1,2,3" has its value 2 refused while 3 is never recorded.
  if (phase == SCPI_LIST_VALUE && static_cast<int>(steps.size()) - 2 == failAtValue) return -222;
  return 0;
}
// A null value records -1.
int setFrequency(Device*, int phase, const vlfreq* v) {
  double d = 0;
  return record(phase, v ? vlfreq2double(v, &d) : -1.0);
}
int setDouble(Device*, int phase, const double* v) { return record(phase, v ? *v : -1.0); }
int setPower(Device*, int phase, const vlpow* v) { return record(phase, v ? *v : -1.0); }

std::vector<vlfreq> frequencies;
// Returns null for any index past the last stored frequency.
vlfreq* getFrequency(Device*, int i) {
  return i < static_cast<int>(frequencies.size()) ? &frequencies[static_cast<size_t>(i)] : nullptr;
}
double* getDouble(Device*, int i) {
  return i < static_cast<int>(listValues.size()) ? &listValues[static_cast<size_t>(i)] : nullptr;
}

// Copies items up to and including the TESTSET_TYPE_END item, and refuses with -223 when more than
// TESTSET_MAX_ITEMS came before it.
int setDefinition(Device*, const TestSetItem* items) {
  ++definitionCalls;
  definition.clear();
  int n = 0;
  while (items[n].type != TESTSET_TYPE_END) definition.push_back(items[n++]);
  // The end item is kept, so every expected list ends with it.
  definition.push_back(items[n]);
  return n > TESTSET_MAX_ITEMS ? -223 : 0;
}

class ListParser : public ::testing::Test {
 protected:
  // Only the recording state is reset here; frequencies, listValues and definition keep what an
  // earlier test left and are set by the tests that read them.
  void SetUp() override {
    platform_clock_use_virtual(true);
    scpi_link_initAll(&head);
    scpi_parser_init(&context);
    steps.clear();
    commitResult = 0;
    failAtValue = -1;
  }
  // Every test calls open first, so the link destroyed here was initialised.
  void TearDown() override { scpi_link_destroy(&link); }
  // Command and answer buffers get the same size; the tests that pass 32 force messages and
  // answers into parts.
  void open(int size = 1024) { ASSERT_EQ(0, scpi_link_init(&head, &link, size, size, "Test")); }
  // Installing leaf means the next unit executed on the link goes through leaf to target, once.
  void arm(ScpiContParser target) {
    leafTarget = target;
    link.contParser = leaf;
  }
  // Writes the bytes part by part as the link thread would, handling after
  // each part; returns what the link sent.
  std::string send(const std::string& bytes) {
    // Each loop writes what the command buffer takes, counted by the return of linkPassWrite, then
    // collects passes until the link stops asking; a message longer than the buffer goes in over
    // several rounds, and an empty string still runs one round.
    std::string sent;
    size_t at = 0;
    do {
      at += static_cast<size_t>(linkPassWrite(&link, bytes.substr(at)));
      LinkPassAnswers got = linkPassCollect(&head, &link, 100);
      EXPECT_LT(got.repeats, 100) << "the link never stopped asking";
      // No answer piece may exceed the link's answer buffer.
      for (const std::string& piece : got.pieces) EXPECT_LE(static_cast<int>(piece.size()), link.ansSize);
      // Counts answer pieces across all send calls of a test, so
      // LongQueryAnswerIsOneLineAcrossPasses can require more than two.
      passes += static_cast<int>(got.pieces.size());
      sent += got.joined();
    } while (at < bytes.size());
    return sent;
  }
  // Pops until the queue answers code 0 and returns the codes in the order popped.
  Codes errors() {
    Codes codes;
    for (;;) {
      int code = 0;
      char text[128];
      int length = 0;
      scpi_popErrorQueue(&context.errorQueue, &code, text, sizeof text, &length);
      if (code == 0) return codes;
      codes.push_back(code);
    }
  }

  EntryOverrides entries;
  ScpiContext context{};
  ScpiLink head{};
  ScpiLink link{};
  // Never reset inside a test; it only grows.
  int passes = 0;
};

TEST_F(ListParser, FrequencyListInOneMessageRunsThePhases) {
  open();
  entries.set(Device_setListFrequency, setFrequency);
  arm(paramListParser_ListFreqCmd);
  EXPECT_EQ("", send("LIST:FREQ 1GHz, 2GHz ,3GHz\n"));
  EXPECT_EQ((std::vector<Step>{{0, -1}, {1, 1e9}, {1, 2e9}, {1, 3e9}, {2, -1}}), steps);
  EXPECT_EQ(Codes{}, errors());
  EXPECT_EQ(nullptr, link.contParser);
}

// "1,X,3" has X stop the values and ends with step 3 and no commit; the setter refusing the second
// value does the same; a failing commit still shows step 2.
TEST_F(ListParser, ErrorsStopTakingValuesAbortAndArePushedOnceAtTheEnd) {
  open();
  entries.set(Device_setListFrequency, setFrequency);
  struct Case {
    const char* list;
    int failAt;
    int commit;
    std::vector<Step> steps;
    Codes codes;
  } cases[] = {
      {"1,X,3", -1, 0, {{0, -1}, {1, 1}, {3, -1}}, {}},
      {"1,2,3", 1, 0, {{0, -1}, {1, 1}, {1, 2}, {3, -1}}, {-222}},
      {"1,2", -1, -221, {{0, -1}, {1, 1}, {1, 2}, {2, -1}}, {-221}},
  };
  for (const Case& c : cases) {
    steps.clear();
    failAtValue = c.failAt;
    commitResult = c.commit;
    arm(paramListParser_ListFreqCmd);
    EXPECT_EQ("", send(std::string("LIST:FREQ ") + c.list + "\n")) << c.list;
    EXPECT_EQ(c.steps, steps) << c.list;
    Codes codes = errors();
    // Each case leaves exactly one error in the queue; for the first case only the count is
    // checked, not which code it is.
    ASSERT_EQ(1u, codes.size()) << c.list;
    if (!c.codes.empty()) {
      EXPECT_EQ(c.codes, codes) << c.list;
    }
    EXPECT_EQ(nullptr, link.contParser);
  }
}

// Cut at its commas by the full command buffer: each value reaches the
// setter once, in order, with one begin and one commit.
TEST_F(ListParser, LongListArrivesInPartsAndIsCommittedOnce) {
  open();
  std::string list = "LIST:FREQ ";
  std::vector<Step> expected{{0, -1}};
  // Starts "LIST:FREQ 1000000" and adds ",1000001", ",1000002" and so on until at least 3000
  // bytes, about three times the 1024-byte command buffer, so the list is cut into parts.
  for (int i = 0; list.size() < 3000; ++i) {
    if (i > 0) list += ",";
    list += std::to_string(1000000 + i);
    expected.push_back({1, 1000000.0 + i});
  }
  expected.push_back({2, -1});
  // Without a registered setter no entry is called and the whole list costs one -113, not one per
  // part.
  for (bool registered : {true, false}) {
    SCOPED_TRACE(registered);
    steps.clear();
    entries.restoreAll();
    if (registered) entries.set(Device_setListFrequency, setFrequency);
    arm(paramListParser_ListFreqCmd);
    EXPECT_EQ("", send(list + "\n"));
    EXPECT_EQ(registered ? expected : std::vector<Step>{}, steps);
    EXPECT_EQ(registered ? Codes{} : Codes{-113}, errors());
    EXPECT_EQ(nullptr, link.contParser);
  }
  // The link takes a new command after the list, so the continuation parser is gone and the
  // buffers are usable.
  EXPECT_EQ("TAVO,1\n", send("*IDN?\n")) << "the link works on after the list";
}

// The delay list is limited to its entries' 0.001 to 2 range, so 1us becomes 0.001 and 3 becomes
// 2; dwell has no limit entries, so -1 becomes 0 and 1e6 passes.
TEST_F(ListParser, ValueListsOfEveryKindReachTheirSetter) {
  open();
  entries.set(Device_setListPower, setPower);
  entries.set(Device_setListPhase, setDouble);
  entries.set(Device_setListDelayTime, setDouble);
  entries.set(Device_setListDwellTime, setDouble);
  entries.set(Device_getListDelayTimeMin, +[](Device*) { return 0.001; });
  entries.set(Device_getListDelayTimeMax, +[](Device*) { return 2.0; });
  struct Case {
    ScpiContParser parser;
    const char* list;
    std::vector<double> values;
  } cases[] = {
      {paramListParser_ListPowCmd, "-10,5.5", {-10, 5.5}},
      {paramListParser_ListPhasCmd, "0.5,1", {0.5, 1}},
      // Delay limited to its entries' range; dwell without limit entries to
      // zero and above.
      {paramListParser_ListDelCmd, "1us,0.5,3", {0.001, 0.5, 2.0}},
      {paramListParser_ListDwelCmd, "-1,1e6", {0, 1e6}},
  };
  for (const Case& c : cases) {
    steps.clear();
    arm(c.parser);
    send(std::string("LIST:X ") + c.list + "\n");
    std::vector<Step> expected{{0, -1}};
    for (double v : c.values) expected.push_back({1, v});
    expected.push_back({2, -1});
    EXPECT_EQ(expected, steps) << c.list;
    EXPECT_EQ(Codes{}, errors()) << c.list;
  }
}

TEST_F(ListParser, UnregisteredListsAnswerOneUndefinedHeaderAndTheLinkWorksOn) {
  open();
  const ScpiContParser parsers[] = {
      paramListParser_ListFreqCmd,       paramListParser_ListPowCmd,   paramListParser_ListPhasCmd,
      paramListParser_ListDelCmd,        paramListParser_ListDwelCmd,  paramListParser_ListFreqQuery,
      paramListParser_ListFreqBandQuery, paramListParser_ListPowQuery, paramListParser_ListPhasQuery,
      paramListParser_ListDelQuery,      paramListParser_ListDwelQuery, paramListParser_AteTestSetCmd,
  };
  for (ScpiContParser p : parsers) {
    arm(p);
    // Queries are followed by *IDN? in the same message, settings by *IDN? on a new line; in both
    // cases only the identity answer appears.
    const bool query = p == paramListParser_ListFreqQuery || p == paramListParser_ListFreqBandQuery ||
                       p == paramListParser_ListPowQuery || p == paramListParser_ListPhasQuery ||
                       p == paramListParser_ListDelQuery || p == paramListParser_ListDwelQuery;
    EXPECT_EQ("TAVO,1\n", send(query ? "LIST:X?;*IDN?\n" : "LIST:X 1,2,3\n*IDN?\n"));
    EXPECT_EQ(Codes{-113}, errors());
    EXPECT_EQ(nullptr, link.contParser);
  }
}

// Each entry prints as 10 digits, a point and 20 zeros, 31 bytes plus a comma, so 200 of them make
// about 6400 bytes, far past the 1024-byte answer buffer; the answer must still be one line with
// one newline.
TEST_F(ListParser, LongQueryAnswerIsOneLineAcrossPasses) {
  open();
  frequencies.clear();
  std::string expected;
  for (int i = 0; i < 200; ++i) {
    // Whole hertz with a zero fraction.
    frequencies.push_back(vlfreq{1000000000 + i, 0});
    expected += (i ? "," : "") + std::to_string(1000000000 + i) + ".00000000000000000000";
  }
  entries.set(Device_getListFrequency, getFrequency);
  arm(paramListParser_ListFreqQuery);
  EXPECT_EQ(expected + "\n", send("LIST:FREQ?\n"));
  EXPECT_GT(passes, 2);
  EXPECT_EQ(Codes{}, errors());
  EXPECT_EQ(nullptr, link.contParser);
  EXPECT_EQ("TAVO,1\n", send("*IDN?\n"));
}

// MIN and MAX need the matching limit entry: delay has only a maximum, so MIN gives -113, as does
// any other word; two parameters give -108, and the frequency query takes no parameter at all.
TEST_F(ListParser, DelayAndDwellQueriesTakeMinimumAndMaximum) {
  open();
  listValues = {0.25, 1.5};
  entries.set(Device_getListDelayTime, getDouble);
  entries.set(Device_getListDelayTimeMax, +[](Device*) { return 2.5; });
  entries.set(Device_getListDwellTimeMin, +[](Device*) { return 0.001; });
  struct Case {
    ScpiContParser parser;
    const char* in;
    const char* answer;
    Codes codes;
  } cases[] = {
      {paramListParser_ListDelQuery, "LIST:DEL? MAX", "2.500000E+00\n", {}},
      {paramListParser_ListDelQuery, "LIST:DEL? maximum", "2.500000E+00\n", {}},
      {paramListParser_ListDelQuery, "LIST:DEL? MIN", "", {-113}},
      {paramListParser_ListDelQuery, "LIST:DEL? 5", "", {-113}},
      {paramListParser_ListDelQuery, "LIST:DEL? MIN,MAX", "", {-108}},
      {paramListParser_ListDelQuery, "LIST:DEL?", "2.500000E-01,1.500000E+00\n", {}},
      {paramListParser_ListDwelQuery, "LIST:DWEL? MIN", "1.000000E-03\n", {}},
      {paramListParser_ListFreqQuery, "LIST:FREQ? MIN", "", {-108}},
  };
  for (const Case& c : cases) {
    arm(c.parser);
    EXPECT_EQ(c.answer, send(std::string(c.in) + "\n")) << c.in;
    EXPECT_EQ(c.codes, errors()) << c.in;
    EXPECT_EQ(nullptr, link.contParser) << c.in;
  }
}

// Builds an expected item list from (type, value) pairs.
std::vector<TestSetItem> items(std::initializer_list<std::pair<int, double>> list) {
  std::vector<TestSetItem> v;
  for (auto [t, value] : list) v.push_back(TestSetItem{t, value});
  return v;
}

// Lower case letters work like upper case, O takes its number as the value, and X, Q and empty
// entries add nothing; each definition ends with the end item.
TEST_F(ListParser, TestSetLettersBuildTheDefinition) {
  open();
  entries.set(Automeasure_setTestSetDefinition, setDefinition);
  struct Case {
    const char* list;
    std::vector<TestSetItem> items;
    Codes codes;
  } cases[] = {
      {"O1000,F,P,X,J", items({{0, 1000}, {1, -1}, {2, -1}, {3, -1}, {8, -1}}), {}},
      {"i,d,r,m,o1e3", items({{4, -1}, {5, -1}, {6, -1}, {7, -1}, {0, 1000}, {8, -1}}), {}},
      {"Freq,,Q", items({{1, -1}, {8, -1}}), {}},
  };
  for (const Case& c : cases) {
    definitionCalls = 0;
    arm(paramListParser_AteTestSetCmd);
    send(std::string("CALC:TSET ") + c.list + "\n");
    EXPECT_EQ(1, definitionCalls) << c.list;
    EXPECT_EQ(c.items, definition) << c.list;
    EXPECT_EQ(c.codes, errors()) << c.list;
  }
  // An O without a number stops the whole definition: the entry is never called and one error is
  // queued.
  definitionCalls = 0;
  arm(paramListParser_AteTestSetCmd);
  send("CALC:TSET O1000,OX,F\n");
  EXPECT_EQ(0, definitionCalls) << "a wrong offset stops the definition";
  EXPECT_EQ(1u, errors().size());
}

// The 49-byte message crosses the 32-byte command buffer, yet the entry gets one definition with
// all 13 items.
TEST_F(ListParser, TestSetDefinitionInPartsArrivesWhole) {
  open(32);
  entries.set(Automeasure_setTestSetDefinition, setDefinition);
  arm(paramListParser_AteTestSetCmd);
  send("CALC:TSET O1000,F,P,J,I,D,R,M,O2000,O3000,F,P,J\n");
  EXPECT_EQ(items({{0, 1000}, {1, -1}, {2, -1}, {3, -1}, {4, -1}, {5, -1}, {6, -1}, {7, -1}, {0, 2000}, {0, 3000},
                   {1, -1}, {2, -1}, {3, -1}, {8, -1}}),
            definition);
  EXPECT_EQ(Codes{}, errors());
}

// Past the store the entry still sees one item too many and refuses it.
TEST_F(ListParser, OverlongTestSetReachesTheEntryAsTooLong) {
  open();
  entries.set(Automeasure_setTestSetDefinition, setDefinition);
  // For a count above TESTSET_MAX_ITEMS the entry receives TESTSET_MAX_ITEMS + 1 items plus the
  // end item, so it sees n > TESTSET_MAX_ITEMS and queues -223.
  for (int count : {63, 64, 100, 1500}) {
    std::string list = "CALC:TSET ";
    for (int i = 0; i < count; ++i) list += i ? ",F" : "F";
    definitionCalls = 0;
    arm(paramListParser_AteTestSetCmd);
    send(list + "\n");
    EXPECT_EQ(1, definitionCalls) << count;
    EXPECT_EQ(static_cast<size_t>(std::min(count, TESTSET_MAX_ITEMS + 1) + 1), definition.size()) << count;
    EXPECT_EQ(count > TESTSET_MAX_ITEMS ? Codes{-223} : Codes{}, errors()) << count;
    EXPECT_EQ(nullptr, link.contParser);
  }
}

// A device clear empties the buffers but keeps the parser: the next unit
// carries on with the list.
TEST_F(ListParser, ClearKeepsTheInstalledParser) {
  // A 32-byte buffer and no newline leave the list unfinished, with the list parser still
  // installed.
  open(32);
  entries.set(Device_setListFrequency, setFrequency);
  arm(paramListParser_ListFreqCmd);
  send("LIST:FREQ 1,2,3,4,5,6,7,8,9,10,11,12");
  ASSERT_EQ(paramListParser_ListFreqCmd, link.contParser);
  EXPECT_TRUE(linkPassClearFromThread(&head, &link));
  EXPECT_EQ(paramListParser_ListFreqCmd, link.contParser);
  send("20,21\n");
  EXPECT_EQ(nullptr, link.contParser);
  ASSERT_GE(steps.size(), 4u);
  // The last three steps are the two values sent after the clear and then the commit.
  EXPECT_EQ((Step{1, 20}), steps[steps.size() - 3]);
  EXPECT_EQ((Step{1, 21}), steps[steps.size() - 2]);
  EXPECT_EQ((Step{2, -1}), steps.back());
  EXPECT_EQ(Codes{}, errors());
}

}  // namespace
