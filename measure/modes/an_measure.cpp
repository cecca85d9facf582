// The AM-noise run: search, power and overload, AM path, IF offsets,
// attenuation, three-pass autoscaling, then nearest-bin accumulation of the
// board's AM spectra scaled by the carrier level.
#include "measure/modes/an_measure.h"
#include "foundation/scpi_errors.h"

#include <pthread.h>

#include <algorithm>
#include <cmath>

#include "foundation/device_config.h"
#include "foundation/printd.h"
#include "foundation/status_registers.h"
#include "foundation/vlstuff_util.h"
#include "measure/steps/measure_acquisition.h"
#include "measure/core/measure_call.h"
#include "measure/core/measure_config.h"
#include "measure/core/measure_data.h"
#include "measure/settings/measure_mode.h"
#include "measure/dsp/measure_spurs.h"
#include "measure/dsp/measure_statistics.h"
#include "measure/modes/pn_measure.h"
#include "platform/clock.h"
#include "platform/pthread_guard.h"

// table_row picks the row and the set flag of an_measure_setIFFreqFromDitherTable picks the
// column. Each set holds IF A and IF B in Hz, which are added to the carrier-dependent base, then
// tune voltages A and B.
const double AN_IF_dither_table[AN_IF_DITHER_ROWS][2][4] = {
    {{50386042.82797917, 50454214.18064893, 12.5484409877, 2.1843957065}, {51692394.4248831, 50346189.14425298, 12.7530211017, 11.7518453008}},
    {{51737354.92728404, 50600397.09121206, 7.4866672114, 2.4267911589}, {50690625.797391415, 50701210.692729115, 10.9398224259, 12.3078293606}},
    {{51236100.997802965, 51257499.77353716, 6.3819744951, 8.8912324545}, {50353402.07576659, 51731975.440495804, 3.007866955, 12.2408472371}},
    {{50475153.77499351, 51545632.86595607, 10.2212992902, 8.1950898705}, {50350149.94660515, 50377207.34327797, 4.9412342531, 10.2739432659}},
    {{51730872.139833696, 50411104.95345127, 6.9564163831, 5.5047795644}, {50299097.138903104, 50314860.17400255, 9.9474137073, 5.0357071777}},
    {{51358290.14740002, 51527073.96953251, 10.4925180328, 2.1070663776}, {50294086.990224674, 51562331.19587712, 6.4599838089, 5.3534176489}},
    {{51368832.20738859, 51481004.565934926, 4.1690091199, 9.7808354127}, {50350283.98790595, 51508354.34359554, 3.2202114032, 4.9180118256}},
    {{51383778.7746283, 50283636.145527355, 11.6035898772, 8.9637446875}, {50708501.81977464, 50641708.12589582, 5.6544041558, 12.7689655498}},
    {{51117198.453748554, 51102362.871594995, 4.9632798607, 6.3077449332}, {51544372.07566618, 50481498.097610265, 8.3166918016, 2.1496246441}},
    {{50431797.37151029, 51675927.23184126, 12.5641592198, 5.4682318738}, {50402585.759711154, 50308885.752070576, 7.2677477884, 9.2500776298}},
    {{50405372.59680603, 51710470.22744644, 5.1417686634, 10.4059453671}, {50890887.23781081, 50754957.58745904, 7.4063668854, 5.3296442297}},
    {{50359215.22403482, 50399847.92580729, 6.487122342, 12.5437292443}, {51672809.75214758, 50344464.77235354, 2.4450456179, 11.5186988398}},
    {{50538880.39841026, 50439536.9564961, 9.1956915138, 2.3846314676}, {50336529.797889456, 51464226.35357342, 4.3146918098, 3.2540279837}},
    {{51572601.36100902, 50459508.075306386, 11.1830016924, 2.3188106569}, {50337053.55130859, 50366670.45477536, 2.7598349802, 5.3058172932}},
    {{51700509.96016655, 50272386.165080674, 11.3454759035, 3.6420257022}, {50283923.235724814, 50342583.398645036, 4.5126868873, 7.3828000571}},
    {{50481047.57786312, 51698946.87380157, 11.4736874649, 8.5053529012}, {50718535.507529706, 50906327.406700365, 11.7430233868, 4.1387068693}},
    {{51146260.92971358, 51257401.25230447, 7.1595664601, 12.3428812191}, {50369885.434165835, 51744375.62988291, 6.6493207286, 8.1806745556}},
    {{51062157.70137654, 50937545.05777084, 6.4054180707, 9.5313827571}, {50314247.13060918, 51474062.21774843, 2.4728948755, 9.6528273709}},
    {{51326287.84415698, 51442855.00619785, 11.3594921035, 7.7866308023}, {51478547.785187244, 50350048.83439435, 2.6872379267, 11.8522359221}},
    {{51743668.06599497, 50313797.01699689, 10.7534699615, 5.5765008417}, {51634123.40432471, 51740019.80741563, 6.7124138652, 4.6830986523}},
};

// Current dither row, kept across calls; modes other than AN_IF_DITHER_RANDOM reset it to 0.
int table_row = 0;

namespace {

constexpr int kSearchFailed = kScpiExecutionError;
constexpr int kNoRegisters = kScpiUndefinedHeader;
constexpr double kFloorDb = -300.0;  // the log of a non-positive value
// Level reported for a non-positive amplitude.
constexpr double kNoLevelDb = -100.0;

// Power and amplitude ratios to dB, floored instead of taking the log of zero or a negative value.
double db10(double x) { return x > 0.0 ? 10.0 * std::log10(x) : kFloorDb; }
double db20(double amplitude) { return amplitude > 0.0 ? 20.0 * std::log10(amplitude) : kNoLevelDb; }

// Input-level targets of ALG 3C: the first row whose limit lies above the carrier.
struct LevelTarget {
  float below;  // Hz
  float dbfs;
};
// Rows 0 to 2 serve DUT path 0 and rows 3 to 7 every other path; a carrier above its group's
// limits falls back to the group's last row.
constexpr LevelTarget kTargets[] = {{90e6f, -15}, {500e6f, -6}, {1.3e9f, -9}, {1.6e9f, -14},
                                    {4.2e9f, -9}, {5e9f, -18},  {17e9f, -10}, {50e9f, -14}};
constexpr double kTargetMargin = 4.0;

// Example: path 0 at 300 MHz passes row 0 (90 MHz) and takes row 1, giving -6 - 4 = -10 dBFS. Path
// 0 at 800 MHz takes the fallback row 2, giving -13 dBFS.
double targetDbfs(int dutPath, double carrier, int* rowOut) {
  int row;
  if (dutPath == 0) {
    row = 2;
    for (int r = 0; r < 2; ++r)
      if (carrier < double(kTargets[r].below)) {
        row = r;
        break;
      }
  } else {
    row = 7;
    for (int r = 3; r < 8; ++r)
      if (carrier < double(kTargets[r].below)) {
        row = r;
        break;
      }
  }
  *rowOut = row;
  return double(kTargets[row].dbfs) - kTargetMargin;
}

// One autoscaling's answer.
struct Scaling {
  // Filled by the board: mean amplitudes, offsets and peak amplitudes of both channels. level()
  // takes the weaker channel, e.g. 0.1 and 0.05 give min(-20, -26.02) + 3 = -23.02 dB.
  float ampA = 0, ampB = 0, offA = 0, offB = 0, maxA = 0, maxB = 0;
  // Carrier level (dB) the captures are scaled by.
  double level() const { return std::min(db20(ampA), db20(ampB)) + 3.0; }
};

// Measuring autoscaling: the board measures only while both amplitudes are
// 0 on entry.
int autoscale(Device* d, Scaling* s, int stage, float threshold) {
  *s = Scaling{};
  // Zero fixed offsets; the reset above makes the board measure instead of reapply.
  return measure_call(Device_AMNoiseAutoscaling, kNoRegisters, d, &s->ampA, &s->ampB, &s->offA, &s->offB, &s->maxA,
                      &s->maxB, stage, threshold, 0.0f, 0.0f);
}

// Applies the scales of an earlier answer (non-zero amplitudes) with fixed
// offsets.
int reapply(Device* d, Scaling* s, int stage, float threshold, float fixedA, float fixedB) {
  // Unlike autoscale, *s keeps its amplitudes, so the board applies the earlier scaling.
  return measure_call(Device_AMNoiseAutoscaling, kNoRegisters, d, &s->ampA, &s->ampB, &s->offA, &s->offB, &s->maxA,
                      &s->maxB, stage, threshold, fixedA, fixedB);
}

const StageTable& plan() { return meas_data.stages; }

}  // namespace

bool an_measure_setPowerBit(Device* d, unsigned bit, bool set) {
  // Returns false when the device has no status registers; anMeasureFull aborts on that.
  DeviceStatusRegisters* regs = measure_call(Device_getStatusRegisters, static_cast<DeviceStatusRegisters*>(nullptr), d);
  if (!regs) return false;
  if (set)
    statusregister_setCondition(&regs->questionablePower, bit);
  else
    statusregister_clearCondition(&regs->questionablePower, bit);
  return true;
}

void an_measure_clearAccumulators(void) {
  // Clamped so a negative or oversized point count never writes out of range; missing accumulators
  // are skipped.
  const int n = std::clamp(meas_data.points, 0, MEAS_MAX_POINTS);
  for (double* acc : {meas_data.accum1Re, meas_data.accum1Im, meas_data.accum2Re, meas_data.accum2Im})
    if (acc) std::fill(acc, acc + n, 0.0);
}

// ---- Front end --------------------------------------------------------------------------

int an_measure_adjustInputAttenuation_Analog3AB(Device* d) {
  // Preamp switching for ALG 3A/3B only, with a 0.5 dB hysteresis. In PN or INTN mode at 1 GHz, t
  // = 5, so 4.8 dBm enables the preamp, 5.6 dBm disables it and 5.3 dBm changes nothing.
  if (!device_config_usesTAVO_ALG_3A() && !device_config_usesTAVO_ALG_3B()) return 0;
  const double f = configPNPtr->carrierFrequency;
  const double power = configPNPtr->carrierPower;
  double t;
  if (measurement_mode == MEASUREMENT_MODE_PN || measurement_mode == MEASUREMENT_MODE_INTN)
    t = f > 9e9 ? 13 : f > 5e9 ? 8 : f > 600e6 ? 5 : f > 300e6 ? -4 : -6;
  else
    t = f > 10e9 ? 2 : f > 5e9 ? -1 : f > 1e9 ? -3 : -4;
  if (power < t) {
    printd("\tan_measure_adjustInputAttenuation: ENABLE PREAMP\n");
    measure_call(Device_enablePreamplifier, -1, d);
  } else if (power > t + 0.5) {
    printd("\tan_measure_adjustInputAttenuation: DISABLE PREAMP\n");
    measure_call(Device_disablePreamplifier, -1, d);
  }
  return 0;
}

int an_measure_adjustInputAttenuation_Analog3C(Device* d, int measStage, int pulse, double dutyCycle) {
  if (!device_config_usesTAVO_ALG_3C()) return 0;
  const double carrier = configPNPtr->carrierFrequency;
  const double power = configPNPtr->carrierPower;
  const int dutPath = measure_call(Device_getDutPath, -1, d);
  if (dutPath == 4) {
    // The prescaler path has no attenuator.
    for (int i : {1, 2, 4}) measure_call(Device_disablePreamplifierIndex, -1, d, i);
    // On the prescaler path only preamp 3 switches, on at 0 dBm or below.
    if (power <= 0.0)
      measure_call(Device_enablePreamplifierIndex, -1, d, 3);
    else
      measure_call(Device_disablePreamplifierIndex, -1, d, 3);
    return 0;
  }
  int row = 0;
  const double target = targetDbfs(dutPath, carrier, &row);
  // Row 0 (path 0 below 90 MHz) above 5 dBm uses preamp 1 instead of preamp 2.
  if (row == 0 && power > 5.0) {
    measure_call(Device_enablePreamplifierIndex, -1, d, 1);
    measure_call(Device_disablePreamplifierIndex, -1, d, 2);
  } else {
    measure_call(Device_disablePreamplifierIndex, -1, d, 1);
    measure_call(Device_enablePreamplifierIndex, -1, d, 2);
  }
  measure_call(Device_enablePreamplifierIndex, -1, d, 3);
  measure_call(Device_disablePreamplifierIndex, -1, d, 4);

  // Starts at full attenuation. The index counts 0.5 dB steps, so 31.5 dB is index 63, set on both
  // channels for indices 1 and 2.
  double attenuation = 31.5;
  for (int pass = 0; pass < 4; ++pass) {
    const int index = int(2.0 * attenuation);
    measure_call(Device_setAttenuationIndexChannelAB, -1, d, 1, index, index);
    measure_call(Device_setAttenuationIndexChannelAB, -1, d, 2, index, index);
    Scaling s;
    const int rc = autoscale(d, &s, measStage, 0.0f);
    if (rc != 0) {
      printd("an_measure_adjustInputAttenuation() Error: Device_measureAMNoiseIFAmplitude() failed \n");
      return rc;
    }
    // The stronger channel sets the level; in pulse mode the peak scaled by the duty cycle
    // replaces the mean.
    double p = std::max(db20(s.ampA), db20(s.ampB));
    if (pulse) {
      printd("Pulse enabled, using max instead of mean amplitude, scaling max_ampl with dutyCycle=%f\n", dutyCycle);
      p = std::max(db20(s.maxA / dutyCycle), db20(s.maxB / dutyCycle));
    }
    printd("an_measure_adjustInputAttenuation: attenuation %.1f dB, level %.2f dBFS, target %.2f dBFS\n",
           attenuation, p, target);
    // trunc gives 0 only for an error strictly between -1 and 1 dB, which is the stop condition.
    if (std::fabs(std::trunc(p - target)) < 0.5) {
      printd(" Close enough, quit iterating\n");
      break;
    }
    // Moves by the full error, clamped: at 31.5 dB with -30 dBFS against a -13 dBFS target, the
    // next pass uses 14.5 dB. After four passes the function returns 0 whether or not it
    // converged.
    attenuation = std::clamp(attenuation + p - target, 0.5, 31.5);
  }
  return 0;
}

// Board A takes index 1 and board B index 2; each gets its tune voltage before its FM sensitivity
// is read.
void an_measure_setIFFreqOffset(Device* d, double ifA, double ifB, double tuneA, double tuneB) {
  const struct {
    int (*select)(Device*);
    double ifHz, tune;
    int index;
  } channels[] = {{Device_selectPhaseNoiseAlgBoardA, ifA, tuneA, 1}, {Device_selectPhaseNoiseAlgBoardB, ifB, tuneB, 2}};
  for (const auto& c : channels) {
    measure_call(c.select, -1, d);
    measure_call(Device_setTuneOutputVoltage, -1, d, c.tune);
    // Example: IF 50 MHz, sensitivity 1 MHz/V and tune 9 V give an IS offset of 48 MHz.
    const double s = measure_call(Device_getFmSensitivity, 0.0, d);
    // The IS offset takes back the shift the tune voltage makes away from 7 V.
    measure_call(Device_setISFrequencyOffset, -1, d, c.index, int(std::trunc(c.ifHz - s * (c.tune - 7.0))));
  }
}

void an_measure_setIFFreqFromDitherTable(Device* d, int mode, int redraw, int signedSet, double* outA,
                                         double* outB) {
  const double carrier = configPNPtr->carrierFrequency;
  // Carriers below 65 MHz get an extra IF base: 35 MHz below 40 MHz, 25 MHz below 60 MHz and 20
  // MHz below 65 MHz.
  const double base = carrier < 40e6 ? 35e6 : carrier < 60e6 ? 25e6 : carrier < 65e6 ? 20e6 : 0.0;
  // Only AN_IF_DITHER_RANDOM with redraw picks a new row; other random calls reuse the current
  // row.
  if (mode != AN_IF_DITHER_RANDOM) {
    table_row = 0;
  } else if (redraw) {
    // A source stuck on one value must not hang the run: after enough
    // draws the next row is taken.
    int row = table_row;
    for (int tries = 0; tries < 64 && row == table_row; ++tries) row = vlstuff_getRandomNumber(0, AN_IF_DITHER_ROWS - 1);
    // Guarantees a row that differs from the last one and lies in range, whatever the random
    // source returned.
    if (row == table_row || row < 0 || row >= AN_IF_DITHER_ROWS) row = (table_row + 1) % AN_IF_DITHER_ROWS;
    table_row = row;
  }
  const int set = signedSet ? 1 : 0;
  const double* v = AN_IF_dither_table[std::clamp(table_row, 0, AN_IF_DITHER_ROWS - 1)][set];
  double ifA = base + v[0];
  double ifB = base + v[1];
  // Set 1 uses negative IFs when the carrier lies above the stage-0 sampling frequency.
  if (set == 1 && carrier > measure_call(Device_getFdSamplingFreq, 0.0, d, 0)) {
    ifA = -ifA;
    ifB = -ifB;
  }
  printd("an_measure_setIFFreqFromDitherTable: row %d, set %d, IF A %.1f Hz, IF B %.1f Hz\n", table_row, set, ifA,
         ifB);
  an_measure_setIFFreqOffset(d, ifA, ifB, v[2], v[3]);
  // Magnitudes are reported only when both outputs are given.
  if (outA && outB) {
    *outA = std::fabs(ifA);
    *outB = std::fabs(ifB);
  }
}

// Both boards get the same whole-hertz frequency, loop mode 1 and the 7 V tune reference that the
// IS offset is computed against; board B stays selected afterwards.
void an_measure_setCenterFreq(Device* d, double frequency) {
  const vlfreq f = config_wholeHertz(frequency);
  for (auto select : {Device_selectPhaseNoiseAlgBoardA, Device_selectPhaseNoiseAlgBoardB}) {
    measure_call(select, -1, d);
    measure_call(Device_setFrequencyOneChannel, -1, d, &f);
    measure_call(Device_selectPnLoopMode, -1, d, 1);
    config_setTuneIntRefVoltage(d, 7.0);
  }
}

// ---- Accumulation and conversion ------------------------------------------------------

void subsampleFdBuffer(Device* d, double* accRe, double* accIm, int points) {
  // Walks the offset axis from the highest point down. Stage s serves points down to its lower
  // bound, and each point adds the nearest bin of that stage's interleaved re/im float buffer to
  // the accumulators.
  const float* axis = meas_data.offsets;
  const StageTable& p = plan();
  int j = std::min(points, meas_data.points) - 1;
  const int stages = std::clamp(p.count, 0, STAGE_TABLE_SIZE);
  for (int s = 0; s < stages && j >= 0; ++s) {
    void* raw = nullptr;
    const int bytes = measure_call(Device_getPhaseNoiseFdBuffer, 0, d, s, &raw, static_cast<int*>(nullptr));
    const float* pt = static_cast<const float*>(raw);
    // Eight bytes per bin: one float real part, one float imaginary part.
    const int last = bytes / 8 - 1;
    const double fs = measure_call(Device_getFdSamplingFreq, 0.0, d, s);
    const uint32_t n = measure_call(Device_getFdSamplesCount, uint32_t(0), d, s);
    // Bin spacing is fs / (2(n - 1)); e.g. fs 1 MHz, n 1025 and an offset of 1000 Hz give 2.048,
    // rounded to bin 2. A zero rate or count maps every point to bin 0.
    const double scale = fs > 0.0 && n > 1 ? 2.0 * double(n - 1) / fs : 0.0;
    // The last stage takes every point left: a point below every bound
    // would otherwise keep nothing.
    const bool lastStage = s == stages - 1;
    for (; j >= 0 && (lastStage || double(axis[j]) >= p.lower[s]); --j) {
      // Without a buffer the points are still passed over, so they get nothing from this or any
      // later stage.
      if (!pt || last < 0) continue;
      const int k = int(std::clamp(std::trunc(double(axis[j]) * scale + 0.5), 0.0, double(last)));
      accRe[j] += pt[2 * k];
      accIm[j] += pt[2 * k + 1];
    }
  }
}

// n is the number of captures accumulated in this average (step + 1). Without dither, the mean
// vector's magnitude and |imag| are converted and reduced by scale1. With dither, each accumulator
// gets its own scale and the lower of the two is kept. Results are averaged over averages, e.g.
// average 2, old -100 and new -106 give -102.
void calcOutputArrays(int ditherMode, int average, int step, double scale1, double scale2) {
  const int points = meas_data.points;
  const double n = double(step + 1);
  const double a = double(average);
  const bool dither = ditherMode != AN_IF_DITHER_OFF;
  printd(dither ? "calcOutputArrays AN IF DITHER ON\n" : "calcOutputArrays AN_IF_DITHER_OFF\n");
  for (int j = 0; j < points; ++j) {
    const double re0 = meas_data.accum1Re[j], im0 = meas_data.accum1Im[j];
    double m, q;
    if (!dither) {
      m = db10(std::hypot(re0, im0) / n) - scale1;
      q = db10(std::fabs(im0) / n) - scale1;
    } else {
      const double re1 = meas_data.accum2Re[j], im1 = meas_data.accum2Im[j];
      m = std::min(db10(std::hypot(re0, im0)) - scale1, db10(std::hypot(re1, im1)) - scale2) - db10(n);
      q = std::min(db10(std::fabs(im0)) - scale1, db10(std::fabs(im1)) - scale2) - db10(n);
    }
    // With average 0 the old value has weight 0, so earlier contents never carry into a new run.
    meas_data.prelimMagnitude[j] = float((a * meas_data.prelimMagnitude[j] + m) / (a + 1.0));
    meas_data.prelimImag[j] = float((a * meas_data.prelimImag[j] + q) / (a + 1.0));
  }
  // The result traces are overwritten with the running averages.
  std::copy(meas_data.prelimMagnitude, meas_data.prelimMagnitude + points, meas_data.resultTrace);
  std::copy(meas_data.prelimImag, meas_data.prelimImag + points, meas_data.resultImagTrace);
}

void an_measure_saveStep(Device* d, int average, int step, int repeat, const std::function<void()>& convert) {
  // The last step waits for the lock and always saves. Earlier steps save only in the first
  // average, only if the lock is free at once, and only when a preliminary result was requested
  // with at most one average wanted.
  const bool lastStep = step + 1 == repeat;
  bool held = false;
  bool save = false;
  if (lastStep) {
    pthread_mutex_lock(&meas_data.resultsLock);
    held = save = true;
  } else if (average == 0 && pthread_mutex_trylock(&meas_data.resultsLock) == 0) {
    held = true;
    save = meas_data.prelimRequested && average + 1 >= meas_data.prelimAveragesWanted;
  }
  if (!held) printd("     > not saving preliminary results because data are being accessed by user.\n");
  if (save) {
    const PnMeasurementConfig& c = *configPNPtr;
    const int n = meas_data.points;
    printd("     > saving preliminary results\n");
    convert();
    printTime("fn_calcOutputArrays completed", 1);
    // rawTrace keeps the trace before spur detection and smoothing.
    std::copy(meas_data.resultTrace, meas_data.resultTrace + n, meas_data.rawTrace);
    if (c.spurOmission) {
      printd("     > Spur Detection: YES\n");
      // The imaginary trace first: each call replaces the list, and the
      // spurs to report are the noise trace's.
      spur_detector_detectSpurs(d, meas_data.resultImagTrace, meas_data.offsets, n);
      spur_detector_detectSpurs(d, meas_data.resultTrace, meas_data.offsets, n);
    } else {
      printd("     > Spur Detection: NO\n");
    }
    printTime("spur detection completed", 1);
    applySmoothing();
    applySmoothingImag();
    // Correlations grow with the share of steps done, e.g. 100 correlations at step 1 of 4 give
    // 50.
    meas_data.prelimCorrelations = c.correlations * (step + 1) / repeat;
    if (lastStep) {
      meas_data.prelimAverages = average + 1;
      // A finished but non-final average reports 0 correlations.
      if (average + 1 < c.iterations) meas_data.prelimCorrelations = 0;
    }
    insertTestSetPowerFreq(1, c.carrierFrequency, 1, c.carrierPower);
    // Needs resultsLock, which is held here.
    insertTestSetOffsets(d);
    if (meas_data.prelimRequested) measure_postResult(&meas_data.prelimRequested, false);
  }
  // Unlocks only what this call locked.
  if (held) pthread_mutex_unlock(&meas_data.resultsLock);
}

// ---- The run ----------------------------------------------------------------------------

int measureAmplitudeNoise(Device* d) {
  PnMeasurementConfig& c = *configPNPtr;
  const AnMeasurementConfig& an = configAN;
  const int mode = an.ifDitherMode;
  const bool dither = mode != AN_IF_DITHER_OFF;
  const bool pulse = an.pulse != 0;
  // A non-positive duty cycle counts as 1, so the divisions below stay finite.
  const double duty = an.dutyCycle > 0.0 ? an.dutyCycle : 1.0;
  prepareOutputArrays(d, &meas_data.stages);
  an_measure_setCenterFreq(d, c.carrierFrequency);

  int measStage = 3;
  if (pulse) {
    // Slower pulse rates take higher stages, e.g. 10000 gives 5.
    measStage = an.pulseRate < 2500 ? 6 : an.pulseRate < 25000 ? 5 : an.pulseRate < 250000 ? 4 : 3;
    printd("Pulse mode measStage = %d\n", measStage);
  }
  // Autoscaling starts at 0 dB LNA gain; ampFactor tracks the linear gain at which the threshold
  // was measured.
  measure_call(Device_setLnaGain, -1, d, 0);
  int ampFactor = 1;
  float threshold = 0.0f;
  // first: the set-0 answer (first capture of a step); second: set 1.
  Scaling first, second;
  float fixFirstA = 0, fixFirstB = 0, fixSecondA = 0, fixSecondB = 0;
  double s1 = 0.0, s2 = 0.0;
  // Up to three passes. Without pulse mode, the first pass ends the loop when the gain stays;
  // otherwise the second pass re-measures at the new gain and ends it. In pulse mode all three
  // run: passes 0 and 1 set gating thresholds and gain, and pass 2 fixes the offsets.
  for (int pass = 0; pass < 3; ++pass) {
    if (!dither)
      an_measure_setIFFreqOffset(d, an.ifFrequencyA, an.ifFrequencyB, an.tuneVoltageA, an.tuneVoltageB);
    else
      an_measure_setIFFreqFromDitherTable(d, mode, pass == 0, 1, nullptr, nullptr);
    if (pass == 0) {
      // Attenuation is set once, on the first pass, at the first IF setting.
      const int rc = an_measure_adjustInputAttenuation_Analog3C(d, measStage, pulse, duty);
      if (rc != 0) return rc;
    }
    int rc = autoscale(d, &second, measStage, threshold);
    if (rc != 0) {
      printd("measureAmplitudeNoise() Error: Device_measureAMNoiseIFAmplitude() failed \n");
      return rc;
    }
    s2 = second.level();
    if (dither) {
      // Dither mode also measures set 0 into first, so the board is left on set 0 for the first
      // capture.
      an_measure_setIFFreqFromDitherTable(d, mode, 0, 0, nullptr, nullptr);
      rc = autoscale(d, &first, measStage, threshold);
      if (rc != 0) {
        printd("measureAmplitudeNoise() Error: Device_measureAMNoiseIFAmplitude() failed \n");
        return rc;
      }
      s1 = first.level();
    } else {
      first = second;
      s1 = s2;
    }
    // m is the largest amplitude and o the largest offset magnitude over both answers.
    double m = std::max({first.ampA, first.ampB, second.ampA, second.ampB});
    const double o = std::max({std::fabs(first.offA), std::fabs(first.offB), std::fabs(second.offA),
                               std::fabs(second.offB)});
    printd("measureAmplitudeNoise max_ampl: %f, max_abs_offset: %f\n", m, o);
    if (pulse) {
      m /= duty;
      printd("Pulse enabled, scaling max_ampl with dutyCycle=%f resulting in scaled max ampl: %f (%f dBFS)\n", duty, m,
             db20(m));
      if (an.pulseGating && pass < 2) {
        // Gating thresholds are 25 % and then 75 % of the duty-scaled peak.
        threshold = float((pass == 0 ? 0.25 : 0.75) * m);
        printd("Pulse gating enabled, pulseGatingThreshold=%f\n", double(threshold));
      }
      if (pass == 2) {
        // Fixed offsets are the negated amplitudes divided by the duty cycle. Outside pulse mode
        // they stay 0, so every later reapply passes zero offsets.
        fixSecondA = float(-second.ampA / duty);
        fixSecondB = float(-second.ampB / duty);
        fixFirstA = float(-first.ampA / duty);
        fixFirstB = float(-first.ampB / duty);
        rc = reapply(d, &first, measStage, threshold, fixFirstA, fixFirstB);
        if (rc != 0) return rc;
        break;
      }
    }
    if (pass == 0 || (pass == 1 && pulse)) {
      // Below 0.01 the low-power bit is set; anMeasureFull clears it at the start of each run.
      if (m < 0.01) {
        printd("POWER TOO LOW! set status bit QUESTIONABLE_POWER->QUESTIONABLE_POWER_LOW\n");
        an_measure_setPowerBit(d, QUESTIONABLE_POWER_LOW, true);
      }
      int newFactor = ampFactor;
      // Gain steps: m + o below 0.044375 takes 24 dB (x16) and below 0.1775 takes 12 dB (x4); each
      // limit times its factor is 0.71. Example: m 0.03 and o 0.005 give 0.035, so 24 dB.
      if (m + o < 0.044375) {
        measure_call(Device_setLnaGain, -1, d, 24);
        newFactor = 16;
        printd("Set VGA gain to 24dB (A = 16)\n");
      } else if (m + o < 0.1775) {
        measure_call(Device_setLnaGain, -1, d, 12);
        newFactor = 4;
        printd("Set VGA gain to 12dB. (A = 4)\n");
      } else {
        printd("VGA Gain remains unchanged\n");
        if (!pulse) break;
      }
      // The threshold scales with the gain change, e.g. 0.01 measured at x1 becomes 0.16 at x16.
      threshold *= float(newFactor) / float(ampFactor);
      ampFactor = newFactor;
    }
    if (!pulse && pass == 1) break;
  }
  printTime("completed AN mode autoscaling", 1);

  const int averages = c.iterations;
  // Steps per average come from the stage plan, with at least one.
  const int repeat = std::max(plan().repeat, 1);
  const int points = meas_data.points;
  bool stopped = false;
  for (int a = 0; a < averages && !stopped; ++a) {
    for (int s = 0; s < repeat; ++s) {
      // A stop request ends both loops before the next capture; results saved so far stay.
      if (meas_data.stopRequested) {
        stopped = true;
        break;
      }
      // After the first step, each dither capture pair starts again from set 0 with the set-0
      // scaling reapplied.
      if (dither && (a > 0 || s > 0)) {
        an_measure_setIFFreqFromDitherTable(d, mode, 0, 0, nullptr, nullptr);
        const int rc = reapply(d, &first, measStage, threshold, fixFirstA, fixFirstB);
        if (rc != 0) return rc;
      }
      int rc = measure_call(Device_captureFdSamplesAMNoise, kNoRegisters, d, threshold);
      if (rc != 0) {
        printd("Error: Device_captureFdSamplesAMNoise failed in measureAmplitudeNoise(). err: %d\n", rc);
        return rc;
      }
      // Set-0 captures accumulate into the first pair of accumulators and set-1 captures into the
      // second.
      subsampleFdBuffer(d, meas_data.accum1Re, meas_data.accum1Im, points);
      printTime("completed data acquisition meas1", 1);
      if (dither) {
        printd("AN_IF_DITHER ON\n");
        an_measure_setIFFreqFromDitherTable(d, mode, 0, 1, nullptr, nullptr);
        rc = reapply(d, &second, measStage, threshold, fixSecondA, fixSecondB);
        if (rc == 0) rc = measure_call(Device_captureFdSamplesAMNoise, kNoRegisters, d, threshold);
        if (rc != 0) {
          printd("Error: Device_captureFdSamplesAMNoise failed in measureAmplitudeNoise(). err: %d\n", rc);
          return rc;
        }
        subsampleFdBuffer(d, meas_data.accum2Re, meas_data.accum2Im, points);
        printTime("completed data acquisition meas2", 1);
      }
      // The conversion runs inside an_measure_saveStep only when it saves, using this step's
      // counts and both carrier levels.
      an_measure_saveStep(d, a, s, repeat, [&] { calcOutputArrays(mode, a, s, s1, s2); });
    }
    // Cleared after each average, so step + 1 counts only that average's captures.
    an_measure_clearAccumulators();
  }
  if (stopped) printd("   > Measurement stopped\n");
  an_measure_clearAccumulators();
  return 0;
}

// Marks the run started, finds the carrier and reads its power, then sets the path and the
// preamps. Returns ERR_NO_SIGNAL when three searches fail or the carrier is not positive, leaving
// the frequency pending.
int an_measure_begin(Device* d, int path, bool am) {
  PnMeasurementConfig& c = *configPNPtr;
  c.measurementStarted = 1;
  if (c.autoFrequency && c.frequencyPending) {
    // A short counter timeout of 0.01 s while a frequency is still to be found.
    counterTimeout = 0.01;
    measure_call(Device_setCounterTimeout, -1, d, static_cast<const double*>(&counterTimeout));
  }
  int searches = 0;
  int r = kSearchFailed;
  // Only kSearchFailed retries; any other result ends the loop.
  while (searches < 3 && (r = pn_measure_frequencySearch(d)) == kSearchFailed) {
    c.frequencyPending = 1;
    ++searches;
  }
  if (r == kSearchFailed) {
    c.frequencyPending = 1;
    return ERR_NO_SIGNAL;
  }
  if (c.carrierFrequency <= 0) {
    c.frequencyPending = 1;
    printTime("ERROR detecting DUT frequency", 1);
    return ERR_NO_SIGNAL;
  }
  // RF is off while the power is read; without a value the earlier carrierPower stays.
  measure_call(Device_disableRf, -1, d);
  if (const vlpow* p = measure_call(Device_quicklyGetPower_PREALG4, static_cast<vlpow*>(nullptr), d))
    c.carrierPower = double(*p);
  printd("configPNPtr->power: %f dBm\n", c.carrierPower);
  printTime("completed Frequency and Power measurement", 1);
  if (am) an_measure_checkPowerOverload(d, c.carrierFrequency, c.carrierPower);
  measure_call(Device_setPath, -1, d, path);
  // Pulse AM on ALG 3A/3B turns the preamps off; every other case uses the hysteresis switch,
  // which does nothing off 3A/3B.
  if (am && configAN.pulse) {
    if (device_config_usesTAVO_ALG_3A() || device_config_usesTAVO_ALG_3B()) {
      printd("configAN.pulseEnabled, Analog 3AB, preamps disabled\n");
      measure_call(Device_disablePreamplifier, -1, d);
    }
  } else {
    an_measure_adjustInputAttenuation_Analog3AB(d);
  }
  measure_call(Device_enableRf, -1, d);
  // The single method disables RF on channel 2.
  if (c.measurementMethod == METHOD_SINGLE) {
    if (!am) printd("Device_disableRfOneChannel\n");
    measure_call(Device_disableRfOneChannel, -1, d, 2);
  }
  return 0;
}

namespace {

// The result code is written under resultsLock for readers.
void storeCode(int code) {
  PthreadGuard results(&meas_data.resultsLock);
  meas_data.resultCode = code;
}

// Resets the counts readers see, under resultsLock.
void clearRunState(void) {
  PthreadGuard results(&meas_data.resultsLock);
  meas_data.spurCount = 0;
  meas_data.lockTime = 0;
  meas_data.stopRequested = 0;
  meas_data.points = 0;
  meas_data.prelimAverages = 0;
  meas_data.prelimCorrelations = 0;
}

}  // namespace

// Order: timers reset, test set and run state cleared, low-power bit cleared, the pulse check,
// then the frequency and power start on path 6 and the acquisition. Board A and 0 dB LNA gain are
// restored after any acquisition.
int anMeasureFull(Device* d) {
  PnMeasurementConfig& c = *configPNPtr;
  resetTime();
  const uint64_t start = platform_clock_ns();
  clearTestSet();
  clearRunState();
  // Returns without storing a result code when there are no status registers.
  if (!an_measure_setPowerBit(d, QUESTIONABLE_POWER_LOW, false)) return kNoRegisters;
  if (c.autoFrequency && configAN.pulse) {
    printd("Error: auto frequency not allowed in pulse mode\n");
    storeCode(kSearchFailed);
    return kSearchFailed;
  }
  printd("anMeasureFull: offsets %.1f..%.1f Hz, avg %d, corr %d, carrier %.6f MHz, dither %d, pulse %d\n",
         c.offsetStart, c.offsetStop, c.iterations, c.correlations, c.carrierFrequency / 1e6, configAN.ifDitherMode,
         configAN.pulse);
  int code = an_measure_begin(d, 6, true);
  if (code == 0) {
    const int rc = measureAmplitudeNoise(d);
    // A failed autoscaling or capture is a failed run, not a result.
    if (rc != 0) {
      printd("anMeasureFull: acquisition ended with %d\n", rc);
      code = ERR_MEASUREMENT_FAILED;
    }
    measure_call(Device_selectPhaseNoiseAlgBoardA, -1, d);
    measure_call(Device_setLnaGain, -1, d, 0);
    printTimeSince("all", start);
    // Total time in seconds from the nanosecond clock.
    meas_data.totalTime = double(platform_clock_ns() - start) * 1e-9;
  }
  // Every path past the register check stores its code, 0 on success.
  storeCode(code);
  return code;
}

// ---- Getters ------------------------------------------------------------------------------

int an_measure_getSpectrumFreq(Device* d, void** data) { return pn_measure_getSpectrumFreq(d, data); }
// The AN spectrum getters forward to the phase-noise getters.
int an_measure_getSpectrumData(Device* d, void** data) { return pn_measure_getSpectrumData(d, data); }
int an_measure_getSpectrumImagData(Device* d, void** data) { return pn_measure_getSpectrumImagData(d, data); }
int an_measure_getSpectrumPowerData(Device* d, void** data) { return pn_measure_getSpectrumPowerData(d, data); }

// Installs anMeasureFull as the AN-mode procedure, along with the four spectrum getters.
void registerAnMeasureFunctions(void) {
  measure_setProcedure(MEASUREMENT_MODE_AN, anMeasureFull);
  Automeasure_getAnSpectrumFreq = an_measure_getSpectrumFreq;
  Automeasure_getAnSpectrumData = an_measure_getSpectrumData;
  Automeasure_getAnSpectrumImagData = an_measure_getSpectrumImagData;
  Automeasure_getAnSpectrumPowerData = an_measure_getSpectrumPowerData;
}
