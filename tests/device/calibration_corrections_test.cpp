// Conversion tables, frequency and gain corrections against small files
// loaded through the calibration file reader.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "device/calibration_corrections.h"
#include "device/calibration_file.h"
#include "device/device_power.h"
#include "foundation/device_fptrs.h"
#include "tests/device/device_fixture.h"
#include "tests/support/entry_overrides.h"
#include "tests/support/fixture_serials.h"

namespace {

constexpr double kDbPerCode = 10.0 / 16384 / 0.0195;

std::string multiPowerBlock(int region, const char* axis, const char* l, const char* h, const char* lp,
                            const char* hp) {
  return std::to_string(region) + ";" + axis + "\nLNP;" + l + "\nHNP;" + h + "\nLP;" + lp + "\nHP;" + hp + "\n";
}

// The multi-gain example: table "1GNO", filter path "05M", gain rows 0-3
// each 0.5 / 1.0 / 1.5 dB at 1, 10 and 100 kHz.
const std::string kGainExample =
    "33201;4;1;1;1000;10000;100000\n"
    "G;0;x;x;0.5;1.0;1.5\n"
    "G;12;x;x;0.5;1.0;1.5\n"
    "G;20;x;x;0.5;1.0;1.5\n"
    "G;32;x;x;0.5;1.0;1.5\n";

// Flat tables whose value names the table, filter path and gain row:
// 100 x (table 1 "1GNO", 3 "1GPRE") + 10 x gain row + filter path + 1.
std::string gainMap(int region, int tableDigit) {
  std::string s = std::to_string(region) + ";6;4;1;1000;1000000\n";
  for (int k = 0; k < 6; ++k)
    for (int p = 0; p < 4; ++p) {
      const int v = 100 * tableDigit + 10 * k + p + 1;
      s += "G;" + std::to_string(k * 10) + ";x;x;" + std::to_string(v) + ";" + std::to_string(v) + "\n";
    }
  return s;
}
const std::string kGainMaps = gainMap(33201, 1) + gainMap(33203, 3);

class CorrectionsTest : public DeviceTest {
 protected:
  void TearDown() override {
    entries.restoreAll();
    DeviceTest::TearDown();
  }
  void use(const std::string& sn) { d = create(sn); }
  void load(const std::string& file) {
    root.write(CALIBRATION_FILE, file);
    ASSERT_EQ(loadCalibrationData(d), 0) << file;
  }
  float power(uint16_t code, double hz = 1e9, int preamp = 0, int path = 0, double split = 0.0) {
    float p = 0, raw = -1;
    EXPECT_EQ(calibration_tavo_getDutPower(&d->calibration, vlfreq{int64_t(hz), 0}, preamp, path, code, &p, &raw,
                                           split),
              0);
    EXPECT_EQ(raw, float(code));
    return p;
  }
  // Each level starts at 0: what comes back is minus the correction.
  std::vector<double> corrected(const std::vector<double>& offsets, int preamp, int ifPath, int stage) {
    std::vector<double> x = offsets, levels(offsets.size(), 0.0);
    EXPECT_EQ(calibration_tavo_calibrateGain(&d->calibration, 1e9, preamp, ifPath, stage, 0, int(x.size()), x.data(),
                                             levels.data()),
              0);
    for (double& l : levels) l = -l;
    return levels;
  }

  Device* d = nullptr;
  EntryOverrides entries;
};

TEST_F(CorrectionsTest, DefaultSingleTableIsTheDetectorLaw) {
  use(kDefaultFixtureSerial);
  root.write(CALIBRATION_FILE, "");
  loadCalibrationData(d);
  EXPECT_FLOAT_EQ(power(0), -125.0f);
  for (uint16_t code : {1, 3674, 16383})
    EXPECT_NEAR(power(code, 7e9) - power(code - 1, 7e9), kDbPerCode, 1e-4) << code;
  EXPECT_NEAR(power(3674), -10.0, 0.02);
}

TEST_F(CorrectionsTest, SingleTableOffsetsAtAndBetweenPoints) {
  use(kDefaultFixtureSerial);
  load("33002;100000000;1000000000;10000000000\nOFFSET;0;1;2\nSLOPE;1;1;0.5\n");
  const double raw = 3000 * kDbPerCode - 125;
  const struct {
    double hz, expected;
  } cases[] = {
      {50e6, raw},          {100e6, raw},       {550e6, raw - 0.5},  {1e9, raw - 1},
      {5.5e9, raw * 0.75 - 1.5}, {10e9, raw * 0.5 - 2}, {40e9, raw * 0.5 - 2},
  };
  for (const auto& c : cases) EXPECT_NEAR(power(3000, c.hz), c.expected, 1e-4) << c.hz;
}

TEST_F(CorrectionsTest, MultiPowerTablesByPreamplifier) {
  use(kDefaultFixtureSerial);
  std::string file = "33100;1\nHEADER;skipped\n";
  for (int region : {33110, 33120, 33130, 33140})
    file += multiPowerBlock(region, "100000000;20000000000", "2000;2000", "4000;4000", "2500;2500", "4500;4500");
  load(file);
  for (int path = 0; path <= 4; ++path)
    for (double hz : {1e6, 1e9, 3e10}) {
      EXPECT_FLOAT_EQ(power(3000, hz, 0, path), 5.0f) << path << " " << hz;
      EXPECT_FLOAT_EQ(power(3000, hz, 1, path), 2.5f) << path << " " << hz;
    }
}

// Tables D1-D4 a thousand codes apart, each rising with frequency between
// 1 and 9 GHz. The inverse takes path 1 to D4.
TEST_F(CorrectionsTest, DutPathPicksTheTableAndTheInverseUndoesIt) {
  use(kDefaultFixtureSerial);
  std::string file = "33100;1\nH\n";
  for (int t = 0; t < 4; ++t) {
    const std::string low = std::to_string(1000 * (t + 1)) + ";" + std::to_string(1000 * (t + 1) + 400);
    const std::string high = std::to_string(1000 * (t + 1) + 100) + ";" + std::to_string(1000 * (t + 1) + 700);
    file += multiPowerBlock(33110 + 10 * t, "1000000000;9000000000", low.c_str(), high.c_str(), low.c_str(),
                            high.c_str());
  }
  load(file);
  const struct {
    int path;
    double hz;
    int table;
  } forward[] = {{0, 4e9, 0}, {1, 4.0e9, 1}, {1, 4.2e9, 2}, {1, 6e9, 2}, {2, 4e9, 1}, {3, 4e9, 2}, {4, 4e9, 3},
                 {9, 4e9, 3}};
  for (const auto& c : forward) {
    const double along = (c.hz - 1e9) / 8e9;
    const double low = 1000.0 * (c.table + 1) + 400 * along, width = 100 + 200 * along;
    const uint16_t code = uint16_t(1000 * (c.table + 1) + 200);
    EXPECT_NEAR(power(code, c.hz, 0, c.path, 4.2e9), 10 * (code - low) / width, 1e-3)
        << "path " << c.path << " at " << c.hz;
  }

  // The inverse against the forward conversion, between axis points.
  for (int path : {0, 2, 3, 4})
    for (int preamp : {0, 1})
      for (double dbm : {-20.0, 0.0, 7.5}) {
        const double code = calibration_tavo_readPowerCalDACImpl(3e9, dbm, preamp, path);
        float p = 0;
        calibration_tavo_getDutPower(&d->calibration, vlfreq{3000000000, 0}, preamp, path, uint16_t(std::lround(code)),
                                     &p, nullptr, 0.0);
        const double step = 10.0 / 150;  // dB per code of an interpolated table
        EXPECT_NEAR(p, dbm, step) << path << " " << dbm;
      }
  EXPECT_DOUBLE_EQ(calibration_tavo_readPowerCalDACImpl(1e9, 0.0, 0, 1), 4000.0);  // path 1 -> D4
  EXPECT_DOUBLE_EQ(calibration_tavo_readPowerCalDACImpl(9e9, 10.0, 0, 0), 1700.0);
  EXPECT_EQ(calibration_tavo_hasPowerDetectorX3CalibrationImpl(), 1);

  // Without the header the single table converts, and there is no inverse.
  load("33002;1e9\nO;0\nS;1\n");
  EXPECT_EQ(calibration_tavo_hasPowerDetectorX3CalibrationImpl(), 0);
  EXPECT_EQ(calibration_tavo_readPowerCalDACImpl(3e9, 0.0, 0, 0), 0.0);
}

TEST_F(CorrectionsTest, InverseNeedsARegisteredRecord) {
  use(kDefaultFixtureSerial);
  calibration_tavo_powerCalVersion = 1;
  EXPECT_EQ(registeredCalibration, nullptr);
  EXPECT_EQ(calibration_tavo_readPowerCalDACImpl(1e9, 0.0, 0, 0), 0.0);
  calibration_tavo_powerCalVersion = 0;
}

TEST_F(CorrectionsTest, FrequencyCorrectedForTheReferenceError) {
  use(kDefaultFixtureSerial);
  load("33001;a;a;a;a;a;a;a;2.5\n");
  registerPowerFunctions();
  double f = 1e9, uncorrected = 0;
  EXPECT_EQ(Device_calibrateTAVOFrequency(d, &f, &uncorrected), 0);
  EXPECT_EQ(uncorrected, 1e9);
  EXPECT_NEAR(f, 1e9 - 2500.0, 1e-6);
}

TEST(GainStage, ClassesAtTheirEdges) {
  const struct {
    int gain;
    bool alg1C;
    int stage;
  } cases[] = {{-5, true, 0}, {19, true, 0},  {20, true, 1},  {25, true, 1},  {26, true, 2},  {45, true, 2},
               {46, true, 3}, {70, true, 3},  {11, false, 0}, {12, false, 1}, {19, false, 1}, {20, false, 2},
               {31, false, 2}, {32, false, 3}, {43, false, 3}, {44, false, 4}, {55, false, 4}, {56, false, 5}};
  for (const auto& c : cases) EXPECT_EQ(calibration_tavo_gainStage(c.gain, c.alg1C), c.stage) << c.gain << c.alg1C;
}

// The example table on 3A and 3C: below the axis the first value, linear
// between points, nothing past the last point.
TEST_F(CorrectionsTest, GainExampleOnGeneration3) {
  for (const char* sn : {"250-327315D12-0001", kDefaultFixtureSerial}) {
    SCOPED_TRACE(sn);
    use(sn);
    load(kGainExample);
    const std::vector<double> offsets = {100, 1000, 5500, 10000, 55000, 100000, 150000};
    const std::vector<double> expected = {0.5, 0.5, 0.75, 1.0, 1.25, 1.5, 0.0};
    const std::vector<double> got = corrected(offsets, 0, 2, 3);
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], expected[i], 1e-12) << offsets[i];
  }
}

// The table, filter block and gain row each case must use (value as in
// gainMap), or 0 where nothing changes.
TEST_F(CorrectionsTest, GainTableChoiceByGenerationPreamplifierAndPath) {
  const char* k3C = kDefaultFixtureSerial;
  const char* k3A = "250-327315D12-0001";
  const char* k3B = "260-4A851553A-1234";
  const char* kGen4 = "220-33A316F12-0001";
  const char* k2B = "220-3A4324802-0001";
  const struct {
    const char* sn;
    int preamp, ifPath, stage;
    double expected;
  } cases[] = {
      {k3C, 0, 2, 0, 101}, {k3C, 0, 3, 1, 112}, {k3C, 0, 4, 2, 123}, {k3C, 0, 1, 2, 123}, {k3C, 0, 5, 5, 154},
      {k3C, 0, 7, 4, 143}, {k3C, 1, 2, 3, 331}, {k3A, 1, 5, 0, 304}, {k3A, 0, 3, 2, 122}, {kGen4, 0, 2, 1, 311},
      {kGen4, 1, 3, 0, 302}, {k3B, 0, 2, 1, 0},  {k3B, 1, 2, 1, 0},   {k2B, 0, 2, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sn << " preamp " << c.preamp << " path " << c.ifPath << " stage " << c.stage);
    use(c.sn);
    load(kGainMaps);
    const std::vector<double> got = corrected({1000, 5000, 1000000}, c.preamp, c.ifPath, c.stage);
    for (double g : got) EXPECT_DOUBLE_EQ(g, c.expected);
  }
}

TEST_F(CorrectionsTest, GainVersion0AndInertTablesChangeNothing) {
  use(kDefaultFixtureSerial);
  load(kGainMaps);
  calibration_tavo_gainCalVersion = 0;
  for (double g : corrected({1000, 5000}, 0, 2, 1)) EXPECT_EQ(g, 0.0);
  calibration_tavo_gainCalVersion = 1;
  // A later file without gain regions leaves one point: inert.
  load("33001;a;a;a;a;a;a;a;0\n");
  for (double g : corrected({1000, 5000}, 0, 2, 1)) EXPECT_EQ(g, 0.0);
}

TEST(ApplyCalibration, CarriedIndexStopsAtTheTableEnd) {
  static double block[CALIBRATION_GAIN_STAGES][CALIBRATION_GAIN_POINTS] = {};
  const double axis[] = {1000, 2000, 4000};
  block[1][0] = 1, block[1][1] = 2, block[1][2] = 4;
  // Past the last point the correction stops for good, even where a later
  // (out of order) offset would lie inside the axis again.
  std::vector<double> offsets = {500, 1500, 3000, 4000, 5000, 1500}, levels(6, 10.0);
  EXPECT_EQ(applyCalibration(6, offsets.data(), levels.data(), 1, 3, axis, block), 0);
  EXPECT_EQ(levels, (std::vector<double>{9, 8.5, 7, 6, 10, 10}));
  // A point behind the carried index takes the value before it.
  offsets = {3000, 1500};
  levels = {0, 0};
  applyCalibration(2, offsets.data(), levels.data(), 1, 3, axis, block);
  EXPECT_EQ(levels, (std::vector<double>{-3, -2}));
  // One point, or a stage out of range: nothing.
  levels = {0, 0};
  applyCalibration(2, offsets.data(), levels.data(), 1, 1, axis, block);
  applyCalibration(2, offsets.data(), levels.data(), 6, 3, axis, block);
  EXPECT_EQ(levels, (std::vector<double>{0, 0}));
}

// The entry picks the stage from the LNA gain and the path and preamplifier
// from their entries.
TEST_F(CorrectionsTest, CalibrateGainEntryReadsTheFrontEnd) {
  use(kDefaultFixtureSerial);
  load(kGainMaps);
  registerPowerFunctions();
  entries.set(Device_getLnaGain, +[](Device*) { return 32; });
  entries.set(Device_getIFPath, +[](Device*) { return 3; });
  entries.set(Device_isPreamplifierEnabled, +[](Device*) { return 1; });
  entries.set(Automeasure_config_getFrequency, +[](Device*) { return 2e9; });
  std::vector<double> offsets = {1000, 10000}, levels = {-100, -120};
  EXPECT_EQ(Device_calibrateTAVOGain(d, 2, offsets.data(), levels.data()), 0);
  EXPECT_EQ(levels, (std::vector<double>{-100 - 332, -120 - 332}));
}

}  // namespace
