// The simulated loops remember their lock, as a type-2 loop does: what the
// firmware's lock and its phase-detector gain step meet on channel A of an
// ALG 3C build, and the 6 GHz synthesizer board's beat on both channels.
#include <cmath>
#include <numbers>
#include <string>

#include "boards/rf/TAVO20G_ALG.h"
#include "foundation/device_fptrs.h"
#include "platform/clock.h"
#include "sim/boards/beat_physics.h"
#include "sim/boards/model_IS.h"
#include "sim/boards/model_IS6G.h"
#include "sim/sampling/sampling_pn.h"
#include "tests/device/device_fixture.h"
#include "tests/support/fixture_serials.h"

namespace {

constexpr double kLo = 1e9;
constexpr double kSensitivity = 1000.0;  // Hz/V, set on the IS model

vlfreq hz(double f) {
  vlfreq v;
  double2vlfreq(&f, &v);
  return v;
}

class LoopMemory : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    root.write("/sim/dut.conf", "frequency 1000001500\n");
    d = start(kDefaultFixtureSerial);
    ASSERT_NE(d, nullptr);
    sim_isBoard(0)->setReferenceSensitivity(kSensitivity);
    Device_selectPhaseNoiseAlgBoardA(d);
    Device_setReferenceSourceInternal(d);
    Device_enableRf(d);
    tune(kLo);
    TAVO20G_ALG_setRefTuneLoadInt(&d->algA);
    ASSERT_EQ(Device_setVoutIntPosVoltage(d, 14.0), 0);  // the tune range a measurement sets
    // A loop of a few hundred hertz: capacitor 2, R1 10 kohm, R2 5 kohm.
    ASSERT_EQ(Device_selectLoopC(d, 2), 0);
    ASSERT_EQ(Device_setResistance(d, 1, 10000), 0);
    ASSERT_EQ(Device_setResistance(d, 2, 5000), 0);
    ASSERT_EQ(Device_selectPnLoopMode(d, 1), 0);  // open: the calibration voltage holds the line
    ASSERT_EQ(TAVO20G_ALG_setCalTuneVoltage(&d->algA, 12.0), 0);
    open = sim_channelBeat(0).tuneVolts;
    ASSERT_NEAR(open, 12.0, 0.1);
    ASSERT_EQ(Device_selectPnLoopMode(d, 3), 0);
    const SamplingPnGains g = sim_pnGains();
    ASSERT_GT(g.wn, 0.0);
    lockInHz = g.zeta * g.wn / std::numbers::pi;
    pullInPerHz2 = std::pow(2 * std::numbers::pi, 2) / (2 * g.zeta * std::pow(g.wn, 3));
    // The steps below are inside and far outside this range.
    ASSERT_GT(lockInHz, 20.0);
    ASSERT_LT(lockInHz, 1000.0);
  }
  void tune(double lo) {
    const vlfreq f = hz(lo);
    ASSERT_EQ(Device_setFrequencyFixed(d, &f), 0);
  }
  // The helper on (mode 4) at `volts`, then off again (mode 3).
  void helper(double volts) {
    ASSERT_EQ(Device_setLockhelperVoltage(d, float(volts)), 0);
    ASSERT_EQ(Device_selectPnLoopMode(d, 4), 0);
    sim_channelBeat(0);
    ASSERT_EQ(Device_selectPnLoopMode(d, 3), 0);
  }
  static double settle(double offsetHz) { return kSimTuneCentre + offsetHz / kSensitivity; }

  Device* d = nullptr;
  double open = 0.0, lockInHz = 0.0, pullInPerHz2 = 0.0;
};

// Closed far from its settling point the loop holds its line and shows the
// beat there; it pulls in only after (2 pi df)^2 / (2 zeta wn^3).
TEST_F(LoopMemory, ClosedFarOffPullsInOnlyAfterItsPullInTime) {
  SimChannelBeat b = sim_channelBeat(0);
  ASSERT_FALSE(b.locked);
  EXPECT_NEAR(b.tuneVolts, open, 1e-9);
  const double off = (open - settle(1500)) * kSensitivity;
  EXPECT_NEAR(b.beatHz, off, 1.0);
  const double pullIn = off * off * pullInPerHz2;
  platform_clock_advance(uint64_t(0.5 * pullIn * 1e9));
  EXPECT_FALSE(sim_channelBeat(0).locked);
  platform_clock_advance(uint64_t(0.6 * pullIn * 1e9));
  b = sim_channelBeat(0);
  EXPECT_TRUE(b.locked);
  EXPECT_NEAR(b.tuneVolts, settle(1500), 1e-6);
  EXPECT_EQ(b.beatHz, 0.0);
}

// The helper sweeps toward its rail: across the settling point it locks at
// once; away from it the line rails and nothing locks.
TEST_F(LoopMemory, HelperLocksOnlyWhenItDrivesAcrossTheSettlingPoint) {
  helper(2.0);  // up, away from 8.7 V
  SimChannelBeat b = sim_channelBeat(0);
  EXPECT_FALSE(b.locked);
  EXPECT_GT(b.tuneVolts, open);
  helper(3.0);  // down, across 8.7 V
  b = sim_channelBeat(0);
  EXPECT_TRUE(b.locked);
  EXPECT_NEAR(b.tuneVolts, settle(1500), 1e-6);
}

// Locked, the loop follows a carrier that moves inside its lock-in range.
// The phase-detector gain step (the LO 100 kHz away) throws it out: the line
// stays and the beat is the step; back on the carrier it locks at once.
TEST_F(LoopMemory, SmallMovesAreFollowedAndTheGainStepThrowsItOut) {
  helper(3.0);
  ASSERT_TRUE(sim_channelBeat(0).locked);
  const double small = 1500 + 0.4 * lockInHz;
  char dut[64];
  std::snprintf(dut, sizeof dut, "frequency %.3f\n", kLo + small);
  root.write("/sim/dut.conf", dut);
  SimChannelBeat b = sim_channelBeat(0);
  EXPECT_TRUE(b.locked);
  EXPECT_NEAR(b.tuneVolts, settle(small), 1e-6);

  tune(kLo + 100e3);
  b = sim_channelBeat(0);
  EXPECT_FALSE(b.locked);
  EXPECT_NEAR(b.tuneVolts, settle(small), 1e-6);
  EXPECT_NEAR(b.beatHz, 100e3, 1.0);
  platform_clock_advance(5000000);  // a capture later: still the step
  EXPECT_NEAR(sim_channelBeat(0).beatHz, 100e3, 1.0);

  tune(kLo);
  b = sim_channelBeat(0);
  EXPECT_TRUE(b.locked);
  EXPECT_NEAR(b.tuneVolts, settle(small), 1e-6);
}

class Is6gBeat : public DeviceTest {};

// On the 6 GHz synthesizer build each channel mixes with its own path, at
// LO / 100 MHz x 250 Hz/V; open, the beat is the carrier's distance from the
// LO pulled by the line.
TEST_F(Is6gBeat, EachChannelBeatsAgainstItsPath) {
  root.write("/sim/dut.conf", "frequency 2000050000\n");
  Device* d = start(fixtureSerialOf("TAVO40G_IS6G"));
  ASSERT_NE(d, nullptr);
  const vlfreq f = hz(2e9);
  ASSERT_EQ(Device_setFrequency(d, &f), 0);
  ASSERT_EQ(Device_enableRf(d), 0);
  Device_selectPhaseNoiseAlgBoardB(d);
  ASSERT_EQ(Device_selectPnLoopMode(d, 1), 0);
  Device_selectPhaseNoiseAlgBoardA(d);
  ASSERT_EQ(Device_selectPnLoopMode(d, 1), 0);
  for (int ch = 0; ch < 2; ++ch) {
    SCOPED_TRACE(ch);
    const double lo = sim_is6gPath(ch)->lo();
    ASSERT_NEAR(lo, 2e9, 1.0);
    const SimChannelBeat b = sim_channelBeat(ch);
    ASSERT_TRUE(b.valid);
    EXPECT_FALSE(b.locked);
    EXPECT_NEAR(b.sensitivity, lo / 100e6 * 250.0, 1e-6);
    EXPECT_NEAR(b.beatHz, std::fabs(50e3 - b.sensitivity * (b.tuneVolts - kSimTuneCentre)), 1.0);
    EXPECT_GT(b.amplitude, 0.0);
  }
  // Without the path's LO the channel has no beat.
  ASSERT_EQ(Device_disableRfOneChannel(d, 2), 0);
  EXPECT_FALSE(sim_channelBeat(1).valid);
  EXPECT_TRUE(sim_channelBeat(0).valid);
}

}  // namespace
