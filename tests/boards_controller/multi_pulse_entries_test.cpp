/*
 * Tests the multi-pulse entries, which add a second and a third pulse after the pulse modulator's
 * first one, on an FS build with the pulse-train option. TrainEntriesTest starts the FS layer,
 * switches the serial to a build offering pulse trains, and points Device_getVlcontPtr at a fresh
 * trainBoard whose pulm is its embedded state. Every entry that multi_pulse_init registers is
 * saved beforehand and restored in TearDown, so one test's registrations don't carry over to the
 * next. timerWords collects the sweep-timer words the FS layer wrote, one on/off pair per pulse of
 * the train.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "boards/controller/FS_FPGA.h"
#include "boards/controller/FS_FPGA_commands.h"
#include "boards/controller/VLCONT_pulm.h"
#include "boards/controller/multi_pulse.h"
#include "foundation/device_config.h"
#include "foundation/device_fptrs.h"
#include "foundation/device_global.h"
#include "tests/boards_controller/fs_fixture.h"
#include "tests/support/entry_overrides.h"

namespace {

// X-macro over the 16 entries that init registers; SAVE and REGISTERED expand it once per entry.
#define TRAIN_ENTRIES(X)                                                                                 \
  X(Device_isPulse2Enabled) X(Device_disablePulse2) X(Device_enablePulse2) X(Device_isPulse3Enabled)     \
  X(Device_disablePulse3) X(Device_enablePulse3) X(Device_getPulseDelay2) X(Device_setPulseDelay2)       \
  X(Device_getPulseDelay3) X(Device_setPulseDelay3) X(Device_getPulseWidth2) X(Device_setPulseWidth2)    \
  X(Device_getPulseWidth3) X(Device_setPulseWidth3) X(Device_getPulseDelayMin) X(Device_getPulseDelayMax)

// Global because boardOf is a plain function pointer handed to the override and cannot reach a
// fixture member.
VLCONT trainBoard{};
void* boardOf(Device*, int) { return &trainBoard; }
void* noBoard(Device*, int) { return nullptr; }

class TrainEntriesTest : public FsLayerTest {
 protected:
  void SetUp() override {
    FsLayerTest::SetUp();
    ASSERT_EQ(startWithStream(true), 0);
    // A build that offers pulse trains.
    std::string sn = fsSerial();
    // A leading '1' makes the FS serial a build with the pulse-train option, which the assertion
    // then requires.
    sn[0] = '1';
    serial(sn);
    ASSERT_TRUE(device_config_usesOptionPulseTrains());
    trainBoard = VLCONT{};
    // pulm has to point at the embedded state, because the tests preset and read it through the
    // pulm reference below.
    trainBoard.pulm = &trainBoard.pulmEmbedded;
// Overriding each entry with its own current value records it, so restoreAll can put it back.
#define SAVE(e) overrides.set(e, e);
    TRAIN_ENTRIES(SAVE)
#undef SAVE
    overrides.set(Device_getVlcontPtr, &boardOf);
  }
  void TearDown() override {
    overrides.restoreAll();
    FsLayerTest::TearDown();
  }

  // The sweep-timer words of the trains played since the log was cleared.
  std::vector<uint64_t> timerWords() {
    drain();
    std::vector<uint64_t> out;
    for (const FsStreamCommand& c : stream.log())
      if (c.kind == FsStreamCommand::Long && c.op == FS_OP_WRITE && c.reg == 16 && !c.immediate) out.push_back(c.value);
    return out;
  }

  EntryOverrides overrides;
  // Null, because the entries reach the board only through the Device_getVlcontPtr override.
  Device* const device = nullptr;
  VLCONT_PULM& pulm = trainBoard.pulmEmbedded;
};

TEST_F(TrainEntriesTest, InitSetsTheDefaultsAndRegisters) {
  // Preset to 1 to show that init clears it.
  pulm.pulse2Enabled = 1;
  ASSERT_EQ(multi_pulse_init(device), 0);
  EXPECT_DOUBLE_EQ(pulm.minimumDelay, 860e-9);
  EXPECT_DOUBLE_EQ(pulm.minimumWidth, 40e-9);
  EXPECT_EQ(pulm.pulse2Enabled, 0u);
  EXPECT_DOUBLE_EQ(pulm.pulse3Delay, 0.05);
  EXPECT_DOUBLE_EQ(pulm.pulse2Width, 0.05);
#define REGISTERED(e) EXPECT_TRUE(DEVICE_REGISTERED(e)) << #e;
  TRAIN_ENTRIES(REGISTERED)
#undef REGISTERED
  EXPECT_DOUBLE_EQ(*Device_getPulseDelayMin(device), 860e-9);
  EXPECT_DOUBLE_EQ(*Device_getPulseDelayMax(device), 21.0);
}

TEST_F(TrainEntriesTest, InitNeedsBoardAndFsOption) {
  serial(fsSerial());  // FS without the pulse-train option: set up, not offered
  EXPECT_EQ(multi_pulse_init(device), 0);
  EXPECT_DOUBLE_EQ(pulm.minimumDelay, 860e-9);
  EXPECT_EQ(multi_pulse_registerDeviceFunctions(), 0);
  EXPECT_FALSE(DEVICE_REGISTERED(Device_enablePulse2));

  serial(kDefaultFixtureSerial);
  // Without the FS option init fails with -241 and registers nothing; with no board it returns
  // -200.
  EXPECT_EQ(multi_pulse_init(device), -241);
  EXPECT_FALSE(DEVICE_REGISTERED(Device_enablePulse2));
  overrides.set(Device_getVlcontPtr, &noBoard);
  EXPECT_EQ(multi_pulse_init(device), -200);
}

TEST_F(TrainEntriesTest, EnablingAndDisablingCascade) {
  ASSERT_EQ(multi_pulse_init(device), 0);
  // Enabling pulse 3 also enables pulse 2, and disabling 2 also disables 3, while disabling 3
  // leaves 2 on.
  ASSERT_EQ(Device_enablePulse3(device), 0);
  EXPECT_EQ(Device_isPulse2Enabled(device), 1);
  EXPECT_EQ(Device_isPulse3Enabled(device), 1);
  ASSERT_EQ(Device_disablePulse3(device), 0);
  EXPECT_EQ(Device_isPulse2Enabled(device), 1);
  EXPECT_EQ(Device_isPulse3Enabled(device), 0);
  ASSERT_EQ(Device_enablePulse3(device), 0);
  ASSERT_EQ(Device_disablePulse2(device), 0);
  EXPECT_EQ(Device_isPulse2Enabled(device), 0);
  EXPECT_EQ(Device_isPulse3Enabled(device), 0);
}

TEST_F(TrainEntriesTest, IndexOrBoardMissing) {
  const double v = 1e-6;
  // Getters return the shared globalVlTime set to 0 for a refused index or a missing board, so it
  // is preset to 5.0 to make the reset visible.
  globalVlTime = 5.0;
  // Index 2 is refused with -113 by the indexed calls.
  EXPECT_EQ(multi_pulse_setPulseWidth(device, 2, &v), -113);
  EXPECT_EQ(multi_pulse_enablePulse(device, 2), -113);
  EXPECT_EQ(multi_pulse_getPulseDelay(device, 2), &globalVlTime);
  EXPECT_EQ(globalVlTime, 0.0);
  EXPECT_EQ(multi_pulse_isPulseEnabled(device, 2), 0);
  overrides.set(Device_getVlcontPtr, &noBoard);
  EXPECT_EQ(multi_pulse_setPulseDelay3(device, &v), -113);
  EXPECT_EQ(multi_pulse_disablePulse2(device), -113);
  globalVlTime = 5.0;
  EXPECT_EQ(*multi_pulse_getPulseWidth2(device), 0.0);
}

// The entries reshape the train the FPGA plays while the modulator is on.
TEST_F(TrainEntriesTest, EntriesReplayTheTrain) {
  ASSERT_EQ(multi_pulse_init(device), 0);
  // Period 10 µs, width 1 µs and the modulator on, but with pulse 2 still off no train plays.
  ASSERT_EQ(VLCONT_setPulmInternalPeriod(&trainBoard, 10e-6), 0);
  ASSERT_EQ(VLCONT_setPulmInternalPulseWidth(&trainBoard, 1e-6), 0);
  ASSERT_EQ(VLCONT_setPulmState(&trainBoard, 1), 0);
  const double delay = 3e-6, width = 1e-6;
  ASSERT_EQ(Device_setPulseDelay2(device, &delay), 0);
  ASSERT_EQ(Device_setPulseWidth2(device, &width), 0);
  EXPECT_EQ(pulm.multiPulseActive, 0u) << "no train while pulse 2 is off";

  stream.clearLog();
  ASSERT_EQ(Device_enablePulse2(device), 0);
  EXPECT_EQ(pulm.multiPulseActive, 1u);
  // At 200 ticks per microsecond, pulse 1 is on for 200 and off for 400 until pulse 2 starts 3 µs
  // after it; pulse 2 is then on for 200 and off for 1200, 2000 ticks in all, the 10 µs period,
  // with off in each word's high half.
  EXPECT_EQ(timerWords(), (std::vector<uint64_t>{400ull << 32 | 200, 1200ull << 32 | 200}));

  stream.clearLog();
  const double later = 5e-6;
  ASSERT_EQ(Device_setPulseDelay2(device, &later), 0);
  // With a 5 µs delay the gap after pulse 1 grows to 800 and the gap after pulse 2 shrinks to 800,
  // still 2000 ticks in all.
  EXPECT_EQ(timerWords(), (std::vector<uint64_t>{800ull << 32 | 200, 800ull << 32 | 200}));

  // Back to one pulse: the train stops and the pulse block plays again.
  ASSERT_EQ(Device_disablePulse2(device), 0);
  EXPECT_EQ(pulm.multiPulseActive, 0u);
  // Bit 29 of register 18 switches the sweep timer, and bit 31 of register 21 the pulse block.
  EXPECT_EQ(stream.reg(16 + 2) >> 29 & 1, 0u) << "sweep timer off";
  EXPECT_EQ(stream.reg(16 + 5) >> 31 & 1, 1u) << "pulse block on";
}

}  // namespace
