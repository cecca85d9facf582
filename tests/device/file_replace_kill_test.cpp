// The device layer's kept files (calibration date, generator calibration
// files, options report) killed at random moments of their rewrite: always
// the whole old or the whole new content.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "device/calibration_file.h"
#include "device/generator_calibration_files.h"
#include "device/vl_xml_config_writer.h"
#include "foundation/device_fptrs.h"
#include "measure/thread/measure_thread.h"
#include "remote/scpi_stringconv.h"
#include "tests/device/device_fixture.h"
#include "tests/support/kill_rewrite.h"

namespace {

const VlXmlFormatters kEngine{scpi_vl_freq2str, scpi_vl_pow2str, scpi_vl_time2str, scpi_uint2str, scpi_double2str};

// A table of one point and one level, or of four points and five levels.
std::unique_ptr<Calibration> table(int points, int levels) {
  auto cal = std::make_unique<Calibration>();
  std::memset(cal.get(), 0, sizeof *cal);
  cal->frequencyCount = points;
  cal->powerCount = levels;
  for (int i = 0; i < points; ++i) cal->frequency[i] = vlfreq{(i + 1) * 1'000'000'000LL, 0};
  for (int j = 0; j < levels; ++j) cal->power[j] = float(10 * j);
  for (int i = 0; i < points; ++i)
    for (int j = 0; j < levels; ++j) cal->alcSetpoint[i][j] = int16_t(100 * (i + 1) + j);
  return cal;
}

// The KillTmpdir base comes first, so that the root is made on the RAM file
// system.
class DeviceFilesKilled : private KillTmpdir, public DeviceTest {
 protected:
  // What the writer leaves undisturbed, as the content a version must have.
  KillFile versions(const char* path, const std::function<bool(int)>& write) {
    KillFile f{root.path(path), "", ""};
    EXPECT_TRUE(write(1));
    f.second = root.read(path);
    EXPECT_TRUE(write(0));
    f.first = root.read(path);
    EXPECT_NE(f.first.size(), f.second.size()) << path;
    return f;
  }
};

TEST_F(DeviceFilesKilled, CalibrationDateAndGeneratorFilesAreAlwaysWhole) {
  const std::unique_ptr<Calibration> tables[2] = {table(1, 1), table(4, 5)};
  const char* const dates[2] = {"2024", "2024/05/01/12/00"};
  const auto date = [&](int v) { return setCalibrationDate(nullptr, dates[v]) == 0; };
  const auto generator = [&](int v) { return Csvtables_Cal2Csv(tables[v].get(), "/velmora/cust/gencal.csv") == 0; };
  const auto edition = [&](int v) {
    uint16_t check = 0;
    return Csvtables_RudvexCal2Csv(tables[v].get(), "/velmora/dev/rudvex_calibration.csv", &check) == 0;
  };
  const KillCase cases[] = {
      {"calibration date", {versions(CALIBRATION_DATE_FILE, date)}, date},
      {"generator calibration", {versions("/velmora/cust/gencal.csv", generator)}, generator},
      {"edition calibration", {versions("/velmora/dev/rudvex_calibration.csv", edition)}, edition},
  };
  for (const KillCase& c : cases) EXPECT_TRUE(survivesKills(c));
}

TEST_F(DeviceFilesKilled, OptionsReportIsAlwaysWhole) {
  root.write("/sim/dut.conf", "present 0\n");
  measure_install();
  Device* d = start("220-336316912-0001");
  Device_registerMandatoryFunctions();
  // With the engine's number formats, and without (empty values): two
  // documents of different lengths.
  const auto report = [d](int v) { return writeXMLFile(d, v ? &kEngine : nullptr) == 1; };
  EXPECT_TRUE(survivesKills({"options report", {versions(VL_XML_CONFIG_FILE, report)}, report}));
}

}  // namespace
