// The time-sample pipeline's beat statistics, stage parameters and spot
// spectrum against values worked out by hand and direct computations.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "foundation/device_fptrs.h"
#include "measure/dsp/fft_pn.h"
#include "tests/support/entry_overrides.h"

namespace {

// Peak-to-peak is the highest code minus the lowest: 36864 - 28672 = 8192 counts, and the two
// extremes are handed back through lo and hi.
TEST(FftPnBeat, PeakPeakMeanAndAmplitude) {
  const uint16_t s[] = {32768, 36864, 32768, 28672};  // 0, +0.1, 0, -0.1 V
  // Both bounds start at -1, so the checks below show that the call wrote them.
  int lo = -1, hi = -1;
  EXPECT_EQ(pn_measure_getBeatPeakPeak(s, 4, &lo, &hi), 8192);
  EXPECT_EQ(lo, 28672);
  EXPECT_EQ(hi, 36864);
  // An empty record returns -1 instead of a span.
  EXPECT_EQ(pn_measure_getBeatPeakPeak(s, 0, &lo, &hi), -1);
  // The four codes sum to 131072, so the mean is exactly 32768 and can be compared for equality as
  // a double.
  EXPECT_EQ(pn_measure_getBeatMean(s, 4), 32768.0);
  // A null record yields a mean of 0.0 rather than failing.
  EXPECT_EQ(pn_measure_getBeatMean(nullptr, 4), 0.0);
  // RMS about the mean: sqrt((0.01 + 0.01) / 4) V; the sine of that RMS
  // has the peak 0.1 V.
  EXPECT_NEAR(pn_measure_getBeatAmplitude(s, 4), 0.1, 1e-12);
}

// A crossing counts only once a sample passes the far edge of the band level ± hysteresis, here
// 400..600. A sample inside the band keeps whichever side was held before it.
TEST(FftPnBeat, CrossingsNeedTheFarSideOfTheBand) {
  const struct {
    const char* name;
    std::vector<uint16_t> s;
    // The band is level ± hysteresis. limit caps how many positions the call may write.
    int level, hysteresis, limit;
    // This is the expected return value. It counts every crossing, even those past the limit.
    int count;
    // These are the expected indices of the samples that complete each crossing, e.g. 1, 2, 3, 4
    // for the square wave.
    std::vector<int> positions;
  } cases[] = {
      {"square", {100, 900, 100, 900, 100}, 500, 100, 8, 4, {1, 2, 3, 4}},
      {"inside the band never flips", {100, 550, 450, 560, 100}, 500, 100, 8, 0, {}},
      {"band first: the side comes from the first sample outside", {500, 500, 900, 100}, 500, 100, 8, 1, {3}},
      {"limit keeps the first positions, counts all", {100, 900, 100, 900, 100}, 500, 100, 2, 4, {1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Eight zeroed slots cover the largest limit among the cases.
    int positions[8] = {};
    EXPECT_EQ(pn_measure_getBeatZeroCrossings(c.s.data(), int(c.s.size()), c.level, c.hysteresis, positions, c.limit),
              c.count);
    // Only the expected positions are compared, so the limit case checks just the first two slots.
    for (size_t i = 0; i < c.positions.size(); ++i) EXPECT_EQ(positions[i], c.positions[i]) << i;
    // With no position buffer and a zero limit, the call still returns the full count.
    EXPECT_EQ(pn_measure_getBeatZeroCrossings(c.s.data(), int(c.s.size()), c.level, c.hysteresis, nullptr, 0), c.count);
  }
}

TEST(FftPnBeat, SaturationIsTheOuterTenthOfTheRange) {
  EntryOverrides entries;
  const struct {
    uint16_t lo, hi;
    bool saturated;
  } full[] = {{6554, 58981, false}, {6553, 40000, true}, {30000, 58982, true}, {0, 100, true}};
  for (const auto& c : full) {
    const uint16_t s[] = {c.lo, c.hi};
    EXPECT_EQ(pn_measure_tavo8100_isBeatSaturated(nullptr, s, 2), c.saturated) << c.lo << " " << c.hi;
  }
  // The board's own range: 10000..50000, a tenth is 4000.
  entries.set(Device_getPhaseNoiseSampleMin, +[](Device*) { return 10000; });
  // Both overrides are captureless lambdas, turned into plain function pointers by the unary plus.
  entries.set(Device_getPhaseNoiseSampleMax, +[](Device*) { return 50000; });
  const struct {
    uint16_t lo, hi;
    bool saturated;
  } board[] = {{14000, 46000, false}, {13999, 30000, true}, {20000, 46001, true}};
  for (const auto& c : board) {
    const uint16_t s[] = {c.lo, c.hi};
    EXPECT_EQ(pn_measure_tavo8100_isBeatSaturated(nullptr, s, 2), c.saturated) << c.lo << " " << c.hi;
  }
  EXPECT_FALSE(pn_measure_tavo8100_isBeatSaturated(nullptr, nullptr, 0)) << "no samples, nothing saturated";
}

// The divider is the base rate over four times a top offset of 10^(decade+1) Hz, truncated. Decade
// 5 gives 125e6 / 4e6 = 31.25, cut to 31. When the top offset lies above the base rate, the
// divider is held at 1.
TEST(FftPnBeat, StagesSampleFourTimesTheirTopOffset) {
  const struct {
    uint32_t base;
    int decade, correlations;
    int divider;
    // The expected record length is 1024 samples times the correlation count, which these rows
    // round up to a power of two (10 gives 16 × 1024), capped at 2^21.
    int samples;
  } cases[] = {
      {125000000, 5, 10, 31, 16 * 1024},          // 1 MHz top: 125 MHz / 4 MHz
      {250000000, 2, 512, 62500, 512 * 1024},     // 1 kHz top
      {250000000, -1, 1, 62500000, 1024},         // 1 Hz top
      {125000000, 7, 1, 1, 1024},                 // above the base rate: every sample
      {250000000, 3, 100000, 6250, 2048 * 1024},  // the record is held to 2^21
  };
  for (const auto& c : cases) {
    const Tavo8100Stage s = pn_measure_tavo8100_stage(c.base, c.decade, c.correlations);
    EXPECT_EQ(s.divider, c.divider) << c.decade;
    // The rate is the exact quotient, e.g. 125e6 / 31 ≈ 4.032 MHz, slightly above four times the 1
    // MHz top offset because the divider was truncated.
    EXPECT_DOUBLE_EQ(s.rate, double(c.base) / c.divider) << c.decade;
    EXPECT_EQ(s.samples, c.samples) << c.decade;
  }
}

// The spot spectrum against the Hann-windowed DFT by its definition.
TEST(FftPnBeat, SpotIsTheSegmentMeanOfOneBin) {
  // The bin spacing is fs/64, so bin 32 is the Nyquist bin and the highest one the spot call
  // accepts.
  constexpr int n = 64, segments = 3;
  // There are three full 64-sample segments plus a 7-sample tail, which must not enter the
  // average.
  std::vector<uint16_t> a(n * segments + 7), b(a.size());
  for (size_t i = 0; i < a.size(); ++i) {
    // 0.6 rad per sample puts the main tone at 0.6 × 64 / 2π ≈ 6.1 bins, next to bin 6. b carries
    // the same tone shifted by 0.4 rad, so the cross term has an imaginary part.
    a[i] = uint16_t(32768 + 4000 * std::sin(0.6 * double(i)) + 300 * std::cos(2.1 * double(i)));
    b[i] = uint16_t(32768 + 3000 * std::sin(0.6 * double(i) + 0.4) + double(i % 7) * 50);
  }
  // The bins tried are DC, the tone's bin and the Nyquist bin.
  for (int bin : {0, 6, 32}) {
    std::complex<double> got;
    // The return value is the number of whole segments averaged, here 3.
    ASSERT_EQ(pn_measure_tavo8100_SDfft_spot(a.data(), b.data(), int(a.size()), n, bin, &got), segments);
    std::complex<double> want = 0.0;
    for (int m = 0; m < segments; ++m) {
      std::complex<double> xa = 0.0, xb = 0.0;
      double ma = 0, mb = 0;
      // Each segment's own mean is removed before windowing, so the DC bin holds only what is left
      // after that.
      for (int i = 0; i < n; ++i) ma += a[size_t(m * n + i)], mb += b[size_t(m * n + i)];
      ma /= n, mb /= n;
      for (int i = 0; i < n; ++i) {
        // This is the Hann window scaled by √(8/3). The plain Hann window's mean square is 3/8, so
        // the scaled window has unit RMS.
        const double w = std::sqrt(8.0 / 3.0) * 0.5 * (1 - std::cos(2 * M_PI * i / n));
        const std::complex<double> e = std::polar(1.0, -2 * M_PI * bin * i / n);
        // Codes become volts at 0.1 V per 4096 counts.
        xa += (a[size_t(m * n + i)] - ma) * 0.1 / 4096 * w * e;
        xb += (b[size_t(m * n + i)] - mb) * 0.1 / 4096 * w * e;
      }
      // Each segment adds a · conj(b), scaled by 1/n² and divided by the segment count.
      want += xa * std::conj(xb) / double(n * n) / double(segments);
    }
    // The tolerance is 1e-12 absolute plus 1e-9 relative to the expected magnitude, so it scales
    // with the DC and tone bins.
    EXPECT_NEAR(got.real(), want.real(), 1e-12 + 1e-9 * std::abs(want)) << bin;
    EXPECT_NEAR(got.imag(), want.imag(), 1e-12 + 1e-9 * std::abs(want)) << bin;
  }
  std::complex<double> out;
  EXPECT_EQ(pn_measure_tavo8100_SDfft_spot(a.data(), b.data(), n - 1, n, 3, &out), -1) << "less than a segment";
  // Bin n/2 + 1 = 33 lies past the Nyquist bin and is refused with -1.
  EXPECT_EQ(pn_measure_tavo8100_SDfft_spot(a.data(), b.data(), int(a.size()), n, n / 2 + 1, &out), -1);
}

TEST(FftPnBeat, HannTablesAreOfUnitRms) {
  constexpr int n = 256;
  std::vector<double> s(n), c(n), h(n);
  // These are the tables for bin 5: sin and cos of 2π·5·i/n, and the window.
  pn_measure_tavo8100_preCalcSinCosHann(n, 5, s.data(), c.data(), h.data());
  double squares = 0;
  for (int i = 0; i < n; ++i) {
    EXPECT_NEAR(s[size_t(i)], std::sin(2 * M_PI * 5 * i / n), 1e-12);
    EXPECT_NEAR(c[size_t(i)], std::cos(2 * M_PI * 5 * i / n), 1e-12);
    squares += h[size_t(i)] * h[size_t(i)];
  }
  // Unit RMS means the window's squares average to 1 over the 256 points.
  EXPECT_NEAR(squares / n, 1.0, 1e-9);
  // The window starts at exactly zero, not merely near it.
  EXPECT_EQ(h[0], 0.0);
}

}  // namespace
