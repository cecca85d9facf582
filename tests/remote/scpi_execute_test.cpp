// The executor driven through a test link that plays the link thread's cycle,
// with a scripted command tree in place of the real one.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "tests/support/error_queue.h"
#include "tests/support/entry_overrides.h"
#include "tests/support/link_pass.h"
#include "foundation/device_fptrs.h"
#include "remote/scpi_exec_blockdata.h"
#include "remote/scpi_execute.h"
#include "remote/scpi_parser.h"
#include "tests/support/tempfs.h"
#include "foundation/vlstuff.h"

namespace {

struct Call {
  std::string unit;
  int bufferFull;
};
std::vector<Call> calls;
std::vector<std::string> contUnits;
int messages;  // program messages ended (Device_execute calls)
ScpiContext context{};  // the error queue the executor reports into
int longAnswer = 100;
int claimedOverrun = 0;

int listParser(ScpiLink* link, char* unit, char* answer, int answerSize, int bufferFull, int ignoreErrors) {
  contUnits.push_back(unit);
  if (std::strcmp(unit, "END") == 0) link->contParser = nullptr;
  return 0;
}

int write(char* answer, const std::string& text) {
  std::memcpy(answer, text.data(), text.size());
  return static_cast<int>(text.size());
}

}  // namespace

// The scripted tree: a few queries with fixed answers.
int scriptedTree(ScpiLink* link, char* unit, char* answer, int answerSize, int bufferFull, int ignoreErrors) {
  calls.push_back({unit, bufferFull});
  std::string u = unit;
  if (u == "*IDN?") return write(answer, "TAVO,1");
  if (u == "*OPT?") return write(answer, "OPT1");
  if (u == "ECHO?") {
    answer[0] = '\0';
    return 1;
  }
  if (u == "LONG?") {
    // Writes what the room plus the safety margin holds, reports the length.
    int n = std::min(longAnswer, answerSize + 66);
    for (int i = 0; i < n; ++i) answer[i] = static_cast<char>('a' + i % 26);
    return longAnswer + claimedOverrun;
  }
  if (u == "BLK?") {
    static const char data[] = "01234";
    scpi_exec_startBdSend_memory(&link->txBlock, 5, data, nullptr, nullptr);
    scpi_exec_bdSend_asciiHeader(&link->txBlock);
    return 0;
  }
  if (u.rfind("DATA ", 0) == 0) {
    scpi_exec_startBdReceive_handler(&link->rxBlock, nullptr, nullptr, nullptr, nullptr, unit + 5);
    return 0;
  }
  if (u.rfind("LIST", 0) == 0) link->contParser = listParser;
  return 0;
}
namespace {

// The scripted tree stands in for the command tree in this whole binary (the
// block-data tests reach it too).
[[maybe_unused]] const bool scriptedTreeRegistered = [] {
  scpi_parser_setUnitParser(scriptedTree);
  return true;
}();

int countMessage(Device*) {
  ++messages;
  return 0;
}
// Every queued code, oldest first; empties the queue.
std::vector<int> errors() { return drainErrorQueue(&context.errorQueue); }

std::string expectedLong(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
  return s;
}

std::vector<std::string> units() {
  std::vector<std::string> u;
  for (auto& c : calls) u.push_back(c.unit);
  return u;
}

class ExecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform_clock_use_virtual(true);
    scpi_link_initAll(&head);
    scpi_parser_init(&context);
    entries.set(Device_execute, countMessage);
  }
  void TearDown() override { scpi_link_destroy(&link); }
  void open(int cmdSize, int ansSize) { ASSERT_EQ(0, scpi_link_init(&head, &link, cmdSize, ansSize, "Test")); }
  // One link-thread cycle: copy what fits, then handle until no more.
  std::string send(const std::string& bytes, bool end = false) {
    sent = linkPassWrite(&link, bytes, end);
    return collect();
  }
  std::string collect() {
    LinkPassAnswers got = linkPassCollect(&head, &link, 100);
    for (const std::string& piece : got.pieces) EXPECT_LE(static_cast<int>(piece.size()), link.ansSize);
    EXPECT_LT(got.repeats, 100) << "the link never stopped asking";
    return got.joined();
  }

  // A device clear from another thread, released by a later pass.
  void clear() { EXPECT_TRUE(linkPassClearFromThread(&head, &link)); }

  ScpiLink head{};
  ScpiLink link{};
  int sent = 0;
  EntryOverrides entries;
};

using Strings = std::vector<std::string>;

TEST_F(ExecTest, AnswersOfOneMessageAreJoinedAndEndedByOneNewline) {
  open(256, 256);
  struct Case {
    const char* in;
    const char* out;
    Strings units;
  } cases[] = {
      {"*IDN?;*OPT?\n", "TAVO,1;OPT1\n", {"*IDN?", "*OPT?"}},
      {"*IDN?;SET 1;*OPT?\n", "TAVO,1;OPT1\n", {"*IDN?", "SET 1", "*OPT?"}},
      {"*IDN?\n*OPT?\n", "TAVO,1\nOPT1\n", {"*IDN?", "*OPT?"}},
      {"SET\t1\n", "", {"SET 1"}},
      {"ECHO?;*OPT?\n", ";OPT1\n", {"ECHO?", "*OPT?"}},
      {"ECHO?\n", "\n", {"ECHO?"}},
  };
  for (const Case& c : cases) {
    calls.clear();
    EXPECT_EQ(c.out, send(c.in)) << c.in;
    EXPECT_EQ(c.units, units()) << c.in;
    EXPECT_EQ(0, link.cmdFill) << c.in;
  }
}

TEST_F(ExecTest, UnitSplitOverTwoReadsRunsOnceAfterTheSecond) {
  open(256, 256);
  EXPECT_EQ("", send("FREQ 1"));
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ("TAVO,1\n", send("e9\n*IDN?\n"));
  EXPECT_EQ((Strings{"FREQ 1e9", "*IDN?"}), units());
  EXPECT_EQ(2, messages);
}

TEST_F(ExecTest, EndMarkEndsTheUnitWithItsLastByte) {
  open(256, 256);
  EXPECT_EQ("TAVO,1\n", send("*IDN?", true));
  EXPECT_EQ((Strings{"*IDN?"}), units());
  EXPECT_EQ(-1, link.endPos);
  char* where = nullptr;
  EXPECT_EQ(256, vlcommOpenCmd(&link, &where));
  vlcommCloseCmd(&link, 0);
}

TEST_F(ExecTest, FullBufferIsCutAtTheLastCommaAndTheNextUnitStillRuns) {
  open(1024, 256);
  std::string list = "LIST";
  for (int i = 0; list.size() < 1024; ++i) list += (i ? "," : " ") + std::to_string(100 + i % 900);
  list.resize(1024);
  size_t comma = list.rfind(',');
  EXPECT_EQ("", send(list + "\n*IDN?\n"));
  EXPECT_EQ(1024, sent);
  ASSERT_EQ(1u, calls.size());
  EXPECT_EQ(list.substr(0, comma), calls[0].unit);
  EXPECT_EQ(1, calls[0].bufferFull);
  // The list parser took over; the rest of the list and the end reach it.
  ASSERT_NE(nullptr, link.contParser);
  EXPECT_EQ("", send("\nEND\n"));
  EXPECT_EQ((Strings{list.substr(comma + 1), "END"}), contUnits);
  EXPECT_EQ("TAVO,1\n", send("*IDN?\n"));
}

TEST_F(ExecTest, FullBufferWithoutSeparatorRunsWholeAndTheNextUnitStillRuns) {
  open(1024, 256);
  std::string junk(1024, 'A');
  EXPECT_EQ("", send(junk));
  ASSERT_EQ(1u, calls.size());
  EXPECT_EQ(junk, calls[0].unit);
  EXPECT_EQ(1, calls[0].bufferFull);
  EXPECT_EQ(0, link.cmdFill);
  EXPECT_EQ("TAVO,1\n", send("*IDN?\n"));
  EXPECT_EQ(0, calls[1].bufferFull);
}

TEST_F(ExecTest, ContinuationParserTakesTheFollowingUnits) {
  open(256, 256);
  EXPECT_EQ("", send("LIST 1,2\n"));
  EXPECT_EQ("", send("3;4\n5"));
  EXPECT_EQ((Strings{"3", "4"}), contUnits);
  EXPECT_EQ("", send(";END\n"));
  EXPECT_EQ((Strings{"3", "4", "5", "END"}), contUnits);
  EXPECT_EQ(nullptr, link.contParser);
  EXPECT_EQ("TAVO,1\n", send("*IDN?\n"));
  EXPECT_EQ((Strings{"LIST 1,2", "*IDN?"}), units());
}

TEST_F(ExecTest, LongAnswerIsCarriedIntoTheNextPassInOrder) {
  open(256, 64);
  for (int n : {61, 62, 63, 100, 127}) {  // room of one unit: 62
    longAnswer = n;
    EXPECT_EQ(expectedLong(n) + "\n", send("LONG?\n")) << n;
    EXPECT_EQ(0, link.carryCount) << n;
  }
  // A carried answer is delivered whole before the next message runs.
  longAnswer = 100;
  EXPECT_EQ(expectedLong(100) + "\nTAVO,1\n", send("LONG?\n*IDN?\n"));
  EXPECT_TRUE(errors().empty());
}

class CarryTest : public ExecTest, public ::testing::WithParamInterface<int> {};

// Carries up to the full margin, also into a buffer smaller than the carry.
TEST_P(CarryTest, LongAnswerArrivesIntactOverSeveralPasses) {
  const int ansSize = GetParam();
  open(256, ansSize);
  const int room = ansSize - 2;
  for (int n : {room + 2, ansSize, ansSize + 1, room + 60, room + 66}) {
    longAnswer = n;
    EXPECT_EQ(expectedLong(n) + "\n", send("LONG?\n")) << n;
    EXPECT_EQ(0, link.carryCount) << n;
    // A block started behind the long answer follows its newline.
    EXPECT_EQ(expectedLong(n) + "\n#1501234", send("LONG?;BLK?\n")) << n;
    EXPECT_EQ(0, link.txBlock.flags) << n;
  }
  EXPECT_EQ(std::vector<int>{}, errors());
}

INSTANTIATE_TEST_SUITE_P(AnswerSizes, CarryTest, ::testing::Values(40, 64));

// The rest of a message waits behind a carried answer and joins it with ";";
// neither overwrites the other, whatever the room left around the carry.
TEST_F(ExecTest, UnitsBehindACarryRunAfterItAndJoinIt) {
  open(256, 64);
  const std::string idn = "TAVO,1";
  struct Case {
    int longAnswer;
    std::string message;
    std::string expected;
  } cases[] = {
      {100, "LONG?;*IDN?\n", expectedLong(100) + ";" + idn + "\n"},
      {62, "LONG?;*IDN?\n", expectedLong(62) + ";" + idn + "\n"},  // exactly the room
      {128, "LONG?;*IDN?;*OPT?\n", expectedLong(128) + ";" + idn + ";OPT1\n"},
      {100, "LONG?;FREQ 1\n", expectedLong(100) + "\n"},  // nothing joins it
      {80, "LONG?;LONG?;*IDN?\n", expectedLong(80) + ";" + expectedLong(80) + ";" + idn + "\n"},
      {55, "*IDN?;LONG?;*IDN?;LONG?\n", idn + ";" + expectedLong(55) + ";" + idn + ";" + expectedLong(55) + "\n"},
  };
  for (const Case& c : cases) {
    calls.clear();
    longAnswer = c.longAnswer;
    EXPECT_EQ(c.expected, send(c.message)) << c.message << " " << c.longAnswer;
    EXPECT_EQ(0, link.carryCount) << c.message;
    EXPECT_EQ(-1, link.resumePos) << c.message;
    EXPECT_EQ(0, link.cmdFill) << c.message;
  }
  EXPECT_EQ(std::vector<int>{}, errors());
  // Every unit ran once, in order.
  calls.clear();
  longAnswer = 100;
  send("LONG?;*IDN?;*OPT?\n");
  EXPECT_EQ((Strings{"LONG?", "*IDN?", "*OPT?"}), units());
}

// Many answers to one message over a small buffer: every byte arrives, in
// order, and each piece fits the buffer.
TEST_F(ExecTest, ManyAnswersOfOneMessageCrossManyPasses) {
  open(512, 40);
  longAnswer = 30;
  std::string message, expected;
  for (int i = 0; i < 12; ++i) {
    message += i % 3 == 2 ? "*IDN?;" : "LONG?;";
    expected += (i % 3 == 2 ? std::string("TAVO,1") : expectedLong(30)) + ";";
  }
  message.back() = '\n';
  expected.back() = '\n';
  EXPECT_EQ(expected, send(message));
  EXPECT_EQ(std::vector<int>{}, errors());
  EXPECT_EQ("TAVO,1\n", send("*IDN?\n"));
}

// A link thread that takes only a few bytes a pass leaves little room for the
// next answers: they wait, and still join in order with no byte lost.
TEST_F(ExecTest, PartialReadsLeaveAnswersWaitingNotLost) {
  open(256, 40);
  longAnswer = 45;
  const std::string message = "*IDN?;LONG?;*OPT?;LONG?;*IDN?\n";
  const std::string expected = "TAVO,1;" + expectedLong(45) + ";OPT1;" + expectedLong(45) + ";TAVO,1\n";
  for (int take : {1, 5, 17, 39}) {
    linkPassWrite(&link, message);
    std::string got;
    int more = 0;
    for (int pass = 0; pass < 1000 && (pass == 0 || more == 1 || link.ansFill > 0); ++pass) {
      scpi_link_doHandle(&link);
      scpi_execute(&head, nullptr, 250);
      scpi_link_waitHandled(&link);
      char* answer = nullptr;
      int count = std::min(take, vlcommPeekAns(&link, &answer, &more));
      got.append(answer, static_cast<size_t>(count));
      vlcommClearAns(&link, count, &more);
    }
    EXPECT_EQ(expected, got) << take;
    EXPECT_EQ(0, link.cmdFill) << take;
  }
  EXPECT_EQ(std::vector<int>{}, errors());
}

// A clear between the passes drops the carried rest and the waiting units.
TEST_F(ExecTest, ClearDropsACarryAndTheUnitsWaitingBehindIt) {
  open(256, 64);
  longAnswer = 100;
  sent = linkPassWrite(&link, "LONG?;*IDN?\n");
  scpi_link_doHandle(&link);
  scpi_execute(&head, nullptr, 250);
  scpi_link_waitHandled(&link);
  char* answer = nullptr;
  int more = 0;
  int count = vlcommPeekAns(&link, &answer, &more);
  EXPECT_EQ(expectedLong(62), std::string(answer, static_cast<size_t>(count)));
  vlcommClearAns(&link, count, &more);
  EXPECT_EQ(1, more);
  clear();
  EXPECT_EQ(0, link.carryCount);
  EXPECT_EQ(-1, link.resumePos);
  calls.clear();
  EXPECT_EQ("OPT1\n", send("*OPT?\n"));
  EXPECT_EQ((Strings{"*OPT?"}), units());
  EXPECT_EQ(std::vector<int>{}, errors());
}

TEST_F(ExecTest, AnswerPastTheSafetyMarginIsCutAndReported) {
  open(256, 64);
  longAnswer = 100;
  claimedOverrun = 1000;
  std::string out = send("LONG?\n");
  EXPECT_EQ(62u + 66u + 1u, out.size());
  EXPECT_EQ(std::vector<int>{-400}, errors());
}

TEST_F(ExecTest, ClearDiscardsAPendingMessageAndReleasesTheLink) {
  open(256, 256);
  EXPECT_EQ("", send("FREQ 1"));
  clear();
  EXPECT_EQ(0, link.cmdFill);
  EXPECT_EQ("", send("e9\n"));
  EXPECT_EQ((Strings{"e9"}), units());
}

TEST_F(ExecTest, ClearReleasesTheClearingThreadInTheSamePass) {
  open(256, 256);
  EXPECT_EQ("", send("FREQ 1"));
  // Set as vlcommClear sets it; the one pass must answer the wait, or the
  // clearing thread sleeps until the next tick.
  link.clearRequest = 1;
  scpi_link_doHandle(&link);
  scpi_execute(&head, nullptr, 250);
  EXPECT_EQ(0, link.clearRequest);
  EXPECT_EQ(0, link.cmdFill);
  EXPECT_EQ(0, link.handleRequest);
}

TEST_F(ExecTest, ClearCancelsABlockInEachDirection) {
  open(256, 256);
  // The send waits behind the receive, which takes all input.
  EXPECT_EQ("", send("BLK?;DATA #15"));
  ASSERT_EQ(BD_FLAG_ACTIVE, link.rxBlock.flags);
  ASSERT_EQ(BD_FLAG_ACTIVE, link.txBlock.flags);
  clear();
  EXPECT_EQ(0, link.rxBlock.flags);
  EXPECT_EQ(0, link.txBlock.flags);
  EXPECT_EQ("TAVO,1\n", send("*IDN?\n"));
}

TEST_F(ExecTest, TicksRunDeferredCallsAndLinkWakeUpsDoNotTick) {
  open(256, 256);
  static std::vector<int32_t> ran;
  ASSERT_EQ(0, vlstuff_deferredCall([](int32_t a) { ran.push_back(a); }, 7, 600000));
  scpi_execute(&head, nullptr, 250);  // first pass ticks at once: 350 ms left
  for (int i = 0; i < 5; ++i) send("SET 1\n");  // wake-ups only
  EXPECT_TRUE(ran.empty());
  scpi_execute(&head, nullptr, 250);  // 100 ms left
  EXPECT_TRUE(ran.empty());
  scpi_execute(&head, nullptr, 250);
  EXPECT_EQ(std::vector<int32_t>{7}, ran);
}

TEST(ExecWakeUp, LinkThreadRequestWakesTheMainLoopBeforeTheTick) {
  platform_clock_use_virtual(false);
  static ScpiLink head{}, link{};
  scpi_link_initAll(&head);
  ASSERT_EQ(0, scpi_link_init(&head, &link, 64, 64, "Test"));
  scpi_execute(&head, nullptr, 250);  // first tick; next one is 250 ms away
  std::atomic<bool> stop{false};
  std::thread mainLoop([&] {
    while (!stop) scpi_execute(&head, nullptr, 250);
  });
  auto t0 = std::chrono::steady_clock::now();
  char* where = nullptr;
  vlcommOpenCmd(&link, &where);
  std::memcpy(where, "*IDN?\n", 6);
  vlcommCloseCmd(&link, 6);
  scpi_link_doHandle(&link);
  scpi_link_waitHandled(&link);
  auto elapsed = std::chrono::steady_clock::now() - t0;
  int more = 0;
  int n = vlcommPeekAns(&link, &where, &more);
  std::string answer(where, static_cast<size_t>(n));
  vlcommClearAns(&link, n, &more);
  stop = true;
  scpi_link_doHandle(nullptr);
  mainLoop.join();
  EXPECT_EQ("TAVO,1\n", answer);
  EXPECT_LT(elapsed, std::chrono::milliseconds(200));
  scpi_link_destroy(&link);
}

// With no periodic entry and no deferred call a tick has nothing to do: an
// idle main loop sleeps through the ticks until a link asks, and a queued
// deferred call brings them back.
TEST(ExecWakeUp, IdleMainLoopSleepsThroughTicksWithNothingToRun) {
  platform_clock_use_virtual(false);
  static ScpiLink head{};
  scpi_link_initAll(&head);
  scpi_execute(&head, nullptr, 50);  // the first pass ticks at once
  std::atomic<int> passes{0};
  std::atomic<bool> stop{false};
  std::thread mainLoop([&] {
    while (!stop) {
      scpi_execute(&head, nullptr, 50);
      ++passes;
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(400));  // eight tick periods
  EXPECT_EQ(0, passes.load());
  stop = true;
  scpi_link_doHandle(nullptr);
  mainLoop.join();

  static std::atomic<int> ran{0};
  ASSERT_EQ(0, vlstuff_deferredCall([](int32_t) { ++ran; }, 0, 100000));  // this thread runs the loop now
  const auto t0 = std::chrono::steady_clock::now();
  while (ran == 0 && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(3))
    scpi_execute(&head, nullptr, 50);
  EXPECT_EQ(1, ran.load());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
}

class CommandFileTest : public RootTest {};

TEST_F(CommandFileTest, RunsEachLineAndKeepsAnUnterminatedLastLine) {
  platform_clock_use_virtual(true);
  ScpiLink head{}, link{};
  scpi_link_initAll(&head);
  ASSERT_EQ(0, scpi_link_init(&head, &link, 128, 128, "File"));
  root.write("/velmora/cust/sav0", "*IDN?\nSET 1;*OPT?\n*OPT?");
  calls.clear();
  testing::internal::CaptureStdout();
  scpi_execute_commandFile(&link, "/velmora/cust/sav0");
  EXPECT_EQ("TAVO,1\nOPT1\n", testing::internal::GetCapturedStdout());
  EXPECT_EQ((Strings{"*IDN?", "SET 1", "*OPT?"}), units());
  EXPECT_EQ(5, link.cmdFill);  // the last line waits for a newline
  scpi_link_destroy(&link);
}

TEST_F(CommandFileTest, LongLineIsCutByTheBufferFullRule) {
  platform_clock_use_virtual(true);
  ScpiLink head{}, link{};
  scpi_link_initAll(&head);
  ASSERT_EQ(0, scpi_link_init(&head, &link, 16, 128, "File"));
  root.write("/velmora/cust/sav0", "LIST 1,2,3,4,5,6,7,8\nEND\n*IDN?\n");
  calls.clear();
  contUnits.clear();
  testing::internal::CaptureStdout();
  scpi_execute_commandFile(&link, "/velmora/cust/sav0");
  EXPECT_EQ("TAVO,1\n", testing::internal::GetCapturedStdout());
  EXPECT_EQ((Strings{"LIST 1,2,3,4,5", "*IDN?"}), units());
  EXPECT_EQ((Strings{"6,7,8", "END"}), contUnits);
  scpi_link_destroy(&link);
}

TEST(CommandFile, MissingFileDoesNothing) {
  ScpiLink head{}, link{};
  scpi_link_initAll(&head);
  ASSERT_EQ(0, scpi_link_init(&head, &link, 16, 16, "File"));
  scpi_execute_commandFile(&link, "/no/such/file");
  EXPECT_EQ(0, link.cmdFill);
  scpi_link_destroy(&link);
}

}  // namespace

namespace {

// Without a registered unit parser every unit is an unknown header; a
// continuation parser still gets its units.
TEST_F(ExecTest, UnsetUnitParserAnswersUndefinedHeader) {
  open(256, 256);
  scpi_parser_setUnitParser(nullptr);
  EXPECT_EQ("", send("*IDN?;SET 1\n"));
  EXPECT_EQ((std::vector<int>{-113, -113}), errors());
  link.contParser = listParser;
  contUnits.clear();
  EXPECT_EQ("", send("1;END\n"));
  EXPECT_EQ((Strings{"1", "END"}), contUnits);
  EXPECT_TRUE(errors().empty());
  scpi_parser_setUnitParser(scriptedTree);
  EXPECT_EQ("TAVO,1\n", send("*IDN?\n"));
}

// Only the front panel's record is the panel link, and opening it keeps it so.
TEST(LinkRecords, PanelFlagSurvivesInitAndMarksOnlyThePanelLink) {
  ScpiLink head{};
  scpi_link_initAll(&head);
  ScpiLink* const records[] = {&link_hc, &link_file, &link_console, &link_socket, &link_vxiA, &link_vxiB};
  for (ScpiLink* l : records) {
    const bool panel = l == &link_hc;
    EXPECT_EQ(panel, scpi_link_isPanel(l) != 0) << l;
    ASSERT_EQ(0, scpi_link_init(&head, l, 16, 16, "L"));
    EXPECT_EQ(panel, scpi_link_isPanel(l) != 0) << l;
    scpi_link_enableQueryEcho(l);
    scpi_link_disableQueryEcho(l);
    EXPECT_EQ(panel, scpi_link_isPanel(l) != 0) << l;
    scpi_link_destroy(l);
  }
  EXPECT_FALSE(scpi_link_isPanel(nullptr));
}

}  // namespace
