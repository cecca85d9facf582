// The IS board model: decoding hand-built register images, the ADC answers
// with their fault knobs, and the LO as latched by the I/O update.
#include <cmath>
#include <string>

#include "drivers/AD5640.h"
#include "drivers/AD5643.h"
#include "drivers/AD7940.h"
#include "foundation/device_config.h"
#include "foundation/vlhooks.h"
#include "tests/boards_rf/is_fixture.h"

namespace {

// Builds a zeroed image of the given byte count and sets each listed bit. Bit b goes to byte b / 8
// at weight 1 << (b % 8), so bit 25, for instance, sets 0x02 in byte 3. Every index must be below
// bytes * 8, and a repeated index only sets the same bit again.
std::vector<uint8_t> imageWith(unsigned bytes, const std::vector<unsigned>& bits) {
  std::vector<uint8_t> img(bytes, 0);
  for (unsigned b : bits) img[b / 8] |= static_cast<uint8_t>(1u << (b % 8));
  return img;
}

// Each case wires slot 0 as one version, pushes an image with only the listed bits set and checks
// one group of decoded fields. Every row therefore pins one bit-to-field rule for that version.
TEST_F(IsBoardTest, DecoderReadsHandBuiltImages) {
  using S = IsBoardModel::State;
  // One row: the version handed to sim_wireBoard, the image bits to set, a label printed on
  // failure and a predicate over the decoded state.
  struct Case {
    int version;
    std::vector<unsigned> bits;
    const char* what;
    // A plain function pointer, so every lambda in the table must be captureless.
    bool (*check)(const S&);
  };
  const Case cases[] = {
      // Divider fields: M and N plain, R wired bit-reversed.
      {3, {25, 27, 33, 39, 46, 47}, "2C M=5 N=65 R=3", [](const S& s) { return s.m == 5 && s.n == 65 && s.r == 3; }},
      {6, {33, 41, 42, 55}, "3A M=1 N=3 R=1", [](const S& s) { return s.m == 1 && s.n == 3 && s.r == 1; }},
      {8, {49}, "3C R=64", [](const S& s) { return s.m == 0 && s.n == 0 && s.r == 64; }},
      {4, {31, 39, 41}, "2D M=64 N=64 R=64", [](const S& s) { return s.m == 64 && s.n == 64 && s.r == 64; }},
      // 2A/2B output dividers.
      {1, {}, "A=1 B=1", [](const S& s) { return s.outputDividerA == 1 && s.outputDividerB == 1; }},
      {1, {8, 23}, "A=2 B=2", [](const S& s) { return s.outputDividerA == 2 && s.outputDividerB == 2; }},
      {2, {8, 9, 22}, "A=4 B=3", [](const S& s) { return s.outputDividerA == 4 && s.outputDividerB == 3; }},
      {2, {8, 9, 1, 22, 23}, "A=8 B=4", [](const S& s) { return s.outputDividerA == 8 && s.outputDividerB == 4; }},
      {1, {1}, "A unused code", [](const S& s) { return s.outputDividerA == 0; }},
      // 1B multiplier, divider, clock and source.
      {0, {1}, "x2", [](const S& s) { return s.ddsMultiplier == 2 && s.ddsClock == 0.0; }},
      {0, {1, 9, 8}, "x4 3 GHz", [](const S& s) { return s.ddsMultiplier == 4 && s.ddsClock == 3e9; }},
      {0, {9, 4}, "unused multiplier, 500 MHz", [](const S& s) { return s.ddsMultiplier == 0 && s.ddsClock == 5e8; }},
      {0, {8, 4, 7, 0}, "both clocks", [](const S& s) { return s.ddsClock == 0.0 && s.ddsDivider && s.ocxoOutput; }},
      // Path RF bits: path 0 moves from bit 16 to bit 1 at 2D.
      {3, {16, 14}, "2C path 0 and 2", [](const S& s) { return s.rf[0] && !s.rf[1] && s.rf[2]; }},
      {4, {16, 5}, "2D bit 16 is not path 0", [](const S& s) { return !s.rf[0] && s.rf[1] && !s.rf[2]; }},
      {7, {1}, "3B path 0", [](const S& s) { return s.rf[0]; }},
      // Reference routings.
      {3, {21, 18, 12, 3, 2, 19, 10}, "mode 3", [](const S& s) { return s.referenceMode == 3; }},
      {6, {21, 18, 12, 2, 19, 4, 23}, "mode 4", [](const S& s) { return s.referenceMode == 4; }},
      {1, {0, 12, 18, 3}, "mode 0", [](const S& s) { return s.referenceMode == 0; }},
      {2, {20}, "mode 2", [](const S& s) { return s.referenceMode == 2; }},
      {4, {21, 11}, "no routing", [](const S& s) { return s.referenceMode == -1; }},
      {0, {3, 10, 6, 11}, "1B mode 0", [](const S& s) { return s.referenceMode == 0; }},
      {0, {5, 6}, "1B mode 1", [](const S& s) { return s.referenceMode == 1; }},
      // Reference output from 2E on.
      {5, {20}, "2E ref out", [](const S& s) { return s.refOut; }},
      {4, {20}, "2D has none", [](const S& s) { return !s.refOut; }},
  };
  // The board is wired again and its model looked up anew for every case, so each image is decoded
  // with the layout of that row's version rather than the previous row's.
  for (const Case& c : cases) {
    // A wiring failure stops the whole test, since later rows would have no model to read.
    ASSERT_EQ(sim_wireBoard(sim_isWiring(), 0, c.version), 0);
    IsBoardModel* m = sim_isBoard(0);
    ASSERT_NE(m, nullptr);
    // The image is sized from the model, so its length follows the version just wired, and it is
    // written to the board's base slave.
    sendImage(m->base(), imageWith(unsigned(m->image().size()), c.bits));
    // EXPECT rather than ASSERT, so one mismatch still lets the remaining rows run; the message
    // names the version and the label.
    EXPECT_TRUE(c.check(m->state())) << c.version << ": " << c.what;
  }
}

// Slot 2 and version 9 are refused with -1. Slots 0 and 1 sit at base slaves 96 and 112, sixteen
// apart, and each chip sits at a fixed offset from the base that depends on the version.
TEST_F(IsBoardTest, AttachWiresTheVersionsChipsAtTheBoardsSlaves) {
  EXPECT_EQ(sim_wireBoard(sim_isWiring(), 2, 0), -1);
  EXPECT_EQ(sim_wireBoard(sim_isWiring(), 0, 9), -1);
  ASSERT_EQ(sim_wireBoard(sim_isWiring(), 0, 6), 0);
  ASSERT_EQ(sim_wireBoard(sim_isWiring(), 1, 1), 0);
  IsBoardModel* a = sim_isBoard(0);
  IsBoardModel* b = sim_isBoard(1);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->version(), 6);
  EXPECT_EQ(b->version(), 1);
  // The rows' chips are the ones the board model reads.
  EXPECT_EQ(bus.model(96), a);
  EXPECT_EQ(bus.model(96 + 4), a->dualDac());
  EXPECT_EQ(bus.model(96 + 6), a->ad9164());
  // Version 6 leaves offset 7 empty, while version 1 has a model there.
  EXPECT_EQ(bus.model(96 + 7), nullptr);
  EXPECT_EQ(bus.model(112), b);
  EXPECT_EQ(bus.model(112 + 2), b->adf5355());
  EXPECT_EQ(bus.model(112 + 3), b->refAdc());
  EXPECT_EQ(bus.model(112 + 6), b->ad9912());
  EXPECT_NE(bus.model(112 + 7), nullptr);
}

// ---- ADC answers ------------------------------------------------------------------------

class IsRefAdc : public IsBoardTest, public testing::WithParamInterface<uint32_t> {
 protected:
  // Drives the converter that forces the reference tune line.
  void force(TAVO_IS& r, unsigned code) {
    // From 3A on, the AD5643 is used and the code is loaded before the operating mode is set;
    // older boards set the AD5640's mode first and then the value.
    if (r.version >= TAVO_IS_3A) {
      AD5643_setValue(&r.ad5643_ref, code, 1);
      AD5643_setOperatingMode(&r.ad5643_ref, 0, 1);
    } else {
      AD5640_setOpMode(&r.ad5640_ref, 0);
      AD5640_setValue(&r.ad5640_ref, code);
    }
  }
  // Releasing only changes the mode (1 on the AD5643, 3 on the AD5640) and leaves the last code
  // loaded.
  void release(TAVO_IS& r) {
    if (r.version >= TAVO_IS_3A)
      AD5643_setOperatingMode(&r.ad5643_ref, 1, 1);
    else
      AD5640_setOpMode(&r.ad5640_ref, 3);
  }
};

// A locked reference keeps the reference ADC within 8000 ± 20 whatever the forcing converter does.
TEST_P(IsRefAdc, HealthyReferenceIgnoresTheForcingDac) {
  IsBoardModel* m = start(0, GetParam());
  TAVO_IS& r = record(0, GetParam());
  const int first = AD7940_getValue(&r.ad7940_ref);
  force(r, 8300);
  const int forced = AD7940_getValue(&r.ad7940_ref);
  release(r);
  const int after = AD7940_getValue(&r.ad7940_ref);
  for (int v : {first, forced, after}) {
    EXPECT_GE(v, 7980);
    EXPECT_LE(v, 8020);
  }
  // No loop programmed yet: the VCO tune line sits outside every window.
  EXPECT_EQ(AD7940_getValue(&r.ad7940_vco), 0);
  // Shows the readings came from conversions made by the ADC model.
  EXPECT_GT(m->refAdc()->conversions(), 0);
}

TEST_P(IsRefAdc, UnlockedReferenceFollowsTheDacThenSitsAtTheRail) {
  IsBoardModel* m = start(1, GetParam());
  TAVO_IS& r = record(1, GetParam());
  // Once the reference is unlocked, its ADC reads exactly the code forced.
  m->setReferenceUnlocked(true);
  force(r, 7400);
  EXPECT_EQ(AD7940_getValue(&r.ad7940_ref), 7400);
  force(r, 9000);
  EXPECT_EQ(AD7940_getValue(&r.ad7940_ref), 9000);
  release(r);
  // After release the reading is 16383, which is 2^14 − 1, the largest 14-bit code.
  EXPECT_EQ(AD7940_getValue(&r.ad7940_ref), 16383);
  m->setVcoUnlocked(true);
  // Unlocking the VCO still reads 0, since no loop is programmed.
  EXPECT_EQ(AD7940_getValue(&r.ad7940_vco), 0);
  m->setReferenceUnlocked(false);
  // Locking again brings the reading back near 8000, although the forcing converter stays
  // released.
  EXPECT_NEAR(AD7940_getValue(&r.ad7940_ref), 8000, 20);
}

// The instance names come from TAVO_IS_versionName, so each instance is labelled by its version.
INSTANTIATE_TEST_SUITE_P(Versions, IsRefAdc, testing::Values(TAVO_IS_2A, TAVO_IS_2C, TAVO_IS_2E, TAVO_IS_3A),
                         [](const auto& info) { return std::string(TAVO_IS_versionName(info.param)); });

// The 2B "pd" input is read by nothing that checks it. (The 1B tuning ADC
// converts the tune line: tests/device/tune_readback_test.cpp.)
TEST_F(IsBoardTest, PdAdcAnswersMidScale) {
  start(0, TAVO_IS_2B);
  // 8192 is half of the 16384 codes.
  EXPECT_EQ(AD7940_getValue(&record(0, TAVO_IS_2B).ad7940_pd), 8192);
}

// ---- LO and the I/O update ---------------------------------------------------------------

// Holds the firmware's I/O update back, so only the test latches.
struct IoupdateWithheld {
  // Swapping in a null hook keeps the firmware from latching. The destructor puts the old hook
  // back when the scope ends, also when an assertion leaves early.
  IoupdateWithheld() : previous(vlhooks_setIoupdate(nullptr)) {}
  ~IoupdateWithheld() { vlhooks_setIoupdate(previous); }
  VlIoupdateHook previous;
};

TEST_F(IsBoardTest, DdsWordsCountOnlyAfterTheIoUpdate1B) {
  IsBoardModel* m = start(0, TAVO_IS_1B);
  TAVO_IS& r = record(0, TAVO_IS_1B);
  // The resolution of a 32-bit word at a 3 GHz clock, 3e9 / 2^32 ≈ 0.70 Hz, used as the tolerance.
  const double step = 3e9 / 4294967296.0;
  {
    IoupdateWithheld held;
    const vlfreq f = hz(50000000);
    TAVO_IS_setDdsOutputFrequency(&r, &f);
    // The new word is written but not latched, so the model still reports the 100 MHz it ran at
    // before.
    EXPECT_NEAR(m->loFrequency(), 100e6, step);
  }
  // The test's own update latches the word.
  bus.ioUpdate();
  EXPECT_NEAR(m->loFrequency(), 50e6, step);
  // Powered down, the DDS puts nothing out.
  AD9914_powerDown(&r.ad9914);
  bus.ioUpdate();
  EXPECT_EQ(m->loFrequency(), 0.0);
}

TEST_F(IsBoardTest, DdsWordsCountOnlyAfterTheIoUpdate2x) {
  IsBoardModel* m = start(0, TAVO_IS_2C);
  TAVO_IS& r = record(0, TAVO_IS_2C);
  // The AD9912 is powered up before any word is written.
  AD9912_powerUp(&r.ad9912);
  // A 48-bit word at 1 GHz gives 1e9 / 2^48 ≈ 3.6 µHz per step.
  const double step = 1e9 / 281474976710656.0;
  {
    IoupdateWithheld held;
    const vlfreq f = hz(200000000);
    TAVO_IS_setDdsOutputFrequency(&r, &f);
    SRI_setBit(&r.sri, 16);  // path-0 RF on
    // Unlatched, the LO is still more than 1 kHz away from the target.
    EXPECT_GT(std::fabs(m->loFrequency() - 200e6), 1e3);
  }
  bus.ioUpdate();
  EXPECT_NEAR(m->loFrequency(), 200e6, step);
  // The RF bit acts without an I/O update: clearing it alone drops the LO to 0.
  SRI_clearBit(&r.sri, 16);
  EXPECT_EQ(m->loFrequency(), 0.0);  // RF off
}

// The firmware's I/O update hook stays in place here and the test never calls bus.ioUpdate. The
// tolerance is one 48-bit step at each DAC clock: 3e9 / 2^48 ≈ 10.7 µHz for 3A and 6e9 / 2^48 ≈
// 21.3 µHz for 3B.
TEST_F(IsBoardTest, DdsOutputOf3xFollowsItsDacClock) {
  struct Case {
    uint32_t version;
    double fdac;
  };
  for (const Case& c : {Case{TAVO_IS_3A, 3e9}, Case{TAVO_IS_3B, 6e9}}) {
    IsBoardModel* m = start(0, c.version);
    const vlfreq f = hz(1234567890);
    ASSERT_EQ(TAVO_IS_setDdsOutputFrequency(&record(0, c.version), &f), 0);
    EXPECT_NEAR(m->ddsFrequency(), 1234567890.0, c.fdac / 281474976710656.0) << TAVO_IS_versionName(c.version);
  }
}

// With pattern rounding on, the 2D word keeps none of its low 29 bits but is not zero.
TEST_F(IsBoardTest, PatternRoundingOf2xWordsClearsTheLow29Bits) {
  IsBoardModel* m = start(0, TAVO_IS_2D);
  TAVO_IS& r = record(0, TAVO_IS_2D);
  r.ftwPatternRounding = 1;
  const vlfreq f = hz(123456789);
  ASSERT_EQ(TAVO_IS_setDdsOutputFrequency(&r, &f), 0);
  EXPECT_EQ(m->ad9912()->ftw() & ((1ull << 29) - 1), 0u);
  EXPECT_NE(m->ad9912()->ftw(), 0u);
  SRI_setBit(&r.sri, 13);  // the DDS, not the PLL, on path 0
  SRI_setBit(&r.sri, 1);   // path 0 from 2D on
  // The tolerance is 2^28 steps, half the 2^29-step grid. That is 2^28 × 1e9 / 2^48 = 1e9 / 2^20 ≈
  // 954 Hz.
  EXPECT_NEAR(m->loFrequency(), 123456789.0, 1e9 / 281474976710656.0 * (1 << 28));
}

// Only the character at index 10 of the serial number varies. It selects the fitted version, and
// characters without a version yield none.
TEST_F(IsBoardTest, VersionFromTheSerialNumber) {
  struct Case {
    char code;
    int version;
  };
  const Case cases[] = {{'7', 0}, {'8', 1}, {'A', 3}, {'C', 5}, {'D', 6}, {'F', 8}, {'5', -1}, {'1', -1}};
  for (const Case& c : cases) {
    std::string sn = "220-33531612-0001";
    sn[10] = c.code;
    const SimBoardVersion* v = sim_fittedVersion(sim_isWiring(), sn.c_str());
    // A null result is counted as -1, the value the table uses for those characters.
    EXPECT_EQ(v ? v->version : -1, c.version) << sn;
  }
}

}  // namespace
