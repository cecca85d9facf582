/*
 * Checks the AD9512 driver against its simulated model. SetUp attaches the model and runs
 * AD9512_init for board 3; init only fills the record's register images (out, divA, divB, clock,
 * reset). Each setter rewrites one image and sends it as a frame. The model applies those frames
 * only when AD9512_update sends {0x00, 0x5A, 0x01}. Outputs above 4 are ignored without bus
 * traffic, and a failed write prints an error block naming the operation, chip, record, board and
 * slave.
 */
#include "drivers/AD9512.h"

#include <gtest/gtest.h>

#include "tests/drivers/driver_fixture.h"
#include "sim/chips/model_AD9512.h"

namespace {

constexpr unsigned kSlave = 120;

class AD9512Test : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    bus.attach(kSlave, &model);
    AD9512_init(&clk, kSlave, 3);
  }
  AD9512Model model;
  AD9512 clk{};
};

TEST_F(AD9512Test, InitLoadsDefaultsAndSendsNothing) {
  EXPECT_TRUE(bus.log().empty());
  EXPECT_EQ(clk.reset, 0x10);
  EXPECT_EQ(clk.board, 3u);
  // Outputs 0 to 2 start at 0x08 and outputs 3 and 4 at 0x02.
  EXPECT_EQ(Bytes(clk.out, clk.out + 5), (Bytes{0x08, 0x08, 0x08, 0x02, 0x02}));
  EXPECT_EQ(clk.clock, 0x01);
  EXPECT_EQ(Bytes(clk.divA, clk.divA + 5), (Bytes{0x00, 0x11, 0x33, 0x00, 0x11}));
  EXPECT_EQ(Bytes(clk.divB, clk.divB + 5), (Bytes{0, 0, 0, 0, 0}));
}

TEST_F(AD9512Test, DivideRatioFramesAndTheCycleSplit) {
  struct Case {
    uint32_t output, ratio;
    Bytes frame;
    unsigned modelRatio;
  };
  // Each divider nibble holds a cycle count minus one, low cycles in the upper nibble and high
  // cycles in the lower. Ratio 7 splits into 3 low and 4 high, giving 0x23, ratio 32 into 16 and
  // 16 giving 0xFF, and ratio 2 gives 0x00. The register is 0x4B + 2 * output.
  const Case cases[] = {
      {2, 7, {0x20, 0x4F, 0x00, 0x23}, 7},   // x = 2.5: low 2, high 3
      {0, 1, {0x20, 0x4B, 0x80, 0x00}, 1},   // bypass, image A kept
      {1, 2, {0x20, 0x4D, 0x00, 0x00}, 2},
      {3, 32, {0x20, 0x51, 0x00, 0xFF}, 32},
      {4, 40, {0x20, 0x53, 0x00, 0x11}, 4},  // above 32: images unchanged
      {0, 6, {0x20, 0x4B, 0x00, 0x22}, 6},   // leaves the bypass
  };
  for (const Case& c : cases) {
    bus.clearLog();
    // A divide-ratio call sends only its register pair, never the update.
    AD9512_setDivideRatio(&clk, c.output, c.ratio);
    EXPECT_EQ(writes(kSlave), std::vector<Bytes>{c.frame}) << c.ratio;
  }
  AD9512_update(&clk);
  EXPECT_EQ(writes().back(), (Bytes{0x00, 0x5A, 0x01}));
  for (const Case& c : cases) {
    if (c.output != 0) {
      EXPECT_EQ(model.divideRatio(c.output), c.modelRatio) << c.output;
    }
  }
  // Output 0 was set twice; the last ratio, 6, replaced the bypass.
  EXPECT_EQ(model.divideRatio(0), 6u);
  EXPECT_EQ(model.highCycles(2), 4u);  // odd ratio: the extra cycle is high

  bus.clearLog();
  // Output 5 is out of range, so nothing is sent.
  AD9512_setDivideRatio(&clk, 5, 4);
  EXPECT_TRUE(bus.log().empty());
}

TEST_F(AD9512Test, LevelsAndPower) {
  AD9512_setLevel(&clk, 3, 2);
  EXPECT_EQ(writes().back(), (Bytes{0x00, 0x40, 0x04}));
  AD9512_setLevel(&clk, 0, 3);
  EXPECT_EQ(writes().back(), (Bytes{0x00, 0x3D, 0x0C}));
  // Power-down ORs a bit into the output's image at register 0x3D plus the output number. Output
  // 1's 0x08 becomes 0x0A and output 4's 0x02 becomes 0x03, which powerUp clears back to 0x02.
  AD9512_powerDown(&clk, 1);
  EXPECT_EQ(writes().back(), (Bytes{0x00, 0x3E, 0x0A}));
  AD9512_powerDown(&clk, 4);
  EXPECT_EQ(writes().back(), (Bytes{0x00, 0x41, 0x03}));
  AD9512_powerUp(&clk, 4);
  EXPECT_EQ(writes().back(), (Bytes{0x00, 0x41, 0x02}));
  AD9512_setClockInput(&clk, 0);
  EXPECT_EQ(writes().back(), (Bytes{0x00, 0x45, 0x00}));
  AD9512_update(&clk);
  EXPECT_EQ(model.level(3), 2u);
  EXPECT_TRUE(model.poweredDown(1));
  EXPECT_FALSE(model.poweredDown(4));
  EXPECT_EQ(model.clockInput(), 0u);

  bus.clearLog();
  AD9512_setLevel(&clk, 5, 1);
  AD9512_powerUp(&clk, 7);
  AD9512_powerDown(&clk, 5);
  AD9512_writeLevel(&clk, 9);
  // The out-of-range outputs 5, 7 and 9 all return without a frame.
  EXPECT_TRUE(bus.log().empty());
}

TEST_F(AD9512Test, ResetPulsesBothResetBitsThenRestoresTheImages) {
  AD9512_setDivideRatio(&clk, 2, 9);
  bus.clearLog();
  AD9512_reset(&clk);
  // The first frame is the reset image 0x10 with 0x24 set (0x34); the second restores 0x10.
  EXPECT_EQ(writes(), (std::vector<Bytes>{{0x00, 0x00, 0x34}, {0x00, 0x00, 0x10}}));
  // A successful reset reloads the default divider images, undoing ratio 9 on output 2.
  EXPECT_EQ(clk.divA[2], 0x33);
  EXPECT_EQ(model.softResets(), 1);

  clk.divA[2] = 0x44;
  failNextTransfer();
  CaptureStderr();
  AD9512_reset(&clk);
  EXPECT_EQ(GetCapturedStderr(), errBlock("reset failed for", "AD9512", &clk, "3", kSlave));
  // After a failed reset the images are left as they were.
  EXPECT_EQ(clk.divA[2], 0x44);
}

TEST_F(AD9512Test, FailedWritesPrintTheirText) {
  struct Case {
    void (*op)(AD9512*);
    const char* text;
  };
  const Case cases[] = {
      {[](AD9512* r) { AD9512_setLevel(r, 0, 1); }, "writing output level failed for"},
      {[](AD9512* r) { AD9512_powerUp(r, 0); }, "writing power register failed for"},
      {[](AD9512* r) { AD9512_setDivideRatio(r, 0, 3); }, "writing divide ratio failed for"},
      {AD9512_update, "update failed for"},
      {[](AD9512* r) { AD9512_setClockInput(r, 1); }, "writing clock input failed for"},
  };
  // Each operation fails once and is checked against its own message.
  for (const Case& c : cases) {
    failNextTransfer();
    CaptureStderr();
    c.op(&clk);
    EXPECT_EQ(GetCapturedStderr(), errBlock(c.text, "AD9512", &clk, "3", kSlave));
  }
}

TEST_F(AD9512Test, PrintInfo) {
  AD9512_setDivideRatio(&clk, 1, 1);
  AD9512_powerDown(&clk, 3);
  CaptureStdout();
  AD9512_printInfo(&clk);
  char head[64];
  snprintf(head, sizeof head, "AD9512: %p\n", static_cast<void*>(&clk));
  // Output 1 at ratio 1 shows the bypass as 128 with the kept divr 0x11, and output 3 shows pwr =
  // 1.
  EXPECT_EQ(GetCapturedStdout(), std::string(head) +
                                     "\tboard = 3\n\taddress = 120\n"
                                     "\toutput0:\n\t\tpwr = 0\n\t\tdivr = 0x0\n\t\tbyp = 0\n"
                                     "\toutput1:\n\t\tpwr = 0\n\t\tdivr = 0x11\n\t\tbyp = 128\n"
                                     "\toutput2:\n\t\tpwr = 0\n\t\tdivr = 0x33\n\t\tbyp = 0\n"
                                     "\toutput3:\n\t\tpwr = 1\n\t\tdivr = 0x0\n\t\tbyp = 0\n"
                                     "\toutput4:\n\t\tpwr = 0\n\t\tdivr = 0x11\n\t\tbyp = 0\n"
                                     "\n");
}

}  // namespace
