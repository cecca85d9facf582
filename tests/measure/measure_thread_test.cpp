#include <atomic>
#include <chrono>
#include <thread>

#include "foundation/device_fptrs.h"
#include "foundation/vlhooks.h"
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

TEST_F(MeasureThreadTest, ModeWithoutProcedureEndsAtOnceAndKeepsTheCode) {
  storeCode(-230);
  config_setMeasurementMode(nullptr, MEASUREMENT_MODE_APN);
  measure_startMeasurement(nullptr);
  EXPECT_EQ(pn_measure_waitForMeasurement(nullptr, 1, 0), -230);
  EXPECT_EQ(runs, 0);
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
