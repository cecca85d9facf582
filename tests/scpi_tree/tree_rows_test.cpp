// The rows of the command tables: the real roots build without a bad row, and
// each kind of bad row is caught rather than dropped with a log line only.
#include <gtest/gtest.h>

#include "scpi_tree/scpi_tree.h"
#include "tests/scpi_tree/tree_link.h"

namespace {

// Counts leaf runs, so a test can tell a refusal made before the leaf from one made inside it.
int answered;

void leaf(ScpiWalk* w) {
  ++answered;
  w->error = scpi_tree_answerText(w, "1");
}
// Only its presence matters for the gate rows; it always returns 0.
int gate(ScpiWalk*) { return 0; }

// The roots the program uses must pass the same check that rejects each bad row below.
TEST(TreeRows, RealRootsHaveNoBadRow) {
  EXPECT_EQ(0, scpi_tree_checkRows(scpi_tree_roots, scpi_tree_rootCount));
}

// One good table, then the same table with one bad row added.
TEST(TreeRows, EachKindOfBadRowFailsTheCheck) {
  // Covers an optional prefix with suffix, a branch row, a gate row and a legacy row. The table
  // must pass alone, so each -1 below comes from the one added row.
  static const ScpiRow good[] = {
      {"SOURce:FREQuency", SCPI_BOTH, leaf},
      {"[SOURce[n]:]POWer", SCPI_BOTH, leaf},
      {"TRIGger[:SEQuence]", SCPI_ROW_BRANCH},
      {"TRIGger[:SEQuence]:DELay", SCPI_BOTH, leaf},
      {"OUTPut[n]", SCPI_ROW_GATE, nullptr, nullptr, gate},
      {"OUTPut[n]:STATe", SCPI_BOTH, leaf},
      {"mrf/", SCPI_ROW_LEGACY, leaf},
  };
  const ScpiTable goodTable = scpi_table(good);
  const ScpiTable* const goodRoots[] = {&goodTable};
  ASSERT_EQ(0, scpi_tree_checkRows(goodRoots, 1));

  // "Too deep" has 13 keywords. Both duplicate-leaf cases reuse existing paths, one in another
  // spelling. The gate and branch cases name paths under which no command exists.
  struct Case {
    const char* fault;
    ScpiRow row;
  } cases[] = {
      {"unclosed bracket", {"SOURce:[FREQuency", SCPI_BOTH, leaf}},
      {"empty keyword", {"SOURce::FREQuency", SCPI_BOTH, leaf}},
      {"bracket inside a keyword", {"SOUR]ce", SCPI_BOTH, leaf}},
      {"empty path", {"", SCPI_QUERY, leaf}},
      {"too deep", {"A:B:C:D:E:F:G:H:I:J:K:L:M", SCPI_QUERY, leaf}},
      {"second leaf on one node", {"SOURce:FREQuency", SCPI_QUERY, leaf}},
      {"second leaf in another spelling", {"[SOURce[n]:]POWer", SCPI_QUERY, leaf}},
      {"branch on a plain keyword", {"SOURce", SCPI_ROW_BRANCH}},
      {"gate row reaching no command", {"OUTPut[n]:STATus", SCPI_ROW_GATE, nullptr, nullptr, gate}},
      {"branch row reaching no command", {"TRIGger[:SEQuense]", SCPI_ROW_BRANCH}},
  };
  for (const Case& c : cases) {
    // Copies the good rows and appends the bad one, so the bad row is always last.
    std::vector<ScpiRow> rows(std::begin(good), std::end(good));
    rows.push_back(c.row);
    const ScpiTable table{rows.data(), static_cast<int>(rows.size())};
    const ScpiTable* const roots[] = {&table};
    EXPECT_EQ(-1, scpi_tree_checkRows(roots, 1)) << c.fault;
  }
}

TEST(TreeRows, MoreBranchesThanFlagWordsFailTheCheck) {
  // Branch rows first, then one command below each branch.
  static const char* const branches[] = {"[A]", "[B]", "[C]", "[D]", "[E]", "[F]", "[G]", "[H]", "[I]"};
  static const char* const commands[] = {"[A]:X", "[B]:X", "[C]:X", "[D]:X", "[E]:X",
                                         "[F]:X", "[G]:X", "[H]:X", "[I]:X"};
  // Nine branch names, exactly one more than the allowed count.
  static_assert(std::size(branches) == SCPI_TREE_MAX_BRANCHES + 1);
  // Puts n branch rows first, then one query under each, so every branch reaches a command and
  // only the count can fail.
  auto check = [](int n) {
    std::vector<ScpiRow> rows;
    for (int i = 0; i < n; ++i) rows.push_back({branches[i], SCPI_ROW_BRANCH});
    for (int i = 0; i < n; ++i) rows.push_back({commands[i], SCPI_QUERY, leaf});
    const ScpiTable table{rows.data(), static_cast<int>(rows.size())};
    const ScpiTable* const roots[] = {&table};
    return scpi_tree_checkRows(roots, 1);
  };
  EXPECT_EQ(0, check(SCPI_TREE_MAX_BRANCHES));
  // One branch over the limit turns the result from 0 to -1.
  EXPECT_EQ(-1, check(SCPI_TREE_MAX_BRANCHES + 1));
}

// A query row without parameters: the frame refuses a parameter before the
// leaf runs, and the header without "?" is no command of it.
const ScpiRow kQueryRows[] = {{"VALue", SCPI_QUERY_NO_PARAMETERS, leaf}};
const ScpiTable kQueryTable = scpi_table(kQueryRows);
const ScpiTable* const kQueryRoots[] = {&kQueryTable};

class NoParameterQuery : public TreeTest {
 protected:
  void SetUp() override {
    TreeTest::SetUp();
    scpi_tree_setRoots(kQueryRoots, 1);
    answered = 0;
  }
  void TearDown() override {
    scpi_tree_setRoots(nullptr, 0);
    TreeTest::TearDown();
  }
};

// A trailing space after "?" still answers. Any parameter gives -108 without running the leaf. The
// header without "?" is -113, with or without a value.
TEST_F(NoParameterQuery, ParameterIsRefusedBeforeTheLeafRuns) {
  struct Case {
    const char* in;
    const char* out;
    int runs;
    Codes codes;
  } cases[] = {
      {"VAL?\n", "1\n", 1, {}},
      {"VALUE? \n", "1\n", 1, {}},
      {"VAL? 5\n", "", 0, {-108}},
      {"VAL? MIN,MAX\n", "", 0, {-108}},
      {"VAL\n", "", 0, {-113}},
      {"VAL 5\n", "", 0, {-113}},
  };
  for (const Case& c : cases) {
    answered = 0;
    EXPECT_EQ(c.out, send(c.in)) << c.in;
    EXPECT_EQ(c.runs, answered) << c.in;
    EXPECT_EQ(c.codes, errors()) << c.in;
  }
}

}  // namespace
