// The power entries on simulated builds started with the simulated
// instrument's factory calibration: a calibrated reading returns the
// virtual DUT's power.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "device/calibration_corrections.h"
#include "device/calibration_file.h"
#include "device/device_power.h"
#include "foundation/device_fptrs.h"
#include "sim/boards/model_ALG.h"
#include "sim/boards/model_ALG3.h"
#include "sim/boards/model_DutSupply.h"
#include "sim/calibration/sim_calibration.h"
#include "sim/chips/model_AD5640.h"
#include "sim/wiring.h"
#include "tests/device/device_fixture.h"
#include "tests/support/entry_overrides.h"
#include "tests/support/fixture_serials.h"

namespace {

// One detector code is 0.031 dB on family 1 and 0.016 dB on family 3.
constexpr double kAccuracyDb = 0.035;
constexpr double kDutDbm = -12.3;
constexpr const char* kOldest = "220-212212702-0001";  // ALG 1C
constexpr const char* k2B = "220-3A4324802-0001";
constexpr const char* k2D = "220-336116B10-0001";
constexpr const char* k3A = "250-327315D12-0001";

class PowerTest : public DeviceTest {
 protected:
  void TearDown() override {
    entries.restoreAll();
    vlhooks_setCalHasPowerDetectorX3(nullptr);
    vlhooks_setCalReadPowerCalDAC(nullptr);
    DeviceTest::TearDown();
  }
  Device* startWithDut(const std::string& sn, double dbm = kDutDbm) {
    root.write("/sim/dut.conf", "power " + std::to_string(dbm) + "\n");
    Device* d = start(sn);
    registerPowerFunctions();
    return d;
  }
  int algVersion() const { return int(d->selectedAlg->version); }

  Device* d = nullptr;
  EntryOverrides entries;
};

class PowerPerBuild : public PowerTest, public testing::WithParamInterface<FixtureSerial> {};

// The root's factory file, loaded at start-up, turns the detector codes of
// each build's boards back into the DUT's power.
TEST_P(PowerPerBuild, CalibratedReadingIsTheDutPower) {
  d = startWithDut(GetParam().sn);
  ASSERT_TRUE(root.exists(CALIBRATION_CHECK_FILE)) << "the factory file did not load cleanly";
  EXPECT_EQ(root.read(CALIBRATION_FILE), sim_calibrationTextFor(GetParam().sn));
  EXPECT_EQ(calibration_tavo_powerCalVersion, algVersion() >= 6 ? 1 : 0);

  EXPECT_NEAR(*Device_getPower(d), kDutDbm, kAccuracyDb);
  EXPECT_EQ(Device_getPower(d), Device_getPowerFixed(d));
  EXPECT_NEAR(*Device_quicklyGetPower_PREALG4(d), kDutDbm, kAccuracyDb);
  const double law = sim_calibrationDetectorLaw(algVersion(), kDutDbm);
  const vlpow* raw = Device_getPowerRaw(d);
  EXPECT_NEAR(*raw, law, 1.0);
  EXPECT_EQ(raw, reinterpret_cast<vlpow*>(&d->dutPowerRaw));
  EXPECT_NEAR(d->dutPower, kDutDbm, kAccuracyDb);
}

std::vector<FixtureSerial> namedBuilds() {
  std::vector<FixtureSerial> v;
  for (const FixtureSerial& f : fixtureSerials())
    if (!f.slaves.empty()) v.push_back(f);
  return v;
}
INSTANTIATE_TEST_SUITE_P(Builds, PowerPerBuild, testing::ValuesIn(namedBuilds()),
                         [](const testing::TestParamInfo<FixtureSerial>& i) { return std::string(i.param.name); });

// Every build's factory file reads without a complaint and carries the DUT
// supply's own lines.
TEST_F(PowerTest, FactoryFilesLoadCleanOnEveryBuild) {
  for (const FixtureSerial& f : fixtureSerials()) {
    SCOPED_TRACE(f.name);
    d = create(f.sn);
    const std::string text = sim_calibrationTextFor(f.sn);
    const SimBoardVersion* alg = sim_fittedVersion(sim_algWiring(), f.sn);
    ASSERT_EQ(text.empty(), alg == nullptr);
    if (!alg) continue;
    root.write(CALIBRATION_FILE, text);
    EXPECT_EQ(loadCalibrationData(d), 0);
    const SimBoardVersion* supply = sim_fittedVersion(sim_dutSupplyWiring(), f.sn);
    if (!supply) continue;
    const auto lines =
        sim_dutSupplyCalibration(supply->version == 1 ? DutSupplyVariant::Supply15V : DutSupplyVariant::Supply5V2);
    const float* got = &d->calibration.supplyCoefficients[0][0].parameter;
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(got[i], lines[i]) << i;
  }
}

// The 1C board reads with its divider threshold at 400 MHz and gets it back;
// a failed read is -100 dBm, and the raw entry converts code 0 then.
TEST_F(PowerTest, OneCThresholdAroundTheReadAndFailedReads) {
  d = startWithDut(kOldest);
  static std::vector<int> calls;
  entries.set(Device_setDivThresFrequency, +[](Device* dev, int mhz) {
    calls.push_back(mhz);
    dev->divThresFrequency = mhz;
    return 0;
  });
  const int before = d->divThresFrequency;
  ASSERT_NE(before, 400);
  EXPECT_NEAR(*Device_getPower(d), kDutDbm, kAccuracyDb);
  EXPECT_EQ(calls, (std::vector<int>{400, before}));
  EXPECT_EQ(d->divThresFrequency, before);

  // The 1C detector cannot read above 20 GHz.
  TAVO20G_ALG_setFrequency(d->selectedAlg, vlfreq{25000000000, 0});
  EXPECT_EQ(*Device_getPower(d), DEVICE_POWER_FAILED);
  EXPECT_EQ(*Device_quicklyGetPower_PREALG4(d), DEVICE_POWER_FAILED);
  EXPECT_EQ(*Device_getPowerRaw(d), 0.0f);
  EXPECT_FLOAT_EQ(d->dutPower, -125.0f);
  // Boards without a REF detector.
  EXPECT_EQ(*Device_getREFPower(d), DEVICE_POWER_FAILED);
}

// 3A: RF goes off for the REF reading and comes back; the reference
// detector reads the model's reference level.
TEST_F(PowerTest, RefPowerWithRfOffDuringTheRead) {
  d = startWithDut(k3A);
  static std::vector<std::string> events;
  entries.set(Device_disableRf, +[](Device* dev) {
    events.push_back(dev->refPower == 1234.0f ? "off before the read" : "off after the read");
    dev->rfEnabled = 0;
    return 0;
  });
  entries.set(Device_enableRf, +[](Device* dev) {
    events.push_back(dev->refPower == 1234.0f ? "on before the read" : "on after the read");
    dev->rfEnabled = 1;
    return 0;
  });
  d->rfEnabled = 1;
  d->refPower = 1234.0f;
  EXPECT_NEAR(*Device_getREFPower(d), kAlg3ReferenceDbm, kAccuracyDb);
  EXPECT_EQ(events, (std::vector<std::string>{"off before the read", "on after the read"}));
  EXPECT_EQ(d->rfEnabled, 1);

  events.clear();
  d->rfEnabled = 0;
  EXPECT_NEAR(*Device_getREFPower(d), kAlg3ReferenceDbm, kAccuracyDb);
  EXPECT_TRUE(events.empty());
}

// 2B without multi-power tables: a DUT-power query switches the
// preamplifier off on both boards for good; with them it stays on.
TEST_F(PowerTest, TwoBPreamplifierRule) {
  d = startWithDut(k2B);
  static int disables = 0;
  entries.set(Device_disablePreamplifier, +[](Device* dev) {
    ++disables;
    TAVO20G_ALG_disablePreamplifier(&dev->algA);
    return TAVO20G_ALG_disablePreamplifier(&dev->algB);
  });
  auto preampOn = [](unsigned base) { return sim_chipAt<AlgBoardModel>(base)->pathState().preamplifier; };
  auto enableBoth = [&] {
    ASSERT_EQ(TAVO20G_ALG_enablePreamplifier(&d->algA), 0);
    ASSERT_EQ(TAVO20G_ALG_enablePreamplifier(&d->algB), 0);
    ASSERT_TRUE(preampOn(160) && preampOn(176));
  };
  ASSERT_EQ(calibration_tavo_powerCalVersion, 0);
  enableBoth();
  const uint64_t t0 = platform_clock_ns();
  EXPECT_NEAR(*Device_getPower(d), kDutDbm, kAccuracyDb);
  EXPECT_GE(platform_clock_ns() - t0, 100000000u);
  EXPECT_EQ(disables, 1);
  EXPECT_FALSE(preampOn(160));
  EXPECT_FALSE(preampOn(176));
  EXPECT_NEAR(*Device_getPower(d), kDutDbm, kAccuracyDb);
  EXPECT_EQ(disables, 1);

  SimCalibrationParts parts;
  parts.multiPower = true;
  root.write(CALIBRATION_FILE, sim_calibrationText(algVersion(), -1, parts));
  ASSERT_EQ(loadCalibrationData(d), 0);
  enableBoth();
  EXPECT_NEAR(*Device_getPower(d), kDutDbm, kAccuracyDb);
  EXPECT_EQ(disables, 1);
  EXPECT_TRUE(preampOn(160));
  EXPECT_TRUE(preampOn(176));
}

// With tavod's hooks the 3A pulse threshold is the loaded calibration's
// reading of 0 dBm.
TEST_F(PowerTest, ThreeXPulseThresholdFromTheLoadedCalibration) {
  d = startWithDut(k3A);
  calibration_tavo_installHooks();
  ASSERT_EQ(calibration_tavo_hasPowerDetectorX3Calibration(), 1);
  ASSERT_EQ(TAVO20G_ALG_enablePULSE(d->selectedAlg, 1), 0);
  EXPECT_EQ(sim_chipAt<AD5640Model>(162)->code(), unsigned(std::lround(sim_alg3DetectorLaw(0.0))));
  EXPECT_NEAR(*Device_getPower(d), kDutDbm, kAccuracyDb);
}

// 2D with multi-power tables through tavod's hooks: the X3 detector choice
// (pulse threshold 4100 above 10 GHz instead of 3900), and still the DUT's
// power.
TEST_F(PowerTest, TwoDReadWithMultiPowerTablesThroughTheHooks) {
  d = startWithDut(k2D);
  SimCalibrationParts parts;
  parts.multiPower = true;
  root.write(CALIBRATION_FILE, sim_calibrationText(algVersion(), -1, parts));
  ASSERT_EQ(loadCalibrationData(d), 0);
  ASSERT_EQ(TAVO20G_ALG_setFrequency(d->selectedAlg, vlfreq{12000000000, 0}), 0);
  ASSERT_EQ(TAVO20G_ALG_enablePULSE(d->selectedAlg, 1), 0);
  AD5640Model* dac = sim_chipAt<AD5640Model>(167);
  EXPECT_NEAR(*Device_getPower(d), kDutDbm, kAccuracyDb);
  EXPECT_EQ(dac->code(), 3900u);
  calibration_tavo_installHooks();
  EXPECT_NEAR(*Device_getPower(d), kDutDbm, kAccuracyDb);
  EXPECT_EQ(dac->code(), 4100u);
}

}  // namespace
