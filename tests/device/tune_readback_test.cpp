// The tune read-back of an ALG 1C build (the IS 1B board's tuning ADC)
// against the simulated loop: what the firmware reads is the line the ALG
// board drives, from the settings it wrote and the virtual DUT.
#include <cstring>
#include <string>

#include "foundation/device_fptrs.h"
#include "platform/clock.h"
#include "sim/boards/beat_physics.h"
#include "tests/device/device_fixture.h"
#include "tests/support/fixture_serials.h"

namespace {

constexpr double kSupply = 12.0;
// The reference's tune law the factory files carry: LO / 100 MHz x 250 Hz/V.
double sensitivityAt(double lo) { return lo / 100e6 * 250.0; }

class TuneReadback1C : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    for (const FixtureSerial& f : fixtureSerials())
      if (std::strcmp(f.name, "TAVO20G_oldest") == 0) sn = f.sn;
    ASSERT_FALSE(sn.empty());
  }
  // The DUT file, then the instrument on channel A: RF on, tuned to `lo`,
  // the internal loop supply at 12 V.
  void startAt(const std::string& dut, double lo) {
    root.write("/sim/dut.conf", dut);
    d = start(sn);
    ASSERT_NE(d, nullptr);
    Device_selectPhaseNoiseAlgBoardA(d);
    Device_setReferenceSourceInternal(d);
    ASSERT_EQ(Device_setPath(d, 3), 0);
    Device_enableRf(d);
    vlfreq f;
    double2vlfreq(&lo, &f);
    ASSERT_EQ(Device_setFrequencyFixed(d, &f), 0);
    ASSERT_EQ(Device_setVoutIntPosVoltage(d, kSupply), 0);
  }
  // The loop closed on the internal reference with a capacitor in.
  void closeLoop() {
    ASSERT_EQ(Device_selectLoopC(d, 4), 0);
    ASSERT_EQ(Device_selectPnLoopMode(d, 3), 0);
  }

  std::string sn;
  Device* d = nullptr;
};

// Open loop: the calibration driver's output comes back, within the
// driver's pot step (supply / 1024) and the ADC step.
TEST_F(TuneReadback1C, OpenLoopReadsTheCalibrationDriver) {
  ASSERT_NO_FATAL_FAILURE(startAt("frequency 1e9\n", 1e9));
  ASSERT_EQ(Device_selectPnLoopMode(d, 1), 0);
  for (double v : {2.0, 7.2, 10.5}) {
    ASSERT_EQ(Device_setTuneOutputVoltage(d, v), 0) << v;
    EXPECT_NEAR(Device_getIsTuneVoltage(d), v, kSupply / 1024 + 0.002) << v;
  }
}

// Closed loop: a DUT that can be locked pulls the line to the centre plus
// its distance from the LO over the reference's sensitivity; one that cannot
// leaves the loop at its supply rail, outside the lock window. The loop
// remembers: a step beyond its lock-in range leaves the line where it was
// until the loop has pulled in, which takes this narrow loop (the pots as
// they start, a few rad/s) weeks.
TEST_F(TuneReadback1C, ClosedLoopSettlesWhereTheDutPullsIt) {
  const double lo = 1e9;
  const double s = sensitivityAt(lo);
  constexpr uint64_t kWeeks = 60ull * 86400 * 1000000000;
  const struct {
    const char* dut;
    double volts;
    bool pulls;  // a step the loop must pull in, the line held until then
  } cases[] = {
      {"frequency 1000000500\n", 7.2 + 500 / s, true},
      {"frequency 999999000\n", 7.2 - 1000 / s, true},
      {"frequency 1000000500\nlock 0\n", kSupply, false},
      {"frequency 1001000000\n", kSupply, false},  // 1 MHz off: far outside the supply range
      {"present 0\n", kSupply, false},
  };
  ASSERT_NO_FATAL_FAILURE(startAt(cases[0].dut, lo));
  ASSERT_NO_FATAL_FAILURE(closeLoop());
  for (const auto& c : cases) {
    const double before = Device_getIsTuneVoltage(d);
    root.write("/sim/dut.conf", c.dut);
    if (c.pulls) {
      EXPECT_NEAR(Device_getIsTuneVoltage(d), before, 0.002) << c.dut;
      EXPECT_FALSE(sim_channelBeat(0).locked) << c.dut;
      platform_clock_advance(kWeeks);
      EXPECT_TRUE(sim_channelBeat(0).locked) << c.dut;
    }
    const double v = Device_getIsTuneVoltage(d);
    // The ADC step is 0.92 mV; the supply comes from a pot step.
    EXPECT_NEAR(v, c.volts, c.volts == kSupply ? kSupply / 1024 + 0.002 : 0.002) << c.dut;
    // The same line as the channel's physics (the captures) see it.
    EXPECT_NEAR(v, sim_channelTuneVolts(0), 0.002) << c.dut;
  }
}

}  // namespace
