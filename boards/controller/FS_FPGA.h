// FS FPGA command-stream layer of the controller boards with the FS option.
// Commands take the immediate path (one atomic transfer under the transport
// lock) or the buffered path (bytes into the command buffer, drained by the
// transmit side). The transport under both paths is empty in this system:
// immediate commands go nowhere, register reads time out (-365) and the
// command buffer has no room. A stand-in transport can be set for tests and
// the simulated instrument (FS_FPGA_setTransport).
//
// Results: 0 or a negative error; -200 while no backend is set, for a busy or
// stopped buffered path, an unreachable register or an out-of-range channel.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "boards/controller/double_buffer.h"
#include "drivers/ShiftRegisterIn.h"
#include "drivers/W25Q.h"

// Forward declaration only; nothing else in this header names Device.
struct Device;

// Sizes FsBase::channel, so valid channel numbers run from 0 to 7; a larger number is the
// out-of-range case that returns -200.
inline constexpr uint32_t FS_FPGA_CHANNELS = 8;
// Fixed addresses used by name so callers never spell the raw values; none of them is derived from
// FS_FPGA_CHANNELS or any other constant here.
inline constexpr uint32_t FS_FPGA_ADDR_FLASH = 0x40FD;
inline constexpr uint32_t FS_FPGA_ADDR_SRI = 0x40FE;
inline constexpr uint32_t FS_FPGA_ADDR_IDLE = 0x4CFF;

// FS shift-register bits.
enum : uint32_t {
  // The values are bit positions, not masks: the mask for FS_SRI_BIT_CLOCK_DRIVER is 1u << 3 =
  // 0x8, and the reset bit at position 0 gives mask 0x1.
  FS_SRI_BIT_RESET = 0,
  FS_SRI_BIT_FLASH_A = 1,
  FS_SRI_BIT_FLASH_B = 2,
  FS_SRI_BIT_CLOCK_DRIVER = 3,
};

// Per-instance state of the FPGA link: the flash and shift-register drivers, the transmit thread
// with its double buffer, and the locks and flags that the immediate and buffered paths share.
struct FS_FPGA {
  W25Q flash;
  ShiftRegisterIn sri;
  pthread_t txThread;
  // Its two halves get their storage from the transport during FS_FPGA_init, which is why
  // FS_FPGA_setTransport has to be called first.
  DOUBLE_BUFFER buffer;
  uint32_t run;  // also the (empty) storage of both buffer halves
  // Held for the whole of one immediate transfer, so the bytes of one command are not interleaved
  // with another thread's.
  pthread_mutex_t transportLock;
  pthread_mutex_t secondLock;
  pthread_mutex_t channelLock;
  uint32_t channelLocked;
  uint32_t busConfiguration;
  uint32_t chipSelected;
  uint32_t selectedChip;
  uint32_t forceFastImm;
  uint32_t txRunning;  // the transmit thread is to be joined
};

// One set of flags for each of the FS_FPGA_CHANNELS slots in FsBase.
struct FsChannelState {
  uint32_t loopActive;
  uint32_t throttled;
  uint32_t stopped;
  uint32_t pulseForceOff;
};

// Layer-wide state used by the generic functions; while backendKind is 0, calls return -200.
struct FsBase {
  uint32_t backendKind;  // 0 none, 1 controller board
  // If this value is used to index channel, it has to stay below FS_FPGA_CHANNELS.
  uint32_t currentChannel;
  FsChannelState channel[FS_FPGA_CHANNELS];
  uint32_t commandLog;
};

// Dispatch table that the generic layer calls through. Each member's signature matches an
// FS_VLCONT_ function that takes no rec argument (for sendRaw, longCommand and modifyRam, the
// FS_VLCONT_IF_ forms), so a backend is plugged in by filling these pointers.
struct FsFunc {
  int (*sendRaw)(int immediate, uint32_t length, const uint8_t* bytes);
  int (*longCommand)(int immediate, uint8_t operation, uint8_t reg, uint32_t length, const void* data);
  int (*modifyRam)(int immediate, uint8_t operation, uint32_t length, const uint8_t* data);
  uint32_t (*getChannel)(void);
  int (*selectChannel)(uint32_t channel);
  int (*lockChannelForThread)(uint32_t channel);
  int (*unlockChannelForThread)(void);
  int (*longSpiModuleCommand_spiOpened)(int immediate, uint8_t value);
  int (*longSpiModuleCommand_spiClosed)(int immediate, uint8_t value);
  void (*printInfo)(void);
};

// The one statically allocated record; fs_fpga_ptr is a separate pointer, so code that goes
// through it sees whatever record it currently holds.
extern FS_FPGA fs_fpga_inst;
extern FS_FPGA* fs_fpga_ptr;
// fsBase and fsFunc are single globals, so the backend and the per-channel flags are shared by
// every thread in the process.
extern FsBase fsBase;
extern FsFunc fsFunc;

// What sits under the layer. Unset members are the empty transport's:
// immediate bytes are dropped, reads give -365, the buffer has no room.
struct FsTransport {
  // send and read both take this opaque pointer as their first argument, so one context object can
  // serve both.
  void* context;
  int (*send)(void* context, const uint8_t* bytes, uint32_t length);
  // Hands the register value back through word and returns 0 or a negative error, such as the -365
  // timeout.
  int (*read)(void* context, uint8_t reg, uint32_t length, uint32_t* word);
  // Storage for the two command-buffer halves; capacity gives the size in bytes.
  uint8_t* half[2];
  uint32_t capacity;
};
// Null restores the empty transport; returns the previous one. Set it before
// FS_FPGA_init: the command buffer takes its storage there.
const FsTransport* FS_FPGA_setTransport(const FsTransport* transport);

// ---- Start and the controller backend --------------------------------------
int FS_FPGA_init(FS_FPGA* rec);
// Until a backend is registered, the generic calls return -200.
int FS_VLCONT_registerFsFpgaFunctions(void);
// For flash updates without a start: only the shift register and the flash.
int FS_FPGA_initUploadBitstream(FS_FPGA* rec);
// Has the pthread start-routine signature and so can run on txThread; FS_FPGA_stopTransmit clears
// run and joins that thread.
void* FS_FPGA_txHandler(void* arg);
// Ends the buffered path: run flag 0, the transmit thread joined.
void FS_FPGA_stopTransmit(FS_FPGA* rec);

// The FS_VLCONT_ functions that take rec act on a given record; the _IF_ forms below take none,
// which lets them fit the fsFunc slots.
int FS_VLCONT_longCommand(FS_FPGA* rec, int immediate, uint8_t operation, uint8_t reg, uint32_t length,
                          const void* data);
int FS_VLCONT_writeRegister(FS_FPGA* rec, int immediate, uint8_t reg, uint32_t length, const void* data);
// Several bits change in one call: mask 0x5, for example, names bits 0 and 2.
int FS_VLCONT_setRegisterBits(FS_FPGA* rec, int immediate, uint8_t reg, uint32_t mask);
int FS_VLCONT_clearRegisterBits(FS_FPGA* rec, int immediate, uint8_t reg, uint32_t mask);
int FS_VLCONT_writeRegisterBitfield(FS_FPGA* rec, int immediate, uint8_t reg, uint32_t high, uint32_t low,
                                    uint32_t value);
int FS_VLCONT_sendRaw(FS_FPGA* rec, int immediate, uint32_t length, const uint8_t* bytes);
int FS_VLCONT_modifyRam(FS_FPGA* rec, int immediate, uint8_t operation, uint32_t length, const uint8_t* data);
int FS_VLCONT_IF_sendRaw(int immediate, uint32_t length, const uint8_t* bytes);
int FS_VLCONT_IF_longCommand(int immediate, uint8_t operation, uint8_t reg, uint32_t length, const void* data);
int FS_VLCONT_IF_modifyRam(int immediate, uint8_t operation, uint32_t length, const uint8_t* data);
uint32_t FS_VLCONT_getChannel(void);
int FS_VLCONT_selectChannel(uint32_t channel);
int FS_VLCONT_lockChannelForThread(uint32_t channel);
int FS_VLCONT_unlockChannelForThread(void);
int FS_VLCONT_longSpiModuleCommand_spiOpened(int immediate, uint8_t value);
int FS_VLCONT_longSpiModuleCommand_spiClosed(int immediate, uint8_t value);
void FS_VLCONT_printInfo(void);
// The suffix marks it as not thread safe, so a caller has to keep other channel changes away while
// it runs.
int FS_FPGA_sendSelectChannel_notThreadSafe(uint32_t channel);

// ---- Generic layer (through fsFunc) -----------------------------------------
int FS_FPGA_longCommand(int immediate, uint8_t operation, uint8_t reg, uint32_t length, const void* data);
// Same operations as the FS_VLCONT_ ones but with no record argument; they reach the backend
// through fsFunc.
int FS_FPGA_writeRegister(int immediate, uint8_t reg, uint32_t length, const void* data);
int FS_FPGA_setRegisterBits(int immediate, uint8_t reg, uint32_t mask);
int FS_FPGA_clearRegisterBits(int immediate, uint8_t reg, uint32_t mask);
int FS_FPGA_writeRegisterBitfield(int immediate, uint8_t reg, uint32_t high, uint32_t low, uint32_t value);
int FS_FPGA_modifyRam(int immediate, uint8_t operation, uint32_t length, const uint8_t* data);
int FS_FPGA_writeRam(int immediate, uint32_t length, const uint8_t* data);
int FS_FPGA_sendRaw(int immediate, uint32_t length, const uint8_t* bytes);
// Takes a single command byte and no immediate flag.
int FS_FPGA_short_command(uint8_t command);
uint32_t FS_FPGA_getChannel(void);
int FS_FPGA_selectChannel(uint32_t channel);
int FS_FPGA_lockChannelForThread(uint32_t channel);
int FS_FPGA_unlockChannelForThread(void);
int FS_FPGA_longSpiModuleCommand_spiOpened(int immediate, uint8_t value);
int FS_FPGA_longSpiModuleCommand_spiClosed(int immediate, uint8_t value);
int FS_FPGA_printInfo(void);
int FS_FPGA_rst(void);
// Register n of the current channel's block.
uint8_t FS_FPGA_channelRegister(uint32_t offset);

int FS_FPGA_enableFsLog(void);
int FS_FPGA_disableFsLog(void);
int FS_FPGA_isFsLogEnabled(void);
// The format attribute lets GCC and Clang check the arguments against the printf-style format
// string at compile time.
int FS_FPGA_fslog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---- SPI behind the FPGA ------------------------------------------------------
int FS_FPGA_SPI_selectChip(int immediate, uint32_t chipWord);
int FS_FPGA_SPI_deselectChip(int immediate);
int FS_FPGA_longSpiWrite(int immediate, int direction, uint32_t chipWord, uint32_t length, const uint8_t* data);
int FS_FPGA_longSpiRead(int immediate, uint32_t chipWord, uint32_t length, uint8_t* data);
// Unlike FS_FPGA_longSpiRead it has no immediate flag; reads through the empty transport time out
// with -365, so check the result before using data.
int FS_FPGA_longSpiRead_atomicImm(uint32_t chipWord, uint32_t length, uint8_t* data);
int FS_FPGA_SPI_send(int immediate, uint32_t chipWord, uint32_t length, const uint8_t* data);
// FS_FPGA_SPI_sendModulatorData and the phase-memory updates are declared in
// foundation/vlhooks.h; the layer sets those hooks to its own.
int FS_FPGA_SPI_sendModulatorData_fs(int immediate);
int FS_FPGA_SPI_updatePhaseMemoryOffset_fs(int immediate);
int FS_FPGA_SPI_updatePhaseMemoryCorrection_fs(int immediate);

// ---- Reads and stubs of the empty transport ----------------------------------
int FS_FPGA_readRegister(FS_FPGA* rec, int immediate, uint8_t reg, uint32_t length, uint32_t* word);
// The _lockAlways forms drop the immediate flag.
int FS_FPGA_readRegister_lockAlways(FS_FPGA* rec, uint8_t reg, uint32_t length, uint32_t* word);
int FS_FPGA_receiveRegisterData_lockAlways(FS_FPGA* rec);
int FS_FPGA_restartRx(FS_FPGA* rec);
// These take neither a record nor arguments.
int FS_FPGA_flip(void);
int FS_FPGA_flush(void);
int FS_FPGA_sendImm(void);
int FS_FPGA_condEvenHandler(void);
// Two results, a temperature as double and a detector value as uint32_t, both returned through the
// pointers.
int FS_FPGA_getXadc(FS_FPGA* rec, double* temperature, uint32_t* detector);
// Returns an unsigned channel, so unlike the int functions it cannot report failure as a negative
// value.
uint32_t FS_FPGA_findChannel(uint32_t output, uint32_t stage);

// ---- Clock, bus, reset, flash -------------------------------------------------
int FS_FPGA_setClkExt(FS_FPGA* rec);
int FS_FPGA_setClkInt(FS_FPGA* rec);
int FS_FPGA_isClkExt(FS_FPGA* rec);
int FS_FPGA_isClkInt(FS_FPGA* rec);
int FS_FPGA_setBusConfiguration(FS_FPGA* rec, uint32_t configuration);
int FS_FPGA_ioupdate(FS_FPGA* rec);
int FS_FPGA_setFlushModeNever(void);
int FS_FPGA_setFlushModeAlways(void);
int FS_FPGA_enableForceFastImmPath(void);
int FS_FPGA_disableForceFastImmPath(void);
int FS_FPGA_reset(FS_FPGA* rec);
int FS_FPGA_uploadBitstream(FS_FPGA* rec, const char* path);
int FS_FPGA_compareBitstream(FS_FPGA* rec, const char* path);
const char* int8_binstr(uint8_t value);

// ---- Interface operations ------------------------------------------------------
int FS_FPGA_IF_rst(void);
int FS_FPGA_IF_noOperation(void);
int FS_FPGA_IF_setIoupdate(void);
int FS_FPGA_IF_awaitTriggerNotContinuousImmediate(void);
int FS_FPGA_IF_awaitSweepPointProg(void);
int FS_FPGA_IF_awaitTrigger(void);
int FS_FPGA_IF_ioupdateAll(void);
int FS_FPGA_IF_awaitSpiIdle(void);
int FS_FPGA_IF_awaitAdcValid(void);
int FS_FPGA_IF_ioupdate(void);
int FS_FPGA_IF_ioupdateChannel(uint32_t value);
// IMM_ forms carry no immediate flag, while others such as setUnimodSourceFcpVco take it as an
// argument; selectSourceStream exists in both an IMM_ and a BUF_ form.
int FS_FPGA_IF_IMM_enableCombineStreams(void);
int FS_FPGA_IF_IMM_disableCombineStreams(void);
int FS_FPGA_IF_IMM_enableBlockMode(void);
int FS_FPGA_IF_IMM_disableBlockMode(void);
int FS_FPGA_IF_IMM_enableFcp(void);
int FS_FPGA_IF_IMM_disableFcp(void);
int FS_FPGA_IF_IMM_selectSourceStream(int flag);
int FS_FPGA_IF_BUF_selectSourceStream(int flag);
int FS_FPGA_IF_setAdcPolarityInverted(void);
int FS_FPGA_IF_setAdcPolarityNormal(void);
int FS_FPGA_IF_setAdcModeDc(void);
int FS_FPGA_IF_setAdcModeBinary(void);
int FS_FPGA_IF_setAdcModeNormal(void);
int FS_FPGA_IF_funcout_setSourceTrigger(void);
int FS_FPGA_IF_funcout_setSourcePulm(void);
int FS_FPGA_IF_funcout_setSourceOffHigh(void);
int FS_FPGA_IF_funcout_setSourceOffLow(void);
int FS_FPGA_IF_IMM_setDiagFcpData(uint32_t data);
int FS_FPGA_IF_IMM_setDiagFcpLoopback(int on);
int FS_FPGA_IF_IMM_setDiagFcpMaster(int on);
int FS_FPGA_IF_IMM_setFcpMode16bits(void);
int FS_FPGA_IF_IMM_setFcpMode8bits(void);
int FS_FPGA_IF_setUnimodSourceFcpVco(int immediate);
int FS_FPGA_IF_setUnimodSourceFcpAmpl(int immediate);
int FS_FPGA_IF_setUnimodSourceFcpFreq(int immediate);
int FS_FPGA_IF_setUnimodSourceAdc(int immediate);
int FS_FPGA_IF_IMM_setFcpOperationModeFrequencyAmplitude(void);
int FS_FPGA_IF_IMM_setFcpOperationModeAmplitude(void);
int FS_FPGA_IF_IMM_setFcpOperationModeFrequency(void);
int FS_FPGA_IF_IMM_setFcpOperationModeList(void);
int FS_FPGA_IF_IMM_setFcpAddressRange(uint32_t range);
int FS_FPGA_IF_restartPhaseMemory(void);
int FS_FPGA_IF_setAdcLimits(uint32_t upper, uint32_t lower);
int FS_FPGA_IF_setBufThrottled(void);
int FS_FPGA_IF_isBufThrottled(void);
int FS_FPGA_IF_isAnyBufThrottled(void);
int FS_FPGA_IF_IMM_setCbufState(int on);
int FS_FPGA_IF_requestAwaitSweepTrigger(void);
// The sweep blank, timer-state and timer settings come in _async and plain forms with the same
// arguments.
int FS_FPGA_IF_setSweepBlankInvalidAll_async(void);
int FS_FPGA_IF_setSweepBlankInvalidThis_async(void);
int FS_FPGA_IF_setSweepBlankInvalidOff_async(void);
int FS_FPGA_IF_setSweepTransientAtPulseEnable(int on);
int FS_FPGA_IF_setSweepWaiting_rfState_earlyTransient(int waiting, int transient);
int FS_FPGA_IF_setSweepCount(uint32_t count);
int FS_FPGA_IF_setSweepTimerState_async(int on);
int FS_FPGA_IF_setSweepTimerState(int on);
int FS_FPGA_IF_setSweepTimer_async(double on, double off);
int FS_FPGA_IF_setSweepTimer(double on, double off);
int FS_FPGA_IF_setPhmemfactor_fs(uint32_t low, uint32_t high);
int FS_FPGA_IF_setModX_am(uint32_t mode, uint32_t depth, uint32_t a, uint32_t b);
int FS_FPGA_IF_setModX_fmPm(uint32_t mode, uint32_t shape, uint32_t a, uint32_t b, uint32_t sub);
int FS_FPGA_IF_setModX_fcp(uint32_t p1, uint32_t p2, uint32_t p3, uint32_t p4, uint32_t p5, uint32_t p6, uint32_t p7,
                           uint32_t p8);
// Results come back through the pointer; since reads can fail with -365, check the returned value
// first.
int FS_FPGA_IF_getPdAdc(uint32_t* value);
int FS_FPGA_IF_getTemperature(double* value);
int FS_FPGA_IF_armSysref_fs(void);
// While the buffered path is stopped, buffered commands return -200 rather than queueing bytes.
int FS_FPGA_IF_startBufferedPath(void);
int FS_FPGA_IF_stopBufferedPath(void);
int FS_FPGA_IF_nextBlock(void);
int FS_FPGA_IF_setJumpLabel(void);
int FS_FPGA_IF_jumpToLabel(void);
int FS_FPGA_IF_markOutputValid(double seconds);
int FS_FPGA_IF_markOutputInvalid(void);
// Two delay units, raw ticks and microseconds, both as unsigned counts.
int FS_FPGA_IF_delayTicks(uint32_t ticks);
int FS_FPGA_IF_delayUs(uint32_t us);
int FS_FPGA_IF_setBusConfiguration(uint32_t configuration);
int FS_FPGA_IF_flush(void);
int FS_FPGA_IF_awaitIdle(void);

// ---- Pulse, trigger and link blocks ------------------------------------------
int FS_FPGA_IF_pulm_setVideoOutputSource(uint32_t source);
int FS_FPGA_IF_pulm_setBitstreamBits(uint32_t count);
int FS_FPGA_IF_pulm_setBitstreamDivider(uint32_t divider);
// The image length is given in bytes here, while setBitstreamBits takes a bit count, so the two
// differ in unit: 12 bits, for example, fit in 2 bytes.
int FS_FPGA_IF_pulm_setBitstream(const uint8_t* image, uint32_t bytes);
int FS_FPGA_IF_pulm_setSourceInternal(void);
int FS_FPGA_IF_pulm_setSourceExternal(void);
int FS_FPGA_IF_pulm_setSourceBitstream(void);
int FS_FPGA_IF_pulm_setPolarityInverted(void);
int FS_FPGA_IF_pulm_setPolarityNormal(void);
int FS_FPGA_IF_pulm_enable(void);
int FS_FPGA_IF_pulm_disable(void);
// The force switches take an int on flag; getForceOff reports the state back as an int.
int FS_FPGA_IF_pulm_setForceOn(int on);
int FS_FPGA_IF_pulm_setForceOff(int on);
int FS_FPGA_IF_pulm_getForceOff(void);
int FS_FPGA_IF_pulm_setTimes(double on, double off);

// Takes the delay as a double in seconds; the other trigger settings are argument-free calls, one
// for each mode, slope or source.
int FS_FPGA_IF_trigger_setDelay(double seconds);
int FS_FPGA_IF_trigger_setOutputPolarityInverted(void);
int FS_FPGA_IF_trigger_setOutputPolarityNormal(void);
int FS_FPGA_IF_trigger_setOutputValidSource(uint32_t source);
int FS_FPGA_IF_trigger_setOutputModeSysref(void);
int FS_FPGA_IF_trigger_setOutputModeValid(void);
int FS_FPGA_IF_trigger_setOutputModePoint(void);
int FS_FPGA_IF_trigger_setOutputModeNormal(void);
int FS_FPGA_IF_trigger_setTypeGate(void);
int FS_FPGA_IF_trigger_setTypePoint(void);
int FS_FPGA_IF_trigger_setTypeNormal(void);
int FS_FPGA_IF_trigger_setSlopeNegative(void);
int FS_FPGA_IF_trigger_setSlopePositive(void);
int FS_FPGA_IF_trigger_setSourceBusKey(void);
int FS_FPGA_IF_trigger_setSourceExternal(void);
int FS_FPGA_IF_trigger_setSourceImmediate(void);
int FS_FPGA_IF_trigger_enableInitiateContinuous(void);
int FS_FPGA_IF_trigger_disableInitiateContinuous(void);
// Separate calls for firing a trigger and for initiating, alongside the continuous-initiate
// switches above.
int FS_FPGA_IF_trigger_trigger(void);
int FS_FPGA_IF_trigger_initiate(void);

int FS_FPGA_phsLink_sendCommand(uint32_t command);
// Data goes out as a count plus a byte pointer; receiveData takes room, the size of its byte
// buffer, and reports the received count through count.
int FS_FPGA_phsLink_sendData(uint32_t count, const uint8_t* bytes);
int FS_FPGA_phsLink_receiveData(uint32_t room, uint8_t* bytes, uint32_t* count);
// The three mode setters pair with three isMode queries that report the mode as an int.
int FS_FPGA_phsLink_setModeInit(void);
int FS_FPGA_phsLink_setModeMaster(void);
int FS_FPGA_phsLink_setModeSlave(void);
int FS_FPGA_phsLink_isModeInit(void);
int FS_FPGA_phsLink_isModeMaster(void);
int FS_FPGA_phsLink_isModeSlave(void);
