// The phase-noise sequence end to end on the simulated instrument: search,
// power, Kphi, lock, IF gain and acquisition through the measurement
// thread, the answer compared with the virtual DUT.
#include <algorithm>
#include <cmath>
#include <string>

#include "foundation/testset.h"
#include "measure/modes/pn_measure.h"
#include "sim/boards/beat_physics.h"
#include "sim/dut/dut.h"
#include "sim/sampling/sampling_pn.h"
#include "tests/measure/pn_e2e_fixture.h"
#include "tests/support/fixture_serials.h"

namespace {

struct Build {
  const char* name;
  const char* sn;
};

const Build kBuilds[] = {
    {"ALG3C", "220-339316F12-0001"},
    {"ALG3A", "250-327315D12-0001"},
    {"ALG2D", "220-336116B10-0001"},
    {"ALG2C", "220-335316C12-0001"},
};

class PnRun : public PnEndToEndTest, public testing::WithParamInterface<Build> {};

TEST_P(PnRun, PresentDutMeasuresItsProfile) {
  startInstrument(GetParam().sn, "frequency 1e9\npower 0\n");
  // The carrier, its power and the integral over 100 Hz..1 MHz after every
  // saved result.
  const TestSetItem items[] = {{1, -1.0}, {2, -1.0}, {4, -1.0}, {TESTSET_TYPE_END, -1.0}};
  ASSERT_EQ(configPN_setTestSetDefinition(device, items), 0);
  configPN.functionStart = 100;
  configPN.functionStop = 1e6;
  ASSERT_EQ(runPn(), 0);
  const Trace t = trace();
  ASSERT_GT(t.points, 400);
  const std::vector<DutPoint> profile = sim_dut().settings().pn;
  const double loopHz = meas_data.loopA.wn / (2 * M_PI);
  ASSERT_GT(loopHz, 1.0);
  int checked = 0;
  for (int i = 0; i < t.points; ++i) {
    if (t.axis[i] <= 2 * loopHz) continue;
    ++checked;
    ASSERT_NEAR(t.values[i], dut_profileAt(profile, t.axis[i]), 0.5) << t.axis[i] << " Hz";
  }
  EXPECT_GT(checked, 400);
  EXPECT_EQ(configPN.carrierFrequency, 1e9);
  // Kphi is the beat the boards make at 0 dB of IF gain, less the slope
  // estimate's known low bias (a skipped first crossing: up to 1/n).
  const SimBeat beat = sim_physicsBeat();
  EXPECT_NEAR(configPN.kphiA, beat.amplitude[0], beat.amplitude[0] * 0.03);
  EXPECT_NEAR(configPN.kphiB, beat.amplitude[1], beat.amplitude[1] * 0.03);
  for (double s : {tFsearch, tKphi, tLock, tGain, tMeas}) EXPECT_GT(s, 0.0);
  // -20 dB per decade through -60 dBc/Hz at 10 Hz: L = 1e-4 / f^2.
  const double integral = 10 * std::log10(1e-4 * (1 / 100.0 - 1 / 1e6));
  EXPECT_EQ(configPN.testSetResults[0], configPN.carrierFrequency);
  EXPECT_EQ(configPN.testSetResults[1], configPN.carrierPower);
  EXPECT_NEAR(configPN.testSetResults[1], 0.0, 1.0);
  EXPECT_NEAR(configPN.testSetResults[2], integral, 0.3);
}

// The DUT's power changed since the last run (or the last search failed and
// left -40 dBm): the input stage must be set for this run's carrier, not
// the power the record still holds. ALG 3A with +10 dBm and the preamplifier
// left on by 0 dBm overdrives the beat (the trace ends 0.6 dB high, up to
// 1 dB); ALG 2D at -20 dBm with it left off by +10 dBm finds no beat.
struct PowerChange {
  const char* name;
  const char* sn;
  double dutPower, lastPower;
};
const PowerChange kPowerChanges[] = {
    {"ALG3A_up", "250-327315D12-0001", 10.0, 0.0},
    {"ALG3A_after_failed_search", "250-327315D12-0001", 10.0, -40.0},
    {"ALG2D_down", "220-336116B10-0001", -20.0, 10.0},
};

class PnRunAfterPowerChange : public PnEndToEndTest, public testing::WithParamInterface<PowerChange> {};

TEST_P(PnRunAfterPowerChange, InputStageFollowsThisRunsPower) {
  const PowerChange& c = GetParam();
  startInstrument(c.sn, "frequency 1e9\npower " + std::to_string(c.dutPower) + "\n");
  configPN.carrierPower = c.lastPower;
  ASSERT_EQ(runPn(), 0);
  EXPECT_NEAR(configPN.carrierPower, c.dutPower, 0.5);
  const Trace t = trace();
  ASSERT_GT(t.points, 400);
  if (c.dutPower < 0) return;  // the level of a weak carrier's trace is not what this checks
  const std::vector<DutPoint> profile = sim_dut().settings().pn;
  const double loopHz = meas_data.loopA.wn / (2 * M_PI);
  for (int i = 0; i < t.points; ++i) {
    if (t.axis[i] <= 2 * loopHz) continue;
    ASSERT_NEAR(t.values[i], dut_profileAt(profile, t.axis[i]), 0.3) << t.axis[i] << " Hz";
  }
}

struct Outcome {
  const char* name;
  const char* dut;
  double factorB;  // channel B's beat against A's
  int code;
};

const Outcome kOutcomes[] = {
    {"switched_off", "present 0\n", 1.0, -131272},
    {"unequal_beats", "frequency 1e9\n", 0.1, -196808},
    {"beats_within_ratio", "frequency 1e9\n", 1.3, 0},
};
// A loop that never locks runs out every attempt's pass limit: about half a
// minute per run (minutes under the sanitizers), so on one build: a family-1
// board here, the 3C's loop in measure_beat_sim_test.
const Outcome kNeverLocks = {"never_locks", "frequency 1e9\nlock 0\n", 1.0, -262344};
const Build kNeverLocksBuilds[] = {kBuilds[2]};

class PnRunEnds : public PnEndToEndTest, public testing::WithParamInterface<std::tuple<Build, Outcome>> {
 protected:
  void TearDown() override {
    sim_setBeatAmplitudeFactor(1, 1.0);
    PnEndToEndTest::TearDown();
  }
};

TEST_P(PnRunEnds, EndsWithItsCode) {
  const auto& [build, f] = GetParam();
  startInstrument(build.sn, f.dut);
  sim_setBeatAmplitudeFactor(1, f.factorB);
  // An earlier run's test-set values.
  std::fill(configPN.testSetResults, configPN.testSetResults + TESTSET_CAPACITY, 7.0);
  EXPECT_EQ(runPn(), f.code);
  if (f.code) {
    EXPECT_EQ(meas_data.points, 0) << "no trace from a failed run";
    EXPECT_EQ(std::count(configPN.testSetResults, configPN.testSetResults + TESTSET_CAPACITY, 0.0), TESTSET_CAPACITY)
        << "no test-set values of an earlier run";
  } else {
    EXPECT_GT(meas_data.points, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, PnRun, testing::ValuesIn(kBuilds),
                         [](const testing::TestParamInfo<Build>& i) { return std::string(i.param.name); });
std::string outcomeName(const testing::TestParamInfo<std::tuple<Build, Outcome>>& i) {
  return std::string(std::get<0>(i.param).name) + "_" + std::get<1>(i.param).name;
}
INSTANTIATE_TEST_SUITE_P(Builds, PnRunAfterPowerChange, testing::ValuesIn(kPowerChanges),
                         [](const testing::TestParamInfo<PowerChange>& i) { return std::string(i.param.name); });
INSTANTIATE_TEST_SUITE_P(Builds, PnRunEnds, testing::Combine(testing::ValuesIn(kBuilds), testing::ValuesIn(kOutcomes)),
                         outcomeName);
INSTANTIATE_TEST_SUITE_P(Families, PnRunEnds,
                         testing::Combine(testing::ValuesIn(kNeverLocksBuilds), testing::Values(kNeverLocks)), outcomeName);

}  // namespace
