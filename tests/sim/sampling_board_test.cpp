// The simulated sampling board at its endpoints, in wire order.
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/rtapi.h"
#include "sim/sampling/sampling_board.h"
#include "sim/sim.h"
#include "tests/support/tempfs.h"

namespace {

using Bytes = std::vector<uint8_t>;

class SamplingBoardTest : public RootTest {
 protected:
  // The virtual clock makes reply latency, boot and lock times advance only through
  // platform_clock_advance; version 1 of the board is attached for every test unless it
  // re-attaches another.
  void SetUp() override {
    platform_clock_use_virtual(true);
    ASSERT_EQ(sim_install(), 0);
    sim_attachSamplingBoard(1);
  }
  void TearDown() override {
    // fd stays -1 unless arm opened the device; tests that close it themselves set it back to -1.
    if (fd > 0) rt_dev_close(fd);
    platform_clock_use_virtual(false);
  }
  // Commands go to slave 251 as text with a terminating NUL; the same text sent without the NUL is
  // logged as unknown.
  void cmd(const std::string& text) {
    std::string wire = text + '\0';
    bus.write(251, 0, 0, reinterpret_cast<const uint8_t*>(wire.data()), wire.size());
  }
  // Replies are read from slave 254 in mode 9 into a buffer prefilled with 0xFF, so the all-NUL
  // answers checked below come from the board's zero padding, not from the buffer.
  std::string reply(size_t n) {
    Bytes wire(n, 0xFF);
    bus.read(254, 9, 0, wire.data(), n);
    return std::string(wire.begin(), wire.end());
  }
  // Each arm reopens the ADC driver, writes a transfer line whose first field is the byte count,
  // and sets the read time-out in microseconds with ioctl 0xE005; arm(n, 0) is used below for
  // reads that must wait for a trigger or a close.
  void arm(unsigned count, uint32_t timeout_us) {
    if (fd > 0) rt_dev_close(fd);
    fd = rt_dev_open("vl_ssc_adc_driver", O_RDWR);
    ASSERT_GT(fd, 0);
    std::string line = std::to_string(count) + ",0,2,1\n";
    ASSERT_EQ(rt_dev_write(fd, line.data(), line.size()), ssize_t(line.size()));
    ASSERT_EQ(rt_dev_ioctl(fd, 0xE005, (unsigned long)timeout_us), 0);
  }
  // Producer that records what it was asked and serves n bytes of value v.
  SamplingProducer fill(uint8_t v, SamplingRequest* seen = nullptr) {
    // The producer captures the request pointer, so seen must outlive the board's use of this
    // producer.
    return [v, seen](const SamplingState&, const SamplingRequest& r) {
      if (seen) *seen = r;
      return Bytes(r.bytes, v);
    };
  }

  SpiBus& bus = sim_bus();
  SamplingBoard& sb = sim_samplingBoard();
  int fd = -1;
};

// Each case's commands and the SamplingState fields they set; stage lengths are stored halved
// (l1024 gives 512, l4096 gives 2048) and stagePoints[0] defaults to 512.
TEST_F(SamplingBoardTest, CommandsSetTheStateLaterModelsRead) {
  struct Case {
    std::vector<std::string> cmds;
    std::function<bool(const SamplingState&)> check;
  } cases[] = {
      {{"muxd", "muxaa", "muxba", "muxax0", "muxbx1"},
       [](auto& s) { return s.setupMode == 'd' && s.inSetup && s.input[0] && s.input[1] && s.channelOut[0] == 0 && s.channelOut[1] == 1; }},
      {{"muxr", "muxsf", "muxme", "muxmt0.250000", "muxe"},
       [](auto& s) { return s.setupMode == 'r' && !s.inSetup && s.setups == 1 && s.path == 'f' && s.gating && s.gatingLevel == 0.25; }},
      {{"muxas0.500000", "muxbs2.000000"}, [](auto& s) { return s.scale[0] == 0.5 && s.scale[1] == 2.0; }},
      {{"dbg0", "dmad2000000"}, [](auto& s) { return s.debug == 0 && s.tdDivider == 2000000; }},
      {{"stage#b", "stage#x", "stage3l1024", "stage212"},
       [](auto& s) { return s.fdMode == 'b' && s.fdSetupX == 1 && s.stagePoints[3] == 512 * 1 && s.stageCorrelations[2] == 12; }},
      {{"stage6l4096"}, [](auto& s) { return s.stagePoints[6] == 2048 && s.stagePoints[0] == 512; }},
      {{"filt2ao-0.125000", "filt2bl3"}, [](auto& s) { return s.filtOffset[2][0] == -0.125 && s.filtLevel[2][1] == 3; }},
      {{"freqae", "ddcfe", "ddcd256", "freqac100:10"},
       [](auto& s) { return s.adcCounting && s.ddcFilter && s.ddc && s.ddcPhaseIncrement == 256 && s.cntrTicks == 100 && s.cntrRecords == 10 && s.cntrRunning; }},
      {{"freqac100:10", "freqad"}, [](auto& s) { return !s.cntrRunning && !s.adcCounting; }},
      {{"dmafan100", "dmafbr4", "dmaft2056", "dmaflh1.5", "dmafll-0.5", "decbf", "dmafbo7"},
       [](auto& s) { return s.fvstSamples[0] == 100 && s.fvstDivider[1] == 4 && s.triggerWord == 2056 && s.triggerHigh == 1.5 && s.triggerLow == -0.5 && s.demod[1] == 'f' && s.fvstOffset[1] == 7; }},
      {{"dmaft0", "dmafs", "dmafad10", "dmafi"}, [](auto& s) { return !s.fvstArmed && s.fvstEnded && s.fvstFetched[0] == 10; }},
  };
  for (auto& c : cases) {
    // Re-attaching gives each case a fresh board, so no state carries over from the previous case.
    sim_attachSamplingBoard(1);
    for (auto& t : c.cmds) cmd(t);
    EXPECT_TRUE(c.check(sb.state())) << c.cmds.front();
    // Every command of every case must also be logged as known.
    for (auto& e : sb.commands()) EXPECT_TRUE(e.known) << e.text;
  }
}

TEST_F(SamplingBoardTest, UnknownOrMalformedCommandsAreFlaggedAndChangeNothing) {
  // Nine rejected commands, among them an out-of-range channel, a stage and a filter outside their
  // ranges, dmad0 and dmad2000001 beside the accepted dmad2000000, and a valid command with a
  // trailing space; tdDivider keeps its default 1 and setups stays 0.
  for (const char* t : {"bogus", "muxax2", "dmad0", "dmad2000001", "stage9f", "filt1cl2", "freqac5", "ping1", "muxe "}) cmd(t);
  auto log = sb.commands();
  ASSERT_EQ(log.size(), 9u);
  for (auto& e : log) EXPECT_FALSE(e.known) << e.text;
  EXPECT_EQ(sb.state().tdDivider, 1);
  EXPECT_EQ(sb.state().setups, 0);
  EXPECT_EQ(reply(8), std::string(8, '\0'));

  // The same muxe text without its NUL is refused and counts no setup.
  Bytes no_nul{'m', 'u', 'x', 'e'};
  bus.write(251, 0, 0, no_nul.data(), no_nul.size());
  EXPECT_FALSE(sb.commands().back().known);
  EXPECT_EQ(sb.state().setups, 0);
}

TEST_F(SamplingBoardTest, FpgaNotConfiguredIgnoresCommands) {
  // With the FPGA unconfigured, commands are logged as ignored, nothing changes, and ping gets no
  // reply.
  sb.setConfigured(false);
  cmd("ping");
  cmd("muxe");
  EXPECT_TRUE(sb.commands().back().ignored);
  EXPECT_EQ(sb.state().setups, 0);
  EXPECT_EQ(reply(5), std::string(5, '\0'));
}

TEST_F(SamplingBoardTest, ReplyIsZeroPaddedConsumedOnceAndHonoursLatencyAndNoPong) {
  // The 30 ms latency is 30000000 ns on the virtual clock; the first read, before it passes, gets
  // only padding, and the pong is served once, then padding again.
  sb.setReplyLatencyMs(30);
  cmd("ping");
  EXPECT_EQ(reply(8), std::string(8, '\0'));
  platform_clock_advance(30000000);
  EXPECT_EQ(reply(8), std::string("*pong\0\0\0", 8));
  EXPECT_EQ(reply(8), std::string(8, '\0'));
  EXPECT_EQ(sb.replies().at(1).mode, 9u);

  // With no pong set, ping stays unanswered even after the latency.
  sb.setNoPong(true);
  cmd("ping");
  platform_clock_advance(30000000);
  EXPECT_EQ(reply(8), std::string(8, '\0'));
}

TEST_F(SamplingBoardTest, GatedCounterCompletesAfterItsGateOnTheProcessClock) {
  // The gate is 125000000 ticks, so the counter's status reads '0' until a virtual second has
  // passed and '1' after it.
  cmd("freq0125000000");  // one second at 125 MHz
  cmd("freq0g");
  EXPECT_EQ(reply(4)[0], '0');
  platform_clock_advance(1000000000);
  cmd("freq0g");
  EXPECT_EQ(reply(4)[0], '1');
  sb.setProducer(SamplingData::GatedResult, SamplingBoard::scripted({{'1', 'f', ' ', '2', '>'}}));
  cmd("freq0r");
  EXPECT_EQ(reply(6), std::string("1f 2>\0", 6));
}

TEST_F(SamplingBoardTest, DataEntersOnlyAnArmedTransferAndEndsAtItsCount) {
  // A command with no transfer armed is dropped, so the 1 ms read on the later arm times out
  // rather than returning its data.
  SamplingRequest seen{};
  sb.setProducer(SamplingData::Td, fill(0x11, &seen));
  cmd("dmas4");  // nothing armed: dropped
  arm(12, 1000);
  Bytes buf(64, 0);
  EXPECT_EQ(rt_dev_read(fd, nullptr, 0), 0) << "the zero-length read returns at once";
  EXPECT_EQ(rt_dev_read(fd, buf.data(), 64), -ETIMEDOUT) << "the earlier command's data must not be here";

  arm(12, 1000);
  // The producer is asked for 16 bytes though only 12 are armed; the read stops at the armed count
  // and ioctl 0xE001 reports 12 valid bytes.
  cmd("dmas4");  // 16 bytes for a transfer of 12
  EXPECT_EQ(seen.bytes, 16u);
  EXPECT_EQ(seen.command, "dmas4");
  EXPECT_EQ(rt_dev_read(fd, nullptr, 0), 0) << "and it does not consume";
  EXPECT_EQ(rt_dev_read(fd, buf.data(), 64), 12);
  EXPECT_EQ(buf[11], 0x11);
  int32_t valid = -1;
  EXPECT_EQ(rt_dev_ioctl(fd, 0xE001, &valid), 0);
  EXPECT_EQ(valid, 12);
  EXPECT_EQ(rt_dev_read(fd, buf.data(), 64), 0) << "count delivered: the transfer has ended";
}

TEST_F(SamplingBoardTest, DeliveringCommandsAskForTheirByteCounts) {
  SamplingRequest seen{};
  struct Case {
    const char* cmd;
    SamplingData kind;
    size_t bytes;
    int index;
  } cases[] = {
      {"stage4f", SamplingData::FdStage, 512 * 8, 4},
      {"bfifo3m100", SamplingData::Statistics, 24, 3},
      {"freqag", SamplingData::AdcCounters, 64, 0},
      {"freqat", SamplingData::CounterStatus, 4, 0},
      {"freqap", SamplingData::CounterBlock, 10 * 36, 0},
      {"dmafbd20", SamplingData::FvstData, 80, 1},
      {"xadcp", SamplingData::Temperature, 64, 0},
  };
  // The counter is set to 100 ticks and 10 records first, so freqap asks for 10 records of 36
  // bytes.
  cmd("freqac100:10");
  for (auto& c : cases) {
    sb.setProducer(c.kind, fill(1, &seen));
    // The request is reset to a sentinel each round so a command that calls no producer fails the
    // checks.
    seen = SamplingRequest{SamplingData::Td, "", -1, 0};
    // 8192 bytes exceeds every request below, so no case is cut short by the armed count.
    arm(8192, 1000);
    cmd(c.cmd);
    EXPECT_EQ(seen.kind, c.kind) << c.cmd;
    EXPECT_EQ(seen.bytes, c.bytes) << c.cmd;
    EXPECT_EQ(seen.index, c.index) << c.cmd;
  }
}

TEST_F(SamplingBoardTest, TriggeredStatusWaitsForTheTrigger) {
  sb.setProducer(SamplingData::FvstStatus, fill(0));
  // dmaft8 then dmafs put the FVST status in triggered mode: the 1 ms read times out, and only
  // after injectTrigger does the read armed with time-out 0 return its 4 bytes.
  cmd("dmaft8");
  cmd("dmafs");
  arm(4, 1000);
  cmd("dmafr");
  Bytes buf(4);
  EXPECT_EQ(rt_dev_read(fd, buf.data(), 4), -ETIMEDOUT);
  arm(4, 0);
  cmd("dmafr");
  sb.injectTrigger();
  EXPECT_EQ(rt_dev_read(fd, buf.data(), 4), 4);
}

TEST_F(SamplingBoardTest, CloseFromAnotherThreadEndsABlockedRead) {
  arm(8, 0);
  // The closer spins until the read is actually blocked, so the close lands on a waiting read and
  // not before it.
  std::thread closer([&] {
    while (sb.waitingReads() == 0) std::this_thread::yield();
    rt_dev_close(fd);
  });
  Bytes buf(8);
  EXPECT_LT(rt_dev_read(fd, buf.data(), 8), 0);
  closer.join();
  // Already closed by the other thread; -1 keeps TearDown from closing it again.
  fd = -1;
}

// ---- control register, status byte, routing and the flash link

void writeControl(SpiBus& bus, uint32_t image) {
  // The 24-bit control image goes to slave 248 highest byte first.
  const uint8_t wire[3] = {uint8_t(image >> 16), uint8_t(image >> 8), uint8_t(image)};
  bus.write(248, 0, 0, wire, 3);
}

uint8_t readStatusWire(SpiBus& bus) {
  // 0xEE shows whether the board overwrote the byte.
  uint8_t b = 0xEE;
  bus.read(248, 0, 0, &b, 1);
  return b;
}

TEST_F(SamplingBoardTest, ControlWritesAreDecodedWithTimesAndStatusReadsShiftedLeft) {
  sim_attachSamplingBoard(3);
  const uint64_t t0 = platform_clock_ns();
  // Each history entry keeps the raw image, the virtual-clock time of the write and the decoded
  // flags; the first image sets bits 3, 4 and 13, the second bits 0, 9, 14, 16 and 21.
  writeControl(bus, (1u << 4) | (1u << 3) | (1u << 13));
  platform_clock_advance(5000);
  writeControl(bus, (1u << 21) | (1u << 16) | (1u << 9) | (1u << 14) | 1u);
  const auto h = sb.controlHistory();
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h[0].t_ns, t0);
  EXPECT_EQ(h[1].t_ns, t0 + 5000);
  EXPECT_TRUE(h[0].fpgaReset && h[0].linkBit && h[0].flashLinked && h[0].adcADeselected && h[0].rDividerWrite);
  EXPECT_FALSE(h[0].select || h[0].sync || h[0].adcBDeselected || h[0].refExternal);
  EXPECT_TRUE(h[1].select && h[1].sync && h[1].adcBDeselected && h[1].refExternal);
  EXPECT_FALSE(h[1].fpgaReset || h[1].linkBit || h[1].rDividerWrite || h[1].adcADeselected);
  EXPECT_EQ(h[1].image, (1u << 21) | (1u << 16) | (1u << 9) | (1u << 14) | 1u);
  // Raw = status << 1: nothing is up right after the release.
  EXPECT_EQ(readStatusWire(bus), 0x00);
}

TEST_F(SamplingBoardTest, FpgaInResetIgnoresCommandsAndBootsAfterItsRelease) {
  sim_attachSamplingBoard(3);
  // Bit 21 alone is the running state; adding bit 4 holds the FPGA in reset, which drops the
  // pending pong and makes the next ping ignored.
  writeControl(bus, 1u << 21);
  cmd("ping");
  writeControl(bus, (1u << 21) | (1u << 4));
  EXPECT_EQ(reply(5), std::string(5, '\0')) << "a reset forgets the pending reply";
  cmd("ping");
  EXPECT_TRUE(sb.commands().back().ignored);
  writeControl(bus, 1u << 21);
  platform_clock_advance(SamplingBoard::kConfiguredNs);
  // After kConfiguredNs the board reports configured but not yet the soft core, and only at
  // kSoftCoreNs are commands accepted.
  EXPECT_EQ(sb.status() & (SAMPLING_STATUS_CONFIGURED | SAMPLING_STATUS_SOFTCORE), SAMPLING_STATUS_CONFIGURED);
  cmd("ping");
  EXPECT_TRUE(sb.commands().back().ignored) << "the soft core is still booting";
  platform_clock_advance(SamplingBoard::kSoftCoreNs - SamplingBoard::kConfiguredNs);
  cmd("ping");
  EXPECT_FALSE(sb.commands().back().ignored);
  EXPECT_EQ(reply(5), "*pong");
  // The lock needs the LTC6950 programmed; then it follows bit 21 after the lock time.
  EXPECT_EQ(sb.status() & SAMPLING_STATUS_LOCKED, 0);
  // The 24-byte burst on slave 249 programs the LTC6950 (routed there on version 3); dropping and
  // raising bit 21 then starts the lock wait, which ends exactly at kLockNs.
  const uint8_t burst[24] = {};
  bus.write(249, 0, 0, burst, sizeof burst);
  writeControl(bus, 0);
  writeControl(bus, 1u << 21);
  platform_clock_advance(SamplingBoard::kLockNs - 1);
  EXPECT_EQ(sb.status() & SAMPLING_STATUS_LOCKED, 0);
  platform_clock_advance(1);
  EXPECT_EQ(readStatusWire(bus), 0x34) << "0x1A: locked, configured, soft core started";
  sb.setReferenceUnlocked(true);
  // The wire byte is the status shifted left once, so reporting the reference unlocked clears wire
  // bit 0x10, status bit 0x08.
  EXPECT_EQ(readStatusWire(bus), 0x24);
}

TEST_F(SamplingBoardTest, SoftCoreAndConfiguredKnobs) {
  // With the soft core marked not started, commands are ignored and the status is exactly locked
  // and configured.
  sim_attachSamplingBoard(0);  // free-running reference: always locked
  sb.setSoftCoreStarted(false);
  cmd("muxe");
  EXPECT_TRUE(sb.commands().back().ignored);
  EXPECT_EQ(sb.status(), SAMPLING_STATUS_LOCKED | SAMPLING_STATUS_CONFIGURED);
  sb.setSoftCoreStarted(true);
  sb.setConfigured(false);
  EXPECT_EQ(sb.status(), SAMPLING_STATUS_LOCKED);
}

TEST_F(SamplingBoardTest, SharedAddressesAreRoutedByTheControlBits) {
  // The enum's values 1 to 6 follow the order of the before and after arrays, so chip k + 1 is
  // index k and None matches no chip.
  enum Chip { None, Adf, Ad9512, Ltc, Ad9268, AdcA, AdcB };
  struct Case {
    int version;
    unsigned slave;
    uint32_t image;
    Chip chip;
  } cases[] = {
      {0, 249, 1, Ad9512},  // no reference PLL on the 1C
      {1, 249, 1, Adf},         {1, 249, 0, Ad9512},       {2, 249, 1, Adf},
      {3, 249, 1, Ltc},         {3, 249, 0, Ltc},          {1, 250, 1, Ad9268},
      {3, 250, 1, AdcA},        {3, 250, 0, AdcB},         {3, 250, 1 | (1u << 14), AdcA},
      {3, 250, 1 | (1u << 13), None}, {3, 250, 1u << 14, None}, {3, 250, (1u << 13) | (1u << 14), None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "v" << c.version << " slave " << c.slave << " image 0x" << std::hex << c.image);
    sim_attachSamplingBoard(c.version);
    writeControl(bus, c.image);
    const int before[] = {sb.adf4002().frames(),  sb.ad9512().frames(),   sb.ltc6950().frames(),
                          sb.ad9268().frames(),   sb.ad9467(0).frames(), sb.ad9467(1).frames()};
    // The same frame goes out in every case; exactly one chip's frame count, the routed one's,
    // must rise, or none when both ADCs are deselected.
    const uint8_t frame[3] = {0x00, 0x14, 0x01};
    bus.write(c.slave, 0, 0, frame, 3);
    const int after[] = {sb.adf4002().frames(),  sb.ad9512().frames(),   sb.ltc6950().frames(),
                         sb.ad9268().frames(),   sb.ad9467(0).frames(), sb.ad9467(1).frames()};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(after[k] - before[k], c.chip == k + 1 ? 1 : 0) << "chip " << k + 1;
  }
}

TEST_F(SamplingBoardTest, FlashAnswersOnlyThroughTheLinkBit) {
  struct Case {
    int version;
    bool flashB;
    uint32_t image;
    bool linked;
  } cases[] = {{1, false, 1u << 3, true}, {1, false, 0, false}, {3, false, 1u << 3, true},
               {3, true, 0, true},        {3, true, 1u << 3, false}};
  // On version 3 with flash B the link bit's sense is inverted: the flash answers with bit 3 clear
  // and not with it set.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "v" << c.version << " B " << c.flashB << " image " << c.image);
    sim_attachSamplingBoard(c.version);
    sb.setFlashB(c.flashB);
    writeControl(bus, c.image);
    EXPECT_EQ(sb.control().flashLinked, c.linked);
    // Identification inside one held select: command on 252, answer on 253.
    const uint8_t op = c.version >= 3 ? 0x9F : 0x90;
    const uint8_t cmdBytes[4] = {op, 0, 0, 0};
    bus.select(252);
    bus.write(252, 4, 0, cmdBytes, c.version >= 3 ? 1 : 4);
    bus.select(253);
    uint8_t id[2] = {};
    bus.read(253, 4, 0, id, 2);
    bus.release();
    const uint8_t maker = c.version >= 3 ? 0x01 : 0xEF;
    EXPECT_EQ(id[0], c.linked ? maker : 0xFF);
  }
}

}  // namespace

namespace {

// A daemon measures all day: the board's logs keep the newest entries only,
// whatever the firmware does to it.
TEST_F(SamplingBoardTest, LogsAreRingsThatKeepTheNewestEntries) {
  // Each round adds entries to all four logs; kSimLogCapacity + 100 rounds overflow every one of
  // them.
  const size_t rounds = kSimLogCapacity + 100;
  for (size_t i = 0; i < rounds; ++i) {
    arm(4, 1000);  // open, write, ioctl; and a close from the second round on
    cmd("ping");
    reply(8);
    writeControl(bus, uint32_t(i & 1));
  }
  const auto calls = sb.deviceCalls();
  const auto commands = sb.commands();
  const auto replies = sb.replies();
  const auto control = sb.controlHistory();
  EXPECT_EQ(kSimLogCapacity, calls.size());
  EXPECT_EQ(kSimLogCapacity, commands.size());
  EXPECT_EQ(kSimLogCapacity, replies.size());
  EXPECT_EQ(kSimLogCapacity, control.size());
  // The newest are kept: the last round's open, write and time-out end the
  // log, and the oldest kept is some thousand opens older.
  ASSERT_GE(calls.size(), 3u);
  // The final round's entries end the log as open, write and ioctl with no read, so the open sits
  // third from the end and shares the last entry's handle; handles rise with each open, so the
  // oldest kept is more than 1000 opens older.
  EXPECT_EQ(SamplingDeviceCall::Open, calls[calls.size() - 3].op);
  EXPECT_EQ(SamplingDeviceCall::Ioctl, calls.back().op);
  EXPECT_EQ(calls[calls.size() - 3].handle, calls.back().handle);
  EXPECT_GT(calls.back().handle, calls.front().handle + 1000);
  EXPECT_EQ(uint32_t((rounds - 1) & 1), control.back().image);
}

}  // namespace
