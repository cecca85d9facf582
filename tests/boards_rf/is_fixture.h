// Fixture of the IS board tests: a fresh root, the simulated module on the
// virtual clock, the SPI layer open, and board records that live for the
// process (chip records register with the SPI layer and are never freed).
#pragma once

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "boards/rf/TAVO_IS.h"
#include "foundation/vlspi.h"
#include "platform/clock.h"
#include "sim/boards/model_IS.h"
#include "sim/sim.h"
#include "sim/wiring.h"
#include "sim/bus/vlko.h"
#include "tests/support/tempfs.h"

inline vlfreq hz(int64_t f) { return vlfreq{f, 0}; }

class IsBoardTest : public RootTest {
 protected:
  void SetUp() override {
    platform_clock_use_virtual(true);
    ASSERT_EQ(sim_install(), 0);
    ASSERT_EQ(vlspiOpen(), 0);
    bus.clearLog();
  }
  void TearDown() override { vlspiClose(); }

  // A record per board and version, started against its model.
  TAVO_IS& record(int board, uint32_t version) {
    static TAVO_IS records[2][TAVO_IS_VERSIONS];
    return records[board][version];
  }
  IsBoardModel* start(int board, uint32_t version) {
    EXPECT_EQ(sim_wireBoard(sim_isWiring(), board, static_cast<int>(version)), 0);
    IsBoardModel* m = sim_isBoard(board);
    TAVO_IS_init(&record(board, version), board, version);
    return m;
  }

  // Bits set in an image (firmware numbering).
  static std::set<unsigned> bitsOf(const std::vector<uint8_t>& image) {
    std::set<unsigned> out;
    for (unsigned n = 0; n < image.size() * 8; ++n)
      if ((image[n / 8] >> (n % 8)) & 1) out.insert(n);
    return out;
  }
  // Slaves every write went to.
  std::set<int> writtenSlaves() const {
    std::set<int> out;
    for (const SpiLogEntry& e : bus.log(VLKO_WRITE)) out.insert(e.slave);
    return out;
  }
  // Sends an image straight to a board's shift register (wire order: highest byte first).
  void sendImage(unsigned slave, std::vector<uint8_t> image) {
    std::vector<uint8_t> wire(image.rbegin(), image.rend());
    ASSERT_EQ(bus.write(slave, 0, 0, wire.data(), wire.size()), 0);
  }

  SpiBus& bus = sim_bus();
};
