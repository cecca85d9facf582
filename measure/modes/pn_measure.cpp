// The phase-noise sequence: search, power, Kphi, lock, IF gain, settling
// and acquisition, each step ending the run with its own code.
#include <array>
#include <cmath>
#include <vector>

#include "foundation/device_config_versions.h"
#include "foundation/printd.h"
#include "foundation/scpi_errors.h"
#include "foundation/vlstuff.h"
#include "measure/steps/measure_acquisition.h"
#include "measure/steps/measure_beat.h"
#include "measure/core/measure_call.h"
#include "measure/core/measure_config.h"
#include "measure/core/measure_data.h"
#include "measure/steps/measure_lock.h"
#include "measure/settings/measure_mode.h"
#include "measure/dsp/measure_statistics.h"
#include "measure/modes/pn_measure.h"
#include "platform/clock.h"

// Runs the phase-noise sequence in a fixed order: carrier search, power reading, Kphi from a
// captured beat, lock, IF gain, an optional settling check, then the acquisition. Each failing
// step ends the run with its own code. The steps share state through the PN config record reached
// by configPNPtr and through meas_data, whose run counters and resultCode are written under
// resultsLock. counterTimeout is the gate time last pushed to the device. Both the search command
// and the run lower it before searching. registerPnMeasureFunctions must run before the procedure
// table can reach pnMeasureFull.
double counterTimeout = 0.1;

namespace {

// runSequence repeats the search while it returns this value, up to three times; the search
// returns only this or 0.
constexpr int kSearchFailed = kScpiExecutionError;
// A counter reading outside 500 kHz..41 GHz is rejected even when it lies inside the user's
// start/stop window.
constexpr double kCarrierMin = 500e3;
constexpr double kCarrierMax = 41e9;
constexpr int kBeatLowPassMax = 32768;  // the filter's buffer

// The ordinal order matters: olderThan2B treats values from ALG_2B through ALG_3C as newer, and
// any other code, known or not, as older.
enum AlgCode : uint32_t { ALG_1B, ALG_1C, ALG_2A, ALG_2B, ALG_2C, ALG_2D, ALG_3A, ALG_3B, ALG_3C };

constexpr double MHz = 1e6, GHz = 1e9;
// Every table starts with -1.0 for try 0, where the counter reads at the current setting; hints[i]
// is only passed for i > 0.
constexpr double k1C[] = {-1.0, 40 * MHz, 1.5 * GHz, 3 * GHz, 1};
constexpr double k2B[] = {-1.0, 10 * MHz, 4 * GHz, 10 * GHz, 20 * GHz};
constexpr double k2CD[] = {-1.0, 10 * MHz, 4 * GHz, 8 * GHz, 16 * GHz, 26 * GHz};
constexpr double k3A[] = {-1.0, 10 * MHz, 4 * GHz, 10 * GHz};
// Tries 0-4 run with the preamplifier disabled and tries 5-8 with it enabled, so the same four
// hints are tried twice.
constexpr double k3B[] = {-1.0, 10 * MHz, 4 * GHz, 10 * GHz, 22 * GHz, 10 * MHz, 4 * GHz, 10 * GHz, 22 * GHz};
// Tries 1-3 run with preamplifier index 3 disabled and tries 4-7 with it enabled.
constexpr double k3C[] = {-1.0, 10 * MHz, 4 * GHz, 10 * GHz, 10 * MHz, 4 * GHz, 26 * GHz, 210 * GHz};
constexpr double kOther[] = {-1.0, 40 * MHz, 100 * MHz, 2.5 * GHz, 5 * GHz, 10 * GHz, 10 * MHz};

void waitUs(uint32_t us) { vlstuff_delay_us(us); }

void setFixed(Device* d, double hz) {
  const vlfreq f = config_wholeHertz(hz);
  measure_call(Device_setFrequencyFixed, -1, d, &f);
}

void setCounterTimeout(Device* d, double seconds) {
  // The entry receives the global's address rather than the value, so the global must hold the new
  // gate first.
  counterTimeout = seconds;
  measure_call(Device_setCounterTimeout, -1, d, static_cast<const double*>(&counterTimeout));
}

void setLnaGain(Device* d, int db) { measure_call(Device_setLnaGain, -1, d, db); }

// Board B, then board A (the order the boards expect).
void tuneBothInternal(Device* d, double volts) {
  measure_call(Device_selectPhaseNoiseAlgBoardB, -1, d);
  config_setTuneIntRefVoltage(d, volts);
  measure_call(Device_selectPhaseNoiseAlgBoardA, -1, d);
  config_setTuneIntRefVoltage(d, volts);
}

bool referenceInternal(Device* d) { return measure_call(Device_isReferenceSourceInternal, 0, d) != 0; }

// A missing reading keeps the old power.
double readPower(Device* d, vlpow* (*entry)(Device*), double old) {
  const vlpow* p = measure_call(entry, static_cast<vlpow*>(nullptr), d);
  return p ? double(*p) : old;
}

// Valid means channel A's slope is positive, and NaN fails this test. In cross-correlation, B must
// also be positive and the two must lie within a factor of 1.5 of each other. For example, 3.0 and
// 2.1 pass (ratio 1.43), while 3.0 and 1.9 fail (ratio 1.58).
bool kphiValid(const PnMeasurementConfig& c) {
  if (!(c.kphiA > 0)) return false;
  if (c.measurementMethod != METHOD_CROSS_CORRELATION) return true;
  return c.kphiB > 0 && c.kphiA / c.kphiB <= 1.5 && c.kphiB / c.kphiA <= 1.5;
}

// ALG_1B, ALG_1C, ALG_2A and unknown codes count as older, and runSequence then also requires
// waitUntilSteady to pass.
bool olderThan2B(uint32_t v) { return v < ALG_2B || v > ALG_3C; }

// The slope of the beat at its zero crossings, in counts per radian; the
// running mean weights by the crossing index.
double slopeAtCrossings(const uint16_t* x, const std::vector<int>& z, int samples) {
  const int n = int(z.size());
  if (n < 2) return 0.0;
  // Consecutive crossings lie half a period apart, so the period is twice the mean gap. For
  // example, crossings from 100 to 400 with n = 4 give 2*300/3 = 200 samples.
  const int period = 2 * (z[n - 1] - z[0]) / (n - 1);
  // h is the number of samples in 10 degrees of the period: 200*10/360 = 5 in integer division.
  // Any period under 36 samples gives 0, and the function returns 0.
  const int h = period * 10 / 360;
  if (h <= 0) return 0.0;
  double k = 0.0;
  for (int i = 0; i < n; ++i) {
    // Crossings whose window would leave the capture are skipped, but i still counts them in the
    // running mean's weights.
    if (z[i] - h < 0 || z[i] + h >= samples - 1) continue;
    // The count difference across 2h samples, divided by 2h, is counts per sample. Times the
    // period it becomes counts per period, and dividing by 2*pi gives counts per radian.
    const double slope = std::abs(int(x[z[i] - h]) - int(x[z[i] + h])) * double(period) / (2.0 * h) / (2 * M_PI);
    k = (k * i + slope) / (i + 1);
  }
  // A NaN slope becomes 0, which kphiValid rejects.
  return std::isnan(k) ? 0.0 : k;
}

// The filter works on signed samples about zero; the captures are offset
// binary, so they are moved to mid-scale zero and back (read as signed,
// every count above mid-scale would enter the sum as a negative one).
void beatLowPass(uint16_t* samples, int count) {
  // Counts outside 1..32768 leave the samples as they were. The work buffer is static, so calls
  // must not overlap.
  if (count <= 0 || count > kBeatLowPassMax) return;
  static int16_t centred[kBeatLowPassMax];
  // For example, 40000 becomes 7232 and 20000 becomes -12768; adding 32768 afterwards restores the
  // offset-binary range.
  for (int i = 0; i < count; ++i) centred[i] = int16_t(int(samples[i]) - 32768);
  lowPass10Percent(centred, count);
  for (int i = 0; i < count; ++i) samples[i] = uint16_t(int(centred[i]) + 32768);
}

}  // namespace

int pn_measure_searchHints(uint32_t v, const double** hints) {
  // pick returns std::size of the chosen table, so an entry added to a table is one more try.
  auto pick = [hints](const auto& list) {
    *hints = list;
    return int(std::size(list));
  };
  // ALG_1B, ALG_2A and any unknown code fall to kOther.
  switch (v) {
    case ALG_1C: return pick(k1C);
    case ALG_2B: return pick(k2B);
    case ALG_2C:
    case ALG_2D: return pick(k2CD);
    case ALG_3A: return pick(k3A);
    case ALG_3B: return pick(k3B);
    case ALG_3C: return pick(k3C);
    default: return pick(kOther);
  }
}

int pn_measure_frequencySearch(Device* d) {
  PnMeasurementConfig& c = *configPNPtr;
  // The search is skipped only when a carrier is already known and either auto frequency is off or
  // config_doFrequency declines. A carrier of 0 or below always searches.
  if ((!c.autoFrequency || !config_doFrequency(d)) && c.carrierFrequency > 0) {
    c.tunedFrequency = pn_measure_roundFrequency(d);
    detectMinimalBeatMeasurementSettings(d);
    printd("---> frequencySearch: -> OMIT\n");
    return 0;
  }
  resetTime();
  const double start = c.autoFrequencyStart;
  const double stop = c.autoFrequencyStop;
  const uint32_t v = device_config_algVersionCode();
  if (v == ALG_2A || v == ALG_1C) setLnaGain(d, 46);
  // On ALG_1C both boards get the same setup, B then A, before tuneBothInternal moves both to 7.5
  // V.
  if (v == ALG_1C) {
    for (auto select : {Device_selectPhaseNoiseAlgBoardB, Device_selectPhaseNoiseAlgBoardA}) {
      measure_call(select, -1, d);
      measure_call(Device_setTotalStepAttenuation, -1, d, 64);
      config_setTuneIntRefVoltage(d, 6.5);
      measure_call(Device_selectPnLoopMode, -1, d, 1);
    }
  }
  tuneBothInternal(d, 7.5);
  // In pulse mode the counter tries are skipped and only the input attenuation is adjusted; 0 is
  // returned with the carrier fields left as they were.
  if (measure_call(Automeasure_config_getPulseStatus, 0, d)) {
    pn_measure_adjustInputAttenuation(d);
    printTime("Skip frequency seach because in PULSE mode. Completed frequency search with input attenuatioln adjustment",
              0);
    return 0;
  }

  // RF stays off during the counter tries. It is switched back on only with an internal reference,
  // on the failing and the succeeding path alike.
  measure_call(Device_disableRf, -1, d);
  const double* hints = nullptr;
  const int tries = pn_measure_searchHints(v, &hints);
  double f = -1.0;
  for (int i = 0; i < tries; ++i) {
    // On ALG_3A the fixed frequency is moved to the first real hint once, at try 1.
    if (v == ALG_3A && i == 1) setFixed(d, hints[1]);
    if (v == ALG_3B) i < 5 ? measure_call(Device_disablePreamplifier, -1, d) : measure_call(Device_enablePreamplifier, -1, d);
    if (v == ALG_3C && i >= 1)
      i <= 3 ? measure_call(Device_disablePreamplifierIndex, -1, d, 3)
             : measure_call(Device_enablePreamplifierIndex, -1, d, 3);
    f = -1.0;
    // Try 0 only reads when a carrier is already known, retrying once on a negative answer.
    // Without a carrier it leaves f at -1 and moves on to the next hint.
    if (i > 0) {
      f = measure_call(Device_getPhaseNoiseDUTFrequency, -1.0, d, hints[i]);
    } else if (c.carrierFrequency > 0) {
      f = measure_call(Device_getPhaseNoiseDUTFrequency, -1.0, d, -1.0);
      if (f < 0) f = measure_call(Device_getPhaseNoiseDUTFrequency, -1.0, d, -1.0);
    }
    // In ATE mode the first try is also the last, and a rejected reading keeps the stored
    // carrierFrequency.
    const bool last = c.ateMode != 0 || i == tries - 1;
    if (c.ateMode) printd("frequencySearch: is in ATE MODE\n");
    if (f >= start && f <= stop && f >= kCarrierMin && f <= kCarrierMax) {
      c.carrierFrequency = f;
    } else {
      f = -1.0;
      if (!c.ateMode) c.carrierFrequency = -1.0;
    }
    printTime("Completed fpga counter", 0);
    const vlfreq variable = config_wholeHertz(f);
    // The variable frequency is written on every try, a rejected one included.
    measure_call(Device_setFreqVariable, -1, d, &variable);
    if (f > 0) break;
    // The failure path forces carrierPower to -40 dBm. The message shows carrierFrequency, which
    // is -1 here unless in ATE mode.
    if (last) {
      if (referenceInternal(d)) measure_call(Device_enableRf, -1, d);
      c.carrierPower = -40.0;
      printd("WARNING: No Frequency found: using old frequency = %.6f [MHz] Power= %.2f [dBm]  \n",
             c.carrierFrequency / 1e6, c.carrierPower);
      printTime("\t>completed frequency search", 0);
      return kSearchFailed;
    }
    // Each try after a failed one uses a 0.05 s gate.
    setCounterTimeout(d, 0.05);
  }

  // In a run the attenuation below must see this carrier's power, so the
  // quick reading comes here rather than after the search.
  if (!c.measurementStarted) {
    c.carrierPower = readPower(d, Device_getPowerFixed, c.carrierPower);
  } else {
    c.measurementStarted = 0;
    c.carrierPower = readPower(d, Device_quicklyGetPower_PREALG4, c.carrierPower);
  }
  if (referenceInternal(d)) measure_call(Device_enableRf, -1, d);
  c.tunedFrequency = pn_measure_roundFrequency(d);
  configPN.lowIF = measure_call(Device_ISinLowIFMode, 0, d);  // the PN record's, whichever record is active
  detectMinimalBeatMeasurementSettings(d);
  setFixed(d, c.tunedFrequency);
  pn_measure_adjustInputAttenuation(d);
  pn_measure_adjustInputAttenuation(d);
  if (v == ALG_2A) waitUs(20000);
  printTime("Completed frequency search", 0);
  return 0;
}

int pn_measure_execfrequencySearch(Device* d) {
  PnMeasurementConfig& c = *configPNPtr;
  // Auto frequency on and ATE mode off let every try run, unless config_doFrequency declines the
  // search.
  c.autoFrequency = 1;
  c.ateMode = 0;
  c.frequencyPending = 1;
  // A gate above 0.02 s is reset: to 0.02 s during a run or without a carrier, else to 0.4 s. A
  // gate at or below 0.02 s stays as it is.
  if (counterTimeout > 0.02) setCounterTimeout(d, c.measurementStarted || c.carrierFrequency < 0 ? 0.02 : 0.4);
  return pn_measure_frequencySearch(d);
}

void measureKphi(Device* d) {
  PnMeasurementConfig& c = *configPNPtr;
  // The LNA gain goes to 0 even when the Kphi step is skipped.
  setLnaGain(d, 0);
  if (!config_doKphi(d)) {
    printd("---> measureKphi: -> OMIT\n");
    return;
  }
  setFixed(d, c.tunedFrequency - 100e3);
  std::vector<int> za, zb;
  za.reserve(4);
  zb.reserve(4);
  // Up to three captures are made, and the loop stops at the first valid pair. After the third,
  // the last values stay for the caller to test.
  for (int attempt = 0; attempt < 3; ++attempt) {
    waitUs(5000);
    uint16_t* a = nullptr;
    uint16_t* b = nullptr;
    const int n = getTimeSamples(d, &a, &b, meas_data.beatSamples, meas_data.beatDivider, meas_data.beatChannels);
    if (n <= 0 || !a || !b) {
      // No capture is no Kphi: the caller's validity test must not pass on
      // the values of an earlier run.
      c.kphiA = -1.0;
      c.kphiB = -1.0;
      setFixed(d, c.tunedFrequency);
      return;
    }
    // Below a 30 MHz carrier, captures pass through measure_beatLowPass before the DC is removed.
    if (c.carrierFrequency < 30e6) {
      measure_beatLowPass(a, n);
      measure_beatLowPass(b, n);
    }
    removeDC(a, b, n, 2);
    za.clear();
    zb.clear();
    getZeroCrossings(a, b, n, 2, &za, &zb);
    c.kphiA = slopeAtCrossings(a, za, meas_data.beatSamples);
    c.kphiB = slopeAtCrossings(b, zb, meas_data.beatSamples);
    if (kphiValid(c)) break;
    printd("   > error: Kphi: kphiA=%.3f [V]     kphiB=%.3f [V]\n", adc2absvolt(c.kphiA), adc2absvolt(c.kphiB));
    // Unless the internal reference selection reads 2, the tuned frequency and 100 kHz below the
    // carrier are written again as the two offsetted frequencies before the next attempt.
    if (measure_call(Device_getInternalReferenceSelection, -1, d) != 2) {
      const vlfreq tuned = config_wholeHertz(c.tunedFrequency);
      const vlfreq below = config_wholeHertz(c.carrierFrequency - 100e3);
      measure_call(Device_setOffsettedFrequency, -1, d, &tuned, 0);
      measure_call(Device_setOffsettedFrequency, -1, d, &below, 1);
    }
    waitUs(5000);
  }
  printd("   > completed: Kphi: kphiA=%.3f [V]     kphiB=%.3f [V]\n", adc2absvolt(c.kphiA), adc2absvolt(c.kphiB));
  setFixed(d, c.tunedFrequency);
}

void adjustGain(Device* d) {
  PnMeasurementConfig& c = *configPNPtr;
  if (!config_doIFgain(d)) {
    for (auto select : {Device_selectPhaseNoiseAlgBoardB, Device_selectPhaseNoiseAlgBoardA}) {
      measure_call(select, -1, d);
      setLnaGain(d, int(unsigned(c.ifGain)));
    }
    printd("     > adjustGain: OMIT and set %.0f [dB]\n", c.ifGain);
    return;
  }
  const uint32_t v = device_config_algVersionCode();
  const bool alg1C = v == ALG_1C;
  // ALG_1C tries 50 and 25 dB. Other versions try 48, 36, 24, 12 and 0 dB.
  double gain = alg1C ? 50 : 48;
  const double step = alg1C ? 25 : 12;
  const double lowest = alg1C ? 25 : 0;
  // The peak-to-peak limit is 10000 counts for ALG_2A-2C, 30000 for other versions, and 0 for
  // ALG_1C. With 0, any spread in a channel fails.
  const int limit = (v == ALG_2A || v == ALG_2B || v == ALG_2C) ? 10000 : alg1C ? 0 : 30000;
  while (gain >= lowest) {
    setLnaGain(d, int(gain));
    uint16_t* a = nullptr;
    uint16_t* b = nullptr;
    const int n = getTimeSamples(d, &a, &b, 64, 1024, 2);
    if (n <= 0 || !a || !b) {
      printd("  ERROR: pn_measure_SDmeasureP2PValue: could not read samples\n");
      return;
    }
    bool ok = true;
    int minA = a[0], maxA = a[0], minB = b[0], maxB = b[0];
    for (int i = 0; i < n && ok; ++i) {
      minA = std::min(minA, int(a[i]));
      maxA = std::max(maxA, int(a[i]));
      minB = std::min(minB, int(b[i]));
      maxB = std::max(maxB, int(b[i]));
      // A capture passes when every sample of both channels lies within 1000..64000 counts and
      // each channel's running spread stays within the limit. The scan stops at the first failing
      // sample.
      ok = a[i] >= 1000 && a[i] <= 64000 && b[i] >= 1000 && b[i] <= 64000 && maxA - minA <= limit &&
           maxB - minB <= limit;
    }
    if (ok) {
      printd("    > adjustGain: adjusted gain to %.0f [dB]\n", gain);
      break;
    }
    // If no gain passes, the loop ends with the lowest tried gain still set.
    gain -= step;
  }
  // ifGain is read back from the device. A negative value here makes runSequence end with
  // ERR_MEASUREMENT_FAILED, and an unreadable capture leaves it unchanged.
  c.ifGain = measure_call(Device_getLnaGain, -1, d);
}

int waitUntilSteady(Device* d) {
  for (int i = 0; i < 10; ++i) {
    int minA = -1, maxA = -1;  // untouched without samples
    getP2PValue(d, &minA, &maxA, nullptr, nullptr, 2048, 4, 2, 0);
    // An empty capture still uses one of the ten tries. Settled means both of channel A's extremes
    // convert to within ±0.64 V.
    if (minA < 0) continue;
    if (adc2volt(minA) > -0.64 && adc2volt(maxA) < 0.64) return 1;
  }
  return 0;
}

namespace {

double secondsSince(uint64_t ns) { return double(platform_clock_ns() - ns) * 1e-9; }

int runSequence(Device* d) {
  PnMeasurementConfig& c = *configPNPtr;
  const uint64_t runStart = platform_clock_ns();
  resetTime();
  meas_data.points = 0;
  clearTestSet();
  {
    // The run counters are cleared together under resultsLock, so a reader sees either the old set
    // or the cleared one.
    pthread_mutex_lock(&meas_data.resultsLock);
    meas_data.lockTime = 0;
    meas_data.stopRequested = 0;
    meas_data.prelimAverages = 0;
    meas_data.prelimCorrelations = 0;
    meas_data.spurCount = 0;
    pthread_mutex_unlock(&meas_data.resultsLock);
  }
  // In pulse mode the run is only a lock, without search or Kphi: 0 when it locked, else
  // ERR_LOCK_FAILED.
  if (c.pulse) {
    meas_data.lockStatus = 0;
    lock(d);
    printTime("locking", 1);
    return meas_data.lockStatus ? 0 : ERR_LOCK_FAILED;
  }
  printd("pnMeasureFull: offsets %.1f..%.1f Hz, avg %d, corr %d, ppd %d, auto f/K/G %d/%d/%d, carrier %.6f MHz, "
         "KphiA %.4f V, KphiB %.4f V, IF gain %.0f dB, loop bw %.1f Hz\n",
         c.offsetStart, c.offsetStop, c.iterations, c.correlations, c.pointsPerDecade, c.autoFrequency, c.autoKphi,
         c.autoIfGain, c.carrierFrequency / 1e6, adc2absvolt(c.kphiA), adc2absvolt(c.kphiB), c.ifGain,
         c.loopBandwidth);
  if (c.frequencyInit) waitUs(5000);

  uint64_t step = platform_clock_ns();
  setLnaGain(d, 0);
  // measurementStarted tells the first search that a run is on; that search takes the quick power
  // reading.
  c.measurementStarted = 1;
  if (counterTimeout > 0.01 && c.autoFrequency && config_doFrequency(d)) setCounterTimeout(d, 0.01);

  int searches = 0;
  int r = kSearchFailed;
  // Up to three searches are made, and each failure marks the frequency as pending.
  while (searches < 3 && (r = pn_measure_frequencySearch(d)) == kSearchFailed) {
    c.frequencyPending = 1;
    ++searches;
  }
  if (r == kSearchFailed) {
    c.frequencyPending = 1;
    return ERR_NO_SIGNAL;
  }
  // A search can return 0 without a carrier, as in pulse mode, so the carrier is checked again
  // here.
  if (c.carrierFrequency <= 0) {
    c.frequencyPending = 1;
    printTime("ERROR detecting DUT frequency", 1);
    return ERR_NO_SIGNAL;
  }
  c.carrierPower = readPower(d, Device_quicklyGetPower_PREALG4, c.carrierPower);
  printTime("completed frequency search", 1);
  tFsearch = secondsSince(step);
  step = platform_clock_ns();

  measureKphi(d);
  // A failed Kphi is retried once after the fixed frequency is stepped 10 MHz up and back.
  if (!kphiValid(c)) {
    c.kphiPending = 1;
    printTime("REDO measure Kphi   reset Freq", 1);
    setFixed(d, c.tunedFrequency + 10e6);
    setFixed(d, c.tunedFrequency);
    measureKphi(d);
    if (!kphiValid(c)) {
      c.kphiPending = 1;
      printTime("ERROR measure Kphi", 1);
      return ERR_NO_VALID_BEAT;
    }
  }
  tKphi = secondsSince(step);
  step = platform_clock_ns();
  printTime("completed Kphi", 1);

  meas_data.lockStatus = 0;
  lock(d);
  printTime("locking", 1);
  // Locking is retried once before the run fails.
  if (meas_data.lockStatus == 0) {
    lock(d);
    if (meas_data.lockStatus == 0) return ERR_LOCK_FAILED;
  }
  tLock = secondsSince(step);
  step = platform_clock_ns();

  adjustGain(d);
  // Versions older than 2B must also settle within ten captures, or the run fails as a lock
  // failure.
  if (olderThan2B(device_config_algVersionCode()) && !waitUntilSteady(d)) return ERR_LOCK_FAILED;
  if (c.ifGain < 0) {
    c.ifGainPending = 1;
    printTime("ERROR adjusting IF gain", 1);
    return ERR_MEASUREMENT_FAILED;
  }
  printTime("IF Gain adjustment", 1);
  printd("Total time before actual measurement: %.3f s\n", secondsSince(runStart));
  tGain = secondsSince(step);
  step = platform_clock_ns();

  measurePhaseNoise(d);
  printTime("postprocessing", 1);
  tMeas = secondsSince(step);
  setLnaGain(d, 0);
  meas_data.totalTime = secondsSince(runStart);
  return 0;
}

}  // namespace

int pnMeasureFull(Device* d) {
  const int code = runSequence(d);
  // resultCode is written under resultsLock after every run, failed ones included.
  pthread_mutex_lock(&meas_data.resultsLock);
  meas_data.resultCode = code;
  pthread_mutex_unlock(&meas_data.resultsLock);
  return code;
}

void registerPnMeasureFunctions(void) {
  // The search command gets the explicit search, and PN and INTN both run pnMeasureFull.
  // beatLowPass is handed to measure_setBeatLowPass.
  Automeasure_config_searchForDUT = pn_measure_execfrequencySearch;
  measure_setProcedure(MEASUREMENT_MODE_PN, pnMeasureFull);
  measure_setProcedure(MEASUREMENT_MODE_INTN, pnMeasureFull);
  measure_setBeatLowPass(beatLowPass);
}
