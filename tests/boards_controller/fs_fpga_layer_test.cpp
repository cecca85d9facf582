/*
 * Exercises the FS FPGA layer through the FsLayerTest fixture in three setups. With the FS serial
 * and no transport, the start fails with -200 after its reset pulses yet leaves the layer
 * registered. Under the default serial there is no backend, and operations return -200 without
 * touching the bus. With a stream model, the model decodes what the layer sends and holds register
 * values for read-back. Tests call drain() before reading registers that buffered operations
 * changed, and clear the stream log so counts cover only the step under test.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "boards/controller/FS_FPGA.h"
#include "boards/controller/FS_FPGA_commands.h"
#include "foundation/device_fptrs.h"
#include "foundation/vlhooks.h"
#include "platform/clock.h"
#include "tests/boards_controller/fs_fixture.h"

namespace {

// Register index of an offset inside a channel's block: channel n's block starts at 16 * (n + 1),
// so ch(2, 8) is 56 and ch(2, 2) is 50.
uint8_t ch(uint32_t channel, uint32_t offset) { return uint8_t(16 * (channel + 1) + offset); }

// The analyzer's own case: no transport under the layer, so the start fails
// at its first read and leaves the layer registered.
TEST_F(FsLayerTest, StartOnTheEmptyTransportFailsAndStaysRegistered) {
  serial(fsSerial());
  const uint64_t before = platform_clock_ns();
  EXPECT_EQ(FS_FPGA_init(&fs_fpga_inst), -200);
  EXPECT_GE(platform_clock_ns() - before, 1020000000ull) << "two 10 ms pulses and the 1 s wait";

  // Reset pulses on the FS shift register at 0xFE: bits 1 and 0, then clear.
  std::vector<std::vector<uint8_t>> sri;
  for (const SpiLogEntry& e : bus.log(VLKO_WRITE))
    if (e.slave == 0xFE) sri.push_back(e.wire);
  ASSERT_GE(sri.size(), 3u);
  EXPECT_EQ(sri[sri.size() - 2], std::vector<uint8_t>{0x03});
  EXPECT_EQ(sri.back(), std::vector<uint8_t>{0x00});

  EXPECT_EQ(fs_fpga_ptr, &fs_fpga_inst);
  EXPECT_EQ(fs_fpga_inst.run, 0u);
  // The backend kind follows the serial, so it is 1 here although the start failed, and 0 under
  // the default serial in the next test.
  EXPECT_EQ(fsBase.backendKind, 1u);
  EXPECT_TRUE(DEVICE_REGISTERED(Device_enableFsLog));
  EXPECT_TRUE(DEVICE_REGISTERED(Device_isFsLogEnabled));
  EXPECT_TRUE(DEVICE_REGISTERED(Device_disableFsLog));

  // Immediate operations succeed without effect, reads time out, buffered
  // operations are refused instead of waiting for room that never comes.
  EXPECT_EQ(FS_FPGA_IF_IMM_selectSourceStream(1), 0);
  EXPECT_EQ(FS_FPGA_IF_setAdcLimits(0x3FFF, 0x3FFF), 0);
  uint32_t word = 0;
  EXPECT_EQ(FS_FPGA_readRegister(&fs_fpga_inst, 1, 5, 4, &word), -365);
  double t = 0;
  EXPECT_EQ(FS_FPGA_IF_getTemperature(&t), -365);
  EXPECT_EQ(FS_FPGA_IF_awaitSweepPointProg(), -200);
  EXPECT_EQ(FS_FPGA_IF_setSweepTimer(1e-6, 1e-6), -200);
  // This receive reports -241, unlike the -200 of the other refused buffered operations.
  EXPECT_EQ(FS_FPGA_receiveRegisterData_lockAlways(&fs_fpga_inst), -241);
  EXPECT_EQ(FS_FPGA_flush(), -200);

  // A second start does nothing.
  EXPECT_EQ(FS_FPGA_init(&fs_fpga_inst), 0);
}

TEST_F(FsLayerTest, WithoutTheBackendEveryOperationIsRefused) {
  serial(kDefaultFixtureSerial);
  EXPECT_EQ(fsBase.backendKind, 0u);
  EXPECT_EQ(FS_FPGA_IF_setAdcLimits(0x3FFF, 0), -200);
  EXPECT_EQ(FS_FPGA_IF_IMM_selectSourceStream(1), -200);
  EXPECT_EQ(FS_FPGA_IF_pulm_enable(), -200);
  EXPECT_EQ(FS_FPGA_IF_trigger_trigger(), -200);
  EXPECT_EQ(FS_FPGA_IF_awaitIdle(), -200);
  EXPECT_EQ(FS_FPGA_isFsLogEnabled(), 0);
  EXPECT_EQ(FS_FPGA_getChannel(), 0u);
  EXPECT_FALSE(DEVICE_REGISTERED(Device_enableFsLog));
  // The drivers' stream hooks answer as without the layer.
  EXPECT_EQ(FS_FPGA_SPI_sendModulatorData(1), -1);
  // None of the refused calls produced any bus traffic.
  EXPECT_EQ(bus.log().size(), 0u);
}

TEST_F(FsLayerTest, StartAgainstTheStreamSetsUpEveryChannel) {
  stream.preset(5, 1u << 22 | 1u << 19);
  ASSERT_EQ(startWithStream(true, 'B'), 0);
  EXPECT_EQ(fs_fpga_inst.run, 1u);
  // The start sets bit 24 of register 7 and writes the user ADC version into bits 2:1 of register
  // 6.
  EXPECT_EQ(stream.reg(7) >> 24 & 1, 1u);
  EXPECT_EQ(stream.reg(6) >> 1 & 3, 1u) << "FS controller 2C or newer: user ADC version 1";
  // Per channel: select (buffered), clear its sweep count (immediate), mark
  // the output valid after 0 (buffered); then back to channel 0.
  int selects = 0, clears = 0, marks = 0;
  // Selects are buffered stream commands on register 8 or above, clears are immediate bit clears
  // of 0xFFFF, and marks are buffered output marks at time 0; other long commands are ignored.
  for (const FsStreamCommand& c : stream.log()) {
    if (c.kind != FsStreamCommand::Long) continue;
    if (c.op == FS_OP_STREAM && c.reg >= 8 && !c.immediate) ++selects;
    if (c.op == FS_OP_CLEAR_BITS && c.immediate && c.value == 0xFFFF) ++clears;
    if (c.op == FS_OP_MARK_OUTPUT && c.reg == 0 && !c.immediate) ++marks;
  }
  EXPECT_EQ(selects, 8) << "channels 1..7, then channel 0 again";
  // Clears and marks count one per channel, 0 through 7, and channel 0 gets no select before its
  // own.
  EXPECT_EQ(clears, 8);
  EXPECT_EQ(marks, 8);
  EXPECT_EQ(FS_FPGA_getChannel(), 0u);
}

TEST_F(FsLayerTest, BufferedCommandsReachOnlyTheCurrentChannelBlock) {
  ASSERT_EQ(startWithStream(true), 0);
  stream.clearLog();
  // Buffered writes with first argument 0 reach only the current channel's block, 16..31 for
  // channel 0, so register 5 and register 32 are refused. With first argument 1, register 5 goes
  // through.
  EXPECT_EQ(FS_FPGA_setRegisterBits(0, 5, 1), -200);
  EXPECT_EQ(FS_FPGA_setRegisterBits(1, 5, 1), 0);
  EXPECT_EQ(FS_FPGA_setRegisterBits(0, 16, 1), 0);
  EXPECT_EQ(FS_FPGA_setRegisterBits(0, 31, 1), 0);
  EXPECT_EQ(FS_FPGA_setRegisterBits(0, 32, 1), -200);
  ASSERT_EQ(FS_FPGA_selectChannel(1), 0);
  // Channel 1's block starts at 32, so the write refused before now succeeds.
  EXPECT_EQ(FS_FPGA_setRegisterBits(0, 32, 2), 0);
  drain();
  EXPECT_EQ(stream.reg(5), 1u);
  EXPECT_EQ(stream.reg(16), 1u);
  EXPECT_EQ(stream.reg(32), 2u);

  stream.clearLog();
  EXPECT_EQ(FS_FPGA_sendSelectChannel_notThreadSafe(8), -200);
  EXPECT_EQ(FS_FPGA_sendSelectChannel_notThreadSafe(1), 0);
  drain();
  EXPECT_TRUE(stream.log().empty()) << "the current channel sends nothing";

  EXPECT_EQ(FS_FPGA_lockChannelForThread(2), 0);
  // While a thread holds the channel lock, selecting another channel is refused until the lock is
  // released.
  EXPECT_EQ(FS_FPGA_selectChannel(3), -200);
  EXPECT_EQ(FS_FPGA_unlockChannelForThread(), 0);
  EXPECT_EQ(FS_FPGA_selectChannel(3), 0);
  EXPECT_EQ(FS_FPGA_getChannel(), 3u);
}

// One row per register-field operation: run it on channel 2 and read the
// field back from the stream model.
TEST_F(FsLayerTest, InterfaceOperationsWriteTheirFields) {
  ASSERT_EQ(startWithStream(true), 0);
  ASSERT_EQ(FS_FPGA_selectChannel(2), 0);
  struct Row {
    const char* name;
    int (*op)();
    uint8_t reg;
    uint32_t high, low, value;
  };
  // Rows run in order on shared registers, so later rows overwrite fields of earlier ones. Adc
  // binary replaces adc dc in bits 4:3 of register 6, and bus configuration 2 replaces 3, leaving
  // 2 in busConfiguration. Values are cut to their fields: 0x1ABCD keeps 0xABCD in the 16-bit
  // sweep count.
  const Row rows[] = {
      {"combine on", [] { return FS_FPGA_IF_IMM_enableCombineStreams(); }, 6, 6, 6, 1},
      {"block mode", [] { return FS_FPGA_IF_IMM_enableBlockMode(); }, ch(2, 8), 1, 1, 1},
      {"fcp on", [] { return FS_FPGA_IF_IMM_enableFcp(); }, ch(2, 8), 0, 0, 1},
      {"source stream", [] { return FS_FPGA_IF_IMM_selectSourceStream(1); }, 53, 0, 0, 1},
      {"adc inverted", [] { return FS_FPGA_IF_setAdcPolarityInverted(); }, 6, 0, 0, 1},
      {"adc dc", [] { return FS_FPGA_IF_setAdcModeDc(); }, 6, 4, 3, 2},
      {"adc binary", [] { return FS_FPGA_IF_setAdcModeBinary(); }, 6, 4, 3, 1},
      {"funcout trigger", [] { return FS_FPGA_IF_funcout_setSourceTrigger(); }, 5, 15, 14, 3},
      {"funcout pulm", [] { return FS_FPGA_IF_funcout_setSourcePulm(); }, 5, 15, 14, 2},
      {"funcout high", [] { return FS_FPGA_IF_funcout_setSourceOffHigh(); }, 5, 15, 14, 1},
      {"fcp data", [] { return FS_FPGA_IF_IMM_setDiagFcpData(0x123); }, 15, 17, 0, 0x20123},
      {"fcp loopback", [] { return FS_FPGA_IF_IMM_setDiagFcpLoopback(5); }, 15, 30, 30, 1},
      {"fcp master", [] { return FS_FPGA_IF_IMM_setDiagFcpMaster(1); }, 15, 31, 31, 1},
      {"fcp 8 bits", [] { return FS_FPGA_IF_IMM_setFcpMode8bits(); }, 6, 5, 5, 1},
      {"unimod vco", [] { return FS_FPGA_IF_setUnimodSourceFcpVco(1); }, ch(2, 8), 5, 4, 3},
      {"unimod ampl buffered", [] { return FS_FPGA_IF_setUnimodSourceFcpAmpl(0); }, ch(2, 8), 5, 4, 2},
      {"fcp op freq+ampl", [] { return FS_FPGA_IF_IMM_setFcpOperationModeFrequencyAmplitude(); }, ch(2, 8), 7, 6, 3},
      {"fcp range", [] { return FS_FPGA_IF_IMM_setFcpAddressRange(0x12345678); }, ch(2, 8), 31, 8, 0x123456},
      {"adc limits", [] { return FS_FPGA_IF_setAdcLimits(0x3FFF, 0x3FFF); }, 6, 19, 8, 4095},
      {"adc limits capped", [] { return FS_FPGA_IF_setAdcLimits(0xFFFF, 0x100); }, 6, 19, 8, 63 * 64 + 1},
      {"blank all", [] { return FS_FPGA_IF_setSweepBlankInvalidAll_async(); }, ch(2, 2), 27, 26, 2},
      {"blank this", [] { return FS_FPGA_IF_setSweepBlankInvalidThis_async(); }, ch(2, 2), 27, 26, 1},
      {"transient", [] { return FS_FPGA_IF_setSweepTransientAtPulseEnable(1); }, ch(2, 2), 25, 25, 1},
      {"sweep count", [] { return FS_FPGA_IF_setSweepCount(0x1ABCD); }, ch(2, 2), 15, 0, 0xABCD},
      {"sweep timer on, buffered", [] { return FS_FPGA_IF_setSweepTimerState(1); }, ch(2, 2), 29, 29, 1},
      {"await sweep trigger", [] { return FS_FPGA_IF_requestAwaitSweepTrigger(); }, ch(2, 2), 30, 30, 1},
      {"bus configuration 3 stores 0", [] { return FS_FPGA_IF_setBusConfiguration(3); }, 5, 3, 2, 0},
      {"bus configuration 2", [] { return FS_FPGA_IF_setBusConfiguration(2); }, 5, 3, 2, 2},
      {"cbuf on", [] { return FS_FPGA_IF_IMM_setCbufState(1); }, 6, 26, 26, 1},
  };
  // Register 5 starts all ones and register 6 all zeros, so field writes must clear bits in one
  // and set bits in the other, and the final check can see that bits outside the fields stayed.
  stream.preset(5, 0xFFFFFFFF);
  stream.preset(6, 0);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_EQ(r.op(), 0);
    drain();
    const uint32_t width = r.high - r.low + 1;
    // Width comes from the inclusive bit range: bits 19:8 give width 12 and mask 0xFFF, which the
    // uncapped ADC limits fill with 4095.
    const uint64_t mask = ((1ull << width) - 1);
    EXPECT_EQ((stream.reg(r.reg) >> r.low) & mask, r.value);
  }
  EXPECT_EQ(fs_fpga_inst.busConfiguration, 2u);
  EXPECT_EQ(stream.reg(5) & 0xFFFF0000u, 0xFFFF0000u) << "field writes leave the other bits";
}

TEST_F(FsLayerTest, StreamControlAndTimers) {
  ASSERT_EQ(startWithStream(true), 0);
  stream.clearLog();
  struct Row {
    const char* name;
    int (*op)();
    uint8_t operation, reg;
    uint64_t value;
  };
  // Each row must yield exactly one buffered long command. The values show 200 counts per
  // microsecond: a 3 us delay is 600, and a sweep timer of 1 us and 2 us packs 200 low and 400
  // high. The phase-memory factor likewise puts its first argument low.
  const Row rows[] = {
      {"valid after 1 us", [] { return FS_FPGA_IF_markOutputValid(1e-6); }, FS_OP_MARK_OUTPUT, 12, 0},
      {"valid after 20 us", [] { return FS_FPGA_IF_markOutputValid(2e-5); }, FS_OP_MARK_OUTPUT, 125, 0},
      {"invalid", [] { return FS_FPGA_IF_markOutputInvalid(); }, FS_OP_MARK_OUTPUT, 128, 0},
      {"delay us", [] { return FS_FPGA_IF_delayUs(3); }, FS_OP_DELAY, 0, 600},
      {"label", [] { return FS_FPGA_IF_setJumpLabel(); }, FS_OP_STREAM, 0, 0},
      {"next block", [] { return FS_FPGA_IF_nextBlock(); }, FS_OP_STREAM, 4, 0},
      {"stop", [] { return FS_FPGA_IF_stopBufferedPath(); }, FS_OP_STREAM, 2, 0},
      {"start", [] { return FS_FPGA_IF_startBufferedPath(); }, FS_OP_STREAM, 3, 0},
      {"sysref", [] { return FS_FPGA_IF_armSysref(); }, FS_OP_ARM_SYSREF, 1, 0},
      {"sweep timer", [] { return FS_FPGA_IF_setSweepTimer(1e-6, 2e-6); }, FS_OP_WRITE, 16, 400ull << 32 | 200},
      {"phase-memory factor", [] { return FS_FPGA_IF_setPhmemfactor(7, 9); }, FS_OP_WRITE, 22, 9ull << 32 | 7},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    stream.clearLog();
    ASSERT_EQ(r.op(), 0);
    drain();
    const auto log = stream.log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_FALSE(log[0].immediate);
    EXPECT_EQ(log[0].op, r.operation);
    EXPECT_EQ(log[0].reg, r.reg);
    EXPECT_EQ(log[0].value, r.value);
  }
  // A running loop makes the buffered SPI path busy and *OPC refuse.
  ASSERT_EQ(FS_FPGA_IF_jumpToLabel(), 0);
  const uint8_t data[2] = {1, 2};
  // While the loop runs, a send with first argument 0 is refused and one with 1 passes, unless the
  // chip word has bit 8 set.
  EXPECT_EQ(FS_FPGA_SPI_send(0, 0x10, 2, data), -200);
  EXPECT_EQ(FS_FPGA_SPI_send(1, 0x10, 2, data), 0);
  EXPECT_EQ(FS_FPGA_SPI_send(1, 0x110, 2, data), -200) << "bit 8 of the chip word";
  EXPECT_EQ(FS_FPGA_IF_isBufThrottled(), 1);
  EXPECT_EQ(FS_FPGA_IF_awaitIdle(), -200);
  // Switching the circular buffer off leaves no buffer throttled.
  ASSERT_EQ(FS_FPGA_IF_IMM_setCbufState(0), 0);
  EXPECT_EQ(FS_FPGA_IF_isAnyBufThrottled(), 0);
}

TEST_F(FsLayerTest, AwaitIdleReadsNothingFromSlaveFF) {
  ASSERT_EQ(startWithStream(true), 0);
  bus.clearLog();
  EXPECT_EQ(FS_FPGA_IF_awaitIdle(), 0);
  const auto reads = bus.log(VLKO_READ);
  // Awaiting idle is a single zero-length read from slave 0xFF in mode 1.
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].slave, 0xFF);
  EXPECT_EQ(reads[0].mode, 1u);
  EXPECT_TRUE(reads[0].wire.empty());
}

TEST_F(FsLayerTest, XadcAndClockAndLog) {
  ASSERT_EQ(startWithStream(true), 0);
  // Register 3 carries pd from bit 12 up and the temperature code in the low 12 bits. Code 2731
  // gives 2731 × 503.975 / 4096 − 273.15, about 62.87 degC.
  stream.preset(3, 0x123u << 12 | 2731);
  double t = 0;
  uint32_t pd = 0;
  ASSERT_EQ(FS_FPGA_getXadc(&fs_fpga_inst, &t, &pd), 0);
  EXPECT_NEAR(t, 2731 * 503.975 / 4096 - 273.15, 1e-9);
  EXPECT_EQ(pd, 0x123u);

  EXPECT_EQ(FS_FPGA_isClkInt(&fs_fpga_inst), 1);
  // The clock source is bit 18 of register 5, set for external and cleared for internal; internal
  // is the state after the start.
  ASSERT_EQ(FS_FPGA_setClkExt(&fs_fpga_inst), 0);
  EXPECT_EQ(FS_FPGA_isClkExt(&fs_fpga_inst), 1);
  EXPECT_EQ(stream.reg(5) >> 18 & 1, 1u);
  ASSERT_EQ(FS_FPGA_setClkInt(&fs_fpga_inst), 0);
  EXPECT_EQ(stream.reg(5) >> 18 & 1, 0u);
  EXPECT_EQ(FS_FPGA_isClkExt(&fs_fpga_inst), 0);

  EXPECT_EQ(FS_FPGA_findChannel(1, 3), 7u);
  EXPECT_EQ(FS_FPGA_findChannel(2, 0), 127u);
  EXPECT_STREQ(int8_binstr(0xA5), "10100101");

  // Only text logged between enable and disable lands in /media/ram/fslog.v; the calls before and
  // after still return 0.
  EXPECT_EQ(FS_FPGA_fslog("before %d\n", 1), 0);
  ASSERT_EQ(Device_enableFsLog(nullptr), 0);
  EXPECT_EQ(Device_isFsLogEnabled(nullptr), 1);
  EXPECT_EQ(FS_FPGA_fslog("line %d\n", 2), 0);
  ASSERT_EQ(Device_disableFsLog(nullptr), 0);
  EXPECT_EQ(FS_FPGA_fslog("after %d\n", 3), 0);
  EXPECT_EQ(root.read("/media/ram/fslog.v"), "line 2\n");
}

// The drivers' stream hooks lead to the SPI module commands of the current channel.
TEST_F(FsLayerTest, DriverHooksSendTheModuleCommands) {
  ASSERT_EQ(startWithStream(true), 0);
  ASSERT_EQ(FS_FPGA_selectChannel(3), 0);
  // Draining and clearing first keeps the channel selection out of the log, leaving only the three
  // hook commands.
  drain();
  stream.clearLog();
  EXPECT_EQ(FS_FPGA_SPI_sendModulatorData(1), 0);
  EXPECT_EQ(FS_FPGA_SPI_updatePhaseMemoryOffset(1), 0);
  EXPECT_EQ(FS_FPGA_SPI_updatePhaseMemoryCorrection(1), 0);
  const auto log = stream.log();
  ASSERT_EQ(log.size(), 3u);
  for (const auto& c : log) {
    EXPECT_EQ(c.kind, FsStreamCommand::SpiModule);
    EXPECT_TRUE(c.immediate);
  }
  // Modulator data, phase-memory offset and phase-memory correction use module bases 16, 8 and 0,
  // each plus the current channel.
  EXPECT_EQ(log[0].reg, 16 + 3);
  EXPECT_EQ(log[1].reg, 8 + 3);
  EXPECT_EQ(log[2].reg, 3);
}

}  // namespace
