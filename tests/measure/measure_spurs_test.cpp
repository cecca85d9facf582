// Spur detection on small hand-made traces.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "foundation/device_fptrs.h"
#include "measure/core/measure_data.h"
#include "measure/dsp/measure_spurs.h"
#include "tests/support/entry_overrides.h"

namespace {

// Used in place of the detector's random source, so filled points are set without random
// variation.
float noGaussian(void) { return 0.0f; }

// The detector's buffers and the spur list on the test's own storage, the
// fill without random numbers.
class SpurTest : public testing::Test {
 protected:
  // The detector's buffers and the spur list are pointed at this fixture's vectors. spurCount
  // starts at -1 so a test can see whether detection wrote it. The previous Gaussian source is
  // saved and restored in TearDown.
  void SetUp() override {
    spurDetector.spurs = reinterpret_cast<unsigned char*>(spurs_.data());
    spurDetector.original = original_.data();
    spurDetector.smoothed = smoothed_.data();
    spurDetector.deviation = deviation_.data();
    meas_data.spurOffsets = offsets_.data();
    meas_data.spurLevels = levels_.data();
    meas_data.spurCount = -1;
    oldGaussian_ = spur_detector_setGaussian(noGaussian);
  }
  void TearDown() override { spur_detector_setGaussian(oldGaussian_); }

  // A flat noise floor over a logarithmic axis from 10 Hz.
  void flat(int n, float level, double stop = 1e7) {
    trace.assign(size_t(n), level);
    axis.resize(size_t(n));
    for (int i = 0; i < n; ++i) axis[size_t(i)] = float(10.0 * std::pow(stop / 10.0, double(i) / (n - 1)));
  }
  // Runs detection with a null device on the whole trace and axis, changing the trace in place.
  void detect() { spur_detector_detectSpurs(nullptr, trace.data(), axis.data(), int(trace.size())); }

  std::vector<float> trace, axis;
  EntryOverrides entries;

 private:
  std::vector<int> spurs_ = std::vector<int>(1000);
  std::vector<float> original_ = std::vector<float>(MEAS_MAX_POINTS);
  std::vector<float> smoothed_ = std::vector<float>(MEAS_MAX_POINTS);
  std::vector<float> deviation_ = std::vector<float>(MEAS_MAX_POINTS);
  std::vector<float> offsets_ = std::vector<float>(MEAS_MAX_SPURS);
  std::vector<float> levels_ = std::vector<float>(MEAS_MAX_SPURS);
  SpurGaussian oldGaussian_ = nullptr;
};

TEST(SpurSmooth, MeanOverTheWindowClippedAtTheEnds) {
  const float in[] = {0, 3, 6, 9, 12};
  float out[5];
  // The window is clipped at the ends: out[0] = (0 + 3) / 2 = 1.5 and out[4] = (9 + 12) / 2 =
  // 10.5.
  smooth(in, out, 5, 2);  // half width 1
  const float want[] = {1.5f, 3, 6, 9, 10.5f};
  for (int i = 0; i < 5; ++i) EXPECT_FLOAT_EQ(out[i], want[i]) << i;
  smooth(in, out, 5, 1);  // half width 0: unchanged
  for (int i = 0; i < 5; ++i) EXPECT_FLOAT_EQ(out[i], in[i]) << i;
}

TEST(SpurPlan, FrequencyPlanFundamentals) {
  struct Case {
    double carrier;
    int prescaler;
    double plan;
  } const cases[] = {
      {3.6e9, 1, 300e6},     // (3.0, 3.9) GHz / 12
      {1e9, 1, 250e6},       // doubled to 4 GHz, / 16
      {100e6, 1, 100e6},     // 400 MHz and below stay
      {5.3e9, 1, 5.3e9 / 24},
      {20e9, 4, 5e9 / 16},   // the prescaler first
      {6.5e9, 1, 6.5e9},     // outside every band
  };
  // For 20 GHz with prescaler 4: 20e9 / 4 = 5e9, then / 16 = 312.5 MHz. 6.5 GHz is returned
  // unchanged.
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(spur_detector_planFrequency(c.carrier, c.prescaler), c.plan) << c.carrier;
}

// 51 MHz lies within 5 % of the 50 MHz line of a 300 MHz plan; 40 MHz does not. None of the listed
// offsets is near a line of the 250 MHz plan.
TEST(SpurPlan, OffsetsNearThePlanLinesAreTheInstrumentsOwn) {
  EXPECT_TRUE(spur_detector_nearPlanLine(300e6, 51e6)) << "within 5 % of 0.5 x 100 MHz";
  EXPECT_FALSE(spur_detector_nearPlanLine(300e6, 40e6));
  for (double offset : {100.0, 1e4, 1.0029e4, 1e6, 1e7, 5e7})
    EXPECT_FALSE(spur_detector_nearPlanLine(250e6, offset)) << offset;
}

TEST_F(SpurTest, ThresholdIsTruncatedWholeDecibels) {
  // 961 points: W = 33, h = 16. The bump lifts the running mean by 1/33 of
  // itself: 2.95 dB stands 2.86 dB above the mean, 3.1 dB stands 3.006.
  for (float bump : {2.95f, 3.1f}) {
    // The trace is rebuilt for each bump, so the second pass does not see the first bump.
    flat(961, -150.0f);
    trace[400] += bump;
    detect();
    if (bump < 3.0f) {
      EXPECT_FLOAT_EQ(trace[400], -150.0f + bump) << "2 dB after truncation is no candidate";
    } else {
      EXPECT_NEAR(trace[400], -150.0f, 0.01f) << "a candidate is filled";
    }
    // A filled candidate is not listed either, since it stands less than 5 dB above the fill.
    EXPECT_EQ(meas_data.spurCount, 0) << "not 5 dB above the fill";
  }
}

TEST_F(SpurTest, SpurIsListedAtItsOffsetAndTheTraceFilled) {
  // No stage entries are overridden here, so the listed level is the trace value itself.
  flat(721, -140.0f);
  trace[300] = -110.0f;
  detect();
  ASSERT_EQ(meas_data.spurCount, 1);
  EXPECT_EQ(meas_data.spurOffsets[0], axis[300]);
  EXPECT_FLOAT_EQ(meas_data.spurLevels[0], -110.0f) << "no rate known: the density stays";
  EXPECT_NEAR(trace[300], -140.0f, 0.1f);
}

// Stage 3's bin is 125e3 / 512 = 244.14 Hz, which is 23.876 dB. So -103.876 dBc/Hz + 23.876 dB =
// -80 dBc.
TEST_F(SpurTest, LevelIsConvertedOverTheBinWidthOfItsStage) {
  entries.set(Automeasure_getStageFromOffset, +[](Device*, double offset) { return offset > 1e4 ? 2 : 3; });
  entries.set(Device_getFdSamplingFreq, +[](Device*, int stage) { return stage == 3 ? 125e3 : 1.25e6; });
  entries.set(Device_getFdSamplesCount, +[](Device*, int) { return uint32_t(512); });
  flat(721, -140.0f);
  trace[300] = -103.876f;  // axis[300] lies below 10 kHz: stage 3
  ASSERT_LT(axis[300], 1e4f);
  detect();
  ASSERT_EQ(meas_data.spurCount, 1);
  EXPECT_NEAR(meas_data.spurLevels[0], -80.0f, 0.01f);
}

TEST_F(SpurTest, FlanksAndNeighboursMergeIntoOneSpur) {
  struct Case {
    const char* what;
    std::vector<std::pair<int, float>> raised;
    int peak;
  } const cases[] = {
      {"adjacent points, the higher wins", {{300, -120.0f}, {301, -110.0f}}, 301},
      {"a line with falling flanks", {{298, -134.0f}, {299, -125.0f}, {300, -110.0f}, {301, -126.0f}, {302, -135.0f}}, 300},
      {"equal pair, the earlier wins", {{400, -115.0f}, {401, -115.0f}}, 400},
  };
  // Each case starts from a fresh flat trace. Every raised point, flanks included, must end up
  // filled back near the -140 dB floor.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    flat(721, -140.0f);
    for (auto [i, v] : c.raised) trace[size_t(i)] = v;
    detect();
    ASSERT_EQ(meas_data.spurCount, 1);
    EXPECT_EQ(meas_data.spurOffsets[0], axis[size_t(c.peak)]);
    for (auto [i, v] : c.raised) EXPECT_NEAR(trace[size_t(i)], -140.0f, 0.5f) << i;
  }
}

// Point 10 lies within the first half window (h = 16), so it is never searched. A +-1 dB ripple
// from point 20 is not a spur, and the trace must come back bit for bit unchanged.
TEST_F(SpurTest, FirstHalfWindowIsNeverSearchedAndNoiseIsNoSpur) {
  flat(961, -150.0f);
  trace[10] = -120.0f;  // below h = 16
  // a ripple of +-1 dB is noise
  for (size_t i = 20; i < trace.size(); ++i) trace[i] += (i % 2) ? 1.0f : -1.0f;
  const std::vector<float> before = trace;
  detect();
  EXPECT_EQ(meas_data.spurCount, 0);
  EXPECT_EQ(trace, before);
}

TEST_F(SpurTest, SpursNearThePlanLinesAreDropped) {
  // A 3.6 GHz carrier plans to 300 MHz, so the spur near 51 MHz falls within 5 % of the 50 MHz
  // line and is dropped. The one near 40 MHz is kept.
  entries.set(Automeasure_config_getFrequency, +[](Device*) { return 3.6e9; });
  // The axis runs to 100 MHz so both 40 MHz and 51 MHz lie on it. The loop picks the nearest grid
  // point to each.
  flat(721, -140.0f, 1e8);
  int near51 = 0, near40 = 0;
  for (int i = 0; i < 721; ++i) {
    if (std::fabs(axis[size_t(i)] - 51e6f) < std::fabs(axis[size_t(near51)] - 51e6f)) near51 = i;
    if (std::fabs(axis[size_t(i)] - 40e6f) < std::fabs(axis[size_t(near40)] - 40e6f)) near40 = i;
  }
  trace[size_t(near51)] = -100.0f;
  trace[size_t(near40)] = -100.0f;
  detect();
  ASSERT_EQ(meas_data.spurCount, 1);
  EXPECT_EQ(meas_data.spurOffsets[0], axis[size_t(near40)]);
}

}  // namespace
