// The measurement thread and the one record through which it, the result
// queries and the device layer meet.
//
// Locks: stateLock guards idle and the four conditions; resultsLock the
// result arrays, the request fields and the result code (stopRequested is
// atomic); testSetLock the test-set values. Only the measurement
// thread holds two at once; every other thread holds at most one.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "measure/core/stage_table.h"

struct Device;

constexpr int MEAS_MAX_POINTS = 82000;
constexpr int MEAS_MAX_SPURS = 1000;
constexpr int MEAS_MAX_ALLAN = 300;
constexpr int MEAS_MAX_VCO_POINTS = 1000;
constexpr int MEAS_MAX_SPEC_POINTS = 10000;
constexpr int MEAS_SPEC_RAW_BYTES = 32768;
constexpr int MEAS_SPEC_SCRATCH_BYTES = 65536;
constexpr int MEAS_THREAD_STACK = 0x8000;

// Timed result waits whose deadline passed: -200 with detail 6.
constexpr int MEAS_WAIT_TIMEOUT = -393416;

struct LoopDesign {
  double r1;      // ohm; -1.0 not designed
  double r2;      // ohm
  int capacitor;  // selection given to the ALG board; -1 not designed
  double wn;      // rad/s; the loop bandwidth in Hz is wn / 6.28
  double zeta;
};

struct MeasurementData {
  double* accum1Re;
  double* accum1Im;
  double* accum2Re;
  double* accum2Im;
  double inputState;
  int beatSamples;
  int beatDivider;
  int beatChannels;
  LoopDesign loopA;
  LoopDesign loopB;
  int lockFlagSpare;
  int lockStatus;
  std::atomic<int> searchPrescaler;  // read and written by the device layer
  std::atomic<int> searchPreamp;
  pthread_mutex_t stateLock;
  pthread_mutex_t resultsLock;
  pthread_mutex_t testSetLock;
  pthread_cond_t startCond;
  pthread_cond_t finishedCond;
  pthread_cond_t resultCond;
  pthread_cond_t vcoResultCond;
  int idle;
  int threadStarted;  // under stateLock; before the thread exists nothing runs, whatever idle says
  // A start asked for while a run was going: it follows that run at once, and
  // the asking command is not held for the run. Under stateLock.
  int startQueued;
  int points;
  float* prelimMagnitude;
  float* prelimImag;
  float* resultTrace;
  float* resultImagTrace;
  float* rawTrace;
  float* offsets;
  int spurCount;
  float* spurLevels;
  float* spurOffsets;
  int allanCount;
  float* allanSigma;
  float* allanTau;
  int prelimRequested;
  int prelimAverages;
  int prelimAveragesWanted;
  int prelimCorrelations;
  int resultCode;
  double totalTime;  // s
  double lockTime;   // s
  std::atomic<int> stopRequested;
  StageTable stages;  // the stage plan (measure/core/measure_planner.h)
  // Counts the results posted on resultCond / vcoResultCond, so that a wait
  // for the next result ends on a new result and not on a spurious wake-up.
  unsigned resultGeneration;
  unsigned vcoResultGeneration;
  float* vcoVoltage;
  float* vcoFrequency;
  float* vcoSupplyCurrent;
  float* vcoPushing;
  float* vcoSensitivity;
  float* vcoPower;
  float* vcoPhaseNoise[8];
  int vcoPointsDone;
  int vcoPointRequested;
  float* specFrequencies;
  float* specResult;
  float* specWorkA;
  float* specWorkB;
  int specIterations;
  int specIterationRequested;
  unsigned char* specRawA;
  unsigned char* specRawB;
  unsigned char* specScratch;
};

extern MeasurementData meas_data;

// Buffers of the spur detector; one deviation entry per trace point, since
// traces longer than the spur capacity are common.
struct SpurDetectorBuffers {
  unsigned char* spurs;  // 4000 bytes
  float* original;       // MEAS_MAX_POINTS
  float* smoothed;       // MEAS_MAX_POINTS
  float* deviation;      // MEAS_MAX_POINTS
};
extern SpurDetectorBuffers spurDetector;

// The procedure that runs a measurement of one mode; its result is the run's
// result code. A null entry runs nothing and keeps the previous code.
typedef int (*MeasureProcedure)(Device* device);
constexpr int MEAS_PROCEDURE_SLOTS = 10;
// Sets the procedure of a mode (0..9); returns the former one. Procedures
// register here as they land; tests put fakes here.
MeasureProcedure measure_setProcedure(int mode, MeasureProcedure procedure);
// The procedure of a mode, null when none (a run nested in another mode's).
MeasureProcedure measure_getProcedure(int mode);

// The engine's implementations behind the hooks measure_stopMeasurement and
// measure_WaitUntilMeasurementEnded (foundation/vlhooks.h), which the device
// layer calls; measure_init's is the thread's (measure/thread/measure_thread.h).
// Asks the running procedure to stop and drops a queued start; does not
// wait. 0.
int measureEngine_stopMeasurement(Device* device);
// 0 once idle; -365 when the run has not ended 10 s of process time (and at
// least 1 s of wall time) after the call, -200 when a wait fails.
int measureEngine_WaitUntilMeasurementEnded(Device* device);
// Starts a run; while one is on, the start is queued and follows it (the
// caller is not held). 0.
int measure_startMeasurement(Device* device);
// 1 while a run is on.
int measure_isRunning(void);

// The common result wait. wantEnd: until the run ends; else until the next
// result (resultCond, or vcoResultCond when vco) after registering *request
// (and prelimAveragesWanted = averagesWanted when averagesWanted >= 0).
// timeoutMs < 0: no deadline; else the deadline is on the process clock
// (platform/clock.h). The stored result code (cleared), -200 when a wait
// fails, MEAS_WAIT_TIMEOUT when the deadline passed.
int measure_waitForResult(int wantEnd, int* request, int averagesWanted, bool vco, int timeoutMs);
int pn_measure_waitForMeasurement(Device* device, int wantEnd, int averages);
int pn_measure_timedWaitForMeasurement(Device* device, int wantEnd, int averages, int timeoutMs);

// Posted by a procedure holding resultsLock: wakes a waiter of the next
// result (signal under stateLock, request cleared).
void measure_postResult(int* request, bool vco);

int pn_measure_getMeasStatus(Device* device);
int pn_measure_getLastTimeMs(Device* device);
int pn_measure_getLockTimeMs(Device* device);
double pn_measure_getSpotSpectrumFreq(Device* device);
// Mean of seven trace points around the spot offset, the window kept inside
// the trace; -1000.0 when the spot lies outside it, 0.0 with one point.
double pn_measure_getSpotSpectrumData_noMutex(void);

// Part of the reset: the loop values, beat settings, counters and the idle
// flag (under stateLock).
void measure_resetData(void);
