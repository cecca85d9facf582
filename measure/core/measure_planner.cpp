// The stage planners and the hand-over of the plan to the sampling board.
#include "measure/core/measure_planner.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "foundation/printd.h"
#include "measure/core/measure_call.h"
#include "measure/core/measure_config.h"
#include "measure/core/measure_data.h"

namespace {

// Default bands of the eight-stage planner, stage 0 highest. getStaging widens the used stages so
// that neighbours touch.
constexpr std::array<double, 8> kLower8 = {1e6, 1e5, 1e4, 1e3, 100, 10, 1, 0.1};
constexpr std::array<double, 8> kUpper8 = {5e7, 1e6, 1e5, 1e4, 1e3, 100, 10, 5};

// kSelect9 is descending: its first entry at or below x picks the last used stage. kRate9 is
// copied into sampleRate for all nine stages, used or not.
constexpr std::array<double, 9> kSelect9 = {1e6, 1e5, 1e4, 1e3, 100, 10, 1, 0.1, 0.01};
constexpr std::array<double, 9> kLower9 = {5e6, 5e5, 5e4, 5e3, 500, 50, 5, 0.5, 0.05};
constexpr std::array<double, 9> kUpper9 = {5e7, 5e6, 5e5, 5e4, 5e3, 500, 50, 5, 0.5};
constexpr std::array<double, 9> kRate9 = {250e6, 12.5e6, 1.25e6, 125e3, 12.5e3, 1250, 125, 12.5, 1.25};

// Limited to [lo, hi], then truncated.
int limited(double v, double lo, double hi) { return int(std::min(std::max(v, lo), hi)); }

// Eight-stage stage count by offset start.
int count8(double x) {
  // x = 100 falls to the <= 500 case, giving five stages (0 .. 4). Only exactly 5 gives seven;
  // anything below 5 uses all eight.
  if (x < 5) return 8;
  if (x == 5) return 7;
  if (x <= 50) return 6;
  if (x <= 500) return 5;
  if (x <= 5000) return 4;
  return 3;
}

// The last stage reaches down to the offset start, so the grid points
// between x and the table bound get data too.
void coverStart(StageTable& p, double x) {
  // Only ever lowers the bound: when x lies above lower[count-1], the band keeps its table value.
  // It does nothing on an empty plan.
  if (p.count > 0 && x < p.lower[p.count - 1]) p.lower[p.count - 1] = x;
}

// Correlations per stage from stage `from` down to 0, each ten times the
// capture time of the stage above it scaled by the FFT lengths; `third`
// divides by three before stage 3.
void spreadCorrelations(StageTable& p, int from, double d, bool third) {
  // Walks upward from the stage above the last, so each count grows from the one below. With
  // fftLength {4096, 512, 512, 256}, from = 2 and d = 1, stage 2 gets 10*256/512 = 5, stage 1 gets
  // 50, and stage 0 gets 50*10*512/4096 = 62.5, truncated to 62.
  for (int n = from; n >= 0; --n) {
    // The division changes the running d, so it carries into stages 2, 1 and 0 as well.
    if (third && n == 3) d /= 3.0;
    d = d * 10.0 * p.fftLength[n + 1] / p.fftLength[n];
    p.correlations[n] = limited(d, 1.0, 100000.0);
  }
}

void printPlan(const StageTable& p, double x) {
  printd("  Staging: selected %d with factor %d (down to %.2fHz)\n", p.count, p.repeat, x);
  for (int k = p.count - 1; k >= 0; --k) {
    if (p.lower[k] < 1.0)
      printd("   -> stage %d: %.2fHz  - %.1fHz \tFFT_%d - nCorr: %d\n", k, p.lower[k], p.upper[k], p.fftLength[k],
             p.correlations[k]);
    else
      printd("   -> stage %d: %.3fkHz - %.3fkHz\tFFT_%d - nCorr: %d\n", k, p.lower[k] / 1e3, p.upper[k] / 1e3,
             p.fftLength[k], p.correlations[k]);
  }
}

}  // namespace

void getStaging(StageTable* plan) {
  StageTable& p = *plan;
  // Zeroing first keeps the ninth entry of each array at 0, since this planner fills only indices
  // 0 .. 7.
  p = StageTable{};
  const double x = configPNPtr->offsetStart;
  const int c = configPNPtr->correlations;

  for (int k = 0; k < 8; ++k) p.lower[k] = kLower8[size_t(k)], p.upper[k] = kUpper8[size_t(k)];
  const int count = count8(x);
  const int j = count - 1;
  // Widens each used stage by five and moves the lower bound of the stage above to meet it. For x
  // = 100 (count 5), upper[4] = lower[3] = 5e3, upper[3] = lower[2] = 5e4, and so on up to
  // lower[0] = 5e6. Stage 7 is skipped.
  for (int i = j; i >= 1; --i) {
    if (i == 7) continue;
    p.upper[i] *= 5.0;
    p.lower[i - 1] = p.upper[i];
  }
  // Below 5 Hz, stages 6 and 7 are set outright, overriding the loop; each lower start then
  // narrows stage 7 further.
  if (x < 5) p.lower[6] = 5, p.upper[6] = 50, p.lower[7] = 1, p.upper[7] = 5;
  if (x < 1) p.lower[6] = 2, p.upper[6] = 50, p.lower[7] = 0.5, p.upper[7] = 2;
  if (x < 0.5) p.lower[7] = 0.1;
  if (x < 0.1) p.lower[7] = 0.05;
  if (x < 0.05) p.lower[7] = 0.01;

  // m sets stage 0's correlations, and each stage below gets a tenth. For count 5, j = 4 and m =
  // 10^4.
  long m = count >= 7 ? 1000000 : std::lround(std::pow(10.0, j));
  for (int k = 0; k < 8; ++k) p.fftLength[k] = 512;
  // The low stages trade FFT length for correlations at these starts.
  struct Low {
    double x;
    int fft6, fft7, mul, div;
  };
  static constexpr Low lows[] = {{0.01, 128, 2048, 32, 1}, {0.05, 128, 512, 8, 1}, {0.1, 128, 256, 4, 1},
                                 {0.5, 128, 128, 2, 1},    {1, 128, 64, 1, 1},     {5, 128, 2, 1, 2}};
  // Only exact matches of x apply. For x = 5 (count 7), m becomes 1e6 * 1 / 2 = 5e5.
  for (const Low& l : lows)
    if (x == l.x) {
      p.fftLength[6] = l.fft6, p.fftLength[7] = l.fft7;
      m = m * l.mul / l.div;
    }

  const double cm = double(c) * double(m);
  p.correlations[0] = limited(cm, 1, 900000);
  p.correlations[1] = limited(cm / 10, 1, 900000);
  p.correlations[2] = limited(cm / 100, 1, 500000);
  for (int k = 3; k <= 5; ++k) p.correlations[k] = limited(cm / std::pow(10.0, k), 1, 100000);
  // fftLength[7] / 64 is integer division. With 512 the product is c*118 and with 64 it is c*13.
  // Below 64 it is c*(-2), so the lower clamp min(c, 100000) takes over.
  p.correlations[6] = limited(double(c) * (15 * (p.fftLength[7] / 64) - 2), std::min(c, 100000), 100000);
  const int c7 = limited(c, 1, 100000);
  p.correlations[7] = c7;
  p.count = count;

  // For x = 100 and c7 = 50: 10*50/100 = 5 >= 1 and floor(log10 100) = 2, so repeat = 50/10 = 5.
  // For x = 1000 and c7 = 5: 50/1000 < 1, so repeat = 1.
  if (x <= 10) {
    p.repeat = c7;
  } else if (10.0 * c7 / x >= 1) {
    p.repeat = std::max(1, int(c7 / std::pow(10.0, std::floor(std::log10(x)) - 1)));
  } else {
    p.repeat = 1;
  }
  // Every stage, used or not, is divided by repeat and floored at 1. When x <= 10, stage 7 ends at
  // exactly 1.
  for (int k = 0; k < 8; ++k) p.correlations[k] = std::max(1, p.correlations[k] / p.repeat);
  coverStart(p, x);
}

void getStaging_9stages(Device*, StageTable* plan) {
  StageTable& p = *plan;
  p = StageTable{};
  const double x = configPNPtr->offsetStart;
  const int c = configPNPtr->correlations;

  std::array<double, 9> lower = kLower9, upper = kUpper9;
  // Only the exact starts 0.1 and 0.01 move the stage boundaries to 0.8 Hz and 0.08 Hz.
  if (x == 0.1) lower[6] = 0.8, upper[7] = 0.8;
  if (x == 0.01) lower[6] = 0.8, lower[7] = 0.08, upper[7] = 0.8, upper[8] = 0.08;

  // Below the last selection value the last stage takes the rest rather
  // than leaving a plan without stages.
  int i = 8;
  // For x = 1000, k = 3 matches, so count is 4.
  for (int k = 0; k < 9; ++k)
    if (kSelect9[size_t(k)] <= x) {
      i = k;
      break;
    }
  const int count = i + 1;
  for (int k = 0; k < 9; ++k) {
    p.lower[k] = lower[size_t(k)];
    p.upper[k] = upper[size_t(k)];
    p.fftLength[k] = 512;
    p.sampleRate[k] = kRate9[size_t(k)];
  }
  // The last stage reaches down to x, and its FFT length is halved. When only stage 0 is used, the
  // 4096 set next becomes 2048.
  p.lower[i] = x;
  p.fftLength[0] = 4096;
  p.fftLength[i] /= 2;
  p.correlations[i] = 1;
  p.count = count;

  // For x = 1000 this gives correlations {62, 50, 5, 1}. The tripling of stages 4 .. count-2
  // survives only when the repeat branch below does not spread again.
  if (count >= 2) {
    spreadCorrelations(p, count - 2, 1.0, false);
    if (count >= 6)
      for (int k = 4; k <= count - 2; ++k) p.correlations[k] *= 3;
  }
  p.repeat = 1;
  if (c > 0 && x >= 10) {
    // With c = 10 and x = 1000, m = 10, and the spread from d = 10 gives {625, 500, 50} above the
    // last stage.
    const int m = int(std::min(double(c), std::floor(x)));
    p.repeat = std::max(m, 1);
    if (count >= 2) spreadCorrelations(p, count - 2, double(m), count >= 5);
  }
  // The last stage's count equals repeat: 1 unless the branch above ran.
  p.correlations[i] = p.repeat;
  printPlan(p, x);
}

int stageFromOffset(const StageTable& p, double offset) {
  const int count = std::min(p.count, STAGE_TABLE_SIZE);
  for (int k = 0; k < count; ++k)
    if (p.lower[k] <= offset && offset <= p.upper[k]) return k;
  if (count <= 0) return 0;
  // In no band: the nearest one, by frequency ratio.
  if (!(offset > 0)) return count - 1;
  // Distance is a log ratio, so an offset of 500 against a band starting at 1000 counts as far as
  // 2e5 against a band ending at 1e5. The 1e-300 floor avoids dividing by a zero upper bound.
  int best = 0;
  double bestDistance = INFINITY;
  for (int k = 0; k < count; ++k) {
    const double distance =
        offset < p.lower[k] ? std::log(p.lower[k] / offset) : std::log(offset / std::max(p.upper[k], 1e-300));
    if (distance < bestDistance) bestDistance = distance, best = k;
  }
  return best;
}

int config_getStageFromOffset(Device*, double offset) { return stageFromOffset(meas_data.stages, offset); }

int config_staging(Device* device) {
  StageTable& plan = meas_data.stages;
  // A stage limit above 8 selects the nine-stage planner; any other answer selects the eight-stage
  // one.
  if (measure_call(Device_getFdStagesMax, 0, device) > 8)
    getStaging_9stages(device, &plan);
  else
    getStaging(&plan);
  // The stage count is sent first, then each used stage's correlations and points count; stages
  // beyond count are not sent.
  measure_call(Device_setFdStages, -1, device, plan.count);
  for (int k = 0; k < plan.count; ++k) {
    measure_call(Device_setFdCorrelations, -1, device, k, plan.correlations[k]);
    measure_call(Device_setFdSamplesCount, -1, device, k, plan.fftLength[k]);
  }
  if (configPNPtr->measurementMethod == METHOD_CROSS_CORRELATION)
    measure_call(Device_setFdChannelCrosscorrelation, -1, device);
  else
    measure_call(Device_setFdChannelAOnly, -1, device);
  return 0;
}

void registerPlannerFunctions(void) { Automeasure_getStageFromOffset = config_getStageFromOffset; }
