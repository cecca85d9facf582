// The triggered I/O update of the device layer reaches the controller board
// with its flag.
#include <gtest/gtest.h>

#include "foundation/vlspi.h"
#include "sim/bus/spibus.h"
#include "tests/device/device_fixture.h"
#include "tests/support/fixture_serials.h"

namespace {

class DeviceIoupdateTest : public DeviceTest {};

TEST_F(DeviceIoupdateTest, TriggeredUpdateForwardsItsFlag) {
  Device* d = start(kDefaultFixtureSerial);
  SpiBus& bus = sim_bus();
  const int updates = bus.ioUpdates(), pulses = bus.triggerPulses();
  EXPECT_EQ(Device_ioupdateTrigger(d, 0), 0);
  EXPECT_EQ(Device_ioupdateTrigger(d, 1), 0);
  EXPECT_EQ(bus.ioUpdates(), updates + 2);

  // In a capture the flag shows as the trigger marker before the update.
  alignas(8) uint8_t batch[256] = {};
  ASSERT_EQ(vlspi_startCapture(batch, sizeof batch, 0), 0);
  EXPECT_NE(Device_ioupdateTrigger(d, 0), 0);
  ASSERT_EQ(vlspi_stopCapture(), 0);
  ASSERT_EQ(vlspi_sendCapture(batch), 0);
  EXPECT_EQ(bus.triggerPulses(), pulses) << "no pulse without the flag";
  ASSERT_EQ(vlspi_startCapture(batch, sizeof batch, 0), 0);
  EXPECT_NE(Device_ioupdateTrigger(d, 1), 0);
  ASSERT_EQ(vlspi_stopCapture(), 0);
  ASSERT_EQ(vlspi_sendCapture(batch), 0);
  EXPECT_EQ(bus.triggerPulses(), pulses + 1);
  EXPECT_EQ(bus.ioUpdates(), updates + 4);
}

}  // namespace
