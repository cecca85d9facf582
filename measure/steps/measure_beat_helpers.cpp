// Beat helpers without a caller in the daemon: the inverse scalings, the
// array conversion, and small capture statistics.
#include <algorithm>
#include <cmath>

#include "foundation/scpi_errors.h"
#include "measure/steps/measure_beat.h"

namespace {

constexpr double kCountsPerVolt = 65536.0 / 1.6;

// Truncates toward zero, then clamps: zero, negatives and NaN give 0, and anything from 65535 up
// gives 65535.
uint16_t toCode(double counts) {
  const double t = std::trunc(counts);
  return !(t > 0.0) ? 0 : t >= 65535.0 ? 65535 : uint16_t(t);
}

}  // namespace

uint16_t absvolt2adc(double volts) { return toCode(volts * kCountsPerVolt); }
// The 0.8 V offset puts 0 V at 32768; 0.1 V gives 0.9 × 40960 = 36864.
uint16_t volt2adc(double volts) { return toCode((volts + 0.8) * kCountsPerVolt); }

void volt2adc_array(const double* volts, uint16_t* counts, int n) {
  for (int i = 0; i < n; ++i) counts[i] = volt2adc(volts[i]);
}

// The first loop stores the volts and sums them. The mean is subtracted only when removeMean is
// set and n > 0, and the weights are applied after the mean is removed.
void adc2volt_array(const uint16_t* counts, double* volts, int n, int removeMean, const double* weights) {
  double mean = 0.0;
  for (int i = 0; i < n; ++i) mean += volts[i] = adc2volt(counts[i]);
  mean = removeMean && n > 0 ? mean / n : 0.0;
  for (int i = 0; i < n; ++i) volts[i] = (volts[i] - mean) * (weights ? weights[i] : 1.0);
}

int arrayContains(const std::vector<int>& list, int value) {
  return std::find(list.begin(), list.end(), value) != list.end() ? 1 : 0;
}

int getPeakPeak(const uint16_t* samples, int n) {
  if (!samples || n <= 0) return 0;
  const auto [lo, hi] = std::minmax_element(samples, samples + n);
  return int(*hi) - int(*lo);
}

int getFFTSize(void) { return 256; }

// Two passes: the mean volts first, then the average squared deviation divided by n, not n - 1.
double getPower(const uint16_t* samples, int n) {
  if (!samples || n <= 0) return 0.0;
  double mean = 0.0;
  for (int i = 0; i < n; ++i) mean += adc2volt(samples[i]);
  mean /= n;
  double sum = 0.0;
  for (int i = 0; i < n; ++i) {
    const double v = adc2volt(samples[i]) - mean;
    sum += v * v;
  }
  return sum / n;
}

int pn_measure_frequency(Device*) { return kScpiExecutionError; }
int updateLockProperties(int properties) { return properties; }
