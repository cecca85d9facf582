// The phase-noise acquisition on a fake two-stage board, its trace
// arithmetic, and the low-pass filter.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "foundation/device_fptrs.h"
#include "measure/steps/measure_acquisition.h"
#include "measure/core/measure_data.h"
#include "measure/dsp/measure_spurs.h"
#include "tests/measure/measure_fixture.h"

namespace {

// A board of two stages: stage 0 with 10 Hz bins up to 5120 Hz, stage 1 with
// 1 Hz bins up to 512 Hz; every point holds spectrum(f).
struct FakeBoard {
  // fs is the sampling rate, so bin k sits at k·fs/(2(n−1)). With 513 points that gives 10240/1024
  // = 10 Hz bins for stage 0 and 1 Hz bins for stage 1.
  struct Stage {
    double fs;
    uint32_t n;
    std::vector<float> points;  // (re, im) pairs
  };
  Stage stages[2] = {{10240.0, 513, {}}, {1024.0, 513, {}}};
  int captures = 0;
  double spurAt = 0.0;  // a line 30 dB above the noise over three bins of stage 0

  // Grows linearly with offset: 1e-6 at 0 Hz, 2e-6 at 1000 Hz.
  static double noise(double f) { return 1e-6 * (1.0 + f / 1000.0); }
  void fill() {
    for (int s = 0; s < 2; ++s) {
      Stage& st = stages[s];
      // Clears every pair first, so a refill after changing spurAt leaves no earlier line behind.
      st.points.assign(size_t(st.n) * 2, 0.0f);
      for (uint32_t k = 0; k < st.n; ++k) {
        const double f = k * st.fs / (2.0 * (st.n - 1));
        double re = noise(f);
        // The bin nearest spurAt and its two neighbours get ×1000, which is 30 dB in the 10·log10
        // terms the tests use. For 3162.28, round(316.228) = 316, so bins 315..317 (3150..3170 Hz)
        // are raised.
        if (s == 0 && spurAt > 0 && std::fabs(double(k) - std::round(spurAt / 10.0)) <= 1.0) re *= 1000.0;
        st.points[2 * k] = float(re);
        // A fixed imaginary part of 1e-9 gives the −90 dB imaginary trace the tests expect.
        st.points[2 * k + 1] = 1e-9f;
      }
    }
  }
};
// A global, because the '+' lambdas become plain function pointers and cannot capture the fixture.
FakeBoard* board = nullptr;

class AcquisitionTest : public MeasureTest {
 protected:
  void SetUp() override {
    MeasureTest::SetUp();
    startEngine();
    board = &fake;
    fake.fill();
    // Counts every capture, so the tests can tell how many steps ran.
    entries.set(Device_capturePhaseNoiseFdSamples, +[](Device*) { return ++board->captures, 0; });
    entries.set(Device_getPhaseNoiseFdBuffer, +[](Device*, int s, void** buf, int*) {
      *buf = board->stages[s].points.data();
      // Returns the buffer size in bytes: float count × 4.
      return int(board->stages[s].points.size() * 4);
    });
    entries.set(Device_getFdSamplingFreq, +[](Device*, int s) { return board->stages[s].fs; });
    entries.set(Device_getFdSamplesCount, +[](Device*, int s) { return board->stages[s].n; });
    entries.set(Device_getPrescaler, +[](Device*) { return 1u; });
    // Stage 1 covers 10..500 Hz and stage 0 covers 500..10000 Hz. Offsets above stage 0's last
    // bin, at 5120 Hz, read that bin.
    StageTable& plan = meas_data.stages;
    plan.count = 2;
    plan.repeat = 1;
    plan.lower[0] = 500.0;
    plan.upper[0] = 1e4;
    plan.lower[1] = 10.0;
    plan.upper[1] = 500.0;
    PnMeasurementConfig& c = *configPNPtr;
    c.kphiA = c.kphiB = 40960.0;  // 1 V/rad each: G = 0 dB
    c.ifGain = 0.0;
    c.iterations = 1;
    c.correlations = 1;
    c.pointsPerDecade = 120;
    c.offsetStart = 10.0;
    c.offsetStop = 1e4;
    c.spurOmission = 0;
    c.smoothing = 0;
    // Marks the grid as needing a rebuild, so the first run builds it from offsetStart/offsetStop
    // and clears the flag.
    c.stagingStale = 1;
    meas_data.loopA.wn = -1.0;
  }
  void TearDown() override { board = nullptr; }
  std::vector<float> trace() const { return {meas_data.resultTrace, meas_data.resultTrace + meas_data.points}; }
  FakeBoard fake;
};

TEST(AcquisitionMath, GainCorrectionOfTheWorkedExample) {
  // Raising the last argument from 1 to 4 lowers the correction by 12.0412 dB, which is
  // 20·log10(4).
  EXPECT_NEAR(pn_measure_gainCorrection(19831.38, 17841.52, 48, 1), 41.24043911818085, 1e-9);
  EXPECT_NEAR(pn_measure_gainCorrection(19831.38, 17841.52, 48, 4), 29.199239291621602, 1e-9);
  EXPECT_TRUE(std::isfinite(pn_measure_gainCorrection(-1.0, 17841.52, 48, 0))) << "no Kphi: no infinity";
}

TEST(AcquisitionMath, DeembeddingUndoesTheLoopBelowTenTimesWn) {
  // wn = 2π·10. The expected dB values fall from about 40 at 1 Hz to about zero from 50 Hz on.
  const double wn = 2 * M_PI * 10;
  struct Case {
    double f, db;
  } const cases[] = {{1, 39.9987}, {5, 12.2634}, {10, 2.9226},   {20, 0.2222},
                     {50, 0.0},    {100, -0.0013}, {600, -0.00005}, {700, 0.0}};
  for (const Case& c : cases) EXPECT_NEAR(pn_measure_deembedDb(c.f, wn, 0.7, false, 0, 0), c.db, 1e-4) << c.f;
  // The low-noise references' term needs an offset of 3 Hz or more.
  const double big = 2 * M_PI * 5;  // wn above 18
  // 2.5 Hz is below the 3 Hz threshold, so flag 1 and flag 0 must match exactly. At 8 Hz the extra
  // term lowers the result.
  EXPECT_EQ(pn_measure_deembedDb(2.5, big, 0.7, false, 0, 1), pn_measure_deembedDb(2.5, big, 0.7, false, 0, 0));
  EXPECT_LT(pn_measure_deembedDb(8.0, big, 0.7, false, 0, 1), pn_measure_deembedDb(8.0, big, 0.7, false, 0, 0));
  // ALG 1C: (w + 2 pi) / w, and (w + 0.8 pi) / w above 40 dB IF gain.
  EXPECT_NEAR(pn_measure_deembedDb(1, wn, 0.7, true, 0, 0) - pn_measure_deembedDb(1, wn, 0.7, false, 0, 0),
              10 * std::log10(2.0), 1e-9);
  EXPECT_NEAR(pn_measure_deembedDb(1, wn, 0.7, true, 48, 0) - pn_measure_deembedDb(1, wn, 0.7, false, 0, 0),
              10 * std::log10(2.0 * 1.4), 1e-9);
}

TEST_F(AcquisitionTest, SmoothingWindowGrowsSlidesAndShrinks) {
  configPNPtr->smoothing = 1;
  configPNPtr->smoothingAperture = 1.0;  // 1000 points: W = 11, h = 5
  meas_data.points = 1000;
  std::vector<float> v(1000);
  // A spread pattern in −50..50, so every windowed mean differs from the point it replaces.
  for (int i = 0; i < 1000; ++i) v[size_t(i)] = float((i * 37) % 101) - 50.0f;
  std::copy(v.begin(), v.end(), meas_data.resultTrace);
  applySmoothing();
  auto mean = [&](int a, int b) {
    double s = 0;
    for (int i = a; i <= b; ++i) s += v[size_t(i)];
    return s / (b - a + 1);
  };
  // The end points are left as they are. The half-width grows one point at a time: point 1
  // averages 0..2 and point 3 averages 0..6. The interior uses the full 11 points, and the window
  // shrinks the same way at the far end.
  EXPECT_FLOAT_EQ(meas_data.resultTrace[0], v[0]);
  EXPECT_NEAR(meas_data.resultTrace[1], mean(0, 2), 1e-4);
  EXPECT_NEAR(meas_data.resultTrace[3], mean(0, 6), 1e-4);
  EXPECT_NEAR(meas_data.resultTrace[500], mean(495, 505), 1e-4);
  EXPECT_NEAR(meas_data.resultTrace[998], mean(997, 999), 1e-4);
  EXPECT_FLOAT_EQ(meas_data.resultTrace[999], v[999]);
}

TEST_F(AcquisitionTest, TraceIsTheInterpolatedSpectrumInDecibels) {
  measurePhaseNoise(nullptr);
  // 241 log-spaced points, point j at 10·1000^(j/240), so the last lands at 1e4 up to float
  // rounding.
  ASSERT_EQ(meas_data.points, 2 * 120 + 1);
  EXPECT_FLOAT_EQ(meas_data.offsets[0], 10.0f);
  EXPECT_NEAR(meas_data.offsets[240], 1e4f, 0.01f);
  const std::vector<float> t = trace();
  for (int j = 0; j < meas_data.points; ++j) {
    const double f = meas_data.offsets[j];
    // Points past the last bin of stage 0 (5120 Hz) read that bin.
    const double re = FakeBoard::noise(std::min(f, 5120.0));
    EXPECT_NEAR(t[size_t(j)], 10 * std::log10(std::hypot(re, 1e-9)), 2e-4) << f;
    // The imaginary trace is 10·log10(1e-9) = −90 at every offset.
    EXPECT_NEAR(meas_data.resultImagTrace[j], -90.0, 0.01) << f;
  }
  // One average × one correlation ÷ repeat 1 gives exactly one capture.
  EXPECT_EQ(fake.captures, 1);
  EXPECT_EQ(pn_measure_getPreliminaryCorrelationCount(nullptr), 1);
  EXPECT_EQ(pn_measure_getPreliminaryAverageCount(nullptr), 1);
}

TEST_F(AcquisitionTest, FirstPointBelowTheLastStagesBoundIsStillFilled) {
  // float(7.7) lies below the double 7.7 the plan starts at.
  configPNPtr->offsetStart = 7.7;
  meas_data.stages.lower[1] = 7.7;
  measurePhaseNoise(nullptr);
  ASSERT_LT(double(meas_data.offsets[0]), 7.7);
  // The point below the double bound still reads stage 1's noise and is not left unset.
  EXPECT_NEAR(meas_data.resultTrace[0], 10 * std::log10(FakeBoard::noise(meas_data.offsets[0])), 1e-3);
  for (int j = 0; j < meas_data.points; ++j) ASSERT_TRUE(std::isfinite(meas_data.resultTrace[j])) << j;
}

TEST_F(AcquisitionTest, StepsAveragesAndSavedCounts) {
  struct Case {
    int averages, correlations, repeat;
    // captures = averages × ⌊correlations / repeat⌋. In the first case that is 2 × ⌊5/2⌋ = 4, and
    // the saved correlation count is ⌊5/2⌋ × 2 = 4. Zero averages or too few correlations give no
    // captures and zero saved counts.
    int captures, savedCorrelations, savedAverages;
  } const cases[] = {
      {2, 5, 2, 4, 4, 2},  // c = 2, 4 per average; 5 is no multiple of 2
      {3, 1, 1, 3, 1, 3},
      {1, 1, 2, 0, 0, 0},  // correlations below the repeat factor
      {0, 10, 1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.averages << " " << c.correlations << " " << c.repeat);
    configPNPtr->iterations = c.averages;
    configPNPtr->correlations = c.correlations;
    meas_data.stages.repeat = c.repeat;
    fake.captures = 0;
    // A sentinel value, so a run with no capture is seen to leave the trace untouched.
    std::fill(meas_data.resultTrace, meas_data.resultTrace + 241, 7.0f);
    measurePhaseNoise(nullptr);
    EXPECT_EQ(fake.captures, c.captures);
    EXPECT_EQ(meas_data.prelimCorrelations, c.savedCorrelations);
    EXPECT_EQ(meas_data.prelimAverages, c.savedAverages);
    // The mean of the steps' spectra, whatever their number.
    const double want = c.captures ? 10 * std::log10(std::hypot(FakeBoard::noise(meas_data.offsets[120]), 1e-9)) : 7.0;
    EXPECT_NEAR(meas_data.resultTrace[120], want, 1e-3);
    // The accumulators must be zero after every run, whatever the number of captures.
    for (int j = 0; j < meas_data.points; ++j) ASSERT_EQ(meas_data.accum1Re[j], 0.0) << "accumulators cleared";
  }
}

TEST_F(AcquisitionTest, StopSkipsTheCapturesAndKeepsTheTraces) {
  std::fill(meas_data.resultTrace, meas_data.resultTrace + 241, 7.0f);
  configPNPtr->iterations = 3;
  // Set before the run, so the loop stops before any capture. It is cleared right after so later
  // runs are not affected.
  meas_data.stopRequested = 1;
  measurePhaseNoise(nullptr);
  meas_data.stopRequested = 0;
  EXPECT_EQ(fake.captures, 0);
  EXPECT_EQ(meas_data.resultTrace[5], 7.0f);
}

TEST_F(AcquisitionTest, ResultIsSignalledOnlyWhenRequested) {
  // 6 correlations ÷ repeat 2 = 3 steps per average, so the two runs below make 6 captures in
  // total.
  configPNPtr->correlations = 6;
  meas_data.stages.repeat = 2;
  const unsigned before = meas_data.resultGeneration;
  measurePhaseNoise(nullptr);
  EXPECT_EQ(meas_data.resultGeneration, before) << "nobody asked";
  // Asked during the first average: the first step saves and signals, once.
  pn_measure_triggerPreliminaryResult(nullptr);
  measurePhaseNoise(nullptr);
  EXPECT_EQ(meas_data.resultGeneration, before + 1);
  // The request is consumed by the step that served it.
  EXPECT_EQ(meas_data.prelimRequested, 0);
  EXPECT_EQ(fake.captures, 6);
}

TEST_F(AcquisitionTest, SpursAreThoseOfTheNoiseTrace) {
  // 3162.28 Hz is grid point 200 (10 Hz x 1000^(200/240)); the line covers
  // 3150 .. 3170 Hz and no other grid point.
  fake.spurAt = 3162.28;
  fake.fill();
  configPNPtr->spurOmission = 1;
  // The fill without its artificial noise.
  const SpurGaussian old = spur_detector_setGaussian(+[] { return 0.0f; });
  measurePhaseNoise(nullptr);
  // The previous source is put back, so other tests keep the artificial noise.
  spur_detector_setGaussian(old);
  void* freq = nullptr;
  void* level = nullptr;
  // Sizes are in bytes, so 4 means exactly one float: the single line.
  ASSERT_EQ(pn_measure_getSpurFreq(nullptr, &freq), 4);
  ASSERT_EQ(pn_measure_getSpurData(nullptr, &level), 4);
  EXPECT_NEAR(static_cast<float*>(freq)[0], 3162.28f, 0.01f);
  // The density 30 dB above the noise, over the stage's fs / N.
  const double density = 10 * std::log10(1000 * FakeBoard::noise(3162.28));
  // The line's density plus 10·log10(fs/N) = 10·log10(10240/513) gives its level.
  EXPECT_NEAR(static_cast<float*>(level)[0], density + 10 * std::log10(10240.0 / 513), 0.01);
  // Back near the noise: the points just above the line dip below the raised
  // running mean and are filled with it too, which keeps the fill a little high.
  EXPECT_NEAR(meas_data.resultTrace[200], 10 * std::log10(FakeBoard::noise(3162.28)), 1.0) << "filled";
  EXPECT_NEAR(meas_data.rawTrace[200], density, 0.01) << "the power trace keeps the line";
}

TEST_F(AcquisitionTest, GettersHandTheTracesWithTheirSizes) {
  measurePhaseNoise(nullptr);
  void* p = nullptr;
  // Each trace is 241 floats, reported as 241 × 4 bytes, and the pointer is the fixture's own
  // array.
  EXPECT_EQ(pn_measure_getSpectrumFreq(nullptr, &p), 241 * 4);
  EXPECT_EQ(p, meas_data.offsets);
  EXPECT_EQ(pn_measure_getSpectrumData(nullptr, &p), 241 * 4);
  EXPECT_EQ(p, meas_data.resultTrace);
  EXPECT_EQ(pn_measure_getSpectrumImagData(nullptr, &p), 241 * 4);
  EXPECT_EQ(p, meas_data.resultImagTrace);
  EXPECT_EQ(pn_measure_getSpectrumPowerData(nullptr, &p), 241 * 4);
  EXPECT_EQ(p, meas_data.rawTrace);
  configPNPtr->spotOffset = 1000.0;
  // The spot value at 1000 Hz is read from the trace, so it matches the noise there within the
  // grid's spacing.
  EXPECT_NEAR(pn_measure_getSpotSpectrumData(nullptr), 10 * std::log10(FakeBoard::noise(1000.0)), 0.05);
  // The device-table slot holds this very function.
  EXPECT_EQ(Automeasure_getPnSpectrumData, pn_measure_getSpectrumData) << "registered";
}

TEST_F(AcquisitionTest, LogGridIsKeptUntilTheGridChanges) {
  measurePhaseNoise(nullptr);
  const float first = meas_data.offsets[1];
  // The offsets stay as they were, because only the stale flag triggers a rebuild.
  configPNPtr->offsetStart = 20.0;  // without the grid-changed flag
  measurePhaseNoise(nullptr);
  EXPECT_EQ(meas_data.offsets[1], first);
  configPNPtr->stagingStale = 1;
  measurePhaseNoise(nullptr);
  EXPECT_FLOAT_EQ(meas_data.offsets[0], 20.0f);
  EXPECT_EQ(configPNPtr->stagingStale, 0);
}

TEST_F(AcquisitionTest, NativeGridTakesEveryBinOfEachStageBand) {
  configPNPtr->pointsPerDecade = 0;
  configPNPtr->offsetStop = 1000.0;
  measurePhaseNoise(nullptr);
  // Stage 1 (df = 1024 / 1026 Hz): bins 11 .. 500; stage 0 (df = 9.98 Hz): 51 .. 100.
  ASSERT_EQ(meas_data.points, 490 + 50);
  EXPECT_FLOAT_EQ(meas_data.offsets[0], float(11 * 1024.0 / 1026));
  EXPECT_FLOAT_EQ(meas_data.offsets[meas_data.points - 1], float(100 * 10240.0 / 1026));
}

// Constant input stays constant within 1 count, even at the ends. A single impulse at index 20
// spreads to 20±10, each output being 10000·tap/weight truncated, and is zero beyond that.
TEST(AcquisitionLowPass, KeepsConstantsAndSpreadsAnImpulse) {
  std::vector<int16_t> flat(100, 1000);
  lowPass10Percent(flat.data(), 100);
  for (int16_t v : flat) ASSERT_NEAR(v, 1000, 1) << "the taps are normalised at the ends too";
  std::vector<int16_t> pulse(41, 0);
  pulse[20] = 10000;
  lowPass10Percent(pulse.data(), 41);
  const double taps[11] = {-0.05301018365131711, -0.01854654066815328, -0.012987435714716455,
                           -9.957325483575241e-05, 0.01985187049142429, 0.0453240537591354,
                           0.07370708657120852, 0.10137235737208547, 0.12467042720004382,
                           0.14020037863681242, 0.14565030734120032};
  double weight = taps[10];
  // The weight is the centre tap plus twice each side tap, since the taps are symmetric around
  // index 10.
  for (int k = 0; k < 10; ++k) weight += 2 * taps[k];
  EXPECT_EQ(pulse[20], int16_t(std::trunc(10000 * taps[10] / weight)));
  EXPECT_EQ(pulse[10], int16_t(std::trunc(10000 * taps[0] / weight)));
  // Index 27 is 7 away from the centre, so it uses tap 10−7 = 3.
  EXPECT_EQ(pulse[27], int16_t(std::trunc(10000 * taps[3] / weight)));
  EXPECT_EQ(pulse[9], 0);
  std::vector<int16_t> big(32769, 5);
  big[0] = 100;
  // A length of 32769 is refused and the data is left as it was.
  lowPass10Percent(big.data(), 32769);
  EXPECT_EQ(big[0], 100) << "too large: unchanged";
}

}  // namespace
