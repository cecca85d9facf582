// The time-sample pipeline's window and cross spectrum against direct
// computations.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "foundation/device_fptrs.h"
#include "measure/dsp/fft_pn.h"
#include "tests/support/entry_overrides.h"

namespace {

// This reference window is a four-term Blackman-Harris window evaluated over n - 1, so the first
// and last weights match, and it is scaled by 1.9689. The four coefficients sum to 0.00006, so
// each end weight is about 1.2e-4.
std::vector<double> windowDirect(int n) {
  std::vector<double> w(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    const double x = 2 * M_PI * i / (n - 1);
    w[size_t(i)] = 1.9689 * (0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x));
  }
  return w;
}

// The windowed, mean-free DFT of one segment of codes, by the definition.
std::vector<std::complex<double>> dftDirect(const uint16_t* codes, int n) {
  const std::vector<double> w = windowDirect(n);
  std::vector<double> v(static_cast<size_t>(n));
  double mean = 0;
  // Codes become volts at 0.1 V per 4096 counts, less 0.8 V, so code 32768 is 0 V. The sum for the
  // mean is accumulated in the same pass.
  for (int i = 0; i < n; ++i) mean += v[size_t(i)] = codes[i] * 0.1 / 4096 - 0.8;
  mean /= n;
  // Only bins 0..n/2 are kept, the one-sided half of a real record.
  std::vector<std::complex<double>> x(size_t(n / 2 + 1));
  for (int k = 0; k <= n / 2; ++k)
    for (int i = 0; i < n; ++i) x[size_t(k)] += (v[size_t(i)] - mean) * w[size_t(i)] * std::polar(1.0, -2 * M_PI * k * i / n);
  return x;
}

TEST(FftPn, WindowIsTheScaledBlackmanHarrisOfUnitRms) {
  // The unit-RMS and noise-bandwidth checks run only at 4096, where the window is long enough for
  // them.
  for (int n : {8, 64, 4096}) {
    SCOPED_TRACE(n);
    std::vector<float> w(static_cast<size_t>(n));
    getWindowingWeights(w.data(), n);
    const std::vector<double> want = windowDirect(n);
    double sum = 0, squares = 0;
    for (int i = 0; i < n; ++i) {
      // The 2e-6 tolerance allows for the weights being returned as float.
      ASSERT_NEAR(w[size_t(i)], want[size_t(i)], 2e-6) << i;
      sum += w[size_t(i)];
      squares += double(w[size_t(i)]) * w[size_t(i)];
    }
    // Symmetric, and near zero at both ends.
    EXPECT_NEAR(w[0], w[size_t(n - 1)], 1e-6);
    // The end weight is about 1.2e-4, under the 1e-3 bound.
    EXPECT_LT(w[0], 1e-3);
    if (n == 4096) {
      EXPECT_NEAR(squares / n, 1.0, 1e-3);
      // The noise bandwidth in bins of fs/N: the board's convention of fs/N
      // for the bins of half that width.
      EXPECT_NEAR(n * squares / (sum * sum), 2.0, 0.01);
    }
  }
}

TEST(FftPn, CrossSpectrumIsTheSegmentMeanOfTheDirectProducts) {
  // There are three 32-sample segments, and the 5-sample tail must be ignored.
  constexpr int n = 32, segments = 3;
  std::vector<uint16_t> a(n * segments + 5), b(a.size());  // the tail is no full segment
  uint32_t x = 12345;
  for (size_t i = 0; i < a.size(); ++i) {
    // This is a linear congruential step modulo 2^32. Both records draw on the same word, so their
    // noise is partly shared.
    x = x * 1103515245u + 12345u;
    // The top 12 bits add 0..4095 counts above 30000.
    a[i] = uint16_t(30000 + (x >> 20));
    // The top 10 bits of the same word ride on a 3000-count tone, so a and b are correlated but
    // not equal.
    b[i] = uint16_t(32768 + 3000 * std::sin(0.7 * double(i)) + (x >> 22));
  }
  std::vector<std::complex<double>> out(n / 2 + 1);
  // The return value is 3, the number of whole segments used.
  ASSERT_EQ(pn_measure_tavo8100_SDfft2(a.data(), b.data(), int(a.size()), n, out.data()), segments);
  std::vector<std::complex<double>> want(n / 2 + 1);
  for (int m = 0; m < segments; ++m) {
    const auto xa = dftDirect(a.data() + m * n, n), xb = dftDirect(b.data() + m * n, n);
    // Each bin gets a · conj(b) over n², averaged over the segments.
    for (int k = 0; k <= n / 2; ++k) want[size_t(k)] += xa[size_t(k)] * std::conj(xb[size_t(k)]) / double(n * n) / double(segments);
  }
  for (int k = 0; k <= n / 2; ++k) {
    // The tolerance is 1e-9 absolute plus 1e-5 relative to each expected bin.
    EXPECT_NEAR(out[size_t(k)].real(), want[size_t(k)].real(), 1e-9 + 1e-5 * std::abs(want[size_t(k)])) << k;
    EXPECT_NEAR(out[size_t(k)].imag(), want[size_t(k)].imag(), 1e-9 + 1e-5 * std::abs(want[size_t(k)])) << k;
  }
}

TEST(FftPn, CrossSpectrumRefusesRecordsItCannotCut) {
  std::vector<uint16_t> s(64, 32768);
  std::vector<std::complex<double>> out(33);
  EXPECT_EQ(pn_measure_tavo8100_SDfft2(s.data(), s.data(), 64, 48, out.data()), -1);  // not a power of two
  EXPECT_EQ(pn_measure_tavo8100_SDfft2(s.data(), s.data(), 32, 64, out.data()), -1);  // shorter than a segment
  // A null second record is refused as well.
  EXPECT_EQ(pn_measure_tavo8100_SDfft2(s.data(), nullptr, 64, 64, out.data()), -1);
}

TEST(FftPn, CodesAndVolts) {
  const struct {
    uint16_t code;
    double volts, absVolts;
  } cases[] = {{0, -0.8, 0.0}, {32768, 0.0, 0.8}, {65535, 65535 * 0.1 / 4096 - 0.8, 65535 * 0.1 / 4096}};
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(pn_measure_tavo8100_adc2volt(c.code), c.volts) << c.code;
    EXPECT_DOUBLE_EQ(pn_measure_tavo8100_adc2absvolt(c.code), c.absVolts) << c.code;
  }
  // Truncated back to the code below, clamped to the range.
  EXPECT_EQ(pn_measure_tavo8100_volt2adc(0.0), 32768);
  // A value 0.99 of one step above 0 V still truncates to 32768.
  EXPECT_EQ(pn_measure_tavo8100_volt2adc(0.1 / 4096 * 0.99), 32768);
  EXPECT_EQ(pn_measure_tavo8100_volt2adc(-5.0), 0);
  EXPECT_EQ(pn_measure_tavo8100_volt2adc(5.0), 65535);

  // The codes average to 32768, i.e. 0 V, and the middle two are ±100 counts.
  const uint16_t codes[] = {32768, 32868, 32668, 32768};
  const float window[] = {1.0f, 2.0f, 0.5f, 0.0f};
  double v[4];
  pn_measure_tavo8100_adc2voltArray(codes, v, 4, true, window);
  // One 100-count step in volts is 100 × 0.1/4096 ≈ 2.44 mV.
  const double step = 100 * 0.1 / 4096;
  EXPECT_DOUBLE_EQ(v[0], 0.0);
  // This is the +100-count code times a weight of 2.
  EXPECT_NEAR(v[1], 2 * step, 1e-12);
  // This is the -100-count code times a weight of 0.5.
  EXPECT_NEAR(v[2], -0.5 * step, 1e-12);
  // A zero weight gives exactly zero.
  EXPECT_EQ(v[3], 0.0);
}

TEST(FftPn, InitNeedsThePhaseNoiseRecord) {
  EntryOverrides entries;
  // A null entry makes init return -113.
  entries.set(Device_getPnMeasurePtr, static_cast<void* (*)(Device*)>(nullptr));
  EXPECT_EQ(pn_measure_tavo8100_init(nullptr), -113);
  // record is static so that a captureless lambda can return its address.
  static int record;
  entries.set(Device_getPnMeasurePtr, +[](Device*) -> void* { return nullptr; });
  EXPECT_EQ(pn_measure_tavo8100_init(nullptr), -113);
  entries.set(Device_getPnMeasurePtr, +[](Device*) -> void* { return &record; });
  // Any non-null record pointer lets init return 0.
  EXPECT_EQ(pn_measure_tavo8100_init(nullptr), 0);
}

}  // namespace
