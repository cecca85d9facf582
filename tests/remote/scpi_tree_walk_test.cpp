// The engine's walk before and after a command tree hands in its roots: an
// engine without roots answers every header as undefined and goes on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/clock.h"
#include "remote/scpi_execute.h"
#include "remote/scpi_parser.h"
#include "remote/scpi_tree_walk.h"
#include "tests/support/error_queue.h"
#include "tests/support/link_pass.h"

namespace {

// Both rows answer a fixed text through scpi_tree_answerText and store its return as the walk's
// error; the second row's ":CW" level is in brackets, so both "FREQ?" and "FREQ:CW?" can name it.
const ScpiRow kRows[] = {
    {"ROW", SCPI_QUERY, [](ScpiWalk* w) { w->error = scpi_tree_answerText(w, "row"); }},
    {"FREQuency[:CW]", SCPI_QUERY, [](ScpiWalk* w) { w->error = scpi_tree_answerText(w, "cw"); }},
};
const ScpiTable kTable = scpi_table(kRows);
// A one-entry root list; it is handed to scpi_tree_setRoots only in
// HandedInRootsServeUntilTakenBack.
const ScpiTable* const kRoots[] = {&kTable};

class EngineWalk : public ::testing::Test {
 protected:
  void SetUp() override {
    platform_clock_use_virtual(true);
    scpi_link_initAll(&head);
    scpi_parser_init(&context);
    scpi_parser_setUnitParser(scpi_tree_parser);
    // Each test gets a 256-byte command and answer link; the ASSERT ends the test at once if the
    // link cannot be set up.
    ASSERT_EQ(0, scpi_link_init(&head, &link, 256, 256, "Test"));
  }
  void TearDown() override {
    // Roots are taken back here too, so a test that stops early does not leave them set for the
    // next test.
    scpi_tree_setRoots(nullptr, 0);
    scpi_link_destroy(&link);
  }
  std::string send(const std::string& bytes) {
    linkPassWrite(&link, bytes);
    return linkPassCollect(&head, &link, 100).joined();
  }
  std::vector<int> errors() { return drainErrorQueue(&context.errorQueue); }

  ScpiContext context{};
  ScpiLink head{};
  ScpiLink link{};
};

const char* const kHeaders[] = {"ROW?", "FREQ?", "FREQ:CW?", "*IDN?", "SYST:ERR?", "FREQ 5", ":A:B:C"};

TEST_F(EngineWalk, WithoutRootsEveryHeaderIsUndefined) {
  for (const char* h : kHeaders) {
    EXPECT_EQ("", send(std::string(h) + "\n")) << h;
    // With no roots, each header on its own line gives no output and exactly one -113, the code
    // this test pairs with an undefined header.
    EXPECT_EQ(std::vector<int>{-113}, errors()) << h;
  }
  // An empty unit is no header at all.
  EXPECT_EQ("", send(";\n"));
  // The lone ';' leaves the error queue empty.
  EXPECT_EQ(std::vector<int>{}, errors());
}

TEST_F(EngineWalk, HandedInRootsServeUntilTakenBack) {
  scpi_tree_setRoots(kRoots, 1);
  // Both units match once roots are set, and their answers come back joined by ';' on one line.
  EXPECT_EQ("row;cw\n", send("ROW?;FREQ:CW?\n"));
  EXPECT_EQ(std::vector<int>{}, errors());
  scpi_tree_setRoots(nullptr, 0);
  EXPECT_EQ("", send("ROW?;FREQ?\n"));
  // Once the roots are taken back, each of the two units adds its own -113.
  EXPECT_EQ((std::vector<int>{-113, -113}), errors());
}

TEST(EngineWalkDirect, EmptyTreeMatchesNothingAndKeepsTheUndefinedHeader) {
  for (const char* h : kHeaders) {
    std::string unit = h;
    char answer[64] = "x";
    // A walk is built by hand with error already at -113; with no roots, scpi_tree_walk returns 0,
    // keeps that error and writes nothing to answer.
    ScpiWalk w{};
    w.unit = w.cursor = unit.data();
    w.kind = SCPI_KIND_MORE;
    w.error = -113;
    w.answer = answer;
    w.answerSize = sizeof answer;
    EXPECT_EQ(0, scpi_tree_walk(&w)) << h;
    EXPECT_EQ(-113, w.error) << h;
    EXPECT_EQ(0, w.answerLength) << h;
  }
}

}  // namespace
