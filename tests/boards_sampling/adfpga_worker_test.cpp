// The sampling board's worker slot, the one-activity guard, the abort path
// and the exit hook, with workers that use the simulated sample device.
#include <array>
#include <atomic>
#include <thread>

#include "foundation/status_registers.h"
#include "foundation/vlhooks.h"
#include "foundation/vlmem.h"
#include "tests/boards_sampling/adfpga_fixture.h"

namespace {

// Waits for data that never comes (as the continuous counter waits for its
// next block) until the abort cancels it.
void* waitingReader(void* p) {
  // Arms a 64-byte read with no data ever sent, so receiveAll blocks until something cancels it;
  // closeSsc runs only when arming succeeded.
  auto* b = static_cast<TAVO_ADFPGA*>(p);
  std::array<uint8_t, 64> buf{};
  int rc = TAVO_ADFPGA_listenSsc_nonrt(b, 64, 0);
  if (rc == 0) {
    int32_t got = 0;
    rc = TAVO_ADFPGA_receiveAll(b, buf.data(), 64, &got, 1);
    TAVO_ADFPGA_closeSsc(b);
  }
  // The result is 7 only when both arming and the read returned 0; otherwise the failing code is
  // handed back. A test that joins and sees 7 therefore knows the cancelled read ended with 0.
  TAVO_ADFPGA_exitTransferTask(b, rc == 0 ? 7 : rc);
  return nullptr;
}

// An armed triggered capture's status thread: waits for its end, then
// disarms as it ends (before the abort could look).
void* armedStatusThread(void* p) {
  auto* b = static_cast<TAVO_ADFPGA*>(p);
  TAVO_ADFPGA_txEventWait(b, TAVO_ADFPGA_EV_ABORT);
  // Written through atomic_ref because the abort reads fvstArmed on another thread. The store
  // happens only after EV_ABORT arrives, so the abort must read the flag before it raises that
  // event, or no disarm command would be sent.
  std::atomic_ref<int32_t>(b->fvstArmed).store(0);
  TAVO_ADFPGA_exitTransferTask(b, 0);
  return nullptr;
}

// Set by quickWorker and read by the test after the join; it is 1 only if the worker ran on a
// thread other than g_starter.
std::atomic<int> g_ranOnOtherThread{0};
std::thread::id g_starter;

void* quickWorker(void* p) {
  // A 4 KiB local buffer and a formatted double, as the captures have.
  char text[4096];
  snprintf(text, sizeof text, "%f", 1.0 / 3.0);
  // "%f" of 1/3 starts with '0', so the check also proves that the formatting into the 4 KiB stack
  // buffer finished on the worker.
  g_ranOnOtherThread = std::this_thread::get_id() != g_starter && text[0] == '0';
  TAVO_ADFPGA_exitTransferTask(static_cast<TAVO_ADFPGA*>(p), 42);
  return nullptr;
}

// One activity: the test pattern through the sample device.
int patternActivity(TAVO_ADFPGA* b, int* bad) {
  // The guard is held from here to endActivity, which runs even when a step fails, so a failed
  // activity never leaves the guard taken. The expected 256 bytes are 64 words of 4; if arming
  // fails, got stays 0 and counts as bad. Faults are counted in *bad rather than asserted, so the
  // function can run on any thread.
  TAVO_ADFPGA_beginActivity(b);
  std::array<uint32_t, 64> words{};
  int rc = TAVO_ADFPGA_listenSsc_nonrt(b, int32_t(sizeof words), 2000000);
  int32_t got = 0;
  if (rc == 0) rc = TAVO_ADFPGA_sendFpga(b, "test0x55555555");
  if (rc == 0) rc = TAVO_ADFPGA_receiveAll(b, words.data(), int32_t(sizeof words), &got, 0);
  TAVO_ADFPGA_closeSsc(b);
  TAVO_ADFPGA_endActivity(b);
  if (got != int32_t(sizeof words)) ++*bad;
  for (size_t i = 0; i < words.size(); ++i)
    if (words[i] != (i % 2 ? 0xAAAAAAAAu : 0x55555555u)) ++*bad;
  return rc;
}

class AdfpgaWorker : public AdfpgaTest {
 protected:
  void SetUp() override {
    // The logs are cleared after init, so each test sees only the bus traffic and commands of its
    // own steps.
    start(1);
    vlmemAllocated = 0;
    deviceStatusRegistersInit(&regs);
    ASSERT_EQ(TAVO_ADFPGA_init(&rec, &regs, 1), 0);
    bus.clearLog();
    sb.clearLogs();
  }
  void TearDown() override {
    // The exit hook is removed before the abort, so the abort that ends a still-running worker
    // cannot also be entered through the hook.
    vlhooks_setRtThreadExit(nullptr, nullptr);
    TAVO_ADFPGA_abort(&rec);
    AdfpgaTest::TearDown();
  }
  // Spins until the simulated device reports a parked read, so that timings, cancels and aborts
  // act on a worker that is really blocked.
  void waitForBlockedRead() {
    while (sb.waitingReads() == 0) std::this_thread::yield();
  }
  std::vector<std::string> commands() const {
    std::vector<std::string> out;
    for (const SamplingCommandLog& c : sb.commands()) out.push_back(c.text);
    return out;
  }
  DeviceStatusRegisters regs{};
};

// No worker was ever started, so the join must return 0 with result 0 and the clock must not move
// at all.
TEST_F(AdfpgaWorker, TimedJoinAfterStartUpReturnsAtOnce) {
  const uint64_t t0 = platform_clock_ns();
  int32_t result = -1;
  EXPECT_EQ(TAVO_ADFPGA_joinTransferTask_timeout(&rec, &result, 10000000), 0);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(platform_clock_ns(), t0);
}

TEST_F(AdfpgaWorker, SmallStackWorkerRunsAndHandsBackItsResult) {
  g_starter = std::this_thread::get_id();
  ASSERT_EQ(TAVO_ADFPGA_startTransferTask(&rec, quickWorker), 0);
  int32_t result = 0;
  EXPECT_EQ(TAVO_ADFPGA_joinTransferTask(&rec, &result), 0);
  EXPECT_EQ(result, 42);
  EXPECT_EQ(g_ranOnOtherThread.load(), 1);
  EXPECT_EQ(rec.transferRunning, 0);
  EXPECT_EQ(rec.transferComplete, 1);
  // A second start after the first ended works the same.
  ASSERT_EQ(TAVO_ADFPGA_startTransferTask(&rec, quickWorker), 0);
  EXPECT_EQ(TAVO_ADFPGA_joinTransferTask_timeout(&rec, &result, 5000000), 0);
  EXPECT_EQ(result, 42);
}

TEST_F(AdfpgaWorker, TimedJoinGivesMinus365ForAWorkerThatOutlivesItAndCancelEndsIt) {
  ASSERT_EQ(TAVO_ADFPGA_startTransferTask(&rec, waitingReader), 0);
  waitForBlockedRead();
  const uint64_t t0 = platform_clock_ns();
  int32_t result = -1;
  // The time-out is in microseconds: 250000 µs is 250 ms, which is the 250000000 ns checked next.
  EXPECT_EQ(TAVO_ADFPGA_joinTransferTask_timeout(&rec, &result, 250000), -365);
  EXPECT_EQ(platform_clock_ns() - t0, 250000000u) << "the time-out runs on the process clock";
  EXPECT_EQ(sb.waitingReads(), 1) << "the worker keeps running";
  // Cancel releases the parked read, waits for the worker to end and resets the cancel flag. The
  // later join still hands back the worker's own 7.
  EXPECT_EQ(TAVO_ADFPGA_cancelTransferTask(&rec), 0);
  EXPECT_EQ(sb.waitingReads(), 0);
  EXPECT_EQ(rec.transferRunning, 0);
  EXPECT_EQ(rec.cancel, 0);
  EXPECT_EQ(TAVO_ADFPGA_joinTransferTask(&rec, &result), 0);
  EXPECT_EQ(result, 7);
}

// An endless worker that waits for ever (a continuous capture whose ring has
// no room) is not joined without a bound: a buffer read during it would hold
// the command executor for good.
TEST_F(AdfpgaWorker, JoinOfAnEndlessWorkerIsBoundedAndTheAbortEndsIt) {
  // Started as endless, so an unbounded join is replaced by a bounded one.
  ASSERT_EQ(TAVO_ADFPGA_startTransferTaskWith(&rec, armedStatusThread, TAVO_ADFPGA_WORKER_ENDLESS), 0);
  const uint64_t t0 = platform_clock_ns();
  int32_t result = 0;
  // The bounded join gives -365 in both its return value and the result, after at least 5 s
  // (5000000000 ns) on the clock.
  EXPECT_EQ(TAVO_ADFPGA_joinTransferTask(&rec, &result), -365);
  EXPECT_EQ(result, -365);
  EXPECT_GE(platform_clock_ns() - t0, 5000000000u);
  EXPECT_EQ(rec.transferRunning, 1) << "the worker keeps running";
  // The abort raises EV_ABORT, which is what armedStatusThread waits for, so the worker ends and
  // the second join returns 0.
  EXPECT_EQ(TAVO_ADFPGA_abort(&rec), 0);
  EXPECT_EQ(TAVO_ADFPGA_joinTransferTask(&rec, &result), 0);
  EXPECT_EQ(rec.transferRunning, 0);
}

TEST_F(AdfpgaWorker, ArmingRefusesWhileCancelIsSet) {
  // With cancel set, arming fails with -200 before any device call; the flag is cleared again
  // before TearDown.
  rec.cancel = 1;
  EXPECT_EQ(TAVO_ADFPGA_listenSsc_nonrt(&rec, 64, 0), -200);
  EXPECT_TRUE(sb.deviceCalls().empty()) << "the device is not even opened";
  rec.cancel = 0;
}

TEST_F(AdfpgaWorker, AbortWithNothingRunningSendsNothingAndLeavesTheBitsClear) {
  EXPECT_EQ(TAVO_ADFPGA_abort(&rec), 0);
  EXPECT_TRUE(bus.log().empty());
  EXPECT_EQ(statusregister_getCondition(&regs.operation) & 0x30u, 0u);
  EXPECT_EQ(rec.vl_ssc_state, TAVO_ADFPGA_SSC_CANCELLED);
}

TEST_F(AdfpgaWorker, AbortDisarmsAnArmedCaptureAndClearsBothOperationBits) {
  // Both transition filters are set so that rises and falls of the two bits reach the event
  // register. Taking the event at 167 discards the rises, so the take at 176 sees only the falls
  // caused by the abort.
  regs.operation.positiveTransition = 0x30;
  regs.operation.negativeTransition = 0x30;
  TAVO_ADFPGA_setOperation(&rec, TAVO_ADFPGA_OPER_RUNNING | TAVO_ADFPGA_OPER_WAIT_TRIGGER);
  statusregister_takeEvent(&regs.operation);
  rec.fvstArmed = 1;
  // The status thread disarms when the abort ends it: the abort must have
  // looked before.
  ASSERT_EQ(TAVO_ADFPGA_startTransferTask(&rec, armedStatusThread), 0);
  EXPECT_EQ(TAVO_ADFPGA_abort(&rec), 0);
  // "dmafi" is the single command sent; it comes from the abort finding fvstArmed still set.
  EXPECT_EQ(commands(), std::vector<std::string>{"dmafi"});
  EXPECT_EQ(rec.fvstArmed, 0);
  EXPECT_EQ(statusregister_getCondition(&regs.operation) & 0x30u, 0u);
  EXPECT_EQ(statusregister_takeEvent(&regs.operation) & 0x30u, 0x30u) << "both falls reach the event register";
  EXPECT_EQ(rec.transferRunning, 0);
  unsigned long bits = 0;
  // A non-blocking read of every event bit, used only to check that the abort cleared its own bit.
  rt_event_wait(&rec.txEvent, ~0ul, &bits, EV_ANY, TM_NONBLOCK);
  EXPECT_EQ(bits & TAVO_ADFPGA_EV_ABORT, 0u) << "abort bit cleared again";
}

TEST_F(AdfpgaWorker, ExitHookCalledAsTheExitRoutineCallsItAbortsTheBoard) {
  ASSERT_EQ(TAVO_ADFPGA_startTransferTask(&rec, waitingReader), 0);
  TAVO_ADFPGA_setExitHook(&rec);
  rec.fvstArmed = 1;
  TAVO_ADFPGA_setOperation(&rec, TAVO_ADFPGA_OPER_RUNNING);
  waitForBlockedRead();
  // The hook is called from a thread of its own, as the exit routine would call it; a return of 1
  // means a hook was registered and run.
  std::thread exitRoutine([] { EXPECT_EQ(vlhooks_callRtThreadExit(), 1); });
  exitRoutine.join();
  EXPECT_EQ(rec.transferRunning, 0);
  EXPECT_EQ(rec.transferComplete, 1);
  EXPECT_EQ(commands(), std::vector<std::string>{"dmafi"});
  EXPECT_EQ(statusregister_getCondition(&regs.operation) & 0x30u, 0u);

  TAVO_ADFPGA_clearExitHook(&rec);
  // Once the hook is cleared, the same call finds nothing to run and returns 0.
  EXPECT_EQ(vlhooks_callRtThreadExit(), 0);
}

// Twenty rounds race waitComplete against a join on two threads while cancelSsc ends the read.
// Both threads must return, and the worker must end up joined only once.
TEST_F(AdfpgaWorker, WaitCompleteAndJoinFromTwoThreadsJoinOnce) {
  for (int round = 0; round < 20; ++round) {
    ASSERT_EQ(TAVO_ADFPGA_startTransferTask(&rec, waitingReader), 0);
    waitForBlockedRead();
    std::thread a([&] { TAVO_ADFPGA_waitComplete(&rec); });
    std::thread b([&] { TAVO_ADFPGA_joinTransferTask(&rec, nullptr); });
    TAVO_ADFPGA_cancelSsc(&rec);
    a.join();
    b.join();
    EXPECT_EQ(rec.transferRunning, 0);
  }
}

// Two threads each run 25 activities. The open counter must be 0 at every Open, which shows that
// no transfer began before the last one closed, and the total is 50.
TEST_F(AdfpgaWorker, ActivitiesFromTwoThreadsNeverOverlapOnTheSampleDevice) {
  int badA = 0, badB = 0;
  std::thread a([&] {
    for (int i = 0; i < 25; ++i) EXPECT_EQ(patternActivity(&rec, &badA), 0);
  });
  std::thread b([&] {
    for (int i = 0; i < 25; ++i) EXPECT_EQ(patternActivity(&rec, &badB), 0);
  });
  a.join();
  b.join();
  EXPECT_EQ(badA + badB, 0);
  // Opens and closes alternate: no transfer began before the last ended.
  int open = 0, transfers = 0;
  for (const SamplingDeviceCall& c : sb.deviceCalls()) {
    if (c.op == SamplingDeviceCall::Open) {
      EXPECT_EQ(open, 0);
      ++open;
      ++transfers;
    } else if (c.op == SamplingDeviceCall::Close) {
      --open;
    }
  }
  EXPECT_EQ(transfers, 50);
}

// The worker is marked endless after it starts. An activity begun on another thread must abort it,
// clearing bit 0x10 as an abort does, and then run its own pattern correctly.
TEST_F(AdfpgaWorker, ActivityStartedWhileAnEndlessWorkerRunsEndsItAndProceeds) {
  ASSERT_EQ(TAVO_ADFPGA_startTransferTask(&rec, waitingReader), 0);
  TAVO_ADFPGA_setTransferEndless(&rec, 1);
  TAVO_ADFPGA_setOperation(&rec, TAVO_ADFPGA_OPER_RUNNING);
  waitForBlockedRead();
  int bad = 0;
  std::thread other([&] { EXPECT_EQ(patternActivity(&rec, &bad), 0); });
  other.join();
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(rec.transferRunning, 0);
  EXPECT_EQ(statusregister_getCondition(&regs.operation) & 0x10u, 0u) << "ended as the abort ends it";
  // And a worker started while an endless one runs does not hang either.
  ASSERT_EQ(TAVO_ADFPGA_startTransferTask(&rec, waitingReader), 0);
  TAVO_ADFPGA_setTransferEndless(&rec, 1);
  waitForBlockedRead();
  // Starting a new worker while an endless one is parked must end the old one instead of hanging;
  // the join then yields the new worker's 42.
  ASSERT_EQ(TAVO_ADFPGA_startTransferTask(&rec, quickWorker), 0);
  int32_t result = 0;
  EXPECT_EQ(TAVO_ADFPGA_joinTransferTask(&rec, &result), 0);
  EXPECT_EQ(result, 42);
}

TEST_F(AdfpgaWorker, FiniteWorkerIsJoinedBeforeTheNextActivity) {
  ASSERT_EQ(TAVO_ADFPGA_startTransferTask(&rec, waitingReader), 0);
  waitForBlockedRead();
  std::atomic<bool> began{false};
  std::thread other([&] {
    TAVO_ADFPGA_beginActivity(&rec);
    began = true;
    TAVO_ADFPGA_endActivity(&rec);
  });
  // Given 20 ms, beginActivity must still be waiting, because a finite worker is joined, not
  // aborted.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(began.load()) << "waits for the worker";
  TAVO_ADFPGA_cancelSsc(&rec);  // the worker's transfer ends; it ends by itself
  other.join();
  EXPECT_TRUE(began.load());
  EXPECT_TRUE(commands().empty()) << "a finite worker is not aborted";
}

}  // namespace
