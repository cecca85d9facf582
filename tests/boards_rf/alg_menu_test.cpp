// The ALG bench test menus driven with scripted input: register bits, chip
// setters, the loop filter design and the guided setup of 1B/1C, the input
// rules, and the end of the input.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

#include "boards/rf/TAVO20G_ALG_menu.h"
#include "foundation/stdin_guard.h"
#include "platform/clock.h"
#include "sim/chips/model_AD5293.h"
#include "sim/chips/model_AD5640.h"
#include "sim/chips/model_AD5643.h"
#include "sim/chips/model_AD5760.h"
#include "sim/chips/model_ShiftRegisterIn.h"
#include "tests/boards_rf/alg3_fixture.h"
#include "tests/support/menu_capture.h"

namespace {

using Menu = int (*)(TAVO20G_ALG*, const BoardMenuIo*);

// Closing text every menu run is expected to end with; endsWithLeave compares the tail of the
// captured output against it, so it must match the menu's farewell exactly.
constexpr const char* kLeave = "Leaving TAVO20G_ALG test parser\n\n";

// Each run replaces text, so checks on one run's output must come before the next run.
class AlgMenuTest : public Alg3Test {
 protected:
  // Runs a menu of board A on `input`; its text lands in `text`.
  int run(Menu menu, const std::string& input) {
    // If menu_capture never stores a result, run returns -1, which the EXPECT_EQ(..., 0) checks
    // reject.
    int rc = -1;
    // Only board A is driven through the menu; board B is set through the setters directly when a
    // test compares the two.
    text = menu_capture(input, [&](const BoardMenuIo* io) { return menu(&boardA, io); }, &rc);
    return rc;
  }
  // Counts how often needle occurs in the output of the latest run.
  int count(const std::string& needle) const { return menu_count(text, needle); }
  bool endsWithLeave() const {
    const std::string tail = kLeave;
    // The size check comes first, so compare is never asked to start before the text; an empty
    // output simply returns false.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
  }

  // A register bit as board A latched it (either family).
  bool bit(unsigned n) const { return dynamic_cast<ShiftRegisterInModel*>(bus.model(base(0)))->bit(n); }

  // Captured output of the most recent run only.
  std::string text;
};

// ---- register bits ---------------------------------------------------------------

TEST_F(AlgMenuTest, SetBitWritesOnceAndReadsBack) {
  // Each row pairs a version with the menu of its family and a bit that menu accepts: versions 0,
  // 2 and 4 use the family 1 menu, 6 and 8 the family 3 menu.
  const struct {
    int version;
    Menu menu;
    unsigned bit;
  } cases[] = {
      {0, TAVO20G_ALG_1_test, 30},        {2, TAVO20G_ALG_1_test, 45}, {4, TAVO20G_ALG_1_test, 40},
      {6, TAVO20G_ALG_3_test, 62},        {8, TAVO20G_ALG_3_test, 44},
  };
  // Commands are "command,bit" lines and "0" leaves: 1 clears a bit, 2 sets it, 3 reads it.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "version " << c.version);
    start(c.version);
    const std::string b = std::to_string(c.bit);
    // Clearing first makes the later set a visible change whatever the state after start.
    EXPECT_EQ(run(c.menu, "1," + b + "\n0\n"), 0);
    ASSERT_FALSE(bit(c.bit));
    // The log is emptied after the clear, so the count below covers only the set: exactly one
    // register frame.
    bus.clearLog();
    EXPECT_EQ(run(c.menu, "2," + b + "\n0\n"), 0);
    EXPECT_TRUE(bit(c.bit));
    EXPECT_EQ(registerWrites(), 1);
    EXPECT_NE(text.find("Set shift register bit " + b + "\n"), std::string::npos);
    EXPECT_TRUE(endsWithLeave());

    // Read, clear and read again in one run; the read of 1 must come before the read of 0 in the
    // output.
    EXPECT_EQ(run(c.menu, "3," + b + "\n1," + b + "\n3," + b + "\n0\n"), 0);
    EXPECT_FALSE(bit(c.bit));
    const size_t one = text.find("Read shift register bit " + b + ": 1\n");
    const size_t zero = text.find("Read shift register bit " + b + ": 0\n");
    EXPECT_NE(one, std::string::npos);
    EXPECT_NE(zero, std::string::npos);
    EXPECT_LT(one, zero);
  }
}

// Both limits: the family 1 menu ignores bits 40 and up, and the family 3 read reports only the
// first 64 bits.
TEST_F(AlgMenuTest, BitsBeyondTheMenusReach) {
  // 1B/1C takes bits 0-39 only: nothing is sent and nothing said.
  start(1);
  bus.clearLog();
  EXPECT_EQ(run(TAVO20G_ALG_1_test, "2,45\n1,40\n0\n"), 0);
  EXPECT_EQ(registerWrites(), 0);
  // One search for "shift register bit 4" covers the messages for both bit 45 and bit 40.
  EXPECT_EQ(text.find("shift register bit 4"), std::string::npos);

  // The read shows the first 64 bits only: bit 70 reads 0 though it is set.
  start(6);
  // The set reaches the register (bit 70 latched), yet the read reports 0.
  EXPECT_EQ(run(TAVO20G_ALG_3_test, "2,70\n3,70\n0\n"), 0);
  EXPECT_TRUE(bit(70));
  EXPECT_NE(text.find("Read shift register bit 70: 0\n"), std::string::npos);
}

// ---- input rules -----------------------------------------------------------------

TEST_F(AlgMenuTest, EmptyOrUnparsableLineRepeatsThePreviousCommand) {
  // An empty line and a non-numeric line must both behave as a repeat of "2,10".
  for (const char* filler : {"\n", "abc\n"}) {
    SCOPED_TRACE(filler);
    start(3);
    bus.clearLog();
    EXPECT_EQ(run(TAVO20G_ALG_1_test, std::string("2,10\n") + filler + "0\n"), 0);
    // The repeat is not skipped although the bit is already set: two messages and two register
    // frames.
    EXPECT_EQ(count("Set shift register bit 10\n"), 2);
    EXPECT_EQ(registerWrites(), 2);
  }
  // A short line keeps the fields it does not give: "3" reads the bit of "2,12".
  start(3);
  // "3" gives only the command, so the bit field 12 from "2,12" is kept and reads back as 1.
  EXPECT_EQ(run(TAVO20G_ALG_1_test, "2,12\n3\n0\n"), 0);
  EXPECT_NE(text.find("Read shift register bit 12: 1\n"), std::string::npos);
}

// No input ends with the "0" line; each run must still return 0 and print the farewell. The cases
// cover the middle of the guided setup, the attenuation prompt, empty input and a final line
// without a newline.
TEST_F(AlgMenuTest, InputEndingWithoutExitLeavesCleanly) {
  const struct {
    int version;
    Menu menu;
    const char* input;
  } cases[] = {
      {0, TAVO20G_ALG_1_test, "2,3\n"},  {0, TAVO20G_ALG_1_test, "26\n1\n"},  // inside the guided setup
      {0, TAVO20G_ALG_1_test, "4\n"},    {0, TAVO20G_ALG_1_test, ""},
      {2, TAVO20G_ALG_1_test, "2,3\n"},  {5, TAVO20G_ALG_1_test, "2,3"},
      {7, TAVO20G_ALG_3_test, "2,3\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "version " << c.version << " input " << c.input);
    start(c.version);
    EXPECT_EQ(run(c.menu, c.input), 0);
    EXPECT_TRUE(endsWithLeave());
  }
}

// Uses the real standard input: a pipe is placed on descriptor 0 and the menu entry without an io
// argument reads from it.
TEST_F(AlgMenuTest, StandardInputMenuTakesItsLinesOnlyUnderTheGuard) {
  start(3);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const std::string input = "2,9\n0\nconsole line\n";
  // All input is written and the write end closed before the menu runs, so the menu meets end of
  // input instead of blocking.
  ASSERT_EQ(write(fds[1], input.data(), input.size()), ssize_t(input.size()));
  close(fds[1]);
  // Kept so the process's own standard input can be restored at the end.
  const int saved = dup(STDIN_FILENO);
  dup2(fds[0], STDIN_FILENO);
  // After dup2, descriptor 0 refers to the pipe, so the original read descriptor is no longer
  // needed.
  close(fds[0]);

  EXPECT_EQ(TAVO20G_ALG_1_test(&boardA), 0);
  EXPECT_TRUE(bit(9));
  // What follows the exit line is left whole for the console.
  char rest[64] = {};
  // 13 is the length of "console line\n"; reading at most sizeof rest - 1 keeps the zeroed last
  // byte as terminator for EXPECT_STREQ.
  EXPECT_EQ(stdin_guard_readWhenFree(rest, sizeof rest - 1), 13);
  EXPECT_STREQ(rest, "console line\n");

  // Restores the saved standard input so later tests do not read from the emptied pipe.
  dup2(saved, STDIN_FILENO);
  close(saved);
}

// ---- setters -----------------------------------------------------------------------

TEST_F(AlgMenuTest, DacCommandsReachTheVersionsConverter) {
  // The same command 100 must land on whichever converter the version carries: an AD5640 code on
  // 2C, the AD5760 DAC register on 2D.
  start(4);  // 2C: AD5640
  EXPECT_EQ(run(TAVO20G_ALG_1_test, "100,1234\n0\n"), 0);
  EXPECT_EQ(chip<AD5640Model>(0, 7)->code(), 1234u);
  EXPECT_NE(text.find("Set DUT Vtune Voltage DAC x=1234\n"), std::string::npos);

  start(5);  // 2D: AD5760
  EXPECT_EQ(run(TAVO20G_ALG_1_test, "100,40000\n0\n"), 0);
  EXPECT_EQ(chip<AD5760Model>(0, 8)->dacRegister(), 40000u);

  // Command 13 also differs by version: channel 1 of an AD5643 on 3C, a single AD5640 code on 3B.
  start(8);  // 3C: the pulse threshold on AD5643 channel 1
  EXPECT_EQ(run(TAVO20G_ALG_3_test, "13,2100\n0\n"), 0);
  EXPECT_EQ(chip<AD5643Model>(0, 2)->input(1), 2100u);

  start(7);  // 3B: on AD5640
  EXPECT_EQ(run(TAVO20G_ALG_3_test, "13,2100\n0\n"), 0);
  EXPECT_EQ(chip<AD5640Model>(0, 2)->code(), 2100u);
}

// On 2C the pulse command sends no register frame and leaves pulseEnable off; on 2D the same input
// turns it on.
TEST_F(AlgMenuTest, PulseModeOnlyOn2D) {
  start(4);
  bus.clearLog();
  EXPECT_EQ(run(TAVO20G_ALG_1_test, "22,1\n0\n"), 0);
  EXPECT_EQ(registerWrites(), 0);
  EXPECT_FALSE(model(0)->switches().pulseEnable);

  start(5);
  EXPECT_EQ(run(TAVO20G_ALG_1_test, "22,1\n0\n"), 0);
  EXPECT_TRUE(model(0)->switches().pulseEnable);
}

// Command 4 prompts for dB; 3.5 dB at 0.5 dB per step is 7 steps.
TEST_F(AlgMenuTest, PromptedAttenuationOn1B) {
  start(0);
  EXPECT_EQ(run(TAVO20G_ALG_1_test, "4\n3.5\n0\n"), 0);
  EXPECT_EQ(model(0)->pathState().attenuationSteps, 7u);
  EXPECT_NE(text.find("Set DUT Attenuation 0...31.5dB in steps of 0.5 dB\n"), std::string::npos);
}

// ---- loop filter design --------------------------------------------------------------

TEST_F(AlgMenuTest, LoopFilterDesignTakesTheFirstCapacitorThatFits) {
  // Each row gives the mixer frequency, the requested natural frequency fn, the line expected for
  // the chosen capacitor, the stored capacitor index and the resulting bandwidth.
  const struct {
    int version;
    int64_t mixerHz;
    int fn;
    const char* line;   // the chosen capacitor's line
    uint32_t capacitor;
    double bandwidth;
  } cases[] = {
      {3, 100000000, 1000, "Cap C0 10.000000nF : R1 = 636  R2 =  31830 \n", 1, 1000},
      {3, 100000000, 300, "Cap C1 200.000000nF : R1 = 353  R2 =  5305 \n", 2, 300},
      // Beyond every capacitor: the bandwidth is limited to the last one's.
      {3, 100000000, 5000, "Cap C4 3760.000000nF", 4, 118.78},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "fn " << c.fn);
    start(c.version);
    // The design reads the mixer frequency from board state, so it is set before command 27 runs.
    boardA.alg1.frequencyMixer = hz(c.mixerHz);
    const uint64_t before = platform_clock_ns();
    // Command 27 of the TO1C menu prompts for fn; the second line answers it and "0" leaves.
    EXPECT_EQ(run(TAVO20G_ALG_1_test_TO1C, "27\n" + std::to_string(c.fn) + "\n0\n"), 0);
    const uint64_t elapsedUs = (platform_clock_ns() - before) / 1000;
    // The same KO line is expected in every row, so it does not depend on fn.
    EXPECT_NE(text.find("KO=1256.637061  2PI * Hz/V \n"), std::string::npos);
    EXPECT_NE(text.find(c.line), std::string::npos) << text;
    EXPECT_EQ(uint32_t(boardA.alg1.loopCapacitor), c.capacitor);
    EXPECT_NEAR(boardA.alg1.loopBandwidth, c.bandwidth, 0.01);
    // A chosen index n expects n-1 rejections before it (fn 300 picks 2 after one rejection); the
    // fallback row expects 4.
    EXPECT_EQ(count("is out of range"), int(c.capacitor == 4 ? 4 : c.capacitor - 1));
    // The lock's two steps of 6e7/fn microseconds.
    EXPECT_GE(elapsedUs, 2 * uint64_t(6e7 / boardA.alg1.loopBandwidth));

    // Board B set by hand to what the design chose shows the same loop.
    const uint32_t r1 = boardA.alg1.loopR1;
    TAVO20G_ALG_1_setLoopFilterR1(&boardB, r1);
    TAVO20G_ALG_1_setLoopFilterR2(&boardB, boardA.alg1.loopR2);
    // Board B's R3 is max(1000, R1/10): R1 636 gives 63, raised to 1000. Matching decoded states
    // show the design chose the same value.
    TAVO20G_ALG_1_setLoopFilterR3(&boardB, std::max<uint32_t>(1000, r1 / 10));
    TAVO20G_ALG_1_setLoopFilterCapArray(&boardB, c.capacitor);
    // model(0) decodes board A, model(1) board B.
    const AlgPathState a = model(0)->pathState();
    const AlgPathState b = model(1)->pathState();
    EXPECT_EQ(a.capacitor, b.capacitor);
    EXPECT_EQ(a.r1, b.r1);
    EXPECT_EQ(a.r2, b.r2);
    EXPECT_EQ(a.r3, b.r3);
  }
}

// Mixer at 0 Hz and fn 0 must not leave the design stuck or produce an infinite bandwidth; it
// falls back to capacitor 4.
TEST_F(AlgMenuTest, LoopFilterDesignWithoutMixerFrequencyStaysFinite) {
  start(0);
  boardA.alg1.frequencyMixer = hz(0);
  EXPECT_EQ(run(TAVO20G_ALG_1_test_TO1C, "27\n0\n0\n"), 0);
  EXPECT_TRUE(endsWithLeave());
  EXPECT_EQ(boardA.alg1.loopCapacitor, 4);
  EXPECT_TRUE(std::isfinite(boardA.alg1.loopBandwidth));
}

// ---- guided setup ------------------------------------------------------------------------

TEST_F(AlgMenuTest, GuidedSetupDefaultAnswers) {
  // After 26, each answer is one the setup replaces with its default, as the printed default lines
  // show; the final "0" leaves the menu.
  start(0);
  EXPECT_EQ(run(TAVO20G_ALG_1_test, "26\n7\n40\n9\n9\n50\n200000\n5\n0\n0\n"), 0);
  for (const char* line : {"default: Direct\n", "default: 0dB\n", "default DC\n", "default: 10kOhm\n",
                           "default: 1kOhm\n", "default: 940nF\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
  // "0dB" is printed twice, once for the attenuation and once for the VGA.
  EXPECT_EQ(count("default: 0dB\n"), 2);  // attenuation and VGA
  EXPECT_EQ(count("default: 10kOhm\n"), 2);
  EXPECT_TRUE(endsWithLeave());

  // Board B gets the printed defaults 10k, 10k and 1k by hand, so its decoded resistors show what
  // A's defaults became.
  TAVO20G_ALG_1_setLoopFilterR1(&boardB, 10000);
  TAVO20G_ALG_1_setLoopFilterR2(&boardB, 10000);
  TAVO20G_ALG_1_setLoopFilterR3(&boardB, 1000);
  const AlgPathState a = model(0)->pathState();
  const AlgPathState b = model(1)->pathState();
  // The 940 nF default decodes as capacitor 2, and the 0 dB default as 0 attenuation steps.
  EXPECT_EQ(a.capacitor, 2);
  EXPECT_EQ(a.attenuationSteps, 0u);
  EXPECT_EQ(a.r1, b.r1);
  EXPECT_EQ(a.r2, b.r2);
  EXPECT_EQ(a.r3, b.r3);
}

// Answers: path 2 selects the divider, ratio 4, then 3 dB, filter 2, VGA 1, R1 2000, R2 3000, R3
// 1500, capacitor 3.
TEST_F(AlgMenuTest, GuidedSetupTakesGivenAnswers) {
  start(0);
  // Divider path with ratio 4, 3 dB, 5 MHz band-pass, VGA 1, 2k/3k/1.5k, capacitor 3.
  EXPECT_EQ(run(TAVO20G_ALG_1_test, "26\n2\n4\n3\n2\n1\n2000\n3000\n1500\n3\n0\n"), 0);
  // No line starts with "default", so none of the given answers was replaced.
  EXPECT_EQ(text.find("\ndefault"), std::string::npos) << text;
  EXPECT_TRUE(model(0)->switches().dividerInUse);
  EXPECT_EQ(model(0)->switches().prescaler, 4u);
  // 3 dB at 0.5 dB per step is 6 steps.
  EXPECT_EQ(model(0)->pathState().attenuationSteps, 6u);
  EXPECT_EQ(model(0)->pathState().capacitor, 3);
}

}  // namespace
