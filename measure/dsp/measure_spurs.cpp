/*
 * Finds lines that stand out of a dB trace in several steps. The trace is copied and smoothed by a
 * running mean about 3.5 % of its points wide. Each point that exceeds that mean by more than its
 * local deviation allows becomes a candidate, and its falling flanks are added. The candidate
 * points are refilled three times with the re-smoothed mean plus scaled Gaussian noise, and
 * neighbouring indices are merged to their peak. Weak spurs and those near the instrument's own
 * plan lines are dropped, and the rest go to meas_data with a bin-width correction. The
 * spurDetector buffers carry the original, smoothed and deviation arrays and the index list
 * between these steps, which must run in this order.
 */
#include "measure/dsp/measure_spurs.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "foundation/printd.h"
#include "foundation/vlmath.h"
#include "foundation/vlstuff_util.h"
#include "measure/core/measure_call.h"
#include "measure/core/measure_config.h"
#include "measure/core/measure_data.h"
#include "platform/clock.h"

namespace {

float defaultGaussian(void) { return vlstuff_randn(0.0f, 1.0f); }
SpurGaussian gaussian = defaultGaussian;

struct Candidates {
  int* at;
  int count = 0;
  void append(int index) {
    if (count < SPUR_MAX_CANDIDATES) {
      at[count++] = index;
    } else {
      at[SPUR_MAX_CANDIDATES - 1] = index;
    }
  }
};

// Step 2: points standing out of the running mean by more than the local
// deviation allows. The trace is modified as it goes (a candidate takes the
// mean's value), and the deviation window sees those changes: one running
// sum of squared differences, corrected when a point is replaced.
void findCandidates(float* trace, const float* s, float* dev, int n, int h, Candidates& list) {
  std::fill(dev, dev + n, 0.0f);
  if (n <= h) return;
  auto sq = [&](int k) {
    const double d = double(trace[k]) - double(s[k]);
    return d * d;
  };
  double sum = 0.0;
  // The first window is [0, 2h], centred on i = h. Points below h are never tested, and their
  // deviation stays 0.
  for (int k = 0; k <= std::min(2 * h, n - 1); ++k) sum += sq(k);
  for (int i = h; i < n; ++i) {
    if (i > h) {
      sum -= sq(i - h - 1);
      if (i + h <= n - 1) sum += sq(i + h);
    }
    if (sum < 0.0) sum = 0.0;  // rounding of the running sum
    const int first = i - h, last = std::min(i + h, n - 1);
    dev[i] = float(vlmath_sqrt(sum) / double(last - first + 1));
    const double threshold = std::max(2.5, 2.0 * double(dev[i]));
    // The difference is truncated before the comparison, so 2.9 dB above the mean becomes 2 and is
    // not taken. Below 58 points h is 0, so the window is the point alone and the threshold is at
    // least twice the difference, so nothing is ever taken.
    if (std::fabs(std::trunc(double(trace[i]) - double(s[i]))) > threshold) {
      list.append(i);
      // The point's squared difference leaves the sum before the point takes the mean. After that
      // sq(i) is 0, so removing it when it leaves the window keeps the sum consistent.
      sum -= sq(i);
      trace[i] = s[i];
    }
  }
}

// Step 3: the flanks of each candidate, as long as they fall away from it
// and stay above the mean.
void walkFlanks(const float* o, const float* s, int n, Candidates& list) {
  const int found = list.count;
  int skipUpTo = -1;
  for (int j = 0; j < found; ++j) {
    const int c = list.at[j];
    // Skips a candidate that lies inside a right flank already walked; only a right walk that
    // stops early sets this bound.
    if (c <= skipUpTo) continue;
    // Walks at most 49 points on each side. A flank point must rise toward the candidate in the
    // original trace and stay at or above the mean. Appended flank points may repeat, and they are
    // not walked themselves because found is fixed.
    for (int k = 1; k <= 49; ++k) {
      const int m = c - k;
      if (m < 1) break;
      if (!(o[m - 1] <= o[m] && o[m] <= o[m + 1]) || o[m] < s[m]) break;
      list.append(m);
    }
    for (int k = 1; k <= 49; ++k) {
      const int m = c + k;
      if (m + 1 >= n) break;
      if (!(o[m - 1] >= o[m] && o[m] >= o[m + 1]) || o[m] < s[m]) {
        skipUpTo = m;
        break;
      }
      list.append(m);
    }
  }
}

// Step 6: one entry per run of neighbouring indices, the highest original
// value (the first on a tie).
void mergeSpurs(const float* o, Candidates& list) {
  if (list.count < 2) return;
  int out = 0;
  for (int j = 0; j < list.count;) {
    int best = list.at[j];
    int k = j + 1;
    // Sorted indices that differ by at most 1, duplicates included, form one run: {10, 11, 11, 12,
    // 40} becomes the highest of 10..12, then 40.
    while (k < list.count && list.at[k] - list.at[k - 1] <= 1) {
      if (o[list.at[k]] > o[best]) best = list.at[k];
      ++k;
    }
    list.at[out++] = best;
    j = k;
  }
  list.count = out;
}

// Step 7: keeps spurs 5 dB above the fill and away from the plan's lines.
void cleanSpurs(Device* device, const float* o, const float* trace, const float* axis, Candidates& list) {
  const double carrier =
      measure_call(Automeasure_config_getFrequency, configPNPtr ? configPNPtr->carrierFrequency : 0.0, device);
  const int prescaler = measure_call(Device_getPrescaler, 1, device);
  const double plan = spur_detector_planFrequency(carrier, prescaler);
  int out = 0;
  for (int j = 0; j < list.count; ++j) {
    const int p = list.at[j];
    if (p == 0) continue;
    // o holds the original level and trace the filled one, so this tests the spur's height above
    // the fill.
    if (double(o[p]) - double(trace[p]) < 5.0) continue;
    if (spur_detector_nearPlanLine(plan, axis[p])) continue;
    list.at[out++] = p;
  }
  list.count = out;
}

// Step 9: the density over the bin width of the spur's stage is its power.
void adjustForRBW(Device* device) {
  for (int k = 0; k < meas_data.spurCount; ++k) {
    const int stage = measure_call(Automeasure_getStageFromOffset, 0, device, double(meas_data.spurOffsets[k]));
    const double fs = measure_call(Device_getFdSamplingFreq, 0.0, device, stage);
    const uint32_t n = measure_call(Device_getFdSamplesCount, uint32_t(0), device, stage);
    // With fs = 1.25 MHz and n = 512, this adds 10 log10(2441.4) = 33.9 dB. A stage that reports
    // no rate or count keeps its level.
    if (fs > 0.0 && n > 0) meas_data.spurLevels[k] += float(10.0 * std::log10(fs / double(n)));
  }
}

}  // namespace

SpurGaussian spur_detector_setGaussian(SpurGaussian g) {
  SpurGaussian old = gaussian;
  gaussian = g ? g : defaultGaussian;
  return old;
}

void smooth(const float* source, float* target, int n, int width) {
  const int half = width / 2;
  if (n <= 0) return;
  double sum = 0.0;
  int lo = 0, hi = -1;  // the window summed so far
  for (int i = 0; i < n; ++i) {
    // Each source element enters and leaves the sum once. At the edges the window is clipped: i =
    // 0 with half 17 averages 18 points.
    const int first = std::max(i - half, 0), last = std::min(i + half, n - 1);
    while (hi < last) sum += source[++hi];
    while (lo < first) sum -= source[lo++];
    target[i] = float(sum / double(last - first + 1));
  }
}

double spur_detector_planFrequency(double carrier, int prescaler) {
  double f = carrier / double(prescaler > 0 ? prescaler : 1);
  if (f <= 400e6) return f;
  while (f < 3e9) f *= 2.0;
  if ((f > 3.0e9 && f < 3.9e9) || (f > 4.1e9 && f <= 4.5e9)) return f / 12.0;
  if (f > 5.2e9 && f < 5.4e9) return f / 24.0;
  if ((f > 3.9e9 && f < 4.1e9) || (f > 4.5e9 && f <= 5.2e9) || (f > 5.4e9 && f <= 6.1e9)) return f / 16.0;
  return f;
}

bool spur_detector_nearPlanLine(double plan, double offset) {
  static constexpr double kMultiples[] = {1, 0.5, 1.5, 2, 2.5, 3.5};
  if (!(offset > 0.0)) return false;
  auto near = [offset](double line) { return std::fabs(std::trunc(line - offset)) / offset <= 0.05; };
  for (int n = 1; n <= 4; ++n) {
    // x is n times plan modulo 1 GHz, in GHz. With plan = 250 MHz, the distances d for n = 1..4
    // are 0, 250, 500 and 750 MHz.
    double x = double(n) * plan / 1e9;
    while (x > 1.0) x -= 1.0;
    const double d = std::fabs(std::trunc(x * 1e9 - plan));
    for (double m : kMultiples)
      if (near(m * d)) return true;
    for (int m = 3; m <= 48; ++m)
      if (near(double(m) * d)) return true;
  }
  return false;
}

void spur_detector_detectSpurs(Device* device, float* trace, const float* axis, int points) {
  const uint64_t t0 = platform_clock_ns();
  const int n = std::min(points, MEAS_MAX_POINTS);
  // Returns before touching meas_data, so the former spur list stays in place.
  if (n <= 0 || !trace || !axis || !spurDetector.original) return;
  float* o = spurDetector.original;
  float* s = spurDetector.smoothed;
  float* dev = spurDetector.deviation;
  Candidates list{reinterpret_cast<int*>(spurDetector.spurs)};
  // w is 3.5 % of the points, truncated: 1000 points give w = 35 and h = 17.
  const int w = int(double(n) * 0.07 * 0.5);
  const int h = w / 2;

  std::copy(trace, trace + n, o);
  smooth(trace, s, n, w);
  findCandidates(trace, s, dev, n, h, list);
  walkFlanks(o, s, n, list);
  std::sort(list.at, list.at + list.count);
  // Each pass re-smooths the trace as the previous pass filled it, so the mean near a spur loses
  // the flank points' original heights. dev from step 2 scales the noise in every pass.
  for (int pass = 0; pass < 3; ++pass) {
    smooth(trace, s, n, w);
    for (int j = 0; j < list.count; ++j) {
      const int p = list.at[j];
      trace[p] = s[p] + 0.2f * gaussian() * dev[p];
    }
  }
  mergeSpurs(o, list);
  cleanSpurs(device, o, trace, axis, list);

  const int stored = std::min(list.count, MEAS_MAX_SPURS);
  for (int k = 0; k < stored; ++k) {
    meas_data.spurOffsets[k] = axis[list.at[k]];
    // Levels come from the original trace, not the filled one.
    meas_data.spurLevels[k] = o[list.at[k]];
  }
  meas_data.spurCount = stored;
  adjustForRBW(device);
  printd("   >> finished spur detection: %.1fms\n", double(platform_clock_ns() - t0) * 1e-6);
}
