/*
 * Derives scalar results and an Allan deviation table from the measured noise trace. It also fills
 * the test-set results and formats two diagnostic texts. integrate() turns each dB point into a
 * linear density and sums trapezoids over the offsets inside the configured function range,
 * optionally putting listed spurs back. calculateStatistics derives every scalar from those two
 * sums. The public getters take resultsLock around it, the test-set functions take testSetLock,
 * and registerStatisticsFunctions installs the entries into the Automeasure function pointers.
 */
#include "measure/dsp/measure_statistics.h"
#include "foundation/scpi_errors.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "foundation/device_fptrs.h"
#include "foundation/printd.h"
#include "measure/core/measure_call.h"
#include "measure/core/measure_config.h"
#include "measure/core/measure_data.h"
#include "platform/pthread_guard.h"

// Step durations in seconds; both texts print them in milliseconds with one decimal.
double tFsearch, tKphi, tLock, tGain, tMeas;

namespace {

constexpr double kPi = 3.14159265358979323846;

// Converts a level in dB to a linear power ratio, e.g. -30 dB gives 1e-3.
double lin(float db) { return std::pow(10.0, double(db) / 10.0); }

// The range in the precision of the axis.
void range(float* lo, float* hi) {
  // Clamps the configured function start and stop to the first and last measured offsets, e.g.
  // start 1 Hz with a first offset of 10 Hz gives lo = 10. It reads offsets[points - 1], so points
  // must be at least 1.
  const float* f = meas_data.offsets;
  *lo = float(std::max(configPNPtr->functionStart, double(f[0])));
  *hi = float(std::min(configPNPtr->functionStop, double(f[meas_data.points - 1])));
}

// Both sums are in linear density times hertz; calculateStatistics takes the square root of twice
// each.
struct Sums {
  double s;  // integrated density
  double m;  // density weighted by the squared offset
};

// A counted segment with the listed spurs that fall into it put back; each
// listed spur is visited once, in ascending order, through *k.
double segmentWithSpurs(double f0, double f1, double l0, double l1, int* k) {
  // Clamped so a spur count above the array size never reads past the spur arrays.
  const int count = std::min(meas_data.spurCount, MEAS_MAX_SPURS);
  double fc = f0, lc = l0, sum = 0.0;
  bool any = false;
  // Spurs must be sorted by offset: the loop stops at the first one at or above f1 and leaves it,
  // through *k, for a later segment.
  for (; *k < count && double(meas_data.spurOffsets[*k]) < f1; ++*k) {
    const double s = meas_data.spurOffsets[*k];
    // Below the counted range: there is no density to compare it with.
    if (s < fc) continue;
    const double level = meas_data.spurLevels[*k];
    // Density at the spur, interpolated between the current piece start and f1, e.g. fc 100 Hz at
    // 1e-10, f1 200 Hz at 3e-10 and a spur at 150 Hz give 2e-10.
    const double li = ((f1 - s) * lc + (s - fc) * l1) / (f1 - fc);
    // A spur counts only when its level lies at least spurThreshold dB above that density, e.g.
    // -60 dB over 1e-10 (-100 dB) is 40 dB above.
    if (level - 10.0 * std::log10(li) < configPNPtr->spurThreshold) continue;
    // Adds the spur's linear power plus the trapezoid from the piece start up to the spur, its
    // width shortened by 0.5 Hz.
    sum += std::pow(10.0, level / 10.0) + (lc + li) / 2.0 * (s - fc - 0.5);
    fc = s;
    lc = li;
    any = true;
  }
  // With no spur counted, the result equals the plain trapezoid integrate() computes.
  if (!any) return (l0 + l1) / 2.0 * (f1 - f0);
  // Closing piece from the last counted spur up to f1, also shortened by 0.5 Hz.
  return sum + (lc + l1) / 2.0 * (f1 - fc - 0.5);
}

Sums integrate(void) {
  const float* f = meas_data.offsets;
  const float* t = meas_data.resultTrace;
  float lo, hi;
  range(&lo, &hi);
  // Spurs are put back only when spur omission is off; otherwise the integral takes the trace as
  // it is.
  const bool addSpurs = !configPNPtr->spurOmission && meas_data.spurCount > 0;
  // Shared by every segment, so the spur list is walked once across the whole range.
  int k = 0;
  Sums r{0.0, 0.0};
  for (int i = 0; i + 1 < meas_data.points; ++i) {
    // A segment is summed only if it ends below hi and starts at or above lo; one that straddles
    // either bound is left out entirely.
    if (f[i + 1] >= hi) break;
    if (f[i] < lo) continue;
    const double f0 = f[i], f1 = f[i + 1], l0 = lin(t[i]), l1 = lin(t[i + 1]);
    const double plain = (l0 + l1) / 2.0 * (f1 - f0);
    r.s += addSpurs ? segmentWithSpurs(f0, f1, l0, l1, &k) : plain;
    // Listed spurs stay out of the residual FM: it describes the noise.
    const double mid = (f0 + f1) / 2.0;
    // Density times the squared midpoint offset; the root of twice this sum is the residual FM in
    // Hz.
    r.m += plain * mid * mid;
  }
  return r;
}

}  // namespace

// Takes no lock; callers hold resultsLock. Returns -1 without a config or with fewer than two
// points. Example: s = 5e-7 gives rms 1e-3 rad, so -63.0 dBc, 1 mrad and 57.3 for degrees x 1000.
// At a 100 MHz carrier the same s gives a jitter of about 1.59e-12 s.
double calculateStatistics(Device*, int type) {
  if (!configPNPtr || meas_data.points < 2 || !meas_data.offsets || !meas_data.resultTrace) return -1.0;
  const Sums sums = integrate();
  const double rms = std::sqrt(2.0 * sums.s);
  switch (type) {
    case STAT_INTEGRAL:
      return 10.0 * std::log10(sums.s);
    case STAT_RMS_DEG:
      return rms * 360.0 / (2.0 * kPi) * 1000.0;
    case STAT_RMS_MRAD:
      return rms * 1000.0;
    case STAT_RESIDUAL_FM:
      return std::sqrt(2.0 * sums.m);
    // Every other type, STAT_JITTER among them, gives the jitter in seconds.
    default:
      return rms / (2.0 * kPi * configPNPtr->carrierFrequency);
  }
}

double pn_measure_getFunctionIntegral(Device* device) {
  PthreadGuard hold(&meas_data.resultsLock);
  return calculateStatistics(device, STAT_INTEGRAL);
}

double pn_measure_getFunctionJitter(Device* device) {
  PthreadGuard hold(&meas_data.resultsLock);
  // Seconds to femtoseconds, e.g. 1.59e-12 s gives 1590 fs.
  return calculateStatistics(device, STAT_JITTER) * 1e15;
}

// Fills allanTau and allanSigma for tau from 1/hi upward in steps of 1.1x while below 1/lo, with
// at most MEAS_MAX_ALLAN values; e.g. lo 10 Hz and hi 1 MHz give 121 values starting at 1e-6 s.
// Each sigma is the root of the sum of 4 L(f) sin^4(pi f tau) / (pi fc tau)^2 times the bin width,
// taken over the in-range points.
int pn_measure_calculateAVariance(Device*) {
  int count = 0;
  {
    PthreadGuard hold(&meas_data.resultsLock);
    const int n = meas_data.points;
    if (!configPNPtr || n < 2 || !meas_data.allanTau || !meas_data.allanSigma) return MEAS_AVAR_NO_DATA;
    float lo, hi;
    range(&lo, &hi);
    // A zero bound would make the tau limits infinite.
    if (lo == 0.0f || hi == 0.0f) return MEAS_AVAR_NO_DATA;
    const float* f = meas_data.offsets;
    const float* t = meas_data.resultTrace;
    const double fc = configPNPtr->carrierFrequency;
    for (double tau = 1.0 / double(hi); tau < 1.0 / double(lo) && count < MEAS_MAX_ALLAN; tau *= 1.1) {
      double sum = 0.0;
      const double den = kPi * fc * tau;
      for (int i = 0; i + 1 < n; ++i) {
        // Each in-range point is weighted by the bin up to the next offset.
        if (f[i] < lo || f[i] > hi) continue;
        const double s = std::sin(kPi * double(f[i]) * tau);
        sum += 4.0 * lin(t[i]) * s * s * s * s / (den * den) * double(f[i + 1] - f[i]);
      }
      meas_data.allanTau[count] = float(tau);
      meas_data.allanSigma[count] = float(std::sqrt(sum));
      ++count;
    }
    // Published under the lock together with the arrays, so the getters see a matching count.
    meas_data.allanCount = count;
  }
  printd("---> AVar done. Generated %i values.\n", count);
  return 0;
}

int pn_measure_getFunctionAVarianceSigma(Device*, void** array) {
  PthreadGuard hold(&meas_data.resultsLock);
  if (array) *array = meas_data.allanSigma;
  // Byte length of the float array (count x 4); a null array asks for the length only.
  return meas_data.allanCount * 4;
}

int pn_measure_getFunctionAVarianceTau(Device*, void** array) {
  PthreadGuard hold(&meas_data.resultsLock);
  if (array) *array = meas_data.allanTau;
  return meas_data.allanCount * 4;
}

// Caller holds resultsLock. Spot items move spotOffset to their own offset for the spot read, and
// the offset is restored after the loop. Type 3 is the jitter in fs. Types 4 up to
// TESTSET_TYPE_LAST map to the statistics type minus 3, so 4 is STAT_INTEGRAL, 5 STAT_RMS_DEG and
// so on. Other types keep their result.
void insertTestSetOffsets(Device* device) {
  if (!configPNPtr || !configPN.testSetDefinition || !configPN.testSetResults) return;
  PthreadGuard hold(&meas_data.testSetLock);
  const double spot = configPNPtr->spotOffset;
  const int count = std::min(configPN.testSetCount, int(TESTSET_MAX_ITEMS));
  for (int i = 0; i < count; ++i) {
    const TestSetItem& item = configPN.testSetDefinition[i];
    double& result = configPN.testSetResults[i];
    if (item.type == TESTSET_TYPE_SPOT) {
      configPNPtr->spotOffset = item.value;
      result = pn_measure_getSpotSpectrumData_noMutex();
    } else if (item.type == 3) {
      result = calculateStatistics(device, STAT_JITTER) * 1e15;
    } else if (item.type >= 4 && item.type <= TESTSET_TYPE_LAST) {
      result = calculateStatistics(device, item.type - 3);
    }
  }
  configPNPtr->spotOffset = spot;
}

// Type 1 items take the frequency and type 2 items the power, each only when its valid flag is
// set; other items keep their results.
void insertTestSetPowerFreq(int frequencyValid, double frequency, int powerValid, double power) {
  if (!configPN.testSetDefinition || !configPN.testSetResults) return;
  PthreadGuard hold(&meas_data.testSetLock);
  const int count = std::min(configPN.testSetCount, int(TESTSET_MAX_ITEMS));
  for (int i = 0; i < count; ++i) {
    const int type = configPN.testSetDefinition[i].type;
    if (type == 1 && frequencyValid) configPN.testSetResults[i] = frequency;
    if (type == 2 && powerValid) configPN.testSetResults[i] = power;
  }
}

void clearTestSet(void) {
  if (!configPN.testSetResults) return;
  PthreadGuard hold(&meas_data.testSetLock);
  // Clears the whole capacity, not just the defined count.
  std::fill(configPN.testSetResults, configPN.testSetResults + TESTSET_CAPACITY, 0.0);
}

int pn_measure_printPnTimes(Device*, char* text, size_t size) {
  if (!text || size == 0) return kScpiQueryError;
  const int n = std::snprintf(text, size, "%.1f,%.1f,%.1f,%.1f,%.1f", tFsearch * 1000.0, tKphi * 1000.0,
                              tLock * 1000.0, tGain * 1000.0, tMeas * 1000.0);
  // Truncation also counts as failure, so a partial text is never reported as success.
  return n < 0 || size_t(n) >= size ? kScpiQueryError : 0;
}

int pn_measure_printPnMeasInfo(Device* device, char* text, size_t size) {
  if (!text || size == 0 || !configPNPtr) return 0;
  // Selects board A, then B, then A again, so board A stays selected after both FM sensitivities
  // are read.
  measure_call(Device_selectPhaseNoiseAlgBoardA, 0, device);
  const double sA = measure_call(Device_getFmSensitivity, 0.0, device);
  measure_call(Device_selectPhaseNoiseAlgBoardB, 0, device);
  const double sB = measure_call(Device_getFmSensitivity, 0.0, device);
  measure_call(Device_selectPhaseNoiseAlgBoardA, 0, device);
  const PnMeasurementConfig& c = *configPNPtr;
  const LoopDesign& a = meas_data.loopA;
  const LoopDesign& b = meas_data.loopB;
  // Raw kphi values print as value x 0.1 / 4096 (4096 prints 0.100), and wn / 6.28 prints as BW.
  const int n = std::snprintf(
      text, size,
      " fC:%.0f\n fO:%.0f-%.0f\n g:%.0f\n k:%.3f/%.3f\n l:%d/%d\n"
      "  A:s=%.1f,r=%.1f/%.1f,BW=%.1f,z=%.1f\n  B:s=%.1f,r=%.1f/%.1f,BW=%.1f,z=%.1f\n"
      " t(f,k,l,g,m):%.1f/%.1f/%.1f/%.1f/%.1f\n",
      c.carrierFrequency, c.offsetStart, c.offsetStop, c.ifGain, double(int(c.kphiA)) * 0.1 / 4096.0,
      double(int(c.kphiB)) * 0.1 / 4096.0, meas_data.lockFlagSpare, meas_data.lockStatus, sA, a.r1, a.r2,
      a.wn / 6.28, a.zeta, sB, b.r1, b.r2, b.wn / 6.28, b.zeta, tFsearch * 1000.0, tKphi * 1000.0, tLock * 1000.0,
      tGain * 1000.0, tMeas * 1000.0);
  if (n < 0) return 0;
  // Length written, capped at size - 1 when the text was truncated; 0 on an encoding error.
  return int(std::min(size_t(n), size - 1));
}

// Installs the getters and both texts into the Automeasure function pointers.
void registerStatisticsFunctions(void) {
  Automeasure_getFunctionIntegral = pn_measure_getFunctionIntegral;
  Automeasure_getFunctionJitter = pn_measure_getFunctionJitter;
  Automeasure_calculateAVariance = pn_measure_calculateAVariance;
  Automeasure_getFunctionAVarianceSigma = pn_measure_getFunctionAVarianceSigma;
  Automeasure_getFunctionAVarianceTau = pn_measure_getFunctionAVarianceTau;
  Automeasure_printTimes = pn_measure_printPnTimes;
  Automeasure_printPnMeasInfo = pn_measure_printPnMeasInfo;
}
