// AM- and FM-noise autoscaling (version 3): the stage filters' offsets and
// gain levels, the channel scales and the record's scaling corrections, all
// set from the board's signal statistics.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "boards/sampling/TAVO_ADFPGA.h"
#include "foundation/printd.h"
#include "foundation/scpi_errors.h"

namespace {

// Autoscales the board's noise measurement from the signal statistics it returns for a filter
// stage. The FM routine resets the scaling corrections, then for each of the first three stages
// cancels the measured mean with a stage offset, measures again, and picks a gain level whose
// factor is multiplied into the corrections from that stage on. The AM routine measures or reuses
// both channels' means and scales the channel with the larger mean down to match the other. Each
// public entry point checks the board version and opens an activity before delegating.
constexpr int kStatisticsBytes = 24;
constexpr int kAutoStages = 3;
constexpr double kOffsetDivisor[kAutoStages] = {1.0, 1.3114, 6.8791};
constexpr double kFixedOffsetFactor = -8e-9;
constexpr int kFixedLevel = 3;
constexpr double kFixedFactor = 1.0 / 4096.0;  // 2^-12
constexpr double kFixedPrintedScaling = 64.0;

struct GainLevel {
  double below;  // peak m under this
  int level;
  double factor;  // applied to the scaling corrections
};
// Peaks at or above the last bound keep level 0 and factor 1.
constexpr GainLevel kGainLevels[] = {
    {0.00390625, 4, 1.0 / 65536.0},
    {0.015625, 3, 1.0 / 4096.0},
    {0.0625, 2, 1.0 / 256.0},
    {0.25, 1, 1.0 / 16.0},
};

// The table is ordered by rising bound, so the first match is the tightest: a peak of 0.01 fails
// 0.00390625, passes 0.015625 and yields level 3 with factor 1/4096.
GainLevel levelFor(double peak) {
  for (const GainLevel& g : kGainLevels)
    if (peak < g.below) return g;
  return {0.0, 0, 1.0};
}

using Activity = TAVO_ADFPGA_Activity;

// The channel selection as the frequency-domain capture sends it.
int sendChannel(TAVO_ADFPGA* b) {
  switch (b->fdChannel) {
    case 0:
      return TAVO_ADFPGA_fpgaCommandsImmediate(b, "muxax0,muxbx1");
    case 1:
      return TAVO_ADFPGA_fpgaCommandsImmediate(b, "muxax1,muxbx0");
    default:
      return TAVO_ADFPGA_fpgaCommandsImmediate(b, "muxax0,muxbx0");
  }
}

// Stages 0 to 3 wait 2000 µs and each further stage multiplies the wait by ten, so stage 5 waits
// 200000 µs.
uint32_t statisticsTimeout(int stage) {
  uint32_t us = 2000;
  for (int i = 3; i < stage; ++i) us *= 10;
  return us;
}

struct Statistics {
  float meanA, minA, maxA, meanB, minB, maxB;
};

int statistics(TAVO_ADFPGA* b, int stage, Statistics* s) {
  return TAVO_ADFPGA_2_getSignalStatistics(b, stage, &s->meanA, &s->minA, &s->maxA, &s->meanB, &s->minB, &s->maxB);
}

int sendOffsets(TAVO_ADFPGA* b, int stage, double a, double bOffset, bool print) {
  char text[TAVO_ADFPGA_COMMANDF_MAX + 1];
  snprintf(text, sizeof text, "filt%dao%8.6f,filt%dbo%8.6f", stage, a, stage, bOffset);
  if (print) printd("fpgaCommands: %s\n", text);
  return TAVO_ADFPGA_fpgaCommandsImmediate(b, text);
}

int sendLevel(TAVO_ADFPGA* b, int stage, int level) {
  return TAVO_ADFPGA_fpgaCommandF(b, "filt%dal%d,filt%dbl%d", stage, level, stage, level);
}

// Corrections compound downstream: level 2 at stage 0 (1/256) and level 1 at stage 1 (1/16) leave
// stages from 1 on at 1/4096.
void multiplyCorrections(TAVO_ADFPGA* b, int from, double factor) {
  for (int j = from; j < TAVO_ADFPGA_STAGES; ++j) b->scalingCorrection[j] *= factor;
}

// A scale factor only exists for a positive, finite mean.
bool usableMean(float mean) { return std::isfinite(mean) && mean > 0.0f; }

}  // namespace

double adfpga_abs(double x) { return std::fabs(x); }

int TAVO_ADFPGA_2_getSignalStatistics(TAVO_ADFPGA* board, int stage, float* meanA, float* minA, float* maxA,
                                      float* meanB, float* minB, float* maxB) {
  // The board has nine FIFOs; beyond them the time-out would overflow too.
  if (stage < 0 || stage >= TAVO_ADFPGA_STAGES) return kScpiDataOutOfRange;
  // Held for the whole exchange; the wrappers and this function each open one, so they nest when
  // called through them.
  Activity activity(board);
  const uint32_t timeout_us = statisticsTimeout(stage);
  // Zero-filled so a short or failed reception never leaves indeterminate bytes, though such a
  // record is rejected anyway.
  uint8_t record[kStatisticsBytes] = {};
  int32_t got = 0;
  // Listening is set up before the command is sent, and the close further down runs on every path,
  // including when listening itself failed.
  int rc = TAVO_ADFPGA_listenSsc_nonrt(board, kStatisticsBytes, timeout_us);
  if (rc == 0) rc = TAVO_ADFPGA_fpgaCommandF(board, "bfifo%dm100", stage);
  if (rc == 0) {
    rc = TAVO_ADFPGA_receiveAll(board, record, kStatisticsBytes, &got, 1);
    if (rc != 0) {
      char second[128];
      // The log names the board's former command; kept as the log's readers know it.
      snprintf(second, sizeof second, "TAVO_ADFPGA_2_getSignalStatistics(): Command bfifo%dm125, tmo_us %u\n\n", stage,
               timeout_us);
      TAVO_ADFPGA_logTimeout("TAVO_ADFPGA_2_getSignalStatistics(): FPGA data reception timed out\n", second, 1);
    } else if (got < kStatisticsBytes) {
      // Cancelled or cut short: the record is not the board's answer.
      rc = kScpiExecutionError;
    }
  }
  TAVO_ADFPGA_closeSsc(board);
  if (rc != 0) return rc;
  // Each value is four little-endian bytes copied bit for bit into a float, in the order meanA,
  // minA, maxA, meanB, minB, maxB; memcpy keeps the reinterpretation within defined behaviour.
  float v[6];
  for (int i = 0; i < 6; ++i) {
    const uint32_t w = uint32_t(record[4 * i]) | uint32_t(record[4 * i + 1]) << 8 | uint32_t(record[4 * i + 2]) << 16 |
                       uint32_t(record[4 * i + 3]) << 24;
    std::memcpy(&v[i], &w, sizeof w);
  }
  float* out[6] = {meanA, minA, maxA, meanB, minB, maxB};
  // Null outputs are skipped, which is what lets the mean and max helpers ask for only two values.
  for (int i = 0; i < 6; ++i)
    if (out[i]) *out[i] = v[i];
  return 0;
}

int TAVO_ADFPGA_2_getMeanAmplitude(TAVO_ADFPGA* board, float* meanA, float* meanB) {
  // Both helpers always read stage 3 and take one full record per call.
  return TAVO_ADFPGA_2_getSignalStatistics(board, 3, meanA, nullptr, nullptr, meanB, nullptr, nullptr);
}

int TAVO_ADFPGA_2_getMaxAmplitude(TAVO_ADFPGA* board, float* maxA, float* maxB) {
  return TAVO_ADFPGA_2_getSignalStatistics(board, 3, nullptr, nullptr, maxA, nullptr, nullptr, maxB);
}

int TAVO_ADFPGA_2_FMNoiseAutoscaling(TAVO_ADFPGA* board, double* offsetA, double* offsetB) {
  if (!offsetA || !offsetB) return kScpiExecutionError;
  // Reset first so the factors of an earlier run do not compound with this one.
  std::fill(std::begin(board->scalingCorrection), std::end(board->scalingCorrection), 1.0);
  TAVO_ADFPGA_ADC_setOutputMode2Complement(board);
  int rc = TAVO_ADFPGA_fpgaCommandsImmediate(board, "muxr,muxsf,muxe");
  if (rc == 0) rc = sendChannel(board);
  Statistics s{};
  // A zero offset selects the automatic path; any other value selects fixed scaling from the given
  // offsets.
  if (*offsetA == 0.0) {
    for (int i = 0; i < kAutoStages && rc == 0; ++i) {
      rc = statistics(board, i, &s);
      if (rc != 0) break;
      // Only the first stage's raw means, taken before any offset is sent, are reported back as
      // the offsets.
      if (i == 0) {
        *offsetA = s.meanA;
        *offsetB = s.meanB;
      }
      // The offset is the negated mean divided by the stage's divisor, so at stage 0, whose
      // divisor is 1, a mean of 0.002 becomes an offset of -0.002.
      rc = sendOffsets(board, i, -double(s.meanA) / kOffsetDivisor[i], -double(s.meanB) / kOffsetDivisor[i], false);
      // Measured again so the peak reflects the signal with its offset already cancelled.
      if (rc == 0) rc = statistics(board, i, &s);
      if (rc != 0) break;
      // Twice the largest magnitude over both channels, so both channels share one level: extremes
      // of -0.004 and 0.003 give a peak of 0.008 and level 3.
      const double peak = 2.0 * std::max({adfpga_abs(s.minA), adfpga_abs(s.maxA), adfpga_abs(s.minB), adfpga_abs(s.maxB)});
      const GainLevel g = levelFor(peak);
      // The printed value is 1/sqrt(factor), for example 64 for factor 1/4096.
      printd("stage%d scaling %f\n", i, 1.0 / std::sqrt(g.factor));
      rc = sendLevel(board, i, g.level);
      // The corrections follow the levels the board took.
      if (rc == 0) multiplyCorrections(board, i, g.factor);
    }
  } else {
    printd("############################ fixed scaling\n");
    if (rc == 0) rc = statistics(board, 0, &s);
    // The given offsets are multiplied by kFixedOffsetFactor and divided by stage 0's divisor; an
    // offset of 1000 becomes -8e-6.
    if (rc == 0)
      rc = sendOffsets(board, 0, *offsetA * kFixedOffsetFactor / kOffsetDivisor[0],
                       *offsetB * kFixedOffsetFactor / kOffsetDivisor[0], true);
    if (rc == 0) rc = statistics(board, 0, &s);
    if (rc == 0) {
      // 64 is what the automatic path would print for level 3, since 1/sqrt(2^-12) is 2^6.
      printd("stage%d scaling %f\n", 0, kFixedPrintedScaling);
      rc = sendLevel(board, 0, kFixedLevel);
      if (rc == 0) multiplyCorrections(board, 0, kFixedFactor);
    }
  }
  // A last look at stage 2; neither its values nor its result count.
  if (rc == 0) statistics(board, 2, &s);
  return rc;
}

int TAVO_ADFPGA_2_AMNoiseAutoscaling(TAVO_ADFPGA* board, float* meanA, float* meanB, float* preMeanA, float* preMeanB,
                                     float* maxA, float* maxB, int stage, float gatingLevel, float offsetA,
                                     float offsetB) {
  if (!meanA || !meanB) return kScpiExecutionError;
  int rc = 0;
  // Both means zero asks for a fresh measurement; otherwise the caller's means are used and the
  // extra outputs are neither needed nor touched.
  if (*meanA == 0.0f && *meanB == 0.0f) {
    if (!preMeanA || !preMeanB || !maxA || !maxB) return kScpiExecutionError;
    TAVO_ADFPGA_ADC_setOutputMode2Complement(board);
    Statistics s{};
    rc = TAVO_ADFPGA_fpgaCommandsImmediate(board, "muxr");
    if (rc == 0) rc = sendChannel(board);
    if (rc == 0) rc = statistics(board, stage, &s);
    if (rc == 0) {
      *preMeanA = s.meanA;
      *preMeanB = s.meanB;
      rc = TAVO_ADFPGA_fpgaCommandsImmediate(board, "muxd,muxsa");
    }
    // Gating is only set up for a positive level; otherwise the second measurement runs without
    // it.
    if (rc == 0 && gatingLevel > 0) {
      char text[TAVO_ADFPGA_COMMANDF_MAX + 1];
      snprintf(text, sizeof text, "muxme,muxmt%f", double(gatingLevel));
      printd("pulse Gating: %s\n", text);
      rc = TAVO_ADFPGA_fpgaCommandsImmediate(board, text);
    }
    if (rc == 0) rc = statistics(board, stage, &s);
    if (rc == 0) {
      *meanA = s.meanA;
      *meanB = s.meanB;
      *maxA = s.maxA;
      *maxB = s.maxB;
      rc = TAVO_ADFPGA_fpgaCommandsImmediate(board, "muxd");
    }
    if (rc != 0) return rc;
  }
  const float a = *meanA;
  const float b = *meanB;
  // The quotient of a mean at or below 0 is no scale the board can use.
  if (!usableMean(a) || !usableMean(b)) return kScpiExecutionError;
  float scaleA = 1.0f;
  float scaleB = 1.0f;
  // The channel with the larger mean is scaled down to the other and its offset follows: means 2
  // and 1 give scaleA 0.5 and scaleB 1, with offsetA halved.
  if (b < a) {
    scaleA = b / a;
    offsetA *= scaleA;
  } else {
    scaleB = a / b;
    offsetB *= scaleB;
  }
  rc = TAVO_ADFPGA_fpgaCommandF(board, "muxas%8.6f,muxbs%8.6f", double(scaleA), double(scaleB));
  // Stage 0 offsets are sent only when both, after scaling, are non-zero; a zero on either side
  // leaves the stage's offsets as they were.
  if (rc == 0 && offsetA != 0.0f && offsetB != 0.0f)
    rc = TAVO_ADFPGA_fpgaCommandF(board, "filt0ao%8.6f,filt0bo%8.6f", double(offsetA), double(offsetB));
  if (rc == 0) rc = TAVO_ADFPGA_fpgaCommandsImmediate(board, "muxd");
  return rc;
}

int TAVO_ADFPGA_FMNoiseAutoscaling(TAVO_ADFPGA* board, double* offsetA, double* offsetB) {
  // Boards below version 3 reject the command instead of running the version 2 sequence.
  if (board->version < 3) return kScpiUndefinedHeader;
  Activity activity(board);
  return TAVO_ADFPGA_2_FMNoiseAutoscaling(board, offsetA, offsetB);
}

int TAVO_ADFPGA_AMNoiseAutoscaling(TAVO_ADFPGA* board, float* meanA, float* meanB, float* preMeanA, float* preMeanB,
                                   float* maxA, float* maxB, int stage, float gatingLevel, float offsetA,
                                   float offsetB) {
  if (board->version < 3) return kScpiUndefinedHeader;
  Activity activity(board);
  return TAVO_ADFPGA_2_AMNoiseAutoscaling(board, meanA, meanB, preMeanA, preMeanB, maxA, maxB, stage, gatingLevel,
                                          offsetA, offsetB);
}
