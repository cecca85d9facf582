// ALG 3A-3C start-up, frequency, DUT paths, prescaler and counter, checked
// against the register the board model decodes.
#include <cmath>
#include <vector>

#include "boards/rf/TAVO20G_ALG_versions.h"
#include "sim/chips/model_AD5293.h"
#include "sim/chips/model_AD5640.h"
#include "sim/chips/model_AD5643.h"
#include "sim/chips/model_AD5760.h"
#include "tests/boards_rf/alg3_fixture.h"

namespace {

// Version numbers as start() and algVersionInfo take them. The counter table picks its per-version
// column by version minus k3A, so the three values must stay consecutive.
constexpr int k3A = 6, k3B = 7, k3C = 8;

// ---- start-up ------------------------------------------------------------------

struct StartupCase {
  int version;
  // Expected state of register bit 17 after start-up.
  bool bit17;  // 3C presets it and its path-0 recipe leaves it
  // Expected state of register bit 21 after start-up.
  bool bit21;  // the 3A refresh ends with the clamps on
  // Expected state of register bit 46 after start-up.
  bool bit46;  // 3C: loss-of-signal detection off
};
// One row per version. 3C is the only version that starts with bits 17 and 46 set, and 3A is the
// only one that starts with bit 21 set.
const StartupCase kStartup[] = {{k3A, false, true, false}, {k3B, false, false, false}, {k3C, true, false, true}};

class Alg3Startup : public Alg3Test, public testing::WithParamInterface<StartupCase> {};

TEST_P(Alg3Startup, RegisterChipsAndRecord) {
  const StartupCase& c = GetParam();
  // Brings up both boards of the version, so every later check runs once for board A and once for
  // board B.
  start(c.version);
  const AlgVersionInfo* info = algVersionInfo(static_cast<uint32_t>(c.version));
  for (int board = 0; board < 2; ++board) {
    SCOPED_TRACE(board);
    TAVO20G_ALG_3* st = s(board);
    // The two boards sit 16 slave numbers apart on the simulated bus.
    EXPECT_EQ(st->spiBase, board ? 176u : 160u);

    // Zeros first, then the preset (highest byte first on the wire).
    std::vector<Bytes> reg = writes(static_cast<int>(base(board)));
    // Asserted rather than expected, because reg[0] and reg[1] are indexed right after this.
    ASSERT_GE(reg.size(), 2u);
    // The register is nine bytes wide, giving bits 0-71 (the highest bit these tests touch is 71).
    // The first frame clears all of them.
    EXPECT_EQ(reg[0], Bytes(9, 0));
    // The version's preset is stored lowest byte first and goes out reversed.
    EXPECT_EQ(reg[1], Bytes(info->preset.rbegin(), info->preset.rend()));

    // The bytes the model latched must equal the driver's shadow image, so that the record and the
    // board agree when start-up ends.
    EXPECT_EQ(m3(board)->image(), driverImage3(board ? boardB : boardA));
    EXPECT_EQ(bit(17, board), c.bit17);
    EXPECT_EQ(bit(21, board), c.bit21);
    EXPECT_EQ(bit(46, board), c.bit46);
    EXPECT_FALSE(bit(1, board));   // pulse off
    EXPECT_FALSE(bit(26, board));  // DUT tune output off
    EXPECT_FALSE(bit(19, board));  // internal reference below the lower edge

    // 100 MHz twice: the low band, edges approached from below.
    EXPECT_EQ(st->frequency.whole, 100000000);
    EXPECT_EQ(st->dutPath, 0);
    EXPECT_EQ(st->refInternal, 1);
    // Start-up tunes to 100 MHz, below both edges, so both thresholds hold their from-below
    // values: 1.3005 GHz and 18.1005 GHz.
    EXPECT_EQ(st->thresholdLow, 1300500000);
    EXPECT_EQ(st->thresholdHigh, 18100500000);
    if (c.version != k3A) {
      EXPECT_EQ(st->previousTuneLoad, 3);  // 3B/3C switching sequence
    }

    // This is the path the model decodes from the latched register, not the one the driver
    // records.
    const Alg3Path p = m3(board)->path();
    EXPECT_EQ(p.uxnRatio, 1u);
    EXPECT_EQ(p.counterDivider, 64u);
    EXPECT_FALSE(p.counterPower);
    EXPECT_EQ(p.filter, Alg3Filter::KphiDC5M);
    EXPECT_EQ(p.ifGainDb, 0);

    // Chip offsets 3, 4 and 5 are AD5293 potentiometers, and both channels of each must have been
    // put under SPI control.
    for (unsigned off : {3u, 4u, 5u}) {
      AD5293Model* pots = chip<AD5293Model>(board, off);
      ASSERT_NE(pots, nullptr);
      EXPECT_TRUE(pots->spiControl(0) && pots->spiControl(1)) << off;
    }
    AD5760Model* dac = chip<AD5760Model>(board, 7);
    ASSERT_NE(dac, nullptr);
    EXPECT_TRUE(dac->outputDriven());
    EXPECT_EQ(dac->output(), 13132u);  // 0 V
    // Only 3C carries an AD5643 at offset 2. The other versions have an AD5640 there, which the
    // pulse test reads.
    if (c.version == k3C) {
      AD5643Model* amp = chip<AD5643Model>(board, 2);
      ASSERT_NE(amp, nullptr);
      EXPECT_EQ(amp->dac(0), 4000u);
      EXPECT_EQ(amp->powerDown(0), 0u);
      EXPECT_EQ(amp->powerDown(1), 0u);
    }
  }
}

// Names each instance after its version number (6, 7 or 8) rather than its index.
INSTANTIATE_TEST_SUITE_P(Versions, Alg3Startup, testing::ValuesIn(kStartup),
                         [](const testing::TestParamInfo<StartupCase>& i) { return std::to_string(i.param.version); });

// Codes above 127 keep only their low seven bits: 200 is 0b11001000, and dropping bit 7 leaves 72.
// Each bit goes out in its own frame, so every code costs seven frames.
TEST_F(Alg3Test, ProgramUxnWritesOneBitPerFrame) {
  start(k3B);
  const struct {
    uint32_t code;
    unsigned decoded;
  } cases[] = {{8, 8}, {0x55, 0x55}, {127, 127}, {0, 0}, {200, 72}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // Cleared on every pass so that registerWrites() counts only this call's frames.
    bus.clearLog();
    programUXN40(s(), c.code);
    EXPECT_EQ(registerWrites(), 7);
    EXPECT_EQ(m3()->path().uxnCode, c.decoded);
  }
  programUXN40(s(), 8);
  // The UXN code occupies bits 65-71, lowest bit first. Code 8 is 1<<3, so only bit 65+3 = 68 is
  // set.
  for (unsigned n = 65; n <= 71; ++n) EXPECT_EQ(bit(n), n == 68) << n;
}

// ---- frequency and paths --------------------------------------------------------

struct Step {
  int64_t f;
  // Operation mode passed to setOperationMode before tuning. Modes 0, 3 and 5 divide from the 18.1
  // GHz edge, mode 2 from 20 GHz.
  int mode;
  int path;
  int prescaler;
};

// Phase noise unless given; each row follows the previous one (hysteresis).
const Step kSweep[] = {
    {1200000000, 0, 0, 1},   {1300200000, 0, 0, 1},  // from below the edge is 1.3005 GHz
    {4400000000, 0, 2, 1},   {1300000000, 0, 2, 1},  // from above it is 1.3 GHz
    {1299800000, 0, 0, 1},   {4500000000, 0, 3, 1},
    {18100200000, 0, 3, 1},  // from below the upper edge is 18.1005 GHz
    {18200000000, 0, 4, 2},  {18100200000, 0, 4, 2},  // from above it is 18.1 GHz
    {30000000000, 0, 4, 4},  {36000000000, 0, 4, 8},  {28000000000, 0, 4, 2},
    {35000000000, 0, 4, 4},  {500000, 0, 4, 4},  // below 1 MHz: ignored
    {19000000000, 2, 3, 1},  {20000000000, 2, 4, 2},  // other modes divide from 20 GHz
    {19000000000, 5, 3, 1},  {18200000000, 3, 4, 2},  // FM noise as phase noise
};

class Alg3Sweep : public Alg3Test, public testing::WithParamInterface<int> {};

// Each row relies on the path the previous row left, so the whole table must run in order after a
// single start().
TEST_P(Alg3Sweep, PathPrescalerAndMixerFollowTheEdges) {
  start(GetParam());
  for (const Step& st : kSweep) {
    SCOPED_TRACE(st.f);
    // The mode is set on every row because the divide edge depends on it (rows 15-18).
    TAVO20G_ALG_setOperationMode(&boardA, st.mode);
    tune(st.f);
    EXPECT_EQ(TAVO20G_ALG_getDUTPath(&boardA), st.path);
    EXPECT_EQ(TAVO20G_ALG_getPrescaler(&boardA), st.prescaler);
    const Alg3Path p = m3()->path();
    // The model's decoded UXN ratio must equal the driver's prescaler. For example, at 36 GHz both
    // must be 8.
    EXPECT_EQ(p.uxnRatio, static_cast<unsigned>(st.prescaler));
    // Bit 55 is set only on path 4, the divided path, and bit 54 on every path except 0.
    EXPECT_EQ(bit(55), st.path == 4);
    EXPECT_EQ(bit(54), st.path != 0);
    // IF path select: path 0 -> 1, path 2 -> 0, paths 3/4 -> 2.
    EXPECT_EQ(bit(29), st.path != 0);
    EXPECT_EQ(bit(30), st.path <= 2);
    EXPECT_EQ(bit(63), st.path >= 3);
    // The record's mixer is what the board makes of the frequency it holds.
    double mixer = 0.0;
    // Converted to a double and compared exactly, so the driver and the model must compute the
    // same value from the same whole-hertz frequency.
    vlfreq m = TAVO20G_ALG_getFrequencyMixer(&boardA);
    vlfreq2double(&m, &mixer);
    EXPECT_EQ(mixer, m3()->mixerFrequency(static_cast<double>(s()->frequency.whole)));
  }
}

INSTANTIATE_TEST_SUITE_P(Versions, Alg3Sweep, testing::Values(k3A, k3B, k3C));

// With the external direct reference, even 25 GHz stays on undivided path 3 with prescaler 1. The
// multiplexer bit is 62 on paths 2 and 3 and 19 on path 0.
TEST_F(Alg3Test, ExternalReferenceKeepsTheAmplifiedPaths) {
  start(k3B);
  TAVO20G_ALG_setRefExternalDirect(&boardA);
  const struct {
    int64_t f;
    int path;
    unsigned bit;  // reference multiplexer bit set with the external reference
  } cases[] = {{25000000000, 3, 62}, {4000000000, 2, 62}, {1000000000, 0, 19}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.f);
    tune(c.f);
    EXPECT_EQ(s()->dutPath, c.path);
    EXPECT_EQ(s()->prescaler, 1);
    EXPECT_EQ(m3()->path().uxnRatio, 1u);
    EXPECT_TRUE(bit(c.bit));
  }
  // Returning to the internal reference clears bit 19 at once. The next tune at 25 GHz goes back
  // to divided path 4 and clears bit 62.
  TAVO20G_ALG_setRefInternal(&boardA);
  EXPECT_FALSE(bit(19));
  tune(25000000000);
  EXPECT_EQ(s()->dutPath, 4);
  EXPECT_FALSE(bit(62));
}

// In mode 0, 19.9 GHz is already on path 4, yet the amplifier DAC keeps its start-up code 4000 and
// only moves to 2500 at 20 GHz. Selecting preamplifier index 3 sets 12000.
TEST_F(Alg3Test, AmplifierControlOf3CDividerPath) {
  start(k3C);
  AD5643Model* amp = chip<AD5643Model>(0, 2);
  ASSERT_NE(amp, nullptr);
  tune(19900000000);
  EXPECT_EQ(s()->dutPath, 4);
  EXPECT_EQ(amp->dac(0), 4000u);
  tune(20000000000);
  EXPECT_EQ(amp->dac(0), 2500u);
  EXPECT_EQ(TAVO20G_ALG_enablePreamplifierIndex(&boardA, 3), 0);  // USB1
  EXPECT_EQ(amp->dac(0), 12000u);
}

// At 10 GHz (path 3) with low IF and LSB1, the internal reference gives bit 31 on and bit 17 off.
// The external direct reference swaps the two without leaving path 3.
TEST_F(Alg3Test, LowIfGateOf3CFollowsTheReference) {
  start(k3C);
  TAVO20G_ALG_enableLowIFMode(&boardA);
  TAVO20G_ALG_enablePreamplifierIndex(&boardA, 1);  // LSB1
  tune(10000000000);
  ASSERT_EQ(s()->dutPath, 3);
  EXPECT_FALSE(bit(17));
  EXPECT_TRUE(bit(31));
  EXPECT_FALSE(bit(20));
  // Low-IF variant of IF path 2.
  EXPECT_TRUE(bit(48));
  EXPECT_FALSE(bit(29));
  EXPECT_TRUE(bit(30));

  TAVO20G_ALG_setRefExternalDirect(&boardA);
  ASSERT_EQ(s()->dutPath, 3);
  EXPECT_TRUE(bit(17));
  EXPECT_FALSE(bit(31));
  EXPECT_FALSE(bit(48));
}

// Indices 0 and 5 lie outside the accepted ones. Both calls refuse them with -224 before any
// register frame is sent.
TEST_F(Alg3Test, PreamplifierStagesOnlyOn3C) {
  start(k3C);
  for (uint32_t index : {0u, 5u}) {
    bus.clearLog();
    EXPECT_EQ(TAVO20G_ALG_enablePreamplifierIndex(&boardA, index), -224);
    EXPECT_EQ(TAVO20G_ALG_isPreamplifierIndexEnabled(&boardA, index), -224);
    EXPECT_EQ(registerWrites(), 0);
  }
  EXPECT_EQ(TAVO20G_ALG_enablePreamplifierIndex(&boardA, 2), 0);
  EXPECT_EQ(TAVO20G_ALG_isPreamplifierIndexEnabled(&boardA, 2), 1);
  EXPECT_TRUE(bit(20));  // LSB2 on the low band
  // Index 2 reports itself enabled, while the general preamplifier query still returns 0.
  EXPECT_EQ(TAVO20G_ALG_isPreamplifierEnabled(&boardA), 0);
}

// Each field is reset to 0 before the next one is set, so every call has exactly one value out of
// range.
TEST_F(Alg3Test, SelectorsRefuseValuesOutOfRange) {
  start(k3A);
  s()->ifPath = 3;
  EXPECT_EQ(TAVO20G_ALG_3_setIFPath(s()), -224);
  s()->ifPath = 0;
  s()->refPath = 2;
  EXPECT_EQ(TAVO20G_ALG_3_setReferencePathandSource(s()), -224);
  s()->refPath = 0;
  s()->refSource = 2;
  EXPECT_EQ(TAVO20G_ALG_3_setReferencePathandSource(s()), -224);
}

// The ratio is clamped to 1..127 and only stored: no SPI transfer of any kind follows.
TEST_F(Alg3Test, PrescalerIsStoredWithinItsRange) {
  start(k3A);
  const struct {
    int ratio, stored;
  } cases[] = {{0, 1}, {-3, 1}, {5, 5}, {127, 127}, {128, 127}, {1000, 127}};
  for (const auto& c : cases) {
    bus.clearLog();
    EXPECT_EQ(TAVO20G_ALG_setPrescaler(&boardA, c.ratio), 0);
    EXPECT_EQ(TAVO20G_ALG_getPrescaler(&boardA), c.stored) << c.ratio;
    EXPECT_TRUE(transfers().empty());
  }
}

// ---- counter ---------------------------------------------------------------------

struct CounterCase {
  double f;
  int path;
  // Expected prescaler per version, indexed by version minus k3A.
  int prescaler[3];  // 3A 3B 3C
};
// From 6 GHz on, the three versions pick different prescalers: 8, 16 and 32 at 6 GHz.
const CounterCase kCounter[] = {
    {1.0e9, 0, {1, 1, 1}},   {1.3e9, 0, {1, 1, 1}},     {2.0e9, 4, {1, 1, 1}},
    {4.0e9, 4, {4, 4, 4}},   {6.0e9, 4, {8, 16, 32}},  {10.0e9, 4, {16, 16, 32}},
};

class Alg3Counter : public Alg3Test, public testing::WithParamInterface<int> {};

TEST_P(Alg3Counter, PrescalerAndDividerTheModelDecodes) {
  const int v = GetParam();
  start(v);
  for (const CounterCase& c : kCounter) {
    SCOPED_TRACE(c.f);
    const int want = c.prescaler[v - k3A];
    ASSERT_EQ(TAVO20G_ALG_enableFrequencyCounter(&boardA, c.f), 0);
    EXPECT_EQ(s()->dutPath, c.path);
    EXPECT_EQ(TAVO20G_ALG_getPrescaler(&boardA), want);
    const Alg3Path p = m3()->path();
    EXPECT_TRUE(p.counterPower);
    EXPECT_EQ(p.uxnRatio, static_cast<unsigned>(want));
    // Bit 41 is set only while the counter runs on low-band path 0. Bit 24 is set on every row.
    EXPECT_EQ(bit(41), c.path == 0);  // low-band counter
    EXPECT_TRUE(bit(24));
  }
}

INSTANTIATE_TEST_SUITE_P(Versions, Alg3Counter, testing::Values(k3A, k3B, k3C));

// The ratio is rounded down to 1, 4, 16 or 64, and 0 becomes 1. For example, 63 gives 16 and 1000
// gives 64.
TEST_F(Alg3Test, CounterDividerSettings) {
  start(k3B);
  const struct {
    uint32_t ratio;
    int counter;
  } cases[] = {{0, 1}, {3, 1}, {4, 4}, {15, 4}, {16, 16}, {63, 16}, {64, 64}, {1000, 64}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ratio);
    EXPECT_EQ(TAVO20G_ALG_setCounter(&boardA, c.ratio), 0);
    EXPECT_EQ(TAVO20G_ALG_getCounter(&boardA), c.counter);
    EXPECT_EQ(m3()->path().counterDivider, static_cast<unsigned>(c.counter));
  }
}

// On 3C at 6 GHz the prescaler is 32, which is 1<<5 and so sets bit 65+5 = 70. With counter 64 the
// model sees 6e9 / (32 x 64) = 6e9 / 2048 = 2929687.5 Hz.
TEST_F(Alg3Test, CounterReadingOf3CAt6GHz) {
  start(k3C);
  TAVO20G_ALG_enableFrequencyCounter(&boardA, 6e9);
  TAVO20G_ALG_setCounter(&boardA, 64);
  EXPECT_TRUE(bit(70));  // UXN code 32
  EXPECT_EQ(m3()->counterInput(6e9), 2929687.5);
}

// On 3A, tuning to 10 GHz while counting moves the prescaler to 16 (the 3A column of the 10 GHz
// row) and leaves the reported mixer frequency at the full 10 GHz.
TEST_F(Alg3Test, WhileCountingFrequencySettingsMoveOnlyTheCounterPath) {
  start(k3A);
  TAVO20G_ALG_enableFrequencyCounter(&boardA, 6e9);
  const Bytes before = m3()->image();
  tune(10000000000);
  EXPECT_EQ(TAVO20G_ALG_getPrescaler(&boardA), 16);
  EXPECT_EQ(m3()->path().uxnRatio, 16u);
  // The device layer scales the count by prescaler x counter itself.
  EXPECT_EQ(TAVO20G_ALG_getFrequencyMixer(&boardA).whole, 10000000000);
  // Only counter-path bits moved: the IF and reference selects stay.
  const Bytes after = m3()->image();
  // Bit n is bit n%8 of byte n/8, so bit 0 is the lowest bit of byte 0.
  for (unsigned n : {29u, 30u, 32u, 33u, 34u, 35u, 45u, 47u, 62u, 63u})
    EXPECT_EQ((before[n / 8] >> (n % 8)) & 1, (after[n / 8] >> (n % 8)) & 1) << n;
}

// The first disable powers the counter down and resets the UXN ratio to 1. The second finds
// nothing to change and sends no transfer at all.
TEST_F(Alg3Test, CounterOffTwiceSendsNothingTheSecondTime) {
  start(k3C);
  TAVO20G_ALG_enableFrequencyCounter(&boardA, 8e9);
  bus.clearLog();
  EXPECT_EQ(TAVO20G_ALG_disableFrequencyCounter(&boardA), 0);
  EXPECT_GT(registerWrites(), 0);
  const Alg3Path p = m3()->path();
  EXPECT_FALSE(p.counterPower);
  EXPECT_EQ(p.uxnRatio, 1u);
  EXPECT_FALSE(bit(41));
  bus.clearLog();
  EXPECT_EQ(TAVO20G_ALG_disableFrequencyCounter(&boardA), 0);
  EXPECT_TRUE(transfers().empty());
}

// The device layer scales a count by the record's prescaler x counter; the
// model divides the DUT by what the register says. They must agree.
TEST_P(Alg3Counter, ModelDivisionMatchesTheRecordOverASweep) {
  start(GetParam());
  const uint32_t counters[] = {1, 4, 16, 64};
  int i = 0;
  // A geometric sweep by a factor of 1.37, from 1 GHz to just under 40.5 GHz. i cycles through the
  // four counter ratios in turn.
  for (double f = 1.0e9; f < 40.5e9; f *= 1.37, ++i) {
    SCOPED_TRACE(f);
    TAVO20G_ALG_enableFrequencyCounter(&boardA, f);
    TAVO20G_ALG_setCounter(&boardA, counters[i % 4]);
    const Alg3Path p = m3()->path();
    EXPECT_EQ(p.uxnRatio * p.counterDivider,
              static_cast<unsigned>(TAVO20G_ALG_getPrescaler(&boardA) * TAVO20G_ALG_getCounter(&boardA)));
  }
  // The counter is turned off first, so the second sweep tunes through the normal paths.
  TAVO20G_ALG_disableFrequencyCounter(&boardA);
  for (double f = 1.1e9; f < 40.5e9; f *= 1.29) {
    SCOPED_TRACE(f);
    // Clears the low three bits, rounding the frequency down to a multiple of 8 Hz before tuning.
    const int64_t whole = static_cast<int64_t>(f) & ~int64_t{7};
    tune(whole);
    double mixer = 0.0;
    vlfreq m = TAVO20G_ALG_getFrequencyMixer(&boardA);
    vlfreq2double(&m, &mixer);
    EXPECT_EQ(m3()->mixerFrequency(static_cast<double>(whole)), mixer);
  }
}

}  // namespace
