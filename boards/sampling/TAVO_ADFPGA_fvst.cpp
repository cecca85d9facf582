// The triggered two-channel capture: its settings, the arming, the status
// thread that waits for the board's end report, and the per-channel read-out
// through the rings.
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>

#include "boards/sampling/TAVO_ADFPGA.h"
#include "boards/sampling/TAVO_ADFPGA_ring.h"
#include "foundation/printd.h"
#include "foundation/scpi_errors.h"
#include "platform/pthread_guard.h"

namespace {

using FvstRing = TAVO_ADFPGA_RingAccess<TAVO_ADFPGA_RING, TAVO_ADFPGA_FVST_RING_WORDS>;

FvstRing ringAccess(TAVO_ADFPGA* b, TAVO_ADFPGA_RING* ring) { return FvstRing(b, ring, nullptr, "TAVO_ADFPGA_fvst"); }

std::atomic_ref<int32_t> writerActive(TAVO_ADFPGA* b) { return std::atomic_ref<int32_t>(b->fvstWriterActive); }
std::atomic_ref<int32_t> armed(TAVO_ADFPGA* b) { return std::atomic_ref<int32_t>(b->fvstArmed); }

using Activity = TAVO_ADFPGA_Activity;

// Trigger word bits.
constexpr uint32_t kWaitTrigger = 0x008;
constexpr uint32_t kContinuous = 0x020;
constexpr uint32_t kRising = 0x040;
constexpr uint32_t kSourceB = 0x080;
constexpr uint32_t kGateMode = 0x400;
constexpr uint32_t kSourceExternal = 0x800;

double limitLevel(const TAVO_ADFPGA* b, double x) {
  if (!(x >= b->triggerLevelMin)) return b->triggerLevelMin;  // NaN too
  return std::min(x, b->triggerLevelMax);
}

// Levels around a centre with a hysteresis, each limited, low at most high.
void setLevels(TAVO_ADFPGA* b, double level, double hysteresis) {
  b->triggerLevelHigh = limitLevel(b, level + hysteresis / 2);
  b->triggerLevelLow = std::min(limitLevel(b, level - hysteresis / 2), b->triggerLevelHigh);
}

int setSamples(TAVO_ADFPGA_RING* ring, uint32_t samples) {
  // The block length is the count x 4 in an int: a larger count would announce
  // a wrong length. Refused, it leaves the count as it was, not at a maximum
  // whose read-out would hold the executor for seconds.
  if (samples > TAVO_ADFPGA_FVST_SAMPLES_MAX) return kScpiDataOutOfRange;
  ring->ringSamplesCount = int32_t(samples);
  return 0;
}

uint32_t samplesOf(const TAVO_ADFPGA_RING* ring) { return uint32_t(std::max<int32_t>(ring->ringSamplesCount, 0)); }

int setOffset(TAVO_ADFPGA* b, TAVO_ADFPGA_RING* ring, char channel, uint32_t samples) {
  if (!b->fvstEnabled) return kScpiHardwareMissing;
  ring->ringTriggerOffset = int32_t(samples);
  return TAVO_ADFPGA_fpgaCommandF(b, "dmaf%co%u", channel, samples);
}

int setAm(TAVO_ADFPGA* b, int32_t* demod) {
  if (b->version < 3) return kScpiUndefinedHeader;
  *demod = 1;
  return 0;
}

// Both dividers become 2 when one is 1 and the other at most 2: the board
// cannot pair a full-rate channel with another that fast.
void dividersToSend(const TAVO_ADFPGA* b, uint32_t* a, uint32_t* bb) {
  *a = b->fvstRingA.ringDivider;
  *bb = b->fvstRingB.ringDivider;
  if ((*a == 1 && *bb <= 2) || (*bb == 1 && *a <= 2)) *a = *bb = 2;
}

int arm(TAVO_ADFPGA* b) {
  TAVO_ADFPGA_ADC_setOutputMode2Complement(b);
  const uint32_t word = TAVO_ADFPGA_fvstTriggerWord(b);
  uint32_t divA = 0, divB = 0;
  dividersToSend(b, &divA, &divB);
  const int samplesA = int(samplesOf(&b->fvstRingA));
  const int samplesB = int(samplesOf(&b->fvstRingB));
  if (b->version < 3)
    return TAVO_ADFPGA_fpgaCommandF(
        b, "muxr,muxaa,muxba,dmafan%d,dmafbn%d,dmafbr%d,dmafar%d,muxe,dmaft%d,dmaflh%f,dmafll%f,dmafs", samplesA,
        samplesB, int(divB), int(divA), int(word), b->triggerLevelHigh, b->triggerLevelLow);
  int rc = TAVO_ADFPGA_sendFpga(b, "muxr");
  if (rc == 0 && b->monoB) rc = TAVO_ADFPGA_sendFpga(b, "muxbx1");
  if (rc == 0 && !b->monoB && b->monoA) rc = TAVO_ADFPGA_sendFpga(b, "muxax1");
  if (rc == 0)
    rc = TAVO_ADFPGA_fpgaCommandF(
        b, "muxaa,muxba,dmafan%d,dmafbn%d,dmafbr%d,dmafar%d,muxe,dmaft%d,dmaflh%f,dmafll%f,deca%c,decb%c,dmafs",
        samplesA, samplesB, int(divB), int(divA), int(word), b->triggerLevelHigh, b->triggerLevelLow,
        b->demodA ? 'a' : 'f', b->demodB ? 'a' : 'f');
  return rc;
}

int getHBytes(TAVO_ADFPGA* b, TAVO_ADFPGA_RING* ring) {
  if (!b->fvstEnabled || TAVO_ADFPGA_checkBuffers(b, TAVO_ADFPGA_NEED_SAMPLE_BLOCK) != 0) return 0;
  // Held without beginning the activity: that would end the capture the
  // read-out is for, which may still wait for its trigger.
  PthreadGuard activity(&b->activityMutex);
  // The read-out starts after the capture: wait for the status thread (in
  // continuous mode there is none).
  if (armed(b).load() && !b->continuousCapture) TAVO_ADFPGA_waitComplete(b);
  // The previous transfer is ended (the start below would do it too) before
  // the indices go back to 0: the reader, this thread, never shares them
  // with a running writer then.
  TAVO_ADFPGA_settleTransferTask(b);
  b->fvstActiveRing = ring;
  ringAccess(b, ring).reset();
  ring->ringTransferred = 0;
  TAVO_ADFPGA_txEventClear(b, TAVO_ADFPGA_EV_READ | TAVO_ADFPGA_EV_WRITE);
  writerActive(b).store(1);
  // It waits for the reader once the ring is full: a reader that never comes
  // must not keep the next activity waiting.
  TAVO_ADFPGA_startTransferTaskWith(b, TAVO_ADFPGA_transferTask,
                                    TAVO_ADFPGA_WORKER_ENDLESS | TAVO_ADFPGA_WORKER_EXIT_HOOK);
  return int(int64_t(samplesOf(ring)) * 4);
}

// One chunk: fetches up to n words into the ring at pos; the words that
// arrived whole.
uint32_t fetchChunk(TAVO_ADFPGA* b, TAVO_ADFPGA_RING* ring, char channel, uint32_t pos, uint32_t n) {
  int32_t got = 0;
  int rc = TAVO_ADFPGA_listenSsc_nonrt(b, int32_t(n * 4), 0);
  if (rc == 0) rc = TAVO_ADFPGA_fpgaCommandF(b, "dmaf%cd%d", channel, int(n));
  if (rc == 0) {
    rc = TAVO_ADFPGA_receiveAll(b, ring->ringBuffer + pos, int32_t(n * 4), &got, 1);
    if (rc != 0) printd("TAVO_ADFPGA_transferTask(): FPGA data reception timed out\n");
  }
  TAVO_ADFPGA_closeSsc(b);
  return uint32_t(got) / 4;
}

}  // namespace

// ---- settings

int TAVO_ADFPGA_setTriggerSourceImmediate(TAVO_ADFPGA* board) {
  board->triggerSource = TAVO_ADFPGA_TRIGGER_IMMEDIATE;
  return 0;
}
int TAVO_ADFPGA_setTriggerSourceA(TAVO_ADFPGA* board) {
  board->triggerSource = TAVO_ADFPGA_TRIGGER_A;
  return 0;
}
int TAVO_ADFPGA_setTriggerSourceB(TAVO_ADFPGA* board) {
  board->triggerSource = TAVO_ADFPGA_TRIGGER_B;
  return 0;
}
int TAVO_ADFPGA_setTriggerSourceExternal(TAVO_ADFPGA* board) {
  board->triggerSource = TAVO_ADFPGA_TRIGGER_EXTERNAL;
  return 0;
}
int TAVO_ADFPGA_isTriggerSourceImmediate(TAVO_ADFPGA* board) {
  return board->triggerSource == TAVO_ADFPGA_TRIGGER_IMMEDIATE;
}
int TAVO_ADFPGA_isTriggerSourceA(TAVO_ADFPGA* board) { return board->triggerSource == TAVO_ADFPGA_TRIGGER_A; }
int TAVO_ADFPGA_isTriggerSourceB(TAVO_ADFPGA* board) { return board->triggerSource == TAVO_ADFPGA_TRIGGER_B; }
int TAVO_ADFPGA_isTriggerSourceExternal(TAVO_ADFPGA* board) {
  return board->triggerSource == TAVO_ADFPGA_TRIGGER_EXTERNAL;
}

int TAVO_ADFPGA_setTriggerModeNegative(TAVO_ADFPGA* board) {
  board->triggerMode = TAVO_ADFPGA_TRIGGER_NEGATIVE;
  return 0;
}
int TAVO_ADFPGA_setTriggerModePositive(TAVO_ADFPGA* board) {
  board->triggerMode = TAVO_ADFPGA_TRIGGER_POSITIVE;
  return 0;
}
int TAVO_ADFPGA_setTriggerModeOut(TAVO_ADFPGA* board) {
  board->triggerMode = TAVO_ADFPGA_TRIGGER_OUT;
  return 0;
}
int TAVO_ADFPGA_setTriggerModeIn(TAVO_ADFPGA* board) {
  board->triggerMode = TAVO_ADFPGA_TRIGGER_IN;
  return 0;
}
int TAVO_ADFPGA_isTriggerModeNegative(TAVO_ADFPGA* board) { return board->triggerMode == TAVO_ADFPGA_TRIGGER_NEGATIVE; }
int TAVO_ADFPGA_isTriggerModePositive(TAVO_ADFPGA* board) { return board->triggerMode == TAVO_ADFPGA_TRIGGER_POSITIVE; }
int TAVO_ADFPGA_isTriggerModeOut(TAVO_ADFPGA* board) { return board->triggerMode == TAVO_ADFPGA_TRIGGER_OUT; }
int TAVO_ADFPGA_isTriggerModeIn(TAVO_ADFPGA* board) { return board->triggerMode == TAVO_ADFPGA_TRIGGER_IN; }

int TAVO_ADFPGA_enableContinousCapture(TAVO_ADFPGA* board) {
  board->continuousCapture = 1;
  return TAVO_ADFPGA_abort(board);
}
int TAVO_ADFPGA_disableContinousCapture(TAVO_ADFPGA* board) {
  board->continuousCapture = 0;
  return TAVO_ADFPGA_abort(board);
}
int TAVO_ADFPGA_isContinousCaptureEnabled(TAVO_ADFPGA* board) { return board->continuousCapture; }

int TAVO_ADFPGA_setTriggerLevelHigh(TAVO_ADFPGA* board, double level) {
  board->triggerLevelHigh = limitLevel(board, level);
  board->triggerLevelLow = std::min(board->triggerLevelLow, board->triggerLevelHigh);
  return 0;
}
int TAVO_ADFPGA_setTriggerLevelLow(TAVO_ADFPGA* board, double level) {
  board->triggerLevelLow = std::min(limitLevel(board, level), board->triggerLevelHigh);
  return 0;
}
int TAVO_ADFPGA_setTriggerLevel(TAVO_ADFPGA* board, double level) {
  setLevels(board, level, board->triggerLevelHigh - board->triggerLevelLow);
  return 0;
}
int TAVO_ADFPGA_setTriggerHysteresis(TAVO_ADFPGA* board, double hysteresis) {
  setLevels(board, (board->triggerLevelHigh + board->triggerLevelLow) / 2, hysteresis);
  return 0;
}
double TAVO_ADFPGA_getTriggerLevelHigh(TAVO_ADFPGA* board) { return board->triggerLevelHigh; }
double TAVO_ADFPGA_getTriggerLevelLow(TAVO_ADFPGA* board) { return board->triggerLevelLow; }
double TAVO_ADFPGA_getTriggerLevel(TAVO_ADFPGA* board) { return (board->triggerLevelHigh + board->triggerLevelLow) / 2; }
double TAVO_ADFPGA_getTriggerHysteresis(TAVO_ADFPGA* board) {
  return board->triggerLevelHigh - board->triggerLevelLow;
}

int TAVO_ADFPGA_setTriggerOffsetA(TAVO_ADFPGA* board, uint32_t samples) {
  return setOffset(board, &board->fvstRingA, 'a', samples);
}
int TAVO_ADFPGA_setTriggerOffsetB(TAVO_ADFPGA* board, uint32_t samples) {
  return setOffset(board, &board->fvstRingB, 'b', samples);
}
uint32_t TAVO_ADFPGA_getTriggerOffsetA(TAVO_ADFPGA* board) { return uint32_t(board->fvstRingA.ringTriggerOffset); }
uint32_t TAVO_ADFPGA_getTriggerOffsetB(TAVO_ADFPGA* board) { return uint32_t(board->fvstRingB.ringTriggerOffset); }

int TAVO_ADFPGA_setFvstASamplesCount(TAVO_ADFPGA* board, uint32_t samples) {
  return setSamples(&board->fvstRingA, samples);
}
int TAVO_ADFPGA_setFvstBSamplesCount(TAVO_ADFPGA* board, uint32_t samples) {
  return setSamples(&board->fvstRingB, samples);
}
uint32_t TAVO_ADFPGA_getFvstASamplesCount(TAVO_ADFPGA* board) { return samplesOf(&board->fvstRingA); }
uint32_t TAVO_ADFPGA_getFvstBSamplesCount(TAVO_ADFPGA* board) { return samplesOf(&board->fvstRingB); }

int TAVO_ADFPGA_setFvstADivider(TAVO_ADFPGA* board, uint32_t divider) {
  board->fvstRingA.ringDivider = divider;
  return 0;
}
int TAVO_ADFPGA_setFvstBDivider(TAVO_ADFPGA* board, uint32_t divider) {
  board->fvstRingB.ringDivider = divider;
  return 0;
}
uint32_t TAVO_ADFPGA_getFvstADivider(TAVO_ADFPGA* board) { return board->fvstRingA.ringDivider; }
uint32_t TAVO_ADFPGA_getFvstBDivider(TAVO_ADFPGA* board) { return board->fvstRingB.ringDivider; }

int TAVO_ADFPGA_setDemodAFM(TAVO_ADFPGA* board) {
  board->demodA = 0;
  return 0;
}
int TAVO_ADFPGA_setDemodBFM(TAVO_ADFPGA* board) {
  board->demodB = 0;
  return 0;
}
int TAVO_ADFPGA_setDemodAAM(TAVO_ADFPGA* board) { return setAm(board, &board->demodA); }
int TAVO_ADFPGA_setDemodBAM(TAVO_ADFPGA* board) { return setAm(board, &board->demodB); }
int TAVO_ADFPGA_isDemodAFM(TAVO_ADFPGA* board) { return board->demodA == 0; }
int TAVO_ADFPGA_isDemodAAM(TAVO_ADFPGA* board) { return board->demodA == 1; }
int TAVO_ADFPGA_isDemodBFM(TAVO_ADFPGA* board) { return board->demodB == 0; }
int TAVO_ADFPGA_isDemodBAM(TAVO_ADFPGA* board) { return board->demodB == 1; }

int TAVO_ADFPGA_enableDemodMono(TAVO_ADFPGA* board, int first) {
  board->monoA = first ? 1 : 0;
  board->monoB = first ? 0 : 1;
  return 0;
}
int TAVO_ADFPGA_disableDemodMono(TAVO_ADFPGA* board) {
  board->monoA = 0;
  board->monoB = 0;
  return 0;
}
int TAVO_ADFPGA_isDemodMonoEnabled(TAVO_ADFPGA* board) { return board->monoA || board->monoB; }

uint32_t TAVO_ADFPGA_fvstTriggerWord(TAVO_ADFPGA* board) {
  const int32_t source = board->triggerSource;
  const int32_t mode = board->triggerMode;
  uint32_t word = 0;
  if (source != TAVO_ADFPGA_TRIGGER_IMMEDIATE && !board->continuousCapture) word |= kWaitTrigger;
  if (board->continuousCapture) word |= kContinuous;
  if (mode == TAVO_ADFPGA_TRIGGER_POSITIVE || mode == TAVO_ADFPGA_TRIGGER_IN) word |= kRising;
  if (source == TAVO_ADFPGA_TRIGGER_B) word |= kSourceB;
  if (mode == TAVO_ADFPGA_TRIGGER_OUT || mode == TAVO_ADFPGA_TRIGGER_IN) word |= kGateMode;
  if (source == TAVO_ADFPGA_TRIGGER_EXTERNAL) word |= kSourceExternal;
  return word;
}

// ---- capture

int TAVO_ADFPGA_captureFvstSamples(TAVO_ADFPGA* board) {
  if (!board->fvstEnabled) return kScpiHardwareMissing;
  // Ends a capture still waiting for its trigger, or the continuous counter,
  // as the abort would; a finite worker is waited for.
  Activity activity(board);
  const int rc = arm(board);
  armed(board).store(1);
  if (rc == 0) TAVO_ADFPGA_setOperation(board, TAVO_ADFPGA_OPER_RUNNING | TAVO_ADFPGA_OPER_WAIT_TRIGGER);
  if (board->continuousCapture) return rc;
  // Its trigger may never come: the next activity ends it.
  TAVO_ADFPGA_startTransferTaskWith(board, TAVO_ADFPGA_fvstStatusTask,
                                    TAVO_ADFPGA_WORKER_ENDLESS | TAVO_ADFPGA_WORKER_EXIT_HOOK);
  return rc;
}

void* TAVO_ADFPGA_fvstStatusTask(void* arg) {
  auto* b = static_cast<TAVO_ADFPGA*>(arg);
  uint8_t status[4] = {};
  int32_t got = 0;
  int rc = TAVO_ADFPGA_listenSsc_nonrt(b, 4, 0);
  if (rc == 0) rc = TAVO_ADFPGA_sendFpga(b, "dmafr");
  if (rc == 0 && std::atomic_ref<int32_t>(b->vl_ssc_state).load() != TAVO_ADFPGA_SSC_CANCELLED)
    TAVO_ADFPGA_receiveAll(b, status, 4, &got, 1);
  TAVO_ADFPGA_closeSsc(b);
  TAVO_ADFPGA_clearOperation(b, TAVO_ADFPGA_OPER_WAIT_TRIGGER);
  TAVO_ADFPGA_clearOperation(b, TAVO_ADFPGA_OPER_RUNNING);
  armed(b).store(0);
  TAVO_ADFPGA_clearExitHook(b);
  TAVO_ADFPGA_exitTransferTask(b, 0);
  return nullptr;
}

// ---- read-out

int TAVO_ADFPGA_fvstAGetHBytes(TAVO_ADFPGA* board) { return getHBytes(board, &board->fvstRingA); }
int TAVO_ADFPGA_fvstBGetHBytes(TAVO_ADFPGA* board) { return getHBytes(board, &board->fvstRingB); }

void* TAVO_ADFPGA_transferTask(void* arg) {
  auto* b = static_cast<TAVO_ADFPGA*>(arg);
  TAVO_ADFPGA_RING* ring = b->fvstActiveRing;
  const char channel = ring == &b->fvstRingB ? 'b' : 'a';
  FvstRing access = ringAccess(b, ring);
  const uint32_t total = samplesOf(ring);
  while (ring->ringTransferred < total) {
    uint32_t pos = 0;
    const uint32_t n = access.openWriteBlocking(total - ring->ringTransferred, &pos);
    if (n == 0) break;  // aborted while waiting for room
    const uint32_t words = fetchChunk(b, ring, channel, pos, n);
    // Only what arrived is committed; the rest is fetched again, so no stale
    // word of the ring reaches the client as data.
    access.keepWrite(words);
    access.commitWrite();
    ring->ringTransferred += words;
    if (TAVO_ADFPGA_isCancelled(b)) break;
    // Nothing came: the board has no more, and asking again would spin.
    if (words == 0) break;
  }
  // A reader waiting on an empty ring must learn that nothing more comes.
  writerActive(b).store(0);
  TAVO_ADFPGA_txEventSignal(b, TAVO_ADFPGA_EV_WRITE);
  TAVO_ADFPGA_clearExitHook(b);
  TAVO_ADFPGA_exitTransferTask(b, 0);
  return nullptr;
}

int TAVO_ADFPGA_fvstHandler(TAVO_ADFPGA* board, int channel, unsigned bytes, void* destination) {
  if (!board->fvstEnabled) return kScpiHardwareMissing;
  const uint32_t wanted = bytes / 4;
  if (wanted == 0) return 0;
  TAVO_ADFPGA_RING* ring = channel ? &board->fvstRingB : &board->fvstRingA;
  if (!ring->ringBuffer) return -1;
  FvstRing access = ringAccess(board, ring);
  uint32_t pos = 0;
  const uint32_t count = access.openReadBlocking(
      wanted, &pos, [board, ring] { return board->fvstActiveRing == ring && writerActive(board).load() != 0; });
  // Nothing left and nothing coming: the block ends with an error.
  if (count == 0) return -1;
  std::memcpy(destination, ring->ringBuffer + pos, size_t(count) * 4);
  return int(count * 4);
}

int TAVO_ADFPGA_fvstAHandler(TAVO_ADFPGA* board, unsigned bytes, unsigned unused, void* destination) {
  (void)unused;
  return TAVO_ADFPGA_fvstHandler(board, 0, bytes, destination);
}
int TAVO_ADFPGA_fvstBHandler(TAVO_ADFPGA* board, unsigned bytes, unsigned unused, void* destination) {
  (void)unused;
  return TAVO_ADFPGA_fvstHandler(board, 1, bytes, destination);
}

int TAVO_ADFPGA_initializeRing(TAVO_ADFPGA_RING* ring) {
  ring->ringWriteIndex = 0;
  ring->ringWriteOpen = 0;
  ring->ringReadIndex = 0;
  ring->ringReadOpen = 0;
  return 0;
}
