// The swept spectrum on channel B.
#include "measure/modes/spec_measure.h"
#include "foundation/scpi_errors.h"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "foundation/device_fptrs.h"
#include "foundation/printd.h"
#include "foundation/status_registers.h"
#include "measure/steps/measure_acquisition.h"
#include "measure/core/measure_call.h"
#include "measure/core/measure_config.h"
#include "measure/core/measure_data.h"
#include "measure/dsp/measure_statistics.h"
#include "platform/clock.h"
#include "platform/pthread_guard.h"

namespace {

// The LNA gain is set both before and after the stage setup, and it is printed in the
// configuration line.
constexpr double kIfGainDb = 10.0;
// This is the sample count each stage below the used one gets, along with zero correlations.
constexpr int kUnusedStagePoints = 64;
constexpr int kFullAttenuation = 63;

float* rawA() { return reinterpret_cast<float*>(meas_data.specRawA); }
float* rawB() { return reinterpret_cast<float*>(meas_data.specRawB); }
double* binTable() { return reinterpret_cast<double*>(meas_data.specScratch); }
// This is the number of float magnitudes a raw buffer holds; it caps `half`, and so the bin table
// too.
constexpr int kRawFloats = MEAS_SPEC_RAW_BYTES / int(sizeof(float));

void selectA(Device* d) { measure_call(Device_selectPhaseNoiseAlgBoardA, -1, d); }
void selectB(Device* d) { measure_call(Device_selectPhaseNoiseAlgBoardB, -1, d); }

void printConfiguration(double attenuation, double rbw) {
  const SpecMeasurementConfig& c = configSPEC;
  printd("SPECTRUM: reference level %.1f dBm, attenuation %.1f dB, start %.6f MHz, stop %.6f MHz, span %.6f MHz, "
         "RBW %.3f kHz, iterations %d, points %d, IF gain %.0f dB\n",
         c.referenceLevel, attenuation, c.freqStart / 1e6, c.freqStop / 1e6, (c.freqStop - c.freqStart) / 1e6,
         rbw / 1e3, c.iterations, c.points, kIfGainDb);
}

// One capture at the board-B offset `offset` (Hz from the tuned frequency):
// the magnitudes of the first `half` bins into `out`; bins the board did
// not deliver read 0.
void capture(Device* d, double fDut, double offset, int stage, int half, float* out) {
  selectB(d);
  measure_call(Automeasure_config_setFrequency, -1, d, fDut);
  // Each capture retunes to fDut and sets the offset on channel 2, so a chunk's two captures
  // differ only in that offset.
  measure_call(Device_setISFrequencyOffset, -1, d, 2, int(offset));
  const int rc = measure_call(Device_capturePhaseNoiseFdSamples, kScpiUndefinedHeader, d);
  // A failed capture is only printed, and the buffer is still read.
  if (rc != 0) printd("   > SPECTRUM capture answered %d\n", rc);
  void* raw = nullptr;
  const int bytes = measure_call(Device_getPhaseNoiseFdBuffer, 0, d, stage, &raw, static_cast<int*>(nullptr));
  const float* pt = static_cast<const float*>(raw);
  // Each bin is an interleaved float pair of 8 bytes, so 4096 bytes deliver 512 bins. A null
  // pointer or a negative size delivers none.
  const int delivered = pt ? std::max(bytes, 0) / 8 : 0;
  for (int k = 0; k < half; ++k) {
    const double re = k < delivered ? pt[2 * k] : 0.0, im = k < delivered ? pt[2 * k + 1] : 0.0;
    out[k] = float(std::sqrt(re * re + im * im));
  }
}

float toDb(float linear) {
  if (std::isnan(linear)) return linear;  // not reached yet in the first pass
  // Zero or negative magnitudes map to SPEC_FLOOR_DB instead of minus infinity.
  return linear > 0.0f ? float(10.0 * std::log10(double(linear))) : SPEC_FLOOR_DB;
}

// Under resultsLock.
void post(int passes, bool complete) {
  const bool requested = meas_data.specIterationRequested != 0;
  // Without a request, an incomplete pass is not converted, and specResult keeps its earlier
  // values.
  if (!complete && !requested) return;
  for (int i = 0; i < configSPEC.points; ++i) meas_data.specResult[i] = toDb(meas_data.specWorkA[i]);
  meas_data.specIterations = passes;
  // A waiter is signalled only when it asked for an iteration.
  if (requested) measure_postResult(&meas_data.specIterationRequested, false);
}

}  // namespace

int specMeasureFull(Device* d) {
  resetTime();
  const uint64_t started = platform_clock_ns();
  clearTestSet();
  {
    PthreadGuard results(&meas_data.resultsLock);
    meas_data.prelimAverages = 0;
    meas_data.stopRequested = 0;
    meas_data.points = 0;
  }
  DeviceStatusRegisters* regs = measure_call(Device_getStatusRegisters, static_cast<DeviceStatusRegisters*>(nullptr), d);
  // Without status registers the run ends before any device setting, with the counters already
  // cleared.
  if (!regs) return kScpiUndefinedHeader;
  statusregister_clearCondition(&regs->questionablePower, QUES_POWER_TOO_LOW);
  statusregister_clearCondition(&regs->questionablePower, QUES_POWER_TOO_HIGH);

  const SpecMeasurementConfig& c = configSPEC;
  const double freqStart = c.freqStart, freqStop = c.freqStop;
  const int iterations = c.iterations;
  // With 0 points the sweep loop never runs.
  const int points = std::clamp(c.points, 0, MEAS_MAX_SPEC_POINTS);
  const double attenuation = c.autoAttenuation ? c.derivedAttenuation : c.attenuation;
  const double rbw = spec_measure_getRBW();
  // An empty or inverted span ends the run before the device is touched.
  if (freqStart >= freqStop) return kScpiSettingsConflict;

  printConfiguration(attenuation, rbw);
  measure_call(Device_setLnaGain, -1, d, int(kIfGainDb));
  measure_call(Device_disablePreamplifier, -1, d);
  selectA(d);
  // A failing mute of board A ends the run with its code, before board B is set.
  if (const int muted = measure_call(Device_muteTAVOISOneChannel, -1, d); muted != 0) return muted;

  selectB(d);
  measure_call(Device_enableRf, -1, d);
  // The attenuation code is the dB value doubled and truncated, so 10.5 dB gives 21.
  const int code = int(2 * attenuation);
  measure_call(Device_setAttenuationIndexChannelAB, -1, d, 1, kFullAttenuation, code);
  measure_call(Device_setAttenuationIndexChannelAB, -1, d, 2, kFullAttenuation, code);
  selectB(d);

  // Each point covers `step` Hz. specFrequencies holds offsets from freqStart: 0..1 GHz over 100
  // points gives 0, 10 MHz, 20 MHz and so on.
  const double step = (freqStop - freqStart) / points;
  {
    PthreadGuard results(&meas_data.resultsLock);
    for (int i = 0; i < points; ++i) {
      meas_data.specFrequencies[i] = float(i * step);
      meas_data.specWorkB[i] = 0.0f;
      // NaN marks points not yet reached, and toDb passes it through.
      meas_data.specWorkA[i] = std::numeric_limits<float>::quiet_NaN();
      meas_data.specResult[i] = std::numeric_limits<float>::quiet_NaN();
    }
    meas_data.specIterations = 0;
  }

  const int k = spec_measure_getENBWVectIndex(spec_measure_getRequestedRBW());
  const int s = stageVect[size_t(k)];
  const int nfft = nfftVect[size_t(k)];
  const double fs = specStageRate[size_t(s)];
  // The requested RBW picks a table index that fixes the stage, the FFT size and thus the bin
  // width. For example, a 10 MHz stage rate with nfft 1024 gives df of about 9.77 kHz.
  const double df = fs / nfft;
  const int half = std::min(nfft / 2, kRawFloats);
  double* bin = binTable();
  for (int j = 0; j < half; ++j) bin[j] = j * df;
  // The usable bins per chunk are the stage bandwidth in bins minus 10. For example, 1 MHz / 9.77
  // kHz = 102.4 gives 92.
  const int n = int(specStageBandwidth[size_t(s)] / df - 10);
  const double spanChunk = n * df;
  // Adding one before truncation rounds up: 2.3 spans give 3 chunks, and an exact 2 also gives 3.
  const int chunks = int((freqStop - freqStart) / spanChunk + 1);
  printd("------------------------ FFT configuration ----------------------------------------\n");
  printd(" Stage: %d, NFFT: %d, NCORR: %d\n", s, nfft, 1);
  printd(" fs: %0.6f MHz, df: %0.6f MHz\n", fs / 1e6, df / 1e6);
  printd(" nSamplesChunk: %d, spanChunk: %0.6f MHz\n", n, spanChunk / 1e6);
  printd(" nChunks: %d\n", chunks);

  // Stages 0..s are enabled. The lower ones get no correlations and the token sample count, while
  // stage s gets one correlation and half the FFT.
  measure_call(Device_setFdStages, -1, d, s + 1);
  for (int below = 0; below < s; ++below) {
    measure_call(Device_setFdCorrelations, -1, d, below, 0);
    measure_call(Device_setFdSamplesCount, -1, d, below, kUnusedStagePoints);
  }
  measure_call(Device_setFdCorrelations, -1, d, s, 1);
  measure_call(Device_setFdSamplesCount, -1, d, s, nfft / 2);
  measure_call(Device_setFdChannelBOnly, -1, d);
  selectB(d);
  measure_call(Device_disableRfOneChannel, -1, d, 1);
  measure_call(Device_enableRfOneChannel, -1, d, 2);
  measure_call(Automeasure_config_setFrequency, -1, d, freqStart);
  measure_call(Device_setLnaGain, -1, d, int(kIfGainDb));
  measure_call(Device_disablePreamplifier, -1, d);

  // Reads a captured bin; indices outside the delivered half read 0.
  auto at = [half](const float* raw, int index) { return index >= 0 && index < half ? raw[index] : 0.0f; };

  int it = 0, p = 0;
  float peak = 0.0f;
  bool stopped = false;
  // When n is 0 or negative the loop never runs, so a stage bandwidth under 10 bins ends with no
  // passes.
  while (it < iterations && !stopped && points > 0 && n > 0) {
    for (int ch = 0; ch < chunks; ++ch) {
      if (meas_data.stopRequested) {
        printd("   > Measurement stopped\n");
        stopped = true;
        break;
      }
      const double fStart = freqStart + ch * spanChunk;
      const double fStop = fStart + (n - 1) * df;
      const double fDut = fStart + (n / 2) * df;
      const int r = std::rand() % 5 + 19;
      // Below 100 MHz both LOs sit above the chunk. Otherwise the second LO sits r bins below
      // fStart, and its bins read in the opposite direction.
      const bool low = fStart < 100e6;
      const double lo1 = fStop + 11 * df;
      const double lo2 = low ? fStop + r * df : fStart - r * df;
      printd("..... Chunk %d of %d, Iteration  %d of %d....................................................\n", ch + 1,
             chunks, it + 1, iterations);
      printd("      fStart %.6f MHz, fStop %.6f MHz, fDut %.6f MHz, LO1 %.6f MHz, LO2 %.6f MHz\n", fStart / 1e6,
             fStop / 1e6, fDut / 1e6, lo1 / 1e6, lo2 / 1e6);
      capture(d, fDut, lo1 - fDut, s, half, rawA());
      capture(d, fDut, lo2 - fDut, s, half, rawB());

      for (int j = 0; j < n && p < points; ++j) {
        // Both captures are read at the indices that line up with fStart + j*df, reversed for an
        // LO above the chunk.
        const float a = at(rawA(), n + 10 - j);
        const float b = low ? at(rawB(), r - 1 + n - j) : at(rawB(), r + j);
        // Taking the smaller of the two readings suppresses a response that shows in only one
        // capture. The largest such minimum is held until a point closes.
        peak = std::max(peak, std::min(a, b));
        const double f = fStart + (j < half ? bin[j] : j * df) - df / 2;
        bool closed = false;
        // A point closes when f passes its upper edge, its offset plus half a step. Several points
        // can close on one bin, each taking the same peak.
        while (p < points && f >= freqStart + meas_data.specFrequencies[p] + step / 2) {
          meas_data.specWorkB[p] += float(rbw * peak);
          // specWorkB sums rbw*peak over the passes, and specWorkA divides that sum by the passes
          // so far, it+1.
          meas_data.specWorkA[p] = meas_data.specWorkB[p] / float(it + 1);
          ++p;
          closed = true;
        }
        if (closed) peak = 0.0f;
      }
      const bool lastChunk = ch == chunks - 1;
      if (lastChunk && p < points) {
        // The bins of the sweep can end short of the last points' upper
        // edges; they take the nearest bins, else the pass would never end.
        for (; p < points; ++p) {
          meas_data.specWorkB[p] += float(rbw * peak);
          meas_data.specWorkA[p] = meas_data.specWorkB[p] / float(it + 1);
        }
        peak = 0.0f;
      }
      // A pass ends only after the last chunk has filled every point; then p restarts and the pass
      // count rises.
      if (lastChunk && p >= points) {
        p = 0;
        ++it;
      }

      const bool complete = it >= iterations;
      const bool ending = complete || meas_data.stopRequested;
      // The final pass, the one before it and a stop post under a blocking lock. Other chunks only
      // try the lock, and they skip posting while a reader holds it.
      if (complete || it == iterations - 1 || ending) {
        PthreadGuard results(&meas_data.resultsLock);
        // Passing `ending` makes a stop convert the results even without a request.
        post(it, ending);
      } else if (pthread_mutex_trylock(&meas_data.resultsLock) == 0) {
        post(it, false);
        pthread_mutex_unlock(&meas_data.resultsLock);
      } else {
        printd("     > not saving preliminary results because data are being accessed by user.\n");
      }
      if (complete) break;
    }
  }

  printConfiguration(attenuation, rbw);
  printd("SPECTRUM: %d passes in %.3f s\n", it, double(platform_clock_ns() - started) * 1e-9);
  selectA(d);
  // Board A is unmuted at the end, after a stop too, and that call's code is the run's result.
  return measure_call(Device_unmuteTAVOISOneChannel, -1, d);
}

int spec_measure_getIteration(Device*) {
  PthreadGuard results(&meas_data.resultsLock);
  return meas_data.specIterations;
}

int spec_measure_getSpectrum(Device*, int index, void** buffer) {
  printd("spec_measure_getSpectrum, bufIndex: %d\n", index);
  PthreadGuard results(&meas_data.resultsLock);
  switch (index) {
    case 0:
      if (buffer) *buffer = meas_data.specResult;
      // Sizes are in bytes, 4 per float point. Indices 1 and 2 give the raw captures, and any
      // other index gives 0.
      return configSPEC.points * 4;
    case 1:
      if (buffer) *buffer = meas_data.specRawA;
      return MEAS_SPEC_RAW_BYTES;
    case 2:
      if (buffer) *buffer = meas_data.specRawB;
      return MEAS_SPEC_RAW_BYTES;
    default: return 0;
  }
}

int spec_measure_getFrequencies(Device*, void** buffer) {
  PthreadGuard results(&meas_data.resultsLock);
  if (buffer) *buffer = meas_data.specFrequencies;
  return configSPEC.points * 4;
}

int spec_measure_waitForMeasurement(Device*, int wantEnd) {
  return measure_waitForResult(wantEnd, &meas_data.specIterationRequested, -1, false, -1);
}

int spec_measure_timedWaitForMeasurement(Device*, int wantEnd, int timeoutMs) {
  // Negative timeouts are raised to 0.
  return measure_waitForResult(wantEnd, &meas_data.specIterationRequested, -1, false, std::max(timeoutMs, 0));
}

void registerSpecMeasureFunctions(void) {
  // These are the SPEC getters, the waits and the SPEC procedure in the measurement tables.
  Automeasure_getSPECIteration = spec_measure_getIteration;
  Automeasure_getSPECFrequency = spec_measure_getFrequencies;
  Automeasure_getSPECSpectrum = spec_measure_getSpectrum;
  Automeasure_waitForSPECMeasurement = spec_measure_waitForMeasurement;
  Automeasure_timedWaitForSPECMeasurement = spec_measure_timedWaitForMeasurement;
  measure_setProcedure(MEASUREMENT_MODE_SPEC, specMeasureFull);
}
