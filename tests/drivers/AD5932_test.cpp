/*
 * Checks the AD5932 generator driver against a simulated chip on the test SPI bus. The fixture
 * attaches the model at slave 244, and init() brings the driver up on board 2 and then clears the
 * bus log, so each test compares only the frames its own calls send. Each test checks two things:
 * the exact frames recorded on the bus, and the state the model decoded from them (start word, DAC
 * on, output shape, and frames sent in the wrong SPI mode).
 */
#include "drivers/AD5932.h"

#include <gtest/gtest.h>

#include "tests/drivers/driver_fixture.h"
#include "sim/chips/model_AD5932.h"

namespace {

constexpr unsigned kSlave = 244;

class AD5932Test : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    bus.attach(kSlave, &model);
  }
  void init() {
    AD5932_init(&gen, kSlave, 2);
    bus.clearLog();
  }
  AD5932Model model;
  AD5932 gen{};
};

TEST_F(AD5932Test, InitWritesControlStartAndZeroIncrement) {
  AD5932 g;
  // Filling the struct with 0x5A shows that init sets every checked field itself rather than
  // relying on zeroed memory.
  memset(&g, 0x5A, sizeof g);
  AD5932_init(&g, kSlave, 2);
  EXPECT_EQ(writes(kSlave), (std::vector<Bytes>{{0x0E, 0xFB}, {0xC9, 0x99, 0xD1, 0x99}, {0x20, 0x00, 0x30, 0x00}}));
  for (const auto& e : transfers()) EXPECT_EQ(e.mode, 1u);
  EXPECT_STREQ(vlspi_getSlaveName(kSlave), "AD5932");
  EXPECT_EQ(g.ftw.width, 24u);
  // 1677721 is floor(0.1 x 2^24), a 5 MHz start from the 50 MHz clock that model.frequency() is
  // given below.
  EXPECT_EQ(g.ftw.ftw, 1677721u);
  EXPECT_EQ(g.delta, 0u);
  EXPECT_EQ(model.startWord(), 1677721u);
  EXPECT_NEAR(model.frequency(50e6), 5e6, 3.0);
  EXPECT_EQ(model.wrongModeFrames(), 0);
}

TEST_F(AD5932Test, InitVariantsChooseTheModeAndReturnTheIncrementWrite) {
  AD5932Model plain(0);
  bus.attach(kSlave, &plain);
  EXPECT_EQ(AD5932_init_cpolnorm(&gen, kSlave, 2), 0);
  EXPECT_EQ(gen.mode, 0);
  EXPECT_EQ(plain.startWord(), 1677721u);
  EXPECT_EQ(plain.wrongModeFrames(), 0);

  bus.attach(kSlave, &model);
  bus.clearLog();
  bus.failNext(2, -5, VLKO_WRITE);  // the control write: no result, only the error block
  CaptureStderr();
  EXPECT_EQ(AD5932_init_cpolinv(&gen, kSlave, 2), 0);
  EXPECT_EQ(GetCapturedStderr(), errBlock("writing value failed for", "AD5932", &gen, "2", kSlave));
  EXPECT_EQ(gen.mode, 1);
  CaptureStderr();
  failNextTransfer();
  // A failed transfer makes the increment write return -200; stderr is captured only to keep the
  // error block off the console.
  EXPECT_EQ(AD5932_writeDeltaFreq(&gen), -200);
  GetCapturedStderr();
}

TEST_F(AD5932Test, StartFrequencyFromTheMasterClock) {
  init();
  EXPECT_EQ(AD5932_setStartFreq(&gen, vlfreq{1000000, 0}), 0);
  EXPECT_EQ(writes(), (std::vector<Bytes>{{0x0E, 0xFB}, {0xCE, 0xB8, 0xD0, 0x51}}));
  // 1 MHz / 50 MHz x 2^24 = 335544.32, which floors to 0x051EB8; the frame above carries its low
  // 12 bits (0xEB8) and then its high 12 bits (0x051).
  EXPECT_EQ(model.startWord(), 0x051EB8u);
  EXPECT_TRUE(model.dacOn());

  bus.clearLog();
  EXPECT_EQ(AD5932_setRefFreq(&gen, vlfreq{25000000, 0}), 0);  // the same 1 MHz from half the clock
  // Halving the reference doubles the word to 671088 = 0xA3D70, and this time no control frame
  // precedes it.
  EXPECT_EQ(writes(), (std::vector<Bytes>{{0xCD, 0x70, 0xD0, 0xA3}}));
  EXPECT_NEAR(model.frequency(25e6), 1e6, 2.0);
}

TEST_F(AD5932Test, ControlBits) {
  init();
  struct Case {
    void (*op)(AD5932*);
    Bytes frame;
  };
  const Case cases[] = {
      {AD5932_setTriangleOut, {0x0C, 0xFB}}, {AD5932_setSineOut, {0x0E, 0xFB}},
      {AD5932_disableMsbout, {0x0E, 0xFB}},  {AD5932_enableMsbout, {0x0F, 0xFB}},
      {AD5932_powerDown, {0x0B, 0xFB}},      {AD5932_powerUp, {0x0F, 0xFB}},
  };
  // The log is cleared per case, so each op must send exactly its one control frame; the cases run
  // in order, and each frame carries the bits the earlier ones left.
  for (const Case& c : cases) {
    bus.clearLog();
    c.op(&gen);
    EXPECT_EQ(writes(), std::vector<Bytes>{c.frame});
  }
  AD5932_powerDown(&gen);
  EXPECT_FALSE(model.dacOn());
  EXPECT_TRUE(model.msbout());
  EXPECT_TRUE(model.sine());
}

TEST_F(AD5932Test, PowerOfTwoDividerWritesTheWordDirectly) {
  init();
  struct Case {
    uint32_t divider;
    Bytes start;
  };
  // The word is 2^24 shifted right by floor(log2 divider): 8 and 12 both give 2^21, and 2 gives
  // 2^23; 1 would need 2^24, one bit past the 24-bit word, so it and 0 write zero.
  const Case cases[] = {
      {8, {0xC0, 0x00, 0xD2, 0x00}},
      {12, {0xC0, 0x00, 0xD2, 0x00}},  // floor(log2)
      {2, {0xC0, 0x00, 0xD8, 0x00}},
      {1, {0xC0, 0x00, 0xD0, 0x00}},  // 2^24 does not fit: 0
      {0, {0xC0, 0x00, 0xD0, 0x00}},
  };
  for (const Case& c : cases) {
    bus.clearLog();
    EXPECT_EQ(AD5932_setPow2Divider(&gen, c.divider), 0);
    EXPECT_EQ(writes(), (std::vector<Bytes>{{0x0E, 0xFB}, c.start})) << c.divider;
  }
}

TEST_F(AD5932Test, PrintInfo) {
  init();
  CaptureStdout();
  AD5932_printInfo(&gen);
  char expect[256];
  // The control register prints as 0xEFB, the same value as the control frame {0x0E, 0xFB}.
  snprintf(expect, sizeof expect, "AD5932: %p\n\tboard = 2\n\taddress = 244\n\tctrl register = 0xEFB\n\tFTW instance = %p\n\n",
           static_cast<void*>(&gen), static_cast<void*>(&gen.ftw));
  EXPECT_EQ(GetCapturedStdout(), expect);
}

}  // namespace
