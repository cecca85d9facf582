#include <gtest/gtest.h>

#include <vector>

#include "boards/controller/FS_FPGA.h"
#include "boards/controller/FS_FPGA_commands.h"
#include "boards/controller/VLCONT.h"
#include "boards/controller/multi_pulse.h"
#include "tests/boards_controller/fs_fixture.h"

namespace {

class MultiPulseTest : public FsLayerTest {
 protected:
  void SetUp() override {
    FsLayerTest::SetUp();
    ASSERT_EQ(startWithStream(true), 0);
    board.pulm = &pulm;
    pulm.width = 1e-6;
    pulm.period = 10e-6;
    pulm.minimumDelay = 860e-9;
    pulm.minimumWidth = 40e-9;
    pulm.pulse2Delay = 3e-6;
    pulm.pulse2Width = 1e-6;
    pulm.pulse3Delay = 6e-6;
    pulm.pulse3Width = 2e-6;
    stream.clearLog();
  }

  // The sweep-timer words the train programs, in order.
  std::vector<uint64_t> timerWords() const {
    std::vector<uint64_t> out;
    for (const FsStreamCommand& c : stream.log())
      if (c.kind == FsStreamCommand::Long && c.op == FS_OP_WRITE && c.reg == 16 && !c.immediate) out.push_back(c.value);
    return out;
  }
  static uint64_t pair(uint32_t on, uint32_t off) { return uint64_t(off) << 32 | on; }

  VLCONT board{};
  VLCONT_PULM pulm{};
};

TEST_F(MultiPulseTest, ThreePulsesPlayedInOneLoop) {
  pulm.pulse2Enabled = pulm.pulse3Enabled = 1;
  EXPECT_EQ(multi_pulse_isMultiPulse(&board), 1);
  ASSERT_EQ(multi_pulse_start(&board), 0);
  drain();
  // on 1 us / gap 2 us, 1 us / 2 us, 2 us / the rest of the 10 us period.
  EXPECT_EQ(timerWords(), (std::vector<uint64_t>{pair(200, 400), pair(200, 400), pair(400, 400)}));
  EXPECT_DOUBLE_EQ(pulm.period, 10e-6);
  EXPECT_EQ(multi_pulse_isMultiPulseActive(&board), 1);

  // Label, await sweep trigger, then per pulse: await programming and timer; jump.
  std::vector<uint8_t> shorts;
  int labels = 0, jumps = 0;
  for (const FsStreamCommand& c : stream.log()) {
    if (c.kind == FsStreamCommand::Short) shorts.push_back(c.op);
    if (c.kind == FsStreamCommand::Long && c.op == FS_OP_STREAM) (c.reg == 0 ? labels : jumps) += c.reg <= 1;
  }
  EXPECT_EQ(shorts, std::vector<uint8_t>(3, FS_SHORT_AWAIT_SWEEP_POINT_PROG));
  EXPECT_EQ(labels, 1);
  EXPECT_EQ(jumps, 1);
  EXPECT_EQ(stream.reg(16 + 2) >> 29 & 1, 1u) << "sweep timer on";
  EXPECT_EQ(fsBase.channel[0].loopActive, 1u);

  ASSERT_EQ(multi_pulse_stop(&board), 0);
  EXPECT_EQ(stream.reg(16 + 2) >> 29 & 1, 0u);
  EXPECT_EQ(fsBase.channel[0].loopActive, 0u);
  EXPECT_EQ(pulm.multiPulseActive, 0u);
}

TEST_F(MultiPulseTest, ATrainLongerThanThePeriodStretchesIt) {
  pulm.pulse2Enabled = 1;
  pulm.period = 2e-6;
  pulm.pulse2Width = 10e-9;  // below the minimum width
  ASSERT_EQ(multi_pulse_start(&board), 0);
  drain();
  // 1 us on, 2 us gap, 40 ns on, then the minimum delay.
  EXPECT_EQ(timerWords(), (std::vector<uint64_t>{pair(200, 400), pair(8, 172)}));
  EXPECT_NEAR(pulm.period, 1e-6 + 2e-6 + 40e-9 + 860e-9, 1e-15);
}

TEST_F(MultiPulseTest, OnlyWithTheFsOptionAndAPulseOn) {
  EXPECT_EQ(multi_pulse_isMultiPulse(&board), 0);
  pulm.pulse3Enabled = 1;
  EXPECT_EQ(multi_pulse_isMultiPulse(&board), 1);
  serial(kDefaultFixtureSerial);
  EXPECT_EQ(multi_pulse_isMultiPulse(&board), 0);
  EXPECT_EQ(multi_pulse_start(nullptr), -200);
}

}  // namespace

#include "tests/boards_controller/controller_fixture.h"

namespace {

using VlcontPulseStateTest = ControllerTest;

// The analyzer never loads the pulse modulator; the start only clears the
// pause and driver marks of the state it is given.
TEST_F(VlcontPulseStateTest, StartClearsThePauseAndDriverMarks) {
  start();
  VLCONT_PULM own{};
  own.paused = 1;
  own.driverLoaded = 1;
  own.pulse2Enabled = 1;
  ASSERT_EQ(VLCONT_init(&vlcont_instance, &own), 0);
  EXPECT_EQ(vlcont_instance.pulm, &own);
  EXPECT_EQ(own.paused, 0u);
  EXPECT_EQ(own.driverLoaded, 0u);
  EXPECT_EQ(own.pulse2Enabled, 1u);
  ASSERT_EQ(VLCONT_init(&vlcont_instance, nullptr), 0);
  EXPECT_EQ(vlcont_instance.pulm, &vlcont_instance.pulmEmbedded);
}

}  // namespace
