// The stage planners against worked vectors, the coverage of the offset grid
// by the plan, the stage lookup and the plan's hand-over to the board.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "foundation/device_fptrs.h"
#include "measure/core/measure_config.h"
#include "measure/core/measure_data.h"
#include "measure/core/measure_planner.h"
#include "tests/support/entry_overrides.h"

namespace {

using Band = std::pair<double, double>;

// Plans a record with offset start x and correlations c as the active one.
class PlannerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = configPNPtr;
    configPNPtr = &record_;
  }
  void TearDown() override { configPNPtr = saved_; }
  // Sets the offset start and correlation count on the active record, then runs the chosen planner
  // on a new table: the nine-stage planner with a null device, or the eight-stage one.
  StageTable plan(double x, int c, bool nine) {
    record_.offsetStart = x;
    record_.correlations = c;
    StageTable t;
    if (nine)
      getStaging_9stages(nullptr, &t);
    else
      getStaging(&t);
    return t;
  }
  // Value-initialised, so every field that plan() does not set reads as zero for the planners.
  PnMeasurementConfig record_{};
  // The active-record pointer from before the test, put back in TearDown so later tests never see
  // this fixture's record once it is destroyed.
  PnMeasurementConfig* saved_ = nullptr;
};

// Checks a plan against expected values. The count is asserted first so the band loop never reads
// past the used stages. Correlations are compared only for as many entries as the caller gives:
// the eight-stage rows give all eight, the nine-stage rows only the used ones. The band list must
// have exactly count entries.
void expectPlan(const StageTable& t, int count, int repeat, const std::vector<int>& correlations,
                const std::vector<Band>& bands) {
  ASSERT_EQ(t.count, count);
  EXPECT_EQ(t.repeat, repeat);
  for (size_t k = 0; k < correlations.size(); ++k) EXPECT_EQ(t.correlations[k], correlations[k]) << "stage " << k;
  ASSERT_EQ(bands.size(), size_t(count));
  for (int k = 0; k < count; ++k) {
    EXPECT_DOUBLE_EQ(t.lower[k], bands[size_t(k)].first) << "stage " << k;
    EXPECT_DOUBLE_EQ(t.upper[k], bands[size_t(k)].second) << "stage " << k;
  }
}

// The decade bands of stages 0 .. n-1, 5e6-5e7 first.
std::vector<Band> decades(int n) {
  std::vector<Band> b;
  for (int k = 0; k < n; ++k) b.push_back({5 * std::pow(10.0, 6 - k), 5 * std::pow(10.0, 7 - k)});
  return b;
}
// The planner's own decade bands for the first n stages, followed by the row's bands for the lower
// stages.
std::vector<Band> decadesThen(int n, std::vector<Band> tail) {
  std::vector<Band> b = decades(n);
  b.insert(b.end(), tail.begin(), tail.end());
  return b;
}

// Row x = 10, c = 10 uses six stages with repeat 10. Stages 0-4 keep their decade bands down to
// 500 .. 5e3. Stage 5's band starts at the offset start, 10 .. 500. Stages 6 and 7 are unused but
// still filled.
TEST_F(PlannerTest, EightStageVectors) {
  struct Row {
    double x;
    int c, count, repeat;
    std::vector<int> correlations;  // all eight, after the division by repeat
    int fft6, fft7;
    std::vector<Band> bands;
  };
  const Row rows[] = {
      {10, 10, 6, 10, {90000, 10000, 1000, 100, 10, 1, 118, 1}, 512, 512, decadesThen(5, {{10, 500}})},
      {0.5, 3, 8, 3, {300000, 200000, 20000, 2000, 200, 20, 28, 1}, 128, 128, decadesThen(6, {{2, 50}, {0.5, 2}})},
      {100, 100, 5, 10, {90000, 10000, 1000, 100, 10, 1, 1180, 10}, 512, 512, decadesThen(4, {{100, 5e3}})},
      {0.01, 10, 8, 10, {90000, 90000, 50000, 10000, 3200, 320, 478, 1}, 128, 2048,
       decadesThen(6, {{2, 50}, {0.01, 2}})},
      {5, 10, 7, 10, {90000, 50000, 5000, 500, 50, 5, 1, 1}, 128, 2, decadesThen(6, {{1, 50}})},
      {1, 1, 8, 1, {900000, 100000, 10000, 1000, 100, 10, 13, 1}, 128, 64, decadesThen(6, {{5, 50}, {1, 5}})},
      {1000, 10, 4, 1, {10000, 1000, 100, 10, 1, 1, 1180, 10}, 512, 512, decadesThen(3, {{1000, 5e4}})},
      {5000, 10, 4, 1, {10000, 1000, 100, 10, 1, 1, 1180, 10}, 512, 512, decadesThen(3, {{1000, 5e4}})},
      // The last used stage reaches down to the offset start, below its
      // table bound (1e4, 10 and 100 Hz here).
      {5001, 10, 3, 1, {1000, 100, 10, 1, 1, 1, 1180, 10}, 512, 512, decadesThen(2, {{5001, 5e5}})},
      {7, 10, 6, 10, {90000, 10000, 1000, 100, 10, 1, 118, 1}, 512, 512, decadesThen(5, {{7, 500}})},
      {60, 10, 5, 10, {10000, 1000, 100, 10, 1, 1, 118, 1}, 512, 512, decadesThen(4, {{60, 5e3}})},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE("x=" + std::to_string(r.x) + " c=" + std::to_string(r.c));
    const StageTable t = plan(r.x, r.c, false);
    expectPlan(t, r.count, r.repeat, r.correlations, r.bands);
    // For every row the eight-stage planner gives 512 points to stages 0-5; only stages 6 and 7
    // vary.
    for (int k = 0; k < 6; ++k) EXPECT_EQ(t.fftLength[k], 512);
    EXPECT_EQ(t.fftLength[6], r.fft6);
    EXPECT_EQ(t.fftLength[7], r.fft7);
  }
}

TEST_F(PlannerTest, NineStageVectors) {
  struct Row {
    double x;
    int c, count, repeat;
    std::vector<int> correlations;  // stages 0 .. count-1
    std::vector<int> fft;
    std::vector<Band> bands;
  };
  const Row rows[] = {
      // Divided in double precision: 20833 in stage 0, not 20000.
      {10, 10, 6, 10, {20833, 16666, 1666, 166, 50, 10}, {4096, 512, 512, 512, 512, 256},
       decadesThen(5, {{10, 500}})},
      // Correlations play no part below 10 Hz.
      {1, 10, 7, 1, {62500, 50000, 5000, 500, 150, 15, 1}, {4096, 512, 512, 512, 512, 512, 256},
       decadesThen(6, {{1, 50}})},
      {1000, 10, 4, 10, {625, 500, 50, 10}, {4096, 512, 512, 256}, decadesThen(3, {{1000, 5e4}})},
      {0.01, 10, 9, 1, {100000, 100000, 100000, 50000, 15000, 1500, 150, 15, 1},
       {4096, 512, 512, 512, 512, 512, 512, 512, 256}, decadesThen(6, {{0.8, 50}, {0.08, 0.8}, {0.01, 0.08}})},
      {0.1, 10, 8, 1, {100000, 100000, 50000, 5000, 1500, 150, 15, 1}, {4096, 512, 512, 512, 512, 512, 512, 256},
       decadesThen(6, {{0.8, 50}, {0.1, 0.8}})},
      {100, 1000, 5, 100, {20833, 16666, 1666, 166, 100}, {4096, 512, 512, 512, 256}, decadesThen(4, {{100, 5e3}})},
      {1e6, 10, 1, 10, {10}, {2048}, {{1e6, 5e7}}},
      // Below the last selection value the last stage takes the rest.
      {0.005, 10, 9, 1, {100000, 100000, 100000, 50000, 15000, 1500, 150, 15, 1},
       {4096, 512, 512, 512, 512, 512, 512, 512, 256}, decadesThen(6, {{5, 50}, {0.5, 5}, {0.005, 0.5}})},
  };
  // Fixed per stage whatever the offset start: 250 MHz in stage 0, then 12.5 MHz, then one tenth
  // per stage down to 1.25 Hz in stage 8.
  const double rates[] = {250e6, 12.5e6, 1.25e6, 125e3, 12.5e3, 1250, 125, 12.5, 1.25};
  for (const Row& r : rows) {
    SCOPED_TRACE("x=" + std::to_string(r.x) + " c=" + std::to_string(r.c));
    const StageTable t = plan(r.x, r.c, true);
    expectPlan(t, r.count, r.repeat, r.correlations, r.bands);
    for (int k = 0; k < r.count; ++k) {
      EXPECT_EQ(t.fftLength[k], r.fft[size_t(k)]) << "stage " << k;
      EXPECT_DOUBLE_EQ(t.sampleRate[k], rates[k]) << "stage " << k;
    }
  }
}

// The acquisition puts a grid point into the first stage, from the lowest,
// whose lower bound it reaches (stage 0 also above its upper bound): every
// point from the offset start on must find a used stage whose band holds it.
TEST_F(PlannerTest, EveryGridPointFallsInAStage) {
  // Values on and between the decade bounds, plus pairs just either side of the 5000 Hz row (5000,
  // 5001, 9999), for each planner and three correlation counts.
  const double starts[] = {0.01, 0.03, 0.05, 0.07, 0.1, 0.3, 0.5, 0.7, 1,    3,    5,    7,
                           10,   20,   50,   60,   100, 300, 500, 700, 1000, 5000, 5001, 9999};
  for (bool nine : {false, true})
    for (double x : starts)
      for (int c : {1, 10, 1000}) {
        SCOPED_TRACE(std::string(nine ? "nine" : "eight") + " x=" + std::to_string(x) + " c=" + std::to_string(c));
        const StageTable t = plan(x, c, nine);
        // Basic rules for every plan: at least one stage, repeat at least 1, and at least one
        // correlation in each used stage.
        ASSERT_GE(t.count, 1);
        EXPECT_GE(t.repeat, 1);
        for (int k = 0; k < t.count; ++k) EXPECT_GE(t.correlations[k], 1) << "stage " << k;
        // Stop lies above stage 0's upper bound of 5e7, so the grid also tests the rule that stage
        // 0 takes offsets above its band.
        const double stop = 100e6;
        const int points = 1200;
        for (int i = 0; i < points; ++i) {
          // A logarithmic grid: i = 0 gives exactly x, i = 1199 gives 100 MHz.
          const double f = x * std::pow(stop / x, double(i) / (points - 1));
          const int s = stageFromOffset(t, f);
          ASSERT_LT(s, t.count) << f;
          ASSERT_LE(t.lower[s], f) << "offset " << f << " stage " << s;
          // The upper bound is checked only from stage 1 on, because stage 0 also holds points
          // above its band.
          if (s > 0) {
            ASSERT_LE(f, t.upper[s]) << "offset " << f << " stage " << s;
          }
        }
      }
}

TEST_F(PlannerTest, StageOfAnOffset) {
  // Stage 5 spans 10 .. 500 here. The nine-stage table ends with 0.01 .. 0.08 in stage 8.
  const StageTable eight = plan(10, 10, false);
  const StageTable nine = plan(0.01, 10, true);
  struct Row {
    const StageTable* t;
    double offset;
    int stage;
  };
  // 1e6 lies in 5e5 .. 5e6, so stage 1. At 5e6, the bound shared by stages 0 and 1, stage 0 wins.
  // 2e8 is above every band and goes to stage 0.
  const Row rows[] = {
      {&eight, 1e6, 1}, {&eight, 5e6, 0}, {&eight, 20e6, 0}, {&eight, 2e8, 0}, {&eight, 10, 5},
      // In no used band: the nearest one, never an unused stage.
      {&eight, 7, 5}, {&eight, 0.0, 5},
      // The ninth stage is searched too.
      {&nine, 0.05, 8}, {&nine, 0.5, 7}, {&nine, 0.001, 8}, {&nine, 1e3, 4},
  };
  for (const Row& r : rows) EXPECT_EQ(stageFromOffset(*r.t, r.offset), r.stage) << r.offset;
  // A zero-initialised table gives stage 0.
  EXPECT_EQ(stageFromOffset(StageTable{}, 100.0), 0);
}

// ---- Hand-over to the board ------------------------------------------------

std::vector<std::string> calls;
// Returned by the stubbed stage-maximum entry: 9 makes config_staging use the nine-stage plan, 8
// the eight-stage one.
int stagesMax = 9;

class StagingTest : public PlannerTest {
 protected:
  // The base SetUp runs first so the fixture's record is active before any staging. Each setter
  // stub logs its arguments and returns 0 through a comma expression.
  void SetUp() override {
    PlannerTest::SetUp();
    calls.clear();
    entries.set(Device_getFdStagesMax, +[](Device*) { return stagesMax; });
    entries.set(Device_setFdStages, +[](Device*, int n) { return calls.push_back("stages " + std::to_string(n)), 0; });
    entries.set(Device_setFdCorrelations, +[](Device*, int k, int n) {
      return calls.push_back("corr " + std::to_string(k) + " " + std::to_string(n)), 0;
    });
    entries.set(Device_setFdSamplesCount, +[](Device*, int k, int n) {
      return calls.push_back("fft " + std::to_string(k) + " " + std::to_string(n)), 0;
    });
    entries.set(Device_setFdChannelCrosscorrelation, +[](Device*) { return calls.push_back("cross"), 0; });
    entries.set(Device_setFdChannelAOnly, +[](Device*) { return calls.push_back("A"), 0; });
  }
  EntryOverrides entries;
};

// With stagesMax 9 the board receives the nine-stage plan for x = 1000, c = 10: the same
// correlations and FFT lengths as that NineStageVectors row. The stage count is sent first, then
// correlations and FFT length for each stage in turn, and the channel last.
TEST_F(StagingTest, SendsThePlanOfTheBoardsPlanner) {
  record_.offsetStart = 1000;
  record_.correlations = 10;
  record_.measurementMethod = METHOD_CROSS_CORRELATION;
  stagesMax = 9;
  EXPECT_EQ(config_staging(nullptr), 0);
  EXPECT_EQ(calls, (std::vector<std::string>{"stages 4", "corr 0 625", "fft 0 4096", "corr 1 500", "fft 1 512",
                                             "corr 2 50", "fft 2 512", "corr 3 10", "fft 3 256", "cross"}));
  // The plan that was sent is also kept in meas_data.stages.
  EXPECT_EQ(meas_data.stages.count, 4);
  EXPECT_EQ(meas_data.stages.repeat, 10);

  calls.clear();
  // With stagesMax 8, the eight-stage row for x = 1000 is sent instead: four stages with repeat 1,
  // 10000 correlations in stage 0, and 512 points in stage 3. That makes one count call, eight
  // per-stage calls and one channel call.
  stagesMax = 8;
  config_staging(nullptr);
  ASSERT_EQ(calls.size(), 1 + 2 * 4 + 1u);
  EXPECT_EQ(calls[0], "stages 4");
  EXPECT_EQ(calls[1], "corr 0 10000");
  EXPECT_EQ(calls[8], "fft 3 512");
  EXPECT_EQ(meas_data.stages.repeat, 1);
  // The stored eight-stage plan carries no sample rate.
  EXPECT_DOUBLE_EQ(meas_data.stages.sampleRate[0], 0.0);
}

// The last call sent selects the channel: single and DUT measurements use channel A only, cross
// correlation uses both.
TEST_F(StagingTest, ChannelFollowsTheMethod) {
  record_.offsetStart = 10;
  record_.correlations = 10;
  const std::pair<int, const char*> rows[] = {
      {METHOD_SINGLE, "A"}, {METHOD_DUT, "A"}, {METHOD_CROSS_CORRELATION, "cross"}};
  for (const auto& [method, channel] : rows) {
    calls.clear();
    record_.measurementMethod = method;
    config_staging(nullptr);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), channel) << method;
  }
}

// After staging has stored the nine-stage plan for 0.01 Hz, the registered lookup entry answers
// from it. 0.05 falls in stage 8's band 0.01 .. 0.08, and 1e6 falls in stage 1's band 5e5 .. 5e6.
TEST_F(StagingTest, LookupEntryReadsTheSentPlan) {
  record_.offsetStart = 0.01;
  record_.correlations = 10;
  stagesMax = 9;
  config_staging(nullptr);
  registerPlannerFunctions();
  ASSERT_TRUE(DEVICE_REGISTERED(Automeasure_getStageFromOffset));
  EXPECT_EQ(Automeasure_getStageFromOffset(nullptr, 0.05), 8);
  EXPECT_EQ(Automeasure_getStageFromOffset(nullptr, 1e6), 1);
}

}  // namespace
