// The VCO characterisation: a tune sweep with nested noise runs.
#include "measure/modes/vco_measure.h"
#include "foundation/scpi_errors.h"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "foundation/device_config_versions.h"
#include "foundation/device_fptrs.h"
#include "foundation/printd.h"
#include "foundation/vlstuff.h"
#include "measure/steps/measure_acquisition.h"
#include "measure/core/measure_call.h"
#include "measure/core/measure_config.h"
#include "measure/core/measure_data.h"
#include "measure/settings/measure_mode.h"
#include "measure/modes/pn_measure.h"
#include "platform/pthread_guard.h"

namespace {

// Marks a power or phase-noise value that was not measured. It is written ahead of each point and
// kept when the power read returns no value, when a nested run fails, or when a PN offset is not
// above 0.
constexpr float kNotMeasured = -1000.0f;
// Voltage slot of a point the sweep has not reached. prepareVCOOutputArrays writes it before the
// run.
constexpr float kNoVoltage = -10.0f;
// Wait of 10 ms after each supply voltage change in testKPush, before the counter is read.
constexpr int kPushSettleUs = 10000;

// Keeps the global counterTimeout equal to the gate time last given to the device; the device call
// receives that global's address.
void setCounterTimeout(Device* d, double seconds) {
  counterTimeout = seconds;
  measure_call(Device_setCounterTimeout, -1, d, static_cast<const double*>(&counterTimeout));
}

// A reading that is not above 0 counts as no frequency, and the sweep falls back to a frequency
// search.
double dutFrequency(Device* d) { return measure_call(Device_getDUTFrequency_PREALG4, -1.0, d); }

// Bytes of the published points at 4 per float, never below one point. For example, vcoPointsDone
// 0 gives 4 and 5 gives 20.
int published() { return std::max(1, meas_data.vcoPointsDone) * 4; }

// Hands out the live result array itself, not a copy, and returns its published byte count under
// resultsLock. A null data pointer yields only the count.
int getArray(float* array, void** data) {
  PthreadGuard results(&meas_data.resultsLock);
  if (data) *data = array;
  return published();
}

bool alg3(uint32_t v) { return v == kAlg3A || v == kAlg3B || v == kAlg3C; }

// The offset range of the nested runs: from the smallest PN offset inside
// (1 Hz, stop), up to the mode's largest offset.
void setOffsetRange(Device* d, bool fnMode) {
  const double stop = fnMode ? measure_call(Automeasure_configFN_getMaxOffsetMax, 0.0, d)
                             : measure_call(Automeasure_config_getMaxOffsetMax, 0.0, d);
  // Starting at stop means start equals stop when no PN offset lies inside (1 Hz, stop).
  double start = stop;
  for (double o : configVCO.pnOffsets)
    if (o > 1.0 && o < stop) start = std::min(start, o);
  PnMeasurementConfig& pn = configVCO.configPN;
  pn.offsetStart = start;
  pn.offsetStop = stop;
  // Fewer correlations for low start offsets. For example, a start of 500 Hz gives 10, 5 kHz gives
  // 100 and 20 kHz gives 1000.
  pn.correlations = start >= 10000 ? 1000 : start >= 1000 ? 100 : 10;
}

// The nested noise run of one point and its spot values; the 8 values stay
// "not measured" when the run fails.
void measureSpotNoise(Device* d, bool fnMode, float* out) {
  PnMeasurementConfig& pn = configVCO.configPN;
  printd(" ******************************** Work PN with  f = %.6f  MHz\n", pn.carrierFrequency / 1e6);
  // RF is on and the counter off for the nested run. Clearing frequencyPending makes
  // config_doFrequency on configVCO.configPN report no detection due.
  measure_call(Device_enableRf, -1, d);
  pn.frequencyPending = 0;
  measure_call(Device_disableCounter, -1, d);
  // The runs of the FN and PN modes, as the mode table holds them; a missing
  // one is a failed run.
  const MeasureProcedure run = measure_getProcedure(fnMode ? MEASUREMENT_MODE_FN : MEASUREMENT_MODE_PN);
  // A missing procedure counts as a failed run, so every offset below stays "not measured".
  const int rc = run ? run(d) : kScpiUndefinedHeader;
  // Points configPNPtr back at the VCO's PN record before the spot reads, whatever the nested run
  // left in it.
  configPNPtr = &configVCO.configPN;
  measure_call(Device_enableCounter, -1, d);
  for (int k = 0; k < VCO_PN_OFFSETS; ++k) {
    out[k] = kNotMeasured;
    // Skipped when the run failed, or when the offset is not above 0 (NaN included).
    if (rc != 0 || !(configVCO.pnOffsets[k] > 0)) continue;
    pn.spotOffset = configVCO.pnOffsets[k];
    out[k] = float(pn_measure_getSpotSpectrumData(d));
  }
  // Leaves RF off again, as the sweep set it before the loop, so the frequency counter runs with
  // RF off.
  measure_call(Device_disableRf, -1, d);
}

// Ends a sweep with ERR_NO_SIGNAL as both the stored result code and the return value.
int failNoFrequency() {
  printTime("ERROR detecting DUT frequency", 1);
  PthreadGuard results(&meas_data.resultsLock);
  meas_data.resultCode = ERR_NO_SIGNAL;
  return ERR_NO_SIGNAL;
}

}  // namespace

// The sweep waits ten times this value in µs after each tune step. For example, kAlg2A gives 150,
// so the wait is 1.5 ms; unknown versions give 10000, so the wait is 100 ms.
double vco_measure_defaultTuneDelay(unsigned v) {
  switch (v) {
    case kAlg2A: return 150;
    case kAlg2B: return 70000;
    case kAlg2C: return 2000000;
    case kAlg2D:
    case kAlg3A:
    case kAlg3B:
    case kAlg3C: return 250;
    default: return 10000;
  }
}

// Takes resultsLock and resets only the first min(points, MEAS_MAX_VCO_POINTS) slots; a negative
// count resets none. Later slots keep their old values.
void prepareVCOOutputArrays(int points) {
  PthreadGuard results(&meas_data.resultsLock);
  for (int i = 0; i < std::min(points, MEAS_MAX_VCO_POINTS); ++i) {
    meas_data.vcoVoltage[i] = kNoVoltage;
    meas_data.vcoFrequency[i] = 0.0f;
    meas_data.vcoSupplyCurrent[i] = 0.0f;
    meas_data.vcoPushing[i] = 0.0f;
    meas_data.vcoSensitivity[i] = 0.0f;
    meas_data.vcoPower[i] = kNotMeasured;
    for (float* pn : meas_data.vcoPhaseNoise) pn[i] = kNotMeasured;
  }
  meas_data.resultCode = 0;
}

double testKPush(Device* d, double vs) {
  // The pushing is a difference over 5 % of the supply; without a supply
  // there is nothing to divide by.
  if (!(vs > 0)) return 0.0;
  // Reads f0 at the full supply and f1 at 95 %. The supply (output 1) is restored before
  // returning, with a 10 ms settle after each change.
  const double f0 = dutFrequency(d);
  measure_call(Device_setSupplyOutputVoltage, -1, d, 1, 0.95 * vs);
  vlstuff_delay_us(kPushSettleUs);
  const double f1 = dutFrequency(d);
  measure_call(Device_setSupplyOutputVoltage, -1, d, 1, vs);
  vlstuff_delay_us(kPushSettleUs);
  // For example, vs 5 V and f0 − f1 = 12345.6 Hz truncate to 12345 Hz, which divided by 0.25 V
  // gives 49380 Hz/V.
  return std::fabs(std::trunc(f0 - f1)) / (0.05 * vs);
}

int vcoMeasureFull(Device* d) {
  {
    // vcoPointsDone starts at 1, so getters and getIteration report one point until the sweep
    // publishes more.
    PthreadGuard results(&meas_data.resultsLock);
    meas_data.stopRequested = 0;
    meas_data.vcoPointRequested = 0;
    meas_data.vcoPointsDone = 1;
  }
  resetTime();
  // The config accessors and the nested PN/FN runs work on whatever configPNPtr points to, so the
  // VCO's own PN record is used for the whole sweep.
  configPNPtr = &configVCO.configPN;
  PnMeasurementConfig& pn = configVCO.configPN;
  const VcoMeasurementConfig& c = configVCO;

  const double vs = measure_call(Device_getSupplyOutputVoltage, 0.0, d, 1);
  // Noise runs only when enabled and the first PN offset is above 0.
  const bool withNoise = c.phaseNoiseEnabled && c.pnOffsets[0] > 0;
  const bool fnMode = measure_call(Device_isFMNoiseModeSupported, 0, d) != 0;
  setOffsetRange(d, fnMode);

  const uint32_t alg = device_config_algVersionCode();
  const double delay = c.tuneDelay > 0 ? c.tuneDelay : vco_measure_defaultTuneDelay(alg);
  const int points = std::clamp(c.voltagePoints, 0, MEAS_MAX_VCO_POINTS);
  const double start = c.voltageStart, stop = c.voltageStop;
  // For example, start 0 V, stop 10 V and 11 points give a step of 1 V. When stop is not above
  // start, or there are fewer than 2 points, the step is 0.
  const double step = stop > start && points >= 2 ? (stop - start) / (points - 1) : 0.0;
  // When stop is not above start, at most one point is measured, at start. For example, start =
  // stop = 3 V with 5 points gives one point.
  const int count = stop > start ? points : std::min(points, 1);

  if (!measure_call(Device_isDutTuneOutputVoltageEnabled, 0, d)) measure_call(Device_enableDutTuneOutputVoltage, -1, d);
  printd("******************************** INIT: Start VCO Characterization *****************************\n");
  printd(" Number of voltage points %i\n", points);
  printd(" Start Voltage %.2f V\n", start);
  printd(" Stop Voltage %.2f V\n", stop);
  printd(" Supply Voltage %.2f V   /  Tune Voltage %.2f   ON=%d \n", vs,
         measure_call(Device_getDutTuneOutputVoltage, 0.0, d),
         measure_call(Device_isDutTuneOutputVoltageEnabled, 0, d));
  printd(fnMode ? " Using FN mode for PN measurement\n" : " Using PN mode for PN measurement\n");
  printd(" PN measurement offset min: %.3e Hz, max: %.3e Hz    Tunedelay %d us\n", pn.offsetStart, pn.offsetStop,
         int(delay));

  // The counter gate defaults to 5 ms. With noise on DUT type 1 or ALG3 reference 0 is used, and
  // only non-ALG3 boards then get a 150 ms gate; other DUTs use reference 2.
  double aperture = 0.005;
  if (withNoise) {
    if (c.vcoDutType == 1 || alg3(alg)) {
      configVCO_setReference(d, 0);
      if (!alg3(alg)) aperture = 0.15;
    } else {
      configVCO_setReference(d, 2);
    }
  }
  setCounterTimeout(d, aperture);
  measure_call(Device_disableRf, -1, d);
  measure_call(Device_enableSupplyOutput, -1, d, 1);
  prepareVCOOutputArrays(points);
  pn.measurementStarted = 0;
  pn.autoFrequency = 1;
  pn.frequencyPending = 0;
  // Kphi and IF gain are pending, so config_doKphi and config_doIFgain report them due on the
  // first nested run.
  pn.kphiPending = 1;
  pn.ifGainPending = 1;
  pn.ateMode = 1;

  // At least one element, so the vectors are valid even for a count of 0.
  std::vector<double> freq(size_t(std::max(count, 1)), 0.0);
  std::vector<double> kvco(size_t(std::max(count, 1)), 0.0);
  // The gate time may be lengthened only once per sweep, so the restart below cannot loop.
  bool apertureMayGrow = true;
  double tune = start;
  for (int i = 0; i < count; ++i, tune += step) {
    printd("-------------------------------------------------   #%d Tune = %5.2f ----------------------------------------------\n",
           i, tune);
    // A stop leaves the loop but still runs the tail, and the sweep returns 0.
    if (meas_data.stopRequested) {
      printd("   > Measurement stopped\n");
      break;
    }
    measure_call(Device_setDutTuneOutputVoltage, -1, d, tune);
    // For example, a delay of 250 waits 2.5 ms.
    vlstuff_delay_us(uint32_t(10 * delay));
    pn.frequencyPending = 1;

    double f;
    // The first point runs a full frequency search outside ATE mode, then re-arms the counter with
    // the gate. The first count after enabling it is discarded and the second is used.
    if (i == 0) {
      pn.ateMode = 0;
      pn.measurementStarted = 0;
      pn.carrierFrequency = -1;
      pn_measure_frequencySearch(d);
      pn.ateMode = 1;
      setCounterTimeout(d, aperture);
      measure_call(Device_enableCounter, -1, d);
      dutFrequency(d);
      f = dutFrequency(d);
      pn.carrierFrequency = f;
      printd("-------------------> 0) freq=%0.3f MHz configVCO.configPN.frequency=%0.3f MHz\n", f / 1e6,
             pn.carrierFrequency / 1e6);
    } else {
      // Later points trust the counter and search again only when it gives no positive frequency.
      f = dutFrequency(d);
      pn.carrierFrequency = f;
      if (!(f > 0)) {
        pn_measure_frequencySearch(d);
        f = pn.carrierFrequency;
      }
    }
    // Returns before the tail, so the counter, RF and tune output stay as the loop left them.
    if (!(f > 0)) return failNoFrequency();
    printd("-------------------> 1) freq=%0.3f MHz configVCO.configPN.frequency=%0.3f MHz\n", f / 1e6,
           pn.carrierFrequency / 1e6);
    freq[size_t(i)] = f;

    if (c.kVcoEnabled && step > 0) {
      // For example, f = 1 GHz, step 1 V and k = 50 kHz/V give a relative value of 5e-5, so the
      // gate becomes 50 ms; k = 5 kHz/V gives 5e-6 and a 150 ms gate. i = −1 and tune = start −
      // step make the increment restart at point 0, which is searched and rewritten.
      if (i == 1) {
        const double k = (f - freq[0]) / step;
        const double relative = std::fabs(k) / f;
        if (apertureMayGrow && relative < 1e-4) {
          // Too fine for the gate time: a longer count, and the sweep again.
          apertureMayGrow = false;
          aperture = relative < 1e-5 ? 0.15 : 0.05;
          printd("Increase Counter Aperture Time to %0.1f ms\n", aperture * 1e3);
          setCounterTimeout(d, aperture);
          i = -1;
          tune = start - step;
          continue;
        }
        kvco[0] = k;
      } else if (i >= 2) {
        // Central difference for the previous point. For example, freq[0] 100 MHz and f 220 MHz
        // with a 1 V step give kvco[1] = 60 MHz/V.
        kvco[size_t(i - 1)] = (f - freq[size_t(i - 2)]) / (2 * step);
      }
      // The last point gets a backward difference. A single-point sweep has no Kvco and leaves it
      // 0.
      if (i == count - 1 && i >= 1) kvco[size_t(i)] = (f - freq[size_t(i - 1)]) / step;
    }

    float power = kNotMeasured;
    if (c.powerEnabled) {
      // No power value leaves the point "not measured". A value read is also stored as the PN
      // record's carrier power.
      const vlpow* p = measure_call(Device_quicklyGetPower_PREALG4, static_cast<vlpow*>(nullptr), d);
      if (p) {
        power = *p;
        pn.carrierPower = *p;
      }
    }
    const double current = c.iSupplyEnabled ? measure_call(Device_measureSupplyOutputCurrent, 0.0, d, 1) : 0.0;
    float noise[VCO_PN_OFFSETS];
    std::fill(std::begin(noise), std::end(noise), kNotMeasured);
    if (withNoise) measureSpotNoise(d, fnMode, noise);
    const double push = c.kPushEnabled ? testKPush(d, vs) : 0.0;

    // The guard holds resultsLock to the end of this iteration, including the post to a waiting
    // reader.
    PthreadGuard results(&meas_data.resultsLock);
    meas_data.vcoVoltage[i] = float(tune);
    if (c.frequencyEnabled) meas_data.vcoFrequency[i] = float(f);
    // Each point's sensitivity is written one iteration late because its central difference needs
    // the next frequency.
    if (i >= 1) meas_data.vcoSensitivity[i - 1] = float(kvco[size_t(i - 1)]);
    if (i == count - 1) meas_data.vcoSensitivity[i] = float(kvco[size_t(i)]);
    meas_data.vcoPower[i] = power;
    meas_data.vcoSupplyCurrent[i] = float(current);
    meas_data.vcoPushing[i] = float(push);
    for (int k = 0; k < VCO_PN_OFFSETS; ++k) meas_data.vcoPhaseNoise[k][i] = noise[k];
    const bool requested = meas_data.vcoPointRequested != 0;
    // Publishes a point count only for a pending request once i > 1, or at the last point. For
    // example, a request pending at i = 4 publishes 5 points and is answered; one made at i = 0 or
    // 1 waits until i = 2.
    if ((requested && i > 1) || i == count - 1) {
      meas_data.vcoPointsDone = i + 1;
      if (requested) measure_postResult(&meas_data.vcoPointRequested, true);
    }
  }

  // Tail: counter off, RF on, ATE mode off and the tune output back at start.
  measure_call(Device_disableCounter, -1, d);
  measure_call(Device_enableRf, -1, d);
  pn.ateMode = 0;
  measure_call(Device_setDutTuneOutputVoltage, -1, d, start);
  {
    PthreadGuard results(&meas_data.resultsLock);
    // Logs only points that were published and inside this sweep.
    for (int i = 0; i < meas_data.vcoPointsDone && i < count; ++i) {
      float n[VCO_PN_OFFSETS];
      for (int k = 0; k < VCO_PN_OFFSETS; ++k) n[k] = meas_data.vcoPhaseNoise[k][i];
      printd("Iteration %4i: Tune=%5.2f V  f=%11.6f MHz / P=%6.2f dBm / Kvco=%9.6f MHz / Kpush=%7.6f MHz / Isupp=%4.2f "
             "mA / PN={%.1f, %.1f, %.1f, %.1f, %.1f, %.1f, %.1f, %.1f} dBc/Hz\n",
             i, meas_data.vcoVoltage[i], meas_data.vcoFrequency[i] / 1e6, meas_data.vcoPower[i],
             meas_data.vcoSensitivity[i] / 1e6, meas_data.vcoPushing[i] / 1e6, meas_data.vcoSupplyCurrent[i] * 1e3,
             n[0], n[1], n[2], n[3], n[4], n[5], n[6], n[7]);
    }
  }
  printTime("completed tests", 1);
  return 0;
}

// Each getter hands out its live array under the published byte count.
int vco_measure_getVoltage(Device*, void** data) { return getArray(meas_data.vcoVoltage, data); }
int vco_measure_getVCOFrequency(Device*, void** data) { return getArray(meas_data.vcoFrequency, data); }
int vco_measure_getVCOPower(Device*, void** data) { return getArray(meas_data.vcoPower, data); }
int vco_measure_getKVCO(Device*, void** data) { return getArray(meas_data.vcoSensitivity, data); }
int vco_measure_getKPush(Device*, void** data) { return getArray(meas_data.vcoPushing, data); }
int vco_measure_getISupply(Device*, void** data) { return getArray(meas_data.vcoSupplyCurrent, data); }

// n is 1-based over VCO_PN_OFFSETS slots; out of range gives a null array and 0 bytes.
int vco_measure_getPNOffset(Device*, void** data, int n) {
  if (n < 1 || n > VCO_PN_OFFSETS) {
    if (data) *data = nullptr;
    return 0;
  }
  printd("reading offset %d\n", n);
  return getArray(meas_data.vcoPhaseNoise[n - 1], data);
}

int vco_measure_getIteration(Device*) {
  PthreadGuard results(&meas_data.resultsLock);
  return meas_data.vcoPointsDone;
}

// Waits on vcoPointRequested, which the sweep answers through measure_postResult.
int vco_measure_waitForMeasurement(Device*, int wantEnd) {
  return measure_waitForResult(wantEnd, &meas_data.vcoPointRequested, -1, true, -1);
}

int vco_measure_timedWaitForMeasurement(Device*, int wantEnd, int timeoutMs) {
  // A negative timeout is clamped to 0, which keeps it apart from the −1 the untimed wait passes.
  return measure_waitForResult(wantEnd, &meas_data.vcoPointRequested, -1, true, std::max(timeoutMs, 0));
}

void registerVcoMeasureFunctions(void) {
  Automeasure_getVoltage = vco_measure_getVoltage;
  Automeasure_getVCOFrequency = vco_measure_getVCOFrequency;
  Automeasure_getVCOPower = vco_measure_getVCOPower;
  Automeasure_getKVCO = vco_measure_getKVCO;
  Automeasure_getKPush = vco_measure_getKPush;
  Automeasure_getISupply = vco_measure_getISupply;
  Automeasure_getVcoPnOffset = vco_measure_getPNOffset;
  Automeasure_getVCOIteration = vco_measure_getIteration;
  Automeasure_waitForVCOMeasurement = vco_measure_waitForMeasurement;
  Automeasure_timedWaitForVCOMeasurement = vco_measure_timedWaitForMeasurement;
  measure_setProcedure(MEASUREMENT_MODE_VCO, vcoMeasureFull);
}
