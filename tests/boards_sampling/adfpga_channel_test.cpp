// Command channel of the sampling board against the simulated board.
#include <cstring>
#include <string>

#include "foundation/vlhooks.h"
#include "tests/boards_sampling/adfpga_fixture.h"

namespace {

using std::string;

// The single command goes out as one write to slave 251 in mode 0, carrying the text plus one
// terminating NUL (8 bytes for the 7-character "dmad250"). The simulated board recognizes it and
// sets its divider to 250.
TEST_F(AdfpgaTest, CommandGoesOutAsTextThenNulAndTheBoardParsesIt) {
  ASSERT_EQ(TAVO_ADFPGA_sendFpga(&rec, "dmad250"), 0);
  auto log = bus.log(VLKO_WRITE);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].slave, 251);
  EXPECT_EQ(log[0].mode, 0u);
  EXPECT_EQ(string(log[0].wire.begin(), log[0].wire.end()), string("dmad250\0", 8));
  ASSERT_EQ(sb.commands().size(), 1u);
  EXPECT_TRUE(sb.commands()[0].known);
  EXPECT_EQ(sb.state().tdDivider, 250);
}

// A comma-separated list becomes one frame per command, sent in list order.
TEST_F(AdfpgaTest, ListIsOneMessagePerCommandInOrderAndLeavesTheTextAlone) {
  char list[] = "muxd,muxaa,muxba,";
  // The copy taken before the send shows afterwards that splitting the list left the caller's
  // buffer unchanged, commas included.
  const string before = list;
  ASSERT_EQ(TAVO_ADFPGA_fpgaCommandsImmediate(&rec, list), 0);
  EXPECT_EQ(written(251), (std::vector<string>{string("muxd\0", 5), string("muxaa\0", 6), string("muxba\0", 6)}))
      << "the empty tail after the last comma sends nothing";
  EXPECT_EQ(string(list, sizeof list - 1), before);
  // An empty list and a null list both return 0 and send nothing, so the frame count stays at
  // three.
  EXPECT_EQ(TAVO_ADFPGA_fpgaCommandsImmediate(&rec, ""), 0);
  EXPECT_EQ(TAVO_ADFPGA_fpgaCommandsImmediate(&rec, nullptr), 0);
  EXPECT_EQ(written(251).size(), 3u);
}

TEST_F(AdfpgaTest, CommandOver103CharactersIsRefusedBeforeAnythingIsSent) {
  // "muxmt" plus 98 digits is 103 characters, the longest command accepted; one more character
  // makes it refused with -223.
  const string fits = "muxmt" + string(98, '1');  // 103 characters
  const string over = fits + "1";
  struct Case {
    string list;
    int rc;
    size_t frames;
  } cases[] = {
      {fits, 0, 1},
      {over, -223, 0},
      {"muxd," + over + ",muxe", -223, 0},
      {"muxd,muxe," + fits, 0, 3},
  };
  // The whole list is checked before sending: an overlong command in the middle stops even the
  // commands before it, so no frame goes out for that case.
  for (auto& c : cases) {
    // The log is cleared per case so each case counts only its own frames.
    bus.clearLog();
    EXPECT_EQ(TAVO_ADFPGA_fpgaCommandsImmediate(&rec, c.list.c_str()), c.rc) << c.list.size();
    EXPECT_EQ(written(251).size(), c.frames) << c.list.size();
  }
  bus.clearLog();
  // sendFpga applies the same 103-character limit as the list sender.
  EXPECT_EQ(TAVO_ADFPGA_sendFpga(&rec, over.c_str()), -223);
  EXPECT_EQ(TAVO_ADFPGA_sendFpga(&rec, fits.c_str()), 0);
  ASSERT_EQ(written(251).size(), 1u);
  EXPECT_EQ(written(251)[0], fits + string(1, '\0'));
}

// 51 copies of "muxe," make 255 characters, which fpgaCommandF formats and sends as 51 frames. The
// board counts each as a setup. Prepending "m" makes 256, which returns -321 with a line on stderr
// and sends nothing.
TEST_F(AdfpgaTest, FormattedListOf255IsSentAnd256IsRefused) {
  string list;
  for (int i = 0; i < 51; ++i) list += "muxe,";  // 255 characters
  ASSERT_EQ(list.size(), 255u);
  EXPECT_EQ(TAVO_ADFPGA_fpgaCommandF(&rec, "%s", list.c_str()), 0);
  EXPECT_EQ(written(251).size(), 51u);
  EXPECT_EQ(sb.state().setups, 51);

  bus.clearLog();
  testing::internal::CaptureStderr();
  EXPECT_EQ(TAVO_ADFPGA_fpgaCommandF(&rec, "%s%s", "m", list.c_str()), -321);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "TAVO_ADFPGA_fpgaCommandF(): error(): commands exceed FPGA SPI buffer size\n");
  EXPECT_TRUE(written(251).empty());
}

TEST_F(AdfpgaTest, FailedWriteMakesTheListFailButSendsTheRest) {
  // Two failed write attempts use up both tries of the first frame, so "muxr" is lost. The list
  // still sends the other two commands but reports -200.
  bus.failNext(2, -5, VLKO_WRITE);  // the SPI layer tries each transfer twice
  EXPECT_EQ(TAVO_ADFPGA_fpgaCommandsImmediate(&rec, "muxr,muxaa,muxe"), -200);
  EXPECT_EQ(written(251), (std::vector<string>{string("muxaa\0", 6), string("muxe\0", 5)}));
  bus.failNext(2, -5, VLKO_WRITE);
  EXPECT_EQ(TAVO_ADFPGA_sendFpga(&rec, "ping"), -200);
}

// The board never answers, so the read polls six times. The poll times 20, 60, 140, 300, 620 and
// 1260 ms are running sums of waits of 20, 40, 80, 160, 320 and 640 ms. Each poll reads the full
// buffer length.
TEST_F(AdfpgaTest, UnfilledReplyIsPolledSixTimesWithDoublingWaits) {
  char buf[64];
  // The buffer is filled with 'x' so the test can see that the first byte was overwritten with
  // NUL.
  memset(buf, 'x', sizeof buf);
  const uint64_t t0 = platform_clock_ns();
  EXPECT_EQ(TAVO_ADFPGA_receiveFpga(&rec, buf, sizeof buf, 1), 0);
  EXPECT_EQ(buf[0], '\0') << "an unfilled reply comes back as an empty string";
  auto r = sb.replies();
  ASSERT_EQ(r.size(), 6u);
  const uint64_t at_ms[] = {20, 60, 140, 300, 620, 1260};
  for (size_t i = 0; i < r.size(); ++i) {
    EXPECT_EQ(r[i].t_ns - t0, at_ms[i] * 1000000u) << i;
    EXPECT_EQ(r[i].length, sizeof buf);
  }
}

TEST_F(AdfpgaTest, PongArrivesOnTheThirdPollAndIsConsumed) {
  // With 100 ms latency, the polls at 20 and 60 ms find nothing and the one at 140 ms returns
  // "*pong", zero-filled to the end of the buffer.
  sb.setReplyLatencyMs(100);
  ASSERT_EQ(TAVO_ADFPGA_sendFpga(&rec, "ping"), 0);
  char buf[127];
  ASSERT_EQ(TAVO_ADFPGA_receiveFpga(&rec, buf, sizeof buf, 1), 0);
  EXPECT_EQ(string(buf, 5), "*pong");
  EXPECT_TRUE(std::all_of(buf + 5, buf + sizeof buf, [](char c) { return c == 0; }));
  EXPECT_EQ(sb.replies().size(), 3u);

  const uint64_t t = platform_clock_ns();
  // With the poll flag at 0, the read is tried once without advancing the clock.
  ASSERT_EQ(TAVO_ADFPGA_receiveFpga(&rec, buf, sizeof buf, 0), 0);
  EXPECT_EQ(platform_clock_ns(), t) << "a non-polled read does not wait";
  EXPECT_EQ(buf[0], '\0') << "the reply was consumed by the read that returned it";
  EXPECT_EQ(sb.replies().size(), 4u);
}

// Reply reads go to slave 254, board 0. Versions 0 and 2 read in mode 9 and version 3 in mode 0.
// start(version) re-creates the fixture for each pass.
TEST_F(AdfpgaTest, ReplyReadUsesTheVersionsTransferMode) {
  for (int version : {0, 2, 3}) {
    start(version);
    char buf[8];
    ASSERT_EQ(TAVO_ADFPGA_receiveFpga(&rec, buf, sizeof buf, 0), 0);
    auto log = bus.log(VLKO_READ);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].slave, 254);
    EXPECT_EQ(log[0].board, 0u);
    EXPECT_EQ(log[0].mode, version < 3 ? 9u : 0u) << version;
  }
}

TEST_F(AdfpgaTest, FailedReplyReadIsMinus200) {
  char buf[8];
  // Failing both attempts of the read turns into -200.
  bus.failNext(2, -5, VLKO_READ);
  EXPECT_EQ(TAVO_ADFPGA_receiveFpga(&rec, buf, sizeof buf, 1), -200);
}

int g_code = 0;
string g_text;
// record_error stores its arguments and returns code - 1, so the test shows that TAVO_ADFPGA_error
// returns the handler's result: -365 in, -366 out.
int record_error(int code, const char* text) {
  g_code = code;
  g_text = text;
  return code - 1;
}

TEST_F(AdfpgaTest, ErrorGoesToTheProgramsHandler) {
  VlErrorHandlerHook old = vlhooks_setErrorHandler(record_error);
  EXPECT_EQ(TAVO_ADFPGA_error(&rec, -365, "no data"), -366);
  EXPECT_EQ(g_code, -365);
  EXPECT_EQ(g_text, "no data");
  // Restoring the previous handler keeps later tests from calling record_error.
  vlhooks_setErrorHandler(old);
}

}  // namespace
