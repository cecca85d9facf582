/*
 * Exercises the beat analysis helpers on synthesized offset-binary sines, checking ADC scaling,
 * zero crossings, DC removal and beat frequency against numbers worked from each sine's period.
 * The later tests start the measurement engine with a BeatBench installed into the device entry
 * overrides, so captures, tune voltages, dividers, loop modes and attenuator settings land in the
 * bench's fields and can be checked after each call. Through it they drive the capture and
 * peak-to-peak paths, the sensitivity measurement and its refusals, the per-build preamplifier and
 * attenuation rules, and the ALG 3C input regulation toward its peak-to-peak window. BeatBenchTest
 * runs each test on virtual platform time and switches it back off in TearDown.
 */
#include <cmath>
#include <numbers>
#include <vector>

#include "measure/steps/measure_beat.h"
#include "measure/core/measure_config.h"
#include "tests/measure/beat_bench.h"

namespace {

// Serials that start the engine on the build each name gives; the per-build rule tests below
// depend on which build is chosen.
constexpr const char* kAlg2BSerial = "220-3A4324802-0001";
constexpr const char* kAlg3ASerial = "250-327315D12-0001";
constexpr const char* kAlg1CSerial = "220-212212702-0001";

// Offset-binary sine: 32768 + dc + a sin(2 pi n / period + phase).
std::vector<uint16_t> sine(int n, double a, double period, double phase = 0.3, double dc = 0.0) {
  // The lround result is narrowed to uint16_t without clamping, so callers keep 32768 + dc ± a
  // within 0..65535.
  std::vector<uint16_t> v(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i)
    v[size_t(i)] = uint16_t(std::lround(32768.0 + dc + a * std::sin(2 * std::numbers::pi * i / period + phase)));
  return v;
}

TEST(BeatMath, AdcScaling) {
  // 65536 counts span 1.6 V centred on 32768, so one count is 1.6 / 65536 = 24.4140625 µV and
  // 19831.38 counts are about 0.48416 V.
  EXPECT_DOUBLE_EQ(adc2volt(32768), 0.0);
  EXPECT_DOUBLE_EQ(adc2volt(0), -0.8);
  EXPECT_DOUBLE_EQ(adc2volt(65536), 0.8);
  EXPECT_DOUBLE_EQ(adc2absvolt(1), 24.4140625e-6);
  EXPECT_NEAR(adc2absvolt(19831.38), 0.48416, 1e-5);
}

TEST(BeatMath, ZeroCrossingsCountHalfPeriodsOutsideTheBand) {
  struct Row {
    double a, period;
    int crossings;
  } rows[] = {
      {20000, 312.5, 25},  // 12.8 periods
      {3000, 312.5, 25},
      {20000, 250, 32},
      {1200, 312.5, 0},    // never leaves the +-1228 band
  };
  // A crossing counts only after the signal has left a ±1228-count band around mid-scale: 4000
  // samples of a 312.5-sample period hold 25.6 half periods, giving 25, a 250-sample period gives
  // 32, and an amplitude of 1200 never leaves the band, so none are found.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.a);
    auto a = sine(4000, r.a, r.period);
    std::vector<int> list;
    EXPECT_EQ(getZeroCrossings(a.data(), nullptr, 4000, 1, &list, nullptr), r.crossings);
    ASSERT_EQ(int(list.size()), r.crossings);
    // Successive crossings must sit half a period apart, within 2 samples.
    for (size_t k = 1; k < list.size(); ++k) EXPECT_NEAR(list[k] - list[k - 1], r.period / 2, 2.0);
  }
}

TEST(BeatMath, TheBandDelaysASmallBeatsCrossing) {
  // Same period and phase on both, so the later first crossing of the small beat comes from the
  // band alone.
  auto big = sine(4000, 20000, 312.5), small = sine(4000, 3000, 312.5);
  std::vector<int> lb, ls;
  getZeroCrossings(big.data(), nullptr, 4000, 1, &lb, nullptr);
  getZeroCrossings(small.data(), nullptr, 4000, 1, &ls, nullptr);
  ASSERT_FALSE(lb.empty());
  ASSERT_FALSE(ls.empty());
  // 1228 counts are 2 samples on the big beat and about 20 on the small one.
  EXPECT_GT(ls[0] - lb[0], 15);
}

TEST(BeatMath, ZeroCrossingsTakeTheSmallerChannelAndNeedBothBuffers) {
  auto a = sine(4000, 20000, 312.5), b = sine(4000, 20000, 250);
  // With two channels the smaller count is returned: 25 crossings at 312.5 samples against 32 at
  // 250.
  EXPECT_EQ(getZeroCrossings(a.data(), b.data(), 4000, 2, nullptr, nullptr), 25);
  // A null buffer for a requested channel gives -1, and so does a null channel A even when only
  // one channel is asked for.
  EXPECT_EQ(getZeroCrossings(a.data(), nullptr, 4000, 2, nullptr, nullptr), -1);
  EXPECT_EQ(getZeroCrossings(nullptr, b.data(), 4000, 1, nullptr, nullptr), -1);
}

TEST(BeatMath, RemoveDcCentresEachChannel) {
  auto a = sine(4000, 18000, 312.5, 0.3, 500);
  auto b = sine(4000, 3000, 312.5, 0.3, -7000);  // does not span mid-scale
  // Each channel is shifted so that its min and max sit symmetric about 32768, channel B too,
  // although it lies wholly below mid-scale.
  removeDC(a.data(), b.data(), 4000, 2);
  for (auto* v : {&a, &b}) {
    const auto [lo, hi] = std::minmax_element(v->begin(), v->end());
    EXPECT_LE(std::abs(int(*lo) + int(*hi) - 65536), 1);
  }
  // The shift is truncated toward zero: 100 and 65435 average to 32767.5.
  std::vector<uint16_t> c = {100, 65435, 30000};
  removeDC(c.data(), nullptr, 3, 1);
  // With a zero shift every sample keeps its value.
  EXPECT_EQ(c[0], 100);
  EXPECT_EQ(c[2], 30000);
}

TEST(BeatMath, BeatFrequencyFromThresholdPassages) {
  const uint32_t fs = 250000000;
  struct Row {
    const char* what;
    int n;
    double a, period;
    int periods;
    double expect, tol;
  } rows[] = {
      {"one period at 100 kHz", 4000, 20000, 312.5, 1, 100000, 400},
      {"ten periods", 4000, 20000, 312.5, 10, 100000, 100},
      {"fewer periods than asked", 1000, 20000, 312.5, 10, 100000, 400},
      {"125 kHz", 4000, 20000, 250, 5, 125000, 100},
      {"never above 49152", 4000, 15000, 312.5, 1, -1.0, 0},
      {"no complete period", 400, 20000, 312.5, 1, -1.0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    auto a = sine(r.n, r.a, r.period);
    // At fs = 250 MHz and divider 8 the rate is 31.25 MHz, so a 312.5-sample period is 100 kHz and
    // a 250-sample one 125 kHz; a single period is measured in whole samples, 312 or 313, i.e.
    // 100160 or 99840 Hz, hence the 400 Hz tolerance. A beat that never rises above 49152 or holds
    // no complete period gives -1, and fewer periods than asked still give an answer.
    EXPECT_NEAR(beatFrequency(a.data(), r.n, r.periods, fs, 8), r.expect, r.tol);
  }
  // Integer divisions: two passages 313 samples apart.
  std::vector<uint16_t> v(700, 32768);
  v[10] = 60000, v[20] = 1000, v[323] = 60000, v[333] = 1000;
  // The rate is computed in integers: 250000000 / 313 = 798722, then / 8 = 99840, not the exact
  // 99840.26.
  EXPECT_DOUBLE_EQ(beatFrequency(v.data(), 700, 1, fs, 8), double((fs / 313) / 8));
}

class BeatBenchTest : public MeasureTest {
 protected:
  void start(const char* sn = kDefaultFixtureSerial) {
    // Virtual time is switched on before the engine starts, so the whole test, engine start
    // included, runs on it.
    platform_clock_use_virtual(true);
    startEngine(sn);
    bench.install(entries);
    measurement_mode = MEASUREMENT_MODE_PN;
    configPNPtr = &configPN;
  }
  void TearDown() override { platform_clock_use_virtual(false); }
  BeatBench bench;
};

TEST_F(BeatBenchTest, CapturesCountSamplesPerChannel) {
  start();
  uint16_t *a = nullptr, *b = nullptr;
  // The capture returns the samples per channel and passes the divider through to the bench
  // unchanged.
  EXPECT_EQ(getTimeSamples(nullptr, &a, &b, 1024, 512, 2), 1024);
  EXPECT_EQ(bench.divider, 512);
  int minA = -1, maxA = -1;
  const int pp = getP2PValue(nullptr, &minA, &maxA, nullptr, nullptr, 4000, 8, 2, 0);
  // The bench's beat gives about 40000 counts peak to peak, and the result is exactly max minus
  // min.
  EXPECT_NEAR(pp, 40000, 10);
  EXPECT_EQ(pp, maxA - minA);
  // Channel byte counts that differ leave nothing usable.
  entries.set(Device_getPhaseNoiseFbuffer, +[](Device*, int ch, int, void** p) {
    auto& v = BeatBench::self()->buf[ch ? 1 : 0];
    *p = v.data();
    return int(v.size() * 2) - (ch ? 2 : 0);
  });
  // A two-channel capture with unequal byte counts returns 0, while a one-channel capture of the
  // same buffers still returns 1024.
  EXPECT_EQ(getTimeSamples(nullptr, &a, &b, 1024, 512, 2), 0);
  EXPECT_EQ(getTimeSamples(nullptr, &a, &b, 1024, 512, 1), 1024);
  minA = -1;
  // Peak to peak over the failed two-channel capture returns 0 and leaves minA untouched.
  EXPECT_EQ(getP2PValue(nullptr, &minA, nullptr, nullptr, nullptr, 64, 8, 2, 0), 0);
  EXPECT_EQ(minA, -1);
}

TEST_F(BeatBenchTest, SensitivityIsTheBeatShiftPerVolt) {
  start();
  configPN.referenceSelection = REFERENCE_LOW_NOISE;
  configPN.measurementMethod = METHOD_CROSS_CORRELATION;
  config.intRefMaxVoltage[0] = config.intRefMaxVoltage[1] = 10.0;
  bench.f0[0] = 40e3, bench.f0[1] = 45e3;
  bench.sensitivity = 8000.0;
  // Beats of 40 and 45 kHz that move 8000 Hz per volt must come back as each board's sensitivity
  // within 2%.
  ASSERT_EQ(pn_measure_measureSensitivity(nullptr), 0);
  EXPECT_NEAR(configPN.referenceSensitivityA, 8000.0, 8000.0 * 0.02);
  EXPECT_NEAR(configPN.referenceSensitivityB, 8000.0, 8000.0 * 0.02);
  // Both boards end open at their maximum.
  EXPECT_EQ(bench.loopMode[0], 1);
  EXPECT_EQ(bench.loopMode[1], 1);
  EXPECT_DOUBLE_EQ(bench.tune[0], 10.0);
  EXPECT_EQ(bench.divider, 8);
}

TEST_F(BeatBenchTest, SensitivityWithoutABeatOrTuneRangeKeepsTheOldValues) {
  start();
  configPN.referenceSelection = REFERENCE_LOW_NOISE;
  configPN.measurementMethod = METHOD_CROSS_CORRELATION;
  configPN.referenceSensitivityA = 123.0;
  configPN.referenceSensitivityB = 456.0;
  config.intRefMaxVoltage[0] = config.intRefMaxVoltage[1] = 10.0;
  bench.amplitude[0] = bench.amplitude[1] = 0.0;  // no DUT
  // With no beat amplitude, and then with board A's tune range at 0 V, the measurement fails with
  // ERR_NO_VALID_BEAT, and neither stored sensitivity changes, board B's included.
  EXPECT_EQ(pn_measure_measureSensitivity(nullptr), ERR_NO_VALID_BEAT);
  bench.amplitude[0] = bench.amplitude[1] = 20000.0;
  config.intRefMaxVoltage[0] = 0.0;
  EXPECT_EQ(pn_measure_measureSensitivity(nullptr), ERR_NO_VALID_BEAT);
  EXPECT_DOUBLE_EQ(configPN.referenceSensitivityA, 123.0);
  EXPECT_DOUBLE_EQ(configPN.referenceSensitivityB, 456.0);
}

TEST_F(BeatBenchTest, SensitivityRefusedOutsidePnAndOnStandardReferences) {
  start();
  configPN.referenceSelection = REFERENCE_STANDARD;
  EXPECT_EQ(pn_measure_measureSensitivity(nullptr), -224);
  configPN.referenceSelection = REFERENCE_LOW_NOISE;
  measurement_mode = MEASUREMENT_MODE_AN;
  EXPECT_EQ(pn_measure_measureSensitivity(nullptr), -191);
  // Both refusals come before any capture is taken.
  EXPECT_EQ(bench.captures, 0);
}

// Preamplifier state after the rule, from a given previous state.
struct PreampCase {
  double f, p, before;  // before: inputState (32 on, 0 off)
  bool on;
};

TEST_F(BeatBenchTest, Alg2BPreamplifierHysteresis) {
  start(kAlg2BSerial);
  // Static, because the captureless lambdas cannot reach locals.
  static bool preamp = false;
  entries.set(Device_enablePreamplifier, +[](Device*) { preamp = true; return 0; });
  entries.set(Device_disablePreamplifier, +[](Device*) { preamp = false; return 0; });
  // At 6 GHz, 12.5 dBm keeps whichever state came before, 12.0 and 11.9 dBm from off turn the
  // preamplifier on and 13.1 dBm from on turns it off; at 250 MHz the switch lies between -1.5 and
  // -0.5 dBm; from -1, nothing chosen yet, 4.5 dBm at 1.2 GHz turns it on.
  const PreampCase cases[] = {
      {6e9, 12.5, 32.0, true}, {6e9, 12.5, 0.0, false}, {6e9, 11.9, 0.0, true},  {6e9, 13.1, 32.0, false},
      {6e9, 12.0, 0.0, true},  {250e6, -0.5, 0.0, false}, {250e6, -1.5, 0.0, true}, {1.2e9, 4.5, -1.0, true},
  };
  for (const PreampCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.f << " Hz " << c.p << " dBm from " << c.before);
    configPN.carrierFrequency = c.f;
    configPN.carrierPower = c.p;
    meas_data.inputState = c.before;
    // Starting opposite to the expected state means a row passes only if the rule itself calls
    // enable or disable, also in the rows where the previous state is kept.
    preamp = !c.on;
    pn_measure_adjustInputAttenuation(nullptr);
    EXPECT_EQ(preamp, c.on);
    // The outcome is recorded in inputState as 32 for on and 0 for off.
    EXPECT_DOUBLE_EQ(meas_data.inputState, c.on ? 32.0 : 0.0);
  }
}

TEST_F(BeatBenchTest, Alg3APreamplifierThresholds) {
  start(kAlg3ASerial);
  static int preamp = -1;
  entries.set(Device_enablePreamplifier, +[](Device*) { preamp = 1; return 0; });
  entries.set(Device_disablePreamplifier, +[](Device*) { preamp = 0; return 0; });
  struct Row {
    int mode;
    double f, p;
    int expect;  // -1 unchanged
  } rows[] = {
      {MEASUREMENT_MODE_PN, 12e9, 12.9, 1},   {MEASUREMENT_MODE_PN, 12e9, 13.6, 0},
      {MEASUREMENT_MODE_PN, 12e9, 13.3, -1},  {MEASUREMENT_MODE_AN, 12e9, 2.6, 0},
      {MEASUREMENT_MODE_PN, 1e9, 4.9, 1},     {MEASUREMENT_MODE_PN, 200e6, -5.0, 0},
      {MEASUREMENT_MODE_PN, 100e6, 20.0, 1},  {MEASUREMENT_MODE_INTN, 700e6, 5.6, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.f << " Hz " << r.p << " dBm mode " << r.mode);
    measurement_mode = r.mode;
    configPN.carrierFrequency = r.f;
    configPN.carrierPower = r.p;
    // Reset to -1 per row, so a row expecting -1 proves neither entry was called, as for 13.3 dBm
    // at 12 GHz, between the 12.9 dBm row that turns it on and the 13.6 dBm row that turns it off.
    preamp = -1;
    pn_measure_adjustInputAttenuation(nullptr);
    EXPECT_EQ(preamp, r.expect);
  }
}

TEST_F(BeatBenchTest, Alg1CAttenuationByPower) {
  start(kAlg1CSerial);
  // Holds the value passed to Device_setTotalStepAttenuation, which each row expects to be twice
  // the inputState it leaves.
  static int halfDb = -1000;
  entries.set(Device_setTotalStepAttenuation, +[](Device*, int h) { halfDb = h; return 0; });
  entries.set(Device_getDivThresFrequency, +[](Device*) { return 3000; });
  configPN.autoAttenuation = 1;
  struct Row {
    // 1 GHz at 6 dBm keeps 32 when 32 came before but gives 0 from -1, so the result depends on
    // the earlier state; 100 MHz at 9 dBm gives 2, passed to the entry as 4.
    double f, p, before, expect;
  } rows[] = {
      {4e9, -10, 32, 0},      {1e9, 4, 0, 32},    {1e9, 8, 32, 0},   {1e9, 6, 32, 32},
      {100e6, 9, 0, 2},       {100e6, 2, 0, 32},  {100e6, 4, 0, 0},
      {1e9, 6, -1, 0},  // nothing chosen yet: no attenuation, never a negative one
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.f << " Hz " << r.p << " dBm");
    configPN.carrierFrequency = r.f;
    configPN.carrierPower = r.p;
    meas_data.inputState = r.before;
    pn_measure_adjustInputAttenuation(nullptr);
    EXPECT_DOUBLE_EQ(meas_data.inputState, r.expect);
    EXPECT_EQ(halfDb, int(2 * r.expect));
  }
  configPN.autoAttenuation = 0;
  configPN.attenuation = 12.5;
  pn_measure_adjustInputAttenuation(nullptr);
  // With automatic attenuation off, configPN.attenuation of 12.5 is passed as 25.
  EXPECT_EQ(halfDb, 25);
}

class Alg3CRegulation : public BeatBenchTest {
 protected:
  void SetUp() override {
    start();
    configPN.referenceSelection = REFERENCE_LOW_NOISE;
    configPN.carrierFrequency = 1e9;
    configPN.tunedFrequency = 1e9;
    configPN.pulse = 0;
    // -1 marks no earlier regulation; a regulation that changes the inputs records the carrier it
    // worked at here.
    PREVIOUS_freq = -1.0;
  }
  // Peak to peak in counts, as twice the beat amplitude the bench now produces on board b.
  int pp(int b) { return int(std::lround(2 * bench.beatAmplitude(b))); }
};

TEST_F(Alg3CRegulation, StrongCarrierIsAttenuatedIntoTheWindowAndEqualised) {
  bench.amplitude[0] = 30000, bench.amplitude[1] = 26000;  // far above the window
  // Peak to peak starts at 60000 and 52000 counts and must end in the 22000 to 24000 window, 1000
  // counts below allowed, with the two channels within 5% of each other.
  pn_measure_adjustInputAttenuation(nullptr);
  for (int b = 0; b < 2; ++b) {
    EXPECT_GE(pp(b), 22000 - 1000) << b;
    EXPECT_LE(pp(b), 24000) << b;
  }
  const double ratio = double(pp(0)) / pp(1);
  EXPECT_GT(ratio, 0.95);
  EXPECT_LT(ratio, 1.05);
  // Stage 2 ends with more attenuation on channel A, the stronger input.
  EXPECT_GT(bench.att[2][0], bench.att[2][1]);  // channel A was the stronger
  // The regulation must finish within 25 captures and record the carrier frequency and channel A's
  // final peak to peak.
  EXPECT_LE(bench.captures, 25);
  EXPECT_DOUBLE_EQ(PREVIOUS_freq, 1e9);
  EXPECT_EQ(previous_pp, pp(0));
}

TEST_F(Alg3CRegulation, WeakCarrierGetsThePreamplifiers) {
  bench.amplitude[0] = bench.amplitude[1] = 2000;
  pn_measure_adjustInputAttenuation(nullptr);
  // A 4000-count peak to peak switches on preamplifiers 3 and 4 but not 1, and both channels still
  // reach the window.
  EXPECT_TRUE(bench.preamp[3]);
  EXPECT_TRUE(bench.preamp[4]);
  EXPECT_FALSE(bench.preamp[1]);
  for (int b = 0; b < 2; ++b) {
    EXPECT_GE(pp(b), 22000) << b;
    EXPECT_LE(pp(b), 24000) << b;
  }
}

TEST_F(Alg3CRegulation, NothingChangesInRange) {
  bench.amplitude[0] = bench.amplitude[1] = 11500;  // 23000 peak to peak
  pn_measure_adjustInputAttenuation(nullptr);
  // At 23000 counts, already inside the window, one capture is taken, no attenuator is written and
  // PREVIOUS_freq stays at -1.
  EXPECT_EQ(bench.attenuationSets, 0);
  EXPECT_EQ(bench.captures, 1);
  EXPECT_DOUBLE_EQ(PREVIOUS_freq, -1.0);
}

}  // namespace
