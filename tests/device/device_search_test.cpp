// The DUT frequency search and the counter entries against the simulated
// instrument: the virtual DUT counted through the ALG boards' counter paths
// as the models decode them from the frames.
#include <cmath>
#include <cstring>
#include <deque>
#include <ostream>
#include <string>
#include <vector>

#include "device/device.h"
#include "device/device_search.h"
#include "foundation/device_fptrs.h"
#include "foundation/vlhooks.h"
#include "sim/boards/model_ALG3.h"
#include "sim/chips/model_ShiftRegisterIn.h"
#include "sim/sampling/sampling_board.h"
#include "sim/sampling/sampling_counter.h"
#include "sim/wiring.h"
#include "tests/device/device_fixture.h"
#include "tests/support/entry_overrides.h"
#include "tests/support/fixture_serials.h"

namespace {

std::string serialOf(const char* name) {
  for (const FixtureSerial& f : fixtureSerials())
    if (std::strcmp(f.name, name) == 0) return f.sn;
  ADD_FAILURE() << name;
  return {};
}

// The measurement engine's search state, as the test's own hooks.
struct Engine {
  static inline int prescaler = 16;
  static inline int preamp = 0;
  static inline double carrier = 0.0;
  static int getPrescaler() { return prescaler; }
  static void setPrescaler(int v) { prescaler = v; }
  static int getPreamp() { return preamp; }
  static void setPreamp(int v) { preamp = v; }
  static double getCarrier() { return carrier; }
  static void setCarrier(double hz) { carrier = hz; }
};

// Stand-ins for the front-end entries: the preamplifier of both boards,
// and the attenuation calls recorded with the channel selected.
struct FrontEnd {
  static inline int preampOnCalls = 0, preampOffCalls = 0;
  static inline std::vector<std::pair<int, int>> attenuation;  // {algIndex, steps}
  static int preampOn(Device* d) {
    ++preampOnCalls;
    TAVO20G_ALG_enablePreamplifier(&d->algB);
    return TAVO20G_ALG_enablePreamplifier(&d->algA);
  }
  static int preampOff(Device* d) {
    ++preampOffCalls;
    TAVO20G_ALG_disablePreamplifier(&d->algB);
    return TAVO20G_ALG_disablePreamplifier(&d->algA);
  }
  static int setAttenuation(Device* d, int steps) {
    attenuation.emplace_back(d->algIndex.load(), steps);
    return 0;
  }
};

constexpr unsigned kAlgA = 160, kAlgB = 176;

unsigned dividerAt(unsigned base) {
  if (auto* m3 = sim_chipAt<Alg3BoardModel>(base)) return m3->path().counterDivider;
  if (auto* m = sim_chipAt<AlgBoardModel>(base)) return m->switches().counterDivider;
  return 0;
}

bool counterOn(unsigned base) {
  auto* m = sim_chipAt<AlgBoardModel>(base);
  return m && m->counterPath().powered;
}

bool relayLow() {
  auto* r = sim_chipAt<ShiftRegisterInModel>(232);
  return r && r->bit(7);
}

double hzOf(const vlfreq& f) {
  double d = 0;
  vlfreq2double(&f, &d);
  return d;
}

class DeviceSearch : public DeviceTest {
 protected:
  Device* boot(const char* name, const std::string& dut = "frequency 1e9\n") {
    root.write("/sim/dut.conf", dut);
    Device* d = start(serialOf(name));
    vlhooks_setSearchPrescalerGet(Engine::getPrescaler);
    vlhooks_setSearchPrescalerSet(Engine::setPrescaler);
    vlhooks_setSearchPreampGet(Engine::getPreamp);
    vlhooks_setSearchPreampSet(Engine::setPreamp);
    vlhooks_setCarrierFrequencyGet(Engine::getCarrier);
    vlhooks_setCarrierFrequencySet(Engine::setCarrier);
    overrides.set(Device_enablePreamplifier, &FrontEnd::preampOn);
    overrides.set(Device_disablePreamplifier, &FrontEnd::preampOff);
    overrides.set(Device_setTotalStepAttenuation, &FrontEnd::setAttenuation);
    recordReadings();
    return d;
  }
  void TearDown() override {
    vlhooks_setSearchPrescalerGet(nullptr);
    vlhooks_setSearchPrescalerSet(nullptr);
    vlhooks_setSearchPreampGet(nullptr);
    vlhooks_setSearchPreampSet(nullptr);
    vlhooks_setCarrierFrequencyGet(nullptr);
    vlhooks_setCarrierFrequencySet(nullptr);
    overrides.restoreAll();
    DeviceTest::TearDown();
  }
  // At every ADC count ("freqae"), the counter dividers the two boards'
  // models decoded from the frames.
  void recordReadings() {
    SamplingProducer inner = sim_counterAdcProducer();
    sim_samplingBoard().setProducer(SamplingData::AdcCounters,
                                    [this, inner](const SamplingState& s, const SamplingRequest& r) {
                                      if (s.adcCountStart != lastStart_) {
                                        lastStart_ = s.adcCountStart;
                                        ladderA.push_back(dividerAt(kAlgA));
                                        ladderB.push_back(dividerAt(kAlgB));
                                      }
                                      return inner(s, r);
                                    });
  }
  // What the device's tuning does for DUT path 0, and for any other path.
  void lowBand(Device* d) {
    TAVO_DUT_SUPPLY_setDutRelayLow(&d->dutSupply);
    d->relaysLow = 1;
    TAVO20G_ALG_clearDutCntMux(&d->algB);
    TAVO20G_ALG_clearDutCntMux(&d->algA);
  }
  void highBand(Device* d) {
    TAVO_DUT_SUPPLY_setDutRelayHigh(&d->dutSupply);
    d->relaysLow = 0;
    TAVO20G_ALG_setDutCntMux(&d->algB);
    TAVO20G_ALG_setDutCntMux(&d->algA);
  }
  void setDut(const std::string& conf) { root.write("/sim/dut.conf", conf); }

  EntryOverrides overrides;
  std::vector<unsigned> ladderA, ladderB;
  uint64_t lastStart_ = ~uint64_t(0);
};

// ---- found across each board's range, climbing the version's ladder

enum class Band { AsItIs, Low, High };

struct Step {
  double dut;                   // Hz
  double hint;                  // Hz
  Band band;                    // set up before the search as the tuning would
  double frequency;             // device frequency before a hint-less search; 0 keeps it
  std::vector<unsigned> ladder; // counter dividers at the readings
  int relaysLowAfter;
};

struct BuildCase {
  const char* build;
  std::vector<Step> steps;
};

const std::vector<BuildCase>& foundCases() {
  static const std::vector<BuildCase> t = {
      {"TAVO20G_newest",  // 3C
       {{9e8, 20e6, Band::High, 0, {1, 4, 16}, 0},
        {9e8, -1, Band::Low, 0, {16}, 1},
        {5e9, 5e9, Band::Low, 0, {64}, 0}}},
      {"TAVO33G",  // 3A
       {{10e9, 10e9, Band::AsItIs, 0, {64}, 0},
        {2e8, 20e6, Band::AsItIs, 0, {1, 4}, 0}}},
      {"TAVO40G_IS6G",  // 3B
       {{4e9, 4e9, Band::AsItIs, 0, {64}, 0},
        {3e7, 3e7, Band::Low, 0, {1}, 1},
        {3e7, -1, Band::Low, 0, {1}, 1}}},
      {"TAVO20G_IS2D",  // 2D: 256 is never programmed, 512 is
       {{2e10, -1, Band::High, 2e10, {16, 16, 64, 512}, 0},
        {1e10, 1e10, Band::Low, 0, {512}, 0},
        {2e8, 20e6, Band::Low, 0, {1, 4}, 1},
        {2e8, -1, Band::Low, 2e8, {4}, 1}}},
      {"TAVO20G_ALG2C_IS2E",  // 2C
       {{6e8, 20e6, Band::Low, 0, {1, 4, 16}, 1},
        {1.5e10, 1.5e10, Band::Low, 0, {64}, 0}}},
      {"TAVO20G_IS2A",  // 2B
       {{2e8, 20e6, Band::Low, 0, {1, 4}, 1},
        {3.5e9, 3.5e9, Band::Low, 0, {64}, 0}}},
      {"TAVO20G_IS2C",  // 2A
       {{6e8, 6e8, Band::Low, 0, {1, 4, 16}, 1},
        {4e7, -1, Band::Low, 4e7, {1}, 1}}},
  };
  return t;
}

void PrintTo(const BuildCase& c, std::ostream* os) { *os << c.build; }

class DeviceSearchFound : public DeviceSearch, public ::testing::WithParamInterface<BuildCase> {};

TEST_P(DeviceSearchFound, FindsTheDutClimbingTheLadder) {
  Device* d = boot(GetParam().build);
  for (const Step& s : GetParam().steps) {
    SCOPED_TRACE(testing::Message() << "dut " << s.dut << " hint " << s.hint);
    setDut("frequency " + std::to_string(s.dut) + "\npower 0\n");
    if (s.band == Band::Low) lowBand(d);
    if (s.band == Band::High) highBand(d);
    if (s.frequency > 0) d->frequency = vlfreq{int64_t(s.frequency), 0};
    ladderA.clear();
    ladderB.clear();
    const double f = Device_getPhaseNoiseDUTFrequency(d, s.hint);
    EXPECT_NEAR(f, s.dut, s.dut * 5e-6);
    EXPECT_NEAR(hzOf(d->frequency), f, 1e-3);
    EXPECT_EQ(ladderA, s.ladder);
    EXPECT_EQ(ladderB, s.ladder);
    EXPECT_EQ(d->relaysLow, s.relaysLowAfter);
    EXPECT_EQ(relayLow(), s.relaysLowAfter == 1);
    EXPECT_EQ(isAlgBoardASelected(d), 1);
    EXPECT_FALSE(counterOn(kAlgA));
    EXPECT_FALSE(counterOn(kAlgB));
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, DeviceSearchFound, ::testing::ValuesIn(foundCases()),
                         [](const testing::TestParamInfo<BuildCase>& i) { return std::string(i.param.build); });

// The divider and, on 3B/3C, the preamplifier of a successful search are
// kept for the next hint-less one.
TEST_F(DeviceSearch, SuccessStoresTheSearchStateOf3x) {
  Device* d = boot("TAVO20G_newest");
  setDut("frequency 9e8\n");
  highBand(d);
  Engine::preamp = 7;
  ASSERT_GT(Device_getPhaseNoiseDUTFrequency(d, 20e6), 0);
  EXPECT_EQ(Engine::prescaler, 16);
  EXPECT_EQ(Engine::preamp, TAVO20G_ALG_isPreamplifierEnabled(&d->algA));
}

// ---- not found

struct Missing {
  const char* build;
  const char* dut;
  double hint;
  bool countersStayOn;
};

void PrintTo(const Missing& m, std::ostream* os) { *os << m.build << " hint " << m.hint << " dut " << m.dut; }

class DeviceSearchMissing : public DeviceSearch, public ::testing::WithParamInterface<Missing> {};

TEST_P(DeviceSearchMissing, FailsKeepingTheSearchState) {
  const Missing& c = GetParam();
  Device* d = boot(c.build, c.dut);
  lowBand(d);
  d->frequency = vlfreq{123456789, 0};
  Engine::prescaler = 4;
  Engine::preamp = 1;
  const double f = Device_getPhaseNoiseDUTFrequency(d, c.hint);
  EXPECT_EQ(f, -200.0);
  EXPECT_EQ(Engine::prescaler, 4);
  EXPECT_EQ(Engine::preamp, 1);
  // 2A stores its start frequency before the readings.
  const bool is2A = std::strcmp(c.build, "TAVO20G_IS2C") == 0;
  EXPECT_EQ(d->frequency.whole, is2A && c.hint >= 0 ? int64_t(c.hint) : 123456789);
  EXPECT_EQ(counterOn(kAlgA), c.countersStayOn);
  EXPECT_EQ(counterOn(kAlgB), c.countersStayOn);
  EXPECT_EQ(isAlgBoardASelected(d), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Builds, DeviceSearchMissing,
    ::testing::Values(Missing{"TAVO20G_newest", "present 0\n", 1e8, true},
                      Missing{"TAVO33G", "present 0\n", 1e8, false},
                      Missing{"TAVO40G_IS6G", "present 0\n", -1, false},
                      Missing{"TAVO20G_IS2D", "present 0\n", -1, false},
                      Missing{"TAVO20G_ALG2C_IS2E", "present 0\n", 1e8, false},
                      Missing{"TAVO20G_IS2A", "present 0\n", 1e8, false},
                      Missing{"TAVO20G_IS2C", "present 0\n", 1e8, false},
                      // Too weak for the counter, and too slow for it at every divider.
                      Missing{"TAVO33G", "frequency 1e8\npower -70\n", 1e8, false},
                      Missing{"TAVO20G_IS2C", "frequency 5e4\n", 1e8, false}),
    [](const testing::TestParamInfo<Missing>& i) { return std::to_string(i.index); });

// ---- special shapes

TEST_F(DeviceSearch, TwoDTakesTheCountingChannelWhenTheOtherLosesTheSignal) {
  Device* d = boot("TAVO20G_IS2D");
  lowBand(d);
  sim_counterScriptAdc(5e6, 0.2e6);
  EXPECT_NEAR(Device_getPhaseNoiseDUTFrequency(d, 20e6), 5e6, 1.0);
  EXPECT_EQ(ladderA, std::vector<unsigned>{1});
  EXPECT_EQ(Engine::prescaler, 1);
}

TEST_F(DeviceSearch, TwoDRescuesAChannelThatRepeatsThePreviousRound) {
  Device* d = boot("TAVO20G_IS2D");
  lowBand(d);
  // Round 1 (divider 1): A 10 MHz, B 3 MHz disagree. Round 2 (divider 4):
  // A again 10 MHz once scaled, B off.
  sim_counterScriptAdc(10e6, 3e6);
  sim_counterScriptAdc(2.5e6, 0.7e6);
  EXPECT_NEAR(Device_getPhaseNoiseDUTFrequency(d, 20e6), 10e6, 1.0);
  EXPECT_EQ(ladderA, (std::vector<unsigned>{1, 4}));
}

TEST_F(DeviceSearch, TwoDReadsOnceMoreOnlyInAHintlessSearch) {
  Device* d = boot("TAVO20G_IS2D");
  lowBand(d);
  d->frequency = vlfreq{100000000, 0};
  sim_counterScriptAdc(10e6, 20e6);
  sim_counterScriptAdc(10e6, 10e6);
  EXPECT_NEAR(Device_getPhaseNoiseDUTFrequency(d, -1), 160e6, 1.0);
  EXPECT_EQ(ladderA, (std::vector<unsigned>{16, 16}));
  EXPECT_EQ(sim_counterScriptLeft(), 0u);
}

TEST_F(DeviceSearch, TwoCRetriesWithThePreamplifierOnAWeakCarrier) {
  Device* d = boot("TAVO20G_ALG2C_IS2E", "frequency 4e7\npower -50\n");
  lowBand(d);
  FrontEnd::preampOff(d);
  FrontEnd::preampOnCalls = 0;
  d->frequency = vlfreq{40000000, 0};
  EXPECT_NEAR(Device_getPhaseNoiseDUTFrequency(d, -1), 4e7, 4e7 * 5e-6);
  // Each divider read twice without the preamplifier, then the retries.
  EXPECT_EQ(ladderA, (std::vector<unsigned>{4, 4, 16, 16, 64, 64, 256, 256, 1}));
  EXPECT_EQ(FrontEnd::preampOnCalls, 1);
}

TEST_F(DeviceSearch, ThreeXReturnsAHintAbove200GHzWithTheCountersOff) {
  Device* d = boot("TAVO20G_newest");
  Device_enableCounter(d);
  ASSERT_TRUE(counterOn(kAlgA));
  EXPECT_EQ(Device_getPhaseNoiseDUTFrequency(d, 250e9), 250e9);
  EXPECT_TRUE(ladderA.empty());
  EXPECT_FALSE(counterOn(kAlgA));
  EXPECT_FALSE(counterOn(kAlgB));
}

// The threshold moves the counter set-up to 3 GHz once, whatever its size.
TEST_F(DeviceSearch, ALargeDividerThresholdIsOneTest) {
  Device* d = boot("TAVO20G_ALG2C_IS2E", "frequency 3.5e9\n");
  struct Case {
    int thresholdMHz;
    double hint;
    int64_t tuned;
  } cases[] = {{2500, 2.4e9, 3000000000}, {5000, 3.5e9, 3000000000}, {100000, 3.5e9, 3000000000},
               {0, 3.5e9, 3500000000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.thresholdMHz);
    d->divThresFrequency = c.thresholdMHz;
    const double f = Device_getPhaseNoiseDUTFrequency(d, c.hint);
    EXPECT_NEAR(f, 3.5e9, 3.5e9 * 5e-6);
    EXPECT_EQ(d->algA.alg1.frequency.whole, c.tuned);
    EXPECT_EQ(d->algB.alg1.frequency.whole, c.tuned);
  }
}

TEST_F(DeviceSearch, OneBTouchesNoBoard) {
  Device* d = boot("TAVO8150");
  sim_bus().clearLog();
  EXPECT_EQ(Device_getPhaseNoiseDUTFrequency(d, 1e8), -1.0);
  EXPECT_EQ(Device_getPhaseNoiseDUTFrequency(d, -1), -1.0);
  EXPECT_TRUE(sim_bus().log().empty());
}

// ---- 1C: two counts of measureFrequency per reading

struct Counts {
  static inline std::deque<double> next;
  static int measure(Device* d) {
    if (next.empty()) return -200;
    const double f = next.front();
    next.pop_front();
    d->frequency = vlfreq{int64_t(f), 0};
    return 0;
  }
};

TEST_F(DeviceSearch, OneCAveragesTwoAgreeingCounts) {
  Device* d = boot("TAVO20G_oldest");
  overrides.set(Device_measureFrequency, &Counts::measure);
  struct Case {
    double hint;
    std::vector<double> counts;
    double result;
  } cases[] = {
      {0, {100000000, 100000100}, 100000050},  // 1 ppm
      {5e8, {100000000, 100001000}, -1.0},     // 10 ppm
      {5e8, {-1, -1}, -1.0},
  };
  for (const Case& c : cases) {
    Counts::next.assign(c.counts.begin(), c.counts.end());
    EXPECT_EQ(Device_getPhaseNoiseDUTFrequency(d, c.hint), c.result) << c.hint;
    EXPECT_TRUE(Counts::next.empty());
  }
}

TEST_F(DeviceSearch, OneCAutomaticSearchAttenuatesBothChannelsAndReadsTwice) {
  Device* d = boot("TAVO20G_oldest");
  overrides.set(Device_measureFrequency, &Counts::measure);
  Counts::next = {100000000, 200000000, 300000000, 300000300};
  EXPECT_EQ(Device_getPhaseNoiseDUTFrequency(d, 1), 300000150);
  EXPECT_EQ(FrontEnd::attenuation, (std::vector<std::pair<int, int>>{{0, 64}, {1, 64}}));
  EXPECT_EQ(isAlgBoardASelected(d), 1);
  // Board A follows the last count.
  EXPECT_EQ(d->algA.alg1.frequency.whole, 300000300);
}

// ---- counter entries

TEST_F(DeviceSearch, CounterEntriesCountTheCarrier) {
  Device* d = boot("TAVO20G_newest", "frequency 100000000.6\n");
  lowBand(d);
  Engine::carrier = 1e8;
  EXPECT_EQ(Device_enableCounter(d), 0);
  EXPECT_EQ(dividerAt(kAlgA), 16u);
  EXPECT_EQ(dividerAt(kAlgB), 16u);
  EXPECT_EQ(d->counterDivider, 16 * int(Device_getPrescaler(d)));
  EXPECT_TRUE(counterOn(kAlgA));
  EXPECT_TRUE(counterOn(kAlgB));

  d->frequency = vlfreq{5, 0xFFFFFFFFu};
  const double f = Device_getDUTFrequency_PREALG4(d);
  EXPECT_NEAR(f, 1e8, 10);
  EXPECT_EQ(f, std::trunc(f));
  EXPECT_EQ(d->frequency.whole, int64_t(f));
  EXPECT_EQ(d->frequency.frac, 0xFFFFFFFFu) << "the fraction set before stays";
  EXPECT_EQ(Engine::carrier, f);

  EXPECT_EQ(Device_setMuxDivider(d, 4), 0);
  EXPECT_EQ(dividerAt(kAlgA), 4u);
  EXPECT_EQ(dividerAt(kAlgB), 16u);
  EXPECT_EQ(Device_disableCounter(d), 0);
  EXPECT_FALSE(counterOn(kAlgA));
  EXPECT_FALSE(counterOn(kAlgB));
}

TEST_F(DeviceSearch, EnableCounterDividerByCarrierAndVersion) {
  Device* d = boot("TAVO20G_IS2D");
  struct Case {
    double carrier;
    unsigned divider;
  } cases[] = {{10e6, 1}, {50e6, 4}, {200e6, 16}, {1e9, 64}, {5e9, 512}};
  for (const Case& c : cases) {
    Engine::carrier = c.carrier;
    Device_enableCounter(d);
    EXPECT_EQ(dividerAt(kAlgA), c.divider) << c.carrier;
    EXPECT_EQ(dividerAt(kAlgB), c.divider) << c.carrier;
    EXPECT_EQ(d->counterDivider, int(c.divider) * TAVO20G_ALG_getPrescaler(&d->algA));
  }
}

// ---- the gated counter behind a 1C board follows the same rules

TEST_F(DeviceSearch, GatedCounterOf1CNeedsPowerAtTheCounter) {
  Device* d = boot("TAVO20G_oldest", "frequency 1e8\npower 0\n");
  const double t = 0.02;
  TAVO_ADFPGA_setCounterTimeout(d->adfpga, &t);
  // Board A tuned: the counter PLL gets its divider.
  ASSERT_EQ(TAVO20G_ALG_setFrequency(&d->algA, vlfreq{100000000, 0}), 0);
  const double divide = double(TAVO20G_ALG_getPrescaler(&d->algA)) * TAVO20G_ALG_getCounter(&d->algA);
  vlfreq f{};
  ASSERT_EQ(TAVO_ADFPGA_countFrequency(d->adfpga, &f, nullptr), 0);
  EXPECT_NEAR(hzOf(f) * divide, 1e8, 1e8 * 5e-6);
  setDut("frequency 1e8\npower -60\n");
  ASSERT_EQ(TAVO_ADFPGA_countFrequency(d->adfpga, &f, nullptr), 0);
  EXPECT_EQ(hzOf(f), 0.0);
}

}  // namespace
