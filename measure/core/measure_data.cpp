// The run state: the record the thread, the result queries and the device
// layer meet in, its locks, the procedure of each mode, the start, stop and
// result waits.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <ctime>

#include "foundation/printd.h"
#include "foundation/scpi_errors.h"
#include "measure/core/measure_config.h"
#include "measure/core/measure_data.h"
#include "foundation/device_fptrs.h"
#include "platform/clock.h"
#include "platform/pthread_guard.h"

MeasurementData meas_data;
SpurDetectorBuffers spurDetector;

namespace {

std::atomic<MeasureProcedure> procedures[MEAS_PROCEDURE_SLOTS];

// The locks and conditions exist before any entry can be called, whether
// or not the thread was started. The conditions' timed waits count on the
// monotonic clock: setting the date does not stretch or cut them.
struct InitLocks {
  InitLocks() {
    pthread_mutex_init(&meas_data.stateLock, nullptr);
    // Recursive: the copying form of the getters holds it around a getter
    // that takes it again.
    pthread_mutexattr_t recursive;
    pthread_mutexattr_init(&recursive);
    pthread_mutexattr_settype(&recursive, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&meas_data.resultsLock, &recursive);
    pthread_mutexattr_destroy(&recursive);
    pthread_mutex_init(&meas_data.testSetLock, nullptr);
    pthread_condattr_t monotonic;
    pthread_condattr_init(&monotonic);
    pthread_condattr_setclock(&monotonic, CLOCK_MONOTONIC);
    pthread_cond_init(&meas_data.finishedCond, &monotonic);
    pthread_cond_init(&meas_data.resultCond, &monotonic);
    pthread_cond_init(&meas_data.vcoResultCond, &monotonic);
    pthread_cond_init(&meas_data.startCond, &monotonic);
    pthread_condattr_destroy(&monotonic);
  }
} initLocks;

// How long a stop waits for the run to end: a stop request reaches every
// procedure within a second; a thread stuck beyond this is reported instead
// of holding the command executor for good. A procedure reaches the request
// through computation as well as waits, and a time scale shortens only the
// waits: the bound is never less than a second of wall time.
constexpr int kStopWaitMs = 10000;
constexpr double kStopWaitMinWallMs = 1000.0;

int stopWaitMs() {
  const double floor = kStopWaitMinWallMs * (platform_clock_is_virtual() ? 1.0 : platform_time_scale());
  return floor > kStopWaitMs ? (floor < 2e9 ? int(floor) : 2000000000) : kStopWaitMs;
}

// The deadline of a wait of `ms` milliseconds on the process clock, which
// the time scale of a simulated run shortens like every other wait.
uint64_t deadlineIn(int ms) { return platform_clock_ns() + uint64_t(ms < 0 ? 0 : ms) * 1000000ull; }

// One timed wait on cond (stateLock held) towards a deadline on the process
// clock. ETIMEDOUT once the deadline has passed; 0 after a wake-up or a
// slice that ended early (the caller tests its condition again), or the
// wait's error.
int waitTowards(pthread_cond_t* cond, uint64_t deadline) {
  const uint64_t now = platform_clock_ns();
  if (now >= deadline) return ETIMEDOUT;
  const bool virt = platform_clock_is_virtual();
  double wall = double(deadline - now) / platform_time_scale();
  // A virtual clock moves only by waits: a run gets 50 ms of wall time to
  // post or to move the clock before this wait becomes the time step.
  if (virt && wall > 5e7) wall = 5e7;
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const uint64_t ns = uint64_t(ts.tv_nsec) + uint64_t(wall) + 1;
  ts.tv_sec += time_t(ns / 1000000000u);
  ts.tv_nsec = long(ns % 1000000000u);
  const int rc = pthread_cond_timedwait(cond, &meas_data.stateLock, &ts);
  if (rc != ETIMEDOUT) return rc;
  if (virt && platform_clock_ns() == now) platform_sleep_until_ns(deadline);
  return 0;
}

}  // namespace

MeasureProcedure measure_setProcedure(int mode, MeasureProcedure procedure) {
  if (mode < 0 || mode >= MEAS_PROCEDURE_SLOTS) return nullptr;
  return procedures[mode].exchange(procedure);
}
MeasureProcedure measure_getProcedure(int mode) { return mode >= 0 && mode < MEAS_PROCEDURE_SLOTS ? procedures[mode].load() : nullptr; }

int measure_startMeasurement(Device*) {
  PthreadGuard state(&meas_data.stateLock);
  if (!meas_data.idle) {
    meas_data.startQueued = 1;
    return 0;
  }
  meas_data.idle = 0;
  pthread_cond_signal(&meas_data.startCond);
  return 0;
}

int measureEngine_stopMeasurement(Device*) {
  {
    PthreadGuard state(&meas_data.stateLock);
    meas_data.startQueued = 0;
  }
  meas_data.stopRequested = 1;
  return 0;
}

int measureEngine_WaitUntilMeasurementEnded(Device*) {
  const uint64_t deadline = deadlineIn(stopWaitMs());
  PthreadGuard state(&meas_data.stateLock);
  while (!meas_data.idle) {
    const int rc = waitTowards(&meas_data.finishedCond, deadline);
    if (rc == ETIMEDOUT) {
      printd("measureEngine_WaitUntilMeasurementEnded(): the run did not end\n");
      return kScpiTimeOut;
    }
    if (rc != 0) return kScpiExecutionError;
  }
  return 0;
}

int measure_isRunning(void) {
  PthreadGuard state(&meas_data.stateLock);
  // Before the thread exists nothing runs, whatever idle says.
  return meas_data.threadStarted && !meas_data.idle ? 1 : 0;
}

int measure_waitForResult(int wantEnd, int* request, int averagesWanted, bool vco, int timeoutMs) {
  unsigned* generation = vco ? &meas_data.vcoResultGeneration : &meas_data.resultGeneration;
  pthread_cond_t* cond =
      wantEnd ? &meas_data.finishedCond : (vco ? &meas_data.vcoResultCond : &meas_data.resultCond);
  int idle;
  unsigned seen;
  {
    PthreadGuard state(&meas_data.stateLock);
    idle = meas_data.idle;
    seen = *generation;
  }
  {
    PthreadGuard results(&meas_data.resultsLock);
    if (idle) {
      const int code = meas_data.resultCode;
      meas_data.resultCode = 0;
      return code;
    }
    if (!wantEnd) {
      if (request) *request = 1;
      if (averagesWanted >= 0) meas_data.prelimAveragesWanted = averagesWanted;
    }
  }
  int failure = 0;
  {
    const uint64_t deadline = deadlineIn(timeoutMs);
    PthreadGuard state(&meas_data.stateLock);
    // A wake-up counts only when the run ended or a new result was posted.
    while (!meas_data.idle && (wantEnd || *generation == seen)) {
      const int rc = timeoutMs < 0 ? pthread_cond_wait(cond, &meas_data.stateLock) : waitTowards(cond, deadline);
      if (rc == ETIMEDOUT) {
        failure = MEAS_WAIT_TIMEOUT;
        break;
      }
      if (rc != 0) {
        failure = timeoutMs < 0 ? kScpiExecutionError : MEAS_WAIT_TIMEOUT;
        break;
      }
    }
  }
  PthreadGuard results(&meas_data.resultsLock);
  const int code = failure ? failure : meas_data.resultCode;
  meas_data.resultCode = 0;
  return code;
}

void measure_postResult(int* request, bool vco) {
  {
    PthreadGuard state(&meas_data.stateLock);
    if (vco) {
      ++meas_data.vcoResultGeneration;
      pthread_cond_broadcast(&meas_data.vcoResultCond);
    } else {
      ++meas_data.resultGeneration;
      pthread_cond_broadcast(&meas_data.resultCond);
    }
  }
  if (request) *request = 0;
}

int pn_measure_waitForMeasurement(Device*, int wantEnd, int averages) {
  return measure_waitForResult(wantEnd, &meas_data.prelimRequested, averages, false, -1);
}

int pn_measure_timedWaitForMeasurement(Device*, int wantEnd, int averages, int timeoutMs) {
  return measure_waitForResult(wantEnd, &meas_data.prelimRequested, averages, false,
                               timeoutMs < 0 ? 0 : timeoutMs);
}

int pn_measure_getMeasStatus(Device* device) {
  if (measureFullPnWithEverything) return meas_data.lockStatus ? 0 : -1;
  if (DEVICE_REGISTERED(Device_getPreparePnMeasStatus)) return Device_getPreparePnMeasStatus(device);
  return 0;
}

int pn_measure_getLastTimeMs(Device*) { return int(meas_data.totalTime * 1000.0); }
int pn_measure_getLockTimeMs(Device*) { return int(meas_data.lockTime * 1000.0); }
double pn_measure_getSpotSpectrumFreq(Device*) { return configPNPtr ? configPNPtr->spotOffset : 0.0; }

double pn_measure_getSpotSpectrumData_noMutex(void) {
  const int points = meas_data.points;
  if (points <= 0 || !meas_data.offsets || !meas_data.resultTrace || !configPNPtr) return -1000.0;
  const float* off = meas_data.offsets;
  const double spot = configPNPtr->spotOffset;
  if (spot < off[0] || spot > off[points - 1]) return -1000.0;
  if (points == 1) return 0.0;
  int i = 1;
  while (i < points && !(off[i - 1] <= spot && spot <= off[i])) ++i;
  if (i == points) return 0.0;
  // Seven points around i, moved inward at either end of the trace.
  int first = i - 3;
  if (first < 0) first = 0;
  int last = first + 6;
  if (last > points - 1) {
    last = points - 1;
    first = last - 6 < 0 ? 0 : last - 6;
  }
  double sum = 0.0;
  for (int k = first; k <= last; ++k) sum += meas_data.resultTrace[k];
  return sum / double(last - first + 1);
}

void measure_resetData(void) {
  {
    PthreadGuard results(&meas_data.resultsLock);
    for (LoopDesign* l : {&meas_data.loopA, &meas_data.loopB}) {
      l->r1 = -1.0;
      l->r2 = -1.0;
      l->capacitor = -1;
      l->wn = -1.0;
      l->zeta = -1.0;
    }
    meas_data.inputState = -1.0;
    meas_data.beatSamples = 0;
    meas_data.beatDivider = 0;
    meas_data.beatChannels = 0;
    meas_data.lockFlagSpare = 0;
    meas_data.lockStatus = 0;
    meas_data.spurCount = 0;
    meas_data.prelimRequested = 0;
    meas_data.prelimAverages = 0;
    meas_data.prelimAveragesWanted = 0;
    meas_data.prelimCorrelations = 0;
    meas_data.totalTime = 0.0;
    meas_data.lockTime = 0.0;
    meas_data.stopRequested = 0;
  }
  PthreadGuard state(&meas_data.stateLock);
  meas_data.idle = 1;
}
