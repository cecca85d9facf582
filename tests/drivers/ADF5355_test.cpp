/*
 * Checks the ADF5355 synthesizer driver against its chip model. A second slave at kReadSlave
 * records reads and replays queued read-back bytes. Each register word is four bytes on the wire,
 * most significant first, and its low nibble is the register number, which regs() extracts. The
 * driver keeps images of R0 to R12 in syn->reg, and kInitImages lists init's words in bus order,
 * R12 first, so reg[n] equals kInitImages[12 - n]. SetUp switches to the virtual clock, on which
 * the tests measure the driver's waits, and runs init before clearing the log.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "drivers/ADF5355.h"
#include "platform/clock.h"
#include "tests/drivers/driver_fixture.h"
#include "sim/chips/model_ADF5355.h"

namespace {

constexpr unsigned kSlave = 212;
constexpr unsigned kReadSlave = 213;
constexpr double kRef = 10e6;  // the IS board's reference at the phase detector

// The low nibble of these words counts down from 0xC to 0x0.
const std::vector<uint32_t> kInitImages = {0xFFFF041C, 0x0061300B, 0x00C0037A, 0x05190A29, 0x102D0428,
                                           0x10000007, 0x15000046, 0x00800025, 0x00008024, 0x00000003,
                                           0x00000002, 0x00000001, 0x00201900};

class ADF5355Test : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    platform_clock_use_virtual(true);
    bus.attach(kSlave, &model);
    bus.attach(kReadSlave, &readBack);
    ASSERT_EQ(ADF5355_init(syn, kSlave), 0);
    bus.clearLog();
  }
  // Register words in bus order; "U" marks an I/O update.
  std::vector<uint32_t> words() const {
    std::vector<uint32_t> out;
    for (const Bytes& b : writes(kSlave)) {
      EXPECT_EQ(b.size(), 4u);
      out.push_back(static_cast<uint32_t>(ChipModel::wireValue(b)));
    }
    return out;
  }
  std::vector<unsigned> regs() const {
    std::vector<unsigned> out;
    for (uint32_t w : words()) out.push_back(w & 0xF);
    return out;
  }
  std::unique_ptr<ADF5355> rec = std::make_unique<ADF5355>();
  ADF5355* syn = rec.get();
  ADF5355Model model;
  SpiRecorder readBack;
};

TEST_F(ADF5355Test, InitWritesTheThirteenImagesFromR12DownToR0) {
  ADF5355 d;
  memset(&d, 0x5A, sizeof d);
  EXPECT_EQ(ADF5355_init(&d, kSlave), 0);
  // Init writes all thirteen images and issues no update.
  EXPECT_EQ(words(), kInitImages);
  auto w = writes(kSlave);
  EXPECT_EQ(w.front(), (Bytes{0xFF, 0xFF, 0x04, 0x1C}));
  EXPECT_EQ(w.back(), (Bytes{0x00, 0x20, 0x19, 0x00}));
  for (const auto& e : transfers()) EXPECT_EQ(e.mode, 0u);
  EXPECT_EQ(bus.ioUpdates(), 0);
  EXPECT_EQ(d.readAddress, 0u);
  EXPECT_EQ(d.ioupdate, 0);
  EXPECT_EQ(d.readConf, 0);
  EXPECT_EQ(d.lutRows, 0u);
  EXPECT_EQ(d.mod1, 0u);
  EXPECT_EQ(d.chosen.core, 0u);
  for (int n = 0; n < ADF5355_REGS; ++n) EXPECT_EQ(d.reg[n], kInitImages[12 - n]) << "R" << n;
  // R0 0x00201900 carries INT 0x190 = 400 at bit 4.
  EXPECT_EQ(model.intValue(), 400u);
  EXPECT_EQ(model.rCounter(), 1u);
  EXPECT_FALSE(model.doubler());
  EXPECT_TRUE(model.rfAEnabled());
  EXPECT_TRUE(model.rfBEnabled());
  EXPECT_FALSE(model.poweredDown());
  EXPECT_EQ(model.outputDivider(), 1u);
  EXPECT_EQ(model.calibrations(), 2);
}

TEST_F(ADF5355Test, IoUpdateFlagAddsAnUpdateAfterEveryWrite) {
  // With the flag set, each of the 13 writes is followed by an update, 26 log entries in all.
  ASSERT_EQ(ADF5355_initIoupdate(syn, kSlave, kReadSlave, 1), 0);
  EXPECT_EQ(words().size(), 13u);
  EXPECT_EQ(bus.ioUpdates(), 13);
  auto log = bus.log();
  ASSERT_EQ(log.size(), 26u);
  for (size_t i = 0; i < log.size(); i += 2) {
    EXPECT_EQ(log[i].request, VLKO_WRITE);
    EXPECT_EQ(log[i + 1].request, VLKO_IOUPDATE);
  }
  bus.clearLog();
  uint32_t image = 0x12345675;
  EXPECT_EQ(ADF5355_writeRegisterSync(syn, &image), 0);
  // applyPresetSync writes the R6 image alone, without an update.
  EXPECT_EQ(ADF5355_applyPresetSync(syn), 0);
  EXPECT_EQ(bus.ioUpdates(), 13) << "the Sync writes leave the update out";
  EXPECT_EQ(words(), (std::vector<uint32_t>{0x12345675, syn->reg[6]}));
}

TEST_F(ADF5355Test, SelectVcoProgramsTheDivideRatioAtTenMegahertz) {
  struct Case {
    int64_t f;
    uint32_t intPart, frac1;
  } cases[] = {
      {5005000000, 500, 0x800000},
      {3400000000, 340, 0},
      {6800000000, 680, 0},
      {4123456789, 412, 5799529},
      {7250000001, 725, 1},
  };
  for (const Case& c : cases) {
    // Worked cases: 5005 MHz / 10 MHz = 500.5 gives INT 500 and FRAC1 0.5 * 2^24 = 0x800000.
    // 7250000001 Hz leaves 1 Hz, and 1 * 2^24 / 10^7 gives FRAC1 1.
    SCOPED_TRACE(c.f);
    bus.clearLog();
    const uint64_t t0 = platform_clock_ns();
    // Each call writes R10, then R1 with FRAC1 << 4 | 1, then R0 with INT << 4 and bit 21 set, and
    // it waits at least 10 ms.
    EXPECT_EQ(ADF5355_selectVco(syn, hz(c.f)), 0);
    EXPECT_GE(platform_clock_ns() - t0, 10000000u);
    auto w = words();
    ASSERT_EQ(w.size(), 3u);
    EXPECT_EQ(w[0], syn->reg[10]);
    EXPECT_EQ(w[0], kInitImages[2]);
    EXPECT_EQ(w[1], (c.frac1 << 4) | 1u);
    EXPECT_EQ(w[2], 0x00200000u | (c.intPart << 4));
    EXPECT_EQ(syn->frequency.whole, c.f);
    EXPECT_EQ(syn->fPfd.whole, 10000000);
    EXPECT_EQ(syn->mod1, 1u << 24);
    EXPECT_EQ(syn->mod2, 1u);
    EXPECT_EQ(syn->reg[2], (1u << 4) | 2u) << "MOD2 set in the image, not written";
    EXPECT_EQ(model.intValue(), c.intPart);
    EXPECT_EQ(model.frac1(), c.frac1);
    // The model's VCO must lie within one FRAC1 step, 10 MHz / 2^24, of the requested frequency.
    EXPECT_NEAR(model.vco(kRef), double(c.f), kRef / 16777216.0);
  }
  EXPECT_EQ(syn->reg[4], 0x8024u) << "R counter 1, no doubler";
}

TEST_F(ADF5355Test, SelectVcoRefusesRatiosOutsideTheIntField) {
  for (int64_t f : {int64_t{-10000000}, int64_t{655360000000}, INT64_MAX}) {
    SCOPED_TRACE(f);
    // A negative frequency, or one whose INT reaches 65536 (655.36 GHz at 10 MHz), is refused with
    // -224. Nothing is written and the stored frequency stays 0.
    EXPECT_EQ(ADF5355_selectVco(syn, hz(f)), -224);
    EXPECT_TRUE(words().empty());
    EXPECT_EQ(syn->frequency.whole, 0);
  }
  // 655359999999 Hz is just under the limit and gives INT 65535.
  EXPECT_EQ(ADF5355_selectVco(syn, hz(655359999999ll)), 0);
  EXPECT_EQ(model.intValue(), 65535u);
}

TEST_F(ADF5355Test, OutputDivider) {
  const uint32_t good[] = {1, 2, 4, 8, 16, 32, 64};
  for (uint32_t code = 0; code < 7; ++code) {
    bus.clearLog();
    ADF5355_setRfDvidier(syn, good[code]);
    // The divider code is log2 of the divider, in bits 21 to 23 of R6.
    EXPECT_EQ(words(), (std::vector<uint32_t>{(kInitImages[6] & ~(7u << 21)) | (code << 21)}));
    EXPECT_EQ(model.outputDivider(), good[code]);
  }
  ADF5355_setRfDvidier(syn, 8);
  bus.clearLog();
  for (uint32_t bad : {0u, 3u, 128u}) {
    ADF5355_setRfDvidier(syn, bad);
    // Unsupported dividers write nothing and the preset returns -224; R6 keeps code 3 from divider
    // 8.
    EXPECT_EQ(ADF5355_presetRfDvidier(syn, bad), -224);
  }
  EXPECT_TRUE(words().empty());
  EXPECT_EQ((syn->reg[6] >> 21) & 7, 3u);
  ASSERT_EQ(ADF5355_selectVco(syn, hz(6000000000)), 0);
  // 6 GHz divided by 8 gives 750 MHz at output A.
  EXPECT_DOUBLE_EQ(model.outputA(kRef), 750e6);
}

TEST_F(ADF5355Test, OutputPowerEnablesAndPowerDown) {
  struct Case {
    const char* name;
    int (*op)(ADF5355*);
    unsigned reg;
    uint32_t image;
  } cases[] = {
      {"gain 2", [](ADF5355* s) { return ADF5355_setRfOutAOutputGain(s, 2); }, 6, 0x15000066},
      {"gain 3", [](ADF5355* s) { return ADF5355_setRfOutAOutputGain(s, 3); }, 6, 0x15000076},
      {"A off", ADF5355_disableRfOutA, 6, 0x15000006},
      {"A on", ADF5355_enableRfOutA, 6, 0x15000046},
      {"B off", ADF5355_disableRfOutB, 6, 0x15000446},
      {"B on", ADF5355_enableRfOutB, 6, 0x15000046},
      {"power down", ADF5355_powerDown, 4, 0x8064},
      {"power up", ADF5355_powerUp, 4, 0x8024},
  };
  // Output gain is bits 4 and 5 of R6 (2 gives 0x66, 3 gives 0x76), output A enable is bit 6,
  // turning output B off sets bit 10, and power down sets bit 6 of R4 (0x8024 to 0x8064).
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from fresh init images, so only its own bits differ from 0x15000046 or
    // 0x8024.
    ASSERT_EQ(ADF5355_init(syn, kSlave), 0);
    bus.clearLog();
    EXPECT_EQ(c.op(syn), 0);
    EXPECT_EQ(words(), (std::vector<uint32_t>{c.image}));
    EXPECT_EQ(model.reg(c.reg), c.image);
  }
  ADF5355_disableRfOutB(syn);
  ADF5355_powerDown(syn);
  EXPECT_FALSE(model.rfBEnabled());
  EXPECT_TRUE(model.poweredDown());
  bus.clearLog();
  // Gain 4 does not fit the two-bit field and is refused with -224.
  EXPECT_EQ(ADF5355_setRfOutAOutputGain(syn, 4), -224);
  EXPECT_EQ(ADF5355_presetRfOutAOutputGain(syn, 4), -224);
  EXPECT_TRUE(words().empty());
}

TEST_F(ADF5355Test, PresetsChangeR6WithoutWriting) {
  EXPECT_EQ(ADF5355_presetRfDvidier(syn, 4), 0);
  EXPECT_EQ(ADF5355_presetRfOutAOutputGain(syn, 1), 0);
  EXPECT_EQ(ADF5355_presetDisableRfOutA(syn), 0);
  EXPECT_EQ(ADF5355_presetDisableRfOutB(syn), 0);
  EXPECT_TRUE(words().empty());
  // Starting from 0x15000046, divider code 2 (0x400000), gain 1 (0x10), output A off and output B
  // off (0x400) give 0x15400416.
  EXPECT_EQ(syn->reg[6], 0x15400416u);
  EXPECT_EQ(ADF5355_presetEnableRfOutA(syn), 0);
  EXPECT_EQ(ADF5355_presetEnableRfOutB(syn), 0);
  EXPECT_EQ(ADF5355_applyPresetSync(syn), 0);
  // Enabling both outputs sets 0x40 and clears 0x400, and the sync apply writes the single R6
  // word.
  EXPECT_EQ(words(), (std::vector<uint32_t>{0x15400056}));
}

TEST_F(ADF5355Test, FailedWriteReturnsMinus200) {
  testing::internal::CaptureStderr();
  failNextTransfer();
  EXPECT_EQ(ADF5355_disableRfOutA(syn), -200);
  // The image keeps the change although the frame was lost.
  EXPECT_EQ(syn->reg[6], 0x15000006u);
  failNextTransfer();
  EXPECT_EQ(ADF5355_init(syn, kSlave), 0) << "only the R0 write counts";
  failNextTransfer(VLKO_WRITE);
  // A failed write inside selectVco still yields 0, with nothing on standard error.
  EXPECT_EQ(ADF5355_selectVco(syn, hz(5000000000)), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // a failed read-back yields 0, never stale bytes
  syn->readAddress = kReadSlave;
  readBack.queueRead({0x12, 0x34, 0x56, 0x78});
  uint32_t word = 0xFFFFFFFF;
  failNextTransfer(VLKO_READ);
  EXPECT_EQ(ADF5355_readRegister(syn, &word), -200);
  EXPECT_EQ(word, 0u);
  // The queued bytes survive the failed read and arrive on the next one.
  EXPECT_EQ(ADF5355_readRegister(syn, &word), 0);
  EXPECT_EQ(word, 0x12345678u);
}

class ADF5355LutTest : public ADF5355Test {
 protected:
  // Copies the rows into syn->lut from index 0 and sets lutRows to their count.
  void fill(std::initializer_list<ADF5355_LutRow> rows) {
    int i = 0;
    for (const auto& r : rows) syn->lut[i++] = r;
    syn->lutRows = static_cast<uint16_t>(i);
  }
  static ADF5355_LutRow row(uint64_t f, uint8_t core, uint8_t band, uint8_t bias, uint8_t start) {
    ADF5355_LutRow r{};
    r.frequency = f;
    r.core = core;
    r.band = band;
    r.bias = bias;
    r.startBand = start;
    return r;
  }
  // R11 bands of the written R11 words.
  std::vector<unsigned> r11Bands() const {
    std::vector<unsigned> out;
    for (uint32_t w : words())
      if ((w & 0xF) == 11) out.push_back((w >> 4) & 0xFF);
    return out;
  }
};

TEST_F(ADF5355LutTest, EmptyTableProgramsTheFrequencyDirectly) {
  // With lutRows 0, the preset programs the frequency the same way selectVco does, and apply has
  // no row to write.
  ASSERT_EQ(ADF5355_selectVco(syn, hz(5005000000)), 0);
  auto direct = words();
  bus.clearLog();
  EXPECT_EQ(ADF5355_presetLutFrequency(syn, hz(5005000000)), 0);
  EXPECT_EQ(words(), direct);
  EXPECT_EQ(ADF5355_applyLutFrequency(syn), 0);
  EXPECT_EQ(words(), direct) << "nothing applied without a table";
}

TEST_F(ADF5355LutTest, SearchFindsTheLastRowAtOrBelowTheFrequency) {
  std::vector<ADF5355_LutRow> rows;
  // The 700 rows are 5 MHz apart, starting at 3.4 GHz. Each row's core, band and bias follow its
  // index, so the chosen row can be identified.
  for (unsigned i = 0; i < 700; ++i) rows.push_back(row(3400000000ull + 5000000ull * i, 1 + i % 4, i % 256, i % 16, 3));
  for (size_t i = 0; i < rows.size(); ++i) syn->lut[i] = rows[i];
  syn->lutRows = 700;
  struct Case {
    int64_t f;
    unsigned idx;
  } cases[] = {{3400000000, 0}, {3399999999, 0}, {3404999999, 0}, {3405000000, 1},
               {5000000000, 320}, {6895000000, 699}, {9000000000, 699}, {-1, 0}};
  // 5 GHz is (5e9 - 3.4e9) / 5e6 = 320 rows up. Frequencies below the first row, including -1,
  // take row 0, and those above the last row take row 699.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.f);
    syn->chosen = ADF5355_LutRow{};
    EXPECT_EQ(ADF5355_presetLutFrequency(syn, hz(c.f)), 0);
    EXPECT_EQ(syn->frequency.whole, c.f);
    EXPECT_EQ(syn->chosen.core, rows[c.idx].core);
    EXPECT_EQ(syn->chosen.band, rows[c.idx].band);
    EXPECT_EQ(syn->chosen.bias, rows[c.idx].bias);
    EXPECT_EQ(syn->chosen.startBand, 3u);
  }
  EXPECT_TRUE(words().empty()) << "the search writes nothing";
  EXPECT_EQ(ADF5355_applyLutFrequency(syn), 0);
  // Apply writes the chosen row as a single R11 word.
  EXPECT_EQ(words(), (std::vector<uint32_t>{(syn->reg[11])}));
  // The core field at bit 16 is one-hot, 1 << (core - 1).
  EXPECT_EQ((syn->reg[11] >> 16) & 0xF, 1u << (rows[0].core - 1));
}

TEST_F(ADF5355LutTest, PreAndPostApplyWalkTheBandsOfCoreOne) {
  fill({row(3400000000, 1, 50, 7, 10)});
  ASSERT_EQ(ADF5355_presetLutFrequency(syn, hz(3500000000)), 0);
  // For core 1, pre-apply writes only the start band.
  EXPECT_EQ(ADF5355_preApplyLutFrequency(syn), 0);
  EXPECT_EQ(r11Bands(), (std::vector<unsigned>{10}));
  bus.clearLog();
  EXPECT_EQ(ADF5355_postApplyLutFrequency(syn), 0);
  // Post-apply climbs from the start band in steps of 2, 4, 8 and 16: 10 becomes 12, 16, 24, 40,
  // and the final step is clipped to the row's band 50.
  EXPECT_EQ(r11Bands(), (std::vector<unsigned>{12, 16, 24, 40, 50}));
  // R11 ends with core 1 (1 << 16), bias 7 at bit 12 and band 50 at bit 4.
  EXPECT_EQ(syn->reg[11] & 0xFFFF0u, (1u << 16) | (7u << 12) | (50u << 4));

  struct Case {
    ADF5355_LutRow r;
    std::vector<unsigned> pre, post;
  } cases[] = {
      {row(0, 2, 50, 7, 10), {50}, {}},          // other cores: the row as it is
      {row(0, 1, 10, 7, 10), {10}, {}},          // already at the start band
      {row(0, 1, 13, 7, 10), {10}, {12, 13}},
      {row(0, 1, 5, 7, 10), {10}, {5}},           // below the start band
      {row(0, 1, 255, 7, 0), {0}, {2, 6, 14, 30, 46, 62, 78, 94, 110, 126, 142, 158, 174, 190, 206, 222, 238, 254, 255}},
  };
  // The steps stop doubling at 16: from 0 toward 255 the bands go 2, 6, 14, 30, then rise by 16 up
  // to 254, and the last write lands on 255. A target at or below the start band is reached in one
  // step, and other cores get the row's band at once with nothing after it.
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.r.band));
    fill({c.r});
    ASSERT_EQ(ADF5355_presetLutFrequency(syn, hz(1)), 0);
    bus.clearLog();
    ADF5355_preApplyLutFrequency(syn);
    EXPECT_EQ(r11Bands(), c.pre);
    bus.clearLog();
    ADF5355_postApplyLutFrequency(syn);
    EXPECT_EQ(r11Bands(), c.post);
  }
}

TEST_F(ADF5355LutTest, ManualConfigurationForcesCoreBiasAndBand) {
  const int calibrations = model.calibrations();
  EXPECT_EQ(ADF5355_manual(syn, 3, 9, 0xA5), 0);
  // Manual configuration writes R0 with auto-calibration off, then R10 and R11 twice with
  // different top bits in R10, then R2, R1 and R0.
  EXPECT_EQ(regs(), (std::vector<unsigned>{0, 10, 11, 10, 11, 2, 1, 0}));
  auto w = words();
  EXPECT_EQ(w[0], 0x00001900u) << "auto-calibration off";
  EXPECT_EQ(w[1] >> 29, 1u);
  EXPECT_EQ(w[3] >> 29, 3u);
  // Core 3 becomes the one-hot 4 << 16, bias 9 goes at bit 12 and band 0xA5 at bit 4, and the rest
  // of R11 is kept.
  EXPECT_EQ(w[2], (kInitImages[1] & ~0xFFFF0u) | (4u << 16) | (9u << 12) | (0xA5u << 4));
  EXPECT_EQ(model.calibrations(), calibrations) << "no calibration with a forced VCO";
  bus.clearLog();
  // Cores 0 and 9 are refused with -224 before any write.
  for (uint32_t core : {0u, 9u}) EXPECT_EQ(ADF5355_manual(syn, core, 1, 1), -224);
  EXPECT_TRUE(words().empty());

  ADF5355_setCore(syn, 4);
  ADF5355_setBiasb(syn, 2);
  ADF5355_setBand(syn, 17);
  EXPECT_EQ(ADF5355_setConfiguration(syn), 0);
  // With core 4 set as one-hot 0x8, bias 2 and band 17, setConfiguration places them in bits 4 to
  // 19 of R11.
  EXPECT_EQ((syn->reg[11] >> 4) & 0xFFFF, (0x8u << 12) | (2u << 8) | 17u);
  EXPECT_EQ(syn->reg[11] & 0xFFF0000Fu, kInitImages[1] & 0xFFF0000Fu) << "the other R11 bits kept";
}

TEST_F(ADF5355LutTest, ReadConfigurationReadsCoreBandAndBiasBack) {
  ASSERT_EQ(ADF5355_initIoupdate(syn, kSlave, kReadSlave, 0), 0);
  ADF5355_enableReadConfMode(syn);
  EXPECT_EQ(syn->readConf, 1);
  bus.clearLog();
  readBack.queueRead({0x5A, 0xB0, 0x00, 0x00});  // core 5, band 0xAB
  readBack.queueRead({0x00, 0xC0, 0x00, 0x00});  // bias 12
  const uint64_t t0 = platform_clock_ns();
  CaptureStdout();
  // The read sequence writes R10, R7, R4, R0, R7, R10 and R7, reads twice from the read slave in
  // mode 1, and takes at least 100 ms.
  EXPECT_EQ(ADF5355_readConfiguration(syn), 0);
  // The first read word gives the core from bits 28 to 31 and the band from bits 20 to 27; the
  // second gives the bias from bits 20 to 23.
  EXPECT_EQ(GetCapturedStdout(), "VCO configuration: Core -> 5    Bias -> 12   Band -> 171\n");
  EXPECT_GE(platform_clock_ns() - t0, 100000000u);
  EXPECT_EQ(regs(), (std::vector<unsigned>{10, 7, 4, 0, 7, 10, 7}));
  auto reads = bus.log(VLKO_READ);
  ASSERT_EQ(reads.size(), 2u);
  for (const auto& e : reads) {
    EXPECT_EQ(e.slave, int(kReadSlave));
    EXPECT_EQ(e.mode, 1u);
    EXPECT_EQ(e.board, 0u);
  }
  EXPECT_EQ(ADF5355_getCore(syn), 5u);
  EXPECT_EQ(ADF5355_getBand(syn), 0xABu);
  EXPECT_EQ(ADF5355_getBias(syn), 12u);
  // Afterwards R4 bits 27 to 29 hold 7 and R10 bits 26 to 28 hold 3.
  EXPECT_EQ((syn->reg[4] >> 27) & 7, 7u);
  EXPECT_EQ((syn->reg[10] >> 26) & 7, 3u);

  ADF5355_disableReadConfMode(syn);
  bus.clearLog();
  CaptureStdout();
  // With read-conf mode off, the stored values are printed without reading the chip.
  EXPECT_EQ(ADF5355_readConfiguration(syn), 0);
  EXPECT_EQ(GetCapturedStdout(), "VCO configuration: Core -> 5    Bias -> 12   Band -> 171\n");
  EXPECT_TRUE(bus.log(VLKO_READ).empty());
}

TEST_F(ADF5355LutTest, InitCoreAndBand) {
  // initCoreAndBand sends the thirteen init images, then R0 without auto-calibration, R10, R11
  // with the bias field cleared, and R10 again.
  EXPECT_EQ(ADF5355_initCoreAndBand(syn, kSlave, kReadSlave, 0), 0);
  auto w = words();
  ASSERT_EQ(w.size(), 17u);
  EXPECT_EQ(std::vector<uint32_t>(w.begin(), w.begin() + 13), kInitImages);
  EXPECT_EQ(w[13], 0x00001900u);
  EXPECT_EQ(w[14] >> 29, 3u);
  EXPECT_EQ(w[15], kInitImages[1] & ~0xF000u);
  EXPECT_EQ(w[16] >> 29, 1u);
}

TEST(ADF5355Text, PrintInBinaryAndInfo) {
  CaptureStdout();
  // printInBinary groups the bits by four, then prints fields taken from the top bits and the word
  // in decimal. The flag selects core and band (5 and 171) or the bias field (12).
  ADF5355_printInBinary(0x5AB00000, 1);
  ADF5355_printInBinary(0x00C00001, 0);
  EXPECT_EQ(GetCapturedStdout(),
            "0101 1010 1011 0000 0000 0000 0000 0000    5   171   1521483776\n"
            "0000 0000 1100 0000 0000 0000 0000 0001    12   12582913\n");
  EXPECT_EQ(adf5355_getFvcoMin(), 3400000000ull);
  auto rec = std::make_unique<ADF5355>();
  rec->address = 77;
  // The SPI clock goes to bit 18 of the address: 77 | 3 << 18 = 786509.
  ADF5355_setSpiClock(rec.get(), 3);
  char head[64];
  snprintf(head, sizeof head, "ADF5355: %p\n", static_cast<void*>(rec.get()));
  CaptureStdout();
  ADF5355_printInfo(rec.get());
  EXPECT_EQ(GetCapturedStdout(), std::string(head) + "\taddress = " + std::to_string(77u | (3u << 18)) + "\n\n");
}

}  // namespace
