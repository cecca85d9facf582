// Fixture of the RF board tests: a fresh instrument root, the simulated
// module open, the virtual clock (the boards' settling waits cost nothing)
// and helpers to pick the build by serial number.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "foundation/device_config.h"
#include "foundation/vlspi.h"
#include "platform/clock.h"
#include "sim/sim.h"
#include "tests/support/tempfs.h"

class RfBoardTest : public RootTest {
 protected:
  void SetUp() override {
    platform_clock_use_virtual(true);
    ASSERT_EQ(sim_install(), 0);
    ASSERT_EQ(vlspiOpen(), 0);
    bus.clearLog();
  }
  void TearDown() override {
    vlspiClose();
    for (unsigned addr = 0; addr < 512; ++addr) bus.detach(addr);
    platform_clock_use_virtual(false);
  }
  void serial(const std::string& sn) {
    root.write("/velmora/dev/sn", sn);
    device_config_readSN();
  }
  // Successful writes to the slaves in [lo, hi].
  int writesTo(unsigned lo, unsigned hi) const {
    int n = 0;
    for (const SpiLogEntry& e : bus.log(VLKO_WRITE))
      if (e.result == 0 && e.slave >= int(lo) && e.slave <= int(hi)) ++n;
    return n;
  }

  SpiBus& bus = sim_bus();
};
