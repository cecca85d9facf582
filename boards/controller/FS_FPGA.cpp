/*
 * Drives an FPGA command stream through two layers. A controller backend (FS_VLCONT_*) encodes
 * commands, then either sends them at once through the installed transport under transportLock or
 * appends them to a double buffer that a transmit thread drains. A generic layer (FS_FPGA_*)
 * forwards through the fsFunc table that FS_VLCONT_registerFsFpgaFunctions fills, and returns
 * kNoBackend until backendKind is 1. State is shared through the globals fsBase (current channel,
 * per-channel flags, command log) and fs_fpga_ptr, which FS_FPGA_init sets before registering the
 * backend. With the empty default transport, sends report success and register reads return
 * kTimeOut.
 */
#include "boards/controller/FS_FPGA.h"
#include "foundation/scpi_errors.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "boards/controller/FS_FPGA_commands.h"
#include "foundation/device_config.h"
#include "foundation/device_fptrs.h"
#include "foundation/printd.h"
#include "foundation/vlhooks.h"
#include "foundation/vlspi.h"
#include "foundation/vlstuff.h"
#include "platform/fsroot.h"
#include "platform/pthread_guard.h"

FS_FPGA fs_fpga_inst;
FS_FPGA* fs_fpga_ptr = nullptr;
FsBase fsBase;
FsFunc fsFunc;

namespace {
// Returned while the backend is not registered or, for calls that need the record, while
// fs_fpga_ptr is unset.
constexpr int kNoBackend = kScpiExecutionError;
constexpr int kTimeOut = kScpiTimeOut;
// Bytes per RAM step in FS_VLCONT_modifyRam: a 40-byte transfer takes three steps, at 0, 15 and
// 30.
constexpr uint32_t kRamStep = 15;
// Given to vlstuff_delay_us in microseconds: a 10 ms reset pulse and a 1 s settle time.
constexpr uint32_t kResetPulseUs = 10000;
constexpr uint32_t kResetSettleUs = 1000000;
constexpr uint32_t kTxStackBytes = 16 * 1024;

// Default transport with null send and read. With it, transmit returns 0 without sending and
// FS_FPGA_readRegister returns kTimeOut.
const FsTransport kEmptyTransport{};
// Never null: FS_FPGA_setTransport puts kEmptyTransport back when it is given null.
const FsTransport* g_transport = &kEmptyTransport;

bool backend() { return fsBase.backendKind == 1; }
// Indexes by currentChannel, which FS_FPGA_sendSelectChannel_notThreadSafe bounds-checks before
// storing.
FsChannelState& current() { return fsBase.channel[fsBase.currentChannel]; }

int transmit(FS_FPGA* rec, const uint8_t* bytes, uint32_t length) {
  // Serialises immediate sends with each other and with register reads, which take the same lock.
  PthreadGuard lock(&rec->transportLock);
  return g_transport->send ? g_transport->send(g_transport->context, bytes, length) : 0;
}

// Appends to the command buffer. A layer whose start failed has no room and
// no consumer, so it refuses instead of waiting for ever.
int enqueue(FS_FPGA* rec, const uint8_t* bytes, uint32_t length) {
  // Read through atomic_ref because FS_FPGA_stopTransmit stores 0 into run from another thread.
  if (!std::atomic_ref<uint32_t>(rec->run).load()) return kScpiExecutionError;
  uint8_t* at = nullptr;
  // May block until the transmit thread frees room. A failed open returns an error without copying
  // anything.
  if (DOUBLE_BUFFER_openWrite_blocking(&rec->buffer, length, &at) != 0) return kScpiExecutionError;
  memcpy(at, bytes, length);
  DOUBLE_BUFFER_closeWrite(&rec->buffer, length);
  return 0;
}

// Immediate commands go straight to the transport; the rest are queued for the transmit thread.
int issue(FS_FPGA* rec, int immediate, const uint8_t* bytes, uint32_t length) {
  return immediate ? transmit(rec, bytes, length) : enqueue(rec, bytes, length);
}

// Channel c owns registers 16(c+1) through 16(c+1)+15. With channel 1 selected, 32 to 47 pass,
// while 31 and 48 do not.
bool inChannelBlock(uint8_t reg) {
  const uint32_t first = 16 * (fsBase.currentChannel + 1);
  return reg >= first && reg <= first + 15;
}

// Mask for the field's width, expecting high >= low. Bits 7..4 give width 4 and mask 0xF. A width
// of 32 returns all ones directly, because shifting 1u by 32 is undefined.
uint32_t fieldMask(uint32_t high, uint32_t low) {
  const uint32_t width = high - low + 1;
  return width >= 32 ? 0xFFFFFFFFu : ((1u << width) - 1u);
}

// Clears the field, then sets it, returning the first error. With high 3, low 2 and value 6, the
// mask is 3: bits are cleared with 0xC, then set with (6 & 3) << 2 = 8.
int bitfield(int (*clear)(int, uint8_t, uint32_t), int (*set)(int, uint8_t, uint32_t), int immediate, uint8_t reg,
             uint32_t high, uint32_t low, uint32_t value) {
  const uint32_t mask = fieldMask(high, low);
  if (int rc = clear(immediate, reg, mask << low)) return rc;
  return set(immediate, reg, (value & mask) << low);
}

// Refuses only buffered commands, and only while the current channel's loop is active; immediate
// ones always pass.
int busyBuffered(int immediate, const char* what) {
  if (immediate || !current().loopActive) return 0;
  printd("%s() error: buffered stream path is busy (loop is active)\n", what);
  return kScpiExecutionError;
}

// Changes only the bits in mask of SRI byte 0, setting them when on is true and clearing them
// otherwise.
void sriBits(FS_FPGA* rec, uint8_t mask, bool on) { SRI_changeByte(&rec->sri, 0, mask, on ? mask : 0); }
}  // namespace

const FsTransport* FS_FPGA_setTransport(const FsTransport* transport) {
  // Returns the previously installed transport, or null when the empty default was in place, so
  // passing the result back restores the earlier state.
  const FsTransport* previous = g_transport == &kEmptyTransport ? nullptr : g_transport;
  g_transport = transport ? transport : &kEmptyTransport;
  return previous;
}

// ---- Controller backend ---------------------------------------------------------

int FS_VLCONT_longCommand(FS_FPGA* rec, int immediate, uint8_t operation, uint8_t reg, uint32_t length,
                          const void* data) {
  if (!backend()) return kNoBackend;
  // Buffered operations below FS_OP_DELAY must address a register in the selected channel's block.
  // Immediate commands and higher operations are not checked.
  if (!immediate && operation < FS_OP_DELAY && !inChannelBlock(reg)) {
    printf("FS_FPGA_longCommand() error: register %d can not be reached from within buffered stream\n", reg);
    return kScpiExecutionError;
  }
  uint8_t bytes[FS_CMD_MAX];
  const uint32_t n = fs_encodeLong(bytes, immediate, operation, reg, length, data);
  return issue(rec, immediate, bytes, n);
}

int FS_VLCONT_writeRegister(FS_FPGA* rec, int immediate, uint8_t reg, uint32_t length, const void* data) {
  return FS_VLCONT_longCommand(rec, immediate, FS_OP_WRITE, reg, length, data);
}

int FS_VLCONT_setRegisterBits(FS_FPGA* rec, int immediate, uint8_t reg, uint32_t mask) {
  return FS_VLCONT_longCommand(rec, immediate, FS_OP_SET_BITS, reg, 4, &mask);
}

int FS_VLCONT_clearRegisterBits(FS_FPGA* rec, int immediate, uint8_t reg, uint32_t mask) {
  return FS_VLCONT_longCommand(rec, immediate, FS_OP_CLEAR_BITS, reg, 4, &mask);
}

int FS_VLCONT_writeRegisterBitfield(FS_FPGA* rec, int immediate, uint8_t reg, uint32_t high, uint32_t low,
                                    uint32_t value) {
  // Same clear-then-set sequence as bitfield, but it calls this backend on rec directly instead of
  // going through fsFunc.
  const uint32_t mask = fieldMask(high, low);
  if (int rc = FS_VLCONT_clearRegisterBits(rec, immediate, reg, mask << low)) return rc;
  return FS_VLCONT_setRegisterBits(rec, immediate, reg, (value & mask) << low);
}

int FS_VLCONT_sendRaw(FS_FPGA* rec, int immediate, uint32_t length, const uint8_t* bytes) {
  if (!backend()) return kNoBackend;
  return issue(rec, immediate, bytes, length);
}

// The RAM command's framing belongs to the transport, which is empty here:
// the steps are taken under the transport lock and nothing is sent.
int FS_VLCONT_modifyRam(FS_FPGA* rec, int immediate, uint8_t, uint32_t length, const uint8_t*) {
  if (!backend()) return kNoBackend;
  // One step per 15 bytes, each an immediate transfer of its own.
  for (uint32_t done = 0; immediate && done < length; done += kRamStep) PthreadGuard lock(&rec->transportLock);
  return 0;
}

int FS_VLCONT_IF_sendRaw(int immediate, uint32_t length, const uint8_t* bytes) {
  // The IF wrappers are what fsFunc holds; since the table's entries take no record, they supply
  // the one set by FS_FPGA_init.
  if (!backend() || !fs_fpga_ptr) return kNoBackend;
  return FS_VLCONT_sendRaw(fs_fpga_ptr, immediate, length, bytes);
}

int FS_VLCONT_IF_longCommand(int immediate, uint8_t operation, uint8_t reg, uint32_t length, const void* data) {
  if (!backend() || !fs_fpga_ptr) return kNoBackend;
  return FS_VLCONT_longCommand(fs_fpga_ptr, immediate, operation, reg, length, data);
}

int FS_VLCONT_IF_modifyRam(int immediate, uint8_t operation, uint32_t length, const uint8_t* data) {
  if (!backend() || !fs_fpga_ptr) return kNoBackend;
  return FS_VLCONT_modifyRam(fs_fpga_ptr, immediate, operation, length, data);
}

uint32_t FS_VLCONT_getChannel(void) { return backend() ? fsBase.currentChannel : 0; }

// Its callers in this file hold channelLock. Selecting the channel already current sends nothing.
// The new channel is stored before the command is sent, so it stays stored even if the send fails.
int FS_FPGA_sendSelectChannel_notThreadSafe(uint32_t channel) {
  if (channel >= FS_FPGA_CHANNELS) {
    printf("FS_FPGA_sendSelectChannel_notThreadSafe() error: channel %d is out of bounds\n", int(channel));
    return kScpiExecutionError;
  }
  if (channel == fsBase.currentChannel) return 0;
  fsBase.currentChannel = channel;
  // Sent buffered through the generic layer as a stream operation whose register byte is the
  // select base plus the channel.
  return FS_FPGA_longCommand(0, FS_OP_STREAM, uint8_t(FS_STREAM_SELECT_CHANNEL + channel), 0, nullptr);
}

int FS_VLCONT_selectChannel(uint32_t channel) {
  if (!backend() || !fs_fpga_ptr) return kNoBackend;
  PthreadGuard lock(&fs_fpga_ptr->channelLock);
  // While a thread holds the channel lock, other selections are refused at once instead of
  // waiting.
  if (fs_fpga_ptr->channelLocked) return kScpiExecutionError;
  return FS_FPGA_sendSelectChannel_notThreadSafe(channel);
}

int FS_VLCONT_lockChannelForThread(uint32_t channel) {
  printd("FS_VLCONT_lockChannelForThread()\n");
  if (!backend() || !fs_fpga_ptr) return kNoBackend;
  PthreadGuard lock(&fs_fpga_ptr->channelLock);
  // The lock flag is set even when the select fails, and that failure is returned.
  const int rc = FS_FPGA_sendSelectChannel_notThreadSafe(channel);
  fs_fpga_ptr->channelLocked = 1;
  return rc;
}

int FS_VLCONT_unlockChannelForThread(void) {
  printd("FS_VLCONT_unlockChannelForThread()\n");
  if (!backend() || !fs_fpga_ptr) return kNoBackend;
  PthreadGuard lock(&fs_fpga_ptr->channelLock);
  fs_fpga_ptr->channelLocked = 0;
  return 0;
}

namespace {
int spiModule(int immediate, uint8_t value) {
  if (!backend() || !fs_fpga_ptr) return kNoBackend;
  // forceFastImm turns every module command into an immediate send.
  const int imm = immediate || fs_fpga_ptr->forceFastImm;
  uint8_t bytes[2];
  fs_encodeSpiModule(bytes, imm, value);
  return issue(fs_fpga_ptr, imm, bytes, 2);
}
}  // namespace

int FS_VLCONT_longSpiModuleCommand_spiOpened(int immediate, uint8_t value) { return spiModule(immediate, value); }
int FS_VLCONT_longSpiModuleCommand_spiClosed(int immediate, uint8_t value) { return spiModule(immediate, value); }
void FS_VLCONT_printInfo(void) {}

namespace {
int isFsLogEnabled(Device*) { return FS_FPGA_isFsLogEnabled(); }
int disableFsLog(Device*) { return FS_FPGA_disableFsLog(); }
int enableFsLog(Device*) { return FS_FPGA_enableFsLog(); }
}  // namespace

// Must run before the generic layer works. It fills fsFunc, sets backendKind so backend() passes,
// and points the device log hooks and the chip-driver hooks at this file's functions.
int FS_VLCONT_registerFsFpgaFunctions(void) {
  fsFunc = FsFunc{FS_VLCONT_IF_sendRaw,
                  FS_VLCONT_IF_longCommand,
                  FS_VLCONT_IF_modifyRam,
                  FS_VLCONT_getChannel,
                  FS_VLCONT_selectChannel,
                  FS_VLCONT_lockChannelForThread,
                  FS_VLCONT_unlockChannelForThread,
                  FS_VLCONT_longSpiModuleCommand_spiOpened,
                  FS_VLCONT_longSpiModuleCommand_spiClosed,
                  FS_VLCONT_printInfo};
  fsBase.backendKind = 1;
  Device_isFsLogEnabled = isFsLogEnabled;
  Device_disableFsLog = disableFsLog;
  Device_enableFsLog = enableFsLog;
  // The chip drivers reach the stream through these.
  vlhooks_setFsSendModulatorData(FS_FPGA_SPI_sendModulatorData_fs);
  vlhooks_setFsUpdatePhaseMemoryOffset(FS_FPGA_SPI_updatePhaseMemoryOffset_fs);
  vlhooks_setFsUpdatePhaseMemoryCorrection(FS_FPGA_SPI_updatePhaseMemoryCorrection_fs);
  vlhooks_setFsSetPhmemfactor(FS_FPGA_IF_setPhmemfactor_fs);
  vlhooks_setFsArmSysref(FS_FPGA_IF_armSysref_fs);
  return 0;
}

// ---- Generic layer ---------------------------------------------------------------

int FS_FPGA_longCommand(int immediate, uint8_t operation, uint8_t reg, uint32_t length, const void* data) {
  if (!backend()) return kNoBackend;
  return fsFunc.longCommand(immediate, operation, reg, length, data);
}

int FS_FPGA_writeRegister(int immediate, uint8_t reg, uint32_t length, const void* data) {
  return FS_FPGA_longCommand(immediate, FS_OP_WRITE, reg, length, data);
}

int FS_FPGA_setRegisterBits(int immediate, uint8_t reg, uint32_t mask) {
  return FS_FPGA_longCommand(immediate, FS_OP_SET_BITS, reg, 4, &mask);
}

int FS_FPGA_clearRegisterBits(int immediate, uint8_t reg, uint32_t mask) {
  return FS_FPGA_longCommand(immediate, FS_OP_CLEAR_BITS, reg, 4, &mask);
}

int FS_FPGA_writeRegisterBitfield(int immediate, uint8_t reg, uint32_t high, uint32_t low, uint32_t value) {
  return bitfield(FS_FPGA_clearRegisterBits, FS_FPGA_setRegisterBits, immediate, reg, high, low, value);
}

int FS_FPGA_modifyRam(int immediate, uint8_t operation, uint32_t length, const uint8_t* data) {
  if (!backend()) return kNoBackend;
  return fsFunc.modifyRam(immediate, operation, length, data);
}

int FS_FPGA_writeRam(int immediate, uint32_t length, const uint8_t* data) {
  return FS_FPGA_modifyRam(immediate, 0, length, data);
}

int FS_FPGA_sendRaw(int immediate, uint32_t length, const uint8_t* bytes) {
  if (!backend()) return kNoBackend;
  return fsFunc.sendRaw(immediate, length, bytes);
}

// A one-byte command, always sent buffered.
int FS_FPGA_short_command(uint8_t command) { return FS_FPGA_sendRaw(0, 1, &command); }
uint32_t FS_FPGA_getChannel(void) { return backend() ? fsFunc.getChannel() : 0; }
int FS_FPGA_selectChannel(uint32_t channel) { return backend() ? fsFunc.selectChannel(channel) : kNoBackend; }
int FS_FPGA_lockChannelForThread(uint32_t channel) {
  return backend() ? fsFunc.lockChannelForThread(channel) : kNoBackend;
}
int FS_FPGA_unlockChannelForThread(void) { return backend() ? fsFunc.unlockChannelForThread() : kNoBackend; }
int FS_FPGA_longSpiModuleCommand_spiOpened(int immediate, uint8_t value) {
  return backend() ? fsFunc.longSpiModuleCommand_spiOpened(immediate, value) : kNoBackend;
}
int FS_FPGA_longSpiModuleCommand_spiClosed(int immediate, uint8_t value) {
  return backend() ? fsFunc.longSpiModuleCommand_spiClosed(immediate, value) : kNoBackend;
}
int FS_FPGA_printInfo(void) {
  if (!backend()) return kNoBackend;
  fsFunc.printInfo();
  return 0;
}

// Register within the current channel's block: channel 0 with offset 2 gives 18.
uint8_t FS_FPGA_channelRegister(uint32_t offset) { return uint8_t(16 * (fsBase.currentChannel + 1) + offset); }

int FS_FPGA_rst(void) {
  if (!backend()) return kNoBackend;
  // Everything is sent immediately, and the first failure stops the sequence. The sequence clears
  // register 7, then registers at offsets 0..5 of every channel's block, then sets bit 24 of
  // register 7.
  if (int rc = FS_FPGA_clearRegisterBits(1, 7, 0xFFFFFFFFu)) return rc;
  for (uint32_t ch = 0; ch < FS_FPGA_CHANNELS; ++ch)
    for (uint32_t r = 16 * (ch + 1); r <= 16 * (ch + 1) + 5; ++r)
      if (int rc = FS_FPGA_clearRegisterBits(1, uint8_t(r), 0xFFFFFFFFu)) return rc;
  return FS_FPGA_setRegisterBits(1, 7, 1u << 24);
}

// ---- Command log -------------------------------------------------------------------

int FS_FPGA_enableFsLog(void) {
  if (!backend()) return kNoBackend;
  fsBase.commandLog = 1;
  return 0;
}

int FS_FPGA_disableFsLog(void) {
  if (!backend()) return kNoBackend;
  fsBase.commandLog = 0;
  return 0;
}

int FS_FPGA_isFsLogEnabled(void) { return backend() ? int(fsBase.commandLog) : 0; }

int FS_FPGA_fslog(const char* format, ...) {
  // Logging is off unless FS_FPGA_enableFsLog set commandLog.
  if (!fsBase.commandLog) return 0;
  // Opens and closes the file on each call, holding no handle between calls. A file that cannot be
  // opened is not reported; a failed write or close is.
  FILE* f = fopen(fsroot_path("/media/ram/fslog.v").c_str(), "a");
  if (!f) return 0;
  va_list ap;
  va_start(ap, format);
  const int written = vfprintf(f, format, ap);
  va_end(ap);
  const int closed = fclose(f);
  return written < 0 || closed != 0 ? kScpiExecutionError : 0;
}

// ---- SPI behind the FPGA ---------------------------------------------------------------

int FS_FPGA_SPI_selectChip(int immediate, uint32_t chipWord) {
  if (!backend() || !fs_fpga_ptr) return kNoBackend;
  FS_FPGA* rec = fs_fpga_ptr;
  // Skips the command when the same chip is already selected.
  if (rec->chipSelected && rec->selectedChip == chipWord) return 0;
  const int imm = immediate || rec->forceFastImm;
  if (int rc = busyBuffered(imm, "FS_FPGA_selectChip")) return rc;
  uint8_t bytes[3];
  fs_encodeChipSelect(bytes, imm, chipWord);
  int rc;
  {
    PthreadGuard lock(&rec->transportLock);
    // Buffered commands are queued while transportLock is held, so a wait for buffer room also
    // holds back immediate sends and register reads.
    rc = imm ? (g_transport->send ? g_transport->send(g_transport->context, bytes, 3) : 0) : enqueue(rec, bytes, 3);
  }
  if (rc) return rc;
  // The selection is recorded only after a successful send.
  rec->chipSelected = 1;
  rec->selectedChip = chipWord;
  return 0;
}

int FS_FPGA_SPI_deselectChip(int immediate) {
  if (!backend() || !fs_fpga_ptr) return kNoBackend;
  FS_FPGA* rec = fs_fpga_ptr;
  const int imm = immediate || rec->forceFastImm;
  if (int rc = busyBuffered(imm, "FS_FPGA_deselectChip")) return rc;
  uint8_t byte;
  fs_encodeChipDeselect(&byte, imm);
  int rc;
  {
    PthreadGuard lock(&rec->transportLock);
    rc = imm ? (g_transport->send ? g_transport->send(g_transport->context, &byte, 1) : 0) : enqueue(rec, &byte, 1);
  }
  // Cleared even when the send failed.
  rec->chipSelected = 0;
  return rc;
}

int FS_FPGA_longSpiWrite(int immediate, int direction, uint32_t chipWord, uint32_t length, const uint8_t* data) {
  if (!backend() || !fs_fpga_ptr) return kNoBackend;
  FS_FPGA* rec = fs_fpga_ptr;
  const int imm = immediate || rec->forceFastImm;
  if (!imm && current().loopActive) return kScpiExecutionError;
  // The stack buffer below is sized from this 4096-byte limit plus header and per-chunk bytes, so
  // longer writes are refused.
  if (length > 4096) return kScpiExecutionError;
  uint8_t bytes[3 + 4096 + 4096 / FS_SPI_CHUNK + 2];
  const uint32_t n = fs_encodeSpiWrite(bytes, imm, direction, chipWord, length, data, int(rec->chipSelected));
  return issue(rec, imm, bytes, n);
}

int FS_FPGA_longSpiRead_atomicImm(uint32_t chipWord, uint32_t length, uint8_t* data) {
  if (!backend() || !fs_fpga_ptr) return kNoBackend;
  uint8_t bytes[FS_CMD_MAX];
  // Encoded with immediate set and sent directly; the transmit result is not used.
  const uint32_t n = fs_encodeSpiRead(bytes, 1, chipWord, length, nullptr, int(fs_fpga_ptr->chipSelected),
                                      int(fs_fpga_ptr->forceFastImm));
  transmit(fs_fpga_ptr, bytes, n);
  // A zero-length read succeeds; any other length zeroes data and reports kTimeOut.
  if (length == 0) return 0;
  if (data) memset(data, 0, length);  // no read-back path exists
  printd("FS_FPGA_longSpiRead(): error %d\n", kTimeOut);
  return kTimeOut;
}

int FS_FPGA_longSpiRead(int immediate, uint32_t chipWord, uint32_t length, uint8_t* data) {
  if (!backend() || !fs_fpga_ptr) return kNoBackend;
  FS_FPGA* rec = fs_fpga_ptr;
  const int imm = immediate || rec->forceFastImm;
  // Immediate reads shorter than five bytes take the atomic path.
  if (imm && length < 5) return FS_FPGA_longSpiRead_atomicImm(chipWord, length, data);
  if (!imm) {
    if (current().loopActive) return kScpiExecutionError;
    if (current().throttled) {
      printf("FS_FPGA_longSpiRead() error: buffered stream path is busy (throttled)\n");
      return kScpiExecutionError;
    }
    if (current().stopped) {
      printf("FS_FPGA_longSpiRead() error: buffered stream path is stopped\n");
      return kScpiExecutionError;
    }
  }
  uint8_t bytes[FS_CMD_MAX];
  const uint32_t n = fs_encodeSpiRead(bytes, imm, chipWord, length, nullptr, int(rec->chipSelected),
                                      int(rec->forceFastImm));
  // A failed send returns its own error; otherwise a non-empty read ends in kTimeOut.
  if (int rc = issue(rec, imm, bytes, n)) return rc;
  if (length == 0) return 0;
  // No read-back path exists.
  printf("FS_FPGA_longSpiRead(): error %d\n", kTimeOut);
  return kTimeOut;
}

int FS_FPGA_SPI_send(int immediate, uint32_t chipWord, uint32_t length, const uint8_t* data) {
  // Chip words with bit 8 set are refused.
  if (chipWord & 0x100) return kScpiExecutionError;
  return FS_FPGA_longSpiWrite(immediate, 0, chipWord, length, data);
}

int FS_FPGA_SPI_sendModulatorData_fs(int immediate) {
  // Module value 16 plus the channel. The phase memory offset below uses 8 plus the channel, and
  // the correction uses the channel alone.
  return FS_FPGA_longSpiModuleCommand_spiClosed(immediate, uint8_t(16 + FS_FPGA_getChannel()));
}

int FS_FPGA_SPI_updatePhaseMemoryOffset_fs(int immediate) {
  const uint32_t ch = FS_FPGA_getChannel();
  printd("FS_FPGA_SPI_updatePhaseMemoryOffset(): channel %d\n", int(ch));
  return FS_FPGA_longSpiModuleCommand_spiClosed(immediate, uint8_t(8 + ch));
}

int FS_FPGA_SPI_updatePhaseMemoryCorrection_fs(int immediate) {
  const uint32_t ch = FS_FPGA_getChannel();
  printd("FS_FPGA_SPI_updatePhaseMemoryCorrection(): channel %d\n", int(ch));
  return FS_FPGA_longSpiModuleCommand_spiClosed(immediate, uint8_t(ch));
}

// ---- Reads and stubs ------------------------------------------------------------------

int FS_FPGA_readRegister(FS_FPGA* rec, int, uint8_t reg, uint32_t length, uint32_t* word) {
  PthreadGuard lock(&rec->transportLock);
  // Without a read callback, every register read reports kTimeOut, which also makes FS_FPGA_init
  // fail at its status read.
  if (!g_transport->read) return kTimeOut;
  return g_transport->read(g_transport->context, reg, length, word);
}

int FS_FPGA_readRegister_lockAlways(FS_FPGA* rec, uint8_t reg, uint32_t length, uint32_t* word) {
  return FS_FPGA_readRegister(rec, 1, reg, length, word);
}
int FS_FPGA_receiveRegisterData_lockAlways(FS_FPGA*) { return kScpiHardwareMissing; }
int FS_FPGA_restartRx(FS_FPGA*) { return kScpiHardwareMissing; }
int FS_FPGA_flip(void) { return kScpiExecutionError; }
int FS_FPGA_flush(void) { return kScpiExecutionError; }
int FS_FPGA_sendImm(void) { return kScpiExecutionError; }
int FS_FPGA_condEvenHandler(void) { return 0; }
namespace {
uint32_t running(FS_FPGA* rec) { return std::atomic_ref<uint32_t>(rec->run).load(); }
}  // namespace

// The empty transport has nothing to drain: the thread ends at once. A
// stand-in transport gets every half the producer hands over.
void* FS_FPGA_txHandler(void* arg) {
  FS_FPGA* rec = static_cast<FS_FPGA*>(arg);
  if (!g_transport->send || rec->buffer.half[0].capacity == 0) return nullptr;
  // Each wake drains every readable half until openRead returns 0, then checks run again.
  // FS_FPGA_stopTransmit signals the write event so that a thread waiting here sees run cleared.
  while (running(rec)) {
    DOUBLE_BUFFER_waitWriteEvent(&rec->buffer);
    uint8_t* at = nullptr;
    while (uint32_t n = DOUBLE_BUFFER_openRead(&rec->buffer, &at)) {
      g_transport->send(g_transport->context, at, n);
      DOUBLE_BUFFER_closeRead(&rec->buffer);
    }
  }
  return nullptr;
}

void FS_FPGA_stopTransmit(FS_FPGA* rec) {
  // Clears run before signalling, so the woken handler leaves its loop. A thread that never
  // started is not joined.
  std::atomic_ref<uint32_t>(rec->run).store(0);
  if (!rec->txRunning) return;
  vl_event_signal(&rec->buffer.writeEvent);
  pthread_join(rec->txThread, nullptr);
  rec->txRunning = 0;
}

int FS_FPGA_getXadc(FS_FPGA* rec, double* temperature, uint32_t* detector) {
  uint32_t word = 0;
  if (int rc = FS_FPGA_readRegister(rec, 1, 3, 4, &word)) return rc;
  // Scales the low 12 bits to a temperature: a reading of 2048 gives 251.9875 - 273.15 = -21.1625.
  if (temperature) *temperature = double(word & 0xFFF) * 503.975 / 4096.0 - 273.15;
  // Bits 23..12 hold the detector value.
  if (detector) *detector = (word >> 12) & 0xFFF;
  return 0;
}

uint32_t FS_FPGA_findChannel(uint32_t output, uint32_t stage) {
  // Two outputs and four stages map to 0..7 as 2*stage + output, so output 1 at stage 2 gives 5;
  // anything outside these ranges gives 127.
  if (output > 1 || stage > 3) return 127;
  return 2 * stage + output;
}

// ---- Clock, bus, reset ------------------------------------------------------------------

int FS_FPGA_setClkExt(FS_FPGA* rec) {
  printf("FS_FPGA_setClkExt(): enable external clock driver, switch to external clock\n");
  // Enables the driver before switching to the external clock; FS_FPGA_setClkInt does the same
  // steps in reverse order.
  sriBits(rec, 1u << FS_SRI_BIT_CLOCK_DRIVER, true);
  return FS_FPGA_writeRegisterBitfield(1, 5, 18, 18, 1);
}

int FS_FPGA_setClkInt(FS_FPGA* rec) {
  printf("FS_FPGA_setClkInt(): switch to internal clock, disable external clock driver\n");
  const int rc = FS_FPGA_writeRegisterBitfield(1, 5, 18, 18, 0);
  sriBits(rec, 1u << FS_SRI_BIT_CLOCK_DRIVER, false);
  return rc;
}

// Reads back the SRI driver bit, not the FPGA register.
int FS_FPGA_isClkExt(FS_FPGA* rec) { return SRI_getBit(&rec->sri, FS_SRI_BIT_CLOCK_DRIVER) ? 1 : 0; }
int FS_FPGA_isClkInt(FS_FPGA* rec) { return FS_FPGA_isClkExt(rec) ? 0 : 1; }

int FS_FPGA_setBusConfiguration(FS_FPGA* rec, uint32_t configuration) {
  // Values other than 1 and 2 become 0, and the stored value goes into bits 3..2 of register 5.
  rec->busConfiguration = configuration == 1 || configuration == 2 ? configuration : 0;
  return FS_FPGA_writeRegisterBitfield(1, 5, 3, 2, rec->busConfiguration);
}

int FS_FPGA_ioupdate(FS_FPGA* rec) {
  uint8_t cmd = FS_SHORT_IOUPDATE_ALL;
  // Only bus configuration 1 picks the command by channel; every other setting updates all.
  if (rec->busConfiguration == 1)
    cmd = FS_FPGA_getChannel() == 0 ? FS_SHORT_IOUPDATE_BUS1_CH0 : FS_SHORT_IOUPDATE_BUS1_OTHER;
  return FS_FPGA_short_command(cmd);
}

int FS_FPGA_setFlushModeNever(void) {
  if (!fs_fpga_ptr) return kNoBackend;
  DOUBLE_BUFFER_setFlipMode(&fs_fpga_ptr->buffer, 1);
  return 0;
}

int FS_FPGA_setFlushModeAlways(void) {
  if (!fs_fpga_ptr) return kNoBackend;
  DOUBLE_BUFFER_setFlipMode(&fs_fpga_ptr->buffer, 0);
  return 0;
}

int FS_FPGA_enableForceFastImmPath(void) {
  if (!fs_fpga_ptr) return kNoBackend;
  fs_fpga_ptr->forceFastImm = 1;
  return 0;
}

int FS_FPGA_disableForceFastImmPath(void) {
  if (!fs_fpga_ptr) return kNoBackend;
  fs_fpga_ptr->forceFastImm = 0;
  return 0;
}

int FS_FPGA_reset(FS_FPGA* rec) {
  // Holds the flash and reset bits for one pulse, releases them, waits another pulse, then waits
  // the settle time.
  sriBits(rec, 1u << FS_SRI_BIT_FLASH_A | 1u << FS_SRI_BIT_RESET, true);
  vlstuff_delay_us(kResetPulseUs);
  sriBits(rec, 1u << FS_SRI_BIT_FLASH_A | 1u << FS_SRI_BIT_RESET, false);
  vlstuff_delay_us(kResetPulseUs);
  printf("FS_FPGA_reset(): FS_FPGA_restartRx()\n");
  vlstuff_delay_us(kResetSettleUs);
  printf("FS_FPGA_reset(): done\n");
  return 0;
}

// ---- Configuration flash ------------------------------------------------------------------

namespace {
constexpr uint8_t kFlashBits = 1u << FS_SRI_BIT_FLASH_A | 1u << FS_SRI_BIT_FLASH_B;
}

int FS_FPGA_uploadBitstream(FS_FPGA* rec, const char* path) {
  const std::string file = fsroot_path(path);
  // The flash bits stay set through the ID read, erase and write, and are cleared on every path. A
  // reset pulse follows even after a failure.
  sriBits(rec, kFlashBits, true);
  uint8_t man = 0, dev = 0;
  int status = W25Q_readId(&rec->flash, &man, &dev);
  printf("FS_FPGA_uploadBitstream(): W25Q_readId() status %d\n", status);
  printf("FS_FPGA_uploadBitstream(): W25Q manId 0x%02X, devId 0x%02X\n", man, dev);
  struct stat st {};
  if (stat(file.c_str(), &st) != 0) {
    printf("FS_FPGA_uploadBitstream() error: could not open <%s>\n", path);
    status = kScpiExecutionError;
  } else if (status == 0) {
    // Erases from 0 to one byte past the file size. A failed ID read skips the erase and write,
    // and its status is returned.
    status = W25Q_eraseRange(&rec->flash, 0, uint32_t(st.st_size) + 1);
    printf("FS_FPGA_uploadBitstream(): W25Q_eraseRange() status %d\n", status);
    if (status == 0) {
      status = W25Q_writeBinary(&rec->flash, file.c_str(), 0);
      printf("FS_FPGA_uploadBitstream(): W25Q_writeBinary() status %d\n", status);
    }
  }
  sriBits(rec, kFlashBits, false);
  printf("FS_FPGA_uploadBitstream(): reset FPGA\n");
  sriBits(rec, 1u << FS_SRI_BIT_RESET, true);
  vlstuff_delay_us(kResetPulseUs);
  sriBits(rec, 1u << FS_SRI_BIT_RESET, false);
  printf("FS_FPGA_uploadBitstream(): done\n");
  return status;
}

int FS_FPGA_compareBitstream(FS_FPGA* rec, const char* path) {
  sriBits(rec, kFlashBits, true);
  const int status = W25Q_compareBinary(&rec->flash, fsroot_path(path).c_str(), 0);
  printf("FS_FPGA_compareBitstream(): W25Q_compareBinary() status %d\n", status);
  sriBits(rec, kFlashBits, false);
  return status;
}

int FS_FPGA_initUploadBitstream(FS_FPGA* rec) {
  // Does nothing once FS_FPGA_init has published a record, so a live record is never zeroed.
  if (fs_fpga_ptr) return 0;
  memset(static_cast<void*>(rec), 0, sizeof *rec);
  const uint8_t zero = 0;
  SRI_init(&rec->sri, FS_FPGA_ADDR_SRI, &zero, 1);
  W25Q_init(&rec->flash, FS_FPGA_ADDR_FLASH, FS_FPGA_ADDR_FLASH, 1);
  return 0;
}

const char* int8_binstr(uint8_t value) {
  // Uses one static buffer, so each call overwrites the text returned by the previous call; 5
  // gives "00000101".
  static char text[9];
  for (int i = 0; i < 8; ++i) text[i] = (value >> (7 - i)) & 1 ? '1' : '0';
  text[8] = 0;
  return text;
}

// ---- Start -----------------------------------------------------------------------------------

int FS_FPGA_init(FS_FPGA* rec) {
  if (fs_fpga_ptr) {
    printd("FS_FPGA_init(): already initialized, nothing to do\n");
    return 0;
  }
  printf("FS_FPGA_init()\n");
  // The record is zeroed before its mutexes are initialised. It is then published in fs_fpga_ptr
  // before registration, because the generic calls below need both.
  memset(static_cast<void*>(rec), 0, sizeof *rec);
  rec->busConfiguration = 0;
  rec->run = 1;
  pthread_mutex_init(&rec->transportLock, nullptr);
  pthread_mutex_init(&rec->secondLock, nullptr);
  pthread_mutex_init(&rec->channelLock, nullptr);
  fs_fpga_ptr = rec;
  FS_VLCONT_registerFsFpgaFunctions();

  const uint8_t zero = 0;
  SRI_init(&rec->sri, FS_FPGA_ADDR_SRI, &zero, 1);
  FS_FPGA_reset(rec);
  W25Q_init(&rec->flash, FS_FPGA_ADDR_FLASH, FS_FPGA_ADDR_FLASH, 1);

  // Uses the transport's two halves when it supplies a capacity and both halves; otherwise the
  // buffer gets capacity 0 and no real storage.
  if (g_transport->capacity && g_transport->half[0] && g_transport->half[1])
    DOUBLE_BUFFER_init(&rec->buffer, g_transport->capacity, g_transport->half[0], g_transport->half[1]);
  else
    DOUBLE_BUFFER_init(&rec->buffer, 0, reinterpret_cast<uint8_t*>(&rec->run), reinterpret_cast<uint8_t*>(&rec->run));
  // A failed thread start leaves txRunning at 0, so FS_FPGA_stopTransmit skips the join.
  if (vlstuffPthreadCreate(&rec->txThread, FS_FPGA_txHandler, rec, kTxStackBytes) == 0) rec->txRunning = 1;

  printf("    Read status register\n");
  uint32_t status = 0;
  // The status read is the only check that aborts start-up. The transmit thread is stopped, but
  // fs_fpga_ptr and the registered backend stay in place.
  if (FS_FPGA_readRegister(rec, 1, 5, 4, &status) != 0) {
    printf("        failed, shut down FPGA\n");
    FS_FPGA_stopTransmit(rec);
    return kScpiExecutionError;
  }
  printf("        0x%08X\n", status);
  // Status bits 22 down to 19.
  printf("        TRGI %d, PULI %d, RLD1 %d, RLD0 %d\n", int(status >> 22 & 1), int(status >> 21 & 1),
         int(status >> 20 & 1), int(status >> 19 & 1));
  printf("    Read XADC register\n");
  uint32_t xadc = 0;
  if (FS_FPGA_readRegister(rec, 1, 3, 4, &xadc) == 0) {
    printf("        0x%08X\n", xadc);
    printf("        ADC %d\n", int(xadc >> 12 & 0xFFF));
    printf("        temp %f\n", double(xadc & 0xFFF) * 503.975 / 4096.0 - 273.15);
  }
  FS_FPGA_setRegisterBits(1, 7, 1u << 24);
  // Selects each channel in turn and clears the low 16 bits of its register at offset 2, then
  // returns to channel 0.
  for (uint32_t ch = 0; ch < FS_FPGA_CHANNELS; ++ch) {
    FS_FPGA_selectChannel(ch);
    FS_FPGA_clearRegisterBits(1, FS_FPGA_channelRegister(2), 0xFFFF);
    FS_FPGA_IF_markOutputValid(0.0);
  }
  FS_FPGA_selectChannel(0);
  // Newer controller configurations also get the value 1 in bits 2..1 of register 6.
  if (device_config_usesFS_ARM_CONT_2CorNewer()) FS_FPGA_writeRegisterBitfield(1, 6, 2, 1, 1);
  return 0;
}
