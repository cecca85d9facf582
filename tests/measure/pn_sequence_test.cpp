// The phase-noise sequence's failure paths with the device entries faked:
// what the counter is asked, and which code each broken step ends with.
#include <cmath>
#include <vector>

#include "foundation/device_fptrs.h"
#include "measure/steps/measure_beat.h"
#include "measure/core/measure_config.h"
#include "measure/core/measure_data.h"
#include "measure/modes/pn_measure.h"
#include "tests/measure/measure_fixture.h"

namespace {

std::vector<double> counterHints;
double counterAnswer = -1.0;

class PnSequence : public MeasureTest {
 protected:
  void SetUp() override {
    MeasureTest::SetUp();
    startEngine();  // ALG 3C
    counterHints.clear();
    entries.set(Device_getPhaseNoiseDUTFrequency, +[](Device*, double hint) {
      counterHints.push_back(hint);
      return counterAnswer;
    });
    measurement_mode = MEASUREMENT_MODE_PN;
    configPNPtr = &configPN;
    configPN.autoFrequency = 1;
    configPN.frequencyPending = 1;
    configPN.carrierFrequency = 1e9;
    configPN.ateMode = 0;
  }
};

TEST_F(PnSequence, AbsentCarrierEndsAsNoSignalAfterThreeSearches) {
  counterAnswer = -1.0;
  EXPECT_EQ(pnMeasureFull(nullptr), ERR_NO_SIGNAL);
  EXPECT_EQ(meas_data.resultCode, ERR_NO_SIGNAL);
  EXPECT_EQ(configPN.frequencyPending, 1);
  EXPECT_EQ(configPN.carrierPower, -40.0);
  // The first search counts twice where the analyzer is set, then walks the
  // 3C hints; the carrier is then lost, so later searches skip try 0.
  const std::vector<double> hints3C = {10e6, 4e9, 10e9, 10e6, 4e9, 26e9, 210e9};
  std::vector<double> want = {-1.0, -1.0};
  for (int s = 0; s < 3; ++s) want.insert(want.end(), hints3C.begin(), hints3C.end());
  EXPECT_EQ(counterHints, want);
}

// In ATE mode one reading where the analyzer is set decides, and a failed
// search keeps the old carrier.
TEST_F(PnSequence, AteModeCountsOnceAndKeepsTheCarrier) {
  configPN.ateMode = 1;
  counterAnswer = -1.0;
  EXPECT_EQ(pnMeasureFull(nullptr), ERR_NO_SIGNAL);
  EXPECT_EQ(counterHints, std::vector<double>(6, -1.0));
  EXPECT_EQ(configPN.carrierFrequency, 1e9);
}

TEST_F(PnSequence, CountsOutsideTheCarrierWindowAreNotTaken) {
  for (double f : {499e3, 41.1e9}) {
    counterHints.clear();
    counterAnswer = f;
    configPN.carrierFrequency = 1e9;
    configPN.frequencyPending = 1;
    EXPECT_EQ(pnMeasureFull(nullptr), ERR_NO_SIGNAL) << f;
  }
}

TEST_F(PnSequence, HintListsPerAlgVersion) {
  struct Row {
    uint32_t code;
    std::vector<double> hints;
  };
  const Row rows[] = {
      {1, {-1.0, 40e6, 1.5e9, 3e9, 1}},
      {3, {-1.0, 10e6, 4e9, 10e9, 20e9}},
      {5, {-1.0, 10e6, 4e9, 8e9, 16e9, 26e9}},
      {6, {-1.0, 10e6, 4e9, 10e9}},
      {7, {-1.0, 10e6, 4e9, 10e9, 22e9, 10e6, 4e9, 10e9, 22e9}},
      {2, {-1.0, 40e6, 100e6, 2.5e9, 5e9, 10e9, 10e6}},
  };
  for (const Row& r : rows) {
    const double* h = nullptr;
    const int n = pn_measure_searchHints(r.code, &h);
    EXPECT_EQ(std::vector<double>(h, h + n), r.hints) << r.code;
  }
}

// A Kphi capture that returns nothing must not leave the last run's Kphi
// standing: the run ends as "No valid beat detected", not further on.
TEST_F(PnSequence, FailedKphiCaptureIsNoValidBeat) {
  counterAnswer = 1e9;
  configPN.autoKphi = 1;
  configPN.redoKphi = REDETECT_ALWAYS;
  configPN.kphiPending = 1;
  configPN.kphiA = configPN.kphiB = 2000.0;
  EXPECT_EQ(pnMeasureFull(nullptr), ERR_NO_VALID_BEAT);
  EXPECT_EQ(configPN.kphiA, -1.0);
  EXPECT_EQ(configPN.kphiPending, 1);
  EXPECT_EQ(configPN.carrierFrequency, 1e9);
}

TEST_F(PnSequence, SearchCommandAndProceduresAreInstalled) {
  ASSERT_TRUE(DEVICE_REGISTERED(Automeasure_config_searchForDUT));
  counterAnswer = 2e9;
  configPN.autoFrequency = 0;
  EXPECT_EQ(Automeasure_config_searchForDUT(nullptr), 0);
  EXPECT_EQ(configPN.carrierFrequency, 2e9);
  EXPECT_EQ(configPN.autoFrequency, 1);
  EXPECT_EQ(measure_setProcedure(MEASUREMENT_MODE_PN, nullptr), &pnMeasureFull);
  EXPECT_EQ(measure_setProcedure(MEASUREMENT_MODE_INTN, nullptr), &pnMeasureFull);
}

// The search keeps the synthesizers' low-IF mode of the carrier it found,
// in the PN record.
TEST_F(PnSequence, SearchStoresTheLowIfMode) {
  static int lowIf;
  entries.set(Device_ISinLowIFMode, +[](Device*) { return lowIf; });
  counterAnswer = 2e9;
  for (int mode : {1, 0}) {
    lowIf = mode;
    configPN.lowIF = 1 - mode;
    configPN.frequencyPending = 1;
    EXPECT_EQ(Automeasure_config_searchForDUT(nullptr), 0);
    EXPECT_EQ(configPN.lowIF, mode);
  }
  // Nothing found: the mode of the last carrier stays.
  counterAnswer = -1.0;
  lowIf = 1;
  EXPECT_EQ(Automeasure_config_searchForDUT(nullptr), -200);
  EXPECT_EQ(configPN.lowIF, 0);

  // A search on another mode's record still stores the mode in the PN
  // record, and only there.
  counterAnswer = 2e9;
  PnMeasurementConfig& an = configAN.configPN;
  configPNPtr = &an;
  an.carrierFrequency = 1e9;
  an.autoFrequencyStart = 0.0;
  an.autoFrequencyStop = 44e9;
  an.lowIF = 0;
  EXPECT_EQ(Automeasure_config_searchForDUT(nullptr), 0);
  EXPECT_EQ(configPN.lowIF, 1);
  EXPECT_EQ(an.lowIF, 0);
}

}  // namespace

namespace {

// The beat captures are offset binary: the low-pass of low carriers keeps a
// beat well inside the band as it was, about mid-scale, and takes out what
// lies near the capture's Nyquist rate.
TEST(PnSequenceFilter, LowPassOfCapturesKeepsTheBeatAndDropsTheHighBand) {
  registerPnMeasureFunctions();
  const BeatLowPass installed = measure_setBeatLowPass(nullptr);
  ASSERT_NE(installed, nullptr);
  measure_setBeatLowPass(installed);
  constexpr int n = 4000;
  std::vector<uint16_t> x(n);
  auto beat = [](int i) { return 20000.0 * std::sin(2 * M_PI * i / 312.5); };
  for (int i = 0; i < n; ++i) x[size_t(i)] = uint16_t(std::lround(32768 + beat(i) + 3000 * std::sin(2 * M_PI * 0.45 * i)));
  measure_beatLowPass(x.data(), n);
  for (int i = 10; i < n - 10; ++i) ASSERT_NEAR(x[size_t(i)], 32768 + beat(i), 400.0) << i;
}

}  // namespace
