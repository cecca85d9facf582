#include <atomic>
#include <chrono>
#include <thread>

#include "foundation/device_fptrs.h"
#include "foundation/printd.h"
#include "foundation/scpi_errors.h"
#include "foundation/vlhooks.h"
#include "measure/modes/spec_measure.h"
#include "measure/modes/vco_measure.h"
#include "platform/clock.h"
#include "platform/pthread_guard.h"
#include "remote/scpi_errorqueue.h"
#include "tests/measure/measure_fixture.h"

namespace {

// A procedure that runs until released or stopped, then stores its code.
std::atomic<int> runs{0};
std::atomic<bool> release{false};
std::atomic<int> codeToStore{0};

void storeCode(int code) {
  pthread_mutex_lock(&meas_data.resultsLock);
  meas_data.resultCode = code;
  pthread_mutex_unlock(&meas_data.resultsLock);
}

int heldProcedure(Device*) {
  ++runs;
  while (!release && !meas_data.stopRequested) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  storeCode(codeToStore);
  return codeToStore;
}

class MeasureThreadTest : public MeasureTest {
 protected:
  void SetUp() override {
    runs = 0;
    release = false;
    codeToStore = 0;
    startEngine();  // installs the real procedures: the held one goes in after
    old_ = measure_setProcedure(MEASUREMENT_MODE_PN, heldProcedure);
  }
  void TearDown() override {
    release = true;
    measureEngine_WaitUntilMeasurementEnded(nullptr);
    measure_setProcedure(MEASUREMENT_MODE_PN, old_);
  }
  MeasureProcedure old_ = nullptr;
};

TEST_F(MeasureThreadTest, RunsOncePerStartAndReportsItsCodeOnce) {
  codeToStore = -221;
  EXPECT_EQ(Device_initImmediate(nullptr), 0);
  EXPECT_EQ(measure_isRunning(), 1);
  release = true;
  EXPECT_EQ(pn_measure_waitForMeasurement(nullptr, 1, 0), -221);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(pn_measure_waitForMeasurement(nullptr, 1, 0), 0);
  EXPECT_EQ(measure_isRunning(), 0);
}

TEST_F(MeasureThreadTest, TimedWaitTimesOutWhileTheRunGoesOn) {
  measure_startMeasurement(nullptr);
  EXPECT_EQ(pn_measure_timedWaitForMeasurement(nullptr, 1, 0, 30), MEAS_WAIT_TIMEOUT);
  EXPECT_EQ(measure_isRunning(), 1);
  EXPECT_EQ(pn_measure_timedWaitForMeasurement(nullptr, 0, 1, 30), MEAS_WAIT_TIMEOUT);
  EXPECT_EQ(measure_isRunning(), 1);
}

TEST_F(MeasureThreadTest, StopEndsTheRunAndIsForgottenAfterwards) {
  vlhooks_setMeasureStop(nullptr);
  measure_install();
  measure_startMeasurement(nullptr);
  while (runs == 0) std::this_thread::yield();
  EXPECT_EQ(measure_stopMeasurement(nullptr), 0);
  EXPECT_EQ(measure_WaitUntilMeasurementEnded(nullptr), 0);
  EXPECT_EQ(measure_isRunning(), 0);
  EXPECT_EQ(meas_data.stopRequested.load(), 0);
}

// Every timed wait counts its bound on the process clock that the time scale
// shortens: at scale 10 a client's 5 s wait ends after 0.5 s of wall time and
// the 10 s of the stop wait after 1 s. The stop wait keeps a floor of a
// second of wall time, since computation is not shortened.
TEST_F(MeasureThreadTest, TimedWaitsCountOnTheScaledProcessClock) {
  struct Case {
    const char* wait;
    double scale;
    int (*call)();
    double processS, wallMin, wallMax;
    int code;
  } cases[] = {
      {"end of the run", 10, [] { return pn_measure_timedWaitForMeasurement(nullptr, 1, 0, 5000); }, 5, 0.45, 1.0,
       MEAS_WAIT_TIMEOUT},
      {"next result", 10, [] { return pn_measure_timedWaitForMeasurement(nullptr, 0, 4, 5000); }, 5, 0.45, 1.0,
       MEAS_WAIT_TIMEOUT},
      {"spectrum", 10, [] { return spec_measure_timedWaitForMeasurement(nullptr, 0, 5000); }, 5, 0.45, 1.0,
       MEAS_WAIT_TIMEOUT},
      {"VCO point", 10, [] { return vco_measure_timedWaitForMeasurement(nullptr, 1, 5000); }, 5, 0.45, 1.0,
       MEAS_WAIT_TIMEOUT},
      {"stop", 10, [] { return measureEngine_WaitUntilMeasurementEnded(nullptr); }, 10, 0.95, 2.0, kScpiTimeOut},
      {"stop, fast clock", 1000, [] { return measureEngine_WaitUntilMeasurementEnded(nullptr); }, 1000, 0.95, 2.0,
       kScpiTimeOut},
  };
  measure_startMeasurement(nullptr);
  // The engine's own start-up is not part of any wait.
  while (runs == 0) std::this_thread::yield();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wait);
    platform_set_time_scale(c.scale);
    const uint64_t process0 = platform_clock_ns();
    const auto wall0 = std::chrono::steady_clock::now();
    EXPECT_EQ(c.call(), c.code);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    EXPECT_GE(double(platform_clock_ns() - process0), c.processS * 1e9);
    EXPECT_GE(wall, c.wallMin);
    EXPECT_LT(wall, c.wallMax);
    EXPECT_EQ(measure_isRunning(), 1);
  }
  platform_set_time_scale(1.0);
}

// On the virtual clock a wait that nothing answers is the time step: it
// moves the clock to its deadline instead of sleeping the bound in wall time.
TEST_F(MeasureThreadTest, TimedWaitOnTheVirtualClockMovesItToTheDeadline) {
  measure_startMeasurement(nullptr);
  while (runs == 0) std::this_thread::yield();
  platform_clock_use_virtual(true);
  const uint64_t process0 = platform_clock_ns();
  const auto wall0 = std::chrono::steady_clock::now();
  const int code = pn_measure_timedWaitForMeasurement(nullptr, 1, 0, 60000);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  const uint64_t moved = platform_clock_ns() - process0;
  platform_clock_use_virtual(false);
  EXPECT_EQ(code, MEAS_WAIT_TIMEOUT);
  EXPECT_GE(moved, 60000000000u);
  EXPECT_LT(moved, 61000000000u);
  EXPECT_LT(wall, 5.0);
}

// A start during a run is queued: the caller returns at once (the command
// executor is not held for the run) and the queued run follows; a stop
// drops a queued start.
TEST_F(MeasureThreadTest, StartWhileRunningIsQueuedWithoutHoldingTheCaller) {
  measure_startMeasurement(nullptr);
  while (runs == 0) std::this_thread::yield();
  std::atomic<bool> returned{false};
  std::thread second([&] {
    measure_startMeasurement(nullptr);
    returned = true;
  });
  for (int i = 0; i < 500 && !returned; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_TRUE(returned);
  EXPECT_EQ(measure_isRunning(), 1);
  release = true;
  second.join();
  measureEngine_WaitUntilMeasurementEnded(nullptr);
  EXPECT_EQ(runs, 2);

  release = false;
  measure_startMeasurement(nullptr);
  while (runs == 2) std::this_thread::yield();
  measure_startMeasurement(nullptr);
  measureEngine_stopMeasurement(nullptr);
  release = true;
  EXPECT_EQ(measureEngine_WaitUntilMeasurementEnded(nullptr), 0);
  EXPECT_EQ(runs, 3) << "the stop dropped the queued start";
}

TEST_F(MeasureThreadTest, ResetDuringARunStopsItFirst) {
  measure_startMeasurement(nullptr);
  while (runs == 0) std::this_thread::yield();
  configPN.iterations = 55;
  EXPECT_EQ(Automeasure_config_reset(nullptr), 0);
  EXPECT_EQ(measure_isRunning(), 0);
  EXPECT_EQ(configPN.iterations, 1);
  // The next start is not lost.
  release = true;
  measure_startMeasurement(nullptr);
  measureEngine_WaitUntilMeasurementEnded(nullptr);
  EXPECT_EQ(runs, 2);
}

TEST_F(MeasureThreadTest, WaitForNextResultEndsOnAPostedResult) {
  measure_startMeasurement(nullptr);
  std::atomic<int> got{1};
  std::thread waiter([&] { got = pn_measure_waitForMeasurement(nullptr, 0, 3); });
  // The request appears, then the producer posts.
  for (;;) {
    pthread_mutex_lock(&meas_data.resultsLock);
    const int requested = meas_data.prelimRequested;
    if (requested) {
      EXPECT_EQ(meas_data.prelimAveragesWanted, 3);
      measure_postResult(&meas_data.prelimRequested, false);
    }
    pthread_mutex_unlock(&meas_data.resultsLock);
    if (requested) break;
    std::this_thread::yield();
  }
  waiter.join();
  EXPECT_EQ(got, 0);
  EXPECT_EQ(measure_isRunning(), 1);
}

// A spurious wake-up (a broadcast without a new result) does not end the wait.
TEST_F(MeasureThreadTest, SpuriousWakeupDoesNotEndTheWait) {
  measure_startMeasurement(nullptr);
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    pn_measure_waitForMeasurement(nullptr, 1, 0);
    done = true;
  });
  for (int i = 0; i < 20; ++i) {
    pthread_mutex_lock(&meas_data.stateLock);
    pthread_cond_broadcast(&meas_data.finishedCond);
    pthread_mutex_unlock(&meas_data.stateLock);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_FALSE(done);
  release = true;
  waiter.join();
  EXPECT_TRUE(done);
}

// A wait for the next phase-noise result ends with a run that posts none (a
// VCO run here): no result can come from it, and an untimed wait must not
// hold its caller past the run's end.
TEST_F(MeasureThreadTest, WaitForNextResultEndsWithARunThatPostsNone) {
  measure_setProcedure(MEASUREMENT_MODE_VCO, heldProcedure);
  config_setMeasurementMode(nullptr, MEASUREMENT_MODE_VCO);
  codeToStore = -221;
  measure_startMeasurement(nullptr);
  while (runs == 0) std::this_thread::yield();
  std::atomic<bool> done{false};
  std::atomic<int> got{1};
  std::thread waiter([&] {
    got = pn_measure_waitForMeasurement(nullptr, 0, 1);
    done = true;
  });
  for (bool requested = false; !requested; std::this_thread::yield()) {
    PthreadGuard results(&meas_data.resultsLock);
    requested = meas_data.prelimRequested != 0;
  }
  release = true;
  for (int i = 0; i < 1000 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  const bool ended = done;
  if (!ended) {  // set the waiter free before failing
    PthreadGuard results(&meas_data.resultsLock);
    measure_postResult(&meas_data.prelimRequested, false);
  }
  waiter.join();
  EXPECT_TRUE(ended);
  EXPECT_EQ(got, -221);
}

TEST_F(MeasureThreadTest, ModeWithoutProcedureEndsAtOnceAndKeepsTheCode) {
  storeCode(-230);
  config_setMeasurementMode(nullptr, MEASUREMENT_MODE_APN);
  measure_startMeasurement(nullptr);
  EXPECT_EQ(pn_measure_waitForMeasurement(nullptr, 1, 0), -230);
  EXPECT_EQ(runs, 0);
}

// The end of a run is logged with the code's text as the error queue gives
// it; without the engine's texts, with the number.
TEST_F(MeasureThreadTest, EndOfRunLineGivesTheCodesText) {
  struct Case {
    int code;
    bool texts;
    const char* shown;
  } cases[] = {
      {-221, true, "-221,\"Settings conflict\""},
      {-196808, true, "-196808,\"Execution error;No valid beat detected\""},
      {0, true, "0,\"No error\""},
      {-221, false, "-221"},
  };
  debugEnabled = 1;
  debugTarget = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    vlhooks_setErrorCode2Str(c.texts ? scpi_errorCode2Str : nullptr);
    root.write("/media/ram/debug.txt", "");
    codeToStore = c.code;
    release = true;
    measure_startMeasurement(nullptr);
    EXPECT_EQ(pn_measure_waitForMeasurement(nullptr, 1, 0), c.code);
    const std::string line = std::string("---> measureFull has finished with error code (") + c.shown + ").\n";
    const std::string log = root.read("/media/ram/debug.txt");
    EXPECT_NE(std::string::npos, log.find(line)) << log;
  }
  debugEnabled = 0;
  vlhooks_setErrorCode2Str(nullptr);
}

TEST_F(MeasureThreadTest, StatusFollowsTheLockInFullModes) {
  EXPECT_EQ(pn_measure_getMeasStatus(nullptr), -1);
  meas_data.lockStatus = 1;
  EXPECT_EQ(pn_measure_getMeasStatus(nullptr), 0);
  config_setMeasurementMode(nullptr, MEASUREMENT_MODE_APN);
  meas_data.lockStatus = 0;
  EXPECT_EQ(pn_measure_getMeasStatus(nullptr), 0);
  EXPECT_EQ(pn_measure_getLastTimeMs(nullptr), 0);
  meas_data.totalTime = 1.2345;
  EXPECT_EQ(pn_measure_getLastTimeMs(nullptr), 1234);
}

TEST_F(MeasureTest, SpotValueAveragesSevenPointsInsideTheTrace) {
  startEngine();
  const int n = 10;
  meas_data.points = n;
  for (int i = 0; i < n; ++i) {
    meas_data.offsets[i] = float(100 * (i + 1));
    meas_data.resultTrace[i] = float(-i);
  }
  // Stale values behind the trace must not count.
  for (int i = n; i < n + 5; ++i) meas_data.resultTrace[i] = 1e6f;
  const struct {
    double spot, expected;
  } rows[] = {
      {150.0, -3.0},   // i = 1: points 0..6
      {550.0, -5.0},   // i = 5: points 2..8
      {950.0, -6.0},   // i = 9: the last seven, 3..9
      {1000.0, -6.0},  // the last offset itself
      {50.0, -1000.0},
      {1001.0, -1000.0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.spot);
    configPN.spotOffset = r.spot;
    EXPECT_DOUBLE_EQ(pn_measure_getSpotSpectrumData_noMutex(), r.expected);
  }
  meas_data.points = 0;
  EXPECT_DOUBLE_EQ(pn_measure_getSpotSpectrumData_noMutex(), -1000.0);
}

}  // namespace
