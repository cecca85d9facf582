/*
 * Drives the three step-attenuator drivers against simulated chips on the shared bus. It checks
 * the wire bytes each call sends, how out-of-range step counts clamp, and what a failed transfer
 * reports or returns. DAT31 is run in both wirings, HMC624 in its normal and inverted-latch
 * setups, and HMC1018 through its status-returning setter. Each model counts the steps it latched,
 * so the tests compare chip state with the driver record.
 */
#include <gtest/gtest.h>

#include "drivers/DAT31.h"
#include "drivers/HMC1018.h"
#include "drivers/HMC624.h"
#include "tests/drivers/driver_fixture.h"
#include "sim/chips/model_DAT31.h"
#include "sim/chips/model_HMC1018.h"
#include "sim/chips/model_HMC624.h"

namespace {

TEST_F(DriverTest, DAT31StepsInBothWirings) {
  // Each init sends one zero frame: the latch-enable wiring on slave 50 in SPI mode 2, the
  // chip-select wiring on slave 51 in mode 0.
  DAT31Model le(true), cs(false);
  bus.attach(50, &le);
  bus.attach(51, &cs);
  DAT31 a{}, b{};
  DAT31_init(&a, 50, 4);
  DAT31_initChipSelect(&b, 51);
  EXPECT_STREQ(vlspi_getSlaveName(50), "DAT31 (le mode)");
  EXPECT_STREQ(vlspi_getSlaveName(51), "DAT31 (cs mode)");
  auto t = transfers();
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].mode, 2u);
  EXPECT_EQ(t[1].mode, 0u);
  EXPECT_EQ(t[0].wire, Bytes{0x00});

  // 70 is above the top step, so the driver stores and sends 63; the increase that follows is
  // refused at that limit.
  DAT31_setAttenuation(&a, 70);
  EXPECT_EQ(writes(50).back(), Bytes{63});
  EXPECT_EQ(le.steps(), 63u);
  bus.clearLog();
  DAT31_increaseAttenuation(&a);  // at the top: nothing
  DAT31_decreaseAttenuation(&a);
  EXPECT_EQ(writes(50), std::vector<Bytes>{{62}});
  // Zeroing b first puts it at the bottom, so its decrease is refused like a's increase was and
  // only the increase to 1 is written.
  DAT31_setAttenuation(&b, 0);
  bus.clearLog();
  DAT31_decreaseAttenuation(&b);
  DAT31_increaseAttenuation(&b);
  EXPECT_EQ(writes(51), std::vector<Bytes>{{1}});
  EXPECT_EQ(cs.steps(), 1u);
  EXPECT_EQ(le.wrongModeFrames() + cs.wrongModeFrames(), 0);

  failNextTransfer();
  CaptureStderr();
  DAT31_setAttenuation(&a, 3);
  // The board shown in the error block is the 4 passed to DAT31_init.
  EXPECT_EQ(GetCapturedStderr(), errBlock("writing value failed for", "DAT31", &a, "4", 50));
}

TEST_F(DriverTest, HMC624SendsInvertedSteps) {
  HMC624Model cs(false), le(true);
  bus.attach(52, &cs);
  bus.attach(53, &le);
  HMC624 a{}, b{};
  HMC624_init(&a, 52);
  HMC624_initInvertedLE(&b, 53);
  // Zero steps goes out inverted as 0xFF, and 3 steps later go out as 0xFC.
  EXPECT_EQ(writes(52), std::vector<Bytes>{{0xFF}});
  EXPECT_EQ(transfers().back().mode, 2u);
  EXPECT_STREQ(vlspi_getSlaveName(53), "HMC624 inv LE");

  HMC624_setAttenuation(&a, 3);
  EXPECT_EQ(writes(52).back(), Bytes{0xFC});
  EXPECT_EQ(cs.steps(), 3u);
  // 200 clamps to 63; one decrease then sends 62 inverted, 0xFF - 62 = 0xC1.
  HMC624_setAttenuation(&b, 200);
  EXPECT_EQ(HMC624_getAttenuation(&b), 63u);
  EXPECT_EQ(le.steps(), 63u);
  bus.clearLog();
  HMC624_increaseAttenuation(&b);
  EXPECT_TRUE(writes().empty());
  HMC624_decreaseAttenuation(&b);
  EXPECT_EQ(writes(53), std::vector<Bytes>{{0xC1}});
  EXPECT_EQ(HMC624_getAttenuationMax(&b), 63u);

  failNextTransfer();
  CaptureStderr();
  HMC624_setAttenuation(&a, 1);
  EXPECT_EQ(GetCapturedStderr(), errBlock("writing value failed for", "HMC624", &a, nullptr, 52));

  // The record kept the value 1 from the failed write above, so printInfo shows it.
  CaptureStdout();
  HMC624_printInfo(&a);
  char want[96];
  snprintf(want, sizeof want, "HMC624: %p\n\taddress = 52\n\tvalue = 0x1 ( x 0.5dB)\n\n", (void*)&a);
  EXPECT_EQ(GetCapturedStdout(), want);
}

TEST_F(DriverTest, HMC1018ClampsTo31AndReturnsStatus) {
  HMC1018Model model;
  bus.attach(54, &model);
  HMC1018 a{};
  HMC1018_init(&a, 54);
  EXPECT_TRUE(writes().empty());
  EXPECT_EQ(HMC1018_getAttenuation(&a), 31u);
  // 40 clamps to 31, sent as its one-byte complement 0xE0, and the setter returns 0.
  EXPECT_EQ(HMC1018_setAttenuation(&a, 40), 0);
  EXPECT_EQ(writes(), std::vector<Bytes>{{0xE0}});
  EXPECT_EQ(model.steps(), 31u);
  EXPECT_EQ(HMC1018_setAttenuation(&a, 6), 0);
  EXPECT_EQ(model.steps(), 6u);
  failNextTransfer();
  // The failed transfer surfaces as -200 while the record already holds 7.
  EXPECT_EQ(HMC1018_setAttenuation(&a, 7), -200);
  EXPECT_EQ(HMC1018_getAttenuation(&a), 7u);
}

}  // namespace
