// The sampling board: two ADC channels behind an FPGA with a soft core. The
// record holds the board's chips, the sample-device state, every capture
// setting, the shared buffers and rings, and the single worker slot.
//
// Command channel: ASCII commands to slave 251 and polled replies from slave
// 254, both byte-reversed on the wire. Bulk data comes through the sample
// device "vl_ssc_adc_driver": arm (listenSsc), send the delivering command,
// read until a read returns 0 bytes, close.
//
// Words shared with the abort path (vl_ssc_state, sscFd, cancel, ringFill,
// fvstArmed, transferEndless) are only accessed atomically (std::atomic_ref);
// the record stays a plain struct.
//
// One board activity at a time: every activity (a capture, counting, a
// streaming run, a self test, the reset, the temperature) runs inside
// TAVO_ADFPGA_beginActivity ... TAVO_ADFPGA_endActivity. Beginning ends a
// worker that would run for ever (the continuous counter, a triggered capture
// waiting for its trigger) as the abort ends it, and joins a finite one, so
// two activities never share the sample device or the 8 MB block.
#pragma once
#include <pthread.h>
#include <cstddef>
#include <cstdint>

#include "drivers/AD9268.h"
#include "drivers/AD9467.h"
#include "drivers/AD9512.h"
#include "drivers/ADF4002.h"
#include "drivers/LTC6950.h"
#include "drivers/S25FL.h"
#include "drivers/ShiftRegisterIn.h"
#include "drivers/ShiftRegisterOut.h"
#include "drivers/W25Q.h"
#include "foundation/status_registers.h"
#include "foundation/vltypes.h"
#include "platform/rtapi.h"

inline constexpr unsigned TAVO_ADFPGA_SLAVE_CONTROL = 248;  // control (write) and status (read)
inline constexpr unsigned TAVO_ADFPGA_SLAVE_CLOCK = 249;    // AD9512 / ADF4002, or LTC6950
inline constexpr unsigned TAVO_ADFPGA_SLAVE_ADC = 250;
inline constexpr unsigned TAVO_ADFPGA_SLAVE_COMMAND = 251;
inline constexpr unsigned TAVO_ADFPGA_SLAVE_FLASH_CMD = 252;
inline constexpr unsigned TAVO_ADFPGA_SLAVE_FLASH_DATA = 253;
inline constexpr unsigned TAVO_ADFPGA_SLAVE_REPLY = 254;
inline constexpr int TAVO_ADFPGA_STAGES = 9;
inline constexpr int TAVO_ADFPGA_COMMAND_MAX = 103;   // characters of one command
inline constexpr int TAVO_ADFPGA_COMMANDF_MAX = 255;  // characters of a formatted list

// Control register bits (sri).
enum : uint32_t {
  TAVO_ADFPGA_CTRL_SELECT = 0,        // v0-2 ADF4002 programmed; v3 ADC A (1) or B (0)
  TAVO_ADFPGA_CTRL_FLASH_LINK = 3,
  TAVO_ADFPGA_CTRL_FPGA_RESET = 4,
  TAVO_ADFPGA_CTRL_SYNC = 9,          // v3 LTC6950 output synchronisation
  TAVO_ADFPGA_CTRL_ADC_A_OFF = 13,    // v3
  TAVO_ADFPGA_CTRL_ADC_B_OFF = 14,    // v3
  TAVO_ADFPGA_CTRL_REF_EXTERNAL = 16,
  TAVO_ADFPGA_CTRL_RUN = 21,          // v3: low while the LTC6950 R divider is written
};

// Status register bits (read value shifted right by one).
enum : uint32_t {
  TAVO_ADFPGA_STAT_CONFIGURED = 0x02,
  TAVO_ADFPGA_STAT_UNLOCK = 0x04,  // v3: locked only while clear
  TAVO_ADFPGA_STAT_LOCKED = 0x08,
  TAVO_ADFPGA_STAT_SOFTCORE = 0x10,
  TAVO_ADFPGA_STAT_SOFTCORE_FAULT = 0x20,
};

// STATus:OPERation bits the board drives.
enum : unsigned {
  TAVO_ADFPGA_OPER_RUNNING = 0x10,  // continuous counter runs or a triggered capture is armed
  TAVO_ADFPGA_OPER_WAIT_TRIGGER = 0x20,
};

// Sample-device requests.
enum : int {
  TAVO_ADFPGA_SSC_VALID_BYTES = 0xE001,  // int32* receives the bytes of the run
  TAVO_ADFPGA_SSC_CANCEL = 0xE004,       // 0: ends a blocked read
  TAVO_ADFPGA_SSC_TIMEOUT = 0xE005,      // time-out in microseconds, by value
};

// vl_ssc_state
enum : int32_t {
  TAVO_ADFPGA_SSC_CLOSED = 0,
  TAVO_ADFPGA_SSC_LISTENING = 1,
  TAVO_ADFPGA_SSC_RECEIVING = 2,
  TAVO_ADFPGA_SSC_FAILED = 3,
  TAVO_ADFPGA_SSC_CANCELLED = 4,
};

// Event bits of txEvent (mask values).
enum : unsigned long {
  TAVO_ADFPGA_EV_READ = 0x1,   // a ring read was committed
  TAVO_ADFPGA_EV_WRITE = 0x2,  // a ring write was committed
  TAVO_ADFPGA_EV_ABORT = 0x4,
};

// One point of a stage spectrum as the board delivers it.
struct TAVO_ADFPGA_FD_POINT {
  float re;
  float im;
};

// One record of the continuous counter as the firmware keeps it (32 bytes).
struct TAVO_ADFPGA_CNTR_RECORD {
  uint32_t r[8];  // sigA, cntA, ratio A, sigB, cntB, ratio B, 0, 0
};

// Ring of the continuous counter: 0x40000 records in the shared block.
struct TAVO_ADFPGA_CNTR_RING {
  TAVO_ADFPGA_CNTR_RECORD* ringBuffer;
  int32_t ringFill;  // changed by both sides: atomic access only
  uint32_t ringWriteIndex;
  uint32_t ringWriteOpen;
  uint32_t ringReadIndex;
  uint32_t ringReadOpen;
  RT_EVENT* ringEvent;
};

// Ring of one triggered-capture channel: 0x100000 words.
struct TAVO_ADFPGA_RING {
  int32_t ringSamplesCount;
  uint32_t ringDivider;
  int32_t ringTriggerOffset;
  uint32_t* ringBuffer;
  uint32_t ringTransferred;
  uint32_t ringWriteIndex;
  uint32_t ringWriteOpen;
  uint32_t ringReadIndex;
  uint32_t ringReadOpen;
  RT_EVENT* ringEvent;
};

struct TAVO_ADFPGA {
  int32_t version;  // 0..3
  ShiftRegisterIn sri;
  AD9512 clockDistributor;
  AD9268 adcAD9268;
  AD9467 ad9467A;
  AD9467 ad9467B;
  ShiftRegisterOut statusSro;
  W25Q w25q;
  S25FL s25fl;
  ADF4002 referencePll;
  LTC6950 referencePllClock;

  int32_t sscFd;
  int32_t vl_ssc_state;
  int32_t hBytes;
  int32_t sscExpectedBytes;
  int32_t validSscBytes;
  int32_t activeFlash;
  int32_t refExternal;
  double baseSampleFrequency;
  double fdSamplingFreq[TAVO_ADFPGA_STAGES];
  double scalingCorrection[TAVO_ADFPGA_STAGES];
  double counterTimeout;
  uint32_t counterMinimum;
  int32_t cntrPresent;
  int32_t cntrInputFilter;
  int32_t cntrDDC;
  int32_t cntrDDCPhaseIncrement;
  uint32_t cntrGateTicks;
  TAVO_ADFPGA_CNTR_RING cntrRing;
  uint8_t* cntrRawBuffer;
  uint32_t tdSamplesCount;
  uint32_t tdDivider;
  int32_t tdChannel;
  int32_t fdChannel;
  int32_t fdStagesMax;
  int32_t fdStages;
  uint32_t fdCorrelations[TAVO_ADFPGA_STAGES];
  int32_t fdStageMode;
  int32_t fdSamplesCount[TAVO_ADFPGA_STAGES];
  uint32_t tdBufferSizeA;
  uint32_t tdBufferSizeB;
  uint8_t* sampleBlock;
  uint16_t* tdBufA;
  uint16_t* tdBufB;
  int32_t fdBufferSize[TAVO_ADFPGA_STAGES];
  TAVO_ADFPGA_FD_POINT* fdBuffer[TAVO_ADFPGA_STAGES];
  int64_t hModeStart;
  double hModeTimeout;
  int32_t resetCount;
  TAVO_ADFPGA_RING fvstRingA;
  TAVO_ADFPGA_RING fvstRingB;
  TAVO_ADFPGA_RING* fvstActiveRing;
  RT_EVENT txEvent;
  int32_t triggerSource;
  int32_t triggerMode;
  int32_t demodA;
  int32_t demodB;
  int32_t monoA;
  int32_t monoB;
  int32_t continuousCapture;
  double triggerLevelHigh;
  double triggerLevelLow;
  double triggerLevelMax;
  double triggerLevelMin;
  DeviceStatusRegisters* statusRegister;  // its OPERation register; null in the flash tool
  int32_t fvstArmed;  // atomic access only
  int32_t fvstEnabled;
  int32_t transferRunning;
  pthread_t transferThread;
  int32_t transferResult;
  int32_t cancel;  // set by the abort path: atomic access only
  pthread_mutex_t joinMutex;
  pthread_mutex_t completeMutex;
  pthread_cond_t completeCond;
  int32_t transferComplete;
  // One activity at a time (recursive: an activity may run another inside).
  pthread_mutex_t activityMutex;
  // The worker ends only when stopped: atomic access only.
  int32_t transferEndless;
  // The counter worker may still commit records: atomic access only.
  int32_t cntrWriterActive;
  // The triggered-capture transfer thread may still commit words to
  // fvstActiveRing: atomic access only.
  int32_t fvstWriterActive;
};

// Points per stage the version-3 board transforms itself.
extern const int32_t TAVO_ADFPGA_fdSamplesCountHW[TAVO_ADFPGA_STAGES];

// ---- record, versions and start-up
// Versions 0-2 (1C, 1D, 1E) run the version-1 code, 3 (2A) the version-2
// code. The status register block may be null (the flash tool). The result
// carries nothing.
int TAVO_ADFPGA_init(TAVO_ADFPGA* board, DeviceStatusRegisters* statusRegister, int32_t version);
int TAVO_ADFPGA_1_init(TAVO_ADFPGA* board, DeviceStatusRegisters* statusRegister, int32_t version);
int TAVO_ADFPGA_2_init(TAVO_ADFPGA* board, DeviceStatusRegisters* statusRegister);
int ADFPGA_2_init_hw(TAVO_ADFPGA* board);
int TAVO_ADFPGA_enableFvst(TAVO_ADFPGA* board);
uint32_t TAVO_ADFPGA_getBaseSampleFrequency(TAVO_ADFPGA* board);
int TAVO_ADFPGA_free(TAVO_ADFPGA* board);
int TAVO_ADFPGA_ADC_setOutputMode2Complement(TAVO_ADFPGA* board);
int TAVO_ADFPGA_ADC_setOutputModeOffsetBinary(TAVO_ADFPGA* board);
// adc 0: A, 1: B.
int ADFPGA_2_select_ADC(TAVO_ADFPGA* board, int adc);
int ADFPGA_2_deselect_ADCs(TAVO_ADFPGA* board);
int TAVO_ADFPGA_enableFlashLink(TAVO_ADFPGA* board);
int TAVO_ADFPGA_disableFlashLink(TAVO_ADFPGA* board);
// 1 when the reference is locked (the status register read twice).
int TAVO_ADFPGA_isRefLocked(TAVO_ADFPGA* board);
// Gate of the counters in seconds: 0, or -224 for a gate outside 1e-4 s ..
// 0.067108868 s, which leaves the gate as it was.
int TAVO_ADFPGA_cntrSetGateTime(TAVO_ADFPGA* board, double seconds);

// Arena blocks an activity needs; without them it fails with -321 instead of
// writing through a null pointer (the flash tool never gets them).
enum : unsigned {
  TAVO_ADFPGA_NEED_SAMPLE_BLOCK = 0x1,  // tdBufA/B, the FVST and counter rings
  TAVO_ADFPGA_NEED_COUNTER_RAW = 0x2,
  TAVO_ADFPGA_NEED_STAGES = 0x4,  // the stage buffers up to fdStagesMax
};
int TAVO_ADFPGA_checkBuffers(TAVO_ADFPGA* board, unsigned needs);

// ---- worker slot
// At most one worker thread; entry(board) ends with TAVO_ADFPGA_exitTransferTask.
typedef void* (*TAVO_ADFPGA_Worker)(void* board);
int TAVO_ADFPGA_startTransferTask(TAVO_ADFPGA* board, TAVO_ADFPGA_Worker entry);
enum : unsigned {
  TAVO_ADFPGA_WORKER_ENDLESS = 0x1,    // ends only when stopped (TAVO_ADFPGA_setTransferEndless)
  TAVO_ADFPGA_WORKER_EXIT_HOOK = 0x2,  // the exit hook aborts the board while it runs; it clears the hook
  TAVO_ADFPGA_WORKER_STREAM = 0x4,     // endless and ends by nothing but an abort: a join does not wait
};
int TAVO_ADFPGA_startTransferTaskWith(TAVO_ADFPGA* board, TAVO_ADFPGA_Worker entry, unsigned flags);
void TAVO_ADFPGA_exitTransferTask(TAVO_ADFPGA* board, int32_t result);
// Waits for the worker to end; its result in *result. An endless worker (the
// continuous counter, a continuous capture) is waited for 5 s of process time
// at most: then -365 (also in *result), and the worker goes on.
int TAVO_ADFPGA_joinTransferTask(TAVO_ADFPGA* board, int32_t* result);
// -365 when the worker outlives the time-out (it keeps running), else as the
// join. The time-out runs on the process clock; a virtual clock that nobody
// moves for 50 ms of wall time jumps to the deadline.
int TAVO_ADFPGA_joinTransferTask_timeout(TAVO_ADFPGA* board, int32_t* result, uint64_t timeout_us);
int TAVO_ADFPGA_cancelTransferTask(TAVO_ADFPGA* board);
int TAVO_ADFPGA_waitComplete(TAVO_ADFPGA* board);
// Ends a worker that runs until stopped as the abort ends it, and joins a
// finite one.
int TAVO_ADFPGA_settleTransferTask(TAVO_ADFPGA* board);
// Marks the running worker as one that ends only when stopped (or clears the mark).
void TAVO_ADFPGA_setTransferEndless(TAVO_ADFPGA* board, int endless);
// 1 while the worker polls: the abort path has asked it to end.
int TAVO_ADFPGA_isCancelled(TAVO_ADFPGA* board);

// ---- one activity at a time
// A worker never begins an activity: it runs under the claim of the thread
// that started it, which may be joining it.
int TAVO_ADFPGA_beginActivity(TAVO_ADFPGA* board);
void TAVO_ADFPGA_endActivity(TAVO_ADFPGA* board);

// One activity held for a scope.
class TAVO_ADFPGA_Activity {
 public:
  explicit TAVO_ADFPGA_Activity(TAVO_ADFPGA* b) : b_(b) { TAVO_ADFPGA_beginActivity(b_); }
  ~TAVO_ADFPGA_Activity() { TAVO_ADFPGA_endActivity(b_); }
  TAVO_ADFPGA_Activity(const TAVO_ADFPGA_Activity&) = delete;
  TAVO_ADFPGA_Activity& operator=(const TAVO_ADFPGA_Activity&) = delete;

 private:
  TAVO_ADFPGA* b_;
};

// ---- abort and the exit hook
int TAVO_ADFPGA_abort(TAVO_ADFPGA* board);
// The exit hook's function; its cookie is the board.
void TAVO_ADFPGA_transferTask_exit(void* board);
// Stores the board's abort in the exit-hook slot, or empties the slot.
void TAVO_ADFPGA_setExitHook(TAVO_ADFPGA* board);
void TAVO_ADFPGA_clearExitHook(TAVO_ADFPGA* board);

// ---- txEvent and the OPERation bits
// Signals until the signal call succeeds.
void TAVO_ADFPGA_txEventSignal(TAVO_ADFPGA* board, unsigned long mask);
void TAVO_ADFPGA_txEventClear(TAVO_ADFPGA* board, unsigned long mask);
// Waits in primary mode without time-out for any bit of mask; the bits set.
unsigned long TAVO_ADFPGA_txEventWait(TAVO_ADFPGA* board, unsigned long mask);
void TAVO_ADFPGA_setOperation(TAVO_ADFPGA* board, unsigned bits);
void TAVO_ADFPGA_clearOperation(TAVO_ADFPGA* board, unsigned bits);

// ---- command channel: 0 or a negative SCPI error
int TAVO_ADFPGA_sendFpga(TAVO_ADFPGA* board, const char* command);
// Comma-separated list, one SPI message per command; the caller's text is
// only read. A command over 103 characters refuses the whole list (-223).
int TAVO_ADFPGA_fpgaCommandsImmediate(TAVO_ADFPGA* board, const char* list);
int TAVO_ADFPGA_fpgaCommandF(TAVO_ADFPGA* board, const char* format, ...) __attribute__((format(printf, 2, 3)));
int TAVO_ADFPGA_receiveFpga(TAVO_ADFPGA* board, char* buffer, int32_t length, int poll);

// ---- sample device
int TAVO_ADFPGA_listenSsc_nonrt(TAVO_ADFPGA* board, int32_t bytes, uint32_t timeout_us);
int TAVO_ADFPGA_receiveSsc_rt(TAVO_ADFPGA* board, void* buffer, int32_t maxBytes, int32_t* received);
int TAVO_ADFPGA_cancelSsc(TAVO_ADFPGA* board);
int TAVO_ADFPGA_closeSsc(TAVO_ADFPGA* board);

// Primary mode around a blocking real-time call (a sample-device read, an
// event wait): enter before, leave after.
void TAVO_ADFPGA_enterPrimary(void);
void TAVO_ADFPGA_leavePrimary(void);

// The reader loop shared by every bulk reader: reads the armed transfer into
// buffer (at most maxBytes) in primary mode until a read returns 0 bytes, a
// read fails (-365) or, with watchCancel, the board's cancel flag is set.
// *received gets the bytes read. Does not close the device.
int TAVO_ADFPGA_receiveAll(TAVO_ADFPGA* board, void* buffer, int32_t maxBytes, int32_t* received, int watchCancel);
// Appends the two lines of a failed read to the time-out log; with toDebug
// they also go to the debug output.
void TAVO_ADFPGA_logTimeout(const char* first, const char* second, int toDebug);

int TAVO_ADFPGA_error(TAVO_ADFPGA* board, int code, const char* message);

// ---- frequency-domain capture (stages 0..8)
// Stage indices come from clients with any value (0x7fffffff when a suffix
// is omitted): setters give -222 for one outside 0..8 and change nothing,
// getters give 0 and report -222 to the error handler. The buffer getters
// read stage 8 for an index above 8 (and stage 0 below 0) instead.
int TAVO_ADFPGA_getFdStages(TAVO_ADFPGA* board);
// Above fdStagesMax stores fdStagesMax.
int TAVO_ADFPGA_setFdStages(TAVO_ADFPGA* board, int stages);
int TAVO_ADFPGA_getFdStagesMax(TAVO_ADFPGA* board);
int TAVO_ADFPGA_getFdStagesMin(TAVO_ADFPGA* board);
int TAVO_ADFPGA_getFdCorrelations(TAVO_ADFPGA* board, int stage);
// Stored unchanged.
int TAVO_ADFPGA_setFdCorrelations(TAVO_ADFPGA* board, int stage, int correlations);
uint32_t TAVO_ADFPGA_getFdSamplesCount(TAVO_ADFPGA* board, int stage);
// Acts on version 3 or above stage 5 only (else 0 and nothing changes):
// limited to 64..8192 and rounded to a power of two.
int TAVO_ADFPGA_setFdSamplesCount(TAVO_ADFPGA* board, int stage, int points);
double TAVO_ADFPGA_getFdSamplingFreq(TAVO_ADFPGA* board, int stage);
double TAVO_ADFPGA_getScalingCorrection(TAVO_ADFPGA* board, int stage);
int TAVO_ADFPGA_setFdChannelAOnly(TAVO_ADFPGA* board);
int TAVO_ADFPGA_setFdChannelBOnly(TAVO_ADFPGA* board);
int TAVO_ADFPGA_setFdChannelCrosscorrelation(TAVO_ADFPGA* board);
int TAVO_ADFPGA_isFdChannelAOnly(TAVO_ADFPGA* board);
int TAVO_ADFPGA_isFdChannelBOnly(TAVO_ADFPGA* board);
int TAVO_ADFPGA_isFdChannelCrosscorrelation(TAVO_ADFPGA* board);
// Points that arrived for the stage in the last capture (no join).
int TAVO_ADFPGA_getFdBufferSize(TAVO_ADFPGA* board, int stage);
// Joins the capture, hands back its result when result is given and the
// stage buffer; returns the valid bytes (points x 8).
int TAVO_ADFPGA_getFdBuffer(TAVO_ADFPGA* board, int stage, void** buffer, int* result);

// Phase-noise capture: starts the worker of the board's version and returns
// without waiting; the capture keeps its first failure.
int TAVO_ADFPGA_captureFdSamples(TAVO_ADFPGA* board);
int TAVO_ADFPGA_1_tryCaptureFdSamples(TAVO_ADFPGA* board);
int TAVO_ADFPGA_2_tryCaptureFdSamples(TAVO_ADFPGA* board);
void* TAVO_ADFPGA_1_captureFdSamples_task(void* board);
void* TAVO_ADFPGA_2_captureFdSamples_task(void* board);
// FM- and AM-noise captures (version 3, else -113): start, join, return the
// capture's result. A gating level above 0 turns pulse gating on.
int TAVO_ADFPGA_captureFdSamplesFMNoise(TAVO_ADFPGA* board);
int TAVO_ADFPGA_captureFdSamplesAMNoise(TAVO_ADFPGA* board, float gatingLevel);
int TAVO_ADFPGA_2_captureFdSamplesFMNoise(TAVO_ADFPGA* board);
int TAVO_ADFPGA_2_captureFdSamplesAMNoise(TAVO_ADFPGA* board, float gatingLevel);
// ---- time-domain capture and streaming
// Sample words carry channel A in bits 0-15 and B in bits 16-31, offset
// binary. Settings return 0.
inline constexpr uint32_t TAVO_ADFPGA_TD_SAMPLES_MAX = 0x200000;  // a 4 MB half of the block
inline constexpr uint32_t TAVO_ADFPGA_TD_DIVIDER_MAX = 2000000;
int TAVO_ADFPGA_setTdChannelAOnly(TAVO_ADFPGA* board);
int TAVO_ADFPGA_setTdChannelBOnly(TAVO_ADFPGA* board);
int TAVO_ADFPGA_setTdChannelBoth(TAVO_ADFPGA* board);
int TAVO_ADFPGA_isTdChannelAOnly(TAVO_ADFPGA* board);
int TAVO_ADFPGA_isTdChannelBOnly(TAVO_ADFPGA* board);
int TAVO_ADFPGA_isTdChannelBoth(TAVO_ADFPGA* board);
uint32_t TAVO_ADFPGA_getTdSamplesCount(TAVO_ADFPGA* board);
// 0 stays 0; else limited to 2..0x200000 and made even.
int TAVO_ADFPGA_setTdSamplesCount(TAVO_ADFPGA* board, uint32_t count);
uint32_t TAVO_ADFPGA_getTdDivider(TAVO_ADFPGA* board);
// 0 gives 1; else at most 2,000,000.
int TAVO_ADFPGA_setTdDivider(TAVO_ADFPGA* board, uint32_t divider);
// Channel 0: tdBufA, any other: tdBufB; the bytes of the samples that arrived.
int32_t TAVO_ADFPGA_getTdBuffer(TAVO_ADFPGA* board, int channel, uint16_t** buffer);
uint32_t TAVO_ADFPGA_getTdBufferSize(TAVO_ADFPGA* board, int channel);
int TAVO_ADFPGA_setFpgaBytes(TAVO_ADFPGA* board, int32_t bytes);
int32_t TAVO_ADFPGA_getHBytes(TAVO_ADFPGA* board);
// The valid bytes of the last streaming run; 0 while the device is open.
int32_t TAVO_ADFPGA_getValidSscBytes(TAVO_ADFPGA* board);
// Time-out of one capture of the current count and divider, in
// microseconds; saturates at 0xFFFFFFFF.
uint32_t TAVO_ADFPGA_tdTimeout_us(TAVO_ADFPGA* board);

// Blocking captures, 0 or -200 (device), -365 (data late), -321 (no block).
// Mode 0 reads tdSamplesCount samples into tdBufA/tdBufB; modes 1 and 2 arm
// and command the board but read nothing. The buffer sizes afterwards count
// the samples that arrived.
int TAVO_ADFPGA_captureTimeSamples(TAVO_ADFPGA* board, int mode);
int TAVO_ADFPGA_captureTdSamples(TAVO_ADFPGA* board);
int TAVO_ADFPGA_captureFavstSamples(TAVO_ADFPGA* board);
int TAVO_ADFPGA_captureFbvstSamples(TAVO_ADFPGA* board);
// The board's test pattern instead of samples, ADC format unchanged.
int TAVO_ADFPGA_captureSSCTestSamples(TAVO_ADFPGA* board);

// Streaming run of a definite-length block (hBytes long): start, then the
// chunk callback until the block is complete, then the end. Start returns 0
// even when the device could not be armed (the first chunk then fails).
int TAVO_ADFPGA_startHMode(TAVO_ADFPGA* board);
// Chunk callback: bytes placed in destination (at most `bytes`), or negative
// when the run failed; the offset is not used (the device keeps the place).
int TAVO_ADFPGA_handler(TAVO_ADFPGA* board, unsigned bytes, unsigned offset, void* destination);
// Completion: fetches the valid byte count and closes the device; 0.
int TAVO_ADFPGA_endHMode(TAVO_ADFPGA* board);

// ---- AM- and FM-noise autoscaling and signal statistics (version 3)
// Statistics after the filter of a stage (0..8, else -222 and nothing sent):
// mean, minimum and maximum of channel A, then of B; a null pointer skips
// its value. 0 or the sample-device failure; a record cut short gives -200.
int TAVO_ADFPGA_2_getSignalStatistics(TAVO_ADFPGA* board, int stage, float* meanA, float* minA, float* maxA,
                                      float* meanB, float* minB, float* maxB);
// Stage 3's means, or its maxima.
int TAVO_ADFPGA_2_getMeanAmplitude(TAVO_ADFPGA* board, float* meanA, float* meanB);
int TAVO_ADFPGA_2_getMaxAmplitude(TAVO_ADFPGA* board, float* maxA, float* maxB);
// -113 below version 3 with nothing sent. offsetA 0 scales stages 0..2
// automatically and stores stage 0's means in the offsets; otherwise the
// offsets set stage 0 in the fixed mode. Sets scalingCorrection[].
int TAVO_ADFPGA_FMNoiseAutoscaling(TAVO_ADFPGA* board, double* offsetA, double* offsetB);
int TAVO_ADFPGA_2_FMNoiseAutoscaling(TAVO_ADFPGA* board, double* offsetA, double* offsetB);
// -113 below version 3. Means both 0: measured at the stage first (pre
// means, means and maxima written). A mean at or below 0 gives -200 and
// sends no scale.
int TAVO_ADFPGA_AMNoiseAutoscaling(TAVO_ADFPGA* board, float* meanA, float* meanB, float* preMeanA, float* preMeanB,
                                   float* maxA, float* maxB, int stage, float gatingLevel, float offsetA,
                                   float offsetB);
int TAVO_ADFPGA_2_AMNoiseAutoscaling(TAVO_ADFPGA* board, float* meanA, float* meanB, float* preMeanA, float* preMeanB,
                                     float* maxA, float* maxB, int stage, float gatingLevel, float offsetA,
                                     float offsetB);
double adfpga_abs(double x);
// ---- frequency counting and the continuous counter
inline constexpr uint32_t TAVO_ADFPGA_CNTR_RING_RECORDS = 0x40000;
inline constexpr uint32_t TAVO_ADFPGA_CNTR_BLOCK_MAX = 1000;  // records per block
double* TAVO_ADFPGA_getCounterTimeout(TAVO_ADFPGA* board);
int TAVO_ADFPGA_setCounterTimeout(TAVO_ADFPGA* board, const double* seconds);
uint32_t TAVO_ADFPGA_getCounterMinimum(TAVO_ADFPGA* board);
int TAVO_ADFPGA_setCounterMinimum(TAVO_ADFPGA* board, uint32_t minimum);
// (ticks + 2) / 2.5e8 seconds.
double TAVO_ADFPGA_cntrGetGateTime(TAVO_ADFPGA* board);
int TAVO_ADFPGA_cntrEnableInputFilter(TAVO_ADFPGA* board);
int TAVO_ADFPGA_cntrDisableInputFilter(TAVO_ADFPGA* board);
int TAVO_ADFPGA_cntrEnableDDC(TAVO_ADFPGA* board);
int TAVO_ADFPGA_cntrDisableDDC(TAVO_ADFPGA* board);
// Stored with the low 8 bits cleared.
int TAVO_ADFPGA_setCntrDDCPhaseIncrement(TAVO_ADFPGA* board, int32_t increment);
int32_t TAVO_ADFPGA_getCntrDDCPhaseIncrement(TAVO_ADFPGA* board);
int32_t TAVO_ADFPGA_getCntrAvailableBytes(TAVO_ADFPGA* board);
// Records the board delivers per block for a gate (about 0.2 s of them).
uint32_t TAVO_ADFPGA_cntrRecordsPerBlock(uint32_t gateTicks);
// The interpolation word of a board sample pair (u, v as signed words).
uint32_t TAVO_ADFPGA_cntrRatio(uint32_t u, uint32_t v);
// Gate in sample clocks of counterTimeout seconds, saturated to 32 bits.
uint32_t TAVO_ADFPGA_counterGate(TAVO_ADFPGA* board);

// Both ADC counters; a null pointer skips that channel. 0, -365 (late; the
// frequencies still come from the last reply), -200 (a channel counted no
// period: its frequency is 0) or a sample-device failure.
int TAVO_ADFPGA_countFrequencyAdc(TAVO_ADFPGA* board, vlfreq* frequencyA, vlfreq* frequencyB);
// Gated counter 0; updates counterMinimum. 0, -200 or -365 (the frequency is
// then 0).
int TAVO_ADFPGA_countFrequency(TAVO_ADFPGA* board, vlfreq* frequency, void* unused);
int TAVO_ADFPGA_tryCountFrequency(TAVO_ADFPGA* board, vlfreq* frequency);
int TAVO_ADFPGA_frequencyCounterTest(TAVO_ADFPGA* board);

// Continuous counter (version 3, else -241). The stream runs from start to
// stop or abort (or a board overflow or a failure); OPERation 0x10 is set
// from start to stop.
int TAVO_ADFPGA_cntrStartContinuousCounting(TAVO_ADFPGA* board);
int TAVO_ADFPGA_cntrStopContinuousCounting(TAVO_ADFPGA* board);
int TAVO_ADFPGA_cntrAbort(TAVO_ADFPGA* board);
void* TAVO_ADFPGA_cntrTransferTask(void* board);
// Block-data chunk callback: whole records (at most bytes / 32), waiting
// while the ring is empty and the counter runs; the bytes copied, 0 for a
// request below one record, -1 when the counter has ended with nothing left.
int TAVO_ADFPGA_cntrBlockDataHandler(TAVO_ADFPGA* board, unsigned bytes, unsigned unused, void* destination);
// ---- triggered two-channel capture (FVST)
// Boards with the option (TAVO_ADFPGA_enableFvst) only: the offsets, the
// arming and the handlers give -241 without it, the byte counts 0.
inline constexpr uint32_t TAVO_ADFPGA_FVST_RING_WORDS = 0x100000;
// The most words a channel may capture: its block length (x 4) fits an int.
inline constexpr uint32_t TAVO_ADFPGA_FVST_SAMPLES_MAX = 0x1FFFFFFF;
enum : int32_t {
  TAVO_ADFPGA_TRIGGER_IMMEDIATE = 0,
  TAVO_ADFPGA_TRIGGER_A = 1,
  TAVO_ADFPGA_TRIGGER_B = 2,
  TAVO_ADFPGA_TRIGGER_EXTERNAL = 3,
};
enum : int32_t {
  TAVO_ADFPGA_TRIGGER_NEGATIVE = 0,
  TAVO_ADFPGA_TRIGGER_POSITIVE = 1,
  TAVO_ADFPGA_TRIGGER_OUT = 2,
  TAVO_ADFPGA_TRIGGER_IN = 3,
};
int TAVO_ADFPGA_setTriggerSourceImmediate(TAVO_ADFPGA* board);
int TAVO_ADFPGA_setTriggerSourceA(TAVO_ADFPGA* board);
int TAVO_ADFPGA_setTriggerSourceB(TAVO_ADFPGA* board);
int TAVO_ADFPGA_setTriggerSourceExternal(TAVO_ADFPGA* board);
int TAVO_ADFPGA_isTriggerSourceImmediate(TAVO_ADFPGA* board);
int TAVO_ADFPGA_isTriggerSourceA(TAVO_ADFPGA* board);
int TAVO_ADFPGA_isTriggerSourceB(TAVO_ADFPGA* board);
int TAVO_ADFPGA_isTriggerSourceExternal(TAVO_ADFPGA* board);
int TAVO_ADFPGA_setTriggerModeNegative(TAVO_ADFPGA* board);
int TAVO_ADFPGA_setTriggerModePositive(TAVO_ADFPGA* board);
int TAVO_ADFPGA_setTriggerModeOut(TAVO_ADFPGA* board);
int TAVO_ADFPGA_setTriggerModeIn(TAVO_ADFPGA* board);
int TAVO_ADFPGA_isTriggerModeNegative(TAVO_ADFPGA* board);
int TAVO_ADFPGA_isTriggerModePositive(TAVO_ADFPGA* board);
int TAVO_ADFPGA_isTriggerModeOut(TAVO_ADFPGA* board);
int TAVO_ADFPGA_isTriggerModeIn(TAVO_ADFPGA* board);
// Changing the mode aborts the board (a running capture ends).
int TAVO_ADFPGA_enableContinousCapture(TAVO_ADFPGA* board);
int TAVO_ADFPGA_disableContinousCapture(TAVO_ADFPGA* board);
int TAVO_ADFPGA_isContinousCaptureEnabled(TAVO_ADFPGA* board);
// Levels are limited to [triggerLevelMin, triggerLevelMax] (a NaN to the
// minimum), and low never lies above high.
int TAVO_ADFPGA_setTriggerLevelHigh(TAVO_ADFPGA* board, double level);
int TAVO_ADFPGA_setTriggerLevelLow(TAVO_ADFPGA* board, double level);
// Keeps the hysteresis, or the level, and moves the other.
int TAVO_ADFPGA_setTriggerLevel(TAVO_ADFPGA* board, double level);
int TAVO_ADFPGA_setTriggerHysteresis(TAVO_ADFPGA* board, double hysteresis);
double TAVO_ADFPGA_getTriggerLevelHigh(TAVO_ADFPGA* board);
double TAVO_ADFPGA_getTriggerLevelLow(TAVO_ADFPGA* board);
double TAVO_ADFPGA_getTriggerLevel(TAVO_ADFPGA* board);
double TAVO_ADFPGA_getTriggerHysteresis(TAVO_ADFPGA* board);
// Stored and sent to the board at once; the send's result.
int TAVO_ADFPGA_setTriggerOffsetA(TAVO_ADFPGA* board, uint32_t samples);
int TAVO_ADFPGA_setTriggerOffsetB(TAVO_ADFPGA* board, uint32_t samples);
uint32_t TAVO_ADFPGA_getTriggerOffsetA(TAVO_ADFPGA* board);
uint32_t TAVO_ADFPGA_getTriggerOffsetB(TAVO_ADFPGA* board);
// Above TAVO_ADFPGA_FVST_SAMPLES_MAX: -222, and the count stays as it was.
int TAVO_ADFPGA_setFvstASamplesCount(TAVO_ADFPGA* board, uint32_t samples);
int TAVO_ADFPGA_setFvstBSamplesCount(TAVO_ADFPGA* board, uint32_t samples);
uint32_t TAVO_ADFPGA_getFvstASamplesCount(TAVO_ADFPGA* board);
uint32_t TAVO_ADFPGA_getFvstBSamplesCount(TAVO_ADFPGA* board);
int TAVO_ADFPGA_setFvstADivider(TAVO_ADFPGA* board, uint32_t divider);
int TAVO_ADFPGA_setFvstBDivider(TAVO_ADFPGA* board, uint32_t divider);
uint32_t TAVO_ADFPGA_getFvstADivider(TAVO_ADFPGA* board);
uint32_t TAVO_ADFPGA_getFvstBDivider(TAVO_ADFPGA* board);
// AM exists on version 3 only (-113 below).
int TAVO_ADFPGA_setDemodAFM(TAVO_ADFPGA* board);
int TAVO_ADFPGA_setDemodAAM(TAVO_ADFPGA* board);
int TAVO_ADFPGA_setDemodBFM(TAVO_ADFPGA* board);
int TAVO_ADFPGA_setDemodBAM(TAVO_ADFPGA* board);
int TAVO_ADFPGA_isDemodAFM(TAVO_ADFPGA* board);
int TAVO_ADFPGA_isDemodAAM(TAVO_ADFPGA* board);
int TAVO_ADFPGA_isDemodBFM(TAVO_ADFPGA* board);
int TAVO_ADFPGA_isDemodBAM(TAVO_ADFPGA* board);
// first != 0: mono on channel A, else on channel B.
int TAVO_ADFPGA_enableDemodMono(TAVO_ADFPGA* board, int first);
int TAVO_ADFPGA_disableDemodMono(TAVO_ADFPGA* board);
int TAVO_ADFPGA_isDemodMonoEnabled(TAVO_ADFPGA* board);
// The trigger configuration word of the current settings.
uint32_t TAVO_ADFPGA_fvstTriggerWord(TAVO_ADFPGA* board);

// Arms a capture (ending a worker that would run for ever first). Outside
// continuous mode a status thread waits for the board's end report and then
// clears OPERation 0x20 and 0x10; the exit hook holds the abort meanwhile.
int TAVO_ADFPGA_captureFvstSamples(TAVO_ADFPGA* board);
void* TAVO_ADFPGA_fvstStatusTask(void* board);
// Start the read-out of a channel after the capture has ended and return its
// block length in bytes; the handlers then deliver the words.
int TAVO_ADFPGA_fvstAGetHBytes(TAVO_ADFPGA* board);
int TAVO_ADFPGA_fvstBGetHBytes(TAVO_ADFPGA* board);
void* TAVO_ADFPGA_transferTask(void* board);
// Block-data chunk callbacks: whole words (at most bytes / 4), waiting while
// the ring is empty and the transfer runs; the bytes copied, 0 for a request
// below one word, -1 when the transfer has ended (or was aborted) with
// nothing left.
int TAVO_ADFPGA_fvstHandler(TAVO_ADFPGA* board, int channel, unsigned bytes, void* destination);
int TAVO_ADFPGA_fvstAHandler(TAVO_ADFPGA* board, unsigned bytes, unsigned unused, void* destination);
int TAVO_ADFPGA_fvstBHandler(TAVO_ADFPGA* board, unsigned bytes, unsigned unused, void* destination);
int TAVO_ADFPGA_initializeRing(TAVO_ADFPGA_RING* ring);

// ---- reference, self tests, reset, flash update
// Reference setters return 0; version 0 ignores the 10 MHz ones, the 100 MHz
// reference exists only on version 3 (-241 below).
int TAVO_ADFPGA_setRefInternal10M(TAVO_ADFPGA* board);
int TAVO_ADFPGA_setRefExternal10M(TAVO_ADFPGA* board);
int TAVO_ADFPGA_setRefExternal100M(TAVO_ADFPGA* board);
// Version 3: the LTC6950 R divider, written with control bit 21 low.
int TAVO_ADFPGA_2_setRefDivider(TAVO_ADFPGA* board, uint32_t R);
int TAVO_ADFPGA_isRefExternalEnabled(TAVO_ADFPGA* board);
// 0 passed, -1 no link to the soft core, -2 a pattern, lock or configuration
// check failed. Every capture setting is as before afterwards.
int TAVO_ADFPGA_selftest(TAVO_ADFPGA* board);
int TAVO_ADFPGA_1_selftest(TAVO_ADFPGA* board);
int TAVO_ADFPGA_2_selftest(TAVO_ADFPGA* board);
// -1 when the self test fails, else 0 (runs the whole self test).
int TAVO_ADFPGA_getDeviceStatus(TAVO_ADFPGA* board);
// Die temperature in degrees Celsius; 0 below version 3 or without a reply.
float TAVO_ADFPGA_getFPGATemp(TAVO_ADFPGA* board);
// The raw reply, at most 64 characters and a NUL into text (65 bytes).
int TAVO_ADFPGA_2_getFPGATempString(TAVO_ADFPGA* board, char* text);
// FPGA reload (bit 4 for 100 ms), with wait != 0 then 30 s on the process
// clock, then a dummy time-domain and a one-stage frequency-domain capture;
// every capture setting is restored. 0.
int TAVO_ADFPGA_resetFpga(TAVO_ADFPGA* board, int wait);
int32_t TAVO_ADFPGA_getResetCount(TAVO_ADFPGA* board);
// Configuration flash: FPGA image at 0, soft-core image at the generation's
// offset. Usable on a bare record (no status register, no arena blocks), as
// the flash tool runs them. 0 or the first failure; the update always ends
// with the FPGA reset pulse.
inline constexpr uint32_t TAVO_ADFPGA_1_SOFTCORE_OFFSET = 0x410000;
inline constexpr uint32_t TAVO_ADFPGA_2_SOFTCORE_OFFSET = 0x1300000;
int TAVO_ADFPGA_updateFpgaConfig(TAVO_ADFPGA* board, const char* fpgaImagePath, const char* softCoreImagePath);
int TAVO_ADFPGA_1_updateFpgaConfig(TAVO_ADFPGA* board, const char* fpgaImagePath, const char* softCoreImagePath);
int TAVO_ADFPGA_2_updateFpgaConfig(TAVO_ADFPGA* board, const char* fpgaImagePath, const char* softCoreImagePath);
int TAVO_ADFPGA_checkFpgaConfig(TAVO_ADFPGA* board, const char* fpgaImagePath, const char* softCoreImagePath);
