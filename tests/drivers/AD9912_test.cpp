/*
 * Checks the AD9912 driver against its simulated model. SetUp attaches the model at kSlave, runs
 * AD9912_init for board 4, which sends nothing, and clears the log. Most tests compare the exact
 * frames each call writes, each frame its own plain transaction. The model tests show that written
 * values stay pending until Device_ioupdate, or until a register update with the update bit set.
 * The tuning word lives in the record's FTW: presets and calculations change it without bus
 * traffic, and the apply and set calls send it as one eight-byte frame.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "drivers/AD9912.h"
#include "tests/drivers/driver_fixture.h"
#include "foundation/vlhooks.h"
#include "sim/chips/model_AD9912.h"

namespace {

constexpr unsigned kSlave = 0x1A2;
constexpr double kPi = 3.14159265358979323846;

class AD9912Test : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    bus.attach(kSlave, &model);
    AD9912_init(&dds, kSlave, 4);
    bus.clearLog();
  }
  // Every frame must be its own transaction in mode 0 at the chip's address.
  void expectPlainFrames() const {
    for (const SpiLogEntry& e : transfers()) {
      EXPECT_EQ(e.slave, int(kSlave));
      EXPECT_EQ(e.mode, 0u);
      EXPECT_EQ(e.held, -1);
      EXPECT_FALSE(e.interleaved);
    }
  }
  AD9912Model model;
  AD9912 dds{};
};

TEST_F(AD9912Test, InitSendsNothing) {
  AD9912 d;
  // Filling the record with 0x5A shows that init sets each checked field itself.
  memset(&d, 0x5A, sizeof d);
  AD9912_init(&d, kSlave, 9);
  EXPECT_TRUE(bus.log().empty());
  // Init registers the slave's name with the bus.
  EXPECT_STREQ(vlspi_getSlaveName(kSlave), "AD9912");
  EXPECT_EQ(d.address, kSlave);
  EXPECT_EQ(d.board, 9u);
  EXPECT_EQ(d.power, 0xD0);
  EXPECT_EQ(d.ftw.width, 48u);
  EXPECT_EQ(d.ftw.ftw, 0u);
  EXPECT_EQ(d.ftw.in.whole, 0);
  d.power = 0x12;
  // setDefaultValues reloads the power image 0xD0 without sending it.
  AD9912_setDefaultValues(&d);
  EXPECT_EQ(d.power, 0xD0);
  EXPECT_TRUE(bus.log().empty());
}

TEST_F(AD9912Test, FramesOfEveryWrite) {
  // The cases run in order on one record, so each power image builds on the last. Power down sets
  // 0x02 in 0xD0 and power up clears it, the PLL adds 0x04, and the CMOS driver with argument 7
  // gives 0xD6.
  const struct {
    const char* what;
    std::function<int(AD9912*)> op;
    std::vector<Bytes> frames;
  } cases[] = {
      {"power down", AD9912_powerDown, {{0x00, 0x10, 0xD2}}},
      {"power up", AD9912_powerUp, {{0x00, 0x10, 0xD0}}},
      {"sysclk PLL on", [](AD9912* d) { return AD9912_enableSysclkPLL(d, 1); }, {{0x00, 0x10, 0xD4}}},
      {"sysclk PLL off", [](AD9912* d) { return AD9912_enableSysclkPLL(d, 0); }, {{0x00, 0x10, 0xD0}}},
      {"CMOS on", [](AD9912* d) { return AD9912_enableCMOSdriver(d, 7); }, {{0x00, 0x10, 0xD6}}},
      {"CMOS off", [](AD9912* d) { return AD9912_enableCMOSdriver(d, 0); }, {{0x00, 0x10, 0xD0}}},
      {"FSC", [](AD9912* d) { return AD9912_setFsc(d, 0x1FF); }, {{0x24, 0x0C, 0x01, 0xFF}}},
      {"phase", [](AD9912* d) { return AD9912_setPhase_sync(d, kPi / 2); }, {{0x21, 0xAD, 0x10, 0x00}}},
      {"word",
       [](AD9912* d) {
         // 123456789 Hz over 1 GHz times 2^48 gives this word, and all 48 bits go out most
         // significant byte first after the two instruction bytes.
         const uint64_t w = 0x1F9ADD373963;
         return AD9912_applyFtwOnly(d, &w);
       },
       {{0x61, 0xAB, 0x1F, 0x9A, 0xDD, 0x37, 0x39, 0x63}}},
      {"word by value", [](AD9912* d) { return AD9912_setFtw(d, 0xFFFF123456789ABC); },
       {{0x61, 0xAB, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}}},
      {"fast 16 bits",
       [](AD9912* d) {
         // Only the top 16 bits of the 48-bit word, 0x1F9A, are sent, in a two-byte frame.
         const uint64_t w = 0x1F9ADD373963;
         return AD9912_applyFast16bitFtwOnly(d, &w);
       },
       {{0x21, 0xAB, 0x1F, 0x9A}}},
      {"single byte", [](AD9912* d) { return AD9912_sendByte(d, 0x0112, 0x34); }, {{0x00, 0x12, 0x34}}},
      {"register update", AD9912_RegisterUpdate, {{0x00, 0x05, 0x00}}},
      {"soft reset", AD9912_resetSpi, {{0x00, 0x00, 0x24}, {0x00, 0x00, 0x00}}},
  };
  // The by-value word sends only its low 48 bits, 0x123456789ABC. The single byte to 0x0112 goes
  // out with only the low address byte, which is also what byteRegister keeps.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bus.clearLog();
    EXPECT_EQ(c.op(&dds), 0);
    EXPECT_EQ(writes(), c.frames);
    expectPlainFrames();
  }
  EXPECT_EQ(dds.fsc, 0x1FF);
  EXPECT_EQ(dds.phase, 4096);
  EXPECT_EQ(dds.byteRegister, 0x12u);
  EXPECT_EQ(dds.byteData, 0x34);
  EXPECT_EQ(dds.ftw.ftw, 0x1F9ADD373963u);  // the fast write stores the whole word
}

TEST_F(AD9912Test, UpdateAndResetBytesComeFromTheRecord) {
  dds.update = 0x101;  // low 8 bits used
  dds.reset = 0x18;
  EXPECT_EQ(AD9912_RegisterUpdate(&dds), 0);
  // The first reset frame ORs 0x24 into the reset byte, 0x18 | 0x24 = 0x3C, and the second sends
  // the byte alone; the record keeps 0x18.
  EXPECT_EQ(AD9912_resetSpi(&dds), 0);
  EXPECT_EQ(writes(), (std::vector<Bytes>{{0x00, 0x05, 0x01}, {0x00, 0x00, 0x3C}, {0x00, 0x00, 0x18}}));
  EXPECT_EQ(dds.reset, 0x18u);
}

TEST_F(AD9912Test, PhaseIsFoldedIntoOneTurn) {
  // A full turn is 16384 counts, so π/2 is 4096 and −π/2 folds to 16384 − 4096 = 12288. −7π folds
  // to half a turn, 8192, and 2π − 0.001 is about 16384 − 2.6, truncated to 16381. NaN and 1e-9
  // both give 0.
  const struct {
    double radians;
    uint16_t word;
  } cases[] = {
      {0.0, 0},           {kPi / 2, 4096},      {kPi, 8192},     {-kPi / 2, 12288},
      {2 * kPi, 0},       {5 * kPi / 2, 4096},  {-7 * kPi, 8192}, {std::nan(""), 0},
      {1e-9, 0},          {2 * kPi - 1e-3, 16381},
  };
  for (const auto& c : cases) {
    bus.clearLog();
    EXPECT_EQ(AD9912_setPhase_sync(&dds, c.radians), 0);
    EXPECT_EQ(dds.phase, c.word) << c.radians;
    EXPECT_EQ(writes(), (std::vector<Bytes>{{0x21, 0xAD, uint8_t(c.word >> 8), uint8_t(c.word)}}));
  }
  dds.phase = 4096;
  // getPhase maps the stored word back to radians.
  EXPECT_DOUBLE_EQ(AD9912_getPhase(&dds), kPi / 2);
}

TEST_F(AD9912Test, SetOutputComputesAndWritesTheWord) {
  // presetDDSIn stores the input without a frame; setDDSOut computes the word and sends it.
  AD9912_presetDDSIn(&dds, hz(1000000000));
  EXPECT_EQ(AD9912_setDDSOut(&dds, hz(123456789)), 0);
  EXPECT_EQ(writes(), (std::vector<Bytes>{{0x61, 0xAB, 0x1F, 0x9A, 0xDD, 0x37, 0x39, 0x63}}));
  vlfreq f;
  AD9912_getDDSOut(&f, &dds);
  EXPECT_EQ(f.whole, 123456789);
  AD9912_getDDSIn(&f, &dds);
  EXPECT_EQ(f.whole, 1000000000);

  bus.clearLog();
  // Changing the input recomputes the word for the stored 123456789 Hz output, giving about a
  // third of the old word, and sends it.
  EXPECT_EQ(AD9912_setDDSIn(&dds, hz(3000000000)), 0);
  uint64_t w;
  AD9912_getFtwOnly(&dds, &w);
  EXPECT_EQ(w, 0x0A88F467BDCBu);
  EXPECT_EQ(writes(), (std::vector<Bytes>{{0x61, 0xAB, 0x0A, 0x88, 0xF4, 0x67, 0xBD, 0xCB}}));
}

TEST_F(AD9912Test, PresetsAndCalculationSendNothing) {
  AD9912_presetDDSIn(&dds, hz(1000000000));
  AD9912_presetDDSOut(&dds, hz(125000000));
  // Presets leave the word untouched until calculatePreset; 125 MHz over 1 GHz is one eighth of
  // 2^48.
  EXPECT_EQ(dds.ftw.ftw, 0u);
  AD9912_calculatePreset(&dds);
  EXPECT_EQ(dds.ftw.ftw, 0x1FFFFFFFFFFFu);  // one below 2^45

  FTW copy{};
  AD9912_presetDDSOut(&dds, hz(123456789));
  // calculateFtw can fill a separate FTW, copying the width and input, and it also accepts a null
  // target.
  AD9912_calculateFtw(&dds, &copy);
  EXPECT_EQ(copy.ftw, 0x1F9ADD373963u);
  EXPECT_EQ(copy.width, 48u);
  EXPECT_EQ(copy.in.whole, 1000000000);
  AD9912_calculateFtw(&dds, nullptr);

  const uint64_t w = 0x123;
  AD9912_presetFtwOnly(&dds, &w);
  EXPECT_EQ(dds.ftw.ftw, 0x123u);
  uint64_t lut = 0;
  // 100 MHz over 2^40 scaled to 56 bits is 100000000 * 2^56 / 2^40 = 100000000 << 16, and the
  // result also replaces the stored word.
  AD9912_getFtwLut(&dds, hz(100000000), uint64_t{1} << 40, &lut, 56);
  EXPECT_EQ(lut, uint64_t{100000000} << 16);
  EXPECT_EQ(dds.ftw.ftw, lut);
  EXPECT_TRUE(bus.log().empty());
}

TEST_F(AD9912Test, ApplyCopiesTheGivenRecord) {
  FTW other;
  FTW_init(&other, 48);
  // 100 MHz over 3 GHz is 2^48 / 30 = 0x088888888888.
  FTW_set(&other, hz(3000000000), hz(100000000));
  // applyFtw copies the whole record, including its input frequency, before sending.
  EXPECT_EQ(AD9912_applyFtw(&dds, &other), 0);
  EXPECT_EQ(dds.ftw.in.whole, 3000000000);
  EXPECT_EQ(writes(), (std::vector<Bytes>{{0x61, 0xAB, 0x08, 0x88, 0x88, 0x88, 0x88, 0x88}}));
  bus.clearLog();
  EXPECT_EQ(AD9912_applyFtw(&dds, nullptr), 0);  // the stored word again
  EXPECT_EQ(writes(), (std::vector<Bytes>{{0x61, 0xAB, 0x08, 0x88, 0x88, 0x88, 0x88, 0x88}}));
}

TEST_F(AD9912Test, FailedWritesPrintTheErrorBlockAndKeepTheImage) {
  const struct {
    const char* text;
    std::function<int(AD9912*)> op;
  } cases[] = {
      {"writing power mode failed for", AD9912_powerDown},
      {"writing FSC failed for", [](AD9912* d) { return AD9912_setFsc(d, 0x77); }},
      {"writing phase word failed for", [](AD9912* d) { return AD9912_setPhase_sync(d, kPi); }},
      {"writing FTW failed for", [](AD9912* d) { return AD9912_setFtw(d, 0x42); }},
      {"writing register update mode failed for", AD9912_RegisterUpdate},
      {"writing byte failed for", [](AD9912* d) { return AD9912_sendByte(d, 0x20, 1); }},
  };
  // Each failing write prints its block and returns nonzero, yet the image already holds the new
  // value and no frame is logged.
  for (const auto& c : cases) {
    failNextTransfer();
    CaptureStderr();
    EXPECT_NE(c.op(&dds), 0) << c.text;
    EXPECT_EQ(GetCapturedStderr(), errBlock(c.text, "AD9912", &dds, "4", kSlave));
  }
  EXPECT_EQ(dds.power, 0xD2);
  EXPECT_EQ(dds.fsc, 0x77);
  EXPECT_EQ(dds.phase, 8192);
  EXPECT_EQ(dds.ftw.ftw, 0x42u);
  EXPECT_TRUE(writes().empty());

  failNextTransfer();  // the first reset frame fails, the second still goes
  CaptureStderr();
  EXPECT_NE(AD9912_resetSpi(&dds), 0);
  EXPECT_EQ(GetCapturedStderr(), errBlock("writing register soft reset failed for", "AD9912", &dds, "4", kSlave));
  EXPECT_EQ(writes(), (std::vector<Bytes>{{0x00, 0x00, 0x00}}));
}

TEST_F(AD9912Test, SpiClockAndInfo) {
  // Only the field from bit 18 upward changes; the slave bits stay.
  dds.address = kSlave | (5u << 18);
  AD9912_setSpiClock(&dds, 0xA);
  EXPECT_EQ(dds.address, kSlave | (2u << 18));
  dds.power = 0xD2;
  CaptureStdout();
  AD9912_printInfo(&dds);
  char expect[256];
  // printInfo shows the board, the power image and the address of the embedded FTW.
  snprintf(expect, sizeof expect, "AD9912: %p\n\taddress = %u\n\tboard = 4\n\tpower = 0xD2\n\tFTW instance = %p\n\n",
           static_cast<void*>(&dds), dds.address, static_cast<void*>(&dds.ftw));
  EXPECT_EQ(GetCapturedStdout(), expect);
}

// The board's way of setting a frequency; the model takes the word only at
// the I/O update.
TEST_F(AD9912Test, ModelLatchesTheWordAtTheIoUpdate) {
  EXPECT_EQ(AD9912_powerUp(&dds), 0);
  EXPECT_EQ(AD9912_setFsc(&dds, 0x3FF), 0);
  AD9912_presetDDSIn(&dds, hz(1000000000));
  AD9912_presetDDSOut(&dds, hz(123456789));
  AD9912_calculatePreset(&dds);
  uint64_t w;
  AD9912_getFtwOnly(&dds, &w);
  // Rounding clears the low 8 bits, turning the trailing 0x63 into 0x00, so the pending word ends
  // in 00.
  FTW_roundToPattern(&w, 8, 0);
  EXPECT_EQ(AD9912_applyFtwOnly(&dds, &w), 0);

  EXPECT_EQ(model.pendingFtw(), 0x1F9ADD373900u);
  EXPECT_EQ(model.ftw(), 0u);
  // Nothing is latched yet, so the output is 0 Hz.
  EXPECT_EQ(model.outputFrequency(1e9), 0.0);
  EXPECT_TRUE(model.hasPending());

  Device_ioupdate();
  EXPECT_FALSE(model.hasPending());
  EXPECT_EQ(model.ftw(), 0x1F9ADD373900u);
  EXPECT_EQ(model.fsc(), 0x3FFu);
  EXPECT_EQ(model.power(), 0xD0u);
  EXPECT_FALSE(model.poweredDown());
  // 0x1F9ADD373900 / 2^48 * 1 GHz lies within 0.001 Hz of the target despite the cleared byte.
  EXPECT_NEAR(model.outputFrequency(1e9), 123456789.0, 0.001);
  EXPECT_EQ(model.badFrames(), 0);
  EXPECT_EQ(model.wrongModeFrames(), 0);

  AD9912_powerDown(&dds);
  EXPECT_FALSE(model.poweredDown());  // pending
  Device_ioupdate();
  EXPECT_TRUE(model.poweredDown());
  EXPECT_EQ(model.outputFrequency(1e9), 0.0);
}

TEST_F(AD9912Test, ModelPhaseUpdateRegisterAndSoftReset) {
  AD9912_setPhase_sync(&dds, kPi);
  AD9912_setFtw(&dds, 0x123456789ABC);
  EXPECT_EQ(model.phase(), 0u);
  dds.update = 1;  // the chip's own update bit latches like the I/O update
  AD9912_RegisterUpdate(&dds);
  EXPECT_EQ(model.phase(), 8192u);
  EXPECT_EQ(model.ftw(), 0x123456789ABCu);
  EXPECT_EQ(model.updates(), 1);

  // A soft reset clears the model's latched word.
  AD9912_resetSpi(&dds);
  EXPECT_EQ(model.softResets(), 1);
  EXPECT_EQ(model.ftw(), 0u);

  // One instruction per byte count, several in one transaction.
  const uint8_t wire[] = {0x00, 0x10, 0xC0, 0x21, 0xAB, 0xAA, 0xBB, 0x61, 0xA9, 0x11, 0x22, 0x33, 0x44};
  // Three frames share one transaction: power 0xC0, then AA BB, then 11 22 33 44. The last two
  // together form the word 0xAABB11223344.
  bus.write(kSlave, 0, 0, wire, sizeof wire);
  bus.ioUpdate();
  EXPECT_EQ(model.power(), 0xC0u);
  EXPECT_EQ(model.ftw(), 0xAABB11223344u);
  EXPECT_EQ(model.badFrames(), 0);

  const uint8_t cut[] = {0x24, 0x0C, 0x01};  // two bytes announced, one sent
  // The model counts this short frame as bad.
  bus.write(kSlave, 0, 0, cut, sizeof cut);
  const uint8_t inverted[] = {0x00, 0x10, 0x00};
  // Mode 1 instead of 0 makes this a wrong-mode frame; neither rejected frame changes the power
  // byte.
  bus.write(kSlave, 1, 0, inverted, sizeof inverted);
  bus.ioUpdate();
  EXPECT_EQ(model.badFrames(), 1);
  EXPECT_EQ(model.wrongModeFrames(), 1);
  EXPECT_EQ(model.power(), 0xC0u);
}

}  // namespace
