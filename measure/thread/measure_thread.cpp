// The measurement thread: one run per start, the procedure of the mode that
// is active when it wakes.
#include "measure/thread/measure_thread.h"

#include <cstdio>

#include "foundation/printd.h"
#include "foundation/vlhooks.h"
#include "foundation/vlstuff.h"
#include "measure/core/measure_config.h"
#include "measure/core/measure_data.h"
#include "measure/install.h"
#include "platform/clock.h"
#include "platform/pthread_guard.h"

namespace {

void* measure_handler(void* arg) {
  Device* device = static_cast<Device*>(arg);
  pthread_mutex_lock(&meas_data.stateLock);
  for (;;) {
    while (meas_data.idle) pthread_cond_wait(&meas_data.startCond, &meas_data.stateLock);
    // Read under the lock the start was signalled with.
    const int mode = measurement_mode;
    pthread_mutex_unlock(&meas_data.stateLock);

    const uint64_t t0 = platform_clock_ns();
    MeasureProcedure procedure = measure_getProcedure(mode);
    int code = 0;
    if (procedure) {
      code = procedure(device);
    } else {
      PthreadGuard results(&meas_data.resultsLock);
      code = meas_data.resultCode;
    }
    char text[128];
    if (vlhooks_errorCode2Str(text, code, int(sizeof text), nullptr) != 0) std::snprintf(text, sizeof text, "%d", code);
    printd("---> measureFull has finished with error code (%s).\n", text);
    printd("Time elapsed = %.3f secs \n", double(platform_clock_ns() - t0) * 1e-9);

    // The flag is atomic: clearing it here keeps stateLock and resultsLock
    // from nesting in the order opposite to a result post.
    meas_data.stopRequested = 0;
    pthread_mutex_lock(&meas_data.stateLock);
    pthread_cond_broadcast(&meas_data.finishedCond);
    // Every run ends a wait for the next result, whatever its mode: a waiter
    // must not sleep past the end of an empty run.
    ++meas_data.resultGeneration;
    ++meas_data.vcoResultGeneration;
    pthread_cond_broadcast(&meas_data.resultCond);
    pthread_cond_broadcast(&meas_data.vcoResultCond);
    if (meas_data.startQueued) {
      meas_data.startQueued = 0;  // stays running: the queued run follows
    } else {
      meas_data.idle = 1;
    }
  }
  return nullptr;
}

int engineInit(Device* device) { return measureEngine_init(device); }
int engineStop(Device* device) { return measureEngine_stopMeasurement(device); }
int engineWait(Device* device) { return measureEngine_WaitUntilMeasurementEnded(device); }
int enginePnPulse(Device*) { return configPN.pulse; }

// The search state lives in meas_data; the carrier in the active settings,
// which exist once the engine has started.
int searchPrescalerGet() { return meas_data.searchPrescaler; }
void searchPrescalerSet(int v) { meas_data.searchPrescaler = v; }
int searchPreampGet() { return meas_data.searchPreamp; }
void searchPreampSet(int v) { meas_data.searchPreamp = v; }
double carrierGet() { return configPNPtr ? configPNPtr->carrierFrequency : 0.0; }
void carrierSet(double hz) {
  if (configPNPtr) configPNPtr->carrierFrequency = hz;
}

}  // namespace

void measure_install(void) {
  vlhooks_setMeasureInit(engineInit);
  vlhooks_setMeasureStop(engineStop);
  vlhooks_setMeasureWait(engineWait);
  vlhooks_setMeasurePnPulse(enginePnPulse);
  vlhooks_setSearchPrescalerGet(searchPrescalerGet);
  vlhooks_setSearchPrescalerSet(searchPrescalerSet);
  vlhooks_setSearchPreampGet(searchPreampGet);
  vlhooks_setSearchPreampSet(searchPreampSet);
  vlhooks_setCarrierFrequencyGet(carrierGet);
  vlhooks_setCarrierFrequencySet(carrierSet);
}

int measureEngine_init(Device* device) {
  static bool initialised = false;  // the device start-up runs once
  if (initialised) return config_reset(device);
  initialised = true;
  // The active record exists before anything reads it.
  configPNPtr = &configPN;
  registerMeasureFunctions();
  initMeasurementConfiguration(device);
  startMeasurementThread(device);
  return 0;
}

int startMeasurementThread(Device* device) {
  PthreadGuard state(&meas_data.stateLock);
  if (meas_data.threadStarted) return 0;
  meas_data.threadStarted = 1;
  pthread_t thread;
  vlstuffPthreadCreate(&thread, measure_handler, device, MEAS_THREAD_STACK);
  return 0;
}
