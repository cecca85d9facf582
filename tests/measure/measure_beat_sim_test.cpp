// The beat analysis, the sensitivity measurement, the 3C regulation and the
// lock on the simulated instrument (ALG 3C build), through the device
// layer's entries.
#include <cmath>
#include <string>

#include "measure/steps/measure_beat.h"
#include "measure/core/measure_config.h"
#include "measure/core/measure_data.h"
#include "measure/steps/measure_lock.h"
#include "sim/boards/beat_physics.h"
#include "sim/boards/model_IS.h"
#include "sim/boards/model_ALG3.h"
#include "sim/dut/dut.h"
#include "sim/wiring.h"
#include "sim/sampling/sampling_board.h"
#include "foundation/device_fptrs.h"
#include "tests/device/device_fixture.h"
#include "tests/support/fixture_serials.h"
#include "tests/support/entry_overrides.h"

namespace {

// Set in each SetUp so that the free function alg() reaches the device started for the current
// test.
Device* gd = nullptr;
// Follows whichever board the device layer has selected, so each
// Device_selectPhaseNoiseAlgBoardA/B call changes the board it returns.
TAVO20G_ALG* alg() { return gd->algIndex == 0 ? &gd->algA : &gd->algB; }

class SimBeat : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    gd = start(kDefaultFixtureSerial);
    platform_clock_advance(SamplingBoard::kSoftCoreNs);
    bridge();
    measurement_mode = MEASUREMENT_MODE_PN;
    configPNPtr = &configPN;
    configPN.carrierFrequency = configPN.tunedFrequency = 1e9;
    // Board A is selected on every pass and board B on top of it on the second, so alg()
    // configures A, then B; the select after the loop leaves A current, which the channel-0 checks
    // rely on.
    for (int b = 0; b < 2; ++b) {
      Device_selectPhaseNoiseAlgBoardA(gd);
      if (b) Device_selectPhaseNoiseAlgBoardB(gd);
      TAVO20G_ALG_setRefTuneLoadInt(alg());
      Device_setVoutIntPosVoltage(gd, 14.0);  // the tune range a measurement sets
      Device_selectPnLoopMode(gd, 1);
    }
    Device_selectPhaseNoiseAlgBoardA(gd);
  }

  // The loop gain's sensitivity, fixed so that the designs repeat; the
  // boards move their LO as far as the firmware assumes.
  void bridge() {
    // Both sides are pinned to 1000 Hz/V, the firmware's sensitivity query and each simulated IS
    // board's reference, so a loop designed from the query matches the model.
    entries.set(Device_getFmSensitivity, +[](Device*) { return 1000.0; });
    for (int b = 0; b < 2; ++b) sim_isBoard(b)->setReferenceSensitivity(1000.0);
  }

  // The DUT offset from channel A's LO by `offset` at the mixer.
  void dutAt(double offset, double power = 0.0, int lockable = 1) {
    // The DUT is written as channel A's present LO plus the offset; each call rewrites the file,
    // so a later LO move shifts the beat.
    const double lo = sim_isBoard(0)->loFrequency();
    char text[160];
    std::snprintf(text, sizeof text, "frequency %.3f\npower %.2f\nlock %d\n", lo + offset, power, lockable);
    root.write("/sim/dut.conf", text);
  }
  // 65536 counts span 1.6 V, so 0.8 V is 32768 counts, half the offset-binary range.
  double countsOf(double volts) { return volts * 65536.0 / 1.6; }

  EntryOverrides entries;
};

TEST_F(SimBeat, CapturedBeatIsTheModelsMixerBeat) {
  ASSERT_GT(sim_isBoard(0)->loFrequency(), 0.0);
  sim_isBoard(0)->setReferenceSensitivity(5000.0);
  sim_isBoard(1)->setReferenceSensitivity(5000.0);
  dutAt(50e3);
  // Board B is set first so that board A is left selected for the channel-0 capture.
  Device_selectPhaseNoiseAlgBoardB(gd);
  TAVO20G_ALG_setCalTuneVoltage(alg(), 2.0);
  Device_selectPhaseNoiseAlgBoardA(gd);
  TAVO20G_ALG_setCalTuneVoltage(alg(), 2.0);
  const SimChannelBeat model = sim_channelBeat(0);
  ASSERT_TRUE(model.valid);
  ASSERT_FALSE(model.locked);
  // 50 kHz + 5000 Hz/V x (7.2 - 2.0) V at the model's own clamp voltage.
  EXPECT_NEAR(model.beatHz, 50e3 + 5000.0 * (7.2 - model.tuneVolts), 1.0);
  EXPECT_NEAR(model.tuneVolts, 2.0, 0.05);

  detectMinimalBeatMeasurementSettings(gd);
  double fA = 0, fB = 0;
  checkBeat(gd, &fA, &fB, 10, 0);
  EXPECT_NEAR(fA, model.beatHz, model.beatHz * 0.005);
  int minA = 0, maxA = 0;
  // Half of channel A's peak to peak must equal the model's amplitude in counts within 1%.
  const int pp = getP2PValue(gd, &minA, &maxA, nullptr, nullptr, 4000, 8, 2, 0);
  const double a = countsOf(model.amplitude);
  // Under 32000 counts the sine stays inside the 16-bit range, so the comparison is not spoiled by
  // clipping.
  ASSERT_LT(a, 32000.0);
  EXPECT_NEAR(pp / 2.0, a, a * 0.01);
}

TEST_F(SimBeat, SensitivityMeasuredIsTheIsBoardsOwn) {
  for (int b = 0; b < 2; ++b) sim_isBoard(b)->setReferenceSensitivity(5000.0);
  dutAt(50e3);
  // The sensitivity measurement refuses a standard reference, and with no tune range it finds no
  // beat, so these settings come first.
  configPN.referenceSelection = REFERENCE_LOW_NOISE;
  configPN.measurementMethod = METHOD_CROSS_CORRELATION;
  config.intRefMaxVoltage[0] = config.intRefMaxVoltage[1] = 10.0;
  ASSERT_EQ(pn_measure_measureSensitivity(gd), 0);
  EXPECT_NEAR(configPN.referenceSensitivityA, 5000.0, 5000.0 * 0.01);
}

TEST_F(SimBeat, MovingTheLoMovesTheBeatWhereTheModelSays) {
  dutAt(150e3);
  const double lo0 = sim_isBoard(0)->loFrequency();
  const double before = sim_channelBeat(0).beatHz;
  // Tune board A's synthesizer 40 kHz up through its driver.
  vlfreq f;
  // With the DUT 150 kHz above the old LO, a 40 kHz LO step leaves a 110 kHz beat.
  const double target = lo0 + 40e3;
  double2vlfreq(&target, &f);
  ASSERT_EQ(TAVO_IS_setFrequency(gd->isA, &f, 0), 0);
  const double lo1 = sim_isBoard(0)->loFrequency();
  EXPECT_NEAR(lo1 - lo0, 40e3, 1.0);
  const SimChannelBeat model = sim_channelBeat(0);
  EXPECT_NEAR(before - model.beatHz, 40e3, 1.0);
  detectMinimalBeatMeasurementSettings(gd);
  double fA = 0, fB = 0;
  checkBeat(gd, &fA, &fB, 10, 0);
  EXPECT_NEAR(fA, model.beatHz, model.beatHz * 0.005);
}

TEST_F(SimBeat, Alg3CRegulationReachesItsWindow) {
  configPN.referenceSelection = REFERENCE_LOW_NOISE;
  PREVIOUS_freq = -1.0;
  struct Row {
    double power;  // dBm
  } rows[] = {{12.0}, {-12.0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.power);
    dutAt(150e3, r.power);
    // Cleared per row, so each power regulates from scratch rather than from what the previous row
    // recorded.
    PREVIOUS_freq = -1.0;
    pn_measure_adjustInputAttenuation(gd);
    int minB = 0, maxB = 0;
    // Channel A's peak to peak is the return value and channel B's comes from its min and max;
    // both must land in the 22000 to 24000 window, allowing 1000 counts, and match within 5%.
    const int ppA = getP2PValue(gd, nullptr, nullptr, &minB, &maxB, 1024, 1024, 2, 0);
    const int ppB = maxB - minB;
    EXPECT_GE(ppA, 22000 - 1000);
    EXPECT_LE(ppA, 24000 + 1000);
    EXPECT_NEAR(double(ppA) / ppB, 1.0, 0.05);
  }
}

struct LockRow {
  const char* what;
  double offset;  // DUT above the LO at the mixer, Hz
  int lockable;
  int status;
};

class SimLock : public SimBeat, public testing::WithParamInterface<LockRow> {};

TEST_P(SimLock, LocksOnlyOnAPresentLockableDutNearTheLo) {
  const LockRow& r = GetParam();
  dutAt(r.offset, 0.0, r.lockable);
  // 19831 counts are about 0.484 V on the 1.6 V / 65536 scale.
  configPN.kphiA = configPN.kphiB = 19831.0;
  configPN.autoLoopBandwidth = 0;
  configPN.loopBandwidth = 10.0;
  meas_data.stopRequested = 0;
  // The Kphi measurement before the lock leaves its capture settings.
  uint16_t *a = nullptr, *b = nullptr;
  getTimeSamples(gd, &a, &b, 4000, 8, 2);
  const uint64_t t0 = platform_clock_ns();
  lock(gd);
  EXPECT_EQ(meas_data.lockStatus, r.status);
  // The lock must finish within 70 s of platform clock time.
  EXPECT_LT(double(platform_clock_ns() - t0) * 1e-9, 70.0);
  const SimChannelBeat beat = sim_channelBeat(0);
  EXPECT_EQ(beat.locked, r.status == 1);
  if (r.status) {
    // 7.2 V is where the model's beat equals the DUT offset, so a lock adds offset over
    // sensitivity: 300 Hz at 1000 Hz/V is 0.3 V, giving 7.5 V.
    EXPECT_NEAR(beat.tuneVolts, 7.2 + r.offset / sim_isBoard(0)->referenceSensitivity(), 0.05);
  } else {
    // Without a lock the tune voltage must end more than 1 V away from 7.2 V.
    EXPECT_GT(std::fabs(beat.tuneVolts - 7.2), 1.0);
  }
}

// Only the lockable DUT 300 Hz from the LO should lock; one that refuses, or one 5 MHz away, must
// leave status 0. Each test is named by its row's what.
INSTANTIATE_TEST_SUITE_P(Duts, SimLock,
                         testing::Values(LockRow{"present", 300.0, 1, 1}, LockRow{"lock0", 300.0, 0, 0},
                                         LockRow{"farOff", 5e6, 1, 0}),
                         [](const testing::TestParamInfo<LockRow>& i) { return std::string(i.param.what); });

}  // namespace
