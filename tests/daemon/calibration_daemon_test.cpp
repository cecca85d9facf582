// tavod on a fresh simulated root starts with the factory calibration of
// its build: the file is there, it loads cleanly (the check copy is made
// only then) and a factory file already in the root is kept.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <string>

#include "sim/calibration/sim_calibration.h"
#include "tests/daemon/tavod_fixture.h"
#include "tests/support/fixture_serials.h"
#include "tests/support/tcp_client.h"

namespace {

class CalibrationDaemon : public TavodTest {
 protected:
  void startOn(const char* sn) {
    root.write("/velmora/dev/sn", std::string(sn) + "\n");
    root.write("/velmora/dev/conf/eth0_other_conf", "port " + std::to_string(freePort(SOCK_STREAM)) + "\nmses 0\n");
    ASSERT_NO_FATAL_FAILURE(startTavod({"-v"}, {{"TAVO_FINDER_PORT", std::to_string(freePort(SOCK_DGRAM))}}));
    ASSERT_TRUE(waitFor("Device is running!")) << out();
  }
};

TEST_F(CalibrationDaemon, FreshRootStartsCalibrated) {
  const char* sn = "250-327315D12-0001";  // ALG 3A: multi-power tables
  startOn(sn);
  const std::string factory = sim_calibrationTextFor(sn);
  ASSERT_FALSE(factory.empty());
  EXPECT_EQ(root.read("/velmora/dev/calibration.csv"), factory);
  EXPECT_EQ(root.read("/velmora/temp/calibration-check.csv"), factory);
  EXPECT_EQ(out().find("calibration file"), std::string::npos) << out();
}

TEST_F(CalibrationDaemon, CalibrationFileInTheRootIsKept) {
  const std::string own = "33001;a;a;a;a;a;a;a;1.5\n";
  root.write("/velmora/dev/calibration.csv", own);
  startOn(kDefaultFixtureSerial);
  EXPECT_EQ(root.read("/velmora/dev/calibration.csv"), own);
  EXPECT_EQ(root.read("/velmora/temp/calibration-check.csv"), own);
}

}  // namespace
