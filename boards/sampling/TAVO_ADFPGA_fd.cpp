// Staged frequency-domain capture: the stage settings, the two workers (one
// time-out per stage on versions 0-2, one shared budget on version 3), the
// phase-, FM- and AM-noise starts and the buffer getters.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>

#include "boards/sampling/TAVO_ADFPGA.h"
#include "foundation/printd.h"
#include "foundation/scpi_errors.h"
#include "foundation/vlmath.h"
#include "foundation/vlstuff.h"

namespace {

constexpr int kLastStage = TAVO_ADFPGA_STAGES - 1;
constexpr int kFixedStages = 6;  // versions 0-2: stages 0..5 hold 512 points, fixed
constexpr int kPointsMin = 64;
constexpr int kPointsMax = 8192;
// 3600 s is 3.6e9 µs, below the 32-bit limit of about 4295 s.
constexpr double kLongSleepLimit = 3600.0;  // seconds; beyond it the 32-bit time-out overflows

bool badStage(int stage) { return stage < 0 || stage > kLastStage; }

// Getters have no error result: the index error goes to the error handler.
bool refuseGet(TAVO_ADFPGA* b, int stage) {
  // Returns true and reports kScpiDataOutOfRange for a bad stage. The callers then return 0.
  if (!badStage(stage)) return false;
  TAVO_ADFPGA_error(b, kScpiDataOutOfRange, "frequency-domain stage out of range");
  return true;
}

// Used by the buffer getters, which never refuse. For example, -1 reads stage 0.
int clampStage(int stage) { return std::clamp(stage, 0, kLastStage); }

bool cancelled(TAVO_ADFPGA* b) { return TAVO_ADFPGA_isCancelled(b) != 0; }

// getFdBufferSize reads it without joining the worker.
void storePoints(TAVO_ADFPGA* b, int stage, int32_t points) {
  std::atomic_ref<int32_t>(b->fdBufferSize[stage]).store(points);
}

uint32_t toTimeoutUs(double us) {
  // NaN or non-positive gives 0, and values of 2^32 µs or more saturate to 0xFFFFFFFF.
  if (!(us > 0)) return 0;
  if (us >= 4294967296.0) return 0xFFFFFFFFu;
  return uint32_t(us);
}

using Activity = TAVO_ADFPGA_Activity;

// The first failure stays: a later stage's success must not hide it.
void keepFirst(int* result, int rc) {
  // Keeps the first nonzero rc. Later results are dropped even when they are errors too.
  if (*result == 0) *result = rc;
}

int sendChannel(TAVO_ADFPGA* b) {
  // Channel 0 and channel 1 get mirrored mux settings. Any other value, cross-correlation
  // included, sends both as 0.
  switch (b->fdChannel) {
    case 0:
      return TAVO_ADFPGA_fpgaCommandsImmediate(b, "muxax0,muxbx1");
    case 1:
      return TAVO_ADFPGA_fpgaCommandsImmediate(b, "muxax1,muxbx0");
    default:
      return TAVO_ADFPGA_fpgaCommandsImmediate(b, "muxax0,muxbx0");
  }
}

// "muxd,muxaa,muxba", the channel selection, "stage#n|b", "stage#x".
int sendSetupHead(TAVO_ADFPGA* b) {
  int rc = TAVO_ADFPGA_fpgaCommandsImmediate(b, "muxd,muxaa,muxba");
  if (rc == 0) rc = sendChannel(b);
  // A nonzero fdStageMode sends 'n', and 0 sends 'b'.
  if (rc == 0) rc = TAVO_ADFPGA_fpgaCommandF(b, "stage#%c", b->fdStageMode ? 'n' : 'b');
  if (rc == 0) rc = TAVO_ADFPGA_fpgaCommandsImmediate(b, "stage#x");
  return rc;
}

// Sends one formatted stage command, printed first when a tag is given.
int sendStageCommand(TAVO_ADFPGA* b, const char* tag, const char* format, int stage, unsigned value) {
  char text[TAVO_ADFPGA_COMMAND_MAX + 1];
  // snprintf truncates a command longer than TAVO_ADFPGA_COMMAND_MAX.
  snprintf(text, sizeof text, format, stage, value);
  if (tag) printd("%s fpgaCommands: %s\n", tag, text);
  return TAVO_ADFPGA_fpgaCommandsImmediate(b, text);
}

// Arms the device, fetches one stage into its buffer and closes. The stage's
// valid points are what arrived, also after a time-out.
int fetchStage(TAVO_ADFPGA* b, int stage, uint32_t timeout_us, bool printSamples) {
  const int32_t points = b->fdSamplesCount[stage];
  // Asks for the stage's full point count. A short transfer shows up only in the stored size.
  const int32_t bytes = points * int32_t(sizeof(TAVO_ADFPGA_FD_POINT));
  int32_t got = 0;
  int rc = TAVO_ADFPGA_listenSsc_nonrt(b, bytes, timeout_us);
  if (rc == 0) rc = TAVO_ADFPGA_fpgaCommandF(b, "stage%df", stage);
  if (rc == 0) {
    rc = TAVO_ADFPGA_receiveAll(b, b->fdBuffer[stage], bytes, &got, 1);
    if (rc != 0) {
      char second[128];
      snprintf(second, sizeof second, "TAVO_ADFPGA_captureFdSamples(): stage %d, correlations %u, tmo_us %u\n\n", stage,
               b->fdCorrelations[stage], timeout_us);
      TAVO_ADFPGA_logTimeout("TAVO_ADFPGA_captureFdSamples(): FPGA data reception timed out\n", second, 1);
      if (printSamples)
        printd("TAVO_ADFPGA_captureFdSamples(): stage %d, samples %d, fdSamplesCount %d\n\n", stage,
               got / int32_t(sizeof(TAVO_ADFPGA_FD_POINT)), points);
    }
  }
  TAVO_ADFPGA_closeSsc(b);
  // A partial last point is dropped. If listen or the command fails, got stays 0, so the stage
  // reads as empty.
  storePoints(b, stage, got / int32_t(sizeof(TAVO_ADFPGA_FD_POINT)));
  return rc;
}

// Versions 0-2: the board needs about 1.5 sample periods per point and
// correlation, ten times longer each stage; 20 % and 2 s of margin.
uint32_t stageTimeout1(TAVO_ADFPGA* b, int stage) {
  // For example: 1 correlation, 125e6, 512 points at stage 0 give 12.288 µs, so the time-out is
  // 2000014 µs. At stage 3 it gives 12288 µs, so 2014745 µs.
  const double t = 2.0 * double(b->fdCorrelations[stage]) * 1.5 * (1e6 / b->baseSampleFrequency) *
                   double(b->fdSamplesCount[stage]) * std::pow(10.0, stage);
  printd("TAVO_ADFPGA_1_captureFdSamples_task  stage: %d, timeout_us_real: %f\n", stage, t);
  return toTimeoutUs(t * 1.2 + 2e6);
}

// Version 3: the sampling time of one stage in seconds.
double stageSeconds2(TAVO_ADFPGA* b, int stage) {
  const double n = b->fdSamplesCount[stage];
  const double c = b->fdCorrelations[stage];
  const double f = b->fdSamplingFreq[stage];
  // For example, stage 0 on version 3 with 4096 points, 1 correlation and 250e6 gives 32.768 µs,
  // which is then doubled to 65.536 µs.
  double t = 2.0 * n * c / f;
  // Later stages overlap their blocks by thirds.
  if (stage > 3 && c > 1) t = (2.0 * n / f) * (1.0 + std::floor((c - 1.0) / 3.0));
  if (stage == 0) t *= 2.0;
  return t;
}

// Version 3: the whole budget T' in seconds, with its print lines.
double budget2(TAVO_ADFPGA* b) {
  double sampling = 0.0;
  double softFft = 0.0;
  for (int i = 0; i < b->fdStages && i < TAVO_ADFPGA_STAGES; ++i) {
    // Stages count in parallel, so sampling is the slowest stage rather than the sum. Soft FFT
    // time is summed at 2·n·c/100000 s per stage whose count differs from the hardware table.
    sampling = std::max(sampling, stageSeconds2(b, i));
    if (b->fdSamplesCount[i] != TAVO_ADFPGA_fdSamplesCountHW[i])
      softFft += 2.0 * double(b->fdSamplesCount[i]) * double(b->fdCorrelations[i]) / 100000.0;
  }
  const double total = std::max(sampling, softFft);
  printd("  timeout_sampling_sec: %.3f, timeout_soft_fft_sec: %.3f, timeout_total_sec: %.3f\n", sampling, softFft,
         total);
  // For example, a total of 10 s gives a budget of 14 s.
  const double withMargins = total * 1.2 + 2.0;
  printd("  timeout_total_sec with added margins: %.3f\n", withMargins);
  return withMargins;
}

double secondsSince(uint64_t start_us) { return double(vl_abstime_us() - start_us) / 1e6; }

// A budget beyond an hour would overflow the device's 32-bit microsecond
// time-out: sleep off the excess first; the stages count from the start.
void longSleep(TAVO_ADFPGA* b, double budget) {
  // For example, a 4000 s budget sleeps 400 s in 4000 steps of 0.1 s, checking for cancel at each
  // step.
  if (budget <= kLongSleepLimit) return;
  const unsigned seconds = unsigned(std::min(budget - kLongSleepLimit, 4294967295.0));
  printd("  long timeout, going to sleep for %u s in 0.1s steps\n", seconds);
  for (uint64_t step = 0; step < uint64_t(seconds) * 10u && !cancelled(b); ++step) vlstuff_delay_us(100000);
  printd("  exit long sleep\n");
}

void finish(TAVO_ADFPGA* b, int result) { TAVO_ADFPGA_exitTransferTask(b, result); }

int startWorker(TAVO_ADFPGA* b, TAVO_ADFPGA_Worker worker) {
  // Refuses before any worker starts if a stage buffer up to fdStagesMax is missing.
  const int rc = TAVO_ADFPGA_checkBuffers(b, TAVO_ADFPGA_NEED_STAGES);
  if (rc != 0) return rc;
  return TAVO_ADFPGA_startTransferTask(b, worker);
}

// Common tail of the FM- and AM-noise captures: a successful start is waited for.
int joinResult(TAVO_ADFPGA* b, int rc) {
  // A failed start is returned without a join. Otherwise the result is the worker's.
  if (rc != 0) return rc;
  int32_t result = 0;
  TAVO_ADFPGA_joinTransferTask(b, &result);
  return result;
}

}  // namespace

// ---- settings

int TAVO_ADFPGA_getFdStages(TAVO_ADFPGA* board) { return board->fdStages; }

int TAVO_ADFPGA_setFdStages(TAVO_ADFPGA* board, int stages) {
  // Only the upper bound is applied.
  board->fdStages = std::min(stages, board->fdStagesMax);
  return 0;
}

int TAVO_ADFPGA_getFdStagesMax(TAVO_ADFPGA* board) { return board->fdStagesMax; }

int TAVO_ADFPGA_getFdStagesMin(TAVO_ADFPGA* board) {
  (void)board;
  return 1;
}

int TAVO_ADFPGA_getFdCorrelations(TAVO_ADFPGA* board, int stage) {
  if (refuseGet(board, stage)) return 0;
  return int(board->fdCorrelations[stage]);
}

int TAVO_ADFPGA_setFdCorrelations(TAVO_ADFPGA* board, int stage, int correlations) {
  if (badStage(stage)) return kScpiDataOutOfRange;
  // Not range-checked; a negative value wraps to a large unsigned count.
  board->fdCorrelations[stage] = uint32_t(correlations);
  return 0;
}

uint32_t TAVO_ADFPGA_getFdSamplesCount(TAVO_ADFPGA* board, int stage) {
  if (refuseGet(board, stage)) return 0;
  return uint32_t(board->fdSamplesCount[stage]);
}

int TAVO_ADFPGA_setFdSamplesCount(TAVO_ADFPGA* board, int stage, int points) {
  if (badStage(stage)) return kScpiDataOutOfRange;
  // Versions 0-2 ignore stages 0..5 and still report success.
  if (board->version < 3 && stage < kFixedStages) return 0;
  // Clamped to 64..8192 before rounding to a power of two, so 10 is treated as 64 and 20000 as
  // 8192.
  const int limited = std::clamp(points, kPointsMin, kPointsMax);
  board->fdSamplesCount[stage] = int32_t(vlmath_roundToPow2(unsigned(limited)));
  return 0;
}

double TAVO_ADFPGA_getFdSamplingFreq(TAVO_ADFPGA* board, int stage) {
  if (refuseGet(board, stage)) return 0.0;
  return board->fdSamplingFreq[stage];
}

double TAVO_ADFPGA_getScalingCorrection(TAVO_ADFPGA* board, int stage) {
  if (refuseGet(board, stage)) return 0.0;
  return board->scalingCorrection[stage];
}

int TAVO_ADFPGA_setFdChannelAOnly(TAVO_ADFPGA* board) {
  board->fdChannel = 0;
  return 0;
}
int TAVO_ADFPGA_setFdChannelBOnly(TAVO_ADFPGA* board) {
  board->fdChannel = 1;
  return 0;
}
int TAVO_ADFPGA_setFdChannelCrosscorrelation(TAVO_ADFPGA* board) {
  board->fdChannel = 2;
  return 0;
}
int TAVO_ADFPGA_isFdChannelAOnly(TAVO_ADFPGA* board) { return board->fdChannel == 0; }
int TAVO_ADFPGA_isFdChannelBOnly(TAVO_ADFPGA* board) { return board->fdChannel == 1; }
int TAVO_ADFPGA_isFdChannelCrosscorrelation(TAVO_ADFPGA* board) { return board->fdChannel == 2; }

int TAVO_ADFPGA_getFdBufferSize(TAVO_ADFPGA* board, int stage) {
  // No join, so while a capture runs this may show a stage's size from the earlier capture or a
  // partial one.
  return std::atomic_ref<int32_t>(board->fdBufferSize[clampStage(stage)]).load();
}

int TAVO_ADFPGA_getFdBuffer(TAVO_ADFPGA* board, int stage, void** buffer, int* result) {
  int32_t r = 0;
  // Joins first, so the size and data belong to a finished capture. result gets the worker's
  // result.
  TAVO_ADFPGA_joinTransferTask(board, &r);
  if (result) *result = r;
  const int i = clampStage(stage);
  if (buffer) *buffer = board->fdBuffer[i];
  // Bytes, not points: the valid points times the point size.
  return board->fdBufferSize[i] * int(sizeof(TAVO_ADFPGA_FD_POINT));
}

// ---- workers

void* TAVO_ADFPGA_1_captureFdSamples_task(void* p) {
  auto* b = static_cast<TAVO_ADFPGA*>(p);
  static const char* const kTag = "TAVO_ADFPGA_1_captureFdSamples_task";
  const int stages = std::min(b->fdStages, TAVO_ADFPGA_STAGES);
  // The ADC mode is set inside this worker. The version 3 start sets it before starting its
  // worker.
  TAVO_ADFPGA_ADC_setOutputMode2Complement(b);
  int rc = sendSetupHead(b);
  for (int i = 0; i < stages && rc == 0; ++i) {
    // The lengths of stages 0..5 are fixed in the board.
    if (i >= kFixedStages) rc = sendStageCommand(b, kTag, "stage%dl%u", i, unsigned(2 * b->fdSamplesCount[i]));
    if (rc == 0) rc = sendStageCommand(b, kTag, "stage%d%u", i, b->fdCorrelations[i]);
  }
  if (rc == 0) rc = TAVO_ADFPGA_fpgaCommandsImmediate(b, "muxe");
  if (rc == 0) {
    // Each stage gets its own time-out. A failed stage does not stop the later ones, but a cancel
    // does.
    for (int i = 0; i < stages && !cancelled(b); ++i) keepFirst(&rc, fetchStage(b, i, stageTimeout1(b, i), true));
  }
  // A cancelled capture keeps the result it had.
  if (cancelled(b)) TAVO_ADFPGA_fpgaCommandsImmediate(b, "stagea");
  finish(b, rc);
  return nullptr;
}

void* TAVO_ADFPGA_2_captureFdSamples_task(void* p) {
  auto* b = static_cast<TAVO_ADFPGA*>(p);
  const int stages = std::min(b->fdStages, TAVO_ADFPGA_STAGES);
  printd("TAVO_ADFPGA_2_captureFdSamples_task start\n");
  // The budget is measured from here, so the set-up and the long sleep count against the stages.
  const uint64_t start = vl_abstime_us();
  int rc = sendSetupHead(b);
  for (int i = 0; i < stages && rc == 0; ++i) {
    // Version 3 sends a length for every stage, 2 × the point count, for example "stage0l8192".
    rc = sendStageCommand(b, nullptr, "stage%dl%u", i, unsigned(2 * b->fdSamplesCount[i]));
    if (rc == 0) rc = sendStageCommand(b, nullptr, "stage%d%u", i, b->fdCorrelations[i]);
  }
  if (rc == 0) rc = TAVO_ADFPGA_fpgaCommandsImmediate(b, "muxe");
  if (rc == 0) {
    const double budget = budget2(b);
    longSleep(b, budget);
    for (int i = 0; i < stages && !cancelled(b); ++i) {
      // A stage of no correlations is not computed: nothing to fetch.
      if (b->fdCorrelations[i] == 0) continue;
      const double passed = secondsSince(start);
      const double own = stageSeconds2(b, i);
      // Past the budget the remainder is 0 or less, which the device would
      // take as no limit: the stage still gets its own time and the margin.
      const double seconds = std::max(budget - passed, own + 2.0);
      const uint32_t timeout_us = toTimeoutUs(seconds * 1e6);
      keepFirst(&rc, fetchStage(b, i, timeout_us, false));
      printd("  stage: %u, samples: %4u, correlations: %6u ", unsigned(i), unsigned(b->fdSamplesCount[i]),
             b->fdCorrelations[i]);
      printd("  t_passed_sec: %.3f s, tmo_us: %.3f s\n", passed, double(timeout_us) / 1e6);
    }
    printd("   > TAVO_ADFPGA_2_captureFdSamples_task completed data acquisition time: %.3fs\n", secondsSince(start));
  }
  if (cancelled(b)) {
    printd("TAVO_ADFPGA_captureFdSamples() cancelled, sending stagea command\n");
    TAVO_ADFPGA_fpgaCommandsImmediate(b, "stagea");
    // A cancel turns a successful capture into kScpiExecutionError. An earlier failure stays.
    keepFirst(&rc, kScpiExecutionError);
  }
  finish(b, rc);
  return nullptr;
}

// ---- starts

int TAVO_ADFPGA_1_tryCaptureFdSamples(TAVO_ADFPGA* board) {
  return startWorker(board, TAVO_ADFPGA_1_captureFdSamples_task);
}

int TAVO_ADFPGA_2_tryCaptureFdSamples(TAVO_ADFPGA* board) {
  TAVO_ADFPGA_ADC_setOutputMode2Complement(board);
  // "muxr" is sent before the worker starts; its failure stops the start.
  const int rc = TAVO_ADFPGA_fpgaCommandsImmediate(board, "muxr");
  if (rc != 0) return rc;
  return startWorker(board, TAVO_ADFPGA_2_captureFdSamples_task);
}

int TAVO_ADFPGA_captureFdSamples(TAVO_ADFPGA* board) {
  Activity activity(board);
  // The start does not wait: getFdBuffer joins the worker and takes its result.
  auto start = [board] {
    return board->version < 3 ? TAVO_ADFPGA_1_tryCaptureFdSamples(board) : TAVO_ADFPGA_2_tryCaptureFdSamples(board);
  };
  if (start() == 0) return 0;
  printd("TAVO_ADFPGA_captureFdSamples(): TAVO_ADFPGA_resetFpga()\n");
  TAVO_ADFPGA_resetFpga(board, 1);
  // One retry after an FPGA reset. The second start's result is returned as it is.
  return start();
}

int TAVO_ADFPGA_2_captureFdSamplesFMNoise(TAVO_ADFPGA* board) {
  TAVO_ADFPGA_ADC_setOutputMode2Complement(board);
  const int rc = TAVO_ADFPGA_fpgaCommandsImmediate(board, "muxsf,muxe");
  if (rc != 0) return rc;
  return startWorker(board, TAVO_ADFPGA_2_captureFdSamples_task);
}

int TAVO_ADFPGA_2_captureFdSamplesAMNoise(TAVO_ADFPGA* board, float gatingLevel) {
  TAVO_ADFPGA_ADC_setOutputMode2Complement(board);
  int rc = TAVO_ADFPGA_fpgaCommandsImmediate(board, "muxsa,muxe");
  // Gating is sent only for a positive level. For example, 0.5 gives "muxme,muxmt0.500000".
  if (rc == 0 && gatingLevel > 0) rc = TAVO_ADFPGA_fpgaCommandF(board, "muxme,muxmt%f", double(gatingLevel));
  if (rc != 0) return rc;
  return startWorker(board, TAVO_ADFPGA_2_captureFdSamples_task);
}

int TAVO_ADFPGA_captureFdSamplesFMNoise(TAVO_ADFPGA* board) {
  // Versions below 3 are refused before the activity is taken.
  if (board->version < 3) return kScpiUndefinedHeader;
  Activity activity(board);
  int rc = TAVO_ADFPGA_2_captureFdSamplesFMNoise(board);
  if (rc != 0) {
    printd("TAVO_ADFPGA_captureFdSamplesFMNoise(): TAVO_ADFPGA_resetFpga()\n");
    TAVO_ADFPGA_resetFpga(board, 1);
    rc = TAVO_ADFPGA_2_captureFdSamplesFMNoise(board);
  }
  // Unlike captureFdSamples, this waits for the worker and returns its result.
  return joinResult(board, rc);
}

int TAVO_ADFPGA_captureFdSamplesAMNoise(TAVO_ADFPGA* board, float gatingLevel) {
  if (board->version < 3) return kScpiUndefinedHeader;
  Activity activity(board);
  int rc = TAVO_ADFPGA_2_captureFdSamplesAMNoise(board, gatingLevel);
  if (rc != 0) {
    printd("TAVO_ADFPGA_captureFdSamplesAMNoise(): TAVO_ADFPGA_resetFpga()\n");
    TAVO_ADFPGA_resetFpga(board, 1);
    rc = TAVO_ADFPGA_2_captureFdSamplesAMNoise(board, gatingLevel);
  }
  return joinResult(board, rc);
}
