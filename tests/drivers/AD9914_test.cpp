/*
 * Drives the AD9914 driver against a chip model on the simulated SPI bus and checks the frames it
 * sends, its return codes and the model state they produce. The fixture attaches a TimedModel at
 * kSlave, runs AD9914_init once and clears the bus log, so each test sees only its own traffic. A
 * register frame is five bytes: a register byte, then a 32-bit value sent most significant byte
 * first. regWrites() decodes these frames into pairs. Writes stay pending in the model until
 * Device_ioupdate() latches them, so tests of model output call it after the driver calls.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include "drivers/AD9914.h"
#include "platform/clock.h"
#include "tests/drivers/driver_fixture.h"
#include "foundation/vlhooks.h"
#include "sim/chips/model_AD9914.h"
#include "foundation/printd.h"

namespace {

constexpr unsigned kSlave = 0x0D4;

// The model, with the process time of every frame and update.
class TimedModel : public AD9914Model {
 public:
  // Tags each frame as "W" plus its first byte in decimal, which is the register number, so a CFR4
  // frame reads "W3". The event is recorded before the base model processes the frame.
  void write(const SpiXfer& x, const uint8_t* wire, size_t n) override {
    events.emplace_back(std::string("W") + std::to_string(wire[0]), platform_clock_ns());
    AD9914Model::write(x, wire, n);
  }
  void ioUpdate() override {
    events.emplace_back("U", platform_clock_ns());
    AD9914Model::ioUpdate();
  }
  // Tag and virtual-clock time of each frame and update, in arrival order. Tests clear it after
  // setup so that only the calls under test remain.
  std::vector<std::pair<std::string, uint64_t>> events;
};

class AD9914Test : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    bus.attach(kSlave, &model);
    EXPECT_EQ(AD9914_init(&dds, kSlave), 0);
    // Clearing here keeps init's four control-register frames out of every test's expectations.
    bus.clearLog();
  }
  // Debug prints to standard output, for the tests that read them.
  static void debugToStdout() {
    debugEnabled = 1;
    debugTarget = 0;
  }
  // (register, value) of every write that reached the bus, in order.
  std::vector<std::pair<unsigned, uint32_t>> regWrites() const {
    std::vector<std::pair<unsigned, uint32_t>> out;
    for (const Bytes& w : writes(kSlave)) {
      EXPECT_EQ(w.size(), 5u);
      // Each frame must be exactly five bytes; e.g. {0x00, 0x00, 0x01, 0x00, 0xC8} becomes (0,
      // 0x000100C8).
      out.emplace_back(w[0], uint32_t(ChipModel::wireValue(&w[1], 4)));
    }
    return out;
  }
  void expectPlainFrames() const {
    // Every transfer of the test must be a plain mode-0 frame, with held at -1 and no
    // interleaving.
    for (const SpiLogEntry& e : transfers()) {
      EXPECT_EQ(e.mode, 0u);
      EXPECT_EQ(e.held, -1);
      EXPECT_FALSE(e.interleaved);
    }
  }
  TimedModel model;
  AD9914 dds{};
};

using RegWrites = std::vector<std::pair<unsigned, uint32_t>>;

TEST_F(AD9914Test, InitZeroesTheRecordAndWritesTheControlRegisters) {
  AD9914 d;
  // Filling with 0x5A makes any field that init leaves unset show up instead of reading as zero.
  memset(&d, 0x5A, sizeof d);
  bus.clearLog();
  debugToStdout();
  CaptureStdout();
  EXPECT_EQ(AD9914_init(&d, kSlave), 0);
  // 212 is kSlave (0x0D4) in decimal.
  EXPECT_EQ(GetCapturedStdout(), "AD9914_init(): address 212\n");
  // Init writes the four control registers 0 to 3 in order and leaves the I/O update to the
  // caller.
  EXPECT_EQ(writes(kSlave), (std::vector<Bytes>{{0x00, 0x00, 0x01, 0x00, 0xC8},
                                                {0x01, 0x00, 0x00, 0x01, 0x00},
                                                {0x02, 0x00, 0x00, 0x19, 0x1C},
                                                {0x03, 0x00, 0x05, 0x21, 0x20}}));
  expectPlainFrames();
  EXPECT_STREQ(vlspi_getSlaveName(kSlave), "AD9914");
  EXPECT_EQ(d.address, kSlave);
  EXPECT_EQ(d.phaseOffset, 0);
  EXPECT_EQ(d.amplitude, 0);
  EXPECT_EQ(d.ftw.width, 32u);
  EXPECT_EQ(d.ftw.ftw, 0u);
  EXPECT_EQ(d.ftw.in.frac, 0u);
  EXPECT_EQ(bus.ioUpdates(), 0);
  // The defaults leave the part powered down once latched.
  Device_ioupdate();
  EXPECT_EQ(model.reg(0), 0x000100C8u);
  EXPECT_EQ(model.reg(3), 0x00052120u);
  EXPECT_TRUE(model.poweredDown());
}

TEST_F(AD9914Test, InitResultIsThatOfTheLastWrite) {
  AD9914 d{};
  failNextTransfer();  // CFR1 lost, CFR4 goes
  // A lost CFR1 still gives 0 because the result comes from the last frame written.
  EXPECT_EQ(AD9914_init(&d, kSlave), 0);
  bus.clearLog();
  bus.failNext(6, -5, VLKO_WRITE);  // CFR1..CFR3 lost
  EXPECT_EQ(AD9914_init(&d, kSlave), 0);
  EXPECT_EQ(regWrites(), (RegWrites{{0x03, 0x00052120}}));
  bus.clearLog();
  bus.failNext(8, -5, VLKO_WRITE);
  // With eight failures queued none of the four frames arrives, and only then does the result
  // become -200.
  EXPECT_EQ(AD9914_init(&d, kSlave), -200);
  EXPECT_TRUE(writes().empty());
}

TEST_F(AD9914Test, ControlBitWrites) {
  // Worked bits: power up clears bits 6 and 7 of CFR1 (0xC8 to 0x08), OSK sets bit 8 (0x100),
  // profile mode sets bit 23 of CFR2, and the calibration bit is bit 24 of CFR4.
  const struct {
    const char* what;
    std::function<int(AD9914*)> op;
    unsigned reg;
    uint32_t value;
  } cases[] = {
      {"power up", AD9914_powerUp, 0x00, 0x00010008},
      {"power down", AD9914_powerDown, 0x00, 0x000100C8},
      {"OSK", AD9914_enableOsk, 0x00, 0x000101C8},
      {"power up keeps OSK", AD9914_powerUp, 0x00, 0x00010108},
      {"profile mode", AD9914_enableProfileMode, 0x01, 0x00800100},
      {"calibration bit set", AD9914_setDacCalibrationBit, 0x03, 0x01052120},
      {"calibration bit cleared", AD9914_clearDacCalibrationBit, 0x03, 0x00052120},
  };
  // The cases share one record, so order matters: "power up keeps OSK" expects the OSK bit set two
  // cases earlier.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bus.clearLog();
    EXPECT_EQ(c.op(&dds), 0);
    EXPECT_EQ(regWrites(), (RegWrites{{c.reg, c.value}}));
    expectPlainFrames();
  }
  EXPECT_EQ(dds.cfr1, 0x00010108u);
  EXPECT_EQ(dds.cfr2, 0x00800100u);

  // Failures: -200 silently; the calibration-bit writes answer 0 regardless.
  CaptureStderr();
  failNextTransfer();
  EXPECT_EQ(AD9914_powerDown(&dds), -200);
  // The image already holds the new value although the frame was lost: power down on 0x00010108
  // gives 0x000101C8.
  EXPECT_EQ(dds.cfr1, 0x000101C8u);
  failNextTransfer();
  // The calibration-bit setters report 0 even when the frame fails, and the image still changes.
  EXPECT_EQ(AD9914_setDacCalibrationBit(&dds), 0);
  EXPECT_EQ(dds.cfr4, 0x01052120u);
  failNextTransfer();
  EXPECT_EQ(AD9914_writeRegister(&dds, 0x2E, 1), -200);
  EXPECT_EQ(GetCapturedStderr(), "");
}

TEST_F(AD9914Test, ApplyWritesEveryProfile) {
  // FTW = 2^32 * 1234567890 / 3e9, about 1767476237.4, which gives 1767476237 (0x69598C0D).
  // Presetting and calculating touch only the record, not the bus.
  AD9914_presetInputFrequency(&dds, hz(3000000000));
  AD9914_presetOutputFrequency(&dds, hz(1234567890));
  EXPECT_EQ(dds.ftw.ftw, 0u);
  EXPECT_EQ(AD9914_calculateFtw(&dds), 0);
  EXPECT_EQ(AD9914_getFtw(&dds), 0x69598C0Du);
  EXPECT_EQ(AD9914_getOutputFrequency(&dds), &dds.ftw.out);
  EXPECT_TRUE(bus.log().empty());

  debugToStdout();
  CaptureStdout();
  EXPECT_EQ(AD9914_applyFtw(&dds), 0);
  EXPECT_EQ(GetCapturedStdout(), "AD9914_applyFtw(): 1767476237\n");
  RegWrites expect;
  // Profile n's FTW register is 0x0B + 2n, so the eight profiles use 0x0B, 0x0D, ..., 0x19.
  for (unsigned n = 0; n < 8; ++n) expect.emplace_back(0x0B + 2 * n, 0x69598C0D);
  EXPECT_EQ(regWrites(), expect);
  expectPlainFrames();

  // The result is that of profile 7: a lost profile 0 does not show.
  bus.clearLog();
  failNextTransfer();
  CaptureStdout();
  // setFtw stores the word and applies it. With profile 0's frame lost, seven frames remain,
  // starting at profile 1's register 0x0D, and the call still returns 0.
  EXPECT_EQ(AD9914_setFtw(&dds, 0x12345678), 0);
  EXPECT_EQ(GetCapturedStdout(),
            "AD9914_applyFtw(): 305419896\n"
            "vlspiSend() error: Data could not be transferred from/to kernel space, retrying...\n");
  EXPECT_EQ(regWrites().size(), 7u);
  EXPECT_EQ(regWrites().front(), (std::pair<unsigned, uint32_t>{0x0D, 0x12345678}));
  EXPECT_EQ(dds.ftw.ftw, 0x12345678u);

  EXPECT_EQ(AD9914_writeProfileFtw(&dds, 8), -224);  // no register of a ninth profile
  EXPECT_EQ(AD9914_writeProfilePhaseAmplitude(&dds, 8), -224);
  // Profile 8 is refused with -224 before any frame is sent, as the unchanged count of seven
  // shows.
  EXPECT_EQ(regWrites().size(), 7u);
}

TEST_F(AD9914Test, RoundingMovesTheStoredWord) {
  const struct {
    unsigned n;
    uint64_t word;
  } cases[] = {{4, 0x69598C10}, {8, 0x69598C00}, {12, 0x69599000}, {0, 0x69598C0D}};
  for (const auto& c : cases) {
    // The word is recalculated on each pass, so every case rounds the same unrounded value.
    AD9914_presetInputFrequency(&dds, hz(3000000000));
    AD9914_presetOutputFrequency(&dds, hz(1234567890));
    AD9914_calculateFtw(&dds);
    EXPECT_EQ(AD9914_roundFtw(&dds, c.n), 0);
    EXPECT_EQ(AD9914_getFtw(&dds), c.word) << c.n;
  }
}

TEST_F(AD9914Test, PhaseAndAmplitudeAreClampedAndWrittenToEveryProfile) {
  // 5000 is above the 12-bit maximum and is stored as 4095. Each profile's register 0x0C + 2n gets
  // amplitude << 16 | phase, here 0x0FFF0000.
  EXPECT_EQ(AD9914_setAmplitudeScaleFactor(&dds, 5000), 0);
  EXPECT_EQ(dds.amplitude, 4095);
  RegWrites expect;
  for (unsigned n = 0; n < 8; ++n) expect.emplace_back(0x0C + 2 * n, 0x0FFF0000);
  EXPECT_EQ(regWrites(), expect);

  bus.clearLog();
  // 70000 exceeds 16 bits and clamps to 0xFFFF. The last frame goes to profile 7's register 0x1A
  // and carries both fields.
  EXPECT_EQ(AD9914_setPhaseOffsetWord(&dds, 70000), 0);
  EXPECT_EQ(dds.phaseOffset, 0xFFFF);
  EXPECT_EQ(regWrites().back(), (std::pair<unsigned, uint32_t>{0x1A, 0x0FFFFFFF}));

  bus.clearLog();
  AD9914_setAmplitudeScaleFactor(&dds, 2048);
  AD9914_setPhaseOffsetWord(&dds, 0x1234);
  // 2048 << 16 | 0x1234 = 0x08001234, and two calls of eight frames each give 16.
  EXPECT_EQ(regWrites().back(), (std::pair<unsigned, uint32_t>{0x1A, 0x08001234}));
  EXPECT_EQ(regWrites().size(), 16u);
}

TEST_F(AD9914Test, CalibrationPulsesTheBitAroundTwoIoUpdates) {
  platform_clock_use_virtual(true);
  // The part is powered up and latched first, because calibration is refused while a power-down
  // bit of CFR1 is set.
  AD9914_powerUp(&dds);
  Device_ioupdate();
  model.events.clear();
  bus.clearLog();

  const uint64_t t0 = platform_clock_ns();
  EXPECT_EQ(AD9914_calibrateDac(&dds), 0);
  // calibrateDac sets CFR4's calibration bit, issues an update, clears the bit, then issues
  // another update. The steps are at least 1 ms apart and the whole call takes at least 4 ms on
  // the virtual clock.
  EXPECT_GE(platform_clock_ns() - t0, 4000000u);
  EXPECT_EQ(regWrites(), (RegWrites{{0x03, 0x01052120}, {0x03, 0x00052120}}));
  ASSERT_EQ(model.events.size(), 4u);
  const char* order[] = {"W3", "U", "W3", "U"};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(model.events[i].first, order[i]);
  for (size_t i = 1; i < 4; ++i) EXPECT_GE(model.events[i].second - model.events[i - 1].second, 1000000u) << i;
  // The model counts one calibration for the whole set-update-clear-update pulse.
  EXPECT_EQ(model.dacCalibrations(), 1);
  EXPECT_EQ(dds.cfr4, 0x00052120u);
}

TEST_F(AD9914Test, NoCalibrationInPowerDown) {
  debugToStdout();
  // Either power-down bit of CFR1 (0x40 or 0x80), or both, blocks calibration: the call returns
  // -221, sends no frame and leaves CFR4 unchanged.
  const uint32_t bits[] = {0xC0, 0x80, 0x40};
  for (uint32_t b : bits) {
    dds.cfr1 = 0x00010008 | b;
    bus.clearLog();
    CaptureStdout();
    EXPECT_EQ(AD9914_calibrateDac(&dds), -221);
    EXPECT_EQ(GetCapturedStdout(), "AD9914_calibrateDac() error: can't calibrate in power down mode\n");
    EXPECT_TRUE(bus.log().empty());
    EXPECT_EQ(dds.cfr4, 0x00052120u);
  }
}

// The IS board's sequence; the model's output follows the latched profile.
TEST_F(AD9914Test, ModelOutputsTheLatchedProfileWord) {
  AD9914_powerUp(&dds);
  AD9914_enableProfileMode(&dds);
  AD9914_calibrateDac(&dds);
  AD9914_presetInputFrequency(&dds, hz(3000000000));
  AD9914_presetOutputFrequency(&dds, hz(1234567890));
  AD9914_calculateFtw(&dds);
  // Rounding to 8 bits gives 0x69598C00, the word every profile should output.
  AD9914_roundFtw(&dds, 8);
  AD9914_applyFtw(&dds);

  EXPECT_EQ(model.ftw(), 0u);  // pending until the update
  // 0x19 is profile 7's FTW register, the last one applyFtw writes.
  EXPECT_EQ(model.pendingReg(0x19), 0x69598C00u);
  Device_ioupdate();
  EXPECT_TRUE(model.profileMode());
  EXPECT_FALSE(model.poweredDown());
  EXPECT_EQ(model.dacCalibrations(), 1);
  for (unsigned p = 0; p < 8; ++p) {
    model.setProfile(p);
    EXPECT_EQ(model.activeProfile(), p);
    EXPECT_EQ(model.ftw(), 0x69598C00u) << p;
    // The output frequency is fsys * FTW / 2^32, here 3e9 * 0x69598C00 / 4294967296.
    EXPECT_NEAR(model.outputFrequency(3e9), 3e9 * 0x69598C00 / 4294967296.0, 1e-6);
  }
  // With OSK off the model reports full amplitude, although the stored scale factor is still 0
  // from init.
  EXPECT_DOUBLE_EQ(model.amplitude(), 1.0);
  EXPECT_EQ(model.badFrames(), 0);
  EXPECT_EQ(model.wrongModeFrames(), 0);

  AD9914_enableOsk(&dds);
  AD9914_setAmplitudeScaleFactor(&dds, 4095);
  Device_ioupdate();
  EXPECT_DOUBLE_EQ(model.amplitude(), 1.0);
  AD9914_setAmplitudeScaleFactor(&dds, 1365);
  Device_ioupdate();
  // With OSK on, 1365 out of the 12-bit maximum 4095 is one third.
  EXPECT_NEAR(model.amplitude(), 1.0 / 3, 1e-9);

  AD9914_powerDown(&dds);
  Device_ioupdate();
  // Once power down is latched, the model outputs neither frequency nor amplitude.
  EXPECT_EQ(model.outputFrequency(3e9), 0.0);
  EXPECT_EQ(model.amplitude(), 0.0);
}

TEST_F(AD9914Test, ModelRejectsReadsAndShortFrames) {
  const uint8_t read[] = {0x80, 0, 0, 0, 0};
  const uint8_t shortFrame[] = {0x0B, 0x11, 0x22, 0x33};
  // Ten bytes hold two frames back to back: profile 0's FTW 0x11223344 and CFR2 with the
  // profile-mode bit. Both are accepted.
  const uint8_t two[] = {0x0B, 0x11, 0x22, 0x33, 0x44, 0x01, 0x00, 0x80, 0x00, 0x00};
  bus.write(kSlave, 0, 0, read, sizeof read);
  bus.write(kSlave, 0, 0, shortFrame, sizeof shortFrame);
  bus.write(kSlave, 0, 0, two, sizeof two);
  bus.ioUpdate();
  // Only the read frame (first byte 0x80) and the four-byte frame count as bad.
  EXPECT_EQ(model.badFrames(), 2);
  EXPECT_TRUE(model.profileMode());
  model.setProfile(0);
  EXPECT_EQ(model.ftw(), 0x11223344u);
}

TEST_F(AD9914Test, Info) {
  CaptureStdout();
  AD9914_printInfo(&dds);
  char expect[128];
  // printInfo prints the record pointer and the slave address in decimal.
  snprintf(expect, sizeof expect, "AD9914: %p\n\taddress = %u\n\n", static_cast<void*>(&dds), kSlave);
  EXPECT_EQ(GetCapturedStdout(), expect);
}

}  // namespace
