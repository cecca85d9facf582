// A leaf's answer against its room: what runs past it by up to the overrun is
// carried and delivered whole; beyond that the formatter refuses it.
#include <gtest/gtest.h>

#include <string>

#include "tests/scpi_tree/tree_link.h"

namespace {

int answerLength = 0;

std::string pattern(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>('A' + i % 26);
  return s;
}

void longLeaf(ScpiWalk* w) { w->error = scpi_tree_answerText(w, pattern(answerLength).c_str()); }

const ScpiRow kRows[] = {{"LONG", SCPI_QUERY, longLeaf}};
const ScpiTable kTable = scpi_table(kRows);
const ScpiTable* const kRoots[] = {&kTable, &scpi_common_table};

class AnswerRoom : public TreeTest {
 protected:
  static constexpr int kSize = 64;
  static constexpr int kRoom = kSize - 2;  // of a message's first unit
  void SetUp() override {
    TreeTest::SetUp();
    scpi_tree_setRoots(kRoots, 2);
    open(nullptr, kSize);
  }
  void TearDown() override {
    scpi_tree_setRoots(nullptr, 0);
    TreeTest::TearDown();
  }
};

TEST_F(AnswerRoom, AnswersUpToTheOverrunAreDeliveredWhole) {
  for (int n : {kRoom - 1, kRoom, kRoom + 1, kRoom + 65, kRoom + SCPI_ANS_OVERRUN}) {
    answerLength = n;
    EXPECT_EQ(pattern(n) + "\n", send("LONG?\n")) << n;
    EXPECT_EQ(Codes{}, errors()) << n;
    // Behind the answer "1" and its separator the room is two bytes smaller;
    // the unit after the carried answer joins it.
    answerLength = n - 2;
    EXPECT_EQ("1;" + pattern(n - 2) + ";1\n", send("*OPC?;LONG?;*OPC?\n")) << n;
    EXPECT_EQ(Codes{}, errors()) << n;
  }
}

TEST_F(AnswerRoom, AnswerPastTheOverrunIsRefusedAndTheLinkGoesOn) {
  answerLength = kRoom + SCPI_ANS_OVERRUN + 1;
  EXPECT_EQ("", send("LONG?\n"));
  EXPECT_EQ(Codes{-400}, errors());
  EXPECT_EQ("1;1\n", send("*OPC?;LONG?;*OPC?\n"));
  EXPECT_EQ(Codes{-400}, errors());
  answerLength = kRoom + 1;
  EXPECT_EQ(pattern(kRoom + 1) + "\n", send("LONG?\n"));
  EXPECT_EQ(Codes{}, errors());
}

}  // namespace
