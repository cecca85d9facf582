/*
 * Checks the AD9467 and AD9268 drivers against simulated chip models on the fixture's SPI bus.
 * Each fixture attaches its model at kSlave in SetUp. The tests then call the driver and compare
 * the logged frames with the model's decoded state. For both chips a register write reaches the
 * model only after the transfer frame {0x00, 0xFF, 0x01}. The setters shown send that frame right
 * after their register frame, and skip it when the register frame fails.
 */
#include "drivers/AD9467.h"

#include <gtest/gtest.h>

#include "drivers/AD9268.h"
#include "platform/clock.h"
#include "tests/drivers/driver_fixture.h"
#include "sim/chips/model_AD9268.h"
#include "sim/chips/model_AD9467.h"

namespace {

constexpr unsigned kSlave = 250;

class AD9467Test : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    // The virtual clock lets the one-millisecond pause be measured exactly; the soft-reset case
    // expects the clock to move by precisely 1000000 ns.
    platform_clock_use_virtual(true);
    bus.attach(kSlave, &model);
  }
  void init() {
    // ASSERT only returns from this helper, so a caller keeps running after an init failure;
    // clearing the log leaves each test with only its own frames.
    ASSERT_EQ(AD9467_init(&adc, kSlave), 0);
    bus.clearLog();
  }
  AD9467Model model;
  AD9467 adc{};
};

TEST_F(AD9467Test, InitResetsSetsInputAndVcmAndTransfersWithAMillisecondPause) {
  EXPECT_EQ(AD9467_init(&adc, kSlave), 0);
  // Two soft-reset frames come first, then the input 0x0F at 0x15, then 0x04 at 0x2C, then the
  // transfer. The 0x04 leaves the internal VCM off, while enableIntVCM writes 0x00 there.
  EXPECT_EQ(writes(kSlave), (std::vector<Bytes>{
                                {0x00, 0x00, 0x3C}, {0x00, 0x00, 0x18}, {0x00, 0x15, 0x0F}, {0x00, 0x2C, 0x04},
                                {0x00, 0xFF, 0x01}}));
  for (const auto& e : transfers()) EXPECT_EQ(e.mode, 0u);
  const auto log = model.writeLog();
  ASSERT_EQ(log.size(), 5u);
  // The pause falls between the second reset frame and the input frame, so entries 1 and 2 must be
  // at least 1 ms apart.
  EXPECT_GE(log[2].ns - log[1].ns, 1000000u);
  // The model counts the two reset frames as one soft reset.
  EXPECT_EQ(model.softResets(), 1);
  EXPECT_EQ(model.analogInput(), 0x0F);
  EXPECT_FALSE(model.internalVcm());
  EXPECT_EQ(adc.outputMode, 0x08);
  EXPECT_EQ(adc.testMode, 0);
}

TEST_F(AD9467Test, InitReportsTheFirstFailureAndStillWaits) {
  failNextTransfer();  // the first soft-reset write: its result is not used
  const uint64_t t0 = platform_clock_ns();
  // Three frames remain: input, VCM and transfer.
  EXPECT_EQ(AD9467_init(&adc, kSlave), 0);
  EXPECT_GE(platform_clock_ns() - t0, 1000000u);
  EXPECT_EQ(writes(kSlave).size(), 3u);  // the second reset write is skipped

  bus.clearLog();
  const uint64_t t1 = platform_clock_ns();
  failNextTransfer();
  // Called alone, softReset returns the bus error -200 yet still spends exactly the 1 ms pause.
  EXPECT_EQ(AD9467_softReset(&adc), -200);
  EXPECT_EQ(platform_clock_ns() - t1, 1000000u);
}

TEST_F(AD9467Test, SettersWriteTheirRegisterThenTheTransfer) {
  init();
  struct Case {
    const char* name;
    int (*set)(AD9467*);
    Bytes frame;
  };
  // From the init image 0x08, in this order.
  const Case cases[] = {
      {"2complement", AD9467_setOutputMode2Complement, {0x00, 0x14, 0x09}},
      {"invert", AD9467_setOutputModeInvert, {0x00, 0x14, 0x0D}},
      {"offset", AD9467_setOutputModeOffsetBinary, {0x00, 0x14, 0x0C}},
      {"disable", AD9467_setOutputModeDisable, {0x00, 0x14, 0x1C}},
      {"intVcm", AD9467_enableIntVCM, {0x00, 0x2C, 0x00}},
      {"extRef", AD9467_enableExtVoltageRef, {0x00, 0x0F, 0x80}},
  };
  // Each case starts from the image the previous one left: 0x08 | 0x01 = 0x09, adding 0x04 gives
  // 0x0D, clearing bit 0 gives 0x0C, and adding 0x10 gives 0x1C.
  for (const Case& c : cases) {
    bus.clearLog();
    EXPECT_EQ(c.set(&adc), 0) << c.name;
    EXPECT_EQ(writes(), (std::vector<Bytes>{c.frame, {0x00, 0xFF, 0x01}})) << c.name;
  }
  EXPECT_EQ(adc.outputMode, 0x1C);
  EXPECT_EQ(model.outputMode(), 0x1C);
  EXPECT_TRUE(model.internalVcm());
  EXPECT_TRUE(model.externalReference());
  // These return values are not checked; only the model state must go back.
  AD9467_disableIntVCM(&adc);
  AD9467_disableExtVoltageRef(&adc);
  EXPECT_FALSE(model.internalVcm());
  EXPECT_FALSE(model.externalReference());

  bus.clearLog();
  // LVDS mode returns 0 without putting any frame on the bus.
  EXPECT_EQ(AD9467_setOutputModeLvds(&adc), 0);
  EXPECT_TRUE(bus.log().empty());
}

TEST_F(AD9467Test, TestModesReachTheSampleGenerator) {
  init();
  EXPECT_EQ(AD9467_setTestMode(&adc, 7), 0);
  // Test mode 7 alternates 0x0000 and 0xFFFF by sample index and ignores the input value.
  EXPECT_EQ(model.sample(0, 0x1234), 0x0000);
  EXPECT_EQ(model.sample(1, 0x1234), 0xFFFF);
  EXPECT_EQ(AD9467_setTestMode(&adc, 12), 0);  // AND 7: checkerboard
  EXPECT_EQ(writes().back(), (Bytes{0x00, 0xFF, 0x01}));
  // Only the masked value, 12 & 7 = 4, is kept in the image.
  EXPECT_EQ(adc.testMode, 4);
  EXPECT_EQ(model.sample(0, 0x1234), 0x5555);
  EXPECT_EQ(model.sample(1, 0x1234), 0xAAAA);
  AD9467_setTestMode(&adc, 0);
  // Mode 0 passes the input sample through unchanged.
  EXPECT_EQ(model.sample(3, 0x1234), 0x1234);
}

TEST_F(AD9467Test, AFailedRegisterWriteSkipsTheTransferAndKeepsTheImage) {
  init();
  failNextTransfer();
  EXPECT_EQ(AD9467_setTestMode(&adc, 4), -200);
  // The image is updated before the write, so it holds 4 although the chip still has 0.
  EXPECT_EQ(adc.testMode, 4);
  EXPECT_TRUE(writes().empty());
  EXPECT_EQ(model.testMode(), 0u);
  EXPECT_EQ(model.transfers(), 1);  // the init's only
}

class AD9268Test : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    bus.attach(kSlave, &model);
  }
  AD9268Model model;
  AD9268 adc{};
};

TEST_F(AD9268Test, InitSendsNothingAndSettersTransfer) {
  // Filling the record with 0x5A shows that init clears testMode and outputMode itself rather than
  // relying on a zeroed record.
  AD9268 a;
  memset(&a, 0x5A, sizeof a);
  EXPECT_EQ(AD9268_init(&a, kSlave), 0);
  EXPECT_TRUE(bus.log().empty());
  EXPECT_EQ(a.testMode, 0);
  EXPECT_EQ(a.outputMode, 0);

  EXPECT_EQ(AD9268_setTestMode(&a, 5), 0);
  EXPECT_EQ(writes(), (std::vector<Bytes>{{0x00, 0x0D, 0x05}, {0x00, 0xFF, 0x01}}));
  bus.clearLog();
  EXPECT_EQ(AD9268_setOutputModeLvds(&a), 0);
  EXPECT_EQ(AD9268_setOutputMode2Complement(&a), 0);
  // LVDS sets 0x40 in the register-0x14 image and two's complement ORs in 0x01, giving 0x41;
  // offset binary later clears it back to 0x40.
  EXPECT_EQ(writes(), (std::vector<Bytes>{{0x00, 0x14, 0x40}, {0x00, 0xFF, 0x01}, {0x00, 0x14, 0x41},
                                          {0x00, 0xFF, 0x01}}));
  EXPECT_TRUE(model.twosComplement());
  EXPECT_EQ(AD9268_setOutputModeOffsetBinary(&a), 0);
  EXPECT_EQ(model.outputMode(), 0x40);
  EXPECT_EQ(AD9268_sendBytes1(&a, 0xAB, 0x1234), 0);
  // sendBytes1 puts the two register bytes first and the data byte last, and sends no transfer.
  EXPECT_EQ(writes().back(), (Bytes{0x12, 0x34, 0xAB}));
}

TEST_F(AD9268Test, RegistersTakeEffectOnlyWithTheTransfer) {
  AD9268_init(&adc, kSlave);
  EXPECT_EQ(AD9268_sendBytes1(&adc, 0x04, 0x0D), 0);
  // Without the transfer the model still reports the old test mode.
  EXPECT_EQ(model.testMode(), 0u);
  EXPECT_EQ(AD9268_transfer(&adc), 0);
  EXPECT_EQ(model.testMode(), 4u);
  failNextTransfer();
  EXPECT_EQ(AD9268_transfer(&adc), -200);
}

}  // namespace
