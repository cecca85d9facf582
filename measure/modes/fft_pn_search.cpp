// The time-sample pipeline's carrier search: the beat's spectral line
// against each hint the analyzer is tuned to.
#include <fftw3.h>

#include <cmath>
#include <memory>
#include <vector>

#include "foundation/device_config_versions.h"
#include "foundation/device_fptrs.h"
#include "foundation/printd.h"
#include "foundation/scpi_errors.h"
#include "measure/dsp/fft_pn.h"
#include "measure/core/measure_call.h"
#include "measure/core/measure_config.h"
#include "measure/modes/pn_measure.h"

namespace {

constexpr int kSearchSamples = 4096;
constexpr int kSearchDivider = 8;
constexpr int kDcBins = 4;           // the window's main lobe around DC
constexpr double kMinBeatVolts = 0.01;
constexpr double kConfirmOffset = 200e3;  // Hz, well clear of the DC bins
constexpr int kOpenLoop = 1;
constexpr double kTuneCentre = 7.2;  // V

struct FftwFree {
  void operator()(void* p) const { fftw_free(p); }
};

void tune(Device* d, double hz) {
  if (!DEVICE_REGISTERED(Device_setFrequencyFixed) || !(hz > 0.0)) return;
  const vlfreq f = {int64_t(hz), 0};
  Device_setFrequencyFixed(d, &f);
}

}  // namespace

int pn_measure_checkBeat(Device* d, double* beatHz, double* lineVolts, double* beatVolts) {
  *beatHz = -1.0;
  if (lineVolts) *lineVolts = 0.0;
  if (beatVolts) *beatVolts = 0.0;
  uint16_t* s = nullptr;
  const int n = pn_measure_tavo8100_getSamples(d, 0, kSearchSamples, kSearchDivider, &s);
  const uint32_t base = measure_call(Device_getBaseSampleFrequency, uint32_t(0), d);
  if (n < 2 * kDcBins + 2 || base == 0) return 0;
  if (beatVolts) *beatVolts = pn_measure_getBeatAmplitude(s, n);
  const int bins = n / 2 + 1;
  std::unique_ptr<double[], FftwFree> in(static_cast<double*>(fftw_malloc(sizeof(double) * size_t(n))));
  std::unique_ptr<fftw_complex[], FftwFree> out(
      static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * size_t(bins))));
  if (!in || !out) return 0;
  std::vector<float> w(static_cast<size_t>(n));
  getWindowingWeights(w.data(), n);
  pn_measure_tavo8100_adc2voltArray(s, in.get(), n, true, w.data());
  fftw_plan plan = fftw_plan_dft_r2c_1d(n, in.get(), out.get(), FFTW_ESTIMATE);
  if (!plan) return 0;
  fftw_execute(plan);
  fftw_destroy_plan(plan);
  int peak = kDcBins;
  double best = -1.0;
  for (int k = kDcBins; k < bins; ++k) {
    const double m = std::hypot(out[k][0], out[k][1]);
    if (m > best) best = m, peak = k;
  }
  double sum = 0.0;
  for (float x : w) sum += x;
  const double amplitude = sum > 0 ? 2.0 * best / sum : 0.0;
  const double hz = double(peak) * double(base) / kSearchDivider / double(n);
  printd("pn_measure_checkBeat(): max %lf at %lf Hz (excluding DC tap)\n", amplitude, hz);
  if (lineVolts) *lineVolts = amplitude;
  if (!(amplitude >= kMinBeatVolts)) return 0;
  *beatHz = hz;
  return 1;
}

int pn_measure_fsearch_frequencySearch(Device* d) {
  PnMeasurementConfig& c = *configPNPtr;
  const double* hints = nullptr;
  const int count = pn_measure_searchHints(device_config_algVersionCode(), &hints);
  const uint32_t base = measure_call(Device_getBaseSampleFrequency, uint32_t(0), d);
  const double bin = double(base) / kSearchDivider / kSearchSamples;
  measure_call(Device_enableRf, -1, d);
  // Open loops with the references at their centre: the LO where it is set.
  for (int board : {1, 0}) {
    measure_call(board ? Device_selectPhaseNoiseAlgBoardB : Device_selectPhaseNoiseAlgBoardA, -1, d);
    measure_call(Device_selectPnLoopMode, -1, d, kOpenLoop);
    config_setTuneIntRefVoltage(d, kTuneCentre);
  }
  // A carrier at f shows, tuned to f - offset, a line at the offset; a line
  // elsewhere is no beat of a carrier at f (an image, or a beat beyond the
  // capture's band folded into it). The carrier to the bin, or -1.
  auto confirm = [&](double f) {
    if (!(f > kConfirmOffset)) return -1.0;
    tune(d, f - kConfirmOffset);
    double line = -1.0;
    if (!pn_measure_checkBeat(d, &line, nullptr, nullptr) || std::fabs(line - kConfirmOffset) > 2 * bin) return -1.0;
    return f - kConfirmOffset + line;
  };
  for (int i = 0; i < count; ++i) {
    const double h = hints[i];
    if (!(h > 0.0)) continue;  // "where the analyzer is set": the counter's, not ours
    printd("pn_measure_frequencySearch(): testing %lf Hz\n", h);
    tune(d, h);
    double beat = -1.0, level = 0.0, carrier = -1.0;
    if (pn_measure_checkBeat(d, &beat, nullptr, &level)) {
      for (const double candidate : {h + beat, h - beat})
        if ((carrier = confirm(candidate)) > 0.0) break;
      if (carrier > 0.0) printd("pn_measure_frequencySearch(): found %lf Hz (beat)\n", carrier);
    } else if (level >= kMinBeatVolts && (carrier = confirm(h)) > 0.0) {
      // The beat inside the DC bins: the carrier within a bin of the hint.
      printd("pn_measure_frequencySearch(): found %lf Hz (bin)\n", carrier);
    }
    if (carrier > 0.0) {
      c.carrierFrequency = carrier;
      tune(d, carrier);
      return 0;
    }
  }
  return kScpiExecutionError;
}

int pn_measure_startFrequencySearch(Device*) { return 0; }
int pn_measure_stopFrequencySearch(Device*) { return 0; }
