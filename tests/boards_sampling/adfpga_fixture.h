// A sampling-board record talking to the simulated board over the simulated
// SPI module, on the virtual clock.
#pragma once
#include <gtest/gtest.h>

#include "boards/sampling/TAVO_ADFPGA.h"
#include "foundation/status_registers.h"
#include "foundation/vlmem.h"
#include "foundation/vlspi.h"
#include "platform/clock.h"
#include "sim/sampling/sampling_board.h"
#include "sim/sim.h"
#include "sim/wiring.h"
#include "tests/support/tempfs.h"

class AdfpgaTest : public RootTest {
 protected:
  void SetUp() override { start(1); }
  void TearDown() override {
    TAVO_ADFPGA_closeSsc(&rec);
    if (rec.txEvent.impl) rt_event_delete(&rec.txEvent);
    vlspiClose();
    platform_clock_use_virtual(false);
  }
  void start(int version) {
    platform_clock_use_virtual(true);
    vlspiClose();
    ASSERT_EQ(sim_install(), 0);
    ASSERT_EQ(vlspiOpen(), 0);
    ASSERT_EQ(sim_wireBoard(sim_samplingWiring(), 0, version), 0);
    rec = TAVO_ADFPGA{};
    rec.version = version;
    rec.sscFd = -1;
    bus.clearLog();
  }
  // A started board: the record through its start-up on a fresh arena, the
  // soft core booted (version 3 releases the FPGA at the end of its
  // start-up), the logs cleared. A table test boots once per row: the
  // previous record's event goes first. `withStatus` false: a bare record
  // without status registers, as the flash tool starts it.
  void boot(int version, bool withStatus = true) {
    if (rec.txEvent.impl) rt_event_delete(&rec.txEvent);
    start(version);
    vlmemAllocated = 0;
    deviceStatusRegistersInit(&regs);
    ASSERT_EQ(TAVO_ADFPGA_init(&rec, withStatus ? &regs : nullptr, version), 0);
    platform_clock_advance(SamplingBoard::kSoftCoreNs);
    sb.clearLogs();
    bus.clearLog();
  }
  // Wire bytes of every frame written to a slave.
  std::vector<std::string> written(unsigned slave) const {
    std::vector<std::string> out;
    for (auto& e : bus.log(VLKO_WRITE))
      if (e.slave == int(slave) && e.result == 0) out.emplace_back(e.wire.begin(), e.wire.end());
    return out;
  }

  SpiBus& bus = sim_bus();
  SamplingBoard& sb = sim_samplingBoard();
  TAVO_ADFPGA rec{};
  DeviceStatusRegisters regs{};
};
