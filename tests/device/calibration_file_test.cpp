/*
 * Loads small calibration files through loadCalibrationData into a device's CalibrationTAVO record
 * and checks the parsed fields, the registered record, the check copy and the power and gain
 * calibration versions. The fixture swaps the board-select and VCO sensitivity entries for
 * recorders, so each sensitivity the loader hands on is captured with the channel selected at that
 * moment. TearDown restores those entries and zeroes both version globals, because loads set them
 * and they outlive a test. Separate tests cover region extraction from a line, the calibration
 * date, a concurrent reader under the calibration lock, and device start without a file.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <atomic>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "device/calibration_file.h"
#include "device/csvtables.h"
#include "foundation/device_fptrs.h"
#include "tests/device/device_fixture.h"
#include "tests/support/entry_overrides.h"
#include "tests/support/fixture_serials.h"

namespace {

// Region 33008 gives the 10M, 100M and 1000M sensitivities as A/B pairs. In 33001 the ninth cell
// is refPpm and the tenth and eleventh are the VCO sensitivities for A and B. Region 33004 fills
// six supply rows per channel: the marker line is row 0, and "S;2" starts channel 1.
const std::string kFixtureA =
    "Factory calibration;unit;test\n"
    "33000;GAIN\n"
    "33008;1.25;1.5;2.0;2.25;4.0;4.5\n"
    "33001;a;a;a;a;a;a;a;2.5;2.5;3.0\n"
    "33002;100000000;1000000000;10000000000\n"
    "OFFSET;0;1;2\n"
    "SLOPE;1;1;1\n"
    "33004;1;0.0;0.3;1100.0;5.1;15100.0\n"
    "S;-;0.0;0.0;0.0;0.5;16383.0\n"
    "S;-;1.0;0.0;0.0;0.5;16383.0\n"
    "S;-;0.0;0.0;0.0;5.0;16383.0\n"
    "S;-;0.0;0.0;200.1;1.0;32664.8\n"
    "S;-;1.0;0.0;200.1;1.0;32664.8\n"
    "S;2;0.0;0.3;1100.0;5.1;15100.0\n"
    "S;-;0.0;0.0;0.0;0.5;16383.0\n"
    "S;-;1.0;0.0;0.0;0.5;16383.0\n"
    "S;-;0.0;0.0;0.0;5.0;16383.0\n"
    "S;-;0.0;0.0;200.1;1.0;32664.8\n"
    "S;-;1.0;0.0;200.1;1.0;32664.8\n";

// The four rows fill lowNoPreamp, highNoPreamp, lowPreamp and highPreamp in that order, with the
// same value at both frequency points.
std::string multiPowerBlock(int region) {
  return std::to_string(region) +
         ";100000000;20000000000\nLNP;2000;2000\nHNP;4000;4000\nLP;2500;2500\nHP;4500;4500\n";
}
// The 33100 header says how many following lines to skip, here one. Regions 33110 to 33140 fill
// multiPower tables 0 to 3.
const std::string kFixtureB = "33100;1\nHEADER;skipped\n" + multiPowerBlock(33110) + multiPowerBlock(33120) +
                              multiPowerBlock(33130) + multiPowerBlock(33140);

// Four gain rows for one filter path over a three-point axis. They land in
// gainMulti[0][0][row][point], region 33201 being table 0.
const std::string kFixtureC =
    "33201;4;1;1;1000;10000;100000\n"
    "G;0;x;x;0.5;1.0;1.5\n"
    "G;12;x;x;0.5;1.0;1.5\n"
    "G;20;x;x;0.5;1.0;1.5\n"
    "G;32;x;x;0.5;1.0;1.5\n";

// Every sensitivity handed on: the entry, the channel selected, the value.
struct SensitivityCall {
  std::string entry;
  char channel;
  double value;
  // The defaulted equality lets a whole vector of calls be compared against the expected list at
  // once.
  bool operator==(const SensitivityCall&) const = default;
};
// Kept global because the overrides are plain function pointers and cannot capture state.
std::vector<SensitivityCall> g_calls;
char g_channel = 'A';

// One instantiation per entry, so each recorded call carries the entry's name through Which.
template <int Which>
int recordSensitivity(Device*, double v) {
  static constexpr const char* kNames[] = {"vco", "10M", "100M", "1000M"};
  g_calls.push_back({kNames[Which], g_channel, v});
  return 0;
}

class CalibrationFileTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    d = create(kDefaultFixtureSerial);
    g_calls.clear();
    g_channel = 'A';
    // The unary plus turns the captureless lambdas into function pointers for the entry table.
    entries.set(Device_selectPhaseNoiseAlgBoardA, +[](Device*) { g_channel = 'A'; return 0; });
    entries.set(Device_selectPhaseNoiseAlgBoardB, +[](Device*) { g_channel = 'B'; return 0; });
    entries.set(Device_setVcoSensitivity, &recordSensitivity<0>);
    entries.set(Device_setVco10MSensitivity, &recordSensitivity<1>);
    entries.set(Device_setVco100MSensitivity, &recordSensitivity<2>);
    entries.set(Device_setVco1000MSensitivity, &recordSensitivity<3>);
  }
  void TearDown() override {
    entries.restoreAll();
    calibration_tavo_gainCalVersion = 0;
    calibration_tavo_powerCalVersion = 0;
    DeviceTest::TearDown();
  }
  // Returns the loader's status: 0 on a clean load, -200 in the reported cases below.
  int load(const std::string& content) {
    root.write(CALIBRATION_FILE, content);
    return loadCalibrationData(d);
  }
  CalibrationTAVO& cal() { return d->calibration; }

  Device* d = nullptr;
  EntryOverrides entries;
};

TEST_F(CalibrationFileTest, SingleTableSupplyAndSensitivities) {
  ASSERT_EQ(load(kFixtureA), 0);
  EXPECT_EQ(registeredCalibration, &cal());
  EXPECT_EQ(cal().refPpm, 2.5);
  ASSERT_EQ(cal().powerCount, 3);
  const double freq[] = {1e8, 1e9, 1e10}, offset[] = {0, 1, 2};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(cal().powerFrequency[i], freq[i]);
    EXPECT_EQ(cal().powerOffset[i], offset[i]);
    EXPECT_EQ(cal().powerSlope[i], 1.0);
  }
  // The calls follow file order (33008 before 33001), each pair as A then B.
  const std::vector<SensitivityCall> expected = {
      {"10M", 'A', 1.25}, {"10M", 'B', 1.5},  {"100M", 'A', 2.0}, {"100M", 'B', 2.25},
      {"1000M", 'A', 4.0}, {"1000M", 'B', 4.5}, {"vco", 'A', 2.5},  {"vco", 'B', 3.0},
  };
  EXPECT_EQ(g_calls, expected);
  // After the last B value the loader leaves board A selected.
  EXPECT_EQ(g_channel, 'A');
  for (int ch = 0; ch < 2; ++ch) {
    const TAVO_DUT_SUPPLY_LINE& l0 = cal().supplyCoefficients[ch][0];
    EXPECT_EQ(l0.parameter, 0.0f);
    EXPECT_EQ(l0.value1, 0.3f);
    EXPECT_EQ(l0.code1, 1100.0f);
    EXPECT_EQ(l0.value2, 5.1f);
    EXPECT_EQ(l0.code2, 15100.0f);
    EXPECT_EQ(cal().supplyCoefficients[ch][5].code2, 32664.8f);
  }
  EXPECT_EQ(calibration_tavo_powerCalVersion, 0);
  // The check copy matches the loaded file byte for byte.
  EXPECT_EQ(root.read(CALIBRATION_CHECK_FILE), kFixtureA);
}

TEST_F(CalibrationFileTest, MultiPowerTables) {
  ASSERT_EQ(load(kFixtureA + kFixtureB), 0);
  EXPECT_EQ(calibration_tavo_powerCalVersion, 1);
  for (int t = 0; t < CALIBRATION_MULTI_POWER_TABLES; ++t) {
    ASSERT_EQ(cal().multiPowerCount[t], 2) << t;
    const MultiPowerTable& m = cal().multiPower[t];
    EXPECT_EQ(m.frequency[1], 2e10);
    EXPECT_EQ(m.lowNoPreamp[1], 2000.0);
    EXPECT_EQ(m.highNoPreamp[1], 4000.0);
    EXPECT_EQ(m.lowPreamp[1], 2500.0);
    EXPECT_EQ(m.highPreamp[1], 4500.0);
  }
}

// Loading kFixtureA afterwards shows that a file without multi-gain regions keeps the version at 1
// but drops the count to one point, so the tables change nothing.
TEST_F(CalibrationFileTest, MultiGainTable) {
  ASSERT_EQ(load(kFixtureC), 0);
  EXPECT_EQ(cal().gainMultiCount, 3);
  EXPECT_EQ(calibration_tavo_gainCalVersion, 1);
  EXPECT_EQ(cal().gainMultiFilters, 1);
  EXPECT_EQ(cal().gainMultiGains, 4);
  const double axis[] = {1000, 10000, 100000}, value[] = {0.5, 1.0, 1.5};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(cal().gainMultiFrequency[i], axis[i]);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(cal().gainMulti[0][0][k][i], value[i]) << k;
  }

  // A later file without multi-gain regions: the version stays, the tables go inert.
  ASSERT_EQ(load(kFixtureA), 0);
  EXPECT_EQ(calibration_tavo_gainCalVersion, 1);
  EXPECT_EQ(cal().gainMultiCount, 1);
}

// Small files that load cleanly, each with what it must leave in the record.
TEST_F(CalibrationFileTest, EdgeCases) {
  struct Case {
    const char* name;
    std::string file;
    std::function<void(const CalibrationTAVO&)> check;
  };
  const std::vector<Case> cases = {
      {"ppm only", "33001;1;2;3;4;5;6;7;2.5\n",
       [](const CalibrationTAVO& c) {
         // Cells one to seven are ignored. With no tenth or eleventh cell no VCO sensitivity is
         // sent, and the single power table stays at its default point of slope 1.
         EXPECT_EQ(c.refPpm, 2.5);
         EXPECT_EQ(c.powerCount, 1);
         EXPECT_EQ(c.powerSlope[0], 1.0);
         EXPECT_TRUE(g_calls.empty());
       }},
      {"empty cells dropped in token way", "33008;1.5;;2.5\n",
       [](const CalibrationTAVO&) {
         // The empty cell is skipped rather than read as a value, so 2.5 becomes the B value and
         // only the 10M pair is sent.
         EXPECT_EQ(g_calls, (std::vector<SensitivityCall>{{"10M", 'A', 1.5}, {"10M", 'B', 2.5}}));
       }},
      {"first cell digits anywhere, letters continue", "R33001-x;1;2;3;4;5;6;7;1.5\nabc;;;;;;;;9\n",
       [](const CalibrationTAVO& c) { EXPECT_EQ(c.refPpm, 1.5); }},
      {"lines before any marker ignored", "1x;a\n33002;5;6\nO;1;2\nS;3;4\n",
       [](const CalibrationTAVO& c) {
         // "1x" yields region 1, which the loader does not act on, so the line is skipped. Row
         // labels after the marker are not checked.
         EXPECT_EQ(c.powerCount, 2);
         EXPECT_EQ(c.powerOffset[1], 2.0);
         EXPECT_EQ(c.powerSlope[1], 4.0);
       }},
      {"short power row limits the points", "33002;1e8;2e8;3e8\nO;1\nS;1;1;1\n",
       [](const CalibrationTAVO& c) { EXPECT_EQ(c.powerCount, 1); }},
      {"numbers stored as floats", "33001;a;a;a;a;a;a;a;0.1\n",
       [](const CalibrationTAVO& c) { EXPECT_EQ(c.refPpm, static_cast<double>(0.1f)); }},
      {"header of no lines keeps the single table", "33100;0\n" + multiPowerBlock(33110),
       [](const CalibrationTAVO& c) {
         // A header naming zero lines leaves the version at 0, though table 0 is still filled.
         EXPECT_EQ(calibration_tavo_powerCalVersion, 0);
         EXPECT_EQ(c.multiPowerCount[0], 2);
       }},
      {"a marker inside a region's rows is data", "33002;1e8\n33001;7;a;a;a;a;a;a;9\nS;2\n",
       [](const CalibrationTAVO& c) {
         // The line after a one-point 33002 marker is read as the offset row, so its second cell 7
         // becomes the offset and 33001 never sets refPpm.
         EXPECT_EQ(c.powerOffset[0], 7.0);
         EXPECT_EQ(c.powerSlope[0], 2.0);
         EXPECT_EQ(c.refPpm, 0.0);
       }},
      {"repeated region: the later one wins", "33002;1e8;2e8\nO;1;2\nS;1;1\n33002;5e8\nO;7\nS;2\n",
       [](const CalibrationTAVO& c) {
         // The second 33002 replaces the first whole, count included, rather than merging with it.
         EXPECT_EQ(c.powerCount, 1);
         EXPECT_EQ(c.powerFrequency[0], 5e8);
       }},
      {"supply row 6 with the wrong channel is ignored",
       "33004;1;9;9;9;9;9\n-\n-\n-\n-\n-\nS;1;7;7;7;7;7\nS;-;6;6;6;6;6\n",
       [](const CalibrationTAVO& c) {
         // "S;1" names channel 0 again where channel 1 should start. It is dropped, channel 1 row
         // 0 keeps its default, and the next row fills row 1.
         EXPECT_EQ(c.supplyCoefficients[0][0].code2, 9.0f);
         EXPECT_EQ(c.supplyCoefficients[1][0].value1, 0.5f);  // built-in 12 V, 1 A set
         EXPECT_EQ(c.supplyCoefficients[1][1].value1, 6.0f);
       }},
      {"supply: empty cell reads 0, short row keeps the rest", "33004;1; ;7\n",
       [](const CalibrationTAVO& c) {
         // Cells run channel, parameter, value1, code1, value2, code2. The blank parameter reads
         // 0, and code1 keeps its default 1600 since the row ends early.
         EXPECT_EQ(c.supplyCoefficients[0][0].parameter, 0.0f);
         EXPECT_EQ(c.supplyCoefficients[0][0].value1, 7.0f);
         EXPECT_EQ(c.supplyCoefficients[0][0].code1, 1600.0f);
       }},
      {"a digit in a supply label ends the region", "33004;1;9;9;9;9;9\nLINE1;x;8;8;8;8;8\n",
       [](const CalibrationTAVO& c) { EXPECT_EQ(c.supplyCoefficients[0][1].parameter, 0.0f); }},
      {"trailing separator adds no gain point",
       "33201;4;1;1;1000;10000;\nG;0;x;x;0.5;1.0;\nG;1;x;x;0.5;1.0;\nG;2;x;x;0.5;1.0;\nG;3;x;x;0.5;1.0;\r\n",
       [](const CalibrationTAVO& c) { EXPECT_EQ(c.gainMultiCount, 2); }},
      {"gain rows of two filter paths, interleaved",
       "33203;4;2;1;1000\nG;0;x;x;1\nG;0;x;x;2\nG;1;x;x;3\nG;1;x;x;4\nG;2;x;x;5\nG;2;x;x;6\nG;3;x;x;7\nG;3;x;x;8\n",
       [](const CalibrationTAVO& c) {
         // Rows take the filter paths in turn within each gain row. The third line is therefore
         // filter 0, gain row 1, in table 2 for region 33203.
         EXPECT_EQ(c.gainMulti[2][0][1][0], 3.0);
         EXPECT_EQ(c.gainMulti[2][1][1][0], 4.0);
         EXPECT_EQ(c.gainMulti[2][1][3][0], 8.0);
       }},
      {"rows 4 and 5 only with six distinct gains",
       "33201;6;1;1;1000\nG;0;x;x;1\nG;1;x;x;2\nG;2;x;x;3\nG;3;x;x;4\nG;4;x;x;5\nG;5;x;x;6\n",
       [](const CalibrationTAVO& c) { EXPECT_EQ(c.gainMulti[0][0][5][0], 6.0); }},
  };
  // The record is reset each round so one case's values cannot satisfy the next case's checks.
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    g_calls.clear();
    CalibrationTAVO_reset(&cal());
    EXPECT_EQ(load(tc.file), 0);
    tc.check(cal());
  }
}

// Each file is reported; the record holds the defaults or what was read.
TEST_F(CalibrationFileTest, MalformedFilesAreReported) {
  std::string longPower = "33002";
  for (int i = 0; i < CALIBRATION_POWER_POINTS + 5; ++i) longPower += ";" + std::to_string(i + 1);
  // The offset and slope rows reuse the marker's cells without the region, so the last slot kept
  // holds the value CALIBRATION_POWER_POINTS.
  const std::string rows = "\nO" + longPower.substr(5) + "\nS" + longPower.substr(5) + "\n";
  struct Case {
    const char* name;
    std::string file;
    std::function<void(const CalibrationTAVO&)> check;
  };
  const std::vector<Case> cases = {
      {"power data past the table", longPower + rows,
       [](const CalibrationTAVO& c) {
         // Points past capacity are dropped and the load is reported, but the first
         // CALIBRATION_POWER_POINTS points stay.
         EXPECT_EQ(c.powerCount, CALIBRATION_POWER_POINTS);
         EXPECT_EQ(c.powerSlope[CALIBRATION_POWER_POINTS - 1], CALIBRATION_POWER_POINTS);
       }},
      {"line cut at the length limit", "33001;;;;;;;;3" + std::string(CSVTABLES_LINE_MAX, '0') + "\n",
       [](const CalibrationTAVO& c) { EXPECT_EQ(c.powerCount, 1); }},
      {"header names more lines than follow", "33100;5\na\nb\n",
       [](const CalibrationTAVO&) { EXPECT_EQ(calibration_tavo_powerCalVersion, 1); }},
      {"power region cut by the end of the file", "33002;1e8;2e8\nO;1;2\n",
       [](const CalibrationTAVO& c) { EXPECT_EQ(c.powerFrequency[0], 1e8); }},
      {"power region without a point", "33002\nO\nS\n",
       [](const CalibrationTAVO& c) {
         // Without a point the record keeps its default single point at 1e8 Hz with slope 1.
         EXPECT_EQ(c.powerCount, 1);
         EXPECT_EQ(c.powerFrequency[0], 1e8);
         EXPECT_EQ(c.powerSlope[0], 1.0);
       }},
      {"equal detector readings end the table", "33120;1e8;2e8\nL;1;3\nH;2;3\nLP;1;1\nHP;2;2\n",
       [](const CalibrationTAVO& c) { EXPECT_EQ(c.multiPowerCount[1], 1); }},
      {"equal readings at the first point keep the defaults", "33130;5e8\nL;3\nH;4\nLP;1\nHP;1\n",
       [](const CalibrationTAVO& c) {
         // When the first point is already rejected, table 2 keeps its default axis and codes.
         EXPECT_EQ(c.multiPowerCount[2], 1);
         EXPECT_EQ(c.multiPower[2].frequency[0], 1e8);
         EXPECT_EQ(c.multiPower[2].lowPreamp[0], 2000.0);
       }},
      {"multi-gain region with too few gain rows", "33201;3;1;1;1000\nG;0;x;x;1\nG;1;x;x;1\nG;2;x;x;1\n",
       [](const CalibrationTAVO& c) {
         // Three gain rows where four are needed leave the tables inert and the version at 0.
         EXPECT_EQ(c.gainMultiCount, 1);
         EXPECT_EQ(calibration_tavo_gainCalVersion, 0);
       }},
      {"multi-gain rows past the limit", "33201;5;5;1;1000\n" + [] {
         // Parsing still reaches the 33001 region after these rows, as the refPpm of 4 shows.
         std::string s;
         for (int i = 0; i < 25; ++i) s += "G;" + std::to_string(i) + ";x;x;1\n";
         return s;
       }() + "33001;a;a;a;a;a;a;a;4\n",
       [](const CalibrationTAVO& c) { EXPECT_EQ(c.refPpm, 4.0); }},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    CalibrationTAVO_reset(&cal());
    // Zeroed here because one case checks that a failed gain region leaves the version at 0.
    calibration_tavo_gainCalVersion = 0;
    // Each malformed file is reported, yet the record is still registered.
    EXPECT_EQ(load(tc.file), -200);
    EXPECT_EQ(registeredCalibration, &cal());
    tc.check(cal());
  }
}

TEST_F(CalibrationFileTest, MissingOrUnreadableFileIsReportedAndLeavesNoCheckCopy) {
  ASSERT_EQ(load(kFixtureA), 0);
  ASSERT_TRUE(root.exists(CALIBRATION_CHECK_FILE));
  std::filesystem::remove(root.path(CALIBRATION_FILE));
  g_calls.clear();
  // After a failed open the record holds defaults again: refPpm 0, one power point and the
  // built-in 0.5 supply value. No sensitivity is sent.
  EXPECT_EQ(loadCalibrationData(d), -200);
  EXPECT_FALSE(root.exists(CALIBRATION_CHECK_FILE));
  EXPECT_EQ(cal().refPpm, 0.0);
  EXPECT_EQ(cal().powerCount, 1);
  EXPECT_EQ(cal().supplyCoefficients[0][0].value1, 0.5f);
  EXPECT_TRUE(g_calls.empty());

  ASSERT_EQ(load(kFixtureA), 0);
  std::filesystem::remove(root.path(CALIBRATION_FILE));
  // A directory at the file's path can be opened, but reading it fails, and the same reporting
  // follows.
  std::filesystem::create_directory(root.path(CALIBRATION_FILE));  // opens, but cannot be read
  EXPECT_EQ(loadCalibrationData(d), -200);
  EXPECT_FALSE(root.exists(CALIBRATION_CHECK_FILE));
  EXPECT_EQ(cal().refPpm, 0.0);
}

// Digits anywhere in the first cell are joined, so "R33110" gives 33110. A cell with no digits or
// a value of 0 returns 0 and leaves region untouched. An empty line gives -1, and large values are
// clamped to 1000000000.
TEST(ExtractRegion, FromAllDigitsOfTheFirstCell) {
  const struct {
    const char* line;
    int result;
    int region;
  } cases[] = {
      {"R33110;1", 33110, 33110}, {"33001-A;x", 33001, 33001}, {"x2y\n", 2, 2},   {"abc;33001", 0, 7},
      {"000;1", 0, 7},            {"\n", 0, 7},                {"", -1, -1},      {"99999999999999;", 1000000000, 1000000000},
  };
  for (const auto& c : cases) {
    // Preset to 7 so the cases show when extractRegion leaves the region unwritten.
    int region = 7;
    EXPECT_EQ(extractRegion(c.line, &region), c.result) << c.line;
    EXPECT_EQ(region, c.region) << c.line;
  }
}

TEST_F(CalibrationFileTest, CalibrationDate) {
  char date[32];
  EXPECT_EQ(getCalibrationDate(d, date, sizeof date), 0);
  EXPECT_STREQ(date, CALIBRATION_DATE_DEFAULT);

  // The date file is stored with a trailing newline, which getCalibrationDate strips again.
  EXPECT_EQ(setCalibrationDate(d, "2024/05/01/12/00"), 0);
  EXPECT_EQ(root.read(CALIBRATION_DATE_FILE), "2024/05/01/12/00\n");
  EXPECT_EQ(getCalibrationDate(d, date, sizeof date), 0);
  EXPECT_STREQ(date, "2024/05/01/12/00");

  char small[8];
  std::memset(small, 'x', sizeof small);
  // An eight-byte buffer receives seven characters plus the terminator.
  EXPECT_EQ(getCalibrationDate(d, small, sizeof small), 0);
  EXPECT_STREQ(small, "2024/05");

  // One word only, of bounded length.
  EXPECT_EQ(setCalibrationDate(d, "2025/01/02 ; rm -rf /\nmore"), 0);
  EXPECT_EQ(root.read(CALIBRATION_DATE_FILE), "2025/01/02\n");
  // A 500-character value is cut to CALIBRATION_DATE_MAX characters.
  EXPECT_EQ(setCalibrationDate(d, std::string(500, '9').c_str()), 0);
  EXPECT_EQ(root.read(CALIBRATION_DATE_FILE), std::string(CALIBRATION_DATE_MAX, '9') + "\n");

  // A file holding only whitespace reads as the default date.
  root.write(CALIBRATION_DATE_FILE, "  \n");
  EXPECT_EQ(getCalibrationDate(d, date, sizeof date), 0);
  EXPECT_STREQ(date, CALIBRATION_DATE_DEFAULT);

  std::filesystem::remove(root.path(CALIBRATION_DATE_FILE));
  std::filesystem::create_directory(root.path(CALIBRATION_DATE_FILE));
  // Writing fails with -200 when a directory stands at the date file's path.
  EXPECT_EQ(setCalibrationDate(d, "2024"), -200);
}

// A reader holding the calibration lock sees one whole file or the other.
TEST_F(CalibrationFileTest, LoadsNeverShowAHalfReadTableToTheMeasurementThread) {
  const std::string twoPoints = "33002;1e8;2e8\nO;1;2\nS;1;1\n";
  const std::string threePoints = "33002;1e8;2e8;3e8\nO;1;2;3\nS;1;1;1\n";
  ASSERT_EQ(load(twoPoints), 0);
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::thread measurement([&] {
    while (!stop) {
      std::lock_guard<std::mutex> lock(calibration_tavo_mutex());
      const CalibrationTAVO& c = *registeredCalibration;
      const int n = c.powerCount;
      // A consistent snapshot has two or three points, with the last frequency n·1e8 and the last
      // offset n, as both files give.
      if ((n != 2 && n != 3) || c.powerFrequency[n - 1] != n * 1e8 || c.powerOffset[n - 1] != n) ++torn;
    }
  });
  // Alternating forty loads between the two files gives the reader many chances to catch a
  // half-written table.
  for (int i = 0; i < 40; ++i) EXPECT_EQ(load(i % 2 ? twoPoints : threePoints), 0);
  stop = true;
  measurement.join();
  EXPECT_EQ(torn, 0);
}

TEST_F(CalibrationFileTest, StartsWithoutACalibrationFile) {
  // The simulated instrument brings its factory file; take it away.
  root.write("/velmora/dev/sn", std::string(kDefaultFixtureSerial) + "\n");
  // sim_install puts the simulated instrument's files in place, including the factory calibration
  // removed on the next line.
  ASSERT_EQ(sim_install(), 0);
  ASSERT_TRUE(std::filesystem::remove(root.path(CALIBRATION_FILE)));
  Device* started = start(kDefaultFixtureSerial);
  EXPECT_EQ(registeredCalibration, &started->calibration);
  EXPECT_EQ(started->calibration.powerCount, 1);
  // The device starts with the default one-point table registered, while a direct load reports the
  // missing file.
  EXPECT_EQ(Device_loadCalibrationData(started), -200);
}

}  // namespace
