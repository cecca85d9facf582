/*
 * Runs the frequency-domain phase-noise acquisition. It builds the offset axis, captures per-stage
 * spectra, interpolates them onto the axis into complex accumulators, and turns those into dB
 * traces with gain correction, loop de-embedding, calibration, spur detection and smoothing.
 * measurePhaseNoise writes meas_data on the measurement thread, while the getters registered here
 * read it; both sides go through resultsLock. prepareOutputArrays must run first, because it fixes
 * the point count and clears the accumulators and preliminary counters. Timing helpers measure the
 * steps against a shared start time.
 */
#include "measure/steps/measure_acquisition.h"
#include "foundation/scpi_errors.h"
#include "measure/dsp/measure_statistics.h"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "foundation/device_config.h"
#include "foundation/printd.h"
#include "measure/core/measure_call.h"
#include "measure/core/measure_config.h"
#include "measure/core/measure_data.h"
#include "measure/core/measure_planner.h"
#include "measure/dsp/measure_spurs.h"
#include "platform/clock.h"
#include "platform/pthread_guard.h"

namespace {

constexpr double kPi = std::numbers::pi;
// What the log of a non-positive value reads as: far below any noise.
constexpr double kFloorDb = -300.0;

// Non-positive powers map to kFloorDb, so a zero bin never puts -inf or NaN into a trace.
double db10(double x) { return x > 0.0 ? 10.0 * std::log10(x) : kFloorDb; }

// Start of the interval printTime reports; resetTime and printTime's restart flag set it.
uint64_t startNs = 0;

// 21 symmetric taps, centred on each sample by lowPass10Percent.
constexpr double FILTER_TAPS[21] = {
    -0.05301018365131711, -0.01854654066815328, -0.012987435714716455, -9.957325483575241e-05,
    0.01985187049142429,  0.0453240537591354,   0.07370708657120852,   0.10137235737208547,
    0.12467042720004382,  0.14020037863681242,  0.14565030734120032,   0.14020037863681242,
    0.12467042720004382,  0.10137235737208547,  0.07370708657120852,   0.0453240537591354,
    0.01985187049142429,  -9.957325483575241e-05, -0.012987435714716455, -0.01854654066815328,
    -0.05301018365131711};
constexpr int kFilterMax = 32768;
// Output of lowPass10Percent. Inputs longer than kFilterMax are returned unfiltered.
int16_t dataOut[kFilterMax];

// Scratch of the measurement thread: the unsmoothed trace, and the double
// copies the gain calibration works on.
float smoothScratch[MEAS_MAX_POINTS];
double calOffsets[MEAS_MAX_POINTS];
double calLevels[MEAS_MAX_POINTS];

// -1 forces the logarithmic axis to be rebuilt on its next use. The linear axis sets it that way.
int lastAxisPoints = -1;  // points of the logarithmic axis last built

void smoothTrace(float* trace) {
  const PnMeasurementConfig* cfg = configPNPtr;
  const int n = meas_data.points;
  if (!cfg || !cfg->smoothing || !trace || n <= 0) return;
  // The aperture is a percentage of the points and is forced odd. Example: 5% of 400 points gives
  // 20, then 21, so h is 10. At i = 3 the window shrinks to 7 points to stay centred.
  int w = int(cfg->smoothingAperture * 0.01 * double(n));
  if (w % 2 == 0) ++w;
  const int h = w / 2;
  // The trace is overwritten in place, so the running sums read this copy of the original values.
  std::copy(trace, trace + n, smoothScratch);
  // Symmetric window of 2k + 1 points, k = min(i, h, n - 1 - i).
  double sum = 0.0;
  // Both window ends only move forward, since i-k and i+k never decrease. Each point therefore
  // costs constant work.
  int lo = 0, hi = -1;
  for (int i = 0; i < n; ++i) {
    const int k = std::min({i, h, n - 1 - i});
    while (hi < i + k) sum += smoothScratch[++hi];
    while (hi > i + k) sum -= smoothScratch[hi--];
    while (lo < i - k) sum -= smoothScratch[lo++];
    trace[i] = float(sum / double(2 * k + 1));
  }
}

// Skips entirely when the device has no gain calibration. The entry works on doubles, so values
// are copied out and written back.
void calibrate(Device* device, float* trace, int n) {
  if (!DEVICE_REGISTERED(Device_calibrateTAVOGain)) return;
  for (int i = 0; i < n; ++i) {
    calOffsets[i] = meas_data.offsets[i];
    calLevels[i] = trace[i];
  }
  Device_calibrateTAVOGain(device, n, calOffsets, calLevels);
  for (int i = 0; i < n; ++i) trace[i] = float(calLevels[i]);
}

// One stage's spectrum onto the axis points from *j down to the stage's
// lower bound (the last stage takes every point left), added to the
// accumulators.
void interpolateStage(Device* device, const StageTable& plan, int s, int* j) {
  const float* axis = meas_data.offsets;
  const bool lastStage = s == plan.count - 1;
  void* raw = nullptr;
  const int bytes = measure_call(Device_getPhaseNoiseFdBuffer, 0, device, s, &raw, static_cast<int*>(nullptr));
  const float* pt = static_cast<const float*>(raw);  // (re, im) pairs
  // Each point is a pair of 4-byte floats, so the last bin index is bytes/8 − 1.
  const int last = bytes / 8 - 1;
  const double fs = measure_call(Device_getFdSamplingFreq, 0.0, device, s);
  const uint32_t n = measure_call(Device_getFdSamplesCount, uint32_t(0), device, s);
  // scale converts Hz to a bin index, with bins fs/(2(n−1)) apart. Example: fs 1000 and n 501 give
  // 1 Hz bins, so an offset of 12.4 Hz falls between bins 12 and 13 at t ≈ 0.4.
  const double scale = fs > 0.0 && n > 1 ? 2.0 * double(n - 1) / fs : 0.0;
  const double binHz = scale > 0.0 ? 1.0 / scale : 0.0;
  // Axis points are consumed from the top index down. The loop stops at the first point below this
  // stage's lower bound and leaves *j there for the next stage.
  for (; *j >= 0 && (lastStage || axis[*j] >= plan.lower[s]); --*j) {
    // Without a buffer the points are still passed over, so they are not handed on to the next
    // stage.
    if (!pt || last < 0) continue;
    const double x = double(axis[*j]) * scale;
    // The clamp keeps offsets beyond the buffer on its last bin.
    const int k0 = int(std::clamp(std::trunc(x), 0.0, double(last)));
    const int k1 = std::min(k0 + 1, last);
    double re = pt[2 * k0], im = pt[2 * k0 + 1];
    if (k1 > k0) {
      const float f0 = float(k0 * binHz), f1 = float(k1 * binHz);
      const float t = (axis[*j] - f0) / (f1 - f0);
      re += (double(pt[2 * k1]) - re) * double(t);
      im += (double(pt[2 * k1 + 1]) - im) * double(t);
    }
    meas_data.accum1Re[*j] += re;
    meas_data.accum1Im[*j] += im;
  }
}

// Under resultsLock: the traces of the averages so far.
void saveResult(Device* device, double gain, int c, int a, int repeat) {
  printd("     > saving preliminary results\n");
  const int n = meas_data.points;
  // norm = repeat/c turns the sum of c/repeat captures into their mean.
  const double norm = double(repeat) / double(c);
  for (int j = 0; j < n; ++j) {
    const double re = meas_data.accum1Re[j], im = meas_data.accum1Im[j];
    const double m = std::sqrt(re * re + im * im) * norm;
    const double q = std::fabs(im) * norm;
    // Running mean over averages: at a = 3, an old value of −150 dB and a new one of −147 dB give
    // (2·(−150) − 147)/3 = −149 dB.
    meas_data.prelimMagnitude[j] = float((double(a - 1) * meas_data.prelimMagnitude[j] + db10(m) - gain) / a);
    meas_data.prelimImag[j] = float((double(a - 1) * meas_data.prelimImag[j] + db10(q) - gain) / a);
  }
  std::copy(meas_data.prelimMagnitude, meas_data.prelimMagnitude + n, meas_data.resultTrace);
  std::copy(meas_data.prelimImag, meas_data.prelimImag + n, meas_data.resultImagTrace);
  deembed(device);
  calibrate(device, meas_data.resultTrace, n);
  calibrate(device, meas_data.resultImagTrace, n);
  // rawTrace keeps the calibrated trace before smoothing, which runs last.
  std::copy(meas_data.resultTrace, meas_data.resultTrace + n, meas_data.rawTrace);
  if (configPNPtr && configPNPtr->spurOmission) {
    // The imaginary trace first: each call replaces the list, and the spurs
    // to report are the noise trace's (a real spur lies in the real part).
    spur_detector_detectSpurs(device, meas_data.resultImagTrace, meas_data.offsets, n);
    spur_detector_detectSpurs(device, meas_data.resultTrace, meas_data.offsets, n);
  } else {
    printd("     > Spur Detection: NO\n");
  }
  applySmoothing();
  applySmoothingImag();
  meas_data.prelimCorrelations = c;
  meas_data.prelimAverages = a;
  if (configPNPtr) insertTestSetPowerFreq(1, configPNPtr->carrierFrequency, 1, configPNPtr->carrierPower);
  insertTestSetOffsets(device);
  // A requested preliminary result is posted and its request flag handed over.
  if (meas_data.prelimRequested) measure_postResult(&meas_data.prelimRequested, false);
}

void clearAccumulators(int n) {
  std::fill(meas_data.accum1Re, meas_data.accum1Re + n, 0.0);
  std::fill(meas_data.accum1Im, meas_data.accum1Im + n, 0.0);
}

}  // namespace

// Returns dB: both kphi values, truncated and scaled, plus the IF gain, minus 20·log10 of the
// prescaler. A prescaler of 4 takes off 12.04 dB. A non-positive kphi contributes kFloorDb.
double pn_measure_gainCorrection(double kphiA, double kphiB, double ifGainDb, int prescaler) {
  const double kA = std::trunc(kphiA > 0.0 ? kphiA : 0.0) * 2.44140625e-5;
  const double kB = std::trunc(kphiB > 0.0 ? kphiB : 0.0) * 2.44140625e-5;
  return db10(kA) + db10(kB) + ifGainDb - 2.0 * db10(double(prescaler > 0 ? prescaler : 1));
}

double pn_measure_deembedDb(double offset, double wn, double zeta, bool alg1C, double ifGainDb,
                            int referenceSelection) {
  // Outside 0 < offset < 10·wn there is no correction (0 dB).
  if (!(offset > 0.0) || !(offset < 10.0 * wn)) return 0.0;
  const double w = 2.0 * kPi * offset;
  const double w2 = w * w, wn2 = wn * wn;
  // h = |1 + 2ζwn/s + wn²/s²|² at s = jw. Example: at w = wn with ζ = 0.7, h = 2 − 0.04 = 1.96,
  // i.e. 2.92 dB.
  double h = (w2 * w2 + 2.0 * (2.0 * zeta * zeta - 1.0) * wn2 * w2 + wn2 * wn2) / (w2 * w2);
  if (alg1C) {
    h *= (w + 2.0 * kPi) / w;
    if (ifGainDb > 40.0) h *= (w + 0.8 * kPi) / w;
  }
  // The low-noise references' empirical term has no value below 3 Hz.
  if (referenceSelection == REFERENCE_LOW_NOISE && w > 0.9 * wn && wn > 18.0 && offset >= 3.0) {
    // The ratio is folded to ≥ 1, so the term is largest at w = 2wn and shrinks on both sides.
    double r = w / (2.0 * wn);
    if (r < 1.0) r = 1.0 / r;
    h *= 1.0 - 0.05 * std::sqrt(offset - 3.0) / (0.1 * r * r + 1.0);
  }
  return h > 0.0 ? 10.0 * std::log10(h) : 0.0;
}

void deembed(Device*) {
  const double wn = meas_data.loopA.wn, zeta = meas_data.loopA.zeta;
  printd("   deembed: go!   wn=%.1f Hz   z=%.1f\n", wn, zeta);
  const bool alg1C = device_config_usesTAVO_ALG_1C();
  const double ifGain = configPNPtr ? configPNPtr->ifGain : 0.0;
  const int reference = configPNPtr ? configPNPtr->referenceSelection : 0;
  // The loop stops at the first offset ≥ 10·wn, which relies on the axis rising with the index.
  for (int i = 0; i < meas_data.points && meas_data.offsets[i] < 10.0 * wn; ++i) {
    const double corr = pn_measure_deembedDb(meas_data.offsets[i], wn, zeta, alg1C, ifGain, reference);
    meas_data.resultTrace[i] += float(corr);
    meas_data.resultImagTrace[i] += float(corr);
    if (i % 80 == 0)
      printd("   deembed subS: f=%.2f Hz, corr=%.1f dB  zeta=%.1f  fn=%.1f \n", double(meas_data.offsets[i]), corr,
             zeta, wn / 6.28);
  }
}

void applySmoothing(void) { smoothTrace(meas_data.resultTrace); }
void applySmoothingImag(void) { smoothTrace(meas_data.resultImagTrace); }

void prepareOutputArrays(Device* device, const StageTable* plan) {
  PnMeasurementConfig* cfg = configPNPtr;
  const int stages = plan ? std::clamp(plan->count, 0, STAGE_TABLE_SIZE) : 0;
  PthreadGuard results(&meas_data.resultsLock);
  // With no points per decade, the axis is every FFT bin of each stage, df = fs/(2n) apart, that
  // lies strictly above the stage's lower limit and up to its upper one. Example: fs 1000, n 500,
  // limits 10..100 give 11, 12, …, 100 Hz. The total is capped at MEAS_MAX_POINTS.
  if (cfg->pointsPerDecade < 1) {
    cfg->stagingStale = 0;
    int count = 0;
    for (int s = stages - 1; s >= 0; --s) {
      const double fs = measure_call(Device_getFdSamplingFreq, 0.0, device, s);
      const uint32_t n = measure_call(Device_getFdSamplesCount, uint32_t(0), device, s);
      if (!(fs > 0.0) || n == 0) continue;
      const double df = fs / (2.0 * double(n));
      const double lo = std::max(plan->lower[s], cfg->offsetStart);
      const double hi = std::min(plan->upper[s], cfg->offsetStop);
      const double jEnd = std::min(double(n - 1), std::trunc(hi / df));
      for (double j = std::trunc(lo / df) + 1; j <= jEnd && count < MEAS_MAX_POINTS; ++j)
        meas_data.offsets[count++] = float(j * df);
    }
    meas_data.points = count;
    lastAxisPoints = -1;
  } else {
    // Logarithmic axis of stages·pointsPerDecade + 1 points from offsetStart to offsetStop.
    // Example: 61 points over 1 Hz..1 MHz step by 10^0.1. It is rebuilt only when marked stale or
    // when the count changes.
    const int count = std::min(stages * cfg->pointsPerDecade + 1, MEAS_MAX_POINTS);
    meas_data.points = count;
    if (cfg->stagingStale || count != lastAxisPoints) {
      cfg->stagingStale = 0;
      lastAxisPoints = count;
      const double ratio = cfg->offsetStop / cfg->offsetStart;
      for (int i = 0; i < count; ++i)
        meas_data.offsets[i] =
            float(count > 1 ? cfg->offsetStart * std::pow(ratio, double(i) / double(count - 1)) : cfg->offsetStart);
    }
  }
  // A new run starts with no preliminary results and empty accumulators.
  meas_data.prelimAveragesWanted = 0;
  meas_data.prelimAverages = 0;
  meas_data.prelimCorrelations = 0;
  meas_data.resultCode = 0;
  const int n = meas_data.points;
  std::fill(meas_data.prelimMagnitude, meas_data.prelimMagnitude + n, 0.0f);
  std::fill(meas_data.prelimImag, meas_data.prelimImag + n, 0.0f);
  clearAccumulators(n);
  std::fill(meas_data.accum2Re, meas_data.accum2Re + n, 0.0);
  std::fill(meas_data.accum2Im, meas_data.accum2Im + n, 0.0);
}

void measurePhaseNoise(Device* device) {
  const PnMeasurementConfig* cfg = configPNPtr;
  const StageTable& plan = meas_data.stages;
  const int prescaler = measure_call(Device_getPrescaler, 1, device);
  const double gain = pn_measure_gainCorrection(cfg->kphiA, cfg->kphiB, cfg->ifGain, prescaler);
  const int averages = cfg->iterations;
  const int correlations = cfg->correlations;
  const int repeat = std::max(plan.repeat, 1);
  prepareOutputArrays(device, &plan);
  printd("  > starting measurement (averages %d, correlations %d[+%d])\n", averages, correlations, repeat);
  const int n = meas_data.points;
  bool stopped = false;
  for (int a = 1; a <= averages && !stopped; ++a) {
    // Each step adds one capture of repeat correlations. Example: correlations 10 and repeat 4
    // give steps at c = 4 and 8. With correlations below repeat, no capture runs.
    for (int c = repeat; c <= correlations; c += repeat) {
      printd("   > iteration (average %d/%d, correlation %d/%d[+%d])\n", a, averages, c, correlations, repeat);
      if (meas_data.stopRequested) {
        printd("   > Measurement stopped\n");
        stopped = true;
        break;
      }
      const int rc = measure_call(Device_capturePhaseNoiseFdSamples, kScpiUndefinedHeader, device);
      // A failed capture is only logged; its buffers are still interpolated.
      if (rc != 0) printd("   > frequency-domain capture answered %d\n", rc);
      int j = n - 1;
      for (int s = 0; s < plan.count && s < STAGE_TABLE_SIZE; ++s) interpolateStage(device, plan, s, &j);
      printTime("completed data acquisition step", 1);

      const bool lastStep = c + repeat > correlations;
      bool held = false;
      // The last step of each average waits for the lock to save. Otherwise saving happens only in
      // the first average, only if the lock is free, and only when a preliminary result was
      // requested, so a reader never stalls the acquisition.
      if (lastStep) {
        pthread_mutex_lock(&meas_data.resultsLock);
        held = true;
        saveResult(device, gain, c, a, repeat);
      } else if (a == 1 && pthread_mutex_trylock(&meas_data.resultsLock) == 0) {
        held = true;
        if (meas_data.prelimRequested && a >= meas_data.prelimAveragesWanted) saveResult(device, gain, c, a, repeat);
      }
      if (!held) printd("     > not saving preliminary results because data are being accessed by user.\n");
      if (held) pthread_mutex_unlock(&meas_data.resultsLock);
    }
    // Each average starts from empty accumulators; saveResult has already folded the finished one
    // into the running mean.
    clearAccumulators(n);
  }
  clearAccumulators(n);
}

int16_t* lowPass10Percent(int16_t* samples, int n) {
  if (n > kFilterMax) {
    printd("  skipping 10%% lowpass filter because dataset is too large (%d)\n", n);
    return samples;
  }
  for (int i = 0; i < n; ++i) {
    double sum = 0.0, weight = 0.0;
    for (int k = -10; k <= 10; ++k) {
      // Near the ends the taps that fall outside are dropped, and the sum is divided by the weight
      // actually used.
      if (i + k < 0 || i + k >= n) continue;
      sum += FILTER_TAPS[k + 10] * samples[i + k];
      weight += FILTER_TAPS[k + 10];
    }
    dataOut[i] = int16_t(std::trunc(sum / weight));
  }
  std::memcpy(samples, dataOut, size_t(std::max(n, 0)) * sizeof(int16_t));
  return samples;
}

// ---- Getters ------------------------------------------------------------------------
int pn_measure_getSpectrumFreq(Device*, void** data) {
  // Each getter hands out a pointer into meas_data and returns its length in bytes, four per float
  // entry.
  PthreadGuard results(&meas_data.resultsLock);
  if (data) *data = meas_data.offsets;
  return meas_data.points * 4;
}
int pn_measure_getSpectrumData(Device*, void** data) {
  PthreadGuard results(&meas_data.resultsLock);
  if (data) *data = meas_data.resultTrace;
  return meas_data.points * 4;
}
int pn_measure_getSpectrumImagData(Device*, void** data) {
  PthreadGuard results(&meas_data.resultsLock);
  if (data) *data = meas_data.resultImagTrace;
  return meas_data.points * 4;
}
int pn_measure_getSpectrumPowerData(Device*, void** data) {
  PthreadGuard results(&meas_data.resultsLock);
  if (data) *data = meas_data.rawTrace;
  return meas_data.points * 4;
}
int pn_measure_getSpurFreq(Device*, void** data) {
  PthreadGuard results(&meas_data.resultsLock);
  if (data) *data = meas_data.spurOffsets;
  return meas_data.spurCount * 4;
}
int pn_measure_getSpurData(Device*, void** data) {
  PthreadGuard results(&meas_data.resultsLock);
  if (data) *data = meas_data.spurLevels;
  return meas_data.spurCount * 4;
}
int pn_measure_getPreliminaryAverageCount(Device*) {
  PthreadGuard results(&meas_data.resultsLock);
  return meas_data.prelimAverages;
}
int pn_measure_getPreliminaryCorrelationCount(Device*) {
  PthreadGuard results(&meas_data.resultsLock);
  return meas_data.prelimCorrelations;
}
double pn_measure_getSpotSpectrumData(Device*) {
  PthreadGuard results(&meas_data.resultsLock);
  return pn_measure_getSpotSpectrumData_noMutex();
}
int pn_measure_triggerPreliminaryResult(Device*) {
  PthreadGuard results(&meas_data.resultsLock);
  // The measurement thread saves a preliminary result at its next opportunity.
  meas_data.prelimRequested = 1;
  return 0;
}

void resetTime(void) { startNs = platform_clock_ns(); }

double printTime(const char* label, int restart) {
  const uint64_t now = platform_clock_ns();
  const double seconds = double(now - startNs) * 1e-9;
  printd("   > time: %.3fs (%s)\n", seconds, label);
  // The "locking" label also records the elapsed time as the lock time.
  if (label && std::strcmp(label, "locking") == 0) meas_data.lockTime = seconds;
  if (restart) startNs = now;
  return seconds;
}

void printTimeSince(const char* label, uint64_t sinceNs) {
  printd("  >> time: %.3fs (%s)\n", double(platform_clock_ns() - sinceNs) * 1e-9, label);
}

void registerAcquisitionFunctions(void) {
  Automeasure_getPnSpectrumFreq = pn_measure_getSpectrumFreq;
  Automeasure_getPnSpectrumData = pn_measure_getSpectrumData;
  Automeasure_getPnSpectrumImagData = pn_measure_getSpectrumImagData;
  Automeasure_getPnSpectrumPowerData = pn_measure_getSpectrumPowerData;
  Automeasure_getSpurFreq = pn_measure_getSpurFreq;
  Automeasure_getSpurData = pn_measure_getSpurData;
  Automeasure_getPreliminaryAverageCount = pn_measure_getPreliminaryAverageCount;
  Automeasure_getPreliminaryCorrelationCount = pn_measure_getPreliminaryCorrelationCount;
  Automeasure_getPnSpotSpectrumData = pn_measure_getSpotSpectrumData;
  // The same spot-spectrum getter serves the PN, AN, FN and BN modes.
  Automeasure_getAnSpotSpectrumData = pn_measure_getSpotSpectrumData;
  Automeasure_getFnSpotSpectrumData = pn_measure_getSpotSpectrumData;
  Automeasure_getBnSpotSpectrumData = pn_measure_getSpotSpectrumData;
  Automeasure_triggerPreliminaryResult = pn_measure_triggerPreliminaryResult;
  Automeasure_waitForMeasurement = pn_measure_waitForMeasurement;
}
