// ALG family 3: IF filters, IF gain by measurement mode, the 3C counter-path
// options and pulse mode with its detector threshold.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "boards/rf/TAVO20G_ALG_3.h"
#include "boards/rf/TAVO20G_ALG_3_internal.h"
#include "foundation/printd.h"
#include "foundation/scpi_errors.h"
#include "foundation/vlhooks.h"

using namespace alg3;

namespace {

constexpr int kModePhaseNoise = 0;
constexpr int kModeBaseband = 4;
constexpr int kModeTransient = 7;
constexpr int32_t kBandPassMinGain = 16;  // below it the band-pass filters stay out

// Every filter recipe starts by taking the IF from the mixer; the band-pass
// ones stop there at low gain.
bool bandPassStart(TAVO20G_ALG_3* s) {
  // Bit 0 is set in every case, so a band-pass setter called below 16 dB gain sets only bit 0 and
  // returns 0 without touching the filter bits or ifMuxPath.
  run(s, {S(0)});
  return s->ifGain >= kBandPassMinGain;
}

// One gain step: the lowest requested dB it covers, the values for control bits 24 and 25, the
// gain stored in ifGain, and the IF selector passed to setIFMuxPath afterwards.
struct GainRow {
  uint32_t from;  // dB, rows ascending
  bool bit24, bit25;
  int32_t gain;
  int selector;  // IF selector applied afterwards; -1 none
};
// Phase-noise rows end with selector 0 up to 12 dB and selector 1 from 20 dB, so higher gains go
// through the band-pass choice of setIFMuxPath.
constexpr GainRow kGain3APhaseNoise[] = {{0, false, false, 0, 0},    {6, false, true, 12, 0},
                                          {16, false, false, 20, 1}, {26, false, true, 32, 1},
                                          {38, true, false, 44, 1},  {50, true, true, 56, 1}};
constexpr GainRow kGain3AOther[] = {
    {0, false, false, 0, -1}, {6, false, true, 12, -1}, {15, true, false, 24, -1}, {25, true, true, 36, -1}};
constexpr GainRow kGain3BCPhaseNoise[] = {{0, false, false, 0, 0},    {6, false, true, 10, 0},
                                           {16, false, false, 20, 1}, {26, false, true, 30, 1},
                                           {38, true, false, 40, 1},  {50, true, true, 50, 1}};
constexpr GainRow kGain3BCOther[] = {
    {0, false, false, 0, -1}, {6, false, true, 10, -1}, {16, true, false, 20, -1}, {26, true, true, 30, -1}};

// Returns the last row whose 'from' is not above db, and row 0 for anything lower. For example, 30
// dB in kGain3APhaseNoise matches the rows from 0, 6, 16 and 26 and stops before 38, so the 26 row
// is used: bit 24 clear, bit 25 set, gain 32, selector 1.
template <size_t N>
const GainRow& gainRow(const GainRow (&rows)[N], uint32_t db) {
  const GainRow* row = &rows[0];
  for (const GainRow& r : rows)
    if (db >= r.from) row = &r;
  return *row;
}

void printDcSelected() { printd("\t\tTAVO20G_ALG_3_setIFMuxPath: AN,FN,TRAN;SPECTRUM MODE set unfiltered DC PATH\n"); }

// Shared body of the 3C counter-path switches. On 3A/3B it returns the hardware-missing error
// before any bit or flag changes. Otherwise it writes the bit and then stores value in the flag.
// bitSet and value are passed separately because for LOS detection they are opposite.
int counterOption(TAVO20G_ALG_3* s, int32_t* flag, int32_t value, unsigned bit, bool bitSet, const char* text) {
  if (!is3C(s)) return kScpiHardwareMissing;
  printd("%s", text);
  put(s, bit, bitSet);
  *flag = value;
  return 0;
}

}  // namespace

// ---- IF filters ------------------------------------------------------------------

int TAVO20G_ALG_3_setIFMuxDC(TAVO20G_ALG_3* s) {
  printd("\t\tTAVO20G_ALG_3_setIFMuxDC: DC path without gain for AN,PN, TRAN, SPECTRUM but NOT BN\n");
  run(s, {S(0), C(35), S(34), C(33), C(32), C(47), S(36), S(37), C(27)});
  s->ifMuxPath = 1;
  return 0;
}

int TAVO20G_ALG_3_setIFMuxKphiDcPath5MHz(TAVO20G_ALG_3* s) {
  run(s, {S(0), S(35), C(34), C(33), C(32), C(47), C(38), S(39), C(36), S(37), S(45)});
  s->ifMuxPath = 2;
  return 0;
}

int TAVO20G_ALG_3_setIFMuxBP5M(TAVO20G_ALG_3* s) {
  if (!bandPassStart(s)) return 0;
  run(s, {S(35), C(34), C(33), C(32), C(47), C(38), S(39), C(36), S(37), C(45)});
  s->ifMuxPath = 2;
  return 0;
}

int TAVO20G_ALG_3_setIFMuxBP20M(TAVO20G_ALG_3* s) {
  if (!bandPassStart(s)) return 0;
  run(s, {S(35), S(34), S(33), C(32), C(47), S(38), C(39), C(36), S(37)});
  s->ifMuxPath = 3;
  return 0;
}

int TAVO20G_ALG_3_setIFMuxBP50M(TAVO20G_ALG_3* s) {
  if (!bandPassStart(s)) return 0;
  run(s, {S(35), S(34), C(33), S(32), S(38), S(39), C(36), S(37)});
  s->ifMuxPath = 4;
  return 0;
}

int TAVO20G_ALG_3_setIFMuxBP100M(TAVO20G_ALG_3* s) {
  if (!bandPassStart(s)) return 0;
  run(s, {S(47), S(35), S(34), C(33), C(32), S(36), C(37)});
  s->ifMuxPath = 5;
  return 0;
}

int TAVO20G_ALG_3_setIFMuxBBIn(TAVO20G_ALG_3* s) {
  run(s, {S(27), C(0), S(36), S(37)});
  if (!is3C(s)) run(s, {C(18)});
  return 0;
}

// Selector 1 picks a band-pass filter from the mixer frequency. For example, 80 MHz outside pulse
// mode gives the 50 MHz filter, and 130 MHz gives the 100 MHz one. Pulse mode always takes the 5
// MHz filter, after clearing bit 45.
int TAVO20G_ALG_3_setIFMuxPath(TAVO20G_ALG_3* s, int selector) {
  if (selector == 1) {
    const int64_t m = s->frequencyMixer.whole;
    if (!s->pulseMode && m >= 120000000) {
      TAVO20G_ALG_3_setIFMuxBP100M(s);
    } else if (!s->pulseMode && m >= 70000000) {
      TAVO20G_ALG_3_setIFMuxBP50M(s);
      printd("\t\tTAVO20G_ALG_3_setIFMuxPath: enable 50 MHz path\n");
    } else if (!s->pulseMode && m >= 23000000) {
      TAVO20G_ALG_3_setIFMuxBP20M(s);
      printd("\t\tTAVO20G_ALG_3_setIFMuxPath: enable 20 MHz path\n");
    } else {
      run(s, {C(45)});
      TAVO20G_ALG_3_setIFMuxBP5M(s);
    }
    return 0;
  }
  // Selector 0 leaves baseband mode untouched. Phase noise at 6 dB or less gets the Kphi DC path.
  // Any mode above 6 dB, and modes 2, 3, 5 and 7 at any gain, get the plain DC path. Modes 1 and 6
  // at 6 dB or less change nothing.
  if (selector == 0) {
    const int mode = s->operationMode;
    if (mode == kModeBaseband) {
      printd("\t\tTAVO20G_ALG_3_setIFMuxPath: BN MODE do nothing here\n");
      return 0;
    }
    if (s->ifGain <= 6 && mode == kModePhaseNoise) {
      TAVO20G_ALG_3_setIFMuxKphiDcPath5MHz(s);
    } else if (s->ifGain > 6 || mode == 2 || mode == 3 || mode == 5 || mode == kModeTransient) {
      TAVO20G_ALG_3_setIFMuxDC(s);
      printDcSelected();
    }
    return 0;
  }
  printd("TAVO20G_ALG: invalid if channel selected\n");
  return kScpiIllegalParameterValue;
}

// ---- IF gain -----------------------------------------------------------------------

int TAVO20G_ALG_3_setIFGain(TAVO20G_ALG_3* s, uint32_t db) {
  // Each table is fixed by board version and by whether the mode is phase noise. Outside phase
  // noise and baseband, the IF is first set to the unfiltered DC path.
  const bool pn = s->operationMode == kModePhaseNoise;
  const GainRow& row = is3A(s) ? (pn ? gainRow(kGain3APhaseNoise, db) : gainRow(kGain3AOther, db))
                               : (pn ? gainRow(kGain3BCPhaseNoise, db) : gainRow(kGain3BCOther, db));
  if (!pn && s->operationMode != kModeBaseband) TAVO20G_ALG_3_setIFMuxDC(s);
  if (!pn && is3A(s))
    printd("\t\tTAVO20G_ALG_3A_setIFGain for AN, FN, BN, TRAN, SPECTRUM: setting only VGA gain = %d\n",
           static_cast<int>(db));
  put(s, 24, row.bit24);
  put(s, 25, row.bit25);
  // ifGain is stored before setIFMuxPath runs, so the band-pass check in bandPassStart sees the
  // new gain rather than the old one.
  s->ifGain = row.gain;
  if (row.selector >= 0) TAVO20G_ALG_3_setIFMuxPath(s, row.selector);
  return 0;
}

int TAVO20G_ALG_3_getIFGainList(TAVO20G_ALG_3* s, char* text) {
  if (!text) return kScpiIllegalParameterValue;
  // The lists match the gain column of the 3A and 3B/3C tables; the caller's buffer must hold at
  // least 17 bytes.
  sprintf(text, "%s", is3A(s) ? "0,12,20,32,44,56" : "0,10,20,30,40,50");
  return 0;
}

// The mode is stored before the options are switched, and it is what setIFMuxPath and setIFGain
// read later. On 3A/3B the option calls return an error that is ignored here, so the result is
// still 0.
int TAVO20G_ALG_3_setOperationMode(TAVO20G_ALG_3* s, int mode) {
  s->operationMode = mode;
  if (mode == kModeTransient) {
    TAVO20G_ALG_3_enableUxnDcOffset(s);
    TAVO20G_ALG_3_enableLimAmpCntDcOffset(s);
  } else {
    TAVO20G_ALG_3_disableUxnDcOffset(s);
    TAVO20G_ALG_3_disableLimAmpCntDcOffset(s);
  }
  return 0;
}

// ---- 3C counter-path options -------------------------------------------------------

int TAVO20G_ALG_3_enableUxnDcOffset(TAVO20G_ALG_3* s) {
  return counterOption(s, &s->uxnDcOffsetEnabled, 1, 3, true, "TAVO20G_ALG3: UXN prescaler: DC offset enabled\n");
}
int TAVO20G_ALG_3_disableUxnDcOffset(TAVO20G_ALG_3* s) {
  return counterOption(s, &s->uxnDcOffsetEnabled, 0, 3, false, "TAVO20G_ALG3: UXN prescaler: DC offset disabled\n");
}
int TAVO20G_ALG_3_enableLimAmpCntDcOffset(TAVO20G_ALG_3* s) {
  return counterOption(s, &s->limAmpCntDcOffsetEnabled, 1, 6, true,
                       "TAVO20G_ALG3: limiter amp counter: DC offset enabled\n");
}
int TAVO20G_ALG_3_disableLimAmpCntDcOffset(TAVO20G_ALG_3* s) {
  return counterOption(s, &s->limAmpCntDcOffsetEnabled, 0, 6, false,
                       "TAVO20G_ALG3: limiter amp counter: DC offset disabled\n");
}
// LOS detection is reversed relative to the other options: enabling it clears bit 46 and disabling
// it sets the bit.
int TAVO20G_ALG_3_enableLimAmpCntLosDetection(TAVO20G_ALG_3* s) {
  return counterOption(s, &s->limAmpCntLosDetectionEnabled, 1, 46, false,
                       "TAVO20G_ALG3: limiter amp counter: LOS detection enabled\n");
}
int TAVO20G_ALG_3_disableLimAmpCntLosDetection(TAVO20G_ALG_3* s) {
  return counterOption(s, &s->limAmpCntLosDetectionEnabled, 0, 46, true,
                       "TAVO20G_ALG3: limiter amp counter: LOS detection disabled\n");
}
// 3A and 3B report 0 whatever the stored flag holds.
int TAVO20G_ALG_3_isUxnDcOffsetEnabled(TAVO20G_ALG_3* s) { return is3C(s) ? s->uxnDcOffsetEnabled : 0; }
int TAVO20G_ALG_3_isLimAmpCntDcOffsetEnabled(TAVO20G_ALG_3* s) { return is3C(s) ? s->limAmpCntDcOffsetEnabled : 0; }
int TAVO20G_ALG_3_isLimAmpCntLosDetectionEnabled(TAVO20G_ALG_3* s) {
  return is3C(s) ? s->limAmpCntLosDetectionEnabled : 0;
}

// ---- pulse mode ----------------------------------------------------------------------

int TAVO20G_ALG_3_enablePULSE(TAVO20G_ALG_3* s, int on) {
  // pulseMode is stored before the frequency is re-applied. setIFMuxPath reads it when choosing
  // between band-pass filters.
  s->pulseMode = on;
  if (on) {
    run(s, {S(1)});
    TAVO20G_ALG_3_enableLimAmpCntDcOffset(s);
  } else {
    run(s, {C(1)});
    TAVO20G_ALG_3_disableLimAmpCntDcOffset(s);
  }
  TAVO20G_ALG_3_setFrequency(s, s->frequency);
  return 0;
}

namespace {
// The calibration's DAC value as a 14-bit code; a negative or oversized
// answer must not wrap into an arbitrary threshold.
uint32_t thresholdCode(TAVO20G_ALG_3* s) {
  // The calibration is asked for the current frequency and DUT path. The preamplifier argument is
  // preampStage3 on 3C and 0 otherwise. The result is clamped to the 14-bit range, and NaN gives
  // 0; for example, 20000.7 becomes 16383 and -3 becomes 0.
  const double f = static_cast<double>(s->frequency.whole);
  const int preamp = is3C(s) ? s->preampStage3 : 0;
  const double v = calibration_tavo_readPowerCalDAC(f, 0.0, preamp, s->dutPath);
  return std::isnan(v) ? 0u : static_cast<uint32_t>(std::clamp(v, 0.0, 16383.0));
}
}  // namespace

void set_PULSE_DAC_threshold(TAVO20G_ALG_3* s) {
  // Outside pulse mode no DAC is written and no detector read happens.
  if (!s->pulseMode) return;
  const uint32_t code = thresholdCode(s);
  printd("\t\tset_PULSE_DAC_threshold: PULSE DAC  set %d (0 dBm) \n", static_cast<int>(code));
  // 3C writes the threshold through the AD5643 with argument 1; 3A/3B write it to the AD5640.
  if (is3C(s))
    AD5643_setValue(&s->ad5643_pulse_th_amp_control, thresholdCode(s), 1);
  else
    AD5640_setValue(&s->ad5640_dac_pulse_th, code);
  // The detector read discards its value. It sets up the detector routing for the current DUT
  // path, and on 3C it finishes with setDUTPath.
  TAVO20G_ALG_3_getDutPowerAdcValue(s, nullptr);
}
