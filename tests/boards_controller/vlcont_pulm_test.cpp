/*
 * Tests the pulse modulator of a build without the FS option, where the VLCONT calls work out
 * divider, count and bitstream settings and pass them to the simulated timer-pulse driver.
 * PulmTest starts the controller, resets the driver's log and opens the device with Vltpt_init;
 * requests lists the request codes the driver saw, and sim_tptDriver().state() shows what it
 * holds. Times are counts of a 66.048 MHz clock: the internal generator plays ones and zeroes
 * counts of one divider step, and each bitstream bit lasts divider times prescaler clocks. Several
 * tests preset pulm fields directly to reach edge counts.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "foundation/device_global.h"
#include "platform/rtdm.h"
#include "tests/boards_controller/pulm_fixture.h"

namespace {

double freqOf(const vlfreq* f) {
  double d = 0;
  vlfreq2double(f, &d);
  return d;
}

// ---- Internal generator -----------------------------------------------------------

struct DividerCase {
  const char* name;
  double width, period;
  uint32_t ones, zeroes, divider;
};
// Names each parameter by its case name in gtest output.
void PrintTo(const DividerCase& c, std::ostream* os) { *os << c.name; }

// The search rounds each time to the nearest divider step and doubles the
// divider until ones + zeroes fit 0x1FFFC00.
const DividerCase kDividerCases[] = {
    {"half of 100 ms", 0.05, 0.1, 1651200, 1651200, 2},
    {"1 us rounds to 66 clocks", 1e-6, 3e-6, 33, 66, 2},
    {"1 s still fits divider 2", 0.5, 1.0, 16512000, 16512000, 2},
    {"1.1 s needs divider 4", 0.3, 1.1, 4953600, 13209600, 4},
    {"2000 s takes the last divider", 1.0, 2000.0, 16129, 32241746, 4095},
    {"10 ns is raised to two clocks", 10e-9, 10e-9, 0, 1, 2},
};

class PulmDividerTest : public PulmTest, public ::testing::WithParamInterface<DividerCase> {};

// The 1.1 s case works out as follows: 1.1 s is 72,652,800 clocks, and half of that, 36,326,400,
// exceeds 0x1FFFC00 = 33,553,408, while a quarter, 18,163,200, fits; the 0.3 s width gives
// 4,953,600 ones, and the remaining 13,209,600 are zeroes.
TEST_P(PulmDividerTest, SearchGivesTheGeneratorSetting) {
  const DividerCase& c = GetParam();
  ASSERT_EQ(VLCONT_setPulmInternalPulseWidth(board, c.width), 0);
  ASSERT_EQ(VLCONT_setPulmInternalPeriod(board, c.period), 0);
  // At 2000 s only the largest divider, 4095, fits: 132,096,000,000 clocks / 4095 rounds to
  // 32,257,875 steps, and the 1 s width takes 16,129 of them.
  EXPECT_EQ(pulm.ones, c.ones);
  EXPECT_EQ(pulm.zeroes, c.zeroes);
  EXPECT_EQ(pulm.divider, c.divider);
  // Width, period and frequency are what the generator plays.
  EXPECT_DOUBLE_EQ(pulm.width, double(c.ones) * c.divider / kClock);
  EXPECT_DOUBLE_EQ(pulm.period, double(c.ones + c.zeroes) * c.divider / kClock);
  EXPECT_NEAR(freqOf(&pulm.internalFrequency), 1.0 / pulm.period, 1e-6 / pulm.period);
}

INSTANTIATE_TEST_SUITE_P(Cases, PulmDividerTest, ::testing::ValuesIn(kDividerCases),
                         [](const auto& info) {
                           // gtest names allow only letters, digits and underscores, so every
                           // other character becomes '_'.
                           std::string n = info.param.name;
                           for (char& ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

TEST_F(PulmTest, TenNanosecondsGiveTheShortestPeriod) {
  // 10 ns rounds to zero steps, so the period is raised to one divider-2 step, two clocks, and the
  // frequency is half the clock, 33.024 MHz.
  ASSERT_EQ(VLCONT_setPulmInternalPulseWidth(board, 10e-9), 0);
  ASSERT_EQ(VLCONT_setPulmInternalPeriod(board, 10e-9), 0);
  EXPECT_DOUBLE_EQ(pulm.period, 2.0 / kClock);
  EXPECT_NEAR(freqOf(VLCONT_getPulmInternalFrequency(board)), 33024000.0, 1e-3);
}

TEST_F(PulmTest, APeriodBeyondTheLastDividerKeepsTheSetting) {
  ASSERT_EQ(VLCONT_setPulmInternalPulseWidth(board, 0.05), 0);
  ASSERT_EQ(VLCONT_setPulmInternalPeriod(board, 0.1), 0);
  // 3000 s needs about 48.4 million steps even at divider 4095, more than 0x1FFFC00; the call
  // still returns 0 but keeps divider 2 and the 0.1 s setting.
  for (double tooLong : {3000.0, 1e30, double(INFINITY)}) {
    SCOPED_TRACE(tooLong);
    ASSERT_EQ(VLCONT_setPulmInternalPeriod(board, tooLong), 0);
    EXPECT_EQ(pulm.divider, 2u);
    EXPECT_DOUBLE_EQ(pulm.period, 0.1);
    EXPECT_DOUBLE_EQ(pulm.width, 0.05);
  }
  // A negative width gives no ones, and the period stays.
  ASSERT_EQ(VLCONT_setPulmInternalPulseWidth(board, -1.0), 0);
  EXPECT_EQ(pulm.ones, 0u) << "a negative width is none";
  EXPECT_DOUBLE_EQ(pulm.period, 0.1);
}

TEST_F(PulmTest, AWidthLongerThanThePeriodRaisesThePeriod) {
  ASSERT_EQ(VLCONT_setPulmInternalPeriod(board, 0.01), 0);
  // A width longer than the period raises the period to the width and leaves no zeroes.
  ASSERT_EQ(VLCONT_setPulmInternalPulseWidth(board, 0.02), 0);
  EXPECT_DOUBLE_EQ(pulm.period, 0.02);
  EXPECT_DOUBLE_EQ(pulm.width, 0.02);
  EXPECT_EQ(pulm.zeroes, 0u);

  vlfreq f;
  const double hz = 1000.0;  // 1 ms, shorter than the width: the width wins again
  double2vlfreq(&hz, &f);
  ASSERT_EQ(VLCONT_setPulmInternalFrequency(board, &f), 0);
  EXPECT_DOUBLE_EQ(pulm.period, 0.02);
}

// The generator gets its words only for the internal source while on.
TEST_F(PulmTest, SettingReachesTheDriverWhileTheInternalSourcePlays) {
  ASSERT_EQ(VLCONT_setPulmInternalPulseWidth(board, 0.05), 0);
  ASSERT_EQ(VLCONT_setPulmInternalPeriod(board, 0.1), 0);
  // While the modulator is off, setting the generator sends nothing to the driver.
  EXPECT_TRUE(requests().empty());

  ASSERT_EQ(VLCONT_setPulmState(board, 1), 0);
  // Once on, each new setting reaches the driver: 1.1 s at divider 4 is 18,163,200 steps, 825,600
  // of them ones for the 0.05 s width, so the words are zeroes 17,337,600, ones 825,600 and
  // divider 4.
  ASSERT_EQ(VLCONT_setPulmInternalPeriod(board, 1.1), 0);
  const TptState s = sim_tptDriver().state();
  EXPECT_TRUE(s.running);
  EXPECT_EQ(s.internal, (std::array<uint32_t, 3>{17337600, 825600, 4}));
}

// ---- State, polarity, sources ----------------------------------------------------------

TEST_F(PulmTest, StateDrivesTheDriverAndTheBoardLines) {
  struct Case {
    uint32_t source;
    std::vector<int> requests;
    bool internalLine;  // shift-register bit 2
  };
  // Switching on always stops the driver first; only sources 0 and 2 load and start it, sources 0
  // and 1 end with INTLINE_1, and only source 1 raises the line. Switching off is always stop plus
  // INTLINE_1.
  const Case cases[] = {
      {0, {VLTPT_STOP, VLTPT_SET_INTERNAL, VLTPT_START, VLTPT_INTLINE_1}, false},
      {1, {VLTPT_STOP, VLTPT_INTLINE_1}, true},
      {2, {VLTPT_STOP, VLTPT_SET_BITSTREAM, VLTPT_START}, false},
  };
  ASSERT_EQ(VLCONT_setPulmBitstream(board, "A5"), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    pulm.source = c.source;
    sim_tptDriver().reset();
    ASSERT_EQ(VLCONT_setPulmState(board, 1), 0);
    EXPECT_EQ(requests(), c.requests);
    EXPECT_EQ(VLCONT_isPulmEnabled(board), 1);
    EXPECT_EQ(model->lines().pulmInternal, c.internalLine);
    EXPECT_TRUE(model->lines().pulseOutput) << "on with normal polarity";

    sim_tptDriver().reset();
    ASSERT_EQ(VLCONT_setPulmState(board, 0), 0);
    EXPECT_EQ(requests(), (std::vector<int>{VLTPT_STOP, VLTPT_INTLINE_1}));
    EXPECT_FALSE(model->lines().pulmInternal);
    EXPECT_FALSE(model->lines().pulseOutput);
    EXPECT_EQ(VLCONT_isPulmEnabled(board), 0);
  }
}

TEST_F(PulmTest, BitstreamRequestCarriesTheSettingAndThePattern) {
  ASSERT_EQ(VLCONT_setPulmBitstream(board, "FCB7780"), 0);
  ASSERT_EQ(VLCONT_setPulmBitstreamStartbit(board, 4), 0);
  ASSERT_EQ(VLCONT_setPulmBitstreamBits(board, 12), 0);
  // 1 ms is 66,048 clocks; 16 would leave 4128, too many, so 17 is the smallest prescaler that
  // keeps the divider within 4095, and it leaves 3885.
  ASSERT_EQ(VLCONT_setPulmBitstreamTime(board, 1e-3), 0);
  ASSERT_EQ(VLCONT_setPulmBitstreamDirectionLsbfirst(board), 0);
  ASSERT_EQ(VLCONT_setPulmSourceBitstream(board), 0);
  ASSERT_EQ(VLCONT_setPulmState(board, 1), 0);
  const TptState s = sim_tptDriver().state();
  // The driver gets the pattern as stored, starting with 0xFC, with start bit and count carried
  // separately in its words.
  EXPECT_EQ(s.bitstream, (std::array<uint32_t, 5>{4, 12, 66048 / 17, 17, 0}));
  ASSERT_EQ(s.pattern.size(), 512u);
  EXPECT_EQ(s.pattern[0], 0xFC);
  EXPECT_EQ(s.pattern[3], 0x00);
  EXPECT_TRUE(s.running);
}

TEST_F(PulmTest, PolarityLineOnlyWhileOnWithNormalPolarity) {
  ASSERT_EQ(VLCONT_setPulmState(board, 1), 0);
  // Any nonzero polarity is stored as 1.
  ASSERT_EQ(VLCONT_setPulmPolarity(board, 7), 0);
  EXPECT_EQ(pulm.polarity, 1u);
  EXPECT_EQ(VLCONT_isPulmPolarityInverted(board), 1);
  // The pulse-output line is high only while the modulator is on with normal polarity.
  EXPECT_FALSE(model->lines().pulseOutput);
  ASSERT_EQ(VLCONT_setPulmPolarity(board, 0), 0);
  EXPECT_TRUE(model->lines().pulseOutput);
  ASSERT_EQ(VLCONT_setPulmState(board, 0), 0);
  EXPECT_FALSE(model->lines().pulseOutput);
}

TEST_F(PulmTest, PauseAndResumeNest) {
  ASSERT_EQ(VLCONT_setPulmState(board, 1), 0);
  // Pauses nest through pauseCount: only the first one switches the modulator and driver off, and
  // only the matching last resume switches them back on.
  VLCONT_pausePulm(board);
  VLCONT_pausePulm(board);
  EXPECT_EQ(pulm.enabled, 0u);
  EXPECT_EQ(pulm.paused, 1u);
  EXPECT_FALSE(sim_tptDriver().state().running);
  VLCONT_resumePulm(board);
  EXPECT_EQ(pulm.enabled, 0u) << "still paused once";
  VLCONT_resumePulm(board);
  EXPECT_EQ(pulm.enabled, 1u);
  EXPECT_EQ(pulm.paused, 0u);
  EXPECT_TRUE(sim_tptDriver().state().running);
  EXPECT_EQ(pulm.pauseCount, 0);
}

TEST_F(PulmTest, PauseWhileOffOnlyCounts) {
  // While off, a pause only counts: paused stays 0, and the matching resume neither switches on
  // nor sends requests.
  VLCONT_pausePulm(board);
  EXPECT_EQ(pulm.paused, 0u);
  VLCONT_resumePulm(board);
  EXPECT_EQ(pulm.enabled, 0u);
  EXPECT_TRUE(requests().empty());

  // A resume without a pause leaves the count at -1; the next pause then
  // does not switch a running modulator off.
  ASSERT_EQ(VLCONT_setPulmState(board, 1), 0);
  VLCONT_resumePulm(board);
  VLCONT_pausePulm(board);
  EXPECT_EQ(pulm.enabled, 1u);
  EXPECT_EQ(pulm.pauseCount, 0);
}

// ---- Bitstream -----------------------------------------------------------------------

TEST_F(PulmTest, PatternIsStoredAsDigitsAndReadBack) {
  ASSERT_EQ(VLCONT_setPulmBitstream(board, "FCB7780"), 0);
  // Seven hex digits give 28 bits; the last byte holds the final 0 digit and an empty low half.
  EXPECT_EQ(pulm.patternLength, 28u);
  EXPECT_EQ(pulm.bitCount, 28u);
  EXPECT_EQ(pulm.startBit, 0u);
  EXPECT_EQ(pulm.pattern[0], 0xFC);
  EXPECT_EQ(pulm.pattern[1], 0xB7);
  EXPECT_EQ(pulm.pattern[2], 0x78);
  EXPECT_EQ(pulm.pattern[3], 0x00);

  char text[9];
  EXPECT_EQ(VLCONT_getPulmBitstream(board, text, sizeof text), 7);
  EXPECT_STREQ(text, "FCB7780");
  // Seven digits plus the terminator need 8 bytes, so a 7-byte buffer gets an empty string and 0.
  EXPECT_EQ(VLCONT_getPulmBitstream(board, text, 7), 0) << "no room for the terminator";
  EXPECT_STREQ(text, "");

  // Lowercase digits are accepted and read back in uppercase.
  ASSERT_EQ(VLCONT_setPulmBitstream(board, "ab"), 0);
  EXPECT_EQ(VLCONT_getPulmBitstream(board, text, sizeof text), 2);
  EXPECT_STREQ(text, "AB");
  EXPECT_EQ(pulm.pattern[1], 0x00) << "a new pattern clears the old";
}

// A refused pattern leaves the one set before, with its start bit.
TEST_F(PulmTest, PatternErrors) {
  ASSERT_EQ(VLCONT_setPulmBitstream(board, "FCB7780"), 0);
  ASSERT_EQ(VLCONT_setPulmBitstreamStartbit(board, 8), 0);
  // 513 digits exceed the limit of 512 digits (2048 bits), fail with -223 and change nothing.
  EXPECT_EQ(VLCONT_setPulmBitstream(board, std::string(513, 'A').c_str()), -223);
  EXPECT_EQ(pulm.patternLength, 28u);
  EXPECT_EQ(pulm.startBit, 8u);

  EXPECT_EQ(VLCONT_setPulmBitstream(board, std::string(512, 'f').c_str()), 0);
  EXPECT_EQ(pulm.patternLength, 2048u);
  EXPECT_EQ(pulm.pattern[255], 0xFF);
  EXPECT_EQ(pulm.pattern[256], 0x00);

  ASSERT_EQ(VLCONT_setPulmBitstreamStartbit(board, 4), 0);
  // An invalid digit fails with -224 and keeps the pattern and start bit; the count 2044 is the
  // 2048 bits after start bit 4, set just before.
  EXPECT_EQ(VLCONT_setPulmBitstream(board, "12G4"), -224);
  EXPECT_EQ(pulm.patternLength, 2048u);
  EXPECT_EQ(pulm.bitCount, 2044u);
  EXPECT_EQ(pulm.startBit, 4u);
  EXPECT_EQ(pulm.pattern[0], 0xFF);
}

TEST_F(PulmTest, StartBitAndCountStayInsideThePattern) {
  ASSERT_EQ(VLCONT_setPulmBitstream(board, "FCB7780"), 0);
  // Start 30 lies past the 28-bit pattern, so it is cut to 26, which leaves two bits, and the
  // count is cut to those 2.
  ASSERT_EQ(VLCONT_setPulmBitstreamStartbit(board, 30), 0);
  EXPECT_EQ(pulm.startBit, 26u);
  EXPECT_EQ(pulm.bitCount, 2u);
  ASSERT_EQ(VLCONT_setPulmBitstreamStartbit(board, 3), 0);
  EXPECT_EQ(pulm.bitCount, 2u) << "the count is only cut";
  // A count is capped at the bits after the start: 28 − 3 = 25.
  ASSERT_EQ(VLCONT_setPulmBitstreamBits(board, 100), 0);
  EXPECT_EQ(pulm.bitCount, 25u);
  EXPECT_EQ(VLCONT_getPulmBitstreamBits(board), 25u);
  EXPECT_EQ(VLCONT_getPulmBitstreamStartbit(board), 3u);
}

// An empty pattern has no start bit: refused, nothing wraps round.
TEST_F(PulmTest, StartBitWithoutPatternIsRefused) {
  ASSERT_EQ(VLCONT_setPulmBitstream(board, ""), 0);
  // An empty pattern has no valid start bit, so the call fails with -222, start and count stay 0,
  // and a count request is cut to 0.
  EXPECT_EQ(VLCONT_setPulmBitstreamStartbit(board, 5), -222);
  EXPECT_EQ(pulm.startBit, 0u);
  EXPECT_EQ(pulm.bitCount, 0u);
  ASSERT_EQ(VLCONT_setPulmBitstreamBits(board, 5), 0);
  EXPECT_EQ(pulm.bitCount, 0u);
}

struct BitDividerCase {
  double divider;
  uint32_t bitDivider, prescaler;
};

TEST_F(PulmTest, BitstreamDividerSplitsIntoDividerAndPrescaler) {
  // Prescaler 1 is kept up to 4095; above that the prescaler is the smallest that keeps the
  // divider within 4095, so 10,000 needs 3 and gives 3333, and 3,302,400 needs 807 and gives 4092.
  // Values below 1 become 1, and beyond 4095 × 4095 both stay at 4095.
  const BitDividerCase cases[] = {
      {0.2, 1, 1},          {1000.4, 1000, 1},    {4095, 4095, 1},           {4096, 2048, 2},
      {10000, 3333, 3},     {3302400, 4092, 807}, {4095.0 * 4095 + 1, 4095, 4095},
  };
  for (const BitDividerCase& c : cases) {
    SCOPED_TRACE(c.divider);
    ASSERT_EQ(VLCONT_setPulmBitstreamDivider(board, c.divider), 0);
    EXPECT_EQ(pulm.bitstreamDivider, c.bitDivider);
    EXPECT_EQ(pulm.bitstreamPrescaler, c.prescaler);
  }
  // 0.05 s is 3,302,400 clocks, the 4092 × 807 case above, so the time read back is that product
  // over the clock.
  ASSERT_EQ(VLCONT_setPulmBitstreamTime(board, 0.05), 0);
  EXPECT_DOUBLE_EQ(*VLCONT_getPulmBitstreamTime(board), 4092.0 * 807 / kClock);
  vlfreq rate;
  const double hz = 1e6;
  double2vlfreq(&hz, &rate);
  // 1 MHz is 66.048 clocks per bit, so the divider is 66.
  ASSERT_EQ(VLCONT_setPulmBitstreamRate(board, &rate), 0);
  EXPECT_EQ(pulm.bitstreamDivider, 66u);
  EXPECT_NEAR(freqOf(VLCONT_getPulmBitstreamRate(board)), kClock / 66, 1e-3);
}

// ---- Jump values -------------------------------------------------------------------------

TEST_F(PulmTest, JumpValuesStepByOneDividerStep) {
  ASSERT_EQ(VLCONT_setPulmInternalPulseWidth(board, 0.05), 0);
  ASSERT_EQ(VLCONT_setPulmInternalPeriod(board, 1.1), 0);  // divider 4
  // One jump is one divider step, 4 clocks at divider 4.
  const double step = 4 / kClock;
  EXPECT_DOUBLE_EQ(*VLCONT_getPulmInternalPulseWidthHigher(board), pulm.width + step);
  EXPECT_DOUBLE_EQ(*VLCONT_getPulmInternalPulseWidthLower(board), pulm.width - step);
  EXPECT_DOUBLE_EQ(*VLCONT_getPulmInternalPeriodHigher(board), pulm.period + step);
  EXPECT_DOUBLE_EQ(*VLCONT_getPulmInternalPeriodLower(board), pulm.period - step);
  // A shorter period is a higher frequency, so the higher frequency comes from the period minus
  // one step.
  EXPECT_NEAR(freqOf(VLCONT_getPulmInternalFrequencyHigher(board)), 1 / (pulm.period - step), 1e-9);
  EXPECT_NEAR(freqOf(VLCONT_getPulmInternalFrequencyLower(board)), 1 / (pulm.period + step), 1e-9);
}

// At the widest count the next step is the next divider's: two steps.
TEST_F(PulmTest, JumpAtTheWidestCountSkipsToAnEvenCount) {
  pulm.ones = 0x1FFFC00;
  pulm.zeroes = 0;
  pulm.divider = 8;
  pulm.width = pulm.period = 0x1FFFC00 * 8 / kClock;
  EXPECT_DOUBLE_EQ(*VLCONT_getPulmInternalPulseWidthHigher(board), pulm.width + 2 * 8 / kClock);
  EXPECT_DOUBLE_EQ(*VLCONT_getPulmInternalPeriodHigher(board), pulm.period + 2 * 8 / kClock);
  // One count below the limit, the width can grow one step by taking the single zero, but ones
  // plus zeroes are still at the limit, so the period jumps two steps.
  pulm.ones = 0x1FFFBFF;
  pulm.zeroes = 1;
  EXPECT_DOUBLE_EQ(*VLCONT_getPulmInternalPulseWidthHigher(board), pulm.width + 8 / kClock);
  EXPECT_DOUBLE_EQ(*VLCONT_getPulmInternalPeriodHigher(board), pulm.period + 2 * 8 / kClock);
}

TEST_F(PulmTest, PeriodLowerRaisesAStoredPeriodBelowTwoClocks) {
  pulm.divider = 2;
  pulm.period = 1e-9;
  // The lower-period query itself raises a stored period under two clocks to two, recomputes the
  // frequency as half the clock, and reports 0 as the lower value.
  EXPECT_DOUBLE_EQ(*VLCONT_getPulmInternalPeriodLower(board), 0.0);
  EXPECT_DOUBLE_EQ(pulm.period, 2 / kClock);
  EXPECT_NEAR(freqOf(&pulm.internalFrequency), kClock / 2, 1e-3);
}

TEST_F(PulmTest, BitTimeJumps) {
  struct Case {
    uint32_t divider, prescaler;
    double higher, lower;  // clock periods
  };
  // Higher and lower are the next bit times the split can make: divider 4095 at prescaler 1 can
  // only grow by moving to prescaler 2 with divider 2048, 4096 clocks, and from 2048 × 2 the next
  // shorter time is 4095 at prescaler 1.
  const Case cases[] = {
      {1000, 1, 1001, 999},
      {1, 1, 2, 1},  // the shortest bit has no lower
      {4092, 807, 807.0 * 4093, 807.0 * 4091},
      {4095, 1, 2.0 * 2048, 4094},
      {2048, 2, 2.0 * 2049, 4095},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.divider);
    pulm.bitstreamDivider = c.divider;
    pulm.bitstreamPrescaler = c.prescaler;
    EXPECT_DOUBLE_EQ(*VLCONT_getPulmBitstreamTimeHigher(board), c.higher / kClock);
    EXPECT_DOUBLE_EQ(*VLCONT_getPulmBitstreamTimeLower(board), c.lower / kClock);
  }
}

// ---- Timer-pulse device and loading -------------------------------------------------------

TEST_F(PulmTest, DeviceOpensOnceAndCloses) {
  const int fd = vltpt_fid;
  // Init opens the driver once; a second init keeps the descriptor already open.
  EXPECT_GE(fd, 0);
  EXPECT_EQ(rtdm_open_count("vl_tpt_driver"), 1);
  EXPECT_EQ(Vltpt_init(), 0);
  EXPECT_EQ(vltpt_fid, fd);
  EXPECT_EQ(Vltpt_release(), 0);
  EXPECT_EQ(vltpt_fid, -1);
  EXPECT_EQ(rtdm_open_count("vl_tpt_driver"), 0);
  // A second release with nothing open still returns 0.
  EXPECT_EQ(Vltpt_release(), 0);

  // With the driver unregistered, init fails with -200 and leaves the descriptor at -1.
  ASSERT_EQ(rtdm_unregister("vl_tpt_driver"), 0);
  EXPECT_EQ(Vltpt_init(), -200);
  EXPECT_EQ(vltpt_fid, -1);
}

TEST_F(PulmTest, LineAndSweepRequests) {
  ASSERT_EQ(VLCONT_setPulmIntline(board, 0), 0);
  // Any nonzero line value sends INTLINE_1.
  ASSERT_EQ(VLCONT_setPulmIntline(board, 5), 0);
  ASSERT_EQ(VLCONT_setSweepRfState(board, 3), 0);
  const std::vector<TptRequest> log = sim_tptDriver().log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].request, VLTPT_INTLINE_0);
  EXPECT_EQ(log[1].request, VLTPT_INTLINE_1);
  EXPECT_EQ(log[2].request, VLTPT_SWEEP_RF_STATE);
  EXPECT_EQ(log[2].value, 3u);
  EXPECT_EQ(sim_tptDriver().state().sweepRf, 3u);
}

TEST_F(PulmTest, LoadSetsTheDefaults) {
  // Loading sends VLTPT_LOAD_PULM first and then applies the defaults checked below, with the
  // modulator left off.
  ASSERT_EQ(VLCONT_loadSscPulseModulatorDriver(board), 0);
  EXPECT_EQ(requests().front(), VLTPT_LOAD_PULM);
  EXPECT_TRUE(sim_tptDriver().state().loaded);
  EXPECT_EQ(pulm.driverLoaded, 1u);
  char text[16];
  EXPECT_EQ(VLCONT_getPulmBitstream(board, text, sizeof text), 7);
  EXPECT_STREQ(text, "FCB7780");
  EXPECT_EQ(pulm.direction, 1u);
  EXPECT_DOUBLE_EQ(pulm.period, 0.1);
  EXPECT_DOUBLE_EQ(pulm.width, 0.05);
  EXPECT_EQ(pulm.bitstreamDivider, 4092u);
  EXPECT_EQ(pulm.bitstreamPrescaler, 807u);
  EXPECT_EQ(pulm.videoOutputSource, 1u);
  EXPECT_EQ(VLCONT_isPulmSourceInternal(board), 1);
  EXPECT_EQ(pulm.enabled, 0u);

  ASSERT_EQ(VLCONT_setPulmState(board, 1), 0);
  // Unloading switches a running modulator off, and the unload request is the last one sent.
  ASSERT_EQ(VLCONT_unloadSscPulseModulatorDriver(board), 0);
  EXPECT_EQ(pulm.enabled, 0u);
  EXPECT_EQ(requests().back(), VLTPT_UNLOAD_PULM);
  EXPECT_FALSE(sim_tptDriver().state().loaded);
}

TEST_F(PulmTest, LoadFailures) {
  sim_tptDriver().setLoadFails(true);
  // A failed load returns -241 and leaves driverLoaded at 0, but the defaults are applied anyway.
  EXPECT_EQ(VLCONT_loadSscPulseModulatorDriver(board), -241);
  EXPECT_EQ(pulm.driverLoaded, 0u);
  EXPECT_DOUBLE_EQ(pulm.period, 0.1) << "defaults all the same";

  sim_tptDriver().reset();
  // With access 0, load and unload both fail with -241 before any request is sent; access is set
  // back to 1 for the rest of the test.
  board->access = 0;
  EXPECT_EQ(VLCONT_loadSscPulseModulatorDriver(board), -241);
  EXPECT_EQ(VLCONT_unloadSscPulseModulatorDriver(board), -241);
  EXPECT_TRUE(requests().empty());
  board->access = 1;

  // The non-SSC load succeeds and marks the driver loaded.
  EXPECT_EQ(VLCONT_loadNonsscPulseModulator(board), 0);
  EXPECT_EQ(pulm.driverLoaded, 1u);
}

TEST_F(PulmTest, ChannelPointsAtAGivenOrTheEmbeddedState) {
  VLCONT_PULM other{};
  other.enabled = 1;
  // A given channel sends every call to that state, and null points board->pulm back at
  // pulmEmbedded.
  VLCONT_setPulmChannel(board, &other);
  EXPECT_EQ(VLCONT_isPulmEnabled(board), 1);
  VLCONT_setPulmChannel(board, nullptr);
  EXPECT_EQ(board->pulm, &board->pulmEmbedded);
  EXPECT_EQ(VLCONT_isPulmEnabled(board), 0);
}

}  // namespace
