// The time-sample pipeline's captures, beat statistics, input attenuation
// and phase-detector gain.
#include <algorithm>
#include <cmath>

#include "foundation/device_fptrs.h"
#include "foundation/printd.h"
#include "measure/dsp/fft_pn.h"
#include "measure/steps/measure_beat.h"
#include "measure/core/measure_call.h"

namespace {

constexpr int kBeatSamples = 4096;
constexpr int kBeatDivider = 8;
constexpr int kMaxAttenuation = 63;

}  // namespace

// Board A reads ADC channel 0 and board B reads channel 1.
int pn_measure_tavo8100_getAdcChannel(Device* d) {
  return measure_call(Device_isPhaseNoiseAlgBoardASelected, 1, d) ? 0 : 1;
}

// A positive count counts only when both buffers came back non-null. Every other outcome reads as
// 0.
int pn_measure_tavo8100_SDgetFIRSamples(Device* d, int samples, int divider, uint16_t** a, uint16_t** b) {
  const int n = getTimeSamples(d, a, b, samples, divider, 2);
  return n > 0 && *a && *b ? n : 0;
}

int pn_measure_tavo8100_getSamples(Device* d, int channel, int samples, int divider, uint16_t** buffer) {
  uint16_t *a = nullptr, *b = nullptr;
  const int n = pn_measure_tavo8100_SDgetFIRSamples(d, samples, divider, &a, &b);
  *buffer = n > 0 ? (channel ? b : a) : nullptr;
  return n;
}

int pn_measure_tavo8100_getBeat(Device* d, int samples, int divider, uint16_t** buffer) {
  return pn_measure_tavo8100_getSamples(d, pn_measure_tavo8100_getAdcChannel(d), samples, divider, buffer);
}

// Returns -1 for a null or empty buffer. Otherwise returns max minus min in counts: samples from
// 1000 to 3000 give 2000.
int pn_measure_getBeatPeakPeak(const uint16_t* s, int n, int* min, int* max) {
  if (!s || n <= 0) return -1;
  const auto [lo, hi] = std::minmax_element(s, s + n);
  if (min) *min = *lo;
  if (max) *max = *hi;
  return int(*hi) - int(*lo);
}

// Samples inside level ± hysteresis are ignored, so noise near the level adds no crossings. The
// first excursion only sets the side. Each later change of side counts, and its position is the
// first sample past the band. Example with level 2048 and hysteresis 50: samples 2200, 2060, 1990,
// 1900 give one crossing at index 3. Positions stop at limit, but the count keeps growing.
int pn_measure_getBeatZeroCrossings(const uint16_t* s, int n, int level, int hysteresis, int* positions, int limit) {
  if (!s) return 0;
  int side = 0, count = 0;
  for (int i = 0; i < n; ++i) {
    const int v = int(s[i]);
    const int now = v > level + hysteresis ? 1 : v < level - hysteresis ? -1 : 0;
    if (now == 0 || now == side) continue;
    if (side != 0) {
      if (positions && count < limit) positions[count] = i;
      ++count;
    }
    side = now;
  }
  return count;
}

double pn_measure_getBeatMean(const uint16_t* s, int n) {
  if (!s || n <= 0) return 0.0;
  double sum = 0.0;
  for (int i = 0; i < n; ++i) sum += s[i];
  return sum / n;
}

// sqrt(2·variance) is the peak of a sine with that RMS. A sine of 1000 counts peak has variance
// 500000, which gives 1000 back. The result is then scaled to volts per count.
double pn_measure_getBeatAmplitude(const uint16_t* s, int n) {
  if (!s || n <= 0) return 0.0;
  const double mean = pn_measure_getBeatMean(s, n);
  double sum = 0.0;
  for (int i = 0; i < n; ++i) sum += (s[i] - mean) * (s[i] - mean);
  return std::sqrt(2.0 * sum / n) * pn_measure_tavo8100_adc2absvolt(1);
}

bool pn_measure_tavo8100_isBeatSaturated(Device* d, const uint16_t* s, int n) {
  int lo = 0, hi = 0;
  if (pn_measure_getBeatPeakPeak(s, n, &lo, &hi) < 0) return false;
  const int min = measure_call(Device_getPhaseNoiseSampleMin, 0, d);
  const int max = measure_call(Device_getPhaseNoiseSampleMax, 65535, d);
  // Example: with limits 0 and 65535 the margin is 6553.5 counts at each end.
  const double margin = 0.1 * double(max - min);
  return lo < min + margin || hi > max - margin;
}

// Binary search over 0..63 for the lowest attenuation whose beat is not saturated. Each probe sets
// the attenuation and captures a fresh beat. A failed capture leaves the maximum attenuation set
// and returns -1.
int pn_measure_tavo8100_adjustInputAttenuation(Device* d) {
  int low = 0, high = kMaxAttenuation;
  while (low < high) {
    const int mid = (low + high) / 2;
    printd("testing %u\n", unsigned(mid));
    measure_call(Device_setTotalStepAttenuation, -1, d, mid);
    uint16_t* beat = nullptr;
    const int n = pn_measure_tavo8100_getBeat(d, kBeatSamples, kBeatDivider, &beat);
    if (n <= 0) {
      measure_call(Device_setTotalStepAttenuation, -1, d, kMaxAttenuation);
      return -1;
    }
    if (pn_measure_tavo8100_isBeatSaturated(d, beat, n)) {
      printd("beat is saturated\n");
      low = mid + 1;
    } else {
      printd("beat is ok\n");
      high = mid;
    }
  }
  // The last probe may have been a different value than the result, so the result is set again
  // here.
  measure_call(Device_setTotalStepAttenuation, -1, d, low);
  printd("found attenuation %d\n", low);
  return low;
}

double pn_measure_tavo8100_kPhi(Device* d, double* byPeakPeak, double* byRms) {
  uint16_t* beat = nullptr;
  const int n = pn_measure_tavo8100_getBeat(d, kBeatSamples, kBeatDivider, &beat);
  if (n <= 0) return 0.0;
  // Half the peak-to-peak span in volts, i.e. the beat's peak amplitude. This is also the value
  // returned. A failed capture returns 0 and leaves both outputs untouched.
  const double pp = 0.5 * pn_measure_getBeatPeakPeak(beat, n, nullptr, nullptr) * pn_measure_tavo8100_adc2absvolt(1);
  const double rms = pn_measure_getBeatAmplitude(beat, n);
  printd("pn_measure_kPhi(): Peak-to-peak kPhi %lf\n", pp);
  printd("pn_measure_kPhi(): AC effective value kPhi %lf\n", rms);
  if (byPeakPeak) *byPeakPeak = pp;
  if (byRms) *byRms = rms;
  return pp;
}
