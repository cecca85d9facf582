// The layer's interface operations: most are one register field on one path.
#include <algorithm>
#include <cstring>

#include "boards/controller/FS_FPGA.h"
#include "boards/controller/FS_FPGA_commands.h"
#include "foundation/printd.h"
#include "foundation/scpi_errors.h"
#include "foundation/vlspi.h"

namespace {
// Every operation here returns this code when backendKind is not 1, or when fs_fpga_ptr is null in
// the functions that need it.
constexpr int kNoBackend = kScpiExecutionError;
// Bit 7 marks a channel-relative offset. regOf resolves the low 7 bits through
// FS_FPGA_channelRegister at call time, so the same row follows whichever channel is current.
constexpr uint8_t kChannel = 0x80;  // register is an offset into the current channel's block

enum class Act : uint8_t { Set, Clear, Field };
// Describes one register field, bits high..low, and the action to take on it. `value` and
// `immediate` are defaults, and the two- and three-argument forms of apply override them.
struct Row {
  uint8_t reg;  // | kChannel for channel +k
  uint8_t high, low;
  Act act;
  uint32_t value;
  int immediate;
};

bool backend() { return fsBase.backendKind == 1; }
FsChannelState& current() { return fsBase.channel[fsBase.currentChannel]; }

uint8_t regOf(uint8_t reg) { return reg & kChannel ? FS_FPGA_channelRegister(reg & 0x7F) : reg; }

// Set and Clear act on all bits high..low through the mask, while Field writes `value` into them.
// For example, high 5 and low 4 give width 2 and mask 0x3 << 4 = 0x30.
int apply(const Row& r, uint32_t value, int immediate) {
  if (!backend()) return kNoBackend;
  const uint8_t reg = regOf(r.reg);
  const uint32_t width = r.high - r.low + 1;
  // A width of 32 takes the full mask directly, because shifting 1u by 32 is undefined.
  const uint32_t mask = (width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1u) << r.low;
  switch (r.act) {
    case Act::Set:
      return FS_FPGA_setRegisterBits(immediate, reg, mask);
    case Act::Clear:
      return FS_FPGA_clearRegisterBits(immediate, reg, mask);
    case Act::Field:
      break;
  }
  return FS_FPGA_writeRegisterBitfield(immediate, reg, r.high, r.low, value);
}
int apply(const Row& r) { return apply(r, r.value, r.immediate); }
int apply(const Row& r, uint32_t value) { return apply(r, value, r.immediate); }

// Rows built with bit() or field() use the immediate path unless a final 0 is given.
constexpr Row bit(uint8_t reg, uint8_t b, Act a, int imm = 1) { return {reg, b, b, a, 0, imm}; }
constexpr Row field(uint8_t reg, uint8_t high, uint8_t low, uint32_t value, int imm = 1) {
  return {reg, high, low, Act::Field, value, imm};
}

int shortCommand(uint8_t c) { return backend() ? FS_FPGA_short_command(c) : kNoBackend; }
// Stream commands always go on the buffered path and carry no data. This helper does no backend
// check of its own; start, stop and jumpToLabel check the backend before calling it.
int stream(uint8_t reg) { return FS_FPGA_longCommand(0, FS_OP_STREAM, reg, 0, nullptr); }

// Seconds to 5 ns ticks, truncated.
uint32_t ticks(double seconds) { return uint32_t(seconds * 2e8); }

// Writes two consecutive 32-bit words (8 bytes) starting at the channel-relative offset, with
// `first` at the lower address.
int channelWords(int immediate, uint32_t offset, uint32_t first, uint32_t second) {
  const uint32_t words[2] = {first, second};
  return FS_FPGA_writeRegister(immediate, FS_FPGA_channelRegister(offset), 8, words);
}
}  // namespace

int FS_FPGA_IF_rst(void) { return FS_FPGA_rst(); }
int FS_FPGA_IF_noOperation(void) { return shortCommand(FS_SHORT_NO_OPERATION); }
int FS_FPGA_IF_setIoupdate(void) { return shortCommand(FS_SHORT_SET_IOUPDATE); }
int FS_FPGA_IF_awaitTriggerNotContinuousImmediate(void) { return shortCommand(FS_SHORT_AWAIT_TRIGGER_NOT_CONT_IMM); }
int FS_FPGA_IF_awaitSweepPointProg(void) { return shortCommand(FS_SHORT_AWAIT_SWEEP_POINT_PROG); }
int FS_FPGA_IF_awaitTrigger(void) { return shortCommand(FS_SHORT_AWAIT_TRIGGER); }
int FS_FPGA_IF_ioupdateAll(void) { return shortCommand(FS_SHORT_IOUPDATE_ALL); }
int FS_FPGA_IF_awaitSpiIdle(void) { return shortCommand(FS_SHORT_AWAIT_SPI_IDLE); }
int FS_FPGA_IF_awaitAdcValid(void) { return shortCommand(FS_SHORT_AWAIT_ADC_VALID); }

int FS_FPGA_IF_ioupdate(void) {
  if (!backend() || !fs_fpga_ptr) return kNoBackend;
  return FS_FPGA_ioupdate(fs_fpga_ptr);
}

int FS_FPGA_IF_ioupdateChannel(uint32_t value) {
  if (!backend()) return kNoBackend;
  uint8_t bytes[2];
  // The wide form puts value bits 10:9 into the first byte and bits 7:0 into the second. The bytes
  // are then sent raw on the buffered path.
  fs_encodeSpiModuleWide(bytes, 0, value);
  return FS_FPGA_sendRaw(0, 2, bytes);
}

int FS_FPGA_IF_IMM_enableCombineStreams(void) { return apply(bit(6, 6, Act::Set)); }
int FS_FPGA_IF_IMM_disableCombineStreams(void) { return apply(bit(6, 6, Act::Clear)); }
int FS_FPGA_IF_IMM_enableBlockMode(void) { return apply(bit(kChannel | 8, 1, Act::Set)); }
int FS_FPGA_IF_IMM_disableBlockMode(void) { return apply(bit(kChannel | 8, 1, Act::Clear)); }
int FS_FPGA_IF_IMM_enableFcp(void) { return apply(bit(kChannel | 8, 0, Act::Set)); }
int FS_FPGA_IF_IMM_disableFcp(void) { return apply(bit(kChannel | 8, 0, Act::Clear)); }
int FS_FPGA_IF_IMM_selectSourceStream(int flag) { return apply(bit(53, 0, flag ? Act::Set : Act::Clear)); }
// This differs from the IMM form only in the row's immediate flag, which puts the write on the
// buffered path.
int FS_FPGA_IF_BUF_selectSourceStream(int flag) { return apply(bit(53, 0, flag ? Act::Set : Act::Clear, 0)); }
int FS_FPGA_IF_setAdcPolarityInverted(void) { return apply(field(6, 0, 0, 1)); }
int FS_FPGA_IF_setAdcPolarityNormal(void) { return apply(field(6, 0, 0, 0)); }
int FS_FPGA_IF_setAdcModeDc(void) { return apply(field(6, 4, 3, 2)); }
int FS_FPGA_IF_setAdcModeBinary(void) { return apply(field(6, 4, 3, 1)); }
int FS_FPGA_IF_setAdcModeNormal(void) { return apply(field(6, 4, 3, 0)); }
int FS_FPGA_IF_funcout_setSourceTrigger(void) { return apply(field(5, 15, 14, 3)); }
int FS_FPGA_IF_funcout_setSourcePulm(void) { return apply(field(5, 15, 14, 2)); }
int FS_FPGA_IF_funcout_setSourceOffHigh(void) { return apply(field(5, 15, 14, 1)); }
int FS_FPGA_IF_funcout_setSourceOffLow(void) { return apply(field(5, 15, 14, 0)); }
// Bit 17 of the written value is always set alongside `data`.
int FS_FPGA_IF_IMM_setDiagFcpData(uint32_t data) { return apply(field(15, 17, 0, 0), data | 1u << 17); }
int FS_FPGA_IF_IMM_setDiagFcpLoopback(int on) { return apply(field(15, 30, 30, 0), on ? 1 : 0); }
int FS_FPGA_IF_IMM_setDiagFcpMaster(int on) { return apply(field(15, 31, 31, 0), on ? 1 : 0); }
int FS_FPGA_IF_IMM_setFcpMode16bits(void) { return apply(field(6, 5, 5, 0)); }
int FS_FPGA_IF_IMM_setFcpMode8bits(void) { return apply(field(6, 5, 5, 1)); }
// The row's own value is ignored here. The explicit second argument is what gets written, and the
// caller chooses the path.
int FS_FPGA_IF_setUnimodSourceFcpVco(int immediate) { return apply(field(kChannel | 8, 5, 4, 3), 3, immediate); }
int FS_FPGA_IF_setUnimodSourceFcpAmpl(int immediate) { return apply(field(kChannel | 8, 5, 4, 2), 2, immediate); }
int FS_FPGA_IF_setUnimodSourceFcpFreq(int immediate) { return apply(field(kChannel | 8, 5, 4, 1), 1, immediate); }
int FS_FPGA_IF_setUnimodSourceAdc(int immediate) { return apply(field(kChannel | 8, 5, 4, 0), 0, immediate); }
int FS_FPGA_IF_IMM_setFcpOperationModeFrequencyAmplitude(void) { return apply(field(kChannel | 8, 7, 6, 3)); }
int FS_FPGA_IF_IMM_setFcpOperationModeAmplitude(void) { return apply(field(kChannel | 8, 7, 6, 2)); }
int FS_FPGA_IF_IMM_setFcpOperationModeFrequency(void) { return apply(field(kChannel | 8, 7, 6, 1)); }
int FS_FPGA_IF_IMM_setFcpOperationModeList(void) { return apply(field(kChannel | 8, 7, 6, 0)); }
// The low 8 bits of `range` are dropped. For example, 0x12345 writes 0x123 into bits 31:8.
int FS_FPGA_IF_IMM_setFcpAddressRange(uint32_t range) { return apply(field(kChannel | 8, 31, 8, 0), range >> 8); }

int FS_FPGA_IF_restartPhaseMemory(void) {
  printd("FS_FPGA_IF_restartPhaseMemory()\n");
  // Pulses bit 16 of register 5 high and then low, both on the immediate path. The low write is
  // skipped if the high write fails.
  if (int rc = apply(field(5, 16, 16, 1))) return rc;
  return apply(field(5, 16, 16, 0));
}

int FS_FPGA_IF_setAdcLimits(uint32_t upper, uint32_t lower) {
  if (!backend()) return kNoBackend;
  // `upper` is clamped to 0x3FFF, and its bits 13:8 are placed above lower / 256. For example,
  // upper 0x1234 and lower 0x0A00 give 18 * 64 + 10 = 1162, written into bits 19:8 of register 6.
  const uint32_t upperLower = (std::min(upper, 0x3FFFu) >> 8) * 64 + lower / 256;
  printd("FS_FPGA_IF_setAdcLimits(): upperLower %u\n", upperLower);
  return apply(field(6, 19, 8, 0), upperLower);
}

int FS_FPGA_IF_setBufThrottled(void) {
  if (!backend()) return kNoBackend;
  // Only the software flag changes and no register is written. FS_FPGA_IF_IMM_setCbufState(0)
  // clears it again.
  current().throttled = 1;
  printd("FS_FPGA_IF_setBufThrottled(): set buf throttled flag on channel %d\n", int(fsBase.currentChannel));
  return 0;
}

int FS_FPGA_IF_isBufThrottled(void) {
  if (!backend()) return kNoBackend;
  // An active jump loop also counts as throttled, here and in the all-channels check below.
  return current().loopActive || current().throttled ? 1 : 0;
}

int FS_FPGA_IF_isAnyBufThrottled(void) {
  if (!backend()) return kNoBackend;
  for (const FsChannelState& c : fsBase.channel)
    if (c.loopActive || c.throttled) return 1;
  return 0;
}

int FS_FPGA_IF_IMM_setCbufState(int on) {
  if (!backend()) return kNoBackend;
  const uint32_t ch = fsBase.currentChannel;
  printd("FS_FPGA_IF_IMM_setCbufState(): state %d, channel %d\n", on, int(ch));
  // Each channel has its own enable bit, 24 + channel, in register 6, written on the immediate
  // path.
  if (on) return FS_FPGA_setRegisterBits(1, 6, 1u << (24 + ch));
  const int rc = FS_FPGA_clearRegisterBits(1, 6, 1u << (24 + ch));
  // Both software flags are cleared even when clearing the register bit failed; the write's rc is
  // still returned.
  current().throttled = 0;
  current().loopActive = 0;
  return rc;
}

int FS_FPGA_IF_requestAwaitSweepTrigger(void) { return apply(bit(kChannel | 2, 30, Act::Set, 0)); }
int FS_FPGA_IF_setSweepBlankInvalidAll_async(void) { return apply(field(kChannel | 2, 27, 26, 2)); }
int FS_FPGA_IF_setSweepBlankInvalidThis_async(void) { return apply(field(kChannel | 2, 27, 26, 1)); }
int FS_FPGA_IF_setSweepBlankInvalidOff_async(void) { return apply(field(kChannel | 2, 27, 26, 0)); }
int FS_FPGA_IF_setSweepTransientAtPulseEnable(int on) { return apply(field(kChannel | 2, 25, 25, 0), on ? 1 : 0); }

int FS_FPGA_IF_setSweepWaiting_rfState_earlyTransient(int waiting, int transient) {
  // The waiting bit is written first. The transient bit is skipped if that write fails.
  if (int rc = apply(field(kChannel | 2, 31, 31, 0), waiting ? 1 : 0)) return rc;
  return apply(field(kChannel | 2, 28, 28, 0), transient ? 1 : 0);
}

int FS_FPGA_IF_setSweepCount(uint32_t count) {
  if (!backend()) return kNoBackend;
  printd("FS_FPGA_IF_setSweepCount(): %d (channel %d)\n", int(count), int(fsBase.currentChannel));
  return apply(field(kChannel | 2, 15, 0, 0), count);
}

// Only the path differs between these two: _async writes on the immediate path, and the plain form
// writes on the buffered path.
int FS_FPGA_IF_setSweepTimerState_async(int on) { return apply(field(kChannel | 2, 29, 29, 0, 1), on ? 1 : 0); }
int FS_FPGA_IF_setSweepTimerState(int on) { return apply(field(kChannel | 2, 29, 29, 0, 0), on ? 1 : 0); }

namespace {
int sweepTimer(int immediate, double on, double off) {
  if (!backend()) return kNoBackend;
  printd("FS_FPGA_IF_setSweepTimer(): channel %d, on %g s, off %g s\n", int(fsBase.currentChannel), on, off);
  // Writes the on ticks and then the off ticks at channel offset 0, each truncated to 5 ns.
  return channelWords(immediate, 0, ticks(on), ticks(off));
}
}  // namespace

int FS_FPGA_IF_setSweepTimer_async(double on, double off) { return sweepTimer(1, on, off); }
int FS_FPGA_IF_setSweepTimer(double on, double off) { return sweepTimer(0, on, off); }

int FS_FPGA_IF_setPhmemfactor_fs(uint32_t low, uint32_t high) {
  if (!backend()) return kNoBackend;
  printd("FS_FPGA_IF_setPhmemfactor(): channel %d\n", int(fsBase.currentChannel));
  return channelWords(0, 6, low, high);
}

int FS_FPGA_IF_setModX_am(uint32_t mode, uint32_t depth, uint32_t a, uint32_t b) {
  if (!backend()) return kNoBackend;
  // In the first word, `mode` fills bits 1:0, bit 5 is always set, and `depth` starts at bit 16.
  // In the second word, `b` is shifted above the low 16 bits of `a`.
  return channelWords(0, 9, (mode & 3) | 0x20 | depth << 16, b << 16 | (a & 0xFFFF));
}

int FS_FPGA_IF_setModX_fmPm(uint32_t mode, uint32_t shape, uint32_t a, uint32_t b, uint32_t sub) {
  if (!backend()) return kNoBackend;
  // The first word packs a from bit 6, shape in bits 3:2, sub in bits 5:4 and mode in bits 1:0.
  // The second word is `b` unchanged.
  return channelWords(0, 9, a << 6 | (shape & 3) << 2 | (mode & 3) | (sub & 3) << 4, b);
}

int FS_FPGA_IF_setModX_fcp(uint32_t p1, uint32_t, uint32_t p3, uint32_t p4, uint32_t p5, uint32_t p6, uint32_t p7,
                           uint32_t p8) {
  if (!backend()) return kNoBackend;
  // The second parameter is unused. The word pair at offset 11 is written only if the pair at
  // offset 9 succeeds.
  if (int rc = channelWords(0, 9, (p1 & 7) | (p8 & 7) << 3 | p7 << 24, p3)) return rc;
  // `p5` is split across two words: its low 16 bits fill the top half of the first word, and its
  // high 16 bits fill the bottom half of the second.
  return channelWords(0, 11, p5 << 16 | (p4 & 0xFFFF), p6 << 16 | p5 >> 16);
}

int FS_FPGA_IF_getPdAdc(uint32_t* value) {
  if (!backend() || !fs_fpga_ptr) return kNoBackend;
  return FS_FPGA_getXadc(fs_fpga_ptr, nullptr, value);
}

int FS_FPGA_IF_getTemperature(double* value) {
  if (!backend() || !fs_fpga_ptr) return kNoBackend;
  return FS_FPGA_getXadc(fs_fpga_ptr, value, nullptr);
}

// Always goes on the buffered path, and no backend check is done here.
int FS_FPGA_IF_armSysref_fs(void) { return FS_FPGA_longCommand(0, FS_OP_ARM_SYSREF, 1, 0, nullptr); }

int FS_FPGA_IF_startBufferedPath(void) {
  if (!backend()) return kNoBackend;
  // The flag changes before the command is sent, so it stays changed even when sending fails.
  current().stopped = 0;
  return stream(FS_STREAM_START);
}

int FS_FPGA_IF_stopBufferedPath(void) {
  if (!backend()) return kNoBackend;
  current().stopped = 1;
  return stream(FS_STREAM_STOP);
}

int FS_FPGA_IF_nextBlock(void) { return stream(FS_STREAM_NEXT_BLOCK); }
int FS_FPGA_IF_setJumpLabel(void) { return stream(FS_STREAM_SET_LABEL); }

int FS_FPGA_IF_jumpToLabel(void) {
  if (!backend()) return kNoBackend;
  // `loopActive` stays set until FS_FPGA_IF_IMM_setCbufState(0) clears it. While it is set,
  // FS_FPGA_IF_awaitIdle refuses to wait.
  current().loopActive = 1;
  return stream(FS_STREAM_JUMP);
}

int FS_FPGA_IF_markOutputValid(double seconds) {
  // Below 10 us, the code is seconds times 12.5 MHz, masked to 7 bits; for example, 4 us gives 50.
  // At 10 us or more, the code is 125, which is the value 10 us itself would give. Code 128 is
  // used for invalid.
  const uint8_t code = seconds < 10e-6 ? uint8_t(uint32_t(seconds * 12500000.0) & 0x7F) : 125;
  return FS_FPGA_longCommand(0, FS_OP_MARK_OUTPUT, code, 0, nullptr);
}

int FS_FPGA_IF_markOutputInvalid(void) { return FS_FPGA_longCommand(0, FS_OP_MARK_OUTPUT, 128, 0, nullptr); }
// The count's 4 bytes are encoded last byte first. In delayUs, us * 200 wraps for more than about
// 21.47 s.
int FS_FPGA_IF_delayTicks(uint32_t count) { return FS_FPGA_longCommand(0, FS_OP_DELAY, 0, 4, &count); }
int FS_FPGA_IF_delayUs(uint32_t us) { return FS_FPGA_IF_delayTicks(us * 200); }

int FS_FPGA_IF_setBusConfiguration(uint32_t configuration) {
  if (!backend() || !fs_fpga_ptr) return kNoBackend;
  return FS_FPGA_setBusConfiguration(fs_fpga_ptr, configuration);
}

int FS_FPGA_IF_flush(void) { return backend() ? FS_FPGA_flush() : kNoBackend; }

// *OPC: a read of nothing from slave 0xFF returns once the FPGA's SPI is idle.
int FS_FPGA_IF_awaitIdle(void) {
  if (!backend()) return kNoBackend;
  // When the current channel is looping or throttled, this returns at once with an error instead
  // of waiting.
  if (current().loopActive || current().throttled) return kScpiExecutionError;
  uint8_t byte = 0;
  return vlspiRecv(FS_FPGA_ADDR_IDLE, 0, 0, 1, &byte);
}
