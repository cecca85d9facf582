/*
 * Checks the helpers shared by the chip drivers. Frames are stored little-endian in memory, while
 * the simulated models read and write them most significant byte first. chipSpiClock replaces only
 * the 3-bit clock selector in bits 18 to 20 of a slave address. The setSpiClock calls of three
 * drivers are checked against that rule, and the printInfo text layout of five drivers is compared
 * exactly.
 */
#include <gtest/gtest.h>

#include "drivers/AD5640.h"
#include "drivers/AD5643.h"
#include "drivers/AD7940.h"
#include "drivers/AD8402.h"
#include "drivers/DAT31.h"
#include "drivers/HMC1018.h"
#include "drivers/HMC624.h"
#include "drivers/chipdriver.h"
#include "tests/drivers/driver_fixture.h"
#include "sim/chips/model_chip.h"

namespace {

TEST(ChipFrame, StoreAndLoadAreLittleEndianAndModelsSpeakWireOrder) {
  uint8_t buf[3];
  chipFrameStore(buf, 3, 0x194E20);
  EXPECT_EQ(buf[0], 0x20);
  EXPECT_EQ(buf[2], 0x19);
  EXPECT_EQ(chipFrameLoad(buf, 3), 0x194E20u);
  uint8_t wire[3];
  ChipModel::putWire(0x194E20, wire, 3);
  EXPECT_EQ(wire[0], 0x19);
  EXPECT_EQ(ChipModel::wireValue(wire, 3), 0x194E20u);
}

TEST(ChipFrame, SpiClockSelectionReplacesBits18To20Only) {
  struct {
    uint32_t address, sel, out;
  } cases[] = {{0x8025, 3, 0x8025 | (3u << 18)}, {0x1C8025, 0, 0x8025}, {0xFFFFFFFF, 0xA, 0xFFE3FFFF | (2u << 18)}};
  for (const auto& c : cases) EXPECT_EQ(chipSpiClock(c.address, c.sel), c.out) << std::hex << c.address;

  AD5640 a{};
  AD7940 b{};
  HMC624 h{};
  a.address = b.address = h.address = 0x123;
  AD5640_setSpiClock(&a, 1);
  AD7940_setSpiClock(&b, 6);
  // 9 is cut to its low three bits, so the address gets 1 << 18.
  HMC624_setSpiClock(&h, 9);
  EXPECT_EQ(a.address, 0x123u | (1u << 18));
  EXPECT_EQ(b.address, 0x123u | (6u << 18));
  EXPECT_EQ(h.address, 0x123u | (1u << 18));
}

// Formats a pointer the same way %p does in the driver output, so the expected text matches byte
// for byte.
std::string ptr(const void* p) {
  char b[32];
  snprintf(b, sizeof b, "%p", p);
  return b;
}

TEST_F(DriverTest, PrintInfoLayouts) {
  AD5643 d{};
  d.address = 7;
  d.code[0] = 0x12;
  // -1 prints as 0xFFFFFFFF, and the 0x3FFFF below, with the wide flag set, prints as 0xFFFF.
  d.code[1] = -1;
  AD5640 w{};
  w.address = 8;
  w.board = 2;
  w.wide = 1;
  w.dac = 0x3FFFF;
  AD8402 p{};
  p.address = 9;
  p.board = 1;
  p.nominal = 10000;
  DAT31 t{};
  t.address = 10;
  t.steps = 12;
  HMC1018 h{};
  h.address = 11;
  h.attenuation = 4;
  CaptureStdout();
  AD5643_printInfo(&d);
  AD5640_printInfo(&w);
  AD8402_printInfo(&p);
  DAT31_printInfo(&t);
  HMC1018_printInfo(&h);
  EXPECT_EQ(GetCapturedStdout(),
            "AD5643: " + ptr(&d) + "\n\taddress = 7\n\tvalue[0] = 0x12\n\tvalue[1] = 0xFFFFFFFF\n\n" +
            "AD5640: " + ptr(&w) + "\n\tboard = 2\n\taddress = 8\n\tvalue = 0xFFFF\n\n" +
            "AD8402: " + ptr(&p) + "\n\tboard = 1\n\taddress = 9\n\tmaximum Resistance = 10000\n\n" +
            "DAT31: " + ptr(&t) + "\n\tboard = 0\n\taddress = 10\n\tvalue = 12\n\n" +
            "HMC1018: " + ptr(&h) + "\n\taddress = 11\n\tattenuation = 4\n\n");
}

}  // namespace
