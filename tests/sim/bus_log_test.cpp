#include <gtest/gtest.h>

#include "sim/bus/spibus.h"

namespace {

// A simulated instrument may run for weeks: the log keeps the newest entries
// only, however many transfers pass.
TEST(BusLog, ManyTransfersKeepTheNewestEntriesOnly) {
  SpiBus bus;
  // Several times round the ring, and past 16 bits of the count; more only
  // costs time under the sanitizers.
  constexpr uint32_t kTransfers = uint32_t(4 * SpiBus::kDefaultLogCapacity + 3);
  for (uint32_t i = 0; i < kTransfers; ++i) {
    uint8_t wire[4] = {uint8_t(i >> 24), uint8_t(i >> 16), uint8_t(i >> 8), uint8_t(i)};
    bus.write(7, 0, 0, wire, sizeof wire);
  }
  const std::vector<SpiLogEntry> log = bus.log();
  ASSERT_EQ(bus.logCapacity(), log.size());
  EXPECT_EQ(kTransfers - log.size(), bus.logDropped());
  const uint32_t last = kTransfers - 1, first = kTransfers - uint32_t(log.size());
  EXPECT_EQ((std::vector<uint8_t>{uint8_t(last >> 24), uint8_t(last >> 16), uint8_t(last >> 8), uint8_t(last)}),
            log.back().wire);
  EXPECT_EQ((std::vector<uint8_t>{uint8_t(first >> 24), uint8_t(first >> 16), uint8_t(first >> 8), uint8_t(first)}),
            log.front().wire);
}

TEST(BusLog, CapacityCanBeChangedAndClearingStartsAfresh) {
  SpiBus bus;
  for (int i = 0; i < 10; ++i) bus.ioUpdate();
  bus.setLogCapacity(4);
  EXPECT_EQ(4u, bus.log().size());
  EXPECT_EQ(6u, bus.logDropped());
  uint8_t b = 0x5A;
  bus.write(3, 0, 0, &b, 1);
  EXPECT_EQ(4u, bus.log().size());
  EXPECT_EQ(3, bus.log().back().slave);
  EXPECT_EQ(1u, bus.log(0xE00A).size());
  bus.clearLog();
  EXPECT_TRUE(bus.log().empty());
  EXPECT_EQ(0u, bus.logDropped());
  bus.setLogCapacity(0);  // at least one entry
  bus.ioUpdate();
  bus.ioUpdate();
  EXPECT_EQ(1u, bus.log().size());
}

}  // namespace
