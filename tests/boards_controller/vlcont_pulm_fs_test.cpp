/*
 * Checks that the VLCONT pulse-modulator calls on an FS build become writes to the FPGA pulse
 * block's registers for channel 0, and become sweep-timer trains when a second pulse is
 * configured. PulmFsTest starts the FS layer with its stream, gives a local board its own pulm
 * state and clears the log, so each test reads only what its own calls wrote. Times are counted in
 * the 2e8 Hz time base, 5 ns per tick, which sets both the register values and the size of the
 * jump steps.
 */
#include <gtest/gtest.h>

#include <vector>

#include "boards/controller/FS_FPGA.h"
#include "boards/controller/FS_FPGA_commands.h"
#include "boards/controller/VLCONT_pulm.h"
#include "boards/controller/multi_pulse.h"
#include "foundation/device_global.h"
#include "tests/boards_controller/fs_fixture.h"

namespace {

// Bits high..low of word, both ends inclusive, shifted down to bit 0.
uint64_t bits(uint64_t word, unsigned high, unsigned low) { return (word >> low) & ((1ull << (high - low + 1)) - 1); }

// The pulse modulator of an FS build: the FPGA's pulse block on channel 0.
class PulmFsTest : public FsLayerTest {
 protected:
  // Channel 0's block starts at register 16, with control at +5 and times at +3.
  static constexpr uint8_t kControl = 16 + 5, kTimes = 16 + 3;

  void SetUp() override {
    FsLayerTest::SetUp();
    ASSERT_EQ(startWithStream(true), 0);
    board.pulm = &pulm;
    stream.clearLog();
  }

  VLCONT board{};
  VLCONT_PULM pulm{};
};

TEST_F(PulmFsTest, StateSourcePolarityAndVideoGoToThePulseBlock) {
  EXPECT_DOUBLE_EQ(VLCONT_getPulmFreqbase(&board), 2e8);
  ASSERT_EQ(VLCONT_setPulmState(&board, 1), 0);
  EXPECT_EQ(bits(stream.reg(kControl), 31, 31), 1u);
  ASSERT_EQ(VLCONT_setPulmSourceBitstream(&board), 0);
  EXPECT_EQ(bits(stream.reg(kControl), 29, 28), 2u);
  ASSERT_EQ(VLCONT_setPulmSourceExternal(&board), 0);
  EXPECT_EQ(bits(stream.reg(kControl), 29, 28), 1u);
  ASSERT_EQ(VLCONT_setPulmPolarity(&board, 1), 0);
  EXPECT_EQ(bits(stream.reg(kControl), 27, 27), 1u);
  ASSERT_EQ(VLCONT_setPulmVideoOutputSource(&board, 4), 0);
  // Video source 4 is written as 3, the number less one, but reads back as 4 from the stored
  // state.
  EXPECT_EQ(bits(stream.reg(5), 13, 11), 3u);
  EXPECT_EQ(VLCONT_getPulmVideoOutputSource(&board), 4u);
  ASSERT_EQ(VLCONT_setPulmState(&board, 0), 0);
  EXPECT_EQ(bits(stream.reg(kControl), 31, 31), 0u);
  EXPECT_EQ(pulm.enabled, 0u);
}

// On time is width plus correction, cut to the period; the off time stays
// period - width as the block counts it.
TEST_F(PulmFsTest, TimesCarryTheWidthCorrection) {
  ASSERT_EQ(VLCONT_setPulmInternalPeriod(&board, 10e-6), 0);
  ASSERT_EQ(VLCONT_setPulmInternalPulseWidth(&board, 1e-6), 0);
  // With period 10 µs and width 1 µs, on is 200 ticks and off is 2000 − 200 = 1800.
  EXPECT_EQ(stream.reg(kTimes), 1800ull << 32 | 200);
  ASSERT_EQ(VLCONT_setPulmPulseWidthCorrection(&board, 0.1e-6), 0);
  // A 0.1 µs correction adds 20 ticks to the on time only.
  EXPECT_EQ(stream.reg(kTimes), 1800ull << 32 | 220);
  EXPECT_EQ(bits(stream.reg(kControl), 30, 30), 1u);
  ASSERT_EQ(VLCONT_setPulmPulseWidthCorrection(&board, 20e-6), 0);
  // A 20 µs correction would give 200 + 4000 ticks, so the on time is cut to the 2000-tick period,
  // and the off time still stays 1800.
  EXPECT_EQ(stream.reg(kTimes), 1800ull << 32 | 2000) << "on time cut to the period";
  EXPECT_DOUBLE_EQ(pulm.width, 1e-6) << "no divider rounding on the FPGA";
}

TEST_F(PulmFsTest, BitstreamDividerIsOneRegisterWithoutPrescaler) {
  // 0.05 s at 2e8 Hz is 10,000,000 ticks, written whole to register 11 with prescaler 1.
  ASSERT_EQ(VLCONT_setPulmBitstreamTime(&board, 0.05), 0);
  EXPECT_EQ(pulm.bitstreamPrescaler, 1u);
  EXPECT_EQ(pulm.bitstreamDivider, 10000000u);
  EXPECT_EQ(stream.reg(11), 10000000u);
}

TEST_F(PulmFsTest, BitstreamImageStartsAtTheFirstPlayedBit) {
  ASSERT_EQ(VLCONT_setPulmBitstreamDirectionMsbfirst(&board), 0);
  ASSERT_EQ(VLCONT_setPulmBitstream(&board, "FCB7780"), 0);
  // Seven hex digits are 28 bits, and that count is written to register 10.
  EXPECT_EQ(stream.reg(10), 28u);
  ASSERT_EQ(VLCONT_setPulmBitstreamStartbit(&board, 4), 0);
  ASSERT_EQ(VLCONT_setPulmBitstreamBits(&board, 8), 0);
  EXPECT_EQ(stream.reg(10), 8u);

  uint8_t image[512];
  // The image is the pattern shifted so the start bit is the first bit of byte 0: from start 4, FC
  // B7 gives 1100 1011, and bits 12..19 give 0111 0111; bits past the 28-bit pattern are zero.
  VLCONT_buildFsBitstreamImage(&board, image);
  EXPECT_EQ(image[0], 0xCB) << "bits 4..11 of FC B7";
  EXPECT_EQ(image[1], 0x77);
  EXPECT_EQ(image[3], 0x00);

  // Least significant bit first plays the same bits backwards.
  ASSERT_EQ(VLCONT_setPulmBitstreamDirectionLsbfirst(&board), 0);
  // Bits 11..4 played backwards give 0xD3, then the play runs on down through bits 3..0 (1111),
  // and zeroes fill the rest.
  VLCONT_buildFsBitstreamImage(&board, image);
  EXPECT_EQ(image[0], 0xD3) << "1100 1011 reversed";
  EXPECT_EQ(image[1], 0xF0) << "then bits 3..0 backwards, and zeroes past the image";

  // The last two bits as the start: the shift reaches the image's end.
  ASSERT_EQ(VLCONT_setPulmBitstream(&board, std::string(512, 'F').c_str()), 0);
  ASSERT_EQ(VLCONT_setPulmBitstreamDirectionMsbfirst(&board), 0);
  // A 512-digit pattern has 2048 bits, so start 5000 is cut to 2046, which leaves two bits; both
  // are 1, giving 0xC0.
  ASSERT_EQ(VLCONT_setPulmBitstreamStartbit(&board, 5000), 0);
  EXPECT_EQ(pulm.startBit, 2046u);
  VLCONT_buildFsBitstreamImage(&board, image);
  EXPECT_EQ(image[0], 0xC0);
  EXPECT_EQ(image[1], 0x00);
}

TEST_F(PulmFsTest, JumpsAreOneTimebase) {
  ASSERT_EQ(VLCONT_setPulmInternalPeriod(&board, 1e-6), 0);
  // For a 3 ns width, higher is 3 + 5 = 8 ns; lower would be −2 ns and is raised to one 5 ns tick.
  ASSERT_EQ(VLCONT_setPulmInternalPulseWidth(&board, 3e-9), 0);
  EXPECT_DOUBLE_EQ(*VLCONT_getPulmInternalPulseWidthHigher(&board), 8e-9);
  EXPECT_DOUBLE_EQ(*VLCONT_getPulmInternalPulseWidthLower(&board), 5e-9) << "at least one time base";
  EXPECT_DOUBLE_EQ(*VLCONT_getPulmInternalPeriodHigher(&board), 1e-6 + 5e-9);
  EXPECT_DOUBLE_EQ(*VLCONT_getPulmInternalPeriodLower(&board), 1e-6 - 5e-9);
  // A 6 ns period minus one tick would be 1 ns, so it is raised to two ticks, 10 ns.
  pulm.period = 6e-9;
  EXPECT_DOUBLE_EQ(*VLCONT_getPulmInternalPeriodLower(&board), 10e-9) << "at least two time bases";
  ASSERT_EQ(VLCONT_setPulmBitstreamDivider(&board, 1), 0);
  // Divider 1 is one tick, 5 ns, which has no shorter step, and the next longer step is two ticks.
  EXPECT_DOUBLE_EQ(*VLCONT_getPulmBitstreamTimeLower(&board), 5e-9);
  EXPECT_DOUBLE_EQ(*VLCONT_getPulmBitstreamTimeHigher(&board), 10e-9);
}

// With a second pulse configured the internal source plays a train through
// the sweep timer instead of the pulse block.
TEST_F(PulmFsTest, ATrainReplacesTheInternalPulse) {
  // Minimums and pulse 2 are preset directly, so no entries need registering for the train.
  pulm.minimumDelay = 860e-9;
  pulm.minimumWidth = 40e-9;
  pulm.pulse2Enabled = 1;
  pulm.pulse2Delay = 3e-6;
  pulm.pulse2Width = 1e-6;
  ASSERT_EQ(VLCONT_setPulmInternalPeriod(&board, 10e-6), 0);
  ASSERT_EQ(VLCONT_setPulmInternalPulseWidth(&board, 1e-6), 0);
  EXPECT_EQ(pulm.multiPulseActive, 0u) << "off: nothing plays";

  ASSERT_EQ(VLCONT_setPulmState(&board, 1), 0);
  EXPECT_EQ(multi_pulse_isMultiPulseActive(&board), 1);
  // Bit 29 of register 18 switches on the sweep timer that plays the train.
  EXPECT_EQ(bits(stream.reg(16 + 2), 29, 29), 1u) << "sweep timer on";
  drain();
  std::vector<uint64_t> timer;
  for (const FsStreamCommand& c : stream.log())
    if (c.kind == FsStreamCommand::Long && c.op == FS_OP_WRITE && c.reg == 16 && !c.immediate) timer.push_back(c.value);
  EXPECT_EQ(timer, (std::vector<uint64_t>{400ull << 32 | 200, 1200ull << 32 | 200}));

  // A new width plays a new train; the gap to pulse 2 shrinks.
  stream.clearLog();
  ASSERT_EQ(VLCONT_setPulmInternalPulseWidth(&board, 2e-6), 0);
  drain();
  timer.clear();
  for (const FsStreamCommand& c : stream.log())
    if (c.kind == FsStreamCommand::Long && c.op == FS_OP_WRITE && c.reg == 16 && !c.immediate) timer.push_back(c.value);
  // With a 2 µs width, pulse 1 is on for 400 and off for 200 until pulse 2 at 3 µs, and pulse 2 is
  // on for 200 and off for 1200, still 2000 ticks.
  EXPECT_EQ(timer, (std::vector<uint64_t>{200ull << 32 | 400, 1200ull << 32 | 200}));

  ASSERT_EQ(VLCONT_setPulmState(&board, 0), 0);
  EXPECT_EQ(multi_pulse_isMultiPulseActive(&board), 0);
  EXPECT_EQ(bits(stream.reg(16 + 2), 29, 29), 0u);
}

}  // namespace
