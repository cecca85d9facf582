// The VCO sweep with the device entries faked: a tuning curve answered by
// the counter, the restart with a longer gate, the pushing, the nested
// noise runs through the mode table, and the failure without a carrier.
#include <cmath>
#include <functional>
#include <vector>

#include "foundation/device_fptrs.h"
#include "measure/core/measure_config.h"
#include "measure/core/measure_data.h"
#include "measure/settings/measure_mode.h"
#include "measure/modes/pn_measure.h"
#include "measure/modes/vco_measure.h"
#include "platform/clock.h"
#include "tests/measure/measure_fixture.h"

namespace {

struct Bench {
  std::function<double(double tune, double supply)> curve;
  double tune = 0, supply = 0;
  std::vector<double> tunes;      // every tune step
  std::vector<double> apertures;  // every gate time set
  std::vector<double> supplies;   // every supply voltage set
  uint64_t lastTuneNs = 0;
  std::vector<uint64_t> readDelayNs;  // tune step to the first reading after it
  bool readSinceTune = true;
} bench;

vlpow power = -7.5f;

class VcoSweep : public MeasureTest {
 protected:
  void SetUp() override {
    MeasureTest::SetUp();
    platform_clock_use_virtual(true);
  }
  void TearDown() override {
    platform_clock_use_virtual(false);
    MeasureTest::TearDown();
  }
  void begin(const std::string& sn = kDefaultFixtureSerial) {
    startEngine(sn);
    bench = Bench{};
    bench.curve = [](double v, double s) { return 1e9 + 1e6 * v + 2e5 * s; };
    entries.set(Device_setDutTuneOutputVoltage, +[](Device*, double v) {
      bench.tune = v;
      bench.tunes.push_back(v);
      bench.lastTuneNs = platform_clock_ns();
      bench.readSinceTune = false;
      return 0;
    });
    entries.set(Device_getDUTFrequency_PREALG4, +[](Device*) {
      if (!bench.readSinceTune) bench.readDelayNs.push_back(platform_clock_ns() - bench.lastTuneNs);
      bench.readSinceTune = true;
      return bench.curve(bench.tune, bench.supply);
    });
    entries.set(Device_getSupplyOutputVoltage, +[](Device*, int) { return bench.supply; });
    entries.set(Device_setSupplyOutputVoltage, +[](Device*, int, double v) {
      bench.supply = v;
      bench.supplies.push_back(v);
      return 0;
    });
    entries.set(Device_setCounterTimeout, +[](Device*, const double* s) {
      bench.apertures.push_back(*s);
      return 0;
    });
    entries.set(Device_measureSupplyOutputCurrent, +[](Device*, int) { return 0.042; });
    entries.set(Device_quicklyGetPower_PREALG4, +[](Device*) { return &power; });
    selected_config = 6;
    configVCO = VcoMeasurementConfig{};
    configVCO.voltageStart = 0;
    configVCO.voltageStop = 10;
    configVCO.voltagePoints = 5;
    configVCO.tuneDelay = 1;
    configVCO.frequencyEnabled = configVCO.kVcoEnabled = configVCO.powerEnabled = 1;
    configVCO.iSupplyEnabled = configVCO.kPushEnabled = 1;
  }
  static std::vector<float> values(int (*getter)(Device*, void**)) {
    void* data = nullptr;
    const int bytes = getter(nullptr, &data);
    const float* f = static_cast<const float*>(data);
    return f ? std::vector<float>(f, f + bytes / 4) : std::vector<float>{};
  }
};

TEST_F(VcoSweep, CentralDifferencesOfACurvedTuningLaw) {
  begin();
  bench.supply = 5.0;
  // f = f0 + a V + b V^2: the central difference is exact at inner points.
  bench.curve = [](double v, double s) { return 1e9 + 2e6 * v + 4e4 * v * v + 3e5 * s; };
  ASSERT_EQ(vcoMeasureFull(nullptr), 0);
  const std::vector<double> v = {0, 2.5, 5, 7.5, 10};
  std::vector<double> f;
  for (double x : v) f.push_back(1e9 + 2e6 * x + 4e4 * x * x + 3e5 * 5.0);
  const std::vector<float> kvco = values(vco_measure_getKVCO);
  ASSERT_EQ(kvco.size(), 5u);
  EXPECT_NEAR(kvco[0], (f[1] - f[0]) / 2.5, 1.0);
  for (int i = 1; i <= 3; ++i) EXPECT_NEAR(kvco[size_t(i)], (f[size_t(i + 1)] - f[size_t(i - 1)]) / 5.0, 1.0) << i;
  EXPECT_NEAR(kvco[4], (f[4] - f[3]) / 2.5, 1.0);

  const std::vector<float> volts = values(vco_measure_getVoltage), freq = values(vco_measure_getVCOFrequency);
  for (int i = 0; i < 5; ++i) {
    EXPECT_FLOAT_EQ(volts[size_t(i)], float(v[size_t(i)]));
    EXPECT_FLOAT_EQ(freq[size_t(i)], float(f[size_t(i)]));
  }
  for (float k : values(vco_measure_getKPush)) EXPECT_NEAR(k, 3e5, 1.0);
  for (float i : values(vco_measure_getISupply)) EXPECT_FLOAT_EQ(i, 0.042f);
  for (float p : values(vco_measure_getVCOPower)) EXPECT_FLOAT_EQ(p, -7.5f);
  // The pushing steps the supply down by 5 % and back, at every point.
  EXPECT_EQ(bench.supplies.size(), 10u);
  EXPECT_DOUBLE_EQ(bench.supplies[0], 4.75);
  EXPECT_DOUBLE_EQ(bench.supplies[1], 5.0);
  // The tune output goes back to the start voltage.
  EXPECT_EQ(bench.tunes.back(), 0.0);
  EXPECT_EQ(vco_measure_getIteration(nullptr), 5);
  // Without phase noise every offset reads "not measured".
  void* pn = nullptr;
  ASSERT_EQ(vco_measure_getPNOffset(nullptr, &pn, 8), 20);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(static_cast<float*>(pn)[i], -1000.0f);
  for (int n : {0, 9}) {
    EXPECT_EQ(vco_measure_getPNOffset(nullptr, &pn, n), 0);
    EXPECT_EQ(pn, nullptr);
  }
}

// A tuning slope too small for the short gate: one longer gate, and the
// sweep again from the start voltage.
TEST_F(VcoSweep, FlatCurveRestartsOnceWithALongerGate) {
  const struct {
    double kvco, aperture;
  } cases[] = {{5e3, 0.15}, {5e4, 0.05}, {5e5, 0.0}};
  begin();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kvco);
    bench.tunes.clear();
    bench.apertures.clear();
    const double k = c.kvco;
    bench.curve = [k](double v, double) { return 1e9 + k * v; };
    ASSERT_EQ(vcoMeasureFull(nullptr), 0);
    const bool restarted = c.aperture > 0;
    std::vector<double> want = {0, 2.5};
    if (restarted) want.insert(want.end(), {0, 2.5});
    want.insert(want.end(), {5, 7.5, 10, 0});
    EXPECT_EQ(bench.tunes, want);
    EXPECT_EQ(bench.apertures.front(), 0.005);
    if (restarted) {
      EXPECT_EQ(bench.apertures.back(), c.aperture);
    }
    for (float kv : values(vco_measure_getKVCO)) EXPECT_NEAR(kv, k, 1e-3 * k);
  }
}

// A client's request for the next point is answered from the third point
// on; the last point publishes them all.
std::vector<int> publishedAtPoint;

TEST_F(VcoSweep, RequestedPointsArePublishedFromTheThirdPointOn) {
  begin();
  publishedAtPoint.clear();
  entries.set(Device_measureSupplyOutputCurrent, +[](Device*, int) {
    publishedAtPoint.push_back(meas_data.vcoPointsDone);
    meas_data.vcoPointRequested = publishedAtPoint.size() == 1 ? 1 : meas_data.vcoPointRequested;
    return 0.0;
  });
  ASSERT_EQ(vcoMeasureFull(nullptr), 0);
  EXPECT_EQ(publishedAtPoint, (std::vector<int>{1, 1, 1, 3, 3}));
  EXPECT_EQ(meas_data.vcoPointRequested, 0);
  EXPECT_EQ(vco_measure_getIteration(nullptr), 5);
  void* data = nullptr;
  EXPECT_EQ(vco_measure_getVoltage(nullptr, &data), 20);
}

TEST_F(VcoSweep, NoSupplyMeansNoPushingRatherThanADivisionByZero) {
  begin();
  bench.supply = 0.0;
  ASSERT_EQ(vcoMeasureFull(nullptr), 0);
  for (float k : values(vco_measure_getKPush)) EXPECT_EQ(k, 0.0f);
  EXPECT_TRUE(bench.supplies.empty());
  EXPECT_EQ(testKPush(nullptr, -1.0), 0.0);
}

TEST_F(VcoSweep, LostCarrierEndsTheSweepWithNoSignal) {
  begin();
  bench.curve = [](double v, double) { return v < 4 ? 1e9 + 1e6 * v : -1.0; };
  EXPECT_EQ(vcoMeasureFull(nullptr), ERR_NO_SIGNAL);
  EXPECT_EQ(meas_data.resultCode, ERR_NO_SIGNAL);
  EXPECT_EQ(bench.tunes, (std::vector<double>{0, 2.5, 5}));  // left where it failed
}

TEST_F(VcoSweep, DefaultTuneDelayWaitsTenTimesTheBoardsDelay) {
  begin("220-3A4324802-0001");  // ALG 2B
  configVCO.tuneDelay = 0;
  configVCO.voltagePoints = 3;
  ASSERT_EQ(vcoMeasureFull(nullptr), 0);
  ASSERT_GE(bench.readDelayNs.size(), 3u);
  for (uint64_t ns : bench.readDelayNs) EXPECT_EQ(ns, 700000000u);
}

// The noise of each point comes from a whole run of the mode's procedure;
// here a stand-in that leaves a known trace.
std::vector<int> standInCalls;
double seenOffsetStart, seenOffsetStop;
int seenCorrelations;
bool seenVcoRecord;

int standIn(Device*) {
  const int call = int(standInCalls.size());
  standInCalls.push_back(call);
  seenOffsetStart = configPNPtr->offsetStart;
  seenOffsetStop = configPNPtr->offsetStop;
  seenCorrelations = configPNPtr->correlations;
  seenVcoRecord = configPNPtr == &configVCO.configPN;
  meas_data.points = 101;
  for (int i = 0; i <= 100; ++i) {
    meas_data.offsets[i] = float(std::pow(10.0, 1 + i * 0.05));  // 10 Hz .. 1 MHz
    meas_data.resultTrace[i] = float(-80.0 - 10 * call - 10 * std::log10(meas_data.offsets[i]));
  }
  return call == 1 ? -5 : 0;
}

TEST_F(VcoSweep, SpotNoiseFromTheNestedRunsOfTheModeTable) {
  begin();
  entries.set(Automeasure_config_getMaxOffsetMax, +[](Device*) { return 10e6; });
  configVCO.phaseNoiseEnabled = 1;
  configVCO.voltagePoints = 3;
  configVCO.pnOffsets[0] = 100;
  configVCO.pnOffsets[1] = 1000;
  standInCalls.clear();
  const MeasureProcedure old = measure_setProcedure(MEASUREMENT_MODE_PN, standIn);
  const int rc = vcoMeasureFull(nullptr);
  measure_setProcedure(MEASUREMENT_MODE_PN, old);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(standInCalls.size(), 3u);
  EXPECT_EQ(seenOffsetStart, 100.0);
  EXPECT_EQ(seenOffsetStop, 10e6);
  EXPECT_EQ(seenCorrelations, 10);
  EXPECT_TRUE(seenVcoRecord);

  std::vector<std::vector<float>> pn(9);
  for (int n = 1; n <= 8; ++n) {
    void* data = nullptr;
    ASSERT_EQ(vco_measure_getPNOffset(nullptr, &data, n), 12);
    const float* f = static_cast<const float*>(data);
    pn[size_t(n)].assign(f, f + 3);
  }
  // Point 0: -80 - 10 log10(offset); point 1's run failed; point 2: 20 dB lower.
  EXPECT_NEAR(pn[1][0], -100.0, 0.5);
  EXPECT_NEAR(pn[2][0], -110.0, 0.5);
  EXPECT_NEAR(pn[1][2], -120.0, 0.5);
  EXPECT_NEAR(pn[2][2], -130.0, 0.5);
  EXPECT_EQ(pn[1][1], -1000.0f);
  EXPECT_EQ(pn[2][1], -1000.0f);
  for (int n = 3; n <= 8; ++n)
    for (float x : pn[size_t(n)]) EXPECT_EQ(x, -1000.0f) << n;
}

}  // namespace
