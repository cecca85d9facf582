// The time-sample pipeline's phase-noise trace and spot value.
#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include "foundation/device_config_versions.h"
#include "foundation/device_config.h"
#include "foundation/device_fptrs.h"
#include "foundation/printd.h"
#include "foundation/scpi_errors.h"
#include "measure/dsp/fft_pn.h"
#include "measure/steps/measure_acquisition.h"
#include "measure/core/measure_call.h"
#include "measure/core/measure_config.h"
#include "measure/core/measure_data.h"
#include "platform/clock.h"

// Turns paired time-sample captures into a phase-noise trace between 0.1 Hz and 1 MHz, and into a
// single spot value. The trace routine spaces its points logarithmically and walks the decades
// from the highest down. Each decade gets its own decimated capture and cross spectrum, and it
// fills the shared arrays from their top end. Both routines scale through the same Scaling and
// hold the configured IF gain only while they capture. meas8100_points is set to 0 on entry and to
// the count only once every decade has succeeded.
float meas8100_data[MEAS8100_MAX_POINTS];
float meas8100_offsets[MEAS8100_MAX_POINTS];
int meas8100_points = 0;

namespace {

constexpr int kLowestDecade = -1;  // 0.1 .. 1 Hz
constexpr int kHighestDecade = 5;  // 100 kHz .. 1 MHz
constexpr int kMaxSamples = 1 << 21;
constexpr double kNoValue = -300.0;
constexpr int kSpotBins = 2;  // bins each side of the spot's bin

const char* const kDecadeLabels[] = {"    0.1-      1", "     1 -     10", "    10 -    100", "   100 -   1k  ",
                                     "  1k   -  10k  ", " 10k   - 100k  ", "100k   -1M     "};

// The epsilon keeps an exact power of ten in its own decade even when log10 comes out a hair below
// the integer: 1000 gives 3, not 2.
int decadeOf(double hz) { return int(std::floor(std::log10(hz) + 1e-9)); }

// What turns a cross spectrum into dBc/Hz, as the live trace has it.
struct Scaling {
  double gain;  // dB
  double wn, zeta, ifGain;
  bool alg1C;
  int reference;
  // A non-positive density becomes -300 dB before the gain and de-embedding terms are applied, so
  // such points end up very low but finite.
  double dbc(double density, double offset) const {
    const double db = density > 0.0 ? 10.0 * std::log10(density) : kNoValue;
    return db - gain + pn_measure_deembedDb(offset, wn, zeta, alg1C, ifGain, reference);
  }
};

Scaling scalingNow(Device* d) {
  const PnMeasurementConfig& c = *configPNPtr;
  const int prescaler = int(measure_call(Device_getPrescaler, uint32_t(1), d));
  return {pn_measure_gainCorrection(c.kphiA, c.kphiB, c.ifGain, prescaler), meas_data.loopA.wn, meas_data.loopA.zeta,
          c.ifGain, device_config_usesTAVO_ALG_1C() != 0, c.referenceSelection};
}

// The IF gain the lock was measured for, while the stage captures run.
struct IfGainHold {
  Device* d;
  // Negative gains are clamped to 0 dB before the cast. The destructor restores 0 dB on every
  // return path, including the callers' early error returns.
  explicit IfGainHold(Device* device, double db) : d(device) {
    measure_call(Device_setLnaGain, -1, d, int(unsigned(std::max(db, 0.0))));
  }
  ~IfGainHold() { measure_call(Device_setLnaGain, -1, d, 0); }
  IfGainHold(const IfGainHold&) = delete;
  IfGainHold& operator=(const IfGainHold&) = delete;
};

double beatDbm(const uint16_t* s, int n) {
  const double a = pn_measure_getBeatAmplitude(s, n);
  // The amplitude is taken as a peak voltage into 50 ohms, giving a^2/2/50 W, converted to mW; a =
  // 1 V gives 10 mW, which is 10 dBm.
  return a > 0.0 ? 10.0 * std::log10(a * a / 2.0 / 50.0 * 1000.0) : kNoValue;
}

}  // namespace

Tavo8100Stage pn_measure_tavo8100_stage(uint32_t baseRate, int decade, int correlations) {
  // Example: a 100 MHz base and decade 3 (top 10 kHz) give a divider of 1e8/4e4 = 2500 and a rate
  // of 40 kHz.
  Tavo8100Stage s{decade, 1, double(baseRate), 0};
  const double top = std::pow(10.0, decade + 1);
  // Four samples per period of the decade's top offset.
  s.divider = std::max(1, int(double(baseRate) / (4.0 * top)));
  s.rate = double(baseRate) / s.divider;
  int segments = 1;
  while (segments < correlations && MEAS8100_FFT * segments < kMaxSamples) segments *= 2;
  s.samples = MEAS8100_FFT * segments;
  return s;
}

void pn_measure_tavo8100_preCalcSinCosHann(int n, int bin, double* sinT, double* cosT, double* hann) {
  // sqrt(8/3) is the inverse of the Hann window's RMS, so windowing leaves a signal's mean power
  // unchanged.
  const double unitRms = std::sqrt(8.0 / 3.0);
  for (int i = 0; i < n; ++i) {
    const double x = 2.0 * M_PI * double(bin) * double(i) / n;
    sinT[i] = std::sin(x);
    cosT[i] = std::cos(x);
    hann[i] = unitRms * 0.5 * (1.0 - std::cos(2.0 * M_PI * i / n));
  }
}

int pn_measure_tavo8100_SDfft_spot(const uint16_t* a, const uint16_t* b, int samples, int n, int bin,
                                   std::complex<double>* out) {
  if (!a || !b || !out || n < 2 || bin < 0 || bin > n / 2 || samples < n) return -1;
  const size_t len = size_t(n);
  std::vector<double> s(len), c(len), w(len), va(len), vb(len);
  pn_measure_tavo8100_preCalcSinCosHann(n, bin, s.data(), c.data(), w.data());
  const int segments = samples / n;
  const double norm = double(n) * double(n);
  std::complex<double> mean = 0.0;
  for (int m = 1; m <= segments; ++m) {
    const int first = (m - 1) * n;
    pn_measure_tavo8100_adc2voltArray(a + first, va.data(), n, true, nullptr);
    pn_measure_tavo8100_adc2voltArray(b + first, vb.data(), n, true, nullptr);
    std::complex<double> xa = 0.0, xb = 0.0;
    for (int i = 0; i < n; ++i) {
      const std::complex<double> e(c[size_t(i)], -s[size_t(i)]);
      xa += va[size_t(i)] * w[size_t(i)] * e;
      xb += vb[size_t(i)] * w[size_t(i)] * e;
    }
    // This is a running mean of Xa·conj(Xb)/n^2: after segment m it equals the sum of the first m
    // products divided by m. Samples beyond the last whole segment are ignored.
    mean = (double(m - 1) * mean + xa * std::conj(xb) / norm) / double(m);
  }
  *out = mean;
  return segments;
}

int pn_measure_tavo8100_measurePhaseNoise(Device* d) {
  const PnMeasurementConfig& c = *configPNPtr;
  const double start = std::max(c.offsetStart, 0.1);
  const double stop = std::min(c.offsetStop, 1e6);
  meas8100_points = 0;
  if (!(stop > start)) return kScpiExecutionError;
  const int low = std::max(decadeOf(start), kLowestDecade);
  // Stop is nudged down so that an exact 1e6 counts as the top of decade 5 rather than opening
  // decade 6.
  const int high = std::min(decadeOf(stop * (1 - 1e-12)), kHighestDecade);
  const int stages = high - low + 1;
  // Example: 0.1 Hz to 1 MHz spans decades -1 to 5, which is 7 stages; at 10 points per decade
  // that gives 71 points, capped at MEAS8100_MAX_POINTS.
  const int count = std::min(stages * std::max(c.pointsPerDecade, 1) + 1, MEAS8100_MAX_POINTS);
  const double ratio = stop / start;
  for (int i = 0; i < count; ++i)
    meas8100_offsets[i] = float(count > 1 ? start * std::pow(ratio, double(i) / double(count - 1)) : start);
  // Half the spacing of the axis, as a factor: each point takes the bins
  // between the midpoints to its neighbours.
  const double half = count > 1 ? std::pow(ratio, 0.5 / double(count - 1)) : 1.0;

  const Scaling scale = scalingNow(d);
  const uint32_t base = measure_call(Device_getBaseSampleFrequency, uint32_t(0), d);
  if (base == 0) return kScpiExecutionError;
  std::vector<std::complex<double>> x(MEAS8100_FFT / 2 + 1);
  const IfGainHold gain(d, c.ifGain);
  // j runs down from the top point while the decades run high to low. Each decade takes the
  // unfilled points at or above its lower edge, and the lowest decade's edge is 0, so it takes
  // everything left.
  int j = count - 1;
  for (int decade = high; decade >= low; --decade) {
    const uint64_t t0 = platform_clock_ns();
    const Tavo8100Stage st = pn_measure_tavo8100_stage(base, decade, c.correlations);
    uint16_t *a = nullptr, *b = nullptr;
    const int n = pn_measure_tavo8100_SDgetFIRSamples(d, st.samples, st.divider, &a, &b);
    // A short capture aborts the sweep with meas8100_points still 0, although higher decades have
    // already written their points.
    if (n < MEAS8100_FFT) return kScpiExecutionError;
    const int ffts = pn_measure_tavo8100_SDfft2(a, b, n, MEAS8100_FFT, x.data());
    const double df = st.rate / MEAS8100_FFT;
    const double lowEdge = decade == low ? 0.0 : std::pow(10.0, decade);
    for (; j >= 0 && meas8100_offsets[j] >= lowEdge; --j) {
      const double f = meas8100_offsets[j];
      // Example: f = 1000 Hz, half = 1.122 and df = 1 Hz average bins 892 to 1122.
      const int k0 = int(std::ceil(f / half / df)), k1 = std::min(int(std::floor(f * half / df)), MEAS8100_FFT / 2);
      std::complex<double> v = 0.0;
      if (k1 >= k0 && k0 >= 1) {
        for (int k = k0; k <= k1; ++k) v += x[size_t(k)];
        v /= double(k1 - k0 + 1);
      } else {
        // When that band holds no whole bin, or would include DC, the spectrum is interpolated
        // linearly between the two bins around f/df.
        const double kf = f / df;
        const int k = std::clamp(int(kf), 0, MEAS8100_FFT / 2 - 1);
        v = x[size_t(k)] + (x[size_t(k + 1)] - x[size_t(k)]) * (kf - k);
      }
      // Since df = rate/FFT, the factor 2·FFT/rate divides by df and doubles the result, giving a
      // one-sided density per Hz.
      meas8100_data[j] = float(scale.dbc(2.0 * MEAS8100_FFT * std::abs(v) / st.rate, f));
    }
    int log2n = 0;
    while ((1 << log2n) < n) ++log2n;
    printd("   %d (%s): N=2^%2d -> %4d x FFT_%d (%.3fs) [beat: %.1fdBm/%.1fdBm, gain=%.0fdB, RBW=%.1fdB, Fs=%.1f]\n",
           decade - low, kDecadeLabels[decade - kLowestDecade], log2n, ffts, MEAS8100_FFT,
           double(platform_clock_ns() - t0) * 1e-9, beatDbm(a, n), beatDbm(b, n), c.ifGain, 10.0 * std::log10(df),
           st.rate);
  }
  meas8100_points = count;
  return 0;
}

double pn_measure_tavo8100_SDmeasureSpotPhaseNoise(Device* d, double offset) {
  const PnMeasurementConfig& c = *configPNPtr;
  if (!(offset >= 0.1 && offset <= 1e6)) return kNoValue;
  const int decade = std::clamp(decadeOf(offset), kLowestDecade, kHighestDecade);
  const uint32_t base = measure_call(Device_getBaseSampleFrequency, uint32_t(0), d);
  if (base == 0) return kNoValue;
  const Tavo8100Stage st = pn_measure_tavo8100_stage(base, decade, c.correlations);
  const Scaling scale = scalingNow(d);
  const IfGainHold gain(d, c.ifGain);
  uint16_t *a = nullptr, *b = nullptr;
  const int n = pn_measure_tavo8100_SDgetFIRSamples(d, st.samples, st.divider, &a, &b);
  if (n < MEAS8100_FFT) return kNoValue;
  const double df = st.rate / MEAS8100_FFT;
  // The clamp keeps the five bins centre±2 within 1..FFT/2, so DC is never used.
  const int centre = std::clamp(int(std::lround(offset / df)), kSpotBins + 1, MEAS8100_FFT / 2 - kSpotBins);
  std::complex<double> sum = 0.0;
  for (int k = centre - kSpotBins; k <= centre + kSpotBins; ++k) {
    std::complex<double> v;
    if (pn_measure_tavo8100_SDfft_spot(a, b, n, MEAS8100_FFT, k, &v) < 0) return kNoValue;
    sum += v;
  }
  // The complex cross spectra of the five bins are summed before the magnitude is taken, then
  // averaged by dividing by 5.
  return scale.dbc(2.0 * MEAS8100_FFT * std::abs(sum) / (2 * kSpotBins + 1) / st.rate, offset);
}
