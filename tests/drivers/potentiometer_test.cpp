/*
 * Checks the digital potentiometer drivers against their simulated chips. AD5293 records can be
 * linked into a daisy chain, where one frame carries a 16-bit word per chip and the driver puts a
 * chip's command at its position, with zeros for the others. The tests also cover wiper clamping,
 * resistance-to-wiper conversion from both ends, and the chain length limit. AD8402 and MCP4131
 * are checked for codes derived from resistance or ratio, for clamping, and for the value kept
 * after a failed write.
 */
#include <gtest/gtest.h>

#include "drivers/AD5293.h"
#include "drivers/AD8402.h"
#include "drivers/MCP4131.h"
#include "tests/drivers/driver_fixture.h"
#include "sim/chips/model_AD5293.h"
#include "sim/chips/model_AD8402.h"
#include "sim/chips/model_MCP4131.h"

namespace {

TEST_F(DriverTest, AD5293ChainPutsTheCommandAtTheChipsPosition) {
  AD5293Model model(3);
  bus.attach(30, &model);
  AD5293 c[3];
  // All three records share slave 30; daisyChain links each record to the next one.
  for (auto& r : c) AD5293_init(&r, 30, 0);
  AD5293_daisyChain(&c[0], &c[1]);
  AD5293_daisyChain(&c[1], &c[2]);
  EXPECT_TRUE(writes().empty()) << "init sends nothing";

  EXPECT_EQ(AD5293_sendCommand(&c[1], 0x0405), 0);
  ASSERT_EQ(transfers().size(), 1u);
  // The middle chip's word 0x0405 sits in the middle two bytes of the six-byte frame.
  EXPECT_EQ(transfers()[0].wire, (Bytes{0x00, 0x00, 0x04, 0x05, 0x00, 0x00}));
  EXPECT_EQ(transfers()[0].mode, 1u);

  bus.clearLog();
  for (auto& r : c) AD5293_enableSpiControl(&r);
  AD5293_setWiper(&c[0], 100);
  AD5293_setWiper(&c[2], 900);
  // 900 = 0x384 under the 0x0400 bits gives 0x0784; chip 1 was not addressed and keeps its initial
  // 512.
  EXPECT_EQ(writes(30).back(), (Bytes{0x07, 0x84, 0x00, 0x00, 0x00, 0x00})) << "the last chip's word leaves first";
  EXPECT_EQ(model.wiper(0), 100u);
  EXPECT_EQ(model.wiper(1), 512u);
  EXPECT_EQ(model.wiper(2), 900u);
  EXPECT_EQ(model.wrongModeFrames(), 0);

  CaptureStdout();
  AD5293_printInfo(&c[2]);
  char head[64];
  snprintf(head, sizeof head, "AD5293: %p (daisy chain mode)\n\taddress = 30\n\n", static_cast<void*>(&c[2]));
  EXPECT_EQ(GetCapturedStdout(), head);
}

TEST_F(DriverTest, AD5293WiperClampsAndResistanceConversions) {
  AD5293 r;
  AD5293_init(&r, 31, 0);
  EXPECT_EQ(r.wiper, 512u);
  EXPECT_EQ(AD5293_setWiper(&r, 5000), 0);
  EXPECT_EQ(r.wiper, 1023u);
  EXPECT_EQ(writes(), (std::vector<Bytes>{{0x07, 0xFF}}));

  struct {
    bool wa;
    uint32_t ohms, wiper;
  } cases[] = {{false, 10000, 512}, {false, 30000, 1023}, {false, 19, 0},  {true, 0, 1023},
               {true, 5000, 768},   {true, 20000, 0},     {true, 30000, 0}};  // above nominal: 0, not 1023
  for (const auto& c : cases) {
    EXPECT_EQ(c.wa ? AD5293_setWAResistance(&r, c.ohms) : AD5293_setWBResistance(&r, c.ohms), 0);
    EXPECT_EQ(r.wiper, c.wiper) << (c.wa ? "W-A " : "W-B ") << c.ohms;
  }
  for (auto [kind, ohms] : {std::pair{0, 20000u}, {1, 50000u}, {5, 100000u}}) {
    // The init kind picks the nominal resistance: kinds 0, 1 and 5 give 20000, 50000 and 100000 Ω.
    AD5293_init(&r, 31, kind);
    EXPECT_EQ(r.nominal, ohms);
  }

  failNextTransfer();
  // The failed mode change returns -200, and the next call sends normally.
  EXPECT_EQ(AD5293_setNormalMode(&r), -200);
  EXPECT_EQ(AD5293_setShutdownMode(&r), 0);
  EXPECT_EQ(writes().back(), (Bytes{0x20, 0x01}));
}

TEST_F(DriverTest, AD5293ChainLongerThanTheFrameIsRefused) {
  // One record more than the frame holds is refused from whichever end the command starts, and
  // nothing reaches the bus.
  std::vector<AD5293> c(AD5293_MAX_CHAIN + 1);
  for (auto& r : c) AD5293_init(&r, 32, 0);
  for (size_t i = 0; i + 1 < c.size(); ++i) AD5293_daisyChain(&c[i], &c[i + 1]);
  EXPECT_EQ(AD5293_sendCommand(&c[0], 0x1802), -200);
  EXPECT_EQ(AD5293_sendCommand(&c.back(), 0x1802), -200);
  EXPECT_TRUE(bus.log().empty());

  c.pop_back();
  // After pop_back the new last record still points at the removed one, so the link is cut.
  c.back().next = nullptr;
  EXPECT_EQ(AD5293_sendCommand(&c.back(), 0x1802), 0);
  ASSERT_EQ(writes().size(), 1u);
  // A full chain fills 64 bytes, two per chip.
  EXPECT_EQ(writes()[0].size(), 64u);
  EXPECT_EQ(writes()[0][0], 0x18) << "the last chip's word leaves first";
}

TEST_F(DriverTest, AD8402CodesFromResistanceAndChannelWords) {
  AD8402Model model;
  bus.attach(33, &model);
  AD8402 p{};
  // Init sends both channels at code 0; the board (1) and the nominal resistance (10000) follow
  // the address.
  AD8402_init(&p, 33, 1, 10000);
  EXPECT_EQ(writes(), (std::vector<Bytes>{{0x00, 0x00}, {0x01, 0x00}}));
  EXPECT_STREQ(vlspi_getSlaveName(33), "AD8402 digital potentiometer");

  struct {
    uint32_t ohms, code;
  } cases[] = {{5050, 128}, {50, 0}, {10050, 255}, {10000, 254}, {0, 0}, {60000, 255}};
  for (const auto& c : cases) EXPECT_EQ(AD8402_calcValueRWB(&p, c.ohms), c.code) << c.ohms;

  bus.clearLog();
  AD8402_setResistanceWB1(&p, 5050);
  // Only the low byte of 0x1C8 reaches the chip, 0xC8, behind the channel byte 0x01.
  AD8402_setValueWB2(&p, 0x1C8);
  EXPECT_EQ(writes(), (std::vector<Bytes>{{0x00, 0x80}, {0x01, 0xC8}}));
  EXPECT_EQ(transfers()[0].mode, 0u);
  EXPECT_EQ(model.rdac(0), 0x80u);
  EXPECT_EQ(model.rdac(1), 0xC8u);

  failNextTransfer();
  CaptureStderr();
  AD8402_setValueWB1(&p, 1);
  EXPECT_EQ(GetCapturedStderr(), errBlock("writing value failed for", "AD8402", &p, "1", 33));
  EXPECT_EQ(p.ch1, 1u);
}

TEST_F(DriverTest, MCP4131WiperFromRatioAndClampedWiper) {
  MCP4131Model model;
  bus.attach(34, &model);
  MCP4131 p{};
  MCP4131_init(&p, 34);
  EXPECT_TRUE(writes().empty());

  struct {
    double ratio;
    uint32_t wiper;
  } cases[] = {{0.5, 63}, {2.0, 127}, {-1.0, 0}, {1.0, 127}, {0.999, 126}};
  for (const auto& c : cases) {
    EXPECT_EQ(MCP4131_setWiperRatio(&p, c.ratio), 0);
    EXPECT_EQ(MCP4131_getWiper(&p), c.wiper) << c.ratio;
    EXPECT_EQ(model.wiper(), c.wiper);
  }
  bus.clearLog();
  EXPECT_EQ(MCP4131_setWiper(&p, 600), 0);  // would reach the command bits
  EXPECT_EQ(writes(), (std::vector<Bytes>{{0x00, 0x7F}}));
  EXPECT_EQ(model.commandErrors(), 0);

  bus.clearLog();
  // Preset only stores 0.25 × 127 = 31.75, truncated to 31; sendPreset_imm then sends it.
  EXPECT_EQ(MCP4131_presetWiperRatio(&p, 0.25), 0);
  EXPECT_TRUE(writes().empty());
  EXPECT_EQ(MCP4131_sendPreset_imm(&p), 0);
  EXPECT_EQ(writes(), (std::vector<Bytes>{{0x00, 31}}));
  EXPECT_DOUBLE_EQ(MCP4131_getWiperRatio(&p), 31 / 127.0);

  failNextTransfer();
  // A failed write returns -200, but the record keeps 5.
  EXPECT_EQ(MCP4131_setWiper(&p, 5), -200);
  EXPECT_EQ(MCP4131_getWiper(&p), 5u);
}

}  // namespace
