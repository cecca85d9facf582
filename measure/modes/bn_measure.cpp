// Baseband noise: the result getters (the traces of the other noise runs)
// and a start routine that only resets; no mode runs it.
#include <pthread.h>

#include "foundation/device_fptrs.h"
#include "foundation/printd.h"
#include "foundation/scpi_errors.h"
#include "measure/modes/an_measure.h"
#include "measure/modes/bn_measure.h"
#include "measure/steps/measure_acquisition.h"
#include "measure/core/measure_config.h"
#include "measure/core/measure_data.h"
#include "measure/dsp/measure_statistics.h"

// Baseband-noise results are served by forwarding each getter to its phase-noise counterpart, and
// the register routine fills only the getter slots, setting no procedure. The start routine resets
// the shared counts and the stop flag under the results lock, clears the test set and both power
// condition bits, logs the configuration and returns without capturing anything.
int bn_measure_getSpectrumFreq(Device* d, void** data) { return pn_measure_getSpectrumFreq(d, data); }
int bn_measure_getSpectrumData(Device* d, void** data) { return pn_measure_getSpectrumData(d, data); }
int bn_measure_getSpectrumImagData(Device* d, void** data) { return pn_measure_getSpectrumImagData(d, data); }
int bn_measure_getSpectrumPowerData(Device* d, void** data) { return pn_measure_getSpectrumPowerData(d, data); }

int bnMeasureFull(Device* d) {
  pthread_mutex_lock(&meas_data.resultsLock);
  meas_data.prelimAverages = 0;
  meas_data.prelimCorrelations = 0;
  meas_data.spurCount = 0;
  meas_data.lockTime = 0;
  meas_data.stopRequested = 0;
  pthread_mutex_unlock(&meas_data.resultsLock);
  clearTestSet();
  // A false answer means the device has no status registers, so the routine returns before the
  // second call and the overload bit is left as it was.
  if (!an_measure_setPowerBit(d, QUESTIONABLE_POWER_LOW, false)) return kScpiUndefinedHeader;
  an_measure_setPowerBit(d, QUESTIONABLE_POWER_OVERLOAD, false);
  const PnMeasurementConfig& c = configBN;
  printd("bnMeasureFull: offsets %.1f..%.1f Hz, avg %d, corr %d, points/decade %d\n", c.offsetStart, c.offsetStop,
         c.iterations, c.correlations, c.pointsPerDecade);
  return 0;
}

void registerBnMeasureFunctions(void) {
  Automeasure_getBnSpectrumFreq = bn_measure_getSpectrumFreq;
  Automeasure_getBnSpectrumData = bn_measure_getSpectrumData;
  Automeasure_getBnSpectrumImagData = bn_measure_getSpectrumImagData;
  Automeasure_getBnSpectrumPowerData = bn_measure_getSpectrumPowerData;
}
