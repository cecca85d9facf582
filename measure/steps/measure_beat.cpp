// Beat analysis, reference sensitivity and automatic input attenuation.
#include "measure/steps/measure_beat.h"
#include "foundation/scpi_errors.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "foundation/device_config_versions.h"
#include "foundation/printd.h"
#include "foundation/vlstuff.h"
#include "measure/core/measure_call.h"
#include "measure/core/measure_config.h"
#include "measure/core/measure_data.h"

// Carrier frequency of the last adjust3C run that got past its skip checks; it stays -1 until the
// first such run. A later run within 1 MHz of this value may skip when the level cannot be
// improved.
double PREVIOUS_freq = -1.0;
// Channel A peak-to-peak at the end of the last full adjust3C regulation, which the steady check
// compares with a fresh capture.
int previous_pp = 0;

namespace {

// 65536 counts span 1.6 V, so one count is about 24.4 µV.
constexpr double VOLTS_PER_COUNT = 1.6 / 65536.0;

// Filter installed by measure_setBeatLowPass; while it is null, measure_beatLowPass leaves
// captures untouched.
BeatLowPass lowPass = nullptr;

void selectA(Device* d) { measure_call(Device_selectPhaseNoiseAlgBoardA, -1, d); }
void selectB(Device* d) { measure_call(Device_selectPhaseNoiseAlgBoardB, -1, d); }
void waitMs(uint32_t ms) { vlstuff_delay_us(ms * 1000); }

// Prints about eight rows: the step is n / 8, so 4000 samples print every 500th sample, and fewer
// than 8 samples print every one. A null channel prints 0 V.
void plotCaptures(const uint16_t* a, const uint16_t* b, int n) {
  // The debug plot: a few points of each capture in volts.
  const int step = std::max(1, n / 8);
  for (int i = 0; i < n; i += step)
    printd("plot %5d  A=%.4f V  B=%.4f V\n", i, a ? adc2volt(a[i]) : 0.0, b ? adc2volt(b[i]) : 0.0);
}

// Board maxima of the internal tune output (external with selection 4, 5).
double tuneVoltMax(int index) {
  // The sensitivity measurement reads index 0 for board A and index 1 for board B.
  const int sel = configPNPtr->referenceSelection;
  if (sel == REFERENCE_EXTERNAL || sel == REFERENCE_EXTERNAL_HC) return config.extRefMaxVoltage[index];
  return config.intRefMaxVoltage[index];
}

// Both boards' internal tune voltage, board B first.
void setBothTune(Device* d, double vB, double vA) {
  selectB(d);
  config_setTuneIntRefVoltage(d, vB);
  selectA(d);
  config_setTuneIntRefVoltage(d, vA);
}

int signOf(int v) { return (v > 0) - (v < 0); }

// Counts sign changes about mid-scale. A new sign is accepted only when the sample lies more than
// ZERO_CROSSING_BAND from mid-scale, so noise near 0 V adds no crossings. The index of each
// accepted sample is appended to list when one is given. Example: after 30000 (negative), 33500
// (+732, inside the band) is ignored, and 34100 (+1332) counts as a crossing and makes the sign
// positive.
int crossings(const uint16_t* s, int n, std::vector<int>* list) {
  if (n <= 0) return 0;
  // A first sample exactly at mid-scale gives sign 0, and the first sample outside the band then
  // counts as a crossing.
  int current = signOf(int(s[0]) - ADC_MIDSCALE);
  int count = 0;
  for (int i = 1; i < n; ++i) {
    const int v = int(s[i]) - ADC_MIDSCALE;
    const int sg = signOf(v);
    if (sg != 0 && sg != current && std::abs(v) > ZERO_CROSSING_BAND) {
      if (list) list->push_back(i);
      ++count;
      current = sg;
    }
  }
  return count;
}

// Stores the extremes before any shift, then moves every sample so that the midpoint of the
// extremes sits at mid-scale. Example: lo 30000 and hi 40000 give midpoint 35000 and shift 2232,
// so every sample drops by 2232.
void centre(uint16_t* s, int n, int* mn, int* mx) {
  int lo = 65535, hi = 0;
  for (int i = 0; i < n; ++i) lo = std::min(lo, int(s[i])), hi = std::max(hi, int(s[i]));
  *mn = lo;
  *mx = hi;
  // int() truncates toward zero, so a midpoint of 35000.5 still gives a shift of 2232.
  const int shift = int((lo + hi) / 2.0 - ADC_MIDSCALE);  // toward zero
  for (int i = 0; i < n; ++i) s[i] = uint16_t(s[i] - shift);
}

}  // namespace

// Worked values: 32768 counts give 0 V, 0 gives -0.8 V, and 40960 gives 0.2 V.
double adc2volt(double counts) { return counts * VOLTS_PER_COUNT - 0.8; }
// The same scale without the offset, so 32768 counts give 0.8 V.
double adc2absvolt(double counts) { return counts * VOLTS_PER_COUNT; }

// Returns the filter it replaces, so a caller can put it back.
BeatLowPass measure_setBeatLowPass(BeatLowPass filter) {
  const BeatLowPass old = lowPass;
  lowPass = filter;
  return old;
}
void measure_beatLowPass(uint16_t* samples, int count) {
  if (lowPass && samples) lowPass(samples, count);
}

// Requests filtered samples, then reads buffer 0 for channel A and buffer 1 for channel B. The
// count is bytes / 2 because each sample is 16 bits. The samples and divider arguments play no
// part here.
int getTimeSamplesPREC(Device* d, uint16_t** a, uint16_t** b, int, int, int channels) {
  *a = nullptr;
  if (b) *b = nullptr;
  measure_call(Device_getFilteredSamples, -1, d, 1);
  void* bufA = nullptr;
  const int bytesA = measure_call(Device_getPhaseNoiseFbuffer, 0, d, 0, 0, &bufA);
  if (bytesA <= 0 || !bufA) return 0;
  *a = static_cast<uint16_t*>(bufA);
  // With one channel, B is never read and *b stays null.
  if (channels < 2) return bytesA / 2;
  void* bufB = nullptr;
  const int bytesB = measure_call(Device_getPhaseNoiseFbuffer, 0, d, 1, 0, &bufB);
  if (b) *b = static_cast<uint16_t*>(bufB);
  // *a has already been set, yet the result is 0 when B's byte count differs from A's or B has no
  // buffer.
  return (bytesB == bytesA && bufB) ? bytesA / 2 : 0;
}

// Programs samples, channels and divider before every capture, so each call replaces the settings
// of the previous one.
int getTimeSamples(Device* d, uint16_t** a, uint16_t** b, int samples, int divider, int channels) {
  measure_call(Device_setPhaseNoiseSamples, -1, d, samples);
  measure_call(Device_setPhaseNoiseChannels, -1, d, channels);
  measure_call(Device_setPhaseNoiseDivider, -1, d, divider);
  return getTimeSamplesPREC(d, a, b, samples, divider, channels);
}

// Any min/max output may be null. B's outputs are written only with two channels. The return value
// is always channel A's spread, whatever the channel count.
int getP2PValue(Device* d, int* minA, int* maxA, int* minB, int* maxB, int samples, int divider, int channels,
                int plot) {
  uint16_t* a = nullptr;
  uint16_t* b = nullptr;
  const int n = getTimeSamples(d, &a, &b, samples, divider, channels);
  // On failure the outputs are left as they were and 0 is returned.
  if (n <= 0 || !a || (channels >= 2 && !b)) {
    printd("  ERROR: pn_measure_SDmeasureP2PValue: could not read samples\n");
    return 0;
  }
  const auto [la, ha] = std::minmax_element(a, a + n);
  if (minA) *minA = *la;
  if (maxA) *maxA = *ha;
  if (channels >= 2) {
    const auto [lb, hb] = std::minmax_element(b, b + n);
    if (minB) *minB = *lb;
    if (maxB) *maxB = *hb;
  }
  if (plot) plotCaptures(a, channels >= 2 ? b : nullptr, n);
  return int(*ha) - int(*la);
}

// Centres each channel present, then checks that the extremes found before the shift lie on both
// sides of mid-scale. A channel lying wholly above or below only produces a log line; its samples
// stay shifted. A missing channel counts as spanning.
void removeDC(uint16_t* a, uint16_t* b, int n, int channels) {
  int mina = 0, maxa = 0, minb = 0, maxb = 0;
  if (a) centre(a, n, &mina, &maxa);
  if (channels >= 2 && b) centre(b, n, &minb, &maxb);
  const bool spanA = !a || (mina <= ADC_MIDSCALE && maxa >= ADC_MIDSCALE);
  const bool spanB = channels < 2 || !b || (minb <= ADC_MIDSCALE && maxb >= ADC_MIDSCALE);
  if (!spanA || !spanB)
    printd(" measureKphi: ERROR: No ZERO CROSSING : Locking may not be impossible !! mina=%d :  maxa=%d   minb=%d  "
           "maxb=%d     \n",
           mina, maxa, minb, maxb);
}

int getZeroCrossings(const uint16_t* a, const uint16_t* b, int n, int channels, std::vector<int>* listA,
                     std::vector<int>* listB) {
  // With two channels, both lists are filled and the smaller count is returned.
  if (!a || (channels >= 2 && !b)) return -1;
  const int ca = crossings(a, n, listA);
  if (channels < 2) return ca;
  return std::min(ca, crossings(b, n, listB));
}

// A passage runs until a sample reaches 49152 or more, then until a sample falls to 16384 or less.
// The first passage fixes the start, and each later passage completes one period and moves the
// end.
double beatFrequency(const uint16_t* s, int n, int periods, uint32_t fs, int divider) {
  if (!s || n <= 0 || divider <= 0) return -1.0;
  int i = 0;
  // One high-then-low passage; false at the end of the capture.
  auto passage = [&]() {
    while (i < n && s[i] < BEAT_HIGH_THRESHOLD) ++i;
    while (i < n && s[i] > BEAT_LOW_THRESHOLD) ++i;
    return i < n;
  };
  if (!passage()) return -1.0;
  const int start = i;
  int complete = 0, end = start;
  while (complete < periods) {
    ++i;
    if (!passage()) break;
    ++complete;
    end = i;
  }
  // Zero complete periods, for example a capture holding a single fall, gives -1.
  if (complete == 0 || end <= start) return -1.0;
  // Example: fs 10000000, start 100, end 1100, 2 periods and divider 8 give 10000000 / 1000 =
  // 10000, then / 8 = 1250, then × 2 = 2500. Each division is an integer one, so fractions are
  // lost at each step.
  return double(complete) * double((fs / uint32_t(end - start)) / uint32_t(divider));
}

// Both results start at -1, and fB stays -1 when no B buffer came back. Filtering applies only
// when requested and the carrier is below 60 MHz; ten or more periods also print the capture.
void checkBeat(Device* d, double* fA, double* fB, int periods, int filter) {
  *fA = -1.0;
  *fB = -1.0;
  uint16_t* a = nullptr;
  uint16_t* b = nullptr;
  const int n = getTimeSamples(d, &a, &b, meas_data.beatSamples, meas_data.beatDivider, meas_data.beatChannels);
  if (n <= 0) return;
  if (filter && configPNPtr->carrierFrequency < 60e6) {
    measure_beatLowPass(a, n);
    measure_beatLowPass(b, n);
  }
  if (periods > 9) plotCaptures(a, b, n);
  const uint32_t fs = measure_call(Device_getBaseSampleFrequency, 0u, d);
  *fA = beatFrequency(a, n, periods, fs, meas_data.beatDivider);
  if (b) *fB = beatFrequency(b, n, periods, fs, meas_data.beatDivider);
}

// Fixed settings; the device is not consulted.
void detectMinimalBeatMeasurementSettings(Device*) {
  meas_data.beatSamples = 4000;
  meas_data.beatDivider = 8;
  meas_data.beatChannels = 2;
}

int pn_measure_measureSensitivity(Device* d) {
  if (measurement_mode != MEASUREMENT_MODE_PN) return kScpiNotInThisMode;
  PnMeasurementConfig& c = *configPNPtr;
  if (c.referenceSelection == REFERENCE_STANDARD) return kScpiIllegalParameterValue;
  detectMinimalBeatMeasurementSettings(d);
  selectB(d);
  measure_call(Device_selectPnLoopMode, -1, d, 1);
  config_setTuneIntRefVoltage(d, 0.0);
  selectA(d);
  measure_call(Device_selectPnLoopMode, -1, d, 1);
  config_setTuneIntRefVoltage(d, 0.0);
  double fA0, fB0, fA1 = -1.0, fB1 = -1.0;
  checkBeat(d, &fA0, &fB0, 1, 1);
  const double maxA = tuneVoltMax(0), maxB = tuneVoltMax(1);
  // The intermediate steps walk the tune line up gently; only the end counts.
  const double stepsA[] = {0.5, maxA - 0.5, maxA};
  const double stepsB[] = {0.5, maxB - 0.5, maxB};
  for (int k = 0; k < 3; ++k) {
    setBothTune(d, stepsB[k], stepsA[k]);
    checkBeat(d, &fA1, &fB1, 1, 1);
  }
  // Board B's readings and maximum matter only for cross-correlation; otherwise
  // referenceSensitivityB is left as it was.
  const bool both = c.measurementMethod == METHOD_CROSS_CORRELATION;
  // Without a beat, or with no tune range, the old sensitivities stay: a
  // zero would leave no loop that can be designed.
  if (fA0 < 0 || fA1 < 0 || maxA == 0.0 || (both && (fB0 < 0 || fB1 < 0 || maxB == 0.0))) {
    printd("---> pn_measure_measureSensitivity: no valid beat (fA0=%.1f fA1=%.1f fB0=%.1f fB1=%.1f)\n", fA0, fA1,
           fB0, fB1);
    return ERR_NO_VALID_BEAT;
  }
  // Example: fA0 1000.0, fA1 13500.7 and maxA 10 give int(12500.7) / 10 = 1250 per volt.
  c.referenceSensitivityA = double(int(std::fabs(fA1 - fA0))) / maxA;
  if (both) c.referenceSensitivityB = double(int(std::fabs(fB1 - fB0))) / maxB;
  printd("---> pn_measure_measureSensitivity: kvcoA= %.1f  kvcoB= %.1f \n", c.referenceSensitivityA,
         c.referenceSensitivityB);
  return 0;
}

// ---- Input attenuation -------------------------------------------------------

namespace {

// The values written to inputState for preamplifier on and off by the 2A/2B/2C/2D paths.
constexpr double kOn = 32.0;
constexpr double kOff = 0.0;

// Preamplifier with hysteresis between L and H dBm, the state in inputState.
bool preampByHysteresis(double p, double low, double high) {
  const double state = meas_data.inputState;
  if (p < low) return true;
  if (p >= low && p < high && state == kOn) return true;
  if (p > high) return false;
  if (p > low && p <= high && state == kOff) return false;
  return true;
}

void adjust1C(Device* d) {
  const PnMeasurementConfig& c = *configPNPtr;
  if (!c.autoAttenuation) {
    // The step attenuator receives twice the dB value, so 7.5 dB becomes 15.
    measure_call(Device_setTotalStepAttenuation, -1, d, int(2 * c.attenuation));
    meas_data.inputState = c.attenuation;
    return;
  }
  // The threshold comes back in MHz and is scaled by 1e6 before it is compared with the carrier.
  const int threshold = measure_call(Device_getDivThresFrequency, 0, d);
  printd("autoAttenuation:  threshold=%d MHz\n", threshold);
  const double f = c.carrierFrequency, p = c.carrierPower;
  // Inside the hysteresis the previous choice holds; before any choice
  // (reset state -1) there is none to keep, and no attenuation is used.
  double value = meas_data.inputState < 0 ? 0.0 : meas_data.inputState;
  // At or above the threshold the attenuation is 0. At or above 200 MHz: below 5 dBm gives 32,
  // above 7 dBm gives 0, and in between the value holds. Lower carriers use 3 and 5 dBm instead.
  if (f >= threshold * 1e6)
    value = 0.0;
  else if (f >= 200e6) {
    if (p < 5)
      value = 32.0;
    else if (p > 7)
      value = 0.0;
  } else {
    if (p < 3)
      value = 32.0;
    else if (p > 5)
      value = (p - 5) * 0.5;
  }
  meas_data.inputState = value;
  measure_call(Device_setTotalStepAttenuation, -1, d, int(2 * value));
  printd("completed: set auto = %.1f [dB] \n", value);
}

void setPreamp(Device* d, bool on) {
  if (on)
    measure_call(Device_enablePreamplifier, -1, d);
  else
    measure_call(Device_disablePreamplifier, -1, d);
}

void adjust2A(Device* d) {
  // The band is -7 to -6 dBm at every carrier frequency.
  const bool on = preampByHysteresis(configPNPtr->carrierPower, -7.0, -6.0);
  meas_data.inputState = on ? kOn : kOff;
  printd("----> pn_measure_adjustInputAttenuation: att=%0.1f dB\n", meas_data.inputState);
  setPreamp(d, on);
}

struct Hysteresis {
  double above;  // carrier above this, Hz
  double low2B, high2B, low2C, high2C;
};
// Rows run from the highest 'above' down, and the search stops at the first row the carrier
// exceeds. The -1 row catches every non-negative carrier. Example: 1.2 GHz selects the 1e9 row, so
// 2B switches between 4 and 5 dBm.
constexpr Hysteresis kHysteresis[] = {
    {5e9, 12, 13, 6, 7},   {2e9, 10, 11, 4, 5}, {1.5e9, 10, 11, 9, 10},
    {1e9, 4, 5, 4, 5},     {300e6, 1, 2, 4, 5}, {-1.0, -1, 0, 1, 2},
};

void adjust2BCD(Device* d, bool is2B) {
  const double f = configPNPtr->carrierFrequency;
  const Hysteresis* row = &kHysteresis[0];
  while (!(f > row->above)) ++row;
  // 2B uses the first pair of columns; 2C and 2D use the second pair.
  const double low = is2B ? row->low2B : row->low2C, high = is2B ? row->high2B : row->high2C;
  const bool on = preampByHysteresis(configPNPtr->carrierPower, low, high);
  meas_data.inputState = on ? kOn : kOff;
  if (!is2B)
    printd(on ? "pn_measure_adjustInputAttenuation: ENABLE PREAMP\n"
              : "pn_measure_adjustInputAttenuation: DISABLE PREAMP\n");
  setPreamp(d, on);
}

struct Threshold {
  double above;  // carrier above this, Hz
  double pnIntn, others;
};
// Example: at 700 MHz the 600e6 row applies, giving a threshold of 5 dBm in PN or INTN mode and -4
// dBm in other modes.
constexpr Threshold kThresholds3AB[] = {
    {10e9, 13, 2}, {9e9, 13, -1}, {5e9, 8, -1}, {1e9, 5, -3}, {600e6, 5, -4}, {300e6, -4, -4}, {-1.0, -6, -4},
};

void adjust3AB(Device* d) {
  const double f = configPNPtr->carrierFrequency, p = configPNPtr->carrierPower;
  const Threshold* row = &kThresholds3AB[0];
  while (!(f > row->above)) ++row;
  const bool pn = measurement_mode == MEASUREMENT_MODE_PN || measurement_mode == MEASUREMENT_MODE_INTN;
  const double t = pn ? row->pnIntn : row->others;
  // Below 120 MHz the preamp is enabled whatever the power.
  if (p < t || f < 120e6) {
    printd("\tpn_measure_adjustInputAttenuation: ENABLE PREAMP\n");
    setPreamp(d, true);
  } else if (p > t + 0.5) {
    printd("\tpn_measure_adjustInputAttenuation: DISABLE PREAMP\n");
    setPreamp(d, false);
  }
}

// ---- ALG 3C amplitude regulation

enum Preamp { LSB1 = 1, LSB2 = 2, USB1 = 3, USB2 = 4 };
enum AttIndex { ATT_LSB = 1, ATT_USB = 2 };

// Holds the capture settings, the target peak-to-peak window lo..hi in counts, and the spreads of
// the last capture.
struct Regulation {
  Device* d;
  int samples, divider;
  int lo, hi;
  int ppA = 0, ppB = 0;

  void capture() {
    int minB = 0, maxB = 0;
    // ppB is taken from B's extremes only when A returned samples; a failed capture leaves both
    // spreads at 0.
    ppA = getP2PValue(d, nullptr, nullptr, &minB, &maxB, samples, divider, 2, 0);
    ppB = ppA > 0 ? maxB - minB : 0;
  }
  void settleAndCapture(uint32_t ms) {
    waitMs(ms);
    capture();
  }
  bool on(int i) { return measure_call(Device_isPreamplifierIndexEnabled, 0, d, i) != 0; }
  void enable(int i) { measure_call(Device_enablePreamplifierIndex, -1, d, i); }
  void disable(int i) { measure_call(Device_disablePreamplifierIndex, -1, d, i); }
  void attenuate(int index, int a, int b) { measure_call(Device_setAttenuationIndexChannelAB, -1, d, index, a, b); }
  int attIndex(int i) { return measure_call(Device_getAttenuationIndex, 0, d, i); }
  // ppA / ppB. When B has no spread, the result is 1e9 if A has signal and 1 otherwise, so an
  // empty channel B never passes the 0.95 to 1.05 test.
  double ratio() const { return ppB > 0 ? double(ppA) / ppB : (ppA > 0 ? 1e9 : 1.0); }
};

// The amplifier and attenuator state is shared, so both lines print the same flags and differ only
// in their spread.
void logState(Regulation& r, bool lowIf, bool relaysLow) {
  const int l1 = r.on(LSB1), l2 = r.on(LSB2), u1 = r.on(USB1), u2 = r.on(USB2);
  const int la = r.attIndex(ATT_LSB), ua = r.attIndex(ATT_USB);
  printd("\tCHA: LowIF=%d LSBvalid=%d LSB1=%d LSB2=%d USB1=%d USB2=%d LSB-ATT=%d USB-ATT=%d ppA=%d\n", lowIf,
         relaysLow, l1, l2, u1, u2, la, ua, r.ppA);
  printd("\tCHB: LowIF=%d LSBvalid=%d LSB1=%d LSB2=%d USB1=%d USB2=%d LSB-ATT=%d USB-ATT=%d ppB=%d\n", lowIf,
         relaysLow, l1, l2, u1, u2, la, ua, r.ppB);
}

void retuneIfOffset(Device* d) {
  // Retunes to tunedFrequency only when the internal reference selection reads 0.
  if (measure_call(Device_getInternalReferenceSelection, -1, d) != 0) return;
  vlfreq f;
  double2vlfreq(&configPNPtr->tunedFrequency, &f);
  measure_call(Device_setFrequencyFixed, -1, d, static_cast<const vlfreq*>(&f));
}

// Picks capture settings and a target window, then returns early when the level already fits or
// cannot be improved. Otherwise it resets the amplifiers, raises the level amplifier by amplifier,
// bisects the attenuation down into the window and equalises the two channels. It returns channel
// A's final peak-to-peak.
int adjust3C(Device* d) {
  const PnMeasurementConfig& c = *configPNPtr;
  const double f = c.carrierFrequency;
  // The divider is 8192 below 50 MHz and 1024 otherwise; above 20 GHz it is 4 times larger, with
  // 4000 samples.
  Regulation r{d, 2000, f < 50e6 ? 8192 : 1024, 0, 0};
  if (f > 20e9) r.samples = 4000, r.divider *= 4;
  if (f >= 200e6)
    r.lo = 22000, r.hi = 24000;
  else if (f >= 30e6)
    r.lo = 24000, r.hi = 27000;
  else
    r.lo = 25000, r.hi = 28000;
  // Pulse settings replace everything chosen above, and later branches may still override them.
  if (c.pulse) r.samples = 10000, r.divider = 128, r.lo = 44000, r.hi = 48000;

  if (c.referenceSelection == REFERENCE_STANDARD) {
    printd("pn_measure_adjustInputAttenuation: LN REFS --> offset freq\n");
    r.samples = 10000, r.divider = 1000;
  }
  // With an internal reference source, both boards go to loop mode 1 and board A is left selected;
  // otherwise both tunes are zeroed and longer captures are used.
  if (measure_call(Device_isReferenceSourceInternal, 1, d)) {
    selectA(d);
    measure_call(Device_selectPnLoopMode, -1, d, 1);
    selectB(d);
    measure_call(Device_selectPnLoopMode, -1, d, 1);
    selectA(d);
  } else {
    setBothTune(d, 0.0, 0.0);
    printd("pn_measure_adjustInputAttenuation: EXT REFS --> use more samples\n");
    r.samples = 10000, r.divider = 4000;
  }
  const bool apn = measure_call(Device_isAPNmode, 0, d) != 0;
  // APN mode clears three amplifiers and both attenuators, tunes 200 kHz above tunedFrequency, and
  // widens the window to 20000..62000.
  if (apn) {
    r.disable(LSB1), r.disable(LSB2), r.disable(USB2);
    r.attenuate(ATT_LSB, 0, 0), r.attenuate(ATT_USB, 0, 0);
    const double offset = c.tunedFrequency + 200e3;
    vlfreq fo;
    double2vlfreq(&offset, &fo);
    measure_call(Device_setFrequencyFixed, -1, d, static_cast<const vlfreq*>(&fo));
    printd("pn_measure_adjustInputAttenuation: APN --> go for larger amplitude\n");
    r.divider = 5000, r.lo = 20000, r.hi = 62000, r.samples = 2000;
  }

  const bool relaysLow = measure_call(Device_isRelaysLow, 0, d) != 0;
  const bool lowIf = measure_call(Device_ISinLowIFMode, 0, d) != 0;
  setBothTune(d, 0.0, 0.0);
  r.settleAndCapture(20);
  logState(r, lowIf, relaysLow);

  // Below 500 kHz the LSB path is cleared and no regulation follows.
  if (f < 500e3) {
    r.attenuate(ATT_LSB, 0, 0);
    r.disable(LSB1), r.disable(LSB2);
    return r.ppA;
  }
  const double ratio = r.ratio();
  // Skips when both spreads lie within the window widened by 1000 counts and the channels agree
  // within 5%.
  if (r.ppA > r.lo - 1000 && r.ppA < r.hi + 1000 && r.ppB > r.lo - 1000 && r.ppB < r.hi + 1000 && ratio > 0.95 &&
      ratio < 1.05) {
    printd("\tSKIP because Vpp in range\n");
    return r.ppA;
  }
  if (std::fabs(f - PREVIOUS_freq) < 1e6) {
    const bool lsbAmps = r.on(LSB1) && r.on(LSB2) && (relaysLow || (lowIf && r.on(USB1)));
    // maxedOut: both spreads are below the window with the attenuators near zero and the LSB
    // amplifiers on, so no more gain is available. steady: both are well below, fairly balanced,
    // within 1000 counts of the last run and already attenuated.
    const bool maxedOut = r.ppA < r.lo && r.ppB < r.lo && r.attIndex(ATT_LSB) <= 1 &&
                          (r.attIndex(ATT_USB) <= 1 || relaysLow) && lsbAmps;
    const bool steady = r.ppA < r.lo - 1000 && r.ppB < r.lo - 1000 && ratio > 0.7 && ratio < 1.5 &&
                        std::abs(r.ppA - previous_pp) < 1000 && r.attIndex(ATT_LSB) >= 2;
    if (maxedOut || steady) {
      printd("\tSKIP because Vpp not reacheable\n");
      return r.ppA;
    }
  }

  printd("\tREDO because optimum not found\n");
  // Only runs that regulate record their frequency.
  PREVIOUS_freq = f;
  // Amplifiers and attenuators go back to a known low-gain state before the level is raised step
  // by step.
  if (lowIf || relaysLow) {
    r.attenuate(ATT_LSB, 0, 0);
    r.disable(LSB1), r.disable(LSB2);
  }
  if (!apn && f < 200e6) r.enable(LSB1);
  r.attenuate(ATT_USB, 0, 0);
  r.disable(USB1), r.disable(USB2);
  r.settleAndCapture(20);
  printd("ATT=0 -->  ppA=%d / ppB=%d\n", r.ppA, r.ppB);

  // Raise the level with the preamplifiers of the path in use.
  bool lsbBoth = false;
  if (relaysLow && f > 500e3 && r.ppA < r.lo) {
    r.enable(LSB1);
    r.settleAndCapture(20);
    printd("f<1.3G: after LSB1 enabled ppA=%d / ppB=%d\n", r.ppA, r.ppB);
  }
  if (r.ppA < r.lo && relaysLow) {
    r.enable(LSB2);
    r.settleAndCapture(20);
    printd("f<1.3G: after LSB1 & LSB2 enabled ppA=%d / ppB=%d\n", r.ppA, r.ppB);
    lsbBoth = true;
  }
  if (r.ppA < r.lo && !relaysLow && f < 18.1e9) {
    r.enable(USB1);
    if (lowIf) r.enable(LSB2);
    r.settleAndCapture(20);
    printd("1.3G<f<18G w/wo LOWIF: after USB1 amp enabled ppA=%d / ppB=%d\n", r.ppA, r.ppB);
    if (r.ppA < r.lo) {
      if (!lowIf) {
        const int before = r.ppA;
        r.enable(USB2);
        r.settleAndCapture(20);
        printd("1.3G<f<18.1G: after USB1 AND  USB2 amp  ppA=%d / ppB=%d\n", r.ppA, r.ppB);
        // When adding USB2 lowered the spread, USB2 is switched off again and the level
        // re-measured.
        if (r.ppA < before) {
          r.disable(USB2);
          r.settleAndCapture(20);
          printd("1.3G<f<18G: after USB1 AND  USB2 amp disabled ppA=%d / ppB=%d\n", r.ppA, r.ppB);
        }
      } else {
        r.enable(LSB1);
        r.settleAndCapture(20);
        printd("1.3G<f<18G & LOWIF: after USB1 AND LSB1+2 or USB2 amp enabled ppA=%d / ppB=%d\n", r.ppA, r.ppB);
      }
    }
  }
  if (!relaysLow && f > 18.1e9 && lowIf && r.ppA < r.lo) {
    r.enable(LSB1);
    r.settleAndCapture(20);
    printd("f>18G & LOWIF: after LSB1 amp enabled ppA=%d / ppB=%d  \n", r.ppA, r.ppB);
    if (r.ppA < r.lo) {
      r.enable(LSB2);
      r.settleAndCapture(20);
      printd("f>18G & LOWIF: after USB1 AND LSB1+2  amp enabled ppA=%d / ppB=%d  \n", r.ppA, r.ppB);
    }
  }
  // The attenuator used is on the path whose amplifiers were engaged. Index 0 (no low IF, above
  // 18.1 GHz) skips both bisection and equalising.
  int index = (lsbBoth || relaysLow) ? ATT_LSB : ATT_USB;
  if (lowIf) {
    if (f > 18.1e9 || r.on(LSB2)) index = ATT_LSB;
  } else if (f > 18.1e9) {
    index = 0;
  }

  // Lower by bisection on the attenuator of the path.
  int attA = 0, attB = 0;
  if ((r.ppA > r.hi || r.ppB > r.hi) && index != 0) {
    int stepA = 32, stepB = 32;
    auto inWindow = [&](int pp) { return pp >= r.lo && pp <= r.hi; };
    // Each channel's step starts at 32 and halves only when that channel moves: 32, 16, 8, 4, 2,
    // 1, 0. The loop ends when both spreads fit, either attenuation reaches 60, or a step reaches
    // 0. Example: ppA 50000 above hi 24000 gives attA 32 and step 16; if ppA then falls below lo,
    // attA becomes 16 and step 8.
    while (!(inWindow(r.ppA) && inWindow(r.ppB)) && attA < 60 && attB < 60 && stepA > 0 && stepB > 0) {
      // In APN mode the attenuation rises by 1 count at a time, while the step still halves.
      if (r.ppA > r.hi) attA += apn ? 1 : stepA, stepA /= 2;
      if (r.ppB > r.hi) attB += apn ? 1 : stepB, stepB /= 2;
      if (r.ppA < r.lo) attA -= stepA, stepA /= 2;
      if (r.ppB < r.lo) attB -= stepB, stepB /= 2;
      attA = std::max(attA, 0), attB = std::max(attB, 0);
      r.attenuate(index, attA, attB);
      r.settleAndCapture(10);
      printd("\tadjust\t\tattA=%d\tattB=%d\tppA/ppB=%0.2f\tppA=%d\tppB=%d\tindex=%d\n", attA, attB, r.ratio(), r.ppA,
             r.ppB, index);
    }
  }
  // Equalise the channels; an index 0 has no attenuator to do it with.
  const int floor = index == ATT_LSB ? 1 : 0;
  // In APN mode channels are equalised only after bisection attenuated A. Otherwise one channel
  // must be within 1000 counts of the window.
  const bool equalise = index != 0 && (apn ? attA > 0 : (r.ppA > r.lo - 1000 || r.ppB > r.lo - 1000));
  for (int k = 0; equalise && k < 10; ++k) {
    const double q = r.ratio();
    if (q >= 0.95 && q <= 1.05) break;
    // A ratio below 0.95 means A is weaker. A is brought up by removing its attenuation, unless B
    // is too strong or A's attenuation is already at floor; in those cases B is attenuated
    // further.
    if (q < 0.95) {
      if (r.ppB > r.hi || attA <= floor)
        ++attB;
      else
        --attA;
    } else {
      if (r.ppA > r.hi || attB <= floor)
        ++attA;
      else
        --attB;
    }
    r.attenuate(index, attA, attB);
    r.settleAndCapture(10);
    printd("\tequalize\tattA=%d\tattB=%d\tppA/ppB=%0.2f\tppA=%d\tppB=%d\tindex=%d\n", attA, attB, r.ratio(), r.ppA,
           r.ppB, index);
  }
  // Applies the final pair again after the loops.
  if (index != 0) r.attenuate(index, attA, attB);
  logState(r, lowIf, relaysLow);
  previous_pp = r.ppA;
  retuneIfOffset(d);
  return r.ppA;
}

}  // namespace

// Only the 3C path returns a spread; every other case, unknown versions included, returns 0.
int pn_measure_adjustInputAttenuation(Device* d) {
  switch (device_config_algVersionCode()) {
    case kAlg1B:
    case kAlg1C:
      adjust1C(d);
      return 0;
    case kAlg2A:
      adjust2A(d);
      return 0;
    case kAlg2B:
      adjust2BCD(d, true);
      return 0;
    case kAlg2C:
    case kAlg2D:
      adjust2BCD(d, false);
      return 0;
    case kAlg3A:
    case kAlg3B:
      adjust3AB(d);
      return 0;
    case kAlg3C:
      return adjust3C(d);
    default:
      return 0;
  }
}

int pn_measure_plotTimeData(Device* d) {
  uint16_t* a = nullptr;
  uint16_t* b = nullptr;
  // Fixed capture of 1024 samples at divider 512 on both channels.
  const int n = getTimeSamples(d, &a, &b, 1024, 512, 2);
  if (n > 0) plotCaptures(a, b, n);
  return 0;
}

// Installs the sensitivity and plot entries into the automeasure table.
void registerBeatFunctions(void) {
  Automeasure_execSensitivity = pn_measure_measureSensitivity;
  Automeasure_plotTimeData = pn_measure_plotTimeData;
}
