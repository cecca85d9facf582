// The device record started on a simulated build, on the virtual clock.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "device/device.h"
#include "foundation/device_config.h"
#include "foundation/vlhooks.h"
#include "foundation/vlmem.h"
#include "foundation/vlspi.h"
#include "platform/clock.h"
#include "sim/sim.h"
#include "tests/support/tempfs.h"

class DeviceTest : public RootTest {
 protected:
  // The I/O update latches through the controller board, as in tavod.
  void SetUp() override {
    platform_clock_use_virtual(true);
    vlhooks_setIoupdate(VLCONT_ioupdate);
  }
  void TearDown() override {
    if (started_) {
      TAVO_ADFPGA_closeSsc(&tavo_adfpga_instance);
      if (tavo_adfpga_instance.txEvent.impl) rt_event_delete(&tavo_adfpga_instance.txEvent);
    }
    vlspiClose();
    vlhooks_setIoupdate(nullptr);
    platform_clock_use_virtual(false);
  }
  // A fresh record on the build of the serial number, not started.
  Device* create(const std::string& sn) {
    root.write("/velmora/dev/sn", sn + "\n");
    Device* d = Device_create();
    device_config_init();
    return d;
  }
  // The same, with the simulated instrument of that build, started.
  Device* start(const std::string& sn) {
    if (started_) TearDown(), SetUp();
    Device* d = create(sn);
    // Each start-up takes the board buffers from the arena afresh.
    vlmemAllocated = 0;
    EXPECT_EQ(sim_install(), 0) << sim_installError();
    EXPECT_EQ(vlspiOpen(), 0);
    started_ = true;
    Device_init(d);
    return d;
  }

  bool started_ = false;
};
