// Tuning, RF and the LO outputs against the simulated boards: which boards a
// call reaches, what the synthesizer models put out, the DUT relay and the
// counter multiplexers, the counts.
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "device/device.h"
#include "foundation/device_fptrs.h"
#include "foundation/vlhooks.h"
#include "platform/clock.h"
#include "sim/boards/model_ALG.h"
#include "sim/boards/model_DutSupply.h"
#include "sim/boards/model_IS.h"
#include "sim/boards/model_IS6G.h"
#include "sim/bus/spibus.h"
#include "sim/sampling/sampling_counter.h"
#include "sim/wiring.h"
#include "tests/device/device_fixture.h"
#include "tests/support/fixture_serials.h"

namespace {

vlfreq hz(int64_t v) { return vlfreq{v, 0}; }

double toHz(const vlfreq& f) {
  double v = 0;
  vlfreq2double(&f, &v);
  return v;
}

bool touched(const std::set<std::string>& boards, const char* board) { return boards.count(board) != 0; }

double lo(int board) { return sim_isBoard(board) ? sim_isBoard(board)->loFrequency() : -1.0; }

// The IS boards in the order the bus log reached them, a run of frames to one
// board counted once.
std::vector<std::string> isBoardsInOrder() {
  std::map<int, std::string> boardOf;
  for (const SpiSlave& s : sim_bus().inventory())
    for (const char* board : {"IS A", "IS B"})
      if (s.label.find(board) != std::string::npos) boardOf[int(s.addr)] = board;
  std::vector<std::string> order;
  for (const SpiLogEntry& e : sim_bus().log()) {
    auto it = boardOf.find(e.slave);
    if (it != boardOf.end() && (order.empty() || order.back() != it->second)) order.push_back(it->second);
  }
  return order;
}

class TuningTest : public DeviceTest {
 protected:
  Device* startBuild(const char* name) {
    Device* d = start(fixtureSerialOf(name));
    sim_bus().setLogCapacity(1 << 20);
    sim_bus().clearLog();
    return d;
  }
};

}  // namespace

// With RF off the IS boards are not reached; RF on switches them on, and a
// tuning with RF on moves them to the ALG board's mixer frequency.
struct RfBuild {
  const char* build;
  bool loKnown;  // the IS model locks here without a reference set up
};
class SetFrequencyByBuild : public TuningTest, public testing::WithParamInterface<RfBuild> {};

TEST_P(SetFrequencyByBuild, ReachesTheIsBoardsOnlyWhileRfIsOn) {
  Device* d = startBuild(GetParam().build);
  const bool loKnown = GetParam().loKnown;
  ASSERT_EQ(d->rfEnabled, 0);
  const vlfreq f = hz(2'345'000'000);
  EXPECT_EQ(Device_setFrequency(d, &f), 0);
  std::set<std::string> boards = sim_boardsTouched();
  EXPECT_TRUE(touched(boards, "ALG A"));
  EXPECT_TRUE(touched(boards, "ALG B"));
  EXPECT_FALSE(touched(boards, "IS A"));
  EXPECT_FALSE(touched(boards, "IS B"));
  EXPECT_EQ(toHz(*Device_getFrequency(d)), 2.345e9);
  EXPECT_FALSE(sim_bus().log(0xE00E).empty());

  EXPECT_EQ(Device_enableRf(d), 0);
  EXPECT_EQ(d->rfEnabled, 1);
  EXPECT_EQ(d->selectedAlg, &d->algA);
  if (loKnown) {
    // On at the frequency the start-up left them at, not at the new one.
    EXPECT_NEAR(lo(0), 100e6, 1.0);
    EXPECT_NEAR(lo(1), 100e6, 1.0);
  }
  sim_bus().clearLog();
  EXPECT_EQ(Device_setFrequency(d, &f), 0);
  boards = sim_boardsTouched();
  EXPECT_TRUE(touched(boards, "IS A"));
  EXPECT_TRUE(touched(boards, "IS B"));
  if (loKnown) {
    const double mixer = toHz(TAVO20G_ALG_getFrequencyMixer(&d->algA));
    EXPECT_NEAR(lo(0), mixer, 1.0);
    EXPECT_NEAR(lo(1), mixer, 1.0);
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, SetFrequencyByBuild,
                         testing::Values(RfBuild{"TAVO20G_IS2A", true}, RfBuild{"TAVO20G_IS2C", true},
                                         RfBuild{"TAVO20G_newest", false}, RfBuild{"TAVO20G_oldest", false}),
                         [](const testing::TestParamInfo<RfBuild>& i) { return std::string(i.param.build); });

// A 2x board that misses lock is tried up to five times; after the fifth
// miss board B stays untouched and no I/O update follows.
TEST_F(TuningTest, SetFrequencyRetriesA2xBoardFiveTimes) {
  Device* d = startBuild("TAVO20G_IS2A");
  ASSERT_EQ(Device_enableRf(d), 0);
  struct Case {
    int misses;
    int result;
  } cases[] = {{4, 0}, {5, -200}};
  int64_t target = 3'000'000'000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.misses);
    const double bBefore = lo(1);
    sim_isBoard(0)->setUnlockedCalibrations(c.misses);
    sim_bus().clearLog();
    const vlfreq f = hz(target += 10'000'000);
    EXPECT_EQ(Device_setFrequency(d, &f), c.result);
    const std::set<std::string> boards = sim_boardsTouched();
    EXPECT_EQ(touched(boards, "IS B"), c.result == 0);
    if (c.result == 0) {
      EXPECT_NEAR(lo(0), double(target), 1.0);
      EXPECT_NEAR(lo(1), double(target), 1.0);
      EXPECT_FALSE(sim_bus().log(0xE00E).empty());
    } else {
      EXPECT_EQ(lo(1), bBefore);
    }
  }
}

// The relay and the counter multiplexers follow the DUT path from ALG 2B on;
// earlier boards leave both and relaysLow alone.
struct RelayBuild {
  const char* build;
  bool switches;
};
class DutRelayByAlg : public TuningTest, public testing::WithParamInterface<RelayBuild> {};

TEST_P(DutRelayByAlg, RelayAndCounterMuxFollowTheDutPath) {
  Device* d = startBuild(GetParam().build);
  DutSupplyModel* supply = sim_dutSupply();
  ASSERT_NE(supply, nullptr);
  for (int64_t f : {int64_t(100'000'000), int64_t(10'000'000'000)}) {
    SCOPED_TRACE(f);
    // A known state the call must leave or change.
    TAVO_DUT_SUPPLY_setDutRelayHigh(&d->dutSupply);
    d->relaysLow = 7;
    const vlfreq v = hz(f);
    EXPECT_EQ(Device_setFrequency(d, &v), 0);
    const int path = TAVO20G_ALG_getDUTPath(&d->algA);
    if (!GetParam().switches) {
      EXPECT_EQ(d->relaysLow, 7);
      EXPECT_FALSE(supply->relayLow());
      continue;
    }
    EXPECT_EQ(d->relaysLow, path == 0 ? 1 : 0);
    EXPECT_EQ(supply->relayLow(), path == 0);
    for (unsigned base : {160u, 176u}) {
      AlgBoardModel* alg = sim_chipAt<AlgBoardModel>(base);
      ASSERT_NE(alg, nullptr);
      EXPECT_EQ(alg->switches().counterMuxDut, path != 0) << base << " path " << path;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, DutRelayByAlg,
                         testing::Values(RelayBuild{"TAVO20G_oldest", false}, RelayBuild{"TAVO20G_IS2C", false},
                                         RelayBuild{"TAVO20G_IS2A", true}, RelayBuild{"TAVO20G_IS2D", true}),
                         [](const testing::TestParamInfo<RelayBuild>& i) { return std::string(i.param.build); });

// ALG 2A: the ADC pair, cross-checked to 5 ppm at prescalers up to 7, times
// the prescaler and 64.
TEST_F(TuningTest, MeasureFrequencyOnAlg2AChecksTheAdcPair) {
  Device* d = startBuild("TAVO20G_IS2C");
  ASSERT_TRUE(device_config_usesTAVO_ALG_2A());
  struct Case {
    double a, b;
    int prescaler;
    int result;
  } cases[] = {
      {100e6, 100.0006e6, 1, -200},  // 6 ppm apart
      {100e6, 100.0004e6, 1, 0},
      {100e6, 100.0006e6, 8, 0},  // not checked at 8
      {0.5e6, 0.5e6, 1, -200},    // below 1 MHz
      {0.5e6, 20e6, 8, 0},        // A too low: B counts
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " " << c.b << " /" << c.prescaler);
    ASSERT_EQ(Device_setPrescaler(d, c.prescaler), 0);
    ASSERT_EQ(TAVO20G_ALG_getPrescaler(d->selectedAlg), c.prescaler);
    sim_counterScriptHz(0, c.a);
    sim_counterScriptHz(1, c.b);
    const vlfreq previous = hz(123'456'789);
    d->frequency = previous;
    d->measuredFrequency = previous;
    EXPECT_EQ(Device_measureFrequency(d), c.result);
    if (c.result != 0) {
      EXPECT_EQ(toHz(d->frequency), 123456789.0);
      EXPECT_EQ(toHz(d->measuredFrequency), 123456789.0);
      continue;
    }
    const double counted = c.a > 1e6 ? c.a : c.b;
    EXPECT_NEAR(toHz(d->measuredFrequency), counted * c.prescaler * 64, counted * c.prescaler * 64 * 1e-6);
    EXPECT_EQ(toHz(d->frequency), toHz(d->measuredFrequency));
  }
}

// The table's ratio is unsigned 32-bit; the boards take an int. A ratio past
// the int range is the board's largest, never a wrapped negative divisor.
struct PrescalerBuild {
  const char* build;
  int largest;
};
class PrescalerByBuild : public TuningTest, public testing::WithParamInterface<PrescalerBuild> {};

TEST_P(PrescalerByBuild, RatioIsSaturatedForTheBoard) {
  Device* d = startBuild(GetParam().build);
  const struct {
    uint32_t ratio;
    int stored;
  } cases[] = {{0u, 1}, {2u, 2}, {0x80000000u, GetParam().largest}, {0xFFFFFFFFu, GetParam().largest}};
  for (const auto& c : cases) {
    ASSERT_EQ(Device_setPrescaler(d, c.ratio), 0);
    EXPECT_EQ(Device_getPrescaler(d), uint32_t(c.stored)) << c.ratio;
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, PrescalerByBuild,
                         testing::Values(PrescalerBuild{"TAVO20G_IS2C", 8}, PrescalerBuild{"TAVO20G_newest", 127}),
                         [](const auto& info) { return std::string(info.param.build); });

// Elsewhere the gated counter times prescaler and counter divider gives the
// virtual DUT's frequency back.
class GatedCounterByBuild : public TuningTest, public testing::WithParamInterface<const char*> {};

TEST_P(GatedCounterByBuild, MeasureFrequencyFindsTheDut) {
  Device* d = startBuild(GetParam());
  const vlfreq f = hz(1'000'000'000);  // the virtual DUT's
  ASSERT_EQ(Device_setFrequency(d, &f), 0);
  d->frequency = hz(5);
  EXPECT_EQ(Device_measureFrequency(d), 0);
  EXPECT_NEAR(toHz(d->measuredFrequency), 1e9, 1e9 * 1e-5);
  EXPECT_EQ(toHz(d->frequency), toHz(d->measuredFrequency));
}

INSTANTIATE_TEST_SUITE_P(Builds, GatedCounterByBuild, testing::Values("TAVO20G_IS2A", "TAVO20G_newest"),
                         [](const testing::TestParamInfo<const char*>& i) { return std::string(i.param); });

// In the transient (5) and spectrum (9) paths RF switching reaches the
// selected channel's IS board only; elsewhere both, B first.
TEST_F(TuningTest, RfOnAndOffInTransientAndSpectrumPathsActOnTheSelectedBoardOnly) {
  Device* d = startBuild("TAVO20G_IS2A");
  struct Case {
    int path;
    bool bothBoards;
  } cases[] = {{5, false}, {9, false}, {3, true}, {2, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    d->pathCode = 3;
    ASSERT_EQ(Device_disableRf(d), 0);
    ASSERT_EQ(lo(0), 0.0);
    ASSERT_EQ(lo(1), 0.0);
    d->pathCode = c.path;
    selectAlgBoardB(d);
    EXPECT_EQ(Device_enableRf(d), 0);
    EXPECT_EQ(lo(0) > 0, c.bothBoards);
    EXPECT_GT(lo(1), 0.0);
    EXPECT_EQ(Device_isTAVOLO1Enabled(d), c.bothBoards ? 1 : 0);
    EXPECT_EQ(Device_isTAVOLO2Enabled(d), 1);
    EXPECT_EQ(d->rfEnabled, 1);

    d->pathCode = 3;
    ASSERT_EQ(Device_enableRf(d), 0);
    d->pathCode = c.path;
    selectAlgBoardB(d);
    EXPECT_EQ(Device_disableRf(d), 0);
    EXPECT_EQ(lo(0) > 0, !c.bothBoards);
    EXPECT_EQ(lo(1), 0.0);
    EXPECT_EQ(Device_isTAVOLO1Enabled(d), c.bothBoards ? 0 : 1);
    EXPECT_EQ(Device_isTAVOLO2Enabled(d), 0);
    EXPECT_EQ(d->rfEnabled, 0);
  }
}

// The 6 GHz build switches and tunes both paths of its synthesizer, RF on or
// not.
TEST_F(TuningTest, Is6gPathsFollowTuningAndRf) {
  Device* d = startBuild("TAVO40G_IS6G");
  Is6gPathModel* path[2] = {sim_is6gPath(0), sim_is6gPath(1)};
  ASSERT_TRUE(path[0] && path[1]);
  EXPECT_EQ(Device_disableRf(d), 0);
  EXPECT_EQ(path[0]->lo(), 0.0);
  EXPECT_EQ(path[1]->lo(), 0.0);
  const vlfreq f = hz(2'000'000'000);
  EXPECT_EQ(Device_setFrequency(d, &f), 0);
  EXPECT_EQ(Device_enableRf(d), 0);
  const double mixer = toHz(TAVO20G_ALG_getFrequencyMixer(&d->algA));
  EXPECT_NEAR(path[0]->lo(), mixer, 1.0);
  EXPECT_NEAR(path[1]->lo(), mixer, 1.0);
  EXPECT_EQ(Device_disableRfOneChannel(d, 2), 0);
  EXPECT_GT(path[0]->lo(), 0.0);
  EXPECT_EQ(path[1]->lo(), 0.0);
  EXPECT_EQ(Device_isTAVOLO2Enabled(d), 0);
  EXPECT_EQ(Device_isTAVOLO1Enabled(d), 1);
  // No IS board: the LO option's setters have nothing to tune.
  EXPECT_EQ(Device_setTAVOLO1Frequency(d, 2e9), -113);
  EXPECT_EQ(Device_setFtw(d, 1), -113);
  EXPECT_EQ(Device_setFtwStep(d, 1), -113);
  EXPECT_EQ(Device_getFtw(d), 0u);
}

// Each LO output keeps its own frequency and state.
TEST_F(TuningTest, LoOutputsKeepTheirOwnFrequencyAndState) {
  Device* d = startBuild("TAVO20G_IS2A");
  ASSERT_EQ(d->rfEnabled, 0);
  // Until set, both answer the DUT frequency.
  EXPECT_EQ(Device_getTAVOLO1Frequency(d), 100e6);
  EXPECT_EQ(Device_getTAVOLO2Frequency(d), 100e6);

  EXPECT_EQ(Device_setTAVOLO2Frequency(d, 1e9), 0);
  EXPECT_EQ(d->selectedAlg, &d->algB);  // left selected
  EXPECT_EQ(d->selectedIs, d->isB);
  EXPECT_EQ(Device_setTAVOLO1Frequency(d, 2e9), 0);
  EXPECT_EQ(d->selectedIs, d->isA);
  EXPECT_EQ(Device_getTAVOLO1Frequency(d), 2e9);
  EXPECT_EQ(Device_getTAVOLO2Frequency(d), 1e9);
  const vlfreq f = hz(3'000'000'000);
  ASSERT_EQ(Device_setFrequency(d, &f), 0);
  EXPECT_EQ(Device_getTAVOLO1Frequency(d), 2e9);

  // RF stays off globally while one output is switched.
  EXPECT_EQ(Device_enableTAVOLO1(d), 0);
  EXPECT_EQ(Device_isTAVOLO1Enabled(d), 1);
  EXPECT_EQ(Device_isTAVOLO2Enabled(d), 0);
  EXPECT_EQ(d->rfEnabled, 0);
  EXPECT_GT(lo(0), 0.0);
  EXPECT_EQ(lo(1), 0.0);
  EXPECT_EQ(Device_enableTAVOLO2(d), 0);
  EXPECT_EQ(Device_isTAVOLO2Enabled(d), 1);
  EXPECT_EQ(Device_disableTAVOLO1(d), 0);
  EXPECT_EQ(Device_isTAVOLO1Enabled(d), 0);
  EXPECT_EQ(lo(0), 0.0);
  EXPECT_GT(lo(1), 0.0);
  EXPECT_EQ(d->selectedAlg, &d->algA);

  // With RF on, the global switch sets both.
  EXPECT_EQ(Device_enableRf(d), 0);
  EXPECT_EQ(Device_isTAVOLO1Enabled(d), 1);
  // A DUT tuning with RF on moves both synthesizers: the outputs answer
  // where they are, not their last LO setting.
  EXPECT_EQ(Device_setTAVOLO1Frequency(d, 2e9), 0);
  const vlfreq g = hz(4'000'000'000);
  ASSERT_EQ(Device_setFrequency(d, &g), 0);
  EXPECT_NEAR(lo(0), 4e9, 1.0);
  EXPECT_EQ(Device_getTAVOLO1Frequency(d), 4e9);
  EXPECT_EQ(Device_getTAVOLO2Frequency(d), 4e9);
  // One channel's tuning moves that channel's output only.
  EXPECT_EQ(Device_setTAVOLO1Frequency(d, 2e9), 0);
  EXPECT_EQ(Device_setTAVOLO2Frequency(d, 1e9), 0);
  EXPECT_EQ(Device_selectPhaseNoiseAlgBoardB(d), 0);
  ASSERT_EQ(Device_setFrequencyOneChannel(d, &g), 0);
  EXPECT_NEAR(lo(1), 4e9, 1.0);
  EXPECT_EQ(Device_getTAVOLO1Frequency(d), 2e9);
  EXPECT_EQ(Device_getTAVOLO2Frequency(d), 4e9);
  EXPECT_EQ(Device_disableRf(d), 0);
  EXPECT_EQ(Device_isTAVOLO1Enabled(d), 0);
  EXPECT_EQ(Device_isTAVOLO2Enabled(d), 0);
  // Other channel numbers do nothing.
  EXPECT_EQ(Device_enableRfOneChannel(d, 3), 0);
  EXPECT_EQ(Device_isTAVOLO1Enabled(d), 0);
  EXPECT_EQ(Device_isTAVOLO2Enabled(d), 0);
}

namespace {
std::string g_calls;
int recordStop(Device*) {
  g_calls += tavo_adfpga_instance.vl_ssc_state == TAVO_ADFPGA_SSC_CANCELLED ? "stop(aborted) " : "stop ";
  return 0;
}
int recordWait(Device*) {
  g_calls += tavo_adfpga_instance.vl_ssc_state == TAVO_ADFPGA_SSC_CANCELLED ? "wait(aborted)" : "wait";
  return -200;
}
int pulseOn(Device*) { return 1; }
}  // namespace

TEST_F(TuningTest, AbortStopsThenAbortsTheBoardThenWaits) {
  Device* d = startBuild("TAVO20G_newest");
  tavo_adfpga_instance.vl_ssc_state = 0;
  VlMeasureHook stop = vlhooks_setMeasureStop(recordStop);
  VlMeasureHook wait = vlhooks_setMeasureWait(recordWait);
  EXPECT_EQ(Device_abort(d), -200);  // the wait's result
  EXPECT_EQ(g_calls, "stop wait(aborted)");
  vlhooks_setMeasureStop(stop);
  vlhooks_setMeasureWait(wait);
}

TEST_F(TuningTest, ConfigPulseFollowsThePnPulseFlag) {
  Device* d = startBuild("TAVO20G_IS2D");
  AlgBoardModel* alg[2] = {sim_chipAt<AlgBoardModel>(160), sim_chipAt<AlgBoardModel>(176)};
  ASSERT_TRUE(alg[0] && alg[1]);
  VlMeasureHook previous = vlhooks_setMeasurePnPulse(pulseOn);
  EXPECT_EQ(Device_configPulse(d), 0);
  EXPECT_TRUE(alg[0]->switches().pulseEnable);
  EXPECT_TRUE(alg[1]->switches().pulseEnable);
  vlhooks_setMeasurePnPulse(nullptr);  // no engine: pulse off
  EXPECT_EQ(Device_configPulse(d), 0);
  EXPECT_FALSE(alg[0]->switches().pulseEnable);
  EXPECT_FALSE(alg[1]->switches().pulseEnable);
  vlhooks_setMeasurePnPulse(previous);
}

// The time-out is clamped to the 32-bit microsecond range: what the virtual
// clock advances while a transfer never ends shows the time-out used.
TEST_F(TuningTest, CompleteClampsTheTimeOut) {
  Device* d = startBuild("TAVO20G_newest");
  static std::atomic<bool> release{false};
  auto worker = [](void* board) -> void* {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    TAVO_ADFPGA_exitTransferTask(static_cast<TAVO_ADFPGA*>(board), 0);
    return nullptr;
  };
  ASSERT_EQ(TAVO_ADFPGA_startTransferTask(d->adfpga, worker), 0);
  struct Case {
    double seconds;
    double minAdvance, maxAdvance;
  } cases[] = {{-1.0, 0, 0.01}, {5000.0, 4294.0, 4296.0}, {2.0, 1.99, 2.01}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    const uint64_t t0 = platform_clock_ns();
    EXPECT_EQ(Device_complete(d, &c.seconds), 0);
    const double advanced = double(platform_clock_ns() - t0) / 1e9;
    EXPECT_GE(advanced, c.minAdvance);
    EXPECT_LE(advanced, c.maxAdvance);
  }
  release = true;
  const double plenty = 10.0;
  EXPECT_EQ(Device_complete(d, &plenty), 1);
}

// One channel: the selected channel's ALG and IS board only; the DUT
// frequency of the record stays.
TEST_F(TuningTest, SetFrequencyOneChannelTunesTheSelectedChannelOnly) {
  Device* d = startBuild("TAVO20G_IS2A");
  ASSERT_EQ(Device_enableRf(d), 0);
  const double aBefore = lo(0);
  selectAlgBoardB(d);
  sim_bus().clearLog();
  const vlfreq f = hz(2'500'000'000);
  EXPECT_EQ(Device_setFrequencyOneChannel(d, &f), 0);
  const std::set<std::string> boards = sim_boardsTouched();
  EXPECT_TRUE(touched(boards, "IS B"));
  EXPECT_FALSE(touched(boards, "IS A"));
  EXPECT_NEAR(lo(1), toHz(TAVO20G_ALG_getFrequencyMixer(&d->algB)), 1.0);
  EXPECT_EQ(lo(0), aBefore);
  EXPECT_EQ(toHz(d->frequency), 100e6);
  EXPECT_EQ(d->selectedAlg, &d->algB);
  EXPECT_EQ(d->selectedIs, d->isB);
}

// The phase-detector gain step: 2x boards move their DDS by 12 kHz and
// ignore the frequency; the first generation retunes to it.
TEST_F(TuningTest, OffsettedFrequencyStepsThe2xDdsBy12kHz) {
  Device* d = startBuild("TAVO20G_IS2A");
  ASSERT_EQ(Device_enableRf(d), 0);
  const vlfreq f = hz(3'000'000'000);
  ASSERT_EQ(Device_setFrequency(d, &f), 0);
  const double dds[2] = {sim_isBoard(0)->ddsFrequency(), sim_isBoard(1)->ddsFrequency()};
  const vlfreq ignored = hz(5'000'000'000);
  EXPECT_EQ(Device_setOffsettedFrequency(d, &ignored, 1), 0);
  EXPECT_NEAR(sim_isBoard(0)->ddsFrequency(), dds[0] + 12e3, 1e-3);
  EXPECT_NEAR(sim_isBoard(1)->ddsFrequency(), dds[1] + 12e3, 1e-3);
  EXPECT_EQ(toHz(d->frequency), 3e9);
  EXPECT_EQ(d->selectedAlg, &d->algA);
  EXPECT_EQ(Device_setOffsettedFrequency(d, &ignored, 0), 0);
  EXPECT_NEAR(sim_isBoard(0)->ddsFrequency(), dds[0], 1e-3);
  EXPECT_NEAR(sim_isBoard(1)->ddsFrequency(), dds[1], 1e-3);
}

// Board A's DDS steps first, then board B's, and channel A is left selected,
// whichever channel was selected before.
TEST_F(TuningTest, OffsettedFrequencyStepsBoardAFirst) {
  Device* d = startBuild("TAVO20G_IS2A");
  ASSERT_EQ(Device_enableRf(d), 0);
  const vlfreq f = hz(3'000'000'000);
  ASSERT_EQ(Device_setFrequency(d, &f), 0);
  for (int up : {1, 0}) {
    SCOPED_TRACE(up);
    selectAlgBoardB(d);
    sim_bus().clearLog();
    EXPECT_EQ(Device_setOffsettedFrequency(d, &f, up), 0);
    EXPECT_EQ((std::vector<std::string>{"IS A", "IS B"}), isBoardsInOrder());
    EXPECT_EQ(d->selectedAlg, &d->algA);
    EXPECT_EQ(d->selectedIs, d->isA);
  }
}

TEST_F(TuningTest, OffsettedFrequencyRetunesAFirstGenerationBuild) {
  Device* d = startBuild("TAVO20G_oldest");
  const vlfreq f = hz(1'234'000'000);
  EXPECT_EQ(Device_setOffsettedFrequency(d, &f, 1), 0);
  EXPECT_EQ(toHz(d->frequency), 1.234e9);
  EXPECT_TRUE(touched(sim_boardsTouched(), "ALG A"));
}

// The debug offset is truncated to whole hertz and clamped to the int range
// (a larger one would otherwise wrap to a negative target, which the board
// refuses).
TEST_F(TuningTest, DebugOffsetIsTruncatedAndClamped) {
  Device* d = startBuild("TAVO20G_IS2A");
  ASSERT_EQ(Device_enableRf(d), 0);
  const vlfreq f = hz(3'000'000'000);
  ASSERT_EQ(Device_setFrequency(d, &f), 0);
  struct Case {
    double offset;
    double expected;
  } cases[] = {{10'000.9, 3e9 + 10'000}, {1e12, 3e9 + 2147483647.0}, {-5'000.9, 3e9 - 5'000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    EXPECT_EQ(Device_setDebugOffset(d, c.offset), 0);
    EXPECT_NEAR(lo(0), c.expected, 1.0);
    EXPECT_NEAR(lo(1), 3e9, 1.0);  // board A only
  }
}

// Mute switches the selected channel's LO off. Unmute powers the board up:
// on a 2x board that retunes it but leaves its RF off until RF is switched
// on again.
TEST_F(TuningTest, MuteAndUnmuteActOnTheSelectedIsBoard) {
  Device* d = startBuild("TAVO20G_IS2A");
  ASSERT_EQ(Device_enableRf(d), 0);
  selectAlgBoardB(d);
  EXPECT_EQ(Device_muteTAVOISOneChannel(d), 0);
  EXPECT_EQ(lo(1), 0.0);
  EXPECT_GT(lo(0), 0.0);
  EXPECT_EQ(Device_isTAVOLO2Enabled(d), 0);
  EXPECT_EQ(Device_isTAVOLO1Enabled(d), 1);
  EXPECT_EQ(Device_unmuteTAVOISOneChannel(d), 0);
  EXPECT_EQ(lo(1), 0.0);
  EXPECT_EQ(Device_isTAVOLO2Enabled(d), 0);
  EXPECT_EQ(Device_enableRfOneChannel(d, 2), 0);
  EXPECT_GT(lo(1), 0.0);
  EXPECT_EQ(Device_isTAVOLO2Enabled(d), 1);
}

// A variable frequency is recorded without retuning the IS boards.
TEST_F(TuningTest, FreqVariableRecordsTheFrequencyWithoutRetuning) {
  Device* d = startBuild("TAVO20G_IS2A");
  ASSERT_EQ(Device_enableRf(d), 0);
  const double held[2] = {lo(0), lo(1)};
  sim_bus().clearLog();
  const vlfreq f = hz(4'000'000'000);
  EXPECT_EQ(Device_setFreqVariable(d, &f), 0);
  EXPECT_EQ(toHz(d->frequency), 4e9);
  const std::set<std::string> boards = sim_boardsTouched();
  EXPECT_TRUE(touched(boards, "ALG A"));
  EXPECT_FALSE(touched(boards, "IS A"));
  EXPECT_FALSE(touched(boards, "IS B"));
  EXPECT_EQ(lo(0), held[0]);
  EXPECT_EQ(lo(1), held[1]);
}
