// The FM-noise run: the AM run's front end on the FM path, FM autoscaling
// before every capture, and the FM spectra turned into phase noise.
#include "measure/modes/fn_measure.h"
#include "foundation/scpi_errors.h"

#include <pthread.h>

#include <algorithm>
#include <cmath>

#include "foundation/printd.h"
#include "measure/modes/an_measure.h"
#include "measure/steps/measure_acquisition.h"
#include "measure/core/measure_call.h"
#include "measure/core/measure_config.h"
#include "measure/core/measure_data.h"
#include "measure/dsp/measure_statistics.h"
#include "measure/modes/pn_measure.h"
#include "platform/clock.h"

namespace {

// Runs the FM-noise measurement. After the shared begin, measureFrequencyNoise sets the IF, fixed
// or from the dither table, and sets attenuation. It probes IF levels with the AM autoscaling to
// choose an LNA gain. Then, for every average and repeat, it runs FM autoscaling, a capture and a
// nearest-bin accumulation. fn_calcOutputArrays turns the accumulators into a running mean in dB
// and then into phase noise. With dither, each step makes two captures at different table offsets.
// fnMeasureFull resets the shared state, wraps the acquisition and stores the result code.
constexpr int kNoRegisters = kScpiUndefinedHeader;
constexpr double kFloorDb = -300.0;
constexpr double kDiscriminatorDb = 9.03;

// Non-positive inputs map to -300 dB instead of -inf, so the averages stay finite.
double db10(double x) { return x > 0.0 ? 10.0 * std::log10(x) : kFloorDb; }

// The answer of a measuring AM autoscaling call (the board measures only
// while both amplitudes are 0 on entry).
struct Scaling {
  float ampA = 0, ampB = 0, offA = 0, offB = 0, maxA = 0, maxB = 0;
};

int autoscale(Device* d, Scaling* s, int stage) {
  *s = Scaling{};
  return measure_call(Device_AMNoiseAutoscaling, kNoRegisters, d, &s->ampA, &s->ampB, &s->offA, &s->offB, &s->maxA,
                      &s->maxB, stage, 0.0f, 0.0f, 0.0f);
}

// FM autoscaling, capture and accumulation of one capture; 0 or the error.
int capture(Device* d, double* accRe, double* accIm, bool second) {
  double fa = 0.0, fb = 0.0;
  int rc = measure_call(Device_FMNoiseAutoscaling, kNoRegisters, d, &fa, &fb);
  printd("measureFrequencyNoise  freqA: %f, freqB: %f Hz\n", fa * 1.25e8, fb * 1.25e8);
  if (rc != 0) {
    printd("measureFrequencyNoise() Error: Device_FMNoiseAutoscaling() failed \n");
    return rc;
  }
  printTime(second ? "completed Device_FMNoiseAutoscaling meas2" : "completed Device_FMNoiseAutoscaling meas1", 1);
  // A stop request between autoscaling and capture returns 0 without accumulating; the caller then
  // checks the flag itself and leaves.
  if (meas_data.stopRequested) return 0;
  rc = measure_call(Device_captureFdSamplesFMNoise, kNoRegisters, d);
  if (rc != 0) {
    printd("Error: Device_captureFdSamplesFMNoise failed in measureFrequencyNoise()\n");
    return rc;
  }
  printTime(second ? "completed data acquisition meas2" : "completed data acquisition meas1", 1);
  int error = 0;
  fn_subsampleFdBuffer(d, accRe, accIm, meas_data.points, &error);
  if (error != 0) {
    printd("Error: Device_captureFdSamplesFMNoise failed in fn_subsampleFdBuffer()\n");
    return error;
  }
  return 0;
}

}  // namespace

// Points are walked from the highest offset down. Each stage takes points down to its lower edge
// p.lower[s], and the last stage takes whatever remains, so stage 0 serves the highest band. A
// buffer read error ends the whole pass.
void fn_subsampleFdBuffer(Device* d, double* accRe, double* accIm, int points, int* error) {
  const float* axis = meas_data.offsets;
  const StageTable& p = meas_data.stages;
  int j = std::min(points, meas_data.points) - 1;
  const int stages = std::clamp(p.count, 0, STAGE_TABLE_SIZE);
  for (int s = 0; s < stages && j >= 0; ++s) {
    void* raw = nullptr;
    int err = 0;
    const int bytes = measure_call(Device_getPhaseNoiseFdBuffer, 0, d, s, &raw, &err);
    if (err != 0) {
      if (error) *error = err;
      return;
    }
    const float* pt = static_cast<const float*>(raw);
    // Each bin is a float pair (re, im) of 8 bytes, so last is the final complex index.
    const int last = bytes / 8 - 1;
    const double fs = measure_call(Device_getFdSamplingFreq, 0.0, d, s);
    const uint32_t n = measure_call(Device_getFdSamplesCount, uint32_t(0), d, s);
    // Example: fs = 1000 Hz and n = 513 give 1.024 bins per Hz, so 100 Hz rounds to bin 102.
    const double scale = fs > 0.0 && n > 1 ? 2.0 * double(n - 1) / fs : 0.0;
    const double correction = measure_call(Device_getFdStageScalingCorrection, 1.0, d, s);
    const bool lastStage = s == stages - 1;  // takes every point left
    for (; j >= 0 && (lastStage || double(axis[j]) >= p.lower[s]); --j) {
      // A missing buffer still consumes its points, leaving their accumulators unchanged.
      if (!pt || last < 0) continue;
      const int k = int(std::clamp(std::trunc(double(axis[j]) * scale + 0.5), 0.0, double(last)));
      accRe[j] += double(pt[2 * k]) * correction;
      accIm[j] += double(pt[2 * k + 1]) * correction;
    }
  }
}

void fn_calcOutputArrays(Device* d, int ditherMode, int average, int step, double fs0) {
  const int points = meas_data.points;
  // step + 1 is the number of steps summed since the last clear, so dividing by it gives the mean
  // per step.
  const double n = double(step + 1);
  const double a = double(average);
  const bool dither = ditherMode != AN_IF_DITHER_OFF;
  printd(dither ? "fn_calcOutputArrays AN IF DITHER ON\n" : "fn_calcOutputArrays AN_IF_DITHER_OFF\n");
  for (int j = 0; j < points; ++j) {
    const double re0 = meas_data.accum1Re[j], im0 = meas_data.accum1Im[j];
    double m, q;
    if (!dither) {
      m = db10(std::hypot(re0, im0) / n);
      q = db10(std::fabs(im0) / n);
    } else {
      const double re1 = meas_data.accum2Re[j], im1 = meas_data.accum2Im[j];
      // With dither, the smaller magnitude of the two captures is kept per point, so a component
      // seen at only one IF setting does not raise the trace.
      m = db10(std::min(std::hypot(re0, im0), std::hypot(re1, im1)) / n);
      q = db10(std::min(std::fabs(im0), std::fabs(im1)) / n);
    }
    // This is a running mean over averages; for example, a = 3, old -100 and new -96 give (3·-100
    // - 96)/4 = -99.
    meas_data.prelimMagnitude[j] = float((a * meas_data.prelimMagnitude[j] + m) / (a + 1.0));
    meas_data.prelimImag[j] = float((a * meas_data.prelimImag[j] + q) / (a + 1.0));
  }
  const int p = measure_call(Device_getPrescaler, 1, d);
  const double prescalerDb = p > 0 ? 20.0 * std::log10(double(p)) : 0.0;
  printd("fn_calcOutputArrays: Prescaler = %d, prescaler_factor_dB = %f\n", p, prescalerDb);
  for (int j = 0; j < points; ++j) {
    const double f = double(meas_data.offsets[j]);
    // Frequency noise to phase noise: divided by f^2 (relative to fs0).
    const double k = f > 0.0 && fs0 > 0.0 ? 20.0 * std::log10(fs0 / f) + prescalerDb - kDiscriminatorDb : 0.0;
    // Example: fs0 = 1000 Hz, f = 100 Hz and p = 1 give k = 20 - 9.03 = 10.97 dB, added to both
    // traces; an f or fs0 of 0 adds nothing.
    meas_data.resultTrace[j] = float(double(meas_data.prelimMagnitude[j]) + k);
    meas_data.resultImagTrace[j] = float(double(meas_data.prelimImag[j]) + k);
  }
}

int measureFrequencyNoise(Device* d) {
  PnMeasurementConfig& c = *configPNPtr;
  const FnMeasurementConfig& fn = configFN;
  const int mode = fn.ifDitherMode;
  const bool dither = mode != AN_IF_DITHER_OFF;
  an_measure_setCenterFreq(d, c.carrierFrequency);
  prepareOutputArrays(d, &meas_data.stages);
  measure_call(Device_setLnaGain, -1, d, 0);
  // Without dither, the fixed offsets and tune voltages from the FN configuration apply. With
  // dither, the table row is redrawn (redraw 1) and the signedSet-1 set is applied.
  if (!dither)
    an_measure_setIFFreqOffset(d, fn.ifFrequencyA, fn.ifFrequencyB, fn.tuneVoltageA, fn.tuneVoltageB);
  else
    an_measure_setIFFreqFromDitherTable(d, mode, 1, 1, nullptr, nullptr);
  // Stage 3, no pulse, duty cycle 1.0; a failure here ends the run before any autoscaling.
  int rc = an_measure_adjustInputAttenuation_Analog3C(d, 3, 0, 1.0);
  if (rc != 0) return rc;

  Scaling s1, s2;
  rc = autoscale(d, &s1, 3);
  // With dither, the other table set is probed too, so the gain choice covers both IF settings;
  // without dither, the first answer stands for both.
  if (rc == 0 && dither) {
    an_measure_setIFFreqFromDitherTable(d, mode, 0, 0, nullptr, nullptr);
    rc = autoscale(d, &s2, 3);
  } else {
    s2 = s1;
  }
  if (rc != 0) {
    printd("measureFrequencyNoise() Error: Device_measureAMNoiseIFAmplitude() failed \n");
    return rc;
  }
  const double m = std::max({s1.ampA, s1.ampB, s2.ampA, s2.ampB});
  const double o = std::max({std::fabs(s1.offA), std::fabs(s1.offB), std::fabs(s2.offA), std::fabs(s2.offB)});
  printd("measureFrequencyNoise max_ampl: %f, max_abs_offset: %f\n", m, o);
  // Low power sets the status bit, but the run continues.
  if (m < 0.01) {
    printd("POWER TOO LOW! set status bit QUESTIONABLE_POWER->QUESTIONABLE_POWER_LOW\n");
    an_measure_setPowerBit(d, QUESTIONABLE_POWER_LOW, true);
  }
  // The largest amplitude plus the largest offset picks the gain. Example: m = 0.03 and o = 0.01
  // sum to 0.04, which is below 0.044375, so 24 dB is chosen.
  if (m + o < 0.044375) {
    measure_call(Device_setLnaGain, -1, d, 24);
    printd("Set VGA gain to 24dB (A = 16)\n");
  } else if (m + o < 0.1775) {
    measure_call(Device_setLnaGain, -1, d, 12);
    printd("Set VGA gain to 12dB. (A = 4)\n");
  } else {
    printd("VGA gain remains at 0dB\n");
  }
  // The last answer's amplitudes are non-zero, so the board only applies
  // its scales at stage 0.
  rc = measure_call(Device_AMNoiseAutoscaling, kNoRegisters, d, &s2.ampA, &s2.ampB, static_cast<float*>(nullptr),
                    static_cast<float*>(nullptr), static_cast<float*>(nullptr), static_cast<float*>(nullptr), 0, 0.0f,
                    0.0f, 0.0f);
  if (rc != 0) {
    printd("measureFrequencyNoise() Error: Device_measureAMNoiseIFAmplitude() failed \n");
    return rc;
  }
  printTime("completed FN mode autoscaling", 1);

  const int averages = c.iterations;
  // At least one step per average, even when the stage table says 0.
  const int repeat = std::max(meas_data.stages.repeat, 1);
  bool stopped = false;
  for (int a = 0; a < averages && !stopped; ++a) {
    for (int s = 0; s < repeat; ++s) {
      if (meas_data.stopRequested) {
        stopped = true;
        break;
      }
      // Capture 1 always uses the signedSet-1 set and capture 2 the other, with no redraw, so the
      // row drawn at set-up is reused throughout the run.
      if (dither) an_measure_setIFFreqFromDitherTable(d, mode, 0, 1, nullptr, nullptr);
      rc = capture(d, meas_data.accum1Re, meas_data.accum1Im, false);
      if (rc != 0) return rc;
      if (meas_data.stopRequested) {
        stopped = true;
        break;
      }
      if (!dither) {
        printd("AN_IF_DITHER_OFF\n");
      } else {
        printd("AN_IF_DITHER ON\n");
        an_measure_setIFFreqFromDitherTable(d, mode, 0, 0, nullptr, nullptr);
        rc = capture(d, meas_data.accum2Re, meas_data.accum2Im, true);
        if (rc != 0) return rc;
        if (meas_data.stopRequested) {
          stopped = true;
          break;
        }
      }
      // Stage 0's sampling frequency is the reference for the f^2 conversion; the lambda lets
      // saveStep invoke that conversion with this step's average and step.
      const double fs0 = measure_call(Device_getFdSamplingFreq, 0.0, d, 0);
      an_measure_saveStep(d, a, s, repeat, [&] { fn_calcOutputArrays(d, mode, a, s, fs0); });
    }
    // Clearing after each average makes the step + 1 divisor count only the steps within the
    // current average.
    an_measure_clearAccumulators();
  }
  if (stopped) printd("   > Measurement stopped\n");
  an_measure_clearAccumulators();
  return 0;
}

int fnMeasureFull(Device* d) {
  PnMeasurementConfig& c = *configPNPtr;
  resetTime();
  const uint64_t start = platform_clock_ns();
  clearTestSet();
  {
    pthread_mutex_lock(&meas_data.resultsLock);
    meas_data.spurCount = 0;
    meas_data.lockTime = 0;
    meas_data.stopRequested = 0;
    meas_data.points = 0;
    meas_data.prelimAverages = 0;
    meas_data.prelimCorrelations = 0;
    pthread_mutex_unlock(&meas_data.resultsLock);
  }
  // Without status registers, the function returns before resultCode is written, so the previous
  // run's code stays in place.
  if (!an_measure_setPowerBit(d, QUESTIONABLE_POWER_LOW, false)) return kNoRegisters;
  an_measure_setPowerBit(d, QUESTIONABLE_POWER_OVERLOAD, false);
  printd("fnMeasureFull: offsets %.1f..%.1f Hz, avg %d, corr %d, carrier %.6f MHz, dither %d\n", c.offsetStart,
         c.offsetStop, c.iterations, c.correlations, c.carrierFrequency / 1e6, configFN.ifDitherMode);
  printd(" configPNPtr->doFrequency = %d \n", c.autoFrequency);
  // Path 7 with am = false selects the FM variant of the shared begin. A non-zero code skips
  // acquisition but is still stored as the result.
  int code = an_measure_begin(d, 7, false);
  if (code == 0) {
    // A failed autoscaling, capture or buffer read is a failed run.
    if (const int rc = measureFrequencyNoise(d); rc != 0) {
      printd("fnMeasureFull: acquisition ended with %d\n", rc);
      code = ERR_MEASUREMENT_FAILED;
    }
    // Board A and 0 dB LNA gain are restored after every acquisition that started, whether it
    // failed or not.
    measure_call(Device_selectPhaseNoiseAlgBoardA, -1, d);
    measure_call(Device_setLnaGain, -1, d, 0);
    printTimeSince("all", start);
    meas_data.totalTime = double(platform_clock_ns() - start) * 1e-9;
  }
  pthread_mutex_lock(&meas_data.resultsLock);
  meas_data.resultCode = code;
  pthread_mutex_unlock(&meas_data.resultsLock);
  return code;
}

int fn_measure_getSpectrumFreq(Device* d, void** data) { return pn_measure_getSpectrumFreq(d, data); }
int fn_measure_getSpectrumData(Device* d, void** data) { return pn_measure_getSpectrumData(d, data); }
int fn_measure_getSpectrumImagData(Device* d, void** data) { return pn_measure_getSpectrumImagData(d, data); }
int fn_measure_getSpectrumPowerData(Device* d, void** data) { return pn_measure_getSpectrumPowerData(d, data); }

void registerFnMeasureFunctions(void) {
  // Besides the four getters, which forward to the phase-noise traces, this routine installs
  // fnMeasureFull as the FN procedure.
  measure_setProcedure(MEASUREMENT_MODE_FN, fnMeasureFull);
  Automeasure_getFnSpectrumFreq = fn_measure_getSpectrumFreq;
  Automeasure_getFnSpectrumData = fn_measure_getSpectrumData;
  Automeasure_getFnSpectrumImagData = fn_measure_getSpectrumImagData;
  Automeasure_getFnSpectrumPowerData = fn_measure_getSpectrumPowerData;
}
