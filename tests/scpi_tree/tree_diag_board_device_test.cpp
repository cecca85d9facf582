// The DIAGnostic board rows through the command tree on a started device and
// the simulated boards: the tuning word reaches the DDS model's registers,
// the SPI timing and the I/O update reach the SPI module, an FPGA reset is
// counted, the temperature queries agree.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "sim/boards/model_IS.h"
#include "sim/bus/spibus.h"
#include "tests/scpi_tree/tree_device_fixture.h"

namespace {

using DiagBoardOnDevice = TreeOnDevice;

// One start-up of the oldest build (IS 1B with its DDS) for all checks.
TEST_F(DiagBoardOnDevice, BoardRowsReachTheSimulatedInstrument) {
  ASSERT_NO_FATAL_FAILURE(beginBuild("TAVO20G_oldest"));
  ASSERT_TRUE(sim_isBoard(0) && sim_isBoard(0)->ad9914());

  // The word written and read back, and the same word in the DDS model.
  sim_bus().clearLog();
  EXPECT_EQ("", send("DIAG:DDS:FTW 305419896\n"));
  EXPECT_EQ(std::vector<int>{}, errors());
  EXPECT_EQ("305419896\n", send("DIAG:DDS:FTW?\n"));
  EXPECT_EQ(305419896u, sim_isBoard(0)->ad9914()->ftw());
  EXPECT_EQ("", send("DIAG:DDS:FTW:STEP -896\n"));
  EXPECT_EQ(std::vector<int>{}, errors());
  EXPECT_EQ(305419000u, sim_isBoard(0)->ad9914()->ftw());

  // SPI timing requests, clamped by the SPI layer, recorded by the module.
  EXPECT_EQ("", send("DIAG:SPI1:DIV 300;:DIAG:SPI1:CSD 12\n"));
  EXPECT_EQ(std::vector<int>{}, errors());
  EXPECT_EQ(255u, sim_bus().divider());
  EXPECT_EQ(12u, sim_bus().csDelay());
  EXPECT_EQ("", send("DIAG:SPI1:DIV 0;:DIAG:SPI1:CSD 999\n"));
  EXPECT_EQ(1u, sim_bus().divider());
  EXPECT_EQ(255u, sim_bus().csDelay());

  const int updates = sim_bus().ioUpdates();
  EXPECT_EQ("", send("DIAG:IOUP\n"));
  EXPECT_EQ(std::vector<int>{}, errors());
  EXPECT_EQ(updates + 1, sim_bus().ioUpdates());

  // An FPGA reset is counted.
  const std::string before = send("DIAG:FPGA:RES:COUN?\n");
  ASSERT_FALSE(before.empty());
  EXPECT_EQ("", send("DIAG:FPGA:RES\n"));
  EXPECT_EQ(std::vector<int>{}, errors());
  EXPECT_EQ(std::to_string(std::stoul(before) + 1) + "\n", send("DIAG:FPGA:RES:COUN?\n"));

  // The board's command text reaches its command channel as it stands, one
  // message per command; a command the board does not know does not hang.
  sim_bus().clearLog();
  EXPECT_EQ("", send("DIAG:FPGA:COMM:IMM muxr,muxd\n"));
  EXPECT_EQ(std::vector<int>{}, errors());
  std::vector<std::string> commands;
  for (const SpiLogEntry& e : sim_bus().log())
    if (e.slave == 251 && !e.wire.empty()) commands.emplace_back(e.wire.begin(), e.wire.end());
  EXPECT_EQ((std::vector<std::string>{std::string("muxr", 5), std::string("muxd", 5)}), commands);
  EXPECT_EQ("", send("DIAG:FPGA:COMM:IMM nosuchcommand\n"));
  // The board takes any text; only what it does with it tells.
  EXPECT_EQ(std::vector<int>{}, errors());
  EXPECT_EQ("1\n", send("*OPC?\n")) << "the link goes on";

  // Both temperature queries read the controller.
  const std::string t = send("DIAG:TEMP?\n");
  EXPECT_EQ(t, send("DIAG:TEMP:CONT?\n"));
  EXPECT_EQ(std::vector<int>{}, errors());
  ASSERT_FALSE(t.empty());
  const double celsius = std::strtod(t.c_str(), nullptr);
  EXPECT_GT(celsius, 0.0) << t;
  EXPECT_LT(celsius, 100.0) << t;
}

}  // namespace
