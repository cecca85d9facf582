/*
 * Tests three read-only SPI converter drivers: AD7940 and AD7680 give integer readings, TC77 a
 * temperature. Each test attaches a chip model at one slave address, checks the frame the driver
 * reads, the decoded value and the mode and board on each transfer. Failure cases fail the next
 * read and check the driver's return, the kept or zeroed value and the error text printed.
 */
#include <gtest/gtest.h>

#include "drivers/AD7680.h"
#include "drivers/AD7940.h"
#include "drivers/TC77.h"
#include "tests/drivers/driver_fixture.h"
#include "sim/chips/model_AD7680.h"
#include "sim/chips/model_AD7940.h"
#include "sim/chips/model_TC77.h"

namespace {

TEST_F(DriverTest, AD7940ReadsTwiceAndDecodesTheModelsValue) {
  AD7940Model model(3000);
  bus.attach(40, &model);
  AD7940 adc{};
  AD7940_init(&adc, 40, 6);
  // Init makes one read and stores its value.
  EXPECT_EQ(adc.value, 3000);
  model.queue({150, 4000});
  // getValue reads twice and returns the second; init plus these two gives the three transfers
  // checked below.
  EXPECT_EQ(AD7940_getValue(&adc), 4000);
  auto t = transfers();
  ASSERT_EQ(t.size(), 3u);
  for (const auto& e : t) {
    EXPECT_EQ(e.request, VLKO_READ);
    EXPECT_EQ(e.mode, 1u);
    EXPECT_EQ(e.board, 6u);
    EXPECT_EQ(e.wire.size(), 2u);
  }
  // The value is sent shifted left by one: 4000 << 1 = 8000 = 0x1F40.
  EXPECT_EQ(t[2].wire, (Bytes{0x1F, 0x40}));  // 4000 << 1
  model.setValue(0x3FFF);
  EXPECT_EQ(AD7940_getValue(&adc), 0x3FFF);
}

TEST_F(DriverTest, AD7940FailedReadGivesZeroNotHalfTheLastReading) {
  AD7940Model model(2000);
  bus.attach(41, &model);
  AD7940 adc{};
  AD7940_init(&adc, 41, 2);
  ASSERT_EQ(adc.value, 2000);
  failNextTransfer(VLKO_READ);
  CaptureStderr();
  EXPECT_EQ(AD7940_readValue(&adc), -200);
  EXPECT_EQ(GetCapturedStderr(), errBlock("reading value failed for", "AD7940", &adc, "2", 41));
  // A failed read stores 0 instead of keeping any part of the previous value.
  EXPECT_EQ(adc.value, 0);

  // A dead bus must not pass a lock check ("first > 100").
  bus.failNext(100, -5, VLKO_READ);
  CaptureStderr();
  EXPECT_EQ(AD7940_getValue(&adc), 0);
  GetCapturedStderr();
}

TEST_F(DriverTest, AD7680DecodesBitsFiveToTwentyAndFailsToZero) {
  AD7680Model model(0xBEEF);
  bus.attach(42, &model);
  AD7680 adc{};
  AD7680_init(&adc, 42);
  EXPECT_EQ(adc.value, 0xBEEF);
  auto t = transfers();
  ASSERT_EQ(t.size(), 1u);
  // The value is sent shifted left by five: 0xBEEF << 5 = 0x17DDE0.
  EXPECT_EQ(t[0].wire, (Bytes{0x17, 0xDD, 0xE0}));
  EXPECT_EQ(t[0].mode, 0u);
  EXPECT_EQ(t[0].board, 0u);

  failNextTransfer(VLKO_READ);
  CaptureStderr();
  EXPECT_EQ(AD7680_getValue(&adc), 0);
  EXPECT_EQ(GetCapturedStderr(), errBlock("reading value failed for", "AD7680", &adc, nullptr, 42));
}

TEST_F(DriverTest, TC77TemperatureFromFrame) {
  TC77Model model(25.0);
  bus.attach(43, &model);
  TC77 t{};
  EXPECT_FLOAT_EQ(TC77_init(&t, 43, 1), 25.0f);
  // The temperature sits above the three low bits: 0x0C84 >> 3 = 0x190 = 400, and 400 × 0.0625 =
  // 25.0.
  EXPECT_EQ(transfers()[0].wire, (Bytes{0x0C, 0x84}));
  EXPECT_EQ(transfers()[0].board, 1u);
  EXPECT_EQ(transfers()[0].mode, 0u);
  EXPECT_STREQ(vlspi_getSlaveName(43), "TC77");

  struct {
    double in;
    float out;
  } cases[] = {{-1.0, -1.0f}, {0.0625, 0.0625f}, {-40.5, -40.5f}, {125.0, 125.0f}};
  for (const auto& c : cases) {
    model.setTemperature(c.in);
    EXPECT_FLOAT_EQ(TC77_getTemperature(&t), c.out) << c.in;
    EXPECT_FLOAT_EQ(TC77_getTemperature_async(&t), c.out) << c.in;
  }
}

TEST_F(DriverTest, TC77FailureKeepsTheTemperature) {
  TC77Model model(30.0);
  bus.attach(44, &model);
  TC77 t{};
  TC77_init(&t, 44, 1);
  model.setTemperature(80.0);

  failNextTransfer(VLKO_READ);
  CaptureStderr();
  // Both reads keep the last good temperature, 30.0, when the transfer fails; only the async one
  // prints an error block.
  EXPECT_FLOAT_EQ(TC77_getTemperature(&t), 30.0f);
  EXPECT_EQ(GetCapturedStderr(), "") << "the plain read fails silently";

  failNextTransfer(VLKO_READ);
  CaptureStderr();
  EXPECT_FLOAT_EQ(TC77_getTemperature_async(&t), 30.0f);
  EXPECT_EQ(GetCapturedStderr(), errBlock("reading temperature failed for", "TC77", &t, "1", 44) + "\n");

  CaptureStdout();
  TC77_printInfo(&t);
  char want[128];
  snprintf(want, sizeof want, "TC77: %p\n\tboard = 1\n\taddress = 44\n\ttemperature = 30.000000\n\n", (void*)&t);
  EXPECT_EQ(GetCapturedStdout(), want);
}

}  // namespace
