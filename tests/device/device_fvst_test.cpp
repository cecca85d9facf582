// The triggered-capture and demodulation entries through the table, on builds
// with and without the option.
#include <cstring>
#include <string>
#include <vector>

#include "device/device.h"
#include "foundation/device_fptrs.h"
#include "sim/sampling/sampling_board.h"
#include "sim/sampling/sampling_fvst.h"
#include "tests/device/device_fixture.h"
#include "tests/support/fixture_serials.h"

namespace {

class DeviceFvst : public DeviceTest {
 protected:
  // Aborts any running work on the device before the base teardown closes the ADFPGA SSC and the
  // SPI bus.
  void TearDown() override {
    if (started_) Device_abort(device);
    DeviceTest::TearDown();
  }
  void boot(const char* name) {
    device = start(fixtureSerialOf(name));
    platform_clock_advance(SamplingBoard::kSoftCoreNs);
  }
  Device* device = nullptr;
};

// Sets an immediate trigger, 2500 samples and divider 7 on channel B, then captures and reads the
// words back through the handler.
TEST_F(DeviceFvst, CaptureIsReadOutThroughTheTableOnABoardWithTheOption) {
  boot("TAVO20G_sampling1C_FVST");
  EXPECT_EQ(Device_setTriggerSourceImmediate(device), 0);
  EXPECT_EQ(Device_isTriggerSourceImmediate(device), 1);
  EXPECT_EQ(Device_setFvstBSamplesCount(device, 2500), 0);
  EXPECT_EQ(Device_setFvstBDivider(device, 7), 0);
  EXPECT_EQ(Device_setTriggerLevelHigh(device, 1e9), 0);
  EXPECT_DOUBLE_EQ(Device_getTriggerLevelHigh(device), 50e6) << "version 0 levels end at 50e6";
  ASSERT_EQ(Device_captureFvstSamples(device), 0);
  EXPECT_EQ(sim_samplingBoard().state().fvstDivider[1], 7);
  // 2500 samples of 4 bytes give 10000 bytes, which the loop reads in chunks of at most 3000
  // bytes: 3000, 3000, 3000 and then 1000.
  ASSERT_EQ(Device_fvstBGetHBytes(device), 10000);
  std::vector<uint32_t> words(2500);
  size_t done = 0;
  while (done < 10000) {
    const int got = Device_fvstBHandler(device, int(std::min<size_t>(3000, 10000 - done)), int(done),
                                        reinterpret_cast<char*>(words.data()) + done);
    ASSERT_GT(got, 0);
    done += size_t(got);
  }
  // Channel index 1 is B; every word must equal the simulated board's word for its position.
  for (uint32_t i = 0; i < 2500; ++i) ASSERT_EQ(words[i], sim_fvstWord(1, i)) << i;
  // Version 0 has no AM demodulation.
  EXPECT_EQ(Device_setDemodAAM(device), -113);
  EXPECT_EQ(Device_isDemodAFM(device), 1);
}

TEST_F(DeviceFvst, BoardWithoutTheOptionRefusesTheCapture) {
  boot("TAVO20G_oldest");
  char buf[8];
  // Without the option, capture, trigger and handler answer -241, while the byte count answers 0
  // instead of an error.
  EXPECT_EQ(Device_captureFvstSamples(device), -241);
  EXPECT_EQ(Device_setTriggerOffsetA(device, 5), -241);
  EXPECT_EQ(Device_fvstAGetHBytes(device), 0);
  EXPECT_EQ(Device_fvstAHandler(device, 8, 0, buf), -241);
}

TEST_F(DeviceFvst, MonoEntryAlwaysSelectsChannelB) {
  boot("TAVO20G_newest");
  EXPECT_EQ(Device_isDemodMonoEnabled(device), 0);
  // Mono is enabled on channel B only: monoB becomes 1 and monoA stays 0.
  EXPECT_EQ(Device_enableDemodMono(device), 0);
  EXPECT_EQ(Device_isDemodMonoEnabled(device), 1);
  EXPECT_EQ(device->adfpga->monoB, 1);
  EXPECT_EQ(device->adfpga->monoA, 0);
  // Mono on B goes out as "muxbx1".
  sim_samplingBoard().clearLogs();
  // The capture passes the mono setting on, so channel-out is set for index 1 (B) only.
  ASSERT_EQ(Device_captureFvstSamples(device), 0);
  EXPECT_EQ(sim_samplingBoard().state().channelOut[1], 1);
  EXPECT_EQ(sim_samplingBoard().state().channelOut[0], 0);
  EXPECT_EQ(Device_disableDemodMono(device), 0);
  EXPECT_EQ(Device_isDemodMonoEnabled(device), 0);
  // Once mono is off, AM demodulation on B is accepted.
  EXPECT_EQ(Device_setDemodBAM(device), 0);
  EXPECT_EQ(Device_isDemodBAM(device), 1);
}

}  // namespace
