/*
 * Checks the controller's FCP writers. Each splits a time, level or frequency value into addressed
 * transfers on the board's 8- or 16-bit port and ends with the idle word 1. The simulated board
 * model records the port words, and the tests compare them with expected address and data pairs.
 * Further tests cover missing port entries or boards and a port call that fails partway.
 */
#include <functional>
#include <vector>

#include "boards/controller/fcp_common.h"
#include "tests/boards_controller/controller_fixture.h"

namespace {

class FcpTest : public ControllerTest {};

struct FcpCase {
  const char* name;
  int mode;
  std::function<int(Device*)> write;
  std::vector<FcpTransfer> transfers;
};

// The case names read this value as 1000000.5 Hz.
const vlfreq kMegahertzAndHalf{1000000, 1ull << 63};

TEST_F(FcpTest, WritersSendTheirTransfersThenTheIdleWord) {
  // Levels go out as 1/128 dB steps. For example, -0.5 dBm is -64 steps, 0xFFC0, sent low byte
  // first as 0xC0 then 0xFF; -1.5 steps rounds away to -2, 0xFFFE.
  const vlpow minusHalf = -0.5f, upHalfStep = 0.5f / 128, downHalfStep = -0.5f / 128, downOneAndHalf = -1.5f / 128;
  const std::vector<FcpCase> cases = {
      {"time 0xABCD, 8 bit", 8, [](Device* d) { return Device_writeFcpTwM8Bit(d, 0xABCD); },
       {{0, 0xD}, {1, 0xC}, {2, 0xB}, {3, 0xA}}},
      {"time 0x1234 at 200, 16 bit", 16, [](Device* d) { return Device_writeFcpTwM16Bit(d, 0x1234, 200); },
       {{200, 0x34}, {201, 0x12}}},
      {"-0.5 dBm, 16 bit", 16, [&](Device* d) { return Device_writeFcpAwM16Bit(d, &minusHalf, 4); },
       {{4, 0xC0}, {5, 0xFF}}},
      // Halves of the 1/128 dB step round away from zero on both sides.
      {"+half step, 16 bit", 16, [&](Device* d) { return Device_writeFcpAwM16Bit(d, &upHalfStep, 0); },
       {{0, 0x01}, {1, 0x00}}},
      {"-half step, 16 bit", 16, [&](Device* d) { return Device_writeFcpAwM16Bit(d, &downHalfStep, 0); },
       {{0, 0xFF}, {1, 0xFF}}},
      {"-1.5 steps, 8 bit", 8, [&](Device* d) { return Device_writeFcpAwM8Bit(d, &downOneAndHalf); },
       {{12, 0xE}, {13, 0xF}, {14, 0xF}, {15, 0xF}}},
      {"1000000.5 Hz, 16 bit", 16, [](Device* d) { return Device_writeFcpFwM16Bit(d, &kMegahertzAndHalf, 0); },
       {{0, 0x80}, {1, 0x40}, {2, 0x42}, {3, 0x0F}, {4, 0x00}, {5, 0x00}}},
      {"1000000.5 Hz, 8 bit", 8, [](Device* d) { return Device_writeFcpFwM8Bit(d, &kMegahertzAndHalf); },
       {{0, 0x0}, {1, 0x8}, {2, 0x0}, {3, 0x4}, {4, 0x2}, {5, 0x4}, {6, 0xF}, {7, 0x0},
        {8, 0x0}, {9, 0x0}, {10, 0x0}, {11, 0x0}}},
  };
  start();
  for (const FcpCase& c : cases) {
    SCOPED_TRACE(c.name);
    model->clearHistory();
    ASSERT_EQ(c.write(device), 0);
    EXPECT_EQ(model->fcpTransfers(c.mode), c.transfers);
    const std::vector<uint32_t> words = model->fcpWords(c.mode);
    // Each transfer takes two port words, and one idle word follows, so four transfers give nine
    // words.
    ASSERT_EQ(words.size(), 2 * c.transfers.size() + 1);
    EXPECT_EQ(words.back(), 1u);
  }
}

TEST_F(FcpTest, PortWordsOfATimeWordIn8BitMode) {
  start();
  ASSERT_TRUE(model->lines().rfOn);
  model->clearHistory();
  ASSERT_EQ(Device_writeFcpTwM8Bit(device, 0xABCD), 0);
  // In 8-bit mode each word is data << 5 | address << 1, sent first with bit 0 set and then
  // cleared. For example, 0x1A1 then 0x1A0 carry data 0xD to address 0.
  const std::vector<uint32_t> expected = {0x1A1, 0x1A0, 0x183, 0x182, 0x165, 0x164, 0x147, 0x146, 0x001};
  EXPECT_EQ(model->fcpWords(8), expected);
  // The port shares the image's low bits: the idle word leaves RF off.
  EXPECT_FALSE(model->lines().rfOn);
}

TEST_F(FcpTest, MissingPortWritesNothing) {
  const vlpow level = 3.0f;
  const std::vector<std::function<int(Device*)>> writers = {
      [](Device* d) { return fcp_common_writeFcpTwM8Bit(d, 0x1234); },
      [](Device* d) { return fcp_common_writeFcpFwM8Bit(d, &kMegahertzAndHalf); },
      [&](Device* d) { return fcp_common_writeFcpAwM8Bit(d, &level); },
      [](Device* d) { return fcp_common_writeFcpTwM16Bit(d, 0x1234, 0); },
      [](Device* d) { return fcp_common_writeFcpFwM16Bit(d, &kMegahertzAndHalf, 0); },
      [&](Device* d) { return fcp_common_writeFcpAwM16Bit(d, &level, 0); },
  };
  start();
  for (bool entryMissing : {true, false}) {
    SCOPED_TRACE(entryMissing ? "port entries unregistered" : "no board behind the port entries");
    // In the first pass the port entries are unregistered. In the second they stay, but the board
    // provider returns null. Either way every writer returns -113 and the model sees no traffic.
    overrides.set(Device_setFcp8BitOutput, entryMissing ? nullptr : Device_setFcp8BitOutput);
    overrides.set(Device_setFcp16BitOutput, entryMissing ? nullptr : Device_setFcp16BitOutput);
    overrides.set(Device_getVlcontPtr, entryMissing ? Device_getVlcontPtr : nullptr);
    model->clearHistory();
    for (const auto& write : writers) EXPECT_EQ(write(device), -113);
    EXPECT_TRUE(model->history().empty());
    overrides.restoreAll();
    // restoreAll also dropped the fixture's provider override, so it is set again for the next
    // pass.
    overrides.set(Device_getVlcontPtr, &boardPtr);
  }
}

// A failing transfer ends the writer, but the port still returns to idle.
std::vector<uint32_t> portCalls;
// Records each word and fails the third call with -241.
int failOnThirdCall(Device*, uint32_t word) {
  portCalls.push_back(word);
  return portCalls.size() == 3 ? -241 : 0;
}

TEST_F(FcpTest, FailureStopsTheTransfersButNotTheIdleWord) {
  for (int mode : {8, 16}) {
    SCOPED_TRACE(mode);
    EntryOverrides port;
    portCalls.clear();
    int result = 0;
    if (mode == 8) {
      port.set(Device_setFcp8BitOutput, &failOnThirdCall);
      result = fcp_common_writeFcpTwM8Bit(device, 0x00F1);
      EXPECT_EQ(portCalls, (std::vector<uint32_t>{0x21, 0x20, 0x1E3, 1}));
    } else {
      port.set(Device_setFcp16BitOutput, &failOnThirdCall);
      result = fcp_common_writeFcpTwM16Bit(device, 0x02F1, 7);
      // In 16-bit mode the word is byte << 9 | address << 1 | strobe. For example, 0x0411 carries
      // 0x02 to address 8, and it is the call that fails.
      EXPECT_EQ(portCalls, (std::vector<uint32_t>{0x1E20F, 0x1E20E, 0x0411, 1}));
    }
    // The writer returns the port's error even though the idle word 1 was still sent after the
    // failure.
    EXPECT_EQ(result, -241);
  }
}

}  // namespace
