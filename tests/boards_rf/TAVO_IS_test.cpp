// IS board record: start-up of every version against the board model, the
// divider look-up, refusals, sensitivities and the 1B frequency plan.
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <thread>

#include "foundation/device_config.h"
#include "foundation/vlhooks.h"
#include "tests/boards_rf/is_fixture.h"

namespace {

// The chips of each version at their slave offsets, as the boards are built.
struct StartUpCase {
  uint32_t version;
  unsigned sriBytes;
  // The offsets are added to the board's base slave address, 96 for board 0 and 112 for board 1,
  // and compared against the low nine bits of each chip's recorded address.
  std::map<TAVO_IS_Chip, unsigned> chips;  // chip -> offset (the register at 0 is implied)
  // Each number is a bit index set in the latched register image, compared as a set against bitsOf
  // of the model's image.
  std::set<unsigned> bits;                 // register outputs after start-up
};

// Shared by 2A and 2B, which are built with the same seven chips at slaves 1 to 7.
const std::map<TAVO_IS_Chip, unsigned> k2ABChips = {
    {TAVO_IS_CHIP_AD7940_PD, 1},  {TAVO_IS_CHIP_ADF5355, 2}, {TAVO_IS_CHIP_AD7940_REF, 3},
    {TAVO_IS_CHIP_AD5640_REF, 4}, {TAVO_IS_CHIP_AD7940_VCO, 5}, {TAVO_IS_CHIP_AD9912, 6},
    {TAVO_IS_CHIP_AD5640_VCO, 7}};
// Shared by 2D and 2E: the AD8402 potentiometer sits at offset 2, and there is no phase-detector
// ADC or VCO DAC.
const std::map<TAVO_IS_Chip, unsigned> k2DEChips = {{TAVO_IS_CHIP_AD8402_PLL, 2}, {TAVO_IS_CHIP_AD7940_REF, 3},
                                                    {TAVO_IS_CHIP_AD5640_REF, 4}, {TAVO_IS_CHIP_AD7940_VCO, 5},
                                                    {TAVO_IS_CHIP_AD9912, 6}};
// Shared by 3A, 3B and 3C: an AD5643 dual DAC replaces the AD5640 at offset 4, and an AD9164 sits
// at offset 6.
const std::map<TAVO_IS_Chip, unsigned> k3xChips = {{TAVO_IS_CHIP_AD8402_PLL, 2}, {TAVO_IS_CHIP_AD7940_REF, 3},
                                                   {TAVO_IS_CHIP_AD5643_REF, 4}, {TAVO_IS_CHIP_AD7940_VCO, 5},
                                                   {TAVO_IS_CHIP_AD9164, 6}};
const std::set<unsigned> kMode1Bits = {11, 18, 21};
// Every 3x version latches the 2x bits 11, 18 and 21, plus 6, 17 and 23.
const std::set<unsigned> k3xBits = {6, 11, 17, 18, 21, 23};

// Each row is combined with board indices 0 and 1, so nine versions give eighteen test instances.
const StartUpCase kStartUps[] = {
    {TAVO_IS_1B, 3, {{TAVO_IS_CHIP_AD7940, 1}, {TAVO_IS_CHIP_AD9914, 2}, {TAVO_IS_CHIP_HMC988, 3}}, {5, 6, 8}},
    {TAVO_IS_2A, 3, k2ABChips, kMode1Bits},
    {TAVO_IS_2B, 3, k2ABChips, kMode1Bits},
    {TAVO_IS_2C,
     6,
     {{TAVO_IS_CHIP_AD7940_REF, 3},
      {TAVO_IS_CHIP_AD5640_REF, 4},
      {TAVO_IS_CHIP_AD7940_VCO, 5},
      {TAVO_IS_CHIP_AD9912, 6},
      {TAVO_IS_CHIP_AD5640_DIV, 7}},
     kMode1Bits},
    {TAVO_IS_2D, 6, k2DEChips, kMode1Bits},
    {TAVO_IS_2E, 6, k2DEChips, kMode1Bits},
    {TAVO_IS_3A, 7, k3xChips, k3xBits},
    {TAVO_IS_3B, 7, k3xChips, k3xBits},
    {TAVO_IS_3C, 7, k3xChips, k3xBits},
};

// Lets googletest label a failing parameter by its version name instead of dumping the struct's
// bytes.
void PrintTo(const StartUpCase& c, std::ostream* os) { *os << TAVO_IS_versionName(c.version); }

// Maps a chip enum to the address stored in the matching sub-record of the driver record. An
// unlisted chip returns ~0u, whose low nine bits are 511. That can never equal base plus an offset
// (at most 119), so such a chip fails the address check.
uint32_t chipAddress(const TAVO_IS& r, TAVO_IS_Chip c) {
  switch (c) {
    case TAVO_IS_CHIP_SRI: return r.sri.address;
    case TAVO_IS_CHIP_AD7940: return r.ad7940.address;
    case TAVO_IS_CHIP_AD9914: return r.ad9914.address;
    case TAVO_IS_CHIP_HMC988: return r.hmc988.address;
    case TAVO_IS_CHIP_AD9912: return r.ad9912.address;
    case TAVO_IS_CHIP_ADF5355: return r.adf5355.address;
    case TAVO_IS_CHIP_AD7940_PD: return r.ad7940_pd.address;
    case TAVO_IS_CHIP_AD7940_REF: return r.ad7940_ref.address;
    case TAVO_IS_CHIP_AD7940_VCO: return r.ad7940_vco.address;
    case TAVO_IS_CHIP_AD5640_VCO: return r.ad5640_vco.address;
    case TAVO_IS_CHIP_AD5640_REF: return r.ad5640_ref.address;
    case TAVO_IS_CHIP_AD5640_DIV: return r.ad5640_div.address;
    case TAVO_IS_CHIP_AD8402_PLL: return r.ad8402_pll.address;
    case TAVO_IS_CHIP_AD5643_REF: return r.ad5643_ref.address;
    case TAVO_IS_CHIP_AD9164: return r.ad9164_dds.address;
    default: return ~0u;
  }
}

// Resistance between wiper and B of the 1 kOhm part for a code (50 Ohm wiper).
double wiperOhms(unsigned code) { return code * 1000.0 / 256.0 + 50.0; }

// The parameter is a tuple of one start-up case and a board index, 0 or 1.
class IsStartUp : public IsBoardTest, public testing::WithParamInterface<std::tuple<StartUpCase, int>> {};

TEST_P(IsStartUp, ChipsRegisterAndConvertersAsBuilt) {
  const StartUpCase& c = std::get<0>(GetParam());
  const int board = std::get<1>(GetParam());
  // Board 0 owns slaves 96 to 103 and board 1 owns slaves 112 to 119.
  const unsigned base = board == 0 ? 96 : 112;
  IsBoardModel* m = start(board, c.version);
  ASSERT_NE(m, nullptr);
  TAVO_IS& r = record(board, c.version);

  EXPECT_EQ(r.board, board);
  EXPECT_EQ(r.version, c.version);
  EXPECT_EQ(r.sri.address, base);
  EXPECT_EQ(r.sri.count, c.sriBytes);
  // Every chip enum from AD7940 up to COUNT is checked both ways. Chips absent from the case's map
  // must report no chip, so an extra chip fails just as a missing one does.
  for (uint32_t chip = TAVO_IS_CHIP_AD7940; chip < TAVO_IS_CHIP_COUNT; ++chip) {
    const auto it = c.chips.find(static_cast<TAVO_IS_Chip>(chip));
    SCOPED_TRACE(chip);
    if (it == c.chips.end()) {
      EXPECT_EQ(TAVO_IS_hasChip(&r, static_cast<TAVO_IS_Chip>(chip)), 0);
    } else {
      EXPECT_EQ(TAVO_IS_hasChip(&r, static_cast<TAVO_IS_Chip>(chip)), 1);
      // Example: on 1B, board 1, the AD9914 at offset 2 must sit at 114.
      EXPECT_EQ(chipAddress(r, it->first) & 0x1FF, base + it->second);
    }
  }
  // Nothing left the board's eight slaves.
  for (int slave : writtenSlaves()) {
    EXPECT_GE(slave, static_cast<int>(base));
    EXPECT_LT(slave, static_cast<int>(base + 8));
  }

  // The register as the board latched it, and the driver's cache agrees.
  const std::vector<uint8_t> image = m->image();
  EXPECT_EQ(bitsOf(image), c.bits);
  // The driver keeps its own copy of the register bytes, and it must equal what the model latched
  // byte for byte.
  EXPECT_EQ(std::vector<uint8_t>(r.sri.image, r.sri.image + r.sri.count), image);
  EXPECT_EQ(m->state().referenceMode, 1);
  EXPECT_EQ(r.referenceMode, 1);
  // Start-up leaves the frequency at 100 MHz and both IF fields at -1.0, with the VCO sensitivity
  // at 250 when no file is read.
  EXPECT_EQ(r.frequency.whole, 100000000);
  EXPECT_EQ(r.ifPlanned, -1.0);
  EXPECT_EQ(r.ifRequested, -1.0);
  EXPECT_EQ(r.vcoSensitivity, 250.0);

  // These comparisons rely on the version constants increasing from 1B through 3C.
  const bool from2C = c.version >= TAVO_IS_2C, from2D = c.version >= TAVO_IS_2D;
  EXPECT_EQ(r.lowBand, from2C ? 1 : 0);
  EXPECT_EQ(TAVO_IS_isRefOut100MegAvailable(&r), c.version == TAVO_IS_2E || c.version >= TAVO_IS_3A ? 1 : 0);
  EXPECT_EQ(TAVO_IS_2D_getResistancePllPotentiometer(&r), from2D ? 100 : 0);
  EXPECT_EQ(TAVO_IS_2D_isVCODividerBase2ModeEnabled(&r), c.version >= TAVO_IS_3A ? 0 : 1);
  // Expected table sizes: 3A has 5 rows, 3B has 3, and 2C, 2D, 2E and 3C have 13. Versions before
  // 2C load no table.
  const int lut = c.version == TAVO_IS_3A ? 5 : c.version == TAVO_IS_3B ? 3 : from2C ? 13 : 0;
  EXPECT_EQ(r.lutLength, lut);

  // With 1000/256 Ohm per code plus 50 Ohm, 900 Ohm needs about code 217.6. Code 217 gives 897.66
  // and code 218 gives 901.56, both within the one-step tolerance of 3.906 Ohm.
  if (from2D) {
    // R1 = 100 Ohm: both wipers carry the 900 Ohm complement.
    for (unsigned ch = 0; ch < 2; ++ch) EXPECT_NEAR(wiperOhms(m->pot()->rdac(ch)), 900.0, 1000.0 / 256.0);
  }
  // On 3x, channel 0 of the dual DAC starts at 8192, half of 16384, and the driver's roscTuning
  // mirrors that value.
  if (c.version >= TAVO_IS_3A) {
    AD5643Model* dac = m->dualDac();
    EXPECT_EQ(dac->dac(0), 8192u);
    EXPECT_EQ(dac->powerDown(0), 0u);
    EXPECT_NE(dac->powerDown(1), 0u);  // three-state: the loop owns the tune line
    EXPECT_EQ(r.roscTuning, 8192);
    vlfreq fdac;
    AD9164_getFrequencyIn(&fdac, &r.ad9164_dds);
    // The AD9164 is clocked at 3 GHz on 3A and at 6 GHz on 3B and 3C.
    EXPECT_EQ(fdac.whole, c.version == TAVO_IS_3A ? 3000000000 : 6000000000);
  }
  // On 1B the DDS runs unmultiplied on a 3 GHz clock with the HMC988 off. The LO must lie within
  // one 32-bit tuning step of 100 MHz, which is 3e9 / 2^32, about 0.70 Hz.
  if (c.version == TAVO_IS_1B) {
    const IsBoardModel::State s = m->state();
    EXPECT_EQ(s.ddsMultiplier, 1u);
    EXPECT_EQ(s.ddsClock, 3e9);
    EXPECT_FALSE(s.ddsDivider);
    EXPECT_FALSE(m->hmc988()->enabled());
    EXPECT_GT(m->ad9914()->dacCalibrations(), 0);
    EXPECT_NEAR(m->loFrequency(), 100e6, 3e9 / 4294967296.0);
  } else {
    EXPECT_EQ(m->loFrequency(), 0.0);  // tuned by the first frequency setting
  }
}

// Test names join the version name and _A or _B, so each board's instance can be filtered
// separately.
INSTANTIATE_TEST_SUITE_P(Versions, IsStartUp, testing::Combine(testing::ValuesIn(kStartUps), testing::Values(0, 1)),
                         [](const auto& info) {
                           return std::string(TAVO_IS_versionName(std::get<0>(info.param).version)) +
                                  (std::get<1>(info.param) == 0 ? "_A" : "_B");
                         });

// ---- Divider look-up ---------------------------------------------------------------

TEST_F(IsBoardTest, DividerLookUpAcrossTheTables) {
  struct Case {
    uint32_t version;
    uint64_t f;
    uint32_t divider;
  };
  // Rows probe each side of the 2C breakpoints. Below 10.66 GHz the divider is 33, then 35 until
  // 11.3 GHz, then 39. The first and last rows are held for inputs beyond the table, as at 0 and
  // ~0ull. The 2D and 3C rows expect the same 39 at 11.5 GHz. 3A and 3B have their own tables.
  const Case cases[] = {
      {TAVO_IS_2C, 0, 33},
      {TAVO_IS_2C, 9999999999ull, 33},
      {TAVO_IS_2C, 10000000000ull, 33},
      {TAVO_IS_2C, 10659999999ull, 33},
      {TAVO_IS_2C, 10660000000ull, 35},
      {TAVO_IS_2C, 10950000000ull, 35},  // the out-of-order row is not reached from below 11.3 GHz
      {TAVO_IS_2C, 11299999999ull, 35},
      {TAVO_IS_2C, 11300000000ull, 39},  // never 37
      {TAVO_IS_2C, 12000000000ull, 39},
      {TAVO_IS_2C, 12599999999ull, 39},
      {TAVO_IS_2C, 12600000000ull, 41},
      {TAVO_IS_2C, 19699999999ull, 61},
      {TAVO_IS_2C, 19700000000ull, 65},
      {TAVO_IS_2C, ~0ull, 65},
      {TAVO_IS_2D, 11500000000ull, 39},
      {TAVO_IS_3C, 11500000000ull, 39},
      {TAVO_IS_3A, 9000000000ull, 5},
      {TAVO_IS_3A, 12500000000ull, 6},
      {TAVO_IS_3A, 17499999999ull, 7},
      {TAVO_IS_3A, 20000000000ull, 9},
      {TAVO_IS_3A, 40000000000ull, 9},
      {TAVO_IS_3B, 1000000000ull, 2},
      {TAVO_IS_3B, 10599999999ull, 2},
      {TAVO_IS_3B, 10600000000ull, 3},
      {TAVO_IS_3B, 15899999999ull, 3},
      {TAVO_IS_3B, 15900000000ull, 4},
      {TAVO_IS_3B, 40000000000ull, 4},
  };
  std::set<uint32_t> started;
  for (const Case& c : cases) {
    // insert().second is true only the first time a version appears, so each version's board is
    // started once and later cases reuse its record.
    if (started.insert(c.version).second) start(0, c.version);
    TAVO_IS& r = record(0, c.version);
    // The 2C look-up function serves every version's table; the returned row must index inside
    // lutLength.
    const int row = TAVO_IS_2C_getLUTDivider(&r, c.f);
    ASSERT_GE(row, 0);
    ASSERT_LT(row, r.lutLength);
    EXPECT_EQ(r.lut[row].divider, c.divider) << TAVO_IS_versionName(c.version) << " " << c.f;
  }
  // The 2C-2E table is the one that never picks 37.
  TAVO_IS& r2c = record(0, TAVO_IS_2C);
  // The sweep covers 9 to 21 GHz in 10 MHz steps, 1201 frequencies, and none may land on a 37 row.
  for (uint64_t f = 9000000000ull; f <= 21000000000ull; f += 10000000ull)
    EXPECT_NE(r2c.lut[TAVO_IS_2C_getLUTDivider(&r2c, f)].divider, 37u) << f;
}

// ---- Refusals ------------------------------------------------------------------------

TEST_F(IsBoardTest, OperationsAVersionLacksAnswerHardwareMissingAndSendNothing) {
  struct Case {
    uint32_t version;
    const char* what;
    int (*call)(TAVO_IS*);
  };
  // Each row pairs a version with an operation its hardware lacks. Each call must return -241, put
  // no write on the bus, and leave the register image unchanged.
  const Case cases[] = {
      {TAVO_IS_1B, "loadLUT", [](TAVO_IS* r) { return TAVO_IS_2C_loadLUT(r); }},
      {TAVO_IS_2A, "loadLUT", [](TAVO_IS* r) { return TAVO_IS_2C_loadLUT(r); }},
      {TAVO_IS_2B, "loadLUT", [](TAVO_IS* r) { return TAVO_IS_2C_loadLUT(r); }},
      {TAVO_IS_2C, "potentiometer", [](TAVO_IS* r) { return TAVO_IS_2D_setResistancePllPotentiometer(r, 300); }},
      {TAVO_IS_2C, "base-2 mode", [](TAVO_IS* r) { return TAVO_IS_2D_enableVCODividerBase2Mode(r); }},
      {TAVO_IS_3B, "rosc tuning", [](TAVO_IS* r) { return TAVO_IS_setAbsoluteRoscTuning(r, 9000); }},
      {TAVO_IS_3C, "AD9914 word", [](TAVO_IS* r) { return TAVO_IS_setFtw(r, 12345); }},
      {TAVO_IS_2A, "1B multiplier", [](TAVO_IS* r) { return TAVO_IS_setDdsOutputMultiplier(r, 4); }},
      {TAVO_IS_3A, "1B clock", [](TAVO_IS* r) { return TAVO_IS_setDdsInputFrequency500MHz(r); }},
      {TAVO_IS_2D, "1B routing", [](TAVO_IS* r) { return TAVO_IS_setInternalReference100x1MHz(r); }},
  };
  std::set<uint32_t> started;
  for (const Case& c : cases) {
    if (started.insert(c.version).second) start(0, c.version);
    TAVO_IS& r = record(0, c.version);
    // The image is snapshotted before the call so that any cached-bit change, even one never sent,
    // is caught.
    const std::vector<uint8_t> before(r.sri.image, r.sri.image + r.sri.count);
    // The log is cleared so that only writes made by this one refused call are counted.
    bus.clearLog();
    EXPECT_EQ(c.call(&r), -241) << TAVO_IS_versionName(c.version) << " " << c.what;
    EXPECT_TRUE(bus.log(VLKO_WRITE).empty()) << c.what;
    EXPECT_EQ(std::vector<uint8_t>(r.sri.image, r.sri.image + r.sri.count), before) << c.what;
  }
  // Refused calls must not touch stored settings either: the 300 Ohm request leaves loopResistance
  // at 0, and 3B keeps roscTuning at 8192.
  EXPECT_EQ(record(0, TAVO_IS_1B).lutLength, 0);
  EXPECT_EQ(record(0, TAVO_IS_2C).loopResistance, 0);
  EXPECT_EQ(record(0, TAVO_IS_3B).roscTuning, 8192);
}

TEST_F(IsBoardTest, RecordNeverStartedSendsNothingToSlaveZero) {
  // Because the record is static, it is zero-initialised; each setter must return -241 without
  // writing, since its addresses would point at slave 0.
  static TAVO_IS blank;  // zeroed: version 0 but no chip set up
  const vlfreq f = hz(100000000);
  EXPECT_EQ(TAVO_IS_setFrequency(&blank, &f, 1), -241);
  EXPECT_EQ(TAVO_IS_applyPreset(&blank), -241);
  EXPECT_EQ(TAVO_IS_setOutputSourceDds(&blank), -241);
  EXPECT_TRUE(bus.log(VLKO_WRITE).empty());
}

// On 3A the absolute tuning value is both stored and written straight into channel 0 of the dual
// DAC.
TEST_F(IsBoardTest, RoscTuningDrivesTheDualDacOn3A) {
  IsBoardModel* m = start(1, TAVO_IS_3A);
  EXPECT_EQ(TAVO_IS_setAbsoluteRoscTuning(&record(1, TAVO_IS_3A), 9000), 0);
  EXPECT_EQ(TAVO_IS_getAbsoluteRoscTuning(&record(1, TAVO_IS_3A)), 9000);
  EXPECT_EQ(m->dualDac()->dac(0), 9000u);
}

TEST_F(IsBoardTest, FrequencyRoundingSwitchesOnlyOn1B) {
  start(0, TAVO_IS_2A);
  TAVO_IS& r = record(0, TAVO_IS_2A);
  // A version without the feature answers -224 here rather than -241, and the flag stays clear.
  EXPECT_EQ(TAVO_IS_enableFrequencyRounding(&r), -224);
  EXPECT_EQ(TAVO_IS_isFrequencyRoundingEnabled(&r), 0);
}

// ---- Sensitivities --------------------------------------------------------------------

TEST_F(IsBoardTest, FmSensitivityByReferenceModeWithAndWithoutTheFile) {
  struct Case {
    uint32_t version;
    int mode;
    const char* which;  // "10M", "100M", "1G" or "0"
  };
  // On 2A, modes 0 and 3 select the 10 MHz sensitivity, 1 and 4 the 100 MHz one, and 2 the 1 GHz
  // one. 2C and 3B give 0 for mode 4. 2D gives the 100 MHz value for modes 1 and 7.
  const Case cases[] = {
      {TAVO_IS_2A, 0, "10M"}, {TAVO_IS_2A, 1, "100M"}, {TAVO_IS_2A, 2, "1G"}, {TAVO_IS_2A, 3, "10M"},
      {TAVO_IS_2A, 4, "100M"}, {TAVO_IS_2C, 4, "0"},   {TAVO_IS_3B, 4, "0"},  {TAVO_IS_2D, 1, "100M"},
      {TAVO_IS_2D, 7, "100M"},
  };
  // Board A has its file, board B has none.
  root.write("/velmora/dev/vcosensa", "312.5\n");
  std::set<uint32_t> started;
  for (const Case& c : cases) {
    for (int board = 0; board < 2; ++board) {
      // The key version * 2 + board is unique per version and board pair, so each pair is started
      // once.
      if (started.insert(c.version * 2 + board).second) start(board, c.version);
      TAVO_IS& r = record(board, c.version);
      const double s100 = board == 0 ? 312.5 : 250.0;
      // Board 0 reads 312.5 from its file; board 1 has none and falls back to 250.
      EXPECT_EQ(TAVO_IS_getVco100MSensitivity(&r), s100);
      TAVO_IS_setVco10MSensitivity(&r, 40.0);
      TAVO_IS_setVco1000MSensitivity(&r, 7.0);
      *TAVO_IS_getFrequency(&r) = hz(2500000000);  // f / 1e8 = 25
      // The mode is written straight into the record, so only the selection inside
      // getFmSensitivity is exercised, not any routing change.
      r.referenceMode = c.mode;
      const std::string w = c.which;
      const double s = w == "10M" ? 40.0 : w == "1G" ? 7.0 : w == "100M" ? s100 : 0.0;
      // Example: on board 0 in a 100M mode the result is 25 × 312.5 = 7812.5.
      EXPECT_DOUBLE_EQ(TAVO_IS_getFmSensitivity(&r), 25.0 * s)
          << TAVO_IS_versionName(c.version) << " mode " << c.mode << " board " << board;
      // The getter also stores its result in r.fmSensitivity.
      EXPECT_DOUBLE_EQ(r.fmSensitivity, 25.0 * s);
    }
  }
}

TEST_F(IsBoardTest, UnreadableSensitivityFileFallsBackTo250) {
  // Board 1 reads the file ending in b, and text that does not parse leaves the default of 250.
  root.write("/velmora/dev/vcosensb", "not a number\n");
  start(1, TAVO_IS_2E);
  EXPECT_EQ(TAVO_IS_getVcoSensitivity(&record(1, TAVO_IS_2E)), 250.0);
}

// ---- 1B frequency plan ------------------------------------------------------------------

TEST_F(IsBoardTest, PlanGPicksMultiplierAndClockAndTheBoardPutsOutTheLo) {
  struct Case {
    int64_t f;
    unsigned multiplier;
    double clock;
    double lo;  // after the 3.6 GHz clamp
  };
  // The multiplier rises from 1 to 2 at 1.1 GHz and is 4 at 3 GHz. Only 20 MHz uses the 500 MHz
  // clock, and 4 GHz is clamped to 3.6 GHz.
  const Case cases[] = {
      {20000000, 1, 5e8, 20e6},         {100000000, 1, 3e9, 100e6},     {1099999999, 1, 3e9, 1099999999.0},
      {1100000000, 2, 3e9, 1.1e9},      {2509999999, 2, 3e9, 2509999999.0}, {3000000000, 4, 3e9, 3e9},
      {3599999999, 4, 3e9, 3599999999.0}, {4000000000, 4, 3e9, 3.6e9},
  };
  IsBoardModel* m = start(0, TAVO_IS_1B);
  TAVO_IS& r = record(0, TAVO_IS_1B);
  for (const Case& c : cases) {
    const vlfreq f = hz(c.f);
    ASSERT_EQ(TAVO_IS_setFrequency(&r, &f, 1), 0);
    const IsBoardModel::State s = m->state();
    EXPECT_EQ(s.ddsMultiplier, c.multiplier) << c.f;
    EXPECT_EQ(s.ddsClock, c.clock) << c.f;
    EXPECT_FALSE(s.ddsDivider);
    // One tuning-word step at the DDS, times the multiplier.
    EXPECT_NEAR(m->loFrequency(), c.lo, c.clock / 4294967296.0 * c.multiplier) << c.f;
  }
  // The last case requested 4 GHz, so the clamp is seen in the record's own frequency field.
  EXPECT_EQ(r.frequency.whole, 3600000000);  // the clamp acts on the stored copy
}

TEST_F(IsBoardTest, PlanGRoundingClearsTheLowWordBits) {
  IsBoardModel* m = start(0, TAVO_IS_1B);
  TAVO_IS& r = record(0, TAVO_IS_1B);
  ASSERT_EQ(TAVO_IS_enableFrequencyRounding(&r), 0);
  // 100 MHz on the 3 GHz clock in mode 1: 7 plus five halvings down to 6 MHz.
  const vlfreq f = hz(100000000);
  ASSERT_EQ(TAVO_IS_setFrequency(&r, &f, 1), 0);
  // The low 12 bits of the tuning word are cleared, but some bit within the low 13 remains set, so
  // the grain is exactly 4096 steps.
  EXPECT_EQ(m->ad9914()->ftw() & 0xFFFu, 0u);
  EXPECT_NE(m->ad9914()->ftw() & 0x1FFFu, 0u);  // not coarser than asked
  // The tolerance of 2048 steps, half that grain, is about 1430 Hz on a 3 GHz clock.
  EXPECT_NEAR(m->loFrequency(), 100e6, 2048 * 3e9 / 4294967296.0);
}

TEST_F(IsBoardTest, DdsOutputDividerPutsTheHmc988InThePath) {
  IsBoardModel* m = start(0, TAVO_IS_1B);
  TAVO_IS& r = record(0, TAVO_IS_1B);
  // The division ratio is set before enabling, and enabling then routes the DDS through the
  // HMC988: 100 MHz / 4 = 25 MHz.
  ASSERT_EQ(TAVO_IS_setDdsOutputDivider(&r, 4), 0);
  ASSERT_EQ(TAVO_IS_enableDdsOutputDivider(&r), 0);
  EXPECT_TRUE(m->state().ddsDivider);
  EXPECT_TRUE(m->hmc988()->enabled());
  EXPECT_NEAR(m->loFrequency(), 25e6, 1.0);
  // Disabling bypasses the HMC988 and restores the undivided 100 MHz.
  ASSERT_EQ(TAVO_IS_disableDdsOutputDivider(&r), 0);
  EXPECT_FALSE(m->hmc988()->enabled());
  EXPECT_NEAR(m->loFrequency(), 100e6, 1.0);
}

// ---- Locking ------------------------------------------------------------------------------

TEST_F(IsBoardTest, TwoThreadsChangingDifferentBitsLoseNone) {
  IsBoardModel* m = start(0, TAVO_IS_1B);
  TAVO_IS& r = record(0, TAVO_IS_1B);
  // kRounds is even, so each thread's last iteration has i = 199, which is odd.
  constexpr int kRounds = 200;
  std::thread a([&] {
    // The final call sets multiplier 2.
    for (int i = 0; i < kRounds; ++i) TAVO_IS_setDdsOutputMultiplier(&r, i % 2 ? 2 : 1);
  });
  std::thread b([&] {
    for (int i = 0; i < kRounds; ++i) {
      // The final call selects the 10 MHz OCXO output.
      if (i % 2)
        TAVO_IS_setOutputSourceOcxo10MHz(&r);
      else
        TAVO_IS_setOutputSourceDds(&r);
    }
  });
  a.join();
  b.join();
  const IsBoardModel::State s = m->state();
  // The expected final state holds only if neither thread's read-modify-write of the shared
  // register image overwrote the other's bits.
  EXPECT_EQ(s.ddsMultiplier, 2u);
  EXPECT_TRUE(s.ocxoOutput);
  EXPECT_EQ(s.referenceMode, 1);  // the routing bits survived both
  // After the race the driver's cached bytes must still match what the board latched.
  EXPECT_EQ(std::vector<uint8_t>(r.sri.image, r.sri.image + r.sri.count), m->image());
}

// ---- Print ------------------------------------------------------------------------------------

TEST_F(IsBoardTest, PrintInfoListsTheVersionsChipsOnly) {
  start(0, TAVO_IS_2C);
  testing::internal::CaptureStdout();
  TAVO_IS_printInfo(&record(0, TAVO_IS_2C));
  const std::string out = testing::internal::GetCapturedStdout();
  // rfind with position 0 tests that the output starts with the prefix.
  EXPECT_EQ(out.rfind("TAVO_IS: ", 0), 0u);
  // These are exactly the 2C start-up chips, plus sri, each printed after two tabs.
  for (const char* label : {"sri", "ad7940_ref", "ad7940_vco", "ad5640_ref", "ad5640_div", "ad9912"})
    EXPECT_NE(out.find(std::string("\t\t") + label + ": "), std::string::npos) << label;
  // Chips that other versions carry must not appear for 2C.
  for (const char* label : {"ad9914", "hmc988", "adf5355", "ad8402_pll", "ad5643_ref", "ad9164_dds", "ad7940_pd"})
    EXPECT_EQ(out.find(std::string("\t\t") + label + ": "), std::string::npos) << label;
}

}  // namespace
