/*
 * Converts the calibration record's tables into corrections: detector codes to dBm and back, a
 * reference-ppm frequency correction, and IF gain subtraction from noise levels. Each public
 * function reads the record under the calibration mutex, so a load that swaps in a new record and
 * the two version flags cannot interleave with a conversion. The power and gain paths choose their
 * tables by the versions a load sets. They then hand arrays and counts to one of two
 * piecewise-linear interpolators: interpolate for one frequency, and applyCalibration for a run of
 * ascending offsets.
 */
#include "device/calibration_corrections.h"

#include <cmath>
#include <mutex>

#include "foundation/device_config.h"
#include "foundation/printd.h"
#include "foundation/vlhooks.h"

namespace {

// Two values interpolated at one abscissa; the caller decides their meaning, either slope and
// offset or low and high reading.
struct Pair {
  double first, second;
};

// Linear over an ascending axis, held flat outside it. Equal neighbours take
// the lower point, so a duplicated axis point never divides 0 by 0.
Pair interpolate(const double* x, const double* a, const double* b, int n, double f) {
  // A count below 1 gives {1.0, 0.0}; in the single-table conversion that is slope 1 and offset 0,
  // so p equals r.
  if (n < 1) return {1.0, 0.0};
  if (n > CALIBRATION_POWER_POINTS) n = CALIBRATION_POWER_POINTS;
  // Held flat outside the axis: with an axis of 1e9, 2e9 and f = 5e8, the first entries come back
  // unchanged.
  if (f <= x[0]) return {a[0], b[0]};
  if (f >= x[n - 1]) return {a[n - 1], b[n - 1]};
  for (int i = 1; i < n; ++i) {
    if (x[i - 1] <= f && f <= x[i]) {
      const double w = x[i] - x[i - 1];
      if (w == 0.0) return {a[i - 1], b[i - 1]};
      // Example: x = 1e9, 2e9, a = 2000, 3000, f = 1.25e9 gives w = 1e9 and (3000*0.25e9 +
      // 2000*0.75e9)/1e9 = 2250.
      return {(a[i] * (f - x[i - 1]) + a[i - 1] * (x[i] - f)) / w, (b[i] * (f - x[i - 1]) + b[i - 1] * (x[i] - f)) / w};
    }
  }
  return {1.0, 0.0};  // an axis that is not ascending
}

// Low and high reading of a table at f, with or without the preamplifier.
Pair readings(const CalibrationTAVO& c, int table, int preamp, double f) {
  const MultiPowerTable& m = c.multiPower[table];
  return preamp ? interpolate(m.frequency, m.lowPreamp, m.highPreamp, c.multiPowerCount[table], f)
                : interpolate(m.frequency, m.lowNoPreamp, m.highNoPreamp, c.multiPowerCount[table], f);
}

// Maps a DUT path to a multi-power table index for the code-to-power direction. Only path 1
// depends on frequency, and f equal to split goes to index 2. Any unlisted path, negatives
// included, gets index 3.
int forwardTable(int dutPath, double f, double split) {
  switch (dutPath) {
    case 0: return 0;
    case 1: return f < split ? 1 : 2;
    case 2: return 1;
    case 3: return 2;
    default: return 3;
  }
}

// No split in this direction: path 1 falls to the default, index 3, unlike in forwardTable.
int inverseTable(int dutPath) {
  switch (dutPath) {
    case 0: return 0;
    case 2: return 1;
    case 3: return 2;
    default: return 3;
  }
}

const char* ifPathName(int code) {
  switch (code) {
    case 1: return "DC";
    case 2: return "5M";
    case 3: return "20M";
    case 4: return "50M";
    default: return "100M";
  }
}

// IF path 4 and any unlisted path use filter block 2.
int multiGainFilter(int ifPath) {
  switch (ifPath) {
    case 2: return 0;  // "05M"
    case 3: return 1;  // "20M"
    case 5: return 3;  // "100M"
    default: return 2;  // "50M"
  }
}

// IF path 2 takes old block 2, path 3 takes block 1, and every other path takes block 0.
int oldGainBlock(int ifPath) { return ifPath == 2 ? 2 : ifPath == 3 ? 1 : 0; }

constexpr int kGain1GNO = 0;
constexpr int kGain1GPRE = 2;

}  // namespace

// The frequency is converted before locking. The outputs are written after the lock is released,
// null pointers are skipped, and the result is always 0.
int calibration_tavo_getDutPower(CalibrationTAVO* cal, vlfreq frequency, int preamp, int dutPath, uint16_t code,
                                 float* power, float* raw, double splitFrequency) {
  double f = 0.0;
  vlfreq2double(&frequency, &f);
  double p;
  {
    std::lock_guard<std::mutex> lock(calibration_tavo_mutex());
    if (calibration_tavo_powerCalVersion == 0) {
      // r is linear in the code: code 0 gives -125, and each code step adds 2*5*2^-14/0.0195. The
      // table slope scales r and the offset is subtracted.
      const double r = 2.0 * code * 5.0 * std::ldexp(1.0, -14) / 0.0195 - 85.0 - 40.0;
      const Pair ab = interpolate(cal->powerFrequency, cal->powerSlope, cal->powerOffset, cal->powerCount, f);
      p = r * ab.first - ab.second;
    } else {
      // Low and high readings map to 0 and 10: low 2000, high 4000 and code 3000 give 10*1000/2000
      // = 5.
      const Pair lh = readings(*cal, forwardTable(dutPath, f, splitFrequency), preamp, f);
      // Equal readings are refused at load; tables crossing each other
      // could still meet, and that must not become an infinite power.
      p = lh.second != lh.first ? 10.0 * (code - lh.first) / (lh.second - lh.first) : -100.0;
    }
  }
  if (power) *power = static_cast<float>(p);
  if (raw) *raw = static_cast<float>(code);
  return 0;
}

// Inverse of getDutPower's multi-power branch, reading the registered record: power 5 with low
// 2000 and high 4000 gives 3000.
double calibration_tavo_readPowerCalDACImpl(double frequency, double power, int preamp, int dutPath) {
  std::lock_guard<std::mutex> lock(calibration_tavo_mutex());
  if (!registeredCalibration || calibration_tavo_powerCalVersion != 1) return 0.0;
  const Pair lh = readings(*registeredCalibration, inverseTable(dutPath), preamp, frequency);
  return lh.first + (power / 10.0) * (lh.second - lh.first);
}

int calibration_tavo_hasPowerDetectorX3CalibrationImpl(void) {
  std::lock_guard<std::mutex> lock(calibration_tavo_mutex());
  return calibration_tavo_powerCalVersion == 1 ? 1 : 0;
}

void calibration_tavo_installHooks(void) {
  vlhooks_setCalReadPowerCalDAC(calibration_tavo_readPowerCalDACImpl);
  vlhooks_setCalHasPowerDetectorX3(calibration_tavo_hasPowerDetectorX3CalibrationImpl);
}

// refPpm is copied under the lock and the arithmetic runs outside it: 2 ppm turns 1e9 into
// 999998000.
int calibration_tavo_calibrateFrequency(CalibrationTAVO* cal, double* frequency, double* uncorrected) {
  double ppm;
  {
    std::lock_guard<std::mutex> lock(calibration_tavo_mutex());
    ppm = cal->refPpm;
  }
  *uncorrected = *frequency;
  *frequency *= 1.0 - ppm * 1e-6;
  return 0;
}

// Thresholds are inclusive upper bounds: with alg1C, 19 is stage 0 and 20 is stage 1. Any value
// below the first bound, negatives too, is stage 0.
int calibration_tavo_gainStage(int g, bool alg1C) {
  if (alg1C) return g <= 19 ? 0 : g <= 25 ? 1 : g <= 45 ? 2 : 3;
  return g <= 11 ? 0 : g <= 19 ? 1 : g <= 31 ? 2 : g <= 43 ? 3 : g <= 55 ? 4 : 5;
}

int calibration_tavo_calibrateGain(CalibrationTAVO* cal, double frequency, int preamp, int ifPath, int gainStage,
                                   int gainDb, int n, double* offsets, double* levels) {
  printd(" > Calibrate results (n: %d) - fC: %.3f GHz, prea: %d, gain: %d dB, path: %s    -> ", n, frequency / 1e9,
         preamp, gainDb, ifPathName(ifPath));
  // The lock covers both the table choice and the subtraction, so neither the version nor the
  // tables can change between them.
  std::lock_guard<std::mutex> lock(calibration_tavo_mutex());
  const bool multi = calibration_tavo_gainCalVersion == 1;
  int table = -1;
  // ALG_4x is tested first and always takes the 1GPRE table, whatever preamp is.
  if (multi && device_config_usesTAVO_ALG_4x()) {
    printd("select calibration: 1G, gainStage: %d\n", gainStage);
    table = kGain1GPRE;
  } else if (multi && device_config_usesTAVO_ALG_3x()) {
    printd("select calibration: %s, gainStage: %d\n", preamp ? "1G_PREAMP" : "1G_NO", gainStage);
    table = preamp ? kGain1GPRE : kGain1GNO;
  } else {
    printd("select calibration: 100M_OLD, gainStage: %d\n", gainStage);
  }
  if (table < 0)
    return applyCalibration(n, offsets, levels, gainStage, cal->gainOldCount, cal->gainOldFrequency,
                            cal->gainOld[oldGainBlock(ifPath)]);
  return applyCalibration(n, offsets, levels, gainStage, cal->gainMultiCount, cal->gainMultiFrequency,
                          cal->gainMulti[table][multiGainFilter(ifPath)]);
}

// Example: axis 1e3, 1e4 with gains 2, 4 and offset 5.5e3 give (4*4.5e3 + 2*4.5e3)/9e3 = 3, which
// is subtracted.
int applyCalibration(int n, const double* offsets, double* levels, int gainStage, int count, const double* axis,
                     const double (*block)[CALIBRATION_GAIN_POINTS]) {
  if (count < 2 || gainStage < 0 || gainStage >= CALIBRATION_GAIN_STAGES) return 0;
  if (count > CALIBRATION_GAIN_POINTS) count = CALIBRATION_GAIN_POINTS;
  const double* g = block[gainStage];
  // Because offsets ascend, each search resumes from the previous interval, so one pass costs
  // about n plus count steps.
  int i = 1;  // carried over: the offsets ascend
  for (int j = 0; j < n; ++j) {
    const double x = offsets[j];
    double correction;
    // While i is still 1, every offset before the axis start takes g[0].
    if (x < axis[i - 1]) {
      correction = g[i - 1];
    } else {
      while (i < count && !(axis[i - 1] <= x && x <= axis[i])) ++i;
      // The first offset past the last axis point ends the pass, so it and every later level keep
      // their values.
      if (i >= count) break;
      const double w = axis[i] - axis[i - 1];
      correction = w == 0.0 ? g[i - 1] : (g[i] * (x - axis[i - 1]) + g[i - 1] * (axis[i] - x)) / w;
    }
    levels[j] -= correction;
  }
  return 0;
}
