// The sampling board's record: versions, both start-ups, the arena blocks,
// ADC format and select, the flash link.
#include <cstring>

#include "boards/sampling/TAVO_ADFPGA.h"
#include "foundation/printd.h"
#include "foundation/scpi_errors.h"
#include "foundation/vlmem.h"
#include "foundation/vlstuff.h"

// Per-stage point counts fixed by the version 3 hardware. A 0 means the stage has no fixed length:
// setDefaults then takes 64 points. Because any count differs from 0, budget2 always charges such
// a stage for soft FFT time.
const int32_t TAVO_ADFPGA_fdSamplesCountHW[TAVO_ADFPGA_STAGES] = {4096, 512, 512, 512, 0, 0, 0, 0, 0};

namespace {

// One 8 MiB arena block shared by the time-domain buffers, the FVST rings and the counter ring.
// kHalfBlock puts channel B 4 MiB in.
constexpr size_t kSampleBlockBytes = 0x800000;
constexpr size_t kHalfBlock = 0x400000;
// Sized to hold one counter transfer, which is up to 1000 board records of 36 bytes.
constexpr size_t kCounterRawBytes = 36000;

// What differs between the versions. Versions 0-2 carry the AD9512, one
// AD9268 and a W25Q; version 3 the LTC6950, two AD9467 and an S25FL.
struct VersionInfo {
  bool referencePll;  // ADF4002 locking the sample clock (R 2, N 25)
  double baseSampleFrequency;
  double stage1Divisor;  // stage 1 rate = base / divisor; later stages a tenth each
  // 8 stages on version 0 and 9 on every other version. setDefaults copies this into both
  // fdStagesMax and fdStages.
  int32_t stagesMax;
  // Bytes handed to vlmemAlloc for each stage's fdBuffer in takeBuffers.
  uint32_t stageBufferBytes[TAVO_ADFPGA_STAGES];
  double scalingCorrection;
  // Nonzero only on version 3. Continuous counting and its block handler refuse with
  // kScpiHardwareMissing when it is 0.
  int32_t cntrPresent;
  double triggerLevelMax;
};

// Only reached through info(), so any stored version picks one of these four entries.
constexpr VersionInfo kVersions[4] = {
    // 0: 1C or older, free-running reference
    {false, 125e6, 10, 8, {4096, 4096, 4096, 4096, 4096, 4096, 65536, 65536, 65536}, 0.0, 0, 50e6},
    // 1: 1D
    {true, 125e6, 10, 9, {4096, 4096, 4096, 4096, 4096, 4096, 65536, 65536, 65536}, 0.0, 0, 50e6},
    // 2: 1E
    {true, 125e6, 10, 9, {4096, 4096, 4096, 4096, 4096, 4096, 65536, 65536, 65536}, 0.0, 0, 50e6},
    // 3: 2A
    {false, 250e6, 20, 9, {65536, 65536, 65536, 65536, 65536, 65536, 65536, 65536, 65536}, 1.0, 1, 100e6},
};

// Negative versions fall back to entry 0, and 3 or more to entry 3. For example, version 7 gets
// 2A's values and version -1 gets 1C's.
const VersionInfo& info(int32_t version) { return kVersions[version >= 3 ? 3 : version < 0 ? 0 : version]; }

// Reads only b->version, so it can run before or after the hardware set-up. Both start-ups call it
// after the record was zeroed.
void setDefaults(TAVO_ADFPGA* b) {
  const VersionInfo& v = info(b->version);
  b->sscFd = -1;
  b->hBytes = 400;
  b->baseSampleFrequency = v.baseSampleFrequency;
  double f = v.baseSampleFrequency;
  for (int i = 0; i < TAVO_ADFPGA_STAGES; ++i) {
    b->fdSamplingFreq[i] = f;
    // Divides after storing, so stage 0 holds the base rate, stage 1 base/divisor and each later
    // stage a tenth of the one before. Version 3 gives 250 MHz, 12.5 MHz, 1.25 MHz, and so on;
    // versions 0-2 give 125 MHz, 12.5 MHz, 1.25 MHz.
    f /= i == 0 ? v.stage1Divisor : 10.0;
    b->scalingCorrection[i] = v.scalingCorrection;
    b->fdCorrelations[i] = 1;
    // Version 3 starts from the hardware counts, with 64 where the table holds 0. Older versions
    // start every stage at 512, and setFdSamplesCount keeps stages 0..5 at that value.
    if (b->version >= 3)
      b->fdSamplesCount[i] = TAVO_ADFPGA_fdSamplesCountHW[i] ? TAVO_ADFPGA_fdSamplesCountHW[i] : 64;
    else
      b->fdSamplesCount[i] = 512;
  }
  b->counterTimeout = 1.0;
  b->counterMinimum = 1000;
  b->cntrPresent = v.cntrPresent;
  b->tdSamplesCount = 1024;
  b->tdDivider = 1;
  b->tdChannel = 2;
  b->fdChannel = 2;
  b->fdStagesMax = v.stagesMax;
  b->fdStages = v.stagesMax;
  b->fdStageMode = 1;
  b->triggerLevelMax = v.triggerLevelMax;
  // Read back through cntrGetGateTime, this gives (16777215 + 2) / 2.5e8, about 0.0671 s.
  b->cntrGateTicks = 0xFFFFFF;  // the longest gate: a start-up gate of 0.1 s does not fit 24 bits
}

void initSlot(TAVO_ADFPGA* b) {
  // Every worker-slot primitive is created here, once per start-up, after the record was zeroed.
  pthread_mutex_init(&b->joinMutex, nullptr);
  pthread_mutex_init(&b->completeMutex, nullptr);
  // The timed join waits on the process clock, which is monotonic.
  pthread_condattr_t ca;
  pthread_condattr_init(&ca);
  pthread_condattr_setclock(&ca, CLOCK_MONOTONIC);
  pthread_cond_init(&b->completeCond, &ca);
  pthread_condattr_destroy(&ca);
  pthread_mutexattr_t ma;
  pthread_mutexattr_init(&ma);
  // A recursive mutex lets the thread that holds activityMutex lock it again without deadlocking.
  pthread_mutexattr_settype(&ma, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&b->activityMutex, &ma);
  pthread_mutexattr_destroy(&ma);
  // Set to 1 so that, before any worker has run, the slot reads as complete.
  b->transferComplete = 1;
}

// Arena blocks, status register and event (the tail of both start-ups).
void takeBuffers(TAVO_ADFPGA* b, DeviceStatusRegisters* statusRegister, const char* name) {
  const VersionInfo& v = info(b->version);
  // A failed allocation leaves a null pointer. Start-up still succeeds, and checkBuffers later
  // refuses the captures that need the missing buffer.
  b->sampleBlock = static_cast<uint8_t*>(vlmemAlloc(kSampleBlockBytes));
  b->cntrRawBuffer = static_cast<uint8_t*>(vlmemAlloc(kCounterRawBytes));
  for (int i = 0; i < TAVO_ADFPGA_STAGES; ++i)
    b->fdBuffer[i] = static_cast<TAVO_ADFPGA_FD_POINT*>(vlmemAlloc(v.stageBufferBytes[i]));
  // Every activity of the block starts at its beginning; channel B at the half.
  if (b->sampleBlock) {
    b->tdBufA = reinterpret_cast<uint16_t*>(b->sampleBlock);
    b->tdBufB = reinterpret_cast<uint16_t*>(b->sampleBlock + kHalfBlock);
    // The rings and time-domain buffers alias the same memory, so running one activity overwrites
    // the data of another.
    b->fvstRingA.ringBuffer = reinterpret_cast<uint32_t*>(b->sampleBlock);
    b->fvstRingB.ringBuffer = reinterpret_cast<uint32_t*>(b->sampleBlock + kHalfBlock);
    b->cntrRing.ringBuffer = reinterpret_cast<TAVO_ADFPGA_CNTR_RECORD*>(b->sampleBlock);
  }
  b->statusRegister = statusRegister;
  // The result is only logged, and start-up goes on whatever it is.
  const int rc = rt_event_create(&b->txEvent, nullptr, 0, 0);
  printd("%s(): rt_event_create() returned %d\n", name, rc);
  // All three rings signal on the one txEvent.
  b->fvstRingA.ringEvent = &b->txEvent;
  b->fvstRingB.ringEvent = &b->txEvent;
  b->cntrRing.ringEvent = &b->txEvent;
  printd("%s(): txEvent %p\n", name, static_cast<void*>(&b->txEvent));
  printd("%s(): board->transferComplete %d\n", name, b->transferComplete);
}

void setControlBit(TAVO_ADFPGA* b, uint32_t bit, bool on) {
  if (on)
    SRI_setBit(&b->sri, bit);
  else
    SRI_clearBit(&b->sri, bit);
}

// Version 3: A, then B only when A succeeded; both deselected at the end.
template <class Setter>
int bothAdcs(TAVO_ADFPGA* b, Setter set) {
  // The result is the A result, or the B result when A succeeded. B is selected in either case
  // before both ADCs are deselected.
  ADFPGA_2_select_ADC(b, 0);
  int rc = set(&b->ad9467A);
  ADFPGA_2_select_ADC(b, 1);
  if (rc == 0) rc = set(&b->ad9467B);
  ADFPGA_2_deselect_ADCs(b);
  return rc;
}

}  // namespace

int TAVO_ADFPGA_init(TAVO_ADFPGA* board, DeviceStatusRegisters* statusRegister, int32_t version) {
  // Every version of 3 or more takes the 2A start. Lower ones, negatives included, keep the value
  // given, and info() clamps it on lookup.
  if (version >= 3) return TAVO_ADFPGA_2_init(board, statusRegister);
  return TAVO_ADFPGA_1_init(board, statusRegister, version);
}

int TAVO_ADFPGA_1_init(TAVO_ADFPGA* board, DeviceStatusRegisters* statusRegister, int32_t version) {
  *board = TAVO_ADFPGA{};
  board->version = version;
  board->refExternal = 0;
  static constexpr uint8_t kStartImage[3] = {0x00, 0x01, 0xE4};
  // Loads the 3-byte start image into the control register before any bit of it is changed below.
  SRI_init(&board->sri, TAVO_ADFPGA_SLAVE_CONTROL, kStartImage, 3);
  if (info(version).referencePll) {
    printd("TAVO_ADFPGA_init(): version >= 1D featuring reference PLL\n");
    // The ADF4002 shares slave 249 with the AD9512; bit 0 routes it there.
    SRI_setBit(&board->sri, TAVO_ADFPGA_CTRL_SELECT);
    ADF4002_initSpiConf(&board->referencePll, TAVO_ADFPGA_SLAVE_CLOCK, 0, 0);
    ADF4002_powerUp(&board->referencePll);
    ADF4002_setManualRNConfig(&board->referencePll, 2, 25);
    ADF4002_setMUX(&board->referencePll, 1);
    // Hands slave 249 back to the AD9512 before it is configured next.
    SRI_clearBit(&board->sri, TAVO_ADFPGA_CTRL_SELECT);
  } else {
    printd("TAVO_ADFPGA_init(): version <=1C featuring free running reference\n");
  }
  AD9512* cd = &board->clockDistributor;
  AD9512_init(cd, TAVO_ADFPGA_SLAVE_CLOCK, 0);
  AD9512_setClockInput(cd, 1);
  AD9512_powerUp(cd, 1);
  // Outputs 1 and 2 are powered and set to divide by 1. Nothing reaches the chip before
  // AD9512_update.
  AD9512_setDivideRatio(cd, 1, 1);
  AD9512_powerUp(cd, 2);
  AD9512_setDivideRatio(cd, 2, 1);
  AD9512_update(cd);
  AD9268_init(&board->adcAD9268, TAVO_ADFPGA_SLAVE_ADC);
  AD9268_setOutputModeLvds(&board->adcAD9268);
  AD9268_setOutputMode2Complement(&board->adcAD9268);
  SRO_init(&board->statusSro, TAVO_ADFPGA_SLAVE_CONTROL, 0, 1);
  W25Q_init(&board->w25q, TAVO_ADFPGA_SLAVE_FLASH_CMD, TAVO_ADFPGA_SLAVE_FLASH_DATA, 0);
  // On this path setDefaults runs after the hardware set-up, and initSlot and takeBuffers come
  // last in both start-ups.
  setDefaults(board);
  initSlot(board);
  printd("TAVO_ADFPGA_init(): board->transferComplete %d\n", board->transferComplete);
  takeBuffers(board, statusRegister, "TAVO_ADFPGA_init");
  return 0;
}

int TAVO_ADFPGA_2_init(TAVO_ADFPGA* board, DeviceStatusRegisters* statusRegister) {
  *board = TAVO_ADFPGA{};
  // The version is forced to 3, so every caller of the 2A start gets the 2A table.
  board->version = 3;
  setDefaults(board);
  printd("TAVO_ADFPGA_2_init(): version >= 2A\n");
  ADFPGA_2_init_hw(board);
  initSlot(board);
  printd("TAVO_ADFPGA_2_init(): board->transferComplete %d\n", board->transferComplete);
  takeBuffers(board, statusRegister, "TAVO_ADFPGA_2_init");
  return 0;
}

int ADFPGA_2_init_hw(TAVO_ADFPGA* board) {
  static constexpr uint8_t kZero[3] = {0, 0, 0};
  // Starts from an all-zero control image, unlike the 1-series start.
  SRI_init(&board->sri, TAVO_ADFPGA_SLAVE_CONTROL, kZero, 3);
  // The FPGA stays in reset until its clocks, ADCs and flash are set up.
  SRI_setBit(&board->sri, TAVO_ADFPGA_CTRL_FPGA_RESET);
  SRO_init(&board->statusSro, TAVO_ADFPGA_SLAVE_CONTROL, 0, 1);

  printd("Initializing LT6950\n");
  LTC6950_init(&board->referencePllClock, TAVO_ADFPGA_SLAVE_CLOCK, 0);
  SRI_setBit(&board->sri, TAVO_ADFPGA_CTRL_RUN);
  // Waits 10 ms, then polls the lock every 1 ms until 100 ms have passed since start. A missing
  // lock is only logged, and set-up continues.
  const uint64_t start = vl_abstime_us();
  vlstuff_delay_us(10000);
  while (!TAVO_ADFPGA_isRefLocked(board)) {
    if (vl_abstime_us() - start > 100000) {
      printd("ERROR LTC6950 locking timed out. Proceeding with ADFPGA_2 init anyway\n");
      break;
    }
    vlstuff_delay_us(1000);
  }

  printd("Synchronizing LT6950 outputs\n");
  // Sends a 2 ms pulse on SYNC to align the LTC6950 outputs, then waits 2 ms more before the ADCs
  // are touched.
  SRI_setBit(&board->sri, TAVO_ADFPGA_CTRL_SYNC);
  vlstuff_delay_us(2000);
  SRI_clearBit(&board->sri, TAVO_ADFPGA_CTRL_SYNC);
  vlstuff_delay_us(2000);

  printd("Initializing ADC A\n");
  // Both AD9467 answer on the same ADC slave. Only the selected one takes each setting.
  ADFPGA_2_select_ADC(board, 0);
  AD9467_init(&board->ad9467A, TAVO_ADFPGA_SLAVE_ADC);
  AD9467_setOutputMode2Complement(&board->ad9467A);
  printd("Initializing ADC B\n");
  ADFPGA_2_select_ADC(board, 1);
  AD9467_init(&board->ad9467B, TAVO_ADFPGA_SLAVE_ADC);
  AD9467_setOutputMode2Complement(&board->ad9467B);
  ADFPGA_2_deselect_ADCs(board);

  printd("Configuring S25FL flash\n");
  // The flash link is enabled only around S25FL_init, so it is back in its disabled state before
  // the reset is released.
  TAVO_ADFPGA_enableFlashLink(board);
  S25FL_init(&board->s25fl, TAVO_ADFPGA_SLAVE_FLASH_CMD, TAVO_ADFPGA_SLAVE_FLASH_DATA);
  TAVO_ADFPGA_disableFlashLink(board);

  // Releasing the FPGA reset is the last step: the FPGA runs only after the clocks, ADCs and flash
  // are set.
  SRI_clearBit(&board->sri, TAVO_ADFPGA_CTRL_FPGA_RESET);
  return 0;
}

int TAVO_ADFPGA_enableFvst(TAVO_ADFPGA* board) {
  board->fvstEnabled = 1;
  return 0;
}

// Truncates to whole hertz; for example 250e6 gives 250000000.
uint32_t TAVO_ADFPGA_getBaseSampleFrequency(TAVO_ADFPGA* board) { return uint32_t(board->baseSampleFrequency); }

int TAVO_ADFPGA_free(TAVO_ADFPGA* board) {
  vlmemFree(board->tdBufA);
  vlmemFree(board->tdBufB);
  for (TAVO_ADFPGA_FD_POINT* p : board->fdBuffer) vlmemFree(p);
  return 0;
}

int TAVO_ADFPGA_ADC_setOutputMode2Complement(TAVO_ADFPGA* board) {
  // Versions below 3 have the single AD9268. Version 3 applies the mode to both AD9467 through
  // bothAdcs.
  if (board->version < 3) return AD9268_setOutputMode2Complement(&board->adcAD9268);
  return bothAdcs(board, AD9467_setOutputMode2Complement);
}

int TAVO_ADFPGA_ADC_setOutputModeOffsetBinary(TAVO_ADFPGA* board) {
  if (board->version < 3) return AD9268_setOutputModeOffsetBinary(&board->adcAD9268);
  return bothAdcs(board, AD9467_setOutputModeOffsetBinary);
}

int ADFPGA_2_select_ADC(TAVO_ADFPGA* board, int adc) {
  // One write: bit 0 picks the ADC, its deselect bit goes low.
  SRI_presetBitValue(&board->sri, TAVO_ADFPGA_CTRL_SELECT, adc == 0);
  // Only the chosen ADC's off bit is cleared. The other ADC's off bit keeps whatever value the
  // image already held.
  SRI_presetClearBit(&board->sri, adc == 0 ? TAVO_ADFPGA_CTRL_ADC_A_OFF : TAVO_ADFPGA_CTRL_ADC_B_OFF);
  SRI_writeValue(&board->sri);
  return 0;
}

int ADFPGA_2_deselect_ADCs(TAVO_ADFPGA* board) {
  // Both off bits are preset and then written in one register write.
  SRI_presetSetBit(&board->sri, TAVO_ADFPGA_CTRL_ADC_A_OFF);
  SRI_presetSetBit(&board->sri, TAVO_ADFPGA_CTRL_ADC_B_OFF);
  SRI_writeValue(&board->sri);
  return 0;
}

int TAVO_ADFPGA_enableFlashLink(TAVO_ADFPGA* board) {
  // The level depends on activeFlash. With activeFlash 0, enable sets the bit and disable clears
  // it; with any other value the two are swapped.
  setControlBit(board, TAVO_ADFPGA_CTRL_FLASH_LINK, board->activeFlash == 0);
  return 0;
}

int TAVO_ADFPGA_disableFlashLink(TAVO_ADFPGA* board) {
  setControlBit(board, TAVO_ADFPGA_CTRL_FLASH_LINK, board->activeFlash != 0);
  return 0;
}

int TAVO_ADFPGA_isRefLocked(TAVO_ADFPGA* board) {
  SRO_getValue64_unshifted(&board->statusSro);  // the first value is stale
  const uint64_t v = SRO_getValue64_unshifted(&board->statusSro);
  if (board->version < 3) {
    printd("TAVO_ADFPGA_1_isRefExternalLocked(): SRO 0x%02X\n", unsigned(v));
    return (v & TAVO_ADFPGA_STAT_LOCKED) != 0;
  }
  printd("TAVO_ADFPGA_2_isRefExternalLocked(): SRO 0x%02X\n", unsigned(v));
  // Version 3 needs LOCKED set and UNLOCK clear at once. Older versions look only at LOCKED.
  return (v & TAVO_ADFPGA_STAT_LOCKED) && !(v & TAVO_ADFPGA_STAT_UNLOCK);
}

int TAVO_ADFPGA_cntrSetGateTime(TAVO_ADFPGA* board, double seconds) {
  // A refused gate leaves the one set before: the client hears of the error,
  // and a limit it never asked for would pass for its setting.
  if (!(seconds >= 1e-4) || seconds * 2.5e8 - 1.0 >= double(0x1000000)) return kScpiIllegalParameterValue;
  // For example, 0.05 s gives 12500000 - 1 = 12499999 ticks. The upper bound is about 0.0671 s,
  // where the ticks would pass 24 bits.
  board->cntrGateTicks = uint32_t(seconds * 2.5e8) - 1;
  return 0;
}

// Checks every requested buffer and logs once. Stage buffers are checked only up to fdStagesMax.
int TAVO_ADFPGA_checkBuffers(TAVO_ADFPGA* board, unsigned needs) {
  bool ok = true;
  if ((needs & TAVO_ADFPGA_NEED_SAMPLE_BLOCK) && !board->sampleBlock) ok = false;
  if ((needs & TAVO_ADFPGA_NEED_COUNTER_RAW) && !board->cntrRawBuffer) ok = false;
  if (needs & TAVO_ADFPGA_NEED_STAGES)
    for (int i = 0; i < board->fdStagesMax && i < TAVO_ADFPGA_STAGES; ++i)
      if (!board->fdBuffer[i]) ok = false;
  if (ok) return 0;
  printd("TAVO_ADFPGA_checkBuffers(): no memory for the capture (0x%X)\n", needs);
  return kScpiOutOfMemory;
}
