/*
 * Exercises the DAC drivers against simulated parts on the bus. The AD5643 tests use a fixture
 * that attaches the model, runs init and clears the log before each test, so only the test's own
 * frames are compared. They cover the code cache that skips repeated values, clamping to 14 bits,
 * operating modes and error reporting. The AD5432, AD5640/AD5660 and AD5760 tests check frame
 * layouts, clamping, the AD5760's write-then-load sequence, and which state a record keeps after a
 * failed transfer.
 */
#include <gtest/gtest.h>

#include "drivers/AD5432.h"
#include "drivers/AD5640.h"
#include "drivers/AD5643.h"
#include "drivers/AD5760.h"
#include "tests/drivers/driver_fixture.h"
#include "sim/chips/model_AD5432.h"
#include "sim/chips/model_AD5640.h"
#include "sim/chips/model_AD5643.h"
#include "sim/chips/model_AD5760.h"

namespace {

// Slave address at which every AD5643 test attaches its model.
constexpr unsigned kSlave = 37;

class AD5643Test : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    bus.attach(kSlave, &model);
    AD5643_init(&dac, kSlave);
    // Drops the init frames so each test sees only what it sends.
    bus.clearLog();
  }
  AD5643Model model;
  AD5643 dac{};
};

TEST_F(AD5643Test, InitResetsEnablesReferenceZeroesBothChannelsAndRegistersListener) {
  AD5643 d;
  // Filling the record with 0x5A shows that init sets every field checked below rather than
  // relying on a zeroed record.
  memset(&d, 0x5A, sizeof d);
  // The clock selector in bits 18 to 20 stays in the stored address, while the frames still reach
  // slave kSlave.
  AD5643_init(&d, kSlave | (2u << 18));
  EXPECT_EQ(writes(kSlave), (std::vector<Bytes>{{0x28, 0x00, 0x01}, {0x38, 0x00, 0x01}, {0x18, 0x00, 0x00},
                                                {0x19, 0x00, 0x00}}));
  for (const auto& e : transfers()) EXPECT_EQ(e.mode, 1u);
  EXPECT_TRUE(model.internalReference());
  EXPECT_EQ(d.address, kSlave | (2u << 18));
  EXPECT_EQ(d.calSet[0], 0);
  EXPECT_EQ(d.listener.context, &d);
  EXPECT_EQ(d.listener.callback, &AD5643_invalidate);
  EXPECT_STREQ(vlspi_getSlaveName(kSlave), "AD5643 DAC");
}

TEST_F(AD5643Test, SetValueSkipsUnchangedCodeUntilResetOrInvalidation) {
  // 5000 goes out shifted left two bits, 5000 << 2 = 0x4E20, behind the 0x19 byte for channel 1;
  // the repeat matches the cache and sends nothing.
  EXPECT_EQ(AD5643_setValue(&dac, 5000, 1), 0);
  EXPECT_EQ(AD5643_setValue(&dac, 5000, 1), 0);
  EXPECT_EQ(writes(), (std::vector<Bytes>{{0x19, 0x4E, 0x20}}));
  EXPECT_EQ(model.dac(1), 5000u);

  bus.clearLog();
  // Reset sets both cached codes to 0xFFFF, above any 14-bit code, so the next setValue of 5000 is
  // sent again after the reset frame.
  AD5643_reset(&dac);
  EXPECT_EQ(AD5643_getValue(&dac, 0), 0xFFFF);
  EXPECT_EQ(AD5643_getValue(&dac, 1), 0xFFFF);
  AD5643_setValue(&dac, 5000, 1);
  EXPECT_EQ(writes(), (std::vector<Bytes>{{0x28, 0x00, 0x01}, {0x19, 0x4E, 0x20}}));

  bus.clearLog();
  // Calling the registered listener directly invalidates the cache in the same way, so the
  // unchanged code is sent once more.
  dac.listener.callback(dac.listener.context);
  AD5643_setValue(&dac, 5000, 1);
  EXPECT_EQ(writes().size(), 1u);

  bus.clearLog();
  AD5643_setValue_mod(&dac, 5000, 1);  // always sends
  EXPECT_EQ(writes(), (std::vector<Bytes>{{0x19, 0x4E, 0x20}}));
}

TEST_F(AD5643Test, CodesClampTo14BitsAndWriteValueLoadsOnlyTheInputRegister) {
  // 20000 clamps to 0x3FFF and goes out as 0x3FFF << 2 = 0xFFFC; channel 0 shows as the 0x18 first
  // byte.
  AD5643_setValue(&dac, 20000, 0);
  EXPECT_EQ(writes().back(), (Bytes{0x18, 0xFF, 0xFC}));
  EXPECT_EQ(AD5643_getValue(&dac, 0), 0x3FFF);
  // writeValue puts 100, 0x190 after the shift, only in channel 1's input register, so the model's
  // DAC output stays 0.
  AD5643_writeValue(&dac, 100, 1);
  EXPECT_EQ(writes().back(), (Bytes{0x01, 0x01, 0x90}));
  EXPECT_EQ(model.input(1), 100u);
  EXPECT_EQ(model.dac(1), 0u);
}

TEST_F(AD5643Test, OperatingModes) {
  struct {
    uint32_t mode, channel;
    Bytes wire;
  } cases[] = {{0, 1, {0x20, 0x00, 0x02}}, {1, 0, {0x20, 0x00, 0x31}}, {0, 40, {0x20, 0x00, 0x00}}};
  for (const auto& c : cases) {
    bus.clearLog();
    EXPECT_EQ(AD5643_setOperatingMode(&dac, c.mode, c.channel), 0);
    EXPECT_EQ(writes(), std::vector<Bytes>{c.wire}) << c.mode << "/" << c.channel;
  }
  EXPECT_EQ(model.powerDown(0), 3u);

  bus.clearLog();
  CaptureStderr();
  // Mode 2 is refused before any frame is sent: -200, an error block, and nothing on the bus.
  EXPECT_EQ(AD5643_setOperatingMode(&dac, 2, 0), -200);
  EXPECT_EQ(GetCapturedStderr(), errBlock("writing mode failed for", "AD5643", &dac, nullptr, kSlave));
  EXPECT_TRUE(writes().empty());
}

TEST_F(AD5643Test, FailedWriteReportsAndKeepsTheNewCode) {
  failNextTransfer();
  CaptureStderr();
  EXPECT_EQ(AD5643_setValue(&dac, 700, 0), -200);
  EXPECT_EQ(GetCapturedStderr(), errBlock("writing value failed for", "AD5643", &dac, nullptr, kSlave));
  EXPECT_EQ(AD5643_getValue(&dac, 0), 700);
  EXPECT_EQ(AD5643_setValue(&dac, 700, 0), 0);
  EXPECT_TRUE(writes().empty()) << "the cache took the code although the chip never got it";
}

TEST_F(AD5643Test, ChannelOutsideTheCacheIsRefused) {
  CaptureStderr();
  // The cache holds channels 0 and 1 only, so channel 2 is refused with -200 and nothing is sent;
  // cal sets are stored without any bus traffic.
  EXPECT_EQ(AD5643_setValue(&dac, 1, 2), -200);
  GetCapturedStderr();
  EXPECT_TRUE(writes().empty());
  EXPECT_EQ(AD5643_setCalSet(&dac, 9, 1), 0);
  EXPECT_EQ(AD5643_getCalSet(&dac, 1), 9);
}

TEST_F(DriverTest, AD5432ResetsThenIgnoresOversizedCodes) {
  AD5432Model model;
  bus.attach(20, &model);
  AD5432 dac{};
  AD5432_init(&dac, 20, 3);
  EXPECT_EQ(writes(), (std::vector<Bytes>{{0x90, 0x00}, {0x10, 0x00}}));
  bus.clearLog();
  // 1024 does not fit ten bits, so the call is dropped without a frame; 1023 goes out as 0x1FFC,
  // the code shifted left two bits (0xFFC) under the 0x1000 seen in the second init frame.
  AD5432_setValue(&dac, 1024);
  EXPECT_TRUE(writes().empty());
  AD5432_setValue(&dac, 1023);
  EXPECT_EQ(writes(), (std::vector<Bytes>{{0x1F, 0xFC}}));
  EXPECT_EQ(transfers().back().mode, 1u);
  EXPECT_EQ(AD5432_getValue(&dac), 1023u);
  EXPECT_EQ(model.code(), 1023u);

  failNextTransfer();
  CaptureStderr();
  // writeValue resends the stored code; the board "3" in the error comes from AD5432_init.
  AD5432_writeValue(&dac);
  EXPECT_EQ(GetCapturedStderr(), errBlock("writing value failed for", "AD5432", &dac, "3", 20));
}

TEST_F(DriverTest, AD5640And5660FramesClampsAndPowerDown) {
  AD5640Model m14;
  AD5640Model m16(true);
  bus.attach(21, &m14);
  bus.attach(22, &m16);
  AD5640 a{}, b{};
  AD5640_init(&a, 21, 0);
  // The 16-bit part uses the same record type, and its slave name reads back as "(unknown)".
  AD5660_init(&b, 22, 0);
  EXPECT_STREQ(vlspi_getSlaveName(21), "AD5640 DAC");
  EXPECT_STREQ(vlspi_getSlaveName(22), "(unknown)");
  bus.clearLog();

  EXPECT_EQ(AD5640_setValue(&a, 20000), 0);
  // Power-down mode 3 sets the two top bits of the frame, turning 0x3FFF into 0xFFFF; the unknown
  // mode 7 sends the plain code again.
  AD5640_setOpMode(&a, 3);
  EXPECT_EQ(writes(21), (std::vector<Bytes>{{0x3F, 0xFF}, {0xFF, 0xFF}}));
  EXPECT_EQ(m14.powerDown(), 3u);
  AD5640_setOpMode(&a, 7);  // unknown modes power up
  EXPECT_EQ(writes(21).back(), (Bytes{0x3F, 0xFF}));

  // On the 16-bit part a 14-bit code gains two bits: 0x3FFF goes out as 0xFFFC in a three-byte
  // frame, and 0x4000 ends at the 0xFFFF limit.
  AD5640_setValue(&b, 0x3FFF);
  EXPECT_EQ(writes(22), (std::vector<Bytes>{{0x00, 0xFF, 0xFC}}));
  AD5640_setValue(&b, 0x4000);
  EXPECT_EQ(AD5640_getValue(&b), 0xFFFFu);
  EXPECT_EQ(m16.code(), 0xFFFFu);

  struct {
    AD5640* rec;
    uint32_t in, out;
  } v16[] = {{&a, 0xFFFF, 0x3FFF}, {&a, 0x1234, 0x48D}, {&b, 0x12345, 0xFFFF}, {&b, 0x1234, 0x1234}};
  for (const auto& c : v16) {
    EXPECT_EQ(AD5640_setValue16(c.rec, c.in), 0);
    EXPECT_EQ(AD5640_getValue(c.rec), c.out) << std::hex << c.in;
  }

  bus.clearLog();
  AD5640_setSpiConfiguration(&a, 4);
  EXPECT_EQ(transfers().back().mode, 5u);

  failNextTransfer();
  CaptureStderr();
  // Here a failed transfer still returns 0, and only the error block shows it.
  EXPECT_EQ(AD5640_setValue(&a, 1), 0);
  EXPECT_EQ(GetCapturedStderr(), errBlock("writing value failed for", "AD5640", &a, "0", 21));
}

class AD5760Test : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    bus.attach(23, &model);
    // Init must succeed, because every AD5760 test builds on the configured control register.
    ASSERT_EQ(AD5760_init(&dac, 23), 0);
  }
  AD5760Model model;
  AD5760 dac{};
};

TEST_F(AD5760Test, InitSetsOptionBitAndConfiguresControlRegister) {
  // Init ORs 0x8000 into the stored address, while the frames still go to slave 23.
  EXPECT_EQ(dac.address, 23u | 0x8000);
  EXPECT_EQ(writes(23), (std::vector<Bytes>{{0x20, 0x00, 0x1E}, {0x20, 0x00, 0x3E}, {0x20, 0x00, 0x3E}}));
  for (const auto& e : transfers()) EXPECT_EQ(e.mode, 1u);
  EXPECT_FALSE(model.outputDriven());
  bus.clearLog();
  AD5760_setOutputDac(&dac);
  AD5760_setOutputHiZ(&dac);
  AD5760_enableSdo(&dac);
  AD5760_setDacFormatTwosCompl(&dac);
  // Each helper rewrites the control register from the kept image, so every frame carries the bits
  // left by the calls before it.
  EXPECT_EQ(writes(23), (std::vector<Bytes>{{0x20, 0x00, 0x32}, {0x20, 0x00, 0x3A}, {0x20, 0x00, 0x1A}, {0x20, 0x00, 0x0A}}));
}

TEST_F(AD5760Test, SetValueWritesDacThenLoads) {
  bus.clearLog();
  EXPECT_EQ(AD5760_setValue(&dac, 0xABCD), 0);
  // The code goes out shifted four bits behind the register nibble (0x1 then 0xABCD0), followed by
  // a software-control frame with bit 0 set that loads it.
  EXPECT_EQ(writes(23), (std::vector<Bytes>{{0x1A, 0xBC, 0xD0}, {0x40, 0x00, 0x01}}));
  EXPECT_EQ(model.output(), 0xABCDu);
  EXPECT_EQ(dac.swctl, 0x400000u) << "the load bit is one-shot";
  EXPECT_EQ(AD5760_getValue(&dac), 0xABCDu);
}

// Fails the n-th write from now (1-based), passes the others.
int failingWrite = 0;
int sendFailingAt(unsigned, unsigned, unsigned, const void*) { return --failingWrite == 0 ? -1 : 0; }

TEST_F(AD5760Test, FailedDacOrLoadWriteIsReported) {
  // nth 1 fails the DAC write and nth 2 the load write; either way the result is -200 and the
  // software-control image returns to 0x400000.
  for (int nth : {1, 2}) {
    failingWrite = nth;
    vlspiRegisterSendFunction(sendFailingAt);
    CaptureStderr();
    EXPECT_EQ(AD5760_setValue(&dac, 10u + nth), -200) << "write " << nth;
    EXPECT_EQ(GetCapturedStderr(), errBlock("writing value failed for", "AD5760", &dac, nullptr, dac.address));
    // Unregisters the failing send function before the next round.
    vlspiRegisterSendFunction(nullptr);
    EXPECT_EQ(AD5760_getValue(&dac), 10u + nth) << "the image keeps the new code";
    EXPECT_EQ(dac.swctl, 0x400000u);
  }
}

TEST_F(AD5760Test, ResetPulsesBitTwoAndClearsItOnFailure) {
  bus.clearLog();
  EXPECT_EQ(AD5760_reset(&dac), 0);
  // Reset sets bit 2 and clears it in a second frame; a failure leaves swctl at 0x400000, and so
  // does a failed load.
  EXPECT_EQ(writes(23), (std::vector<Bytes>{{0x40, 0x00, 0x04}, {0x40, 0x00, 0x00}}));
  failNextTransfer();
  EXPECT_EQ(AD5760_reset(&dac), -200);
  EXPECT_EQ(dac.swctl, 0x400000u);
  failNextTransfer();
  EXPECT_EQ(AD5760_load(&dac), -200);
  EXPECT_EQ(dac.swctl, 0x400000u);
}

}  // namespace
