/*
 * Tests the instrument's self-test on simulated builds: a passing build tests once and lights LED
 * READY, a running measurement keeps the last result, the status text lists the tests in order and
 * is cut to its buffer, a failing sampling board blinks, and a full reset tests again. Each test
 * boots a fixture build by name, then swaps the LED READY entries for the counters in Led.
 * TearDown clears the measure-running hook and restores the entries before the base fixture tears
 * down.
 */
#include <cstring>
#include <string>

#include "device/device.h"
#include "foundation/device_fptrs.h"
#include "foundation/vlhooks.h"
#include "sim/sampling/sampling_board.h"
#include "tests/device/device_fixture.h"
#include "tests/support/entry_overrides.h"
#include "tests/support/fixture_serials.h"

namespace {

// An unknown name records a test failure but lets the test go on with an empty serial.
std::string serialOf(const char* name) {
  for (const FixtureSerial& f : fixtureSerials())
    if (std::strcmp(f.name, name) == 0) return f.sn;
  ADD_FAILURE() << name;
  return {};
}

// LED READY as the controller board's entries drive it, after start-up.
struct Led {
  // Static, so the counts carry across tests; boot zeroes them, but lit keeps its last value.
  static inline int on = 0, off = 0;
  static inline bool lit = false;
  // Counts the call, records the LED state and returns 0 as success.
  static int enable(Device*) { return ++on, lit = true, 0; }
  static int disable(Device*) { return ++off, lit = false, 0; }
};

// Measure-running hook that always reports a measurement in progress.
int running(Device*) { return 1; }

}  // namespace

class DeviceSelftest : public DeviceTest {
 protected:
  Device* boot(const char* name) {
    // The entries are overridden after start and the counters zeroed after that, so LED calls made
    // during start-up are not counted.
    Device* d = start(serialOf(name));
    overrides.set(Device_enableLedReady, &Led::enable);
    overrides.set(Device_disableLedReady, &Led::disable);
    Led::on = Led::off = 0;
    return d;
  }
  void TearDown() override {
    vlhooks_setMeasureRunning(nullptr);
    overrides.restoreAll();
    DeviceTest::TearDown();
  }
  EntryOverrides overrides;
};

// One build per process, as the instrument starts once.
class DeviceSelftestBuild : public DeviceSelftest, public ::testing::WithParamInterface<const char*> {};

TEST_P(DeviceSelftestBuild, APassingInstrumentTestsOnceAndLightsLedReady) {
  Device* d = boot(GetParam());
  const uint64_t t0 = platform_clock_ns();
  EXPECT_EQ(initialSelftest(d), 0);
  // Each blink takes at least half a second, so a faster pass shows that no blink happened.
  EXPECT_LT(platform_clock_ns() - t0, 500000000u) << "no blink";
  EXPECT_EQ(Led::on, 1);
  EXPECT_EQ(Led::off, 0);
  EXPECT_EQ(d->selftestResult, 0);
}

INSTANTIATE_TEST_SUITE_P(Builds, DeviceSelftestBuild,
                         ::testing::Values("TAVO20G_newest", "TAVO20G_oldest", "TAVO40G_IS6G",
                                           "TAVO20G_no_sampling_board"));

TEST_F(DeviceSelftest, WhileAMeasurementRunsTheLastResultStandsAndNothingIsCaptured) {
  Device* d = boot("TAVO20G_newest");
  d->selftestResult = -7;
  vlhooks_setMeasureRunning(&running);
  sim_samplingBoard().clearLogs();
  EXPECT_EQ(Device_selftest(d), -7);
  EXPECT_TRUE(sim_samplingBoard().commands().empty());
  EXPECT_EQ(Led::on + Led::off, 0);
}

TEST_F(DeviceSelftest, StatusTextListsTheTestsInOrderAndIsCutToItsRoom) {
  Device* d = boot("TAVO20G_newest");
  char text[1024];
  ASSERT_EQ(Device_getDeviceStatus(d, text, sizeof text), 0);
  const std::string s = text;
  const size_t self = s.find(" > Internal Self Test: 0 (0:ok)\n");
  const size_t a = s.find("     ALG Board A: 0 (0:ok)\n");
  const size_t b = s.find("     ALG Board B: 0 (0:ok)\n");
  const size_t fpga = s.find("     FPGA Board: 0 (0:ok)\n");
  EXPECT_EQ(s.rfind(" > device: MODEL K200 (220-339316F12-0001)\n     FW: ", 0), 0u) << s;
  EXPECT_NE(s.find("degC\n"), std::string::npos) << s;
  ASSERT_NE(self, std::string::npos) << s;
  EXPECT_LT(self, a);
  EXPECT_LT(a, b);
  EXPECT_LT(b, fpga);
  EXPECT_NE(fpga, std::string::npos);
  EXPECT_EQ(d->selectedAlg, &d->algA);

  char small[40];
  std::memset(small, 'x', sizeof small);
  // With room 32, 31 characters and a terminator fit; small[33] shows that nothing was written
  // beyond that.
  ASSERT_EQ(Device_getDeviceStatus(d, small, 32), 0);
  EXPECT_EQ(std::strlen(small), 31u);
  EXPECT_EQ(std::string(small, 31), s.substr(0, 31));
  EXPECT_EQ(small[33], 'x') << "nothing written past the room";
}

TEST_F(DeviceSelftest, AFailingSamplingBoardBlinksUntilItPassesOrFortyRepeatsAreSpent) {
  // Each failed test turns LED READY off, each blink turns it on and off
  // again, a passing test turns it on.
  struct Case {
    int failures;
    bool passes;
    int blinks, on, off;
  } cases[] = {{1, true, 1, 2, 2}, {1000, false, 40, 40, 81}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failures);
    Device* d = boot("TAVO20G_newest");
    sim_samplingBoard().setPongFailures(c.failures);
    const uint64_t t0 = platform_clock_ns();
    const int result = initialSelftest(d);
    EXPECT_EQ(result == 0, c.passes) << result;
    EXPECT_EQ(Led::on, c.on);
    EXPECT_EQ(Led::off, c.off);
    EXPECT_EQ(Led::lit, c.passes);
    EXPECT_GE(platform_clock_ns() - t0, uint64_t(c.blinks) * 500000000u);
    EXPECT_EQ(d->selftestResult, result);
  }
}

TEST_F(DeviceSelftest, FullResetCountsAndTestsAgain) {
  Device* d = boot("TAVO20G_newest");
  const int before = Device_getResetCount(d);
  // A full reset runs the self-test again, so LED READY ends lit and the stored result is 0.
  EXPECT_EQ(Device_resetFull(d), 0);
  EXPECT_EQ(Device_getResetCount(d), before + 1);
  EXPECT_TRUE(Led::lit);
  EXPECT_EQ(d->selftestResult, 0);
}
