// ALG family-1 start-up: frames, chip set-up order, the register the board
// model decodes, and the values the record holds after it.
#include <string>
#include <vector>

#include "boards/rf/TAVO20G_ALG_1.h"
#include "boards/rf/TAVO20G_ALG_versions.h"
#include "foundation/printd.h"
#include "sim/chips/model_AD5293.h"
#include "sim/chips/model_AD5640.h"
#include "sim/chips/model_AD5760.h"
#include "sim/chips/model_ADF4106.h"
#include "tests/boards_rf/alg_fixture.h"

namespace {

// Expected state of both boards after start(version), one row per version. The test bodies compare
// each field against the bus log, the board model, the shared record or a driver getter.
struct StartupCase {
  int version;
  const char* name;
  Bytes image;                    // register after start-up, byte 0 first
  // Offsets are compared with collapsedOffsets, so only slaves from base to base+12 appear. In {0,
  // 1, 2, 4, 12, 8, ...}, the chip at base+12 is reached between those at base+4 and base+8.
  std::vector<unsigned> slaves;   // offsets of the board's transfers, repeats collapsed
  int registerWrites;             // frames to the register
  uint32_t thresholdHigh;
  // 2A-2D apply 100 MHz (2A's divider threshold is still 0, so it divides
  // by 8) and route the calibration driver to the tune line.
  int dutPath, prescaler, counter;
  // Whole hertz from TAVO20G_ALG_getFrequencyMixer. For 2A, 100 MHz divided by prescaler 8 gives
  // 12500000. 2B-2D divide by 1 and keep 100000000, and 1B/1C hold 0.
  int64_t mixer;
};

// Rows are indexed by version 0-5. 1B and 1C expect the same values, and so do 2B and 2C. 2D adds
// offset 8, which it reaches twice, and expects 25 register frames and a threshold of 13100.
const StartupCase kStartup[] = {
    {0, "TAVO20G_ALG_1B", {0x00, 0xEC, 0xB3, 0xBF, 0x50}, {0, 1, 2, 4, 12, 8, 9, 10, 11, 4, 0}, 4, 9900, 4, 1, 64, 0},
    {1, "TAVO20G_ALG_1C", {0x00, 0xEC, 0xB3, 0xBF, 0x50}, {0, 1, 2, 4, 12, 8, 9, 10, 11, 4, 0}, 4, 9900, 4, 1, 64, 0},
    {2, "TAVO20G_ALG_2A", {0xCB, 0xD3, 0x80, 0xBC, 0x08, 0x20}, {0, 1, 2, 7, 3, 4, 5, 6, 0, 5, 0}, 21, 9900, 0, 8, 1,
     12500000},
    {3, "TAVO20G_ALG_2B", {0x00, 0xD5, 0x80, 0x34, 0x05, 0x20}, {0, 1, 2, 7, 3, 4, 5, 6, 0, 5, 0}, 15, 9900, 0, 1, 64,
     100000000},
    {4, "TAVO20G_ALG_2C", {0x00, 0xD5, 0x80, 0x34, 0x05, 0x20}, {0, 1, 2, 7, 3, 4, 5, 6, 0, 5, 0}, 15, 9900, 0, 1, 64,
     100000000},
    {5, "TAVO20G_ALG_2D", {0x00, 0xD5, 0x80, 0x34, 0x05, 0x20}, {0, 1, 2, 8, 7, 3, 4, 5, 6, 0, 8, 0, 5, 0}, 25, 13100, 0,
     1, 64, 100000000},
};

// GoogleTest prints a parameter through this overload in failure messages, so only the version
// name is shown instead of the raw struct.
void PrintTo(const StartupCase& c, std::ostream* os) { *os << c.name; }

// Each TEST_P below runs once per kStartup row, on a fresh AlgTest fixture.
class AlgStartup : public AlgTest, public testing::WithParamInterface<StartupCase> {};

// Keeps a transfer only if its slave lies in [base, base+12], turns it into an offset, and drops
// it when it equals the last kept offset. For example, slaves base, base, base+1, base+20, base+1
// give {0, 1}. Board A's base is 160 and board B's is 176, 16 apart, so the other board's slaves
// fall outside the window.
std::vector<unsigned> collapsedOffsets(const std::vector<SpiLogEntry>& xfers, unsigned base) {
  std::vector<unsigned> out;
  for (const SpiLogEntry& e : xfers) {
    // The comparison is done as int because slave is signed, so a negative slave is skipped rather
    // than wrapped into a huge unsigned offset.
    if (e.slave < static_cast<int>(base) || e.slave > static_cast<int>(base) + 12) continue;
    unsigned off = static_cast<unsigned>(e.slave) - base;
    // Only back-to-back repeats collapse. An offset that comes back after another one is kept,
    // which is why 4 and 0 appear twice in the rows.
    if (out.empty() || out.back() != off) out.push_back(off);
  }
  return out;
}

TEST_P(AlgStartup, FramesInOrderAndTheRegisterTheModelDecodes) {
  const StartupCase& c = GetParam();
  start(c.version);
  for (int board = 0; board < 2; ++board) {
    SCOPED_TRACE(board);
    const unsigned base = AlgTest::base(board);
    EXPECT_EQ(collapsedOffsets(transfers(), base), c.slaves);

    // The first frame is the preset, highest byte first on the wire.
    std::vector<Bytes> reg = writes(static_cast<int>(base));
    ASSERT_EQ(static_cast<int>(reg.size()), c.registerWrites);
    const AlgVersionInfo* info = algVersionInfo(static_cast<uint32_t>(c.version));
    // The preset is the first registerBytes bytes of the version's preset. The first frame must be
    // this reversed, because the register goes highest byte first on the wire.
    Bytes preset(info->preset.begin(), info->preset.begin() + info->registerBytes);
    EXPECT_EQ(reg.front(), Bytes(preset.rbegin(), preset.rend()));

    AlgBoardModel* m = model(board);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->image(), c.image);
    // The model's decoded register must match both the row's bytes and driverImage of the same
    // board's record, which ties the model and the driver together.
    EXPECT_EQ(m->image(), driverImage(board ? boardB : boardA));
    EXPECT_EQ(m->wrongModeFrames(), 0);
  }
  // Checked once after the loop, since the threshold lives in the shared record rather than per
  // board.
  EXPECT_EQ(shared.threshold_freq_high, c.thresholdHigh);
}

TEST_P(AlgStartup, RecordValuesAfterStartUp) {
  const StartupCase& c = GetParam();
  start(c.version);
  for (TAVO20G_ALG* b : {&boardA, &boardB}) {
    const TAVO20G_ALG_1& s = b->alg1;
    EXPECT_EQ(b->version, static_cast<uint32_t>(c.version));
    // Board A's register sits at slave 160 and board B's at 176.
    EXPECT_EQ(s.spiBase, b == &boardA ? 160u : 176u);
    EXPECT_EQ(s.frequency.whole, 100000000);
    EXPECT_EQ(s.frequency.frac, 0u);
    EXPECT_DOUBLE_EQ(s.loopSupplyVoltage, 11.7);
    EXPECT_EQ(TAVO20G_ALG_isAutoPrescaler(b), 1);
    // 2A expects counter 1 with prescaler 8, and every other version expects counter 64 with
    // prescaler 1.
    EXPECT_EQ(TAVO20G_ALG_getCounter(b), c.counter);
    EXPECT_EQ(TAVO20G_ALG_getPrescaler(b), c.prescaler);
    EXPECT_EQ(TAVO20G_ALG_getIFGain(b), 0);
    EXPECT_EQ(TAVO20G_ALG_getDUTPath(b), c.dutPath);
    EXPECT_EQ(s.operationMode, 0);
    EXPECT_DOUBLE_EQ(TAVO20G_ALG_getDutTuneVoltage(b), 0.0);
    EXPECT_EQ(s.refInternal, 1);
    EXPECT_EQ(s.pulseMode, 0);
    EXPECT_EQ(s.dutTuneEnabled, 0);
    // 1B/1C set no frequency at start-up.
    vlfreq mixer = TAVO20G_ALG_getFrequencyMixer(b);
    EXPECT_EQ(mixer.whole, c.mixer);
  }
}

TEST_P(AlgStartup, ChipsAreSetUp) {
  const StartupCase& c = GetParam();
  start(c.version);
  // The offsets follow the slaves rows. On 1B/1C the two AD5293 chains and the two single pots are
  // at 8-11, and on 2A-2D they are at 3-6.
  const bool oneBC = c.version <= 1;
  const unsigned chain1 = oneBC ? 8 : 3, chain2 = oneBC ? 9 : 4, pot5 = oneBC ? 10 : 5, pot6 = oneBC ? 11 : 6;
  for (int board = 0; board < 2; ++board) {
    SCOPED_TRACE(board);
    for (unsigned off : {chain1, chain2}) {
      auto* pots = chip<AD5293Model>(board, off);
      ASSERT_NE(pots, nullptr);
      EXPECT_TRUE(pots->spiControl(0)) << off;
      EXPECT_TRUE(pots->spiControl(1)) << off;
      EXPECT_EQ(pots->wrongModeFrames(), 0);
    }
    for (unsigned off : {pot5, pot6}) EXPECT_TRUE(chip<AD5293Model>(board, off)->spiControl(0)) << off;

    if (oneBC) {
      // Only 1B/1C have an ADF4106, at offset 4. The 2A-2D boards are checked through the switch
      // state the model decodes from the register.
      auto* pll = chip<ADF4106Model>(board, 4);
      ASSERT_NE(pll, nullptr);
      EXPECT_FALSE(pll->poweredDown());
      EXPECT_EQ(pll->mux(), 2u);
      EXPECT_TRUE(pll->cpThreeState());
      EXPECT_EQ(model(board)->switches().reference, AlgSwitches::Ref::Internal);
    } else {
      AlgSwitches sw = model(board)->switches();
      EXPECT_TRUE(sw.bit12);
      EXPECT_TRUE(sw.ifMuxEnabled);
      EXPECT_TRUE(sw.ifCounterMux);
      // The decoded divider equals the row's counter: 1 on 2A and 64 on 2B-2D.
      EXPECT_EQ(sw.counterDivider, unsigned(c.counter));
      EXPECT_FALSE(sw.dutTuneOutput);
      EXPECT_FALSE(sw.pulseEnable);
      EXPECT_FALSE(sw.pulseFilter);
    }
  }
  if (c.version == 5) {
    // 0 V on the DUT tune output: the DAC's code for 0 V of its -5.25..21 V span.
    for (int board = 0; board < 2; ++board) {
      // Offset 8 is the extra slave that only the 2D row lists.
      auto* dac = chip<AD5760Model>(board, 8);
      ASSERT_NE(dac, nullptr);
      EXPECT_EQ(dac->output(), 13107u);
      EXPECT_TRUE(dac->outputDriven());
    }
  }
}

// Wires and starts only board A with debug output going to stdout. The capture must begin with the
// two init lines, ending in the full version name.
TEST_P(AlgStartup, PrintsTheVersion) {
  const StartupCase& c = GetParam();
  debugEnabled = 1;
  debugTarget = 0;
  ASSERT_EQ(sim_wireBoard(sim_algWiring(), 0, c.version), 0);
  CaptureStdout();
  ASSERT_EQ(TAVO20G_ALG_init(&boardA, 0, static_cast<uint32_t>(c.version)), 0);
  std::string out = GetCapturedStdout();
  debugEnabled = 0;
  std::string head = std::string("TAVO20G_ALG_init()\nTAVO20G_ALG_init(): version ") + c.name + "\n";
  EXPECT_EQ(out.substr(0, head.size()), head);
  // The pulse-mode line is printed on 2D only.
  EXPECT_EQ(out.find("DISABLE PULSE MODE  \n") != std::string::npos, c.version == 5);
}

// Adding 12 to the name skips "TAVO20G_ALG_", so the generated test names are 1B, 1C, 2A, 2B, 2C
// and 2D.
INSTANTIATE_TEST_SUITE_P(Versions, AlgStartup, testing::ValuesIn(kStartup),
                         [](const testing::TestParamInfo<StartupCase>& i) { return std::string(i.param.name + 12); });

// On 1B, clearing a bit its map lacks still sends exactly one frame, and the register keeps the 1B
// start-up image from kStartup.
TEST_F(AlgTest, AnAbsentBitStillWritesTheRegister) {
  start(0);
  bus.clearLog();
  // 1B has no reference multiplexer bit.
  const AlgStep clearRefMux[] = {rf::C(AlgBit::REF_MUX_BIT)};
  alg1Run(&boardA, clearRefMux);
  std::vector<Bytes> reg = writes(160);
  ASSERT_EQ(reg.size(), 1u);
  EXPECT_EQ(model(0)->image(), (Bytes{0x00, 0xEC, 0xB3, 0xBF, 0x50}));
}

// Runs on 1C and 2C. Only bit 0 of board B's loopCapSwitches may change, and board A is checked
// against board B's start value, since both boards start from the same image.
TEST_F(AlgTest, RecipeEntriesFollowTheVersionsBitMap) {
  // The loop capacitor switch IN1 is bit 26 on 1B/1C and bit 42 on 2A-2D;
  // the model finds it through its own map.
  const AlgStep clearIn1[] = {rf::C(AlgBit::LP_C_SW_IN1_BIT)};
  const AlgStep setIn1[] = {rf::S(AlgBit::LP_C_SW_IN1_BIT)};
  for (int version : {1, 4}) {
    SCOPED_TRACE(version);
    start(version);
    const unsigned before = model(1)->switches().loopCapSwitches;
    alg1Run(&boardB, clearIn1);
    EXPECT_EQ(model(1)->switches().loopCapSwitches, before & ~1u);
    alg1Run(&boardB, setIn1);
    EXPECT_EQ(model(1)->switches().loopCapSwitches, before | 1u);
    EXPECT_EQ(model(0)->switches().loopCapSwitches, before);
    EXPECT_EQ(model(1)->image(), driverImage(boardB));
  }
}

// W(15000) must take at least 15,000,000 ns on the clock, and the set and clear of bit 5 must each
// produce one frame.
TEST_F(AlgTest, RecipeStepsRunInOrderWithTheirWaits) {
  start(3);
  bus.clearLog();
  const AlgStep pulse[] = {rf::S(5u), rf::W(15000), rf::C(5u)};
  const uint64_t t0 = platform_clock_ns();
  alg1Run(&boardA, pulse);
  EXPECT_GE(platform_clock_ns() - t0, 15000000u);
  std::vector<Bytes> reg = writes(160);
  ASSERT_EQ(reg.size(), 2u);
  // Bit 5 of byte 0 is mask 0x20 in the frame's last byte.
  EXPECT_EQ(reg[0].back() & 0x20, 0x20);  // byte 0 goes last on the wire
  EXPECT_EQ(reg[1].back() & 0x20, 0);
}

// rfind(head, 0) == 0 requires the output to start with the header. The ad5760_dut_vtune line must
// appear only on version 5 (2D), while the reference attenuator line appears on both.
TEST_F(AlgTest, PrintInfoListsTheChips) {
  for (int version : {3, 5}) {
    SCOPED_TRACE(version);
    start(version);
    CaptureStdout();
    TAVO20G_ALG_printInfo(&boardA);
    std::string out = GetCapturedStdout();
    char head[128];
    snprintf(head, sizeof head, "TAVO20G_ALG: %p\n\tcontains: \n\t\tsri: %p\n", static_cast<void*>(&boardA.alg1),
             static_cast<void*>(&boardA.alg1.sri));
    EXPECT_EQ(out.rfind(head, 0), 0u);
    char ref[64], dac[64];
    snprintf(ref, sizeof ref, "\t\thmc624_ref_att: %p\n", static_cast<void*>(&boardA.alg1.hmc624_ref_att));
    snprintf(dac, sizeof dac, "\t\tad5760_dut_vtune: %p\n", static_cast<void*>(&boardA.alg1.ad5760_dut_vtune));
    EXPECT_NE(out.find(ref), std::string::npos);
    EXPECT_EQ(out.find(dac) != std::string::npos, version == 5);
    EXPECT_NE(out.find("AD5293: "), std::string::npos);
  }
}

}  // namespace
