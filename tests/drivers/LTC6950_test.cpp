/*
 * Runs the clock chip driver against a simulated chip on SPI slave 250, comparing each burst it
 * writes with the register image the model ends up holding. Initialisation writes the whole
 * default or debug image in one burst starting at register 0. Every later change first rewrites
 * the default image and then writes the default with only its own registers changed, so no earlier
 * change survives. A failed burst is reported on stderr, and the driver leaves the slave name
 * unset.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "drivers/LTC6950.h"
#include "tests/drivers/driver_fixture.h"
#include "sim/chips/model_LTC6950.h"

namespace {

constexpr unsigned kSlave = 250;

// The images the two init functions write, one byte per register from register 0.
const Bytes kDefault = {0x00, 0x04, 0x30, 0x08, 0x0F, 0x3B, 0x00, 0x00, 0x01, 0x00, 0x64, 0x44,
                        0x80, 0x84, 0x00, 0x01, 0x00, 0x00, 0x80, 0x84, 0x00, 0x04, 0x00};
const Bytes kDebug = {0x00, 0x04, 0x30, 0x08, 0x0C, 0x3B, 0x00, 0x00, 0x01, 0x00, 0x64, 0x44,
                      0x80, 0x84, 0x80, 0x84, 0x00, 0x00, 0x80, 0x84, 0x00, 0x04, 0x00};

// The bytes on the wire for an image: a leading 0x00 before register 0's byte.
Bytes burst(Bytes image) {
  image.insert(image.begin(), 0x00);
  return image;
}

// Copies an image with the listed register bytes replaced.
Bytes with(Bytes image, std::initializer_list<std::pair<unsigned, uint8_t>> regs) {
  for (auto [r, v] : regs) image[r] = v;
  return image;
}

class LTC6950Test : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    bus.attach(kSlave, &model);
  }
  Bytes modelImage() const {
    auto r = model.registers();
    return Bytes(r.begin(), r.end());
  }
  LTC6950Model model;
  LTC6950 clk{};
};

TEST_F(LTC6950Test, InitWritesTheImageInOneBurstFromRegisterZero) {
  struct Case {
    const char* name;
    void (*init)(LTC6950*, uint32_t, uint32_t);
    const Bytes& image;
  } cases[] = {{"default", LTC6950_init, kDefault}, {"debug", LTC6950_init_debug, kDebug}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bus.clearLog();
    // Initialising on another slave and board first shows that the checked init overwrites the
    // image and the board.
    LTC6950_init(&clk, 1, 1);  // a different state first
    bus.clearLog();
    c.init(&clk, kSlave, 2);
    auto w = writes(kSlave);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0], burst(c.image));
    for (const auto& e : transfers()) EXPECT_EQ(e.mode, 0u);
    EXPECT_EQ(modelImage(), c.image);
    EXPECT_EQ(Bytes(clk.reg, clk.reg + LTC6950_REGS), c.image);
    EXPECT_EQ(clk.board, 2u);
  }
  EXPECT_STREQ(vlspi_getSlaveName(kSlave), "(unknown)");
}

TEST_F(LTC6950Test, EveryChangeRewritesTheDefaultFirst) {
  // R splits over registers 7 and 8, 0x123 as 0x01 and 0x23, and R = 1 leaves the second burst
  // equal to the default; charge pump sink and source set register 6 to 0x05 and 0x06.
  struct Case {
    const char* name;
    void (*op)(LTC6950*);
    Bytes second;
  } cases[] = {
      {"R 0x123", [](LTC6950* c) { LTC6950_set_R_div(c, 0x123); }, with(kDefault, {{7, 0x01}, {8, 0x23}})},
      {"R 0x7FF", [](LTC6950* c) { LTC6950_set_R_div(c, 0x7FF); }, with(kDefault, {{7, 0x03}, {8, 0xFF}})},
      {"R 1", [](LTC6950* c) { LTC6950_set_R_div(c, 1); }, kDefault},
      {"sink", LTC6950_CP_sink, with(kDefault, {{6, 0x05}})},
      {"source", LTC6950_CP_source, with(kDefault, {{6, 0x06}})},
  };
  // Starting from the debug image shows that the first burst restores the default rather than the
  // image init wrote.
  LTC6950_init_debug(&clk, kSlave, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LTC6950_set_R_div(&clk, 0x2AA);  // an earlier change that must not survive
    bus.clearLog();
    const int before = model.bursts();
    c.op(&clk);
    EXPECT_EQ(writes(kSlave), (std::vector<Bytes>{burst(kDefault), burst(c.second)}));
    EXPECT_EQ(model.bursts(), before + 2);
    EXPECT_EQ(modelImage(), c.second);
  }
  LTC6950_set_R_div(&clk, 0x123);
  EXPECT_EQ(model.rDivider(), 0x123u);
}

TEST_F(LTC6950Test, FailedBurstIsReported) {
  LTC6950_init(&clk, kSlave, 4);
  failNextTransfer();
  CaptureStderr();
  LTC6950_update(&clk);
  // The error block names the operation, the part, the record, board 4 and the slave.
  EXPECT_EQ(GetCapturedStderr(), errBlock("update failed for", "LTC6950", &clk, "4", kSlave));
}

}  // namespace
