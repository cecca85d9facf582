/*
 * Runs the divider driver against a simulated chip on SPI slave 201 and checks the 16-bit frames
 * it sends, the register images it keeps and the state the model decodes. Each frame carries a
 * chip address in its low three bits, which lets two parts share one select. Arguments outside the
 * allowed sets return -224 with nothing written, and a failed transfer returns -200 without
 * printing. The fixture initialises the driver with chip address 5 and board 9 before every test,
 * and initialisation itself writes nothing.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "drivers/HMC988.h"
#include "tests/drivers/driver_fixture.h"
#include "sim/chips/model_HMC988.h"

namespace {

constexpr unsigned kSlave = 201;

// Data sits from bit 7 up, the register number in bits 3 to 6 and the chip address in bits 0 to 2;
// divider code 2 in register 2 for chip 5 is 0x100 | 0x10 | 5 = 0x115, sent as the bytes 0x01,
// 0x15.
uint16_t frame(unsigned data, unsigned reg, unsigned chip) {
  return static_cast<uint16_t>((data << 7) | (reg << 3) | chip);
}

class HMC988Test : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    bus.attach(kSlave, &model);
    HMC988_init(&div, kSlave, 5, 9);
  }
  // Collects the frames written to the slave, expecting every write to be exactly two bytes.
  std::vector<uint16_t> words() const {
    std::vector<uint16_t> out;
    for (const Bytes& b : writes(kSlave)) {
      EXPECT_EQ(b.size(), 2u);
      out.push_back(static_cast<uint16_t>(ChipModel::wireValue(b)));
    }
    return out;
  }
  // The model answers only frames addressed to chip 5.
  HMC988Model model{5};
  HMC988 div{};
};

TEST_F(HMC988Test, InitSetsImagesAndListenerButWritesNothing) {
  HMC988 d;
  // Filling the record with 0x5A first shows init sets every field checked below; 13 masked to
  // three bits gives 5.
  memset(&d, 0x5A, sizeof d);
  HMC988_init(&d, kSlave, 13, 9);  // chip address masked to 3 bits
  EXPECT_TRUE(bus.log(VLKO_WRITE).empty());
  EXPECT_STREQ(vlspi_getSlaveName(kSlave), "HMC988");
  EXPECT_EQ(d.chip, 5u);
  EXPECT_EQ(d.board, 9u);
  // reg[i] holds register i + 1, so register 3's default 0xEA sits in reg[2], and register 7 is
  // kept apart in reg7.
  EXPECT_EQ(std::vector<uint16_t>(d.reg, d.reg + 6), (std::vector<uint16_t>{0x0F, 2, 0xEA, 2, 0, 1}));
  EXPECT_EQ(d.reg7, 4u);
  EXPECT_EQ(d.listener.next, nullptr);
  EXPECT_EQ(d.listener.context, &d);
  ASSERT_NE(d.listener.callback, nullptr);
  EXPECT_EQ(HMC988_isPoweredUp(&d), 1);
  // Calling the listener invalidates the images without touching the bus: reg[0] becomes 0 and the
  // part reads as powered down.
  d.listener.callback(d.listener.context);
  EXPECT_EQ(HMC988_isPoweredUp(&d), 0) << "invalidated: counts as powered down";
  EXPECT_EQ(d.reg[0], 0u);
  EXPECT_TRUE(bus.log(VLKO_WRITE).empty());
}

// Each ratio is tried from a divider of 1; powers of two from 1 to 32 go to register 2 as their
// base-2 logarithm, and anything else, including 0, 64 and values with two bits set, returns -224
// with no frame and the model left at 1.
TEST_F(HMC988Test, DividerRatios) {
  struct Case {
    uint32_t ratio;
    int rc;
    unsigned code;
  } cases[] = {{1, 0, 0}, {2, 0, 1}, {4, 0, 2}, {8, 0, 3}, {16, 0, 4}, {32, 0, 5},
               {0, -224, 0}, {3, -224, 0}, {64, -224, 0}, {0x80000004u, -224, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ratio);
    HMC988_setDivider(&div, 1);
    bus.clearLog();
    EXPECT_EQ(HMC988_setDivider(&div, c.ratio), c.rc);
    if (c.rc != 0) {
      EXPECT_TRUE(words().empty());
      EXPECT_EQ(model.ratio(), 1u);
      continue;
    }
    EXPECT_EQ(words(), (std::vector<uint16_t>{frame(c.code, 2, 5)}));
    EXPECT_EQ(model.ratio(), c.ratio);
  }
  bus.clearLog();
  HMC988_setDivider(&div, 4);
  EXPECT_EQ(writes(kSlave), (std::vector<Bytes>{{0x01, 0x15}}));
  for (const auto& e : transfers()) EXPECT_EQ(e.mode, 0u);
}

// Index s writes table[s] to register 5; any index from 9 up returns -224 and writes nothing.
TEST_F(HMC988Test, GpoSelection) {
  const uint16_t table[] = {8, 9, 10, 12, 13, 14, 15, 16, 32};
  for (uint32_t s = 0; s < 9; ++s) {
    bus.clearLog();
    EXPECT_EQ(HMC988_selectGpo(&div, s), 0);
    EXPECT_EQ(words(), (std::vector<uint16_t>{frame(table[s], 5, 5)}));
    EXPECT_EQ(model.gpo(), table[s]);
  }
  bus.clearLog();
  EXPECT_EQ(HMC988_selectGpo(&div, 9), -224);
  EXPECT_EQ(HMC988_selectGpo(&div, 0xFFFFFFFFu), -224);
  EXPECT_TRUE(words().empty());
}

TEST_F(HMC988Test, BufferSwingAndRegisterFourBits) {
  // The swing sits in bits 4 and 5 of register 3: the default 0xEA holds 2 there, swing 3 gives
  // 0xFA and swing 1 gives 0xDA, with the other bits unchanged.
  EXPECT_EQ(HMC988_setTransmitBufferSwing(&div, 3), 0);
  EXPECT_EQ(model.swing(), 3u);
  EXPECT_EQ(model.reg(3), 0xFAu) << "other bits of register 3 kept";
  EXPECT_EQ(HMC988_setTransmitBufferSwing(&div, 1), 0);
  EXPECT_EQ(model.reg(3), 0xDAu);
  bus.clearLog();
  EXPECT_EQ(HMC988_setTransmitBufferSwing(&div, 4), -224);
  EXPECT_TRUE(words().empty());

  // The DC bias and sync pin enables are separate bits of register 4, together 0x0A, and the two
  // disables bring it back to 0.
  EXPECT_EQ(HMC988_enableRxBufferDcBias(&div), 0);
  EXPECT_EQ(HMC988_enableExternalSyncPin(&div), 0);
  EXPECT_EQ(model.reg(4), 0x0Au);
  EXPECT_TRUE(model.rxDcBias());
  EXPECT_TRUE(model.syncPinEnabled());
  EXPECT_EQ(HMC988_disableRxBufferDcBias(&div), 0);
  EXPECT_EQ(HMC988_disableExternalSyncPin(&div), 0);
  EXPECT_EQ(model.reg(4), 0x00u);
}

TEST_F(HMC988Test, PowerAndSync) {
  EXPECT_EQ(HMC988_powerDown(&div), 0);
  EXPECT_EQ(HMC988_isPoweredUp(&div), 0);
  EXPECT_FALSE(model.enabled());
  EXPECT_EQ(HMC988_powerUp(&div), 0);
  EXPECT_EQ(HMC988_isPoweredUp(&div), 1);
  EXPECT_TRUE(model.enabled());

  bus.clearLog();
  // A sync writes register 6 with 0 and then 1, which the model counts as one pulse.
  EXPECT_EQ(HMC988_sync(&div), 0);
  EXPECT_EQ(words(), (std::vector<uint16_t>{frame(0, 6, 5), frame(1, 6, 5)}));
  EXPECT_EQ(model.syncPulses(), 1);
}

TEST_F(HMC988Test, FailedTransferReturnsMinus200) {
  failNextTransfer();
  testing::internal::CaptureStderr();
  EXPECT_EQ(HMC988_setDivider(&div, 8), -200);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "no error-print operation: the result tells";
  EXPECT_EQ(div.reg[1], 3u) << "the image keeps the new value";
  // sync reports its second write
  failNextTransfer();
  // The failure hits the first write of the pair, yet sync still returns 0.
  EXPECT_EQ(HMC988_sync(&div), 0);
}

// Both forwards each select, write and deselect to two models with chip addresses 5 and 2 on one
// slave; each driver's frame changes only the model with its address, and each model counts one
// write.
TEST_F(HMC988Test, PartsOnOneSelectAnswerOnlyTheirChipAddress) {
  HMC988Model other(2);
  struct Both : SpiModel {
    std::vector<SpiModel*> m;
    void select(const SpiXfer& x) override {
      for (auto* p : m) p->select(x);
    }
    void write(const SpiXfer& x, const uint8_t* w, size_t n) override {
      for (auto* p : m) p->write(x, w, n);
    }
    void deselect(const SpiXfer& x) override {
      for (auto* p : m) p->deselect(x);
    }
  } both;
  both.m = {&model, &other};
  bus.attach(kSlave, &both);
  HMC988 second{};
  HMC988_init(&second, kSlave, 2, 9);
  EXPECT_EQ(HMC988_setDivider(&div, 16), 0);
  EXPECT_EQ(HMC988_setDivider(&second, 2), 0);
  EXPECT_EQ(model.ratio(), 16u);
  EXPECT_EQ(other.ratio(), 2u);
  EXPECT_EQ(model.writes(), 1);
  EXPECT_EQ(other.writes(), 1);
}

TEST_F(HMC988Test, PrintInfo) {
  // A SPI clock setting of 1 shows up as bit 18 of the printed address, above the slave number.
  HMC988_setSpiClock(&div, 1);
  char head[64];
  snprintf(head, sizeof head, "HMC988: %p\n", static_cast<void*>(&div));
  CaptureStdout();
  HMC988_printInfo(&div);
  EXPECT_EQ(GetCapturedStdout(), std::string(head) + "\taddress = " + std::to_string(kSlave | (1u << 18)) + "\n\n");
}

}  // namespace
