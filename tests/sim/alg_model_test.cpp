// The ALG board model decodes the register image a frame latches (wire order:
// highest register byte first) with its own bit map.
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <vector>

#include "foundation/device_config.h"
#include "sim/boards/model_ALG.h"
#include "sim/wiring.h"
#include "tests/support/tempfs.h"

namespace {

// The board model the ALG table's row builds at the base for a version.
std::unique_ptr<AlgBoardModel> algBoard(int version) {
  for (const SimBoardVersion& v : sim_algWiring().versions)
    if (v.version == version)
      for (const SimChipRow& row : v.chips)
        if (row.offset == 0) return std::unique_ptr<AlgBoardModel>(dynamic_cast<AlgBoardModel*>(row.make(0, version).release()));
  return nullptr;
}

// Latches an image with exactly the given bits set.
AlgSwitches latch(AlgBoardModel& m, std::initializer_list<unsigned> bits) {
  std::vector<uint8_t> image(m.image().size(), 0);
  for (unsigned n : bits) image[n / 8] |= static_cast<uint8_t>(1u << (n % 8));
  std::vector<uint8_t> wire(image.rbegin(), image.rend());
  SpiXfer x;
  m.select(x);
  m.write(x, wire.data(), wire.size());
  m.deselect(x);
  return m.switches();
}

TEST(AlgModel, CounterDividerOf2Ato2D) {
  const struct {
    int version;
    std::initializer_list<unsigned> bits;
    unsigned divider;
  } cases[] = {
      {3, {}, 64},          {3, {9}, 16},         {3, {9, 7}, 4},       {3, {9, 7, 6}, 1},
      {4, {11}, 256},       {5, {11}, 512},       {5, {11, 9, 7, 6}, 512},
      {2, {11}, 64},  // 2A: bit 11 selects the LO, not a counter stage
  };
  for (const auto& c : cases) {
    auto board = algBoard(c.version);
    ASSERT_NE(board, nullptr);
    AlgBoardModel& m = *board;
    EXPECT_EQ(latch(m, c.bits).counterDivider, c.divider) << c.version;
  }
}

TEST(AlgModel, DutDividerRatioFromTheSelects) {
  // SELA/SELB are bits 2/3 on 1B/1C and 1/2 on 2A-2D.
  const struct {
    int version;
    std::initializer_list<unsigned> bits;
    unsigned ratio;
    bool power;
  } cases[] = {
      {0, {1}, 1, true},     {0, {1, 2, 3}, 2, true}, {0, {3}, 4, false}, {1, {2}, 8, false},
      {3, {0, 1, 2}, 2, true}, {3, {2}, 4, false},    {5, {0, 1}, 8, true}, {2, {}, 1, false},
  };
  for (const auto& c : cases) {
    auto board = algBoard(c.version);
    ASSERT_NE(board, nullptr);
    AlgBoardModel& m = *board;
    AlgSwitches s = latch(m, c.bits);
    EXPECT_EQ(s.dividerRatio, c.ratio) << c.version;
    EXPECT_EQ(s.dividerPower, c.power) << c.version;
  }
}

TEST(AlgModel, ReferenceInputOf1B) {
  auto board = algBoard(0);
  ASSERT_NE(board, nullptr);
  AlgBoardModel& m = *board;
  EXPECT_EQ(latch(m, {38}).reference, AlgSwitches::Ref::Internal);
  EXPECT_EQ(latch(m, {}).reference, AlgSwitches::Ref::ExternalDirect);
  EXPECT_EQ(latch(m, {37, 39}).reference, AlgSwitches::Ref::ExternalAttAmp);
  EXPECT_EQ(latch(m, {37, 38}).reference, AlgSwitches::Ref::Undefined);
}

TEST(AlgModel, LoopCapacitorSwitchesFollowEachLayout) {
  auto b1 = algBoard(1), b3 = algBoard(3);
  ASSERT_TRUE(b1 && b3);
  AlgBoardModel &oneB = *b1, &twoB = *b3;
  EXPECT_EQ(latch(oneB, {26, 29}).loopCapSwitches, 0x9u);  // IN1, IN4
  EXPECT_EQ(latch(twoB, {42, 41}).loopCapSwitches, 0x9u);
  EXPECT_EQ(latch(twoB, {39, 40}).loopCapSwitches, 0x6u);  // IN3, IN2
}

TEST(AlgModel, RegisterLengthPerVersion) {
  const struct {
    int version;
    unsigned bytes;
  } cases[] = {{0, 5}, {1, 5}, {2, 6}, {5, 6}, {6, 9}, {8, 9}};
  for (const auto& c : cases) EXPECT_EQ(algBoard(c.version)->image().size(), c.bytes) << c.version;
}

class AlgSerial : public RootTest {};

TEST_F(AlgSerial, TheSerialChoosesTheVersion) {
  // Character 6 of the serial names the ALG build.
  const struct {
    char c;
    int version;
  } cases[] = {{'1', 0}, {'2', 1}, {'3', 2}, {'4', 3}, {'6', 5}, {'7', 6}, {'9', 8}, {'A', 0}};
  for (const auto& c : cases) {
    std::string sn = "260-4A851553A-1234";
    sn[6] = c.c;
    const SimBoardVersion* v = sim_fittedVersion(sim_algWiring(), sn.c_str());
    ASSERT_NE(v, nullptr) << sn;
    EXPECT_EQ(v->version, c.version) << sn;
  }
}

}  // namespace

TEST(AlgModel, DutDividerInUseFollowsEachVersionsRouting) {
  // 2B-2D: divider power with input multiplexer A0 (path 4); 2A: power with
  // A0 clear (the divider input); 1B/1C: power with selects 4-7 set and 9 clear.
  const struct {
    int version;
    std::initializer_list<unsigned> bits;
    bool inUse;
    unsigned prescaler;
  } cases[] = {
      {3, {0, 10, 1, 2}, true, 2},   {3, {0, 1, 2}, false, 1},         {5, {0, 10, 2}, true, 4},
      {2, {0, 1, 2}, true, 2},       {2, {0, 10, 1, 2}, false, 1},     {2, {0, 1}, true, 8},
      {0, {1, 4, 5, 6, 7, 2, 3}, true, 2}, {0, {1, 4, 5, 6, 7, 9, 2, 3}, false, 1},
      {1, {1, 4, 5, 6, 7, 3}, true, 4},    {1, {4, 5, 6, 7, 3}, false, 1},
  };
  for (const auto& c : cases) {
    auto board = algBoard(c.version);
    ASSERT_NE(board, nullptr);
    AlgSwitches s = latch(*board, c.bits);
    EXPECT_EQ(s.dividerInUse, c.inUse) << c.version;
    EXPECT_EQ(s.prescaler, c.prescaler) << c.version;
  }
}
