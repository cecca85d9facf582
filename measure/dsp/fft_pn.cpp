// The time-sample pipeline's spectra on FFTW.
#include "measure/dsp/fft_pn.h"
#include "foundation/scpi_errors.h"

#include <fftw3.h>

#include <cmath>
#include <memory>
#include <vector>

#include "foundation/device_fptrs.h"
#include "measure/core/measure_call.h"

namespace {

// One code is 0.1/4096 V. Mid-scale code 32768 is 0.8 V absolute and 0 V signed.
constexpr double kVoltsPerCode = 0.1 / 4096;
constexpr double kMidScaleVolts = 0.8;
constexpr float kUnitRms = 1.9689f;

// FftwBuffer frees fftw_malloc memory with fftw_free on scope exit, so every early return in
// SDfft2 releases what was allocated.
struct FftwFree {
  void operator()(void* p) const { fftw_free(p); }
};
template <class T>
using FftwBuffer = std::unique_ptr<T[], FftwFree>;
template <class T>
FftwBuffer<T> fftwAlloc(int n) {
  return FftwBuffer<T>(static_cast<T*>(fftw_malloc(sizeof(T) * size_t(n))));
}

// Destroys its plan on scope exit and skips a null plan.
struct Plan {
  fftw_plan p;
  ~Plan() {
    if (p) fftw_destroy_plan(p);
  }
};

}  // namespace

int pn_measure_tavo8100_init(Device* d) {
  return measure_call(Device_getPnMeasurePtr, static_cast<void*>(nullptr), d) ? 0 : kScpiUndefinedHeader;
}

double pn_measure_tavo8100_adc2volt(uint16_t code) { return code * kVoltsPerCode - kMidScaleVolts; }
double pn_measure_tavo8100_adc2absvolt(uint16_t code) { return code * kVoltsPerCode; }
uint16_t pn_measure_tavo8100_volt2adc(double volts) {
  // Truncates toward zero, then clamps: -1 V gives a negative code, which returns 0.
  const double code = std::trunc((volts + kMidScaleVolts) / kVoltsPerCode);
  return code <= 0 ? 0 : code >= 65535 ? 65535 : uint16_t(code);
}

void pn_measure_tavo8100_adc2voltArray(const uint16_t* codes, double* volts, int n, bool removeMean,
                                       const float* window) {
  double mean = 0.0;
  for (int i = 0; i < n; ++i) {
    volts[i] = pn_measure_tavo8100_adc2volt(codes[i]);
    mean += volts[i];
  }
  // The mean is taken before windowing, so the window multiplies the mean-free samples.
  mean = removeMean && n > 0 ? mean / n : 0.0;
  for (int i = 0; i < n; ++i) volts[i] = (volts[i] - mean) * (window ? double(window[i]) : 1.0);
}

void getWindowingWeights(float* w, int n) {
  for (int i = 0; i < n; ++i) {
    // Spans 0 .. 2π over n-1 steps, so both end points get the same weight; n = 1 uses x = 0.
    const float x = n > 1 ? float(2 * M_PI * i / (n - 1)) : 0.0f;
    w[i] = kUnitRms * (0.35875f - 0.48829f * std::cos(x) + 0.14128f * std::cos(2 * x) - 0.01168f * std::cos(3 * x));
  }
}

int pn_measure_tavo8100_SDfft2(const uint16_t* a, const uint16_t* b, int samples, int n, std::complex<double>* out) {
  // (n & (n-1)) is 0 only for powers of two.
  if (!a || !b || !out || n < 2 || (n & (n - 1)) != 0 || samples < n) return -1;
  const int bins = n / 2 + 1;
  auto inA = fftwAlloc<double>(n), inB = fftwAlloc<double>(n);
  auto outA = fftwAlloc<fftw_complex>(bins), outB = fftwAlloc<fftw_complex>(bins);
  if (!inA || !inB || !outA || !outB) return -1;
  std::vector<float> window(static_cast<size_t>(n));
  getWindowingWeights(window.data(), n);
  // FFTW_ESTIMATE plans without overwriting the buffers. Each plan is made once and run for every
  // segment, because each segment is written into the same input buffer.
  const Plan planA{fftw_plan_dft_r2c_1d(n, inA.get(), outA.get(), FFTW_ESTIMATE)};
  const Plan planB{fftw_plan_dft_r2c_1d(n, inB.get(), outB.get(), FFTW_ESTIMATE)};
  if (!planA.p || !planB.p) return -1;
  const double norm = double(n) * double(n);
  // Samples that do not fill a whole segment are dropped: 5000 samples with n = 1024 give 4
  // segments.
  const int segments = samples / n;
  for (int m = 1; m <= segments; ++m) {
    const int first = (m - 1) * n;
    pn_measure_tavo8100_adc2voltArray(a + first, inA.get(), n, true, window.data());
    pn_measure_tavo8100_adc2voltArray(b + first, inB.get(), n, true, window.data());
    fftw_execute(planA.p);
    fftw_execute(planB.p);
    for (int k = 0; k < bins; ++k) {
      const std::complex<double> xa(outA[k][0], outA[k][1]), xb(outB[k][0], outB[k][1]);
      const std::complex<double> value = xa * std::conj(xb) / norm;
      // Running mean: segment 1 overwrites out, so out needs no clearing, and segment m weighs
      // 1/m.
      out[k] = m == 1 ? value : (double(m - 1) * out[k] + value) / double(m);
    }
  }
  return segments;
}
