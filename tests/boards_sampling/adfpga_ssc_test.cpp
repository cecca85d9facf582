// Sample device of the sampling board against the simulated board.
#include <atomic>
#include <cstdio>
#include <thread>

#include "foundation/printd.h"
#include "tests/boards_sampling/adfpga_fixture.h"

namespace {

using Call = SamplingDeviceCall;

std::vector<Call> calls_of(const SamplingBoard& sb, Call::Op op) {
  std::vector<Call> out;
  for (auto& c : sb.deviceCalls())
    if (c.op == op) out.push_back(c);
  return out;
}

// Arming needs exactly four device calls in this order: open, a write of the configuration line,
// an ioctl and a zero-byte read. The zero-byte read is made in primary mode, and the call returns
// in secondary mode.
TEST_F(AdfpgaTest, ArmingWritesTheConfigLineTimeOutByValueAndAZeroLengthRead) {
  ASSERT_EQ(TAVO_ADFPGA_listenSsc_nonrt(&rec, 4096, 2500000), 0);
  EXPECT_GT(rec.sscFd, 0);
  EXPECT_EQ(rec.vl_ssc_state, TAVO_ADFPGA_SSC_LISTENING);
  EXPECT_EQ(rec.sscExpectedBytes, 4096);
  auto calls = sb.deviceCalls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].op, Call::Open);
  EXPECT_EQ(calls[1].op, Call::Write);
  // The line's first field is the expected byte count given to listen, 4096 here.
  EXPECT_EQ(calls[1].text, "4096,0,2,1\n");
  EXPECT_EQ(calls[2].op, Call::Ioctl);
  EXPECT_EQ(calls[2].request, 0xE005);
  // The third argument of listen reaches the device unchanged as the ioctl value.
  EXPECT_EQ(calls[2].value, 2500000u);
  EXPECT_EQ(calls[3].op, Call::Read);
  EXPECT_EQ(calls[3].value, 0u);
  EXPECT_EQ(calls[3].result, 0);
  EXPECT_TRUE(calls[3].primary);
  EXPECT_FALSE(rt_task_in_primary()) << "back in secondary mode after the call";
}

// With reads capped at 24 bytes, the 64-byte pattern needs three data reads plus the arming read
// and a final read that returns 0. Every read must run in primary mode.
TEST_F(AdfpgaTest, TestPatternTransferOverSeveralReadsInPrimaryMode) {
  sb.setReadChunk(24);
  std::vector<uint32_t> words(16, 0);
  ASSERT_EQ(TAVO_ADFPGA_listenSsc_nonrt(&rec, 64, 1000000), 0);
  ASSERT_EQ(TAVO_ADFPGA_sendFpga(&rec, "test0x55555555"), 0);
  int32_t got = 0;
  ASSERT_EQ(TAVO_ADFPGA_receiveAll(&rec, words.data(), 64, &got, 1), 0);
  EXPECT_EQ(got, 64);
  // The expected-byte count is used up once all 64 bytes have arrived, but the state stays at
  // receiving until the close.
  EXPECT_EQ(rec.sscExpectedBytes, 0);
  EXPECT_EQ(rec.vl_ssc_state, TAVO_ADFPGA_SSC_RECEIVING);
  // The pattern alternates by word: even words are 0x55555555 and odd words are 0xAAAAAAAA.
  for (size_t i = 0; i < words.size(); ++i) EXPECT_EQ(words[i], i % 2 ? 0xAAAAAAAAu : 0x55555555u) << i;
  auto reads = calls_of(sb, Call::Read);
  ASSERT_EQ(reads.size(), 5u);  // arming, 24 + 24 + 16, then the end
  const long results[] = {0, 24, 24, 16, 0};
  for (size_t i = 0; i < reads.size(); ++i) {
    EXPECT_EQ(reads[i].result, results[i]) << i;
    EXPECT_TRUE(reads[i].primary) << i;
  }
  TAVO_ADFPGA_closeSsc(&rec);
  EXPECT_EQ(rec.vl_ssc_state, TAVO_ADFPGA_SSC_CLOSED);
  EXPECT_EQ(rtdm_open_count("vl_ssc_adc_driver"), 0);
}

// A read's length is rounded down to whole 4-byte words, so asking for 4097 reads 4096 and asking
// for 7 reads 4.
TEST_F(AdfpgaTest, ReadsAskForMultiplesOfFour) {
  ASSERT_EQ(TAVO_ADFPGA_listenSsc_nonrt(&rec, 8192, 1000), 0);
  std::vector<uint8_t> buf(4100);
  for (int32_t asked : {4097, 7}) {
    int32_t got = -1;
    // The log is cleared for each ask so that exactly one read is seen per call.
    sb.clearLogs();
    TAVO_ADFPGA_receiveSsc_rt(&rec, buf.data(), asked, &got);
    auto reads = calls_of(sb, Call::Read);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].value, uint64_t(asked & ~3)) << asked;
  }
}

TEST_F(AdfpgaTest, ShortDataTimesOutAndTheReaderWritesTheTimeOutLog) {
  // The board delivers only 16 of the 64 expected bytes, so the reader must run into its time-out.
  sb.setDataLimit(16);
  std::vector<uint8_t> buf(64);
  ASSERT_EQ(TAVO_ADFPGA_listenSsc_nonrt(&rec, 64, 5000), 0);
  const uint64_t t0 = platform_clock_ns();
  ASSERT_EQ(TAVO_ADFPGA_sendFpga(&rec, "test0x55555555"), 0);
  int32_t got = 0;
  // -365 is the time-out result, and got still reports the 16 bytes that did arrive.
  EXPECT_EQ(TAVO_ADFPGA_receiveAll(&rec, buf.data(), 64, &got, 1), -365);
  EXPECT_EQ(got, 16);
  EXPECT_EQ(platform_clock_ns() - t0, 5000000u) << "the time-out runs on the process clock";

  debugEnabled = 1;
  debugTarget = 0;
  testing::internal::CaptureStdout();
  // A third argument of 1 also prints both lines; 0 only appends them to the log file. The file
  // therefore holds A and B, but stdout holds only A.
  TAVO_ADFPGA_logTimeout("A(): FPGA data reception timed out\n", "A(): tmo_us 5000\n\n", 1);
  TAVO_ADFPGA_logTimeout("B(): error\n", "B(): two\n", 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "A(): FPGA data reception timed out\nA(): tmo_us 5000\n\n");
  EXPECT_EQ(root.read("/velmora/temp/fpgalog"),
            "A(): FPGA data reception timed out\nA(): tmo_us 5000\n\nB(): error\nB(): two\n");
}

// Listening with a time-out of 0 makes a read with no limit, so only the cancel can end it.
TEST_F(AdfpgaTest, CancelFromAnotherThreadEndsAReadWithoutLimit) {
  ASSERT_EQ(TAVO_ADFPGA_listenSsc_nonrt(&rec, 64, 0), 0);
  std::thread canceller([&] {
    while (sb.waitingReads() == 0) std::this_thread::yield();
    TAVO_ADFPGA_cancelSsc(&rec);
  });
  std::vector<uint8_t> buf(64);
  int32_t got = -1;
  TAVO_ADFPGA_enterPrimary();
  const int rc = TAVO_ADFPGA_receiveSsc_rt(&rec, buf.data(), 64, &got);
  TAVO_ADFPGA_leavePrimary();
  canceller.join();
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(got, 0);
  // The state was written by the other thread, so it is read through an atomic_ref.
  EXPECT_EQ(std::atomic_ref<int32_t>(rec.vl_ssc_state).load(), TAVO_ADFPGA_SSC_CANCELLED);
}

TEST_F(AdfpgaTest, ReadAfterCancelTouchesNothing) {
  ASSERT_EQ(TAVO_ADFPGA_listenSsc_nonrt(&rec, 64, 0), 0);
  ASSERT_EQ(TAVO_ADFPGA_sendFpga(&rec, "test0x55555555"), 0);
  TAVO_ADFPGA_cancelSsc(&rec);
  sb.clearLogs();
  // 0xEE marks the buffer, to show that a cancelled read writes nothing into it.
  std::vector<uint8_t> buf(64, 0xEE);
  int32_t got = -1;
  EXPECT_EQ(TAVO_ADFPGA_receiveSsc_rt(&rec, buf.data(), 64, &got), 0);
  EXPECT_EQ(got, 0);
  EXPECT_TRUE(sb.deviceCalls().empty());
  EXPECT_EQ(buf[0], 0xEE);
}

// 200 rounds vary the interleaving of the cancel against the arming.
TEST_F(AdfpgaTest, CancelRacingAnArmNeverLeavesAReadWaiting) {
  std::vector<uint8_t> buf(64);
  for (int round = 0; round < 200; ++round) {
    // Each round starts with the cancel flag cleared.
    std::atomic_ref<int32_t>(rec.cancel).store(0);
    std::thread abort([&] {
      std::atomic_ref<int32_t>(rec.cancel).store(1);
      TAVO_ADFPGA_cancelSsc(&rec);
    });
    // Either refused, or armed and then ended at once: a read without limit
    // never waits for data that no command will bring.
    const int rc = TAVO_ADFPGA_listenSsc_nonrt(&rec, 64, 0);
    abort.join();
    if (rc == 0) {
      int32_t got = -1;
      EXPECT_EQ(TAVO_ADFPGA_receiveSsc_rt(&rec, buf.data(), 64, &got), 0);
      EXPECT_EQ(got, 0);
    } else {
      EXPECT_EQ(rc, -200);
    }
    // Closing every round lets the next listen open the device afresh.
    TAVO_ADFPGA_closeSsc(&rec);
  }
  // The flag is left cleared so that the fixture's teardown sees an uncancelled record.
  std::atomic_ref<int32_t>(rec.cancel).store(0);
}

TEST_F(AdfpgaTest, RefusedOpenIsMinus200WithTheMessage) {
  // The open is refused with -13; the printed errno is the positive 13.
  sb.setOpenRefusal(-13);
  debugEnabled = 1;
  debugTarget = 0;
  testing::internal::CaptureStdout();
  EXPECT_EQ(TAVO_ADFPGA_listenSsc_nonrt(&rec, 64, 1000), -200);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "TAVO_ADFPGA_listenSsc_nonrt(): failed to open SSC AD device node! errno=13\n");
  EXPECT_EQ(rec.vl_ssc_state, TAVO_ADFPGA_SSC_CLOSED);
  int32_t got = -1;
  uint8_t buf[4];
  // A receive on the record that never opened returns 0 bytes and success.
  EXPECT_EQ(TAVO_ADFPGA_receiveSsc_rt(&rec, buf, 4, &got), 0);
  EXPECT_EQ(got, 0);
}

}  // namespace
