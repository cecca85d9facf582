// The DUT frequency search and the counter entries. The ALG boards divide the
// DUT by their prescaler and a counter divider; the sampling board counts the
// result at both ADC inputs (1B/1C: the gated counter through
// measureFrequency). A reading counts when both channels agree within 5 ppm.
//
// Runs on the measurement thread without the device-access lock, or from the
// command side; it moves the channel selection while it works and leaves
// channel A selected.
#include <cmath>
#include <cstdint>

#include "device/device_search.h"

#include "device/device.h"
#include "foundation/device_config.h"
#include "foundation/device_fptrs.h"
#include "foundation/printd.h"
#include "foundation/vlhooks.h"
#include "foundation/vlstuff.h"

#define REGISTER(entry, implementation) entry = implementation

namespace {

// Returned when the divider ladder runs out without an agreeing reading.
constexpr double kFailed = -200.0;   // 2A to 3C
constexpr double kNoSearch = -1.0;   // 1C, and builds without a search
constexpr double kAgreement = 5e-6;  // channels A and B, relative

double hz(const vlfreq& f) {
  double d = 0;
  vlfreq2double(&f, &d);
  return d;
}

// The fractional hertz are dropped.
double wholeHz(const vlfreq& f) { return double(f.whole); }

void storeFrequency(Device* d, double f) {
  vlfreq v{};
  double2vlfreq(&f, &v);
  d->frequency = v;
}

// The fraction is set to zero.
vlfreq wholeFrequency(double f) { return vlfreq{int64_t(f), 0}; }

// The difference is truncated to whole hertz before the ratio. At f1 = 100 MHz, a 400 Hz
// difference gives 4e-6 and agrees, while 600 Hz gives 6e-6 and does not. An f1 of zero or below
// never agrees.
bool agree(double f1, double f2) { return f1 > 0 && std::fabs(std::trunc(f1 - f2)) / f1 < kAgreement; }

void waitMs(uint32_t ms) { vlstuff_delay_us(ms * 1000); }

// One board operation on A then B (or B then A), each with its channel
// selected; channel A is selected at the end.
template <class Op>
int onAB(Device* d, Op op) {
  // Only board B's result is returned; board A's is discarded.
  selectAlgBoardA(d);
  op(&d->algA);
  selectAlgBoardB(d);
  const int rc = op(&d->algB);
  selectAlgBoardA(d);
  return rc;
}

template <class Op>
int onBA(Device* d, Op op) {
  selectAlgBoardB(d);
  op(&d->algB);
  selectAlgBoardA(d);
  // Here board A's result is returned and board B's is discarded.
  return op(&d->algA);
}

void countersOn(Device* d, double f) {
  onAB(d, [f](TAVO20G_ALG* b) { return TAVO20G_ALG_enableFrequencyCounter(b, f); });
}
int countersOff(Device* d) {
  return onAB(d, [](TAVO20G_ALG* b) { return TAVO20G_ALG_disableFrequencyCounter(b); });
}
void dividerOnAB(Device* d, int divider) {
  onAB(d, [divider](TAVO20G_ALG* b) { return TAVO20G_ALG_setCounter(b, uint32_t(divider)); });
}
void tuneAB(Device* d, double f) {
  const vlfreq v = wholeFrequency(f);
  onAB(d, [v](TAVO20G_ALG* b) { return TAVO20G_ALG_setFrequency(b, v); });
}
void relayHigh(Device* d) {
  TAVO_DUT_SUPPLY_setDutRelayHigh(&d->dutSupply);
  d->relaysLow = 0;
}

// A threshold above f sends the counter through the divider at 3 GHz. One
// test: the threshold is a client setting and may exceed 3 GHz.
void thresholdRule(Device* d, double* f) {
  // Example: with relays high, a 4000 MHz threshold and f = 3.5 GHz, 4e9 > 3.5e9, so f becomes
  // 3e9.
  if (d->relaysLow == 0 && double(d->divThresFrequency) * 1e6 > *f) *f = 3e9;
}

// Read from the selected board, which is channel A after any onAB or onBA.
double scaledBy(Device* d) { return double(TAVO20G_ALG_getPrescaler(d->selectedAlg)); }

// The average of both channels becomes the device frequency.
double finish(Device* d, double f1, double f2) {
  const double result = (f1 + f2) / 2;
  storeFrequency(d, result);
  return result;
}

// 1 when the two channels agree; f1 and f2 hold the counts either way.
int readOutFrequencyCounter(Device* d, double nominal, double* f1, double* f2) {
  // Boards from 2A on count both ADC inputs in one call; older boards measure twice and take
  // d->frequency after each measurement.
  if (device_config_algVersionCode() >= kAlg2A) {
    vlfreq a{}, b{};
    const int rc = TAVO_ADFPGA_countFrequencyAdc(d->adfpga, &a, &b);
    *f1 = hz(a);
    *f2 = hz(b);
    return rc == 0 && agree(*f1, *f2) ? 1 : 0;
  }
  waitMs(10);
  Device_measureFrequency(d);
  *f1 = hz(d->frequency);
  Device_measureFrequency(d);
  *f2 = hz(d->frequency);
  printd("readOutFrequencyCounter: set f=%.1f and read f1=%.1f  f2=%.1f errror %0.1f ppm\n", nominal, *f1, *f2,
         *f1 != 0 ? std::fabs(*f1 - *f2) / *f1 * 1e6 : 0.0);
  // A negative first reading fails even when both readings match.
  if (*f1 < 0) return 0;
  return agree(*f1, *f2) ? 1 : 0;
}

// ---- ALG 3A, 3B, 3C

double search3x(Device* d, double hint, char version) {
  printd("Entering getPhaseNoiseDUTFrequency (3%c) : set f=%.0f MHz\n", version, hint / 1e6);
  // Above 200 GHz there is no search, and the hint is returned unchanged.
  if (hint > 2e11) {
    countersOff(d);
    return hint;
  }
  double f = hint;
  int divider;
  // A hint of zero or below resumes from the stored frequency and the prescaler saved by the last
  // successful search.
  if (hint <= 0) {
    f = wholeHz(d->frequency);
    divider = measure_getSearchPrescaler();
    if (version == 'B') measure_getSearchPreamp() == 0 ? Device_disablePreamplifier(d) : Device_enablePreamplifier(d);
  } else if (hint >= 1e9) {
    divider = 64;
    relayHigh(d);
  } else {
    // Below 1 GHz, a hint under 50 MHz starts the ladder at 1 and anything else at 64; with high
    // relays the counter is set up for 3 GHz.
    divider = hint < 50e6 ? 1 : 64;
    if (d->relaysLow == 0) f = 3e9;
  }
  // A divider below 1 would never grow.
  if (divider < 1) divider = 1;
  // With low relays, the counters are enabled for 10 MHz whatever f is.
  countersOn(d, d->relaysLow == 0 ? f : 10e6);
  const double p = scaledBy(d);
  waitMs(5);
  bool valid = false;
  double f1 = 0, f2 = 0;
  // The divider grows fourfold per failure. Starting at 1 it tries 1, 4, 16 and 64, then stops at
  // 256; starting at 64 it makes only one attempt.
  while (divider <= 127 && !valid) {
    dividerOnAB(d, divider);
    waitMs(1);
    valid = readOutFrequencyCounter(d, f, &f1, &f2);
    // Counts are scaled to DUT hertz: a count of 1 MHz with prescaler 4 and divider 16 gives 64
    // MHz.
    f1 *= p * divider;
    f2 *= p * divider;
    printd("getPhaseNoiseDUTFrequency (3%c): f1=%.5f MHz  /  f2=%.5f MHz (cnt=%d / presc=%.0f)\n", version, f1 / 1e6,
           f2 / 1e6, divider, p);
    if (!valid) divider *= 4;
  }
  // 3C leaves its counters on after a failed search.
  if (version != 'C' || valid) countersOff(d);
  if (!valid) return kFailed;
  // Saved for the next search started with a hint of zero or below.
  measure_setSearchPrescaler(divider);
  if (version != 'A') measure_setSearchPreamp(TAVO20G_ALG_isPreamplifierEnabled(d->selectedAlg));
  return finish(d, f1, f2);
}

// ---- ALG 2D

bool oneChannelLost(double a, double b) { return a > 1e6 && a < 12e6 && b < 1e6; }

double search2D(Device* d, double hint) {
  printd("Entering getPhaseNoiseDUTFrequency (2D) : set f=%.0f MHz\n", hint / 1e6);
  double f = hint;
  int divider;
  bool secondAllowed = false;
  // Only a strictly negative hint resumes; a hint of 0 falls into the next branch and starts at
  // divider 1 with f = 0.
  if (hint < 0) {
    f = wholeHz(d->frequency);
    divider = measure_getSearchPrescaler();
    secondAllowed = true;
    // With low relays, the counter mux is cleared on both boards before resuming.
    if (d->relaysLow == 1) onBA(d, [](TAVO20G_ALG* b) { return TAVO20G_ALG_clearDutCntMux(b); });
  } else if (hint < 2e9) {
    divider = hint < 50e6 ? 1 : 64;
  } else {
    TAVO_DUT_SUPPLY_setDutRelayHigh(&d->dutSupply);
    onBA(d, [](TAVO20G_ALG* b) { return TAVO20G_ALG_setDutCntMux(b); });
    d->relaysLow = 0;
    divider = 512;
  }
  if (divider < 1) divider = 1;
  thresholdRule(d, &f);
  countersOn(d, f);
  tuneAB(d, f);
  double prev1 = 0, prev2 = 0;
  const double p = scaledBy(d);
  waitMs(10);
  bool valid = false;
  double f1 = 0, f2 = 0;
  while (divider <= 1023 && !valid) {
    dividerOnAB(d, divider);
    if (divider < 16) waitMs(50);
    valid = readOutFrequencyCounter(d, f, &f1, &f2);
    f1 *= p * divider;
    f2 *= p * divider;
    // Kept before any substitution below, so the next step compares against the raw scaled count.
    const double first1 = f1, first2 = f2;
    // At small dividers, a reading where one channel dropped out is accepted, and both channels
    // take the larger value.
    if (!valid && divider <= 16 && (oneChannelLost(f1, f2) || oneChannelLost(f2, f1))) {
      printd("getPhaseNoiseDUTFrequency: Exception:  f1=%.5f MHz  /  f2=%.5f MHz (cnt=%d / presc=%.0f)\n", f1 / 1e6,
             f2 / 1e6, divider, p);
      f1 = f2 = f1 > f2 ? f1 : f2;
      valid = true;
    }
    if (!valid) {
      // The same DUT counted with the previous divider should scale to the same frequency, so one
      // channel matching its earlier value is enough.
      if (f1 > 1e6 && agree(f1, prev1)) {
        f2 = f1;
        valid = true;
      } else if (f2 > 1e6 && agree(f2, prev2)) {
        f1 = f2;
        valid = true;
      }
    }
    // At most one repeat at the same divider, and only for a resumed search.
    if (!valid && secondAllowed) {
      secondAllowed = false;
      valid = readOutFrequencyCounter(d, f, &f1, &f2);
      f1 *= p * divider;
      f2 *= p * divider;
    }
    if (!valid) divider *= 4;
    prev1 = first1;
    prev2 = first2;
    if (divider == 256) divider = 512;
  }
  countersOff(d);
  if (!valid) return kFailed;
  measure_setSearchPrescaler(divider);
  return finish(d, f1, f2);
}

// ---- ALG 2C and 2B

int ladderStart(double f, bool is2B, bool fromFrequency) {
  // Examples: 100 MHz from a hint gives 4 on both 2B and 2C; 3 GHz resumed on 2C gives 256.
  if (f < 30e6) return 1;
  if (is2B && !fromFrequency) return 4;
  if (f < 350e6) return 4;
  if (is2B || f < 2e9 || !fromFrequency) return 64;
  return 256;
}

double search2BC(Device* d, double hint, bool is2B) {
  printd("Entering getPhaseNoiseDUTFrequency (%s) : set f=%.0f MHz\n", is2B ? "2B" : "2C", hint / 1e6);
  // The preamplifier goes on when relays are high or a positive hint is given.
  if (d->relaysLow == 0 || hint > 0) Device_enablePreamplifier(d);
  double f = hint;
  int divider;
  bool secondAllowed = false;
  if (hint < 0) {
    f = wholeHz(d->frequency);
    divider = ladderStart(f, is2B, true);
    secondAllowed = !is2B;
    if (is2B && d->relaysLow == 1 && f < 1e6) Device_enablePreamplifier(d);
  } else if (hint < 2e9) {
    divider = ladderStart(f, is2B, false);
  } else {
    TAVO_DUT_SUPPLY_setDutRelayHigh(&d->dutSupply);
    onBA(d, [](TAVO20G_ALG* b) { return TAVO20G_ALG_setDutCntMux(b); });
    d->relaysLow = 0;
    divider = 64;
  }
  // 2B tunes to 20 GHz for anything above 6 GHz.
  if (is2B && f > 6e9) f = 20e9;
  thresholdRule(d, &f);
  countersOn(d, f);
  tuneAB(d, f);
  const double p = scaledBy(d);
  bool valid = false;
  double f1 = 0, f2 = 0;
  // Dividers 1, 4, 16, 64 and 256 are within reach; 1024 ends the loop.
  while (divider <= 511 && !valid) {
    dividerOnAB(d, divider);
    if (!is2B) waitMs(10);
    valid = readOutFrequencyCounter(d, f, &f1, &f2);
    if (is2B)
      printd("Measuring:  f1=%.5f MHz  /  f2=%.5f MHz (cnt=%d / presc=%.0f)\n", f1 / 1e6, f2 / 1e6, divider, p);
    else
      printd(valid ? "Measured & found: f1=%.5f MHz  /  f2=%.5f MHz (cnt=%d / presc=%.0f)\n"
                   : "Measured invalid: f1=%.5f MHz  /  f2=%.5f MHz (cnt=%d / presc=%.0f)\n",
             f1 / 1e6, f2 / 1e6, divider, p);
    // The repeat runs at the same divider on every step, since secondAllowed is never cleared
    // here.
    if (!valid && secondAllowed) valid = readOutFrequencyCounter(d, f, &f1, &f2);
    if (!valid) divider *= 4;
  }
  // Last attempt with low relays below 2 GHz: the preamplifier is switched on and each divider
  // from 1 to 256 is tried once.
  if (!valid && d->relaysLow == 1 && f < 2e9) {
    Device_enablePreamplifier(d);
    for (int step : {1, 4, 16, 64, 256}) {
      divider = step;
      dividerOnAB(d, divider);
      valid = readOutFrequencyCounter(d, f, &f1, &f2);
      if (valid) break;
    }
  }
  countersOff(d);
  if (!valid) return kFailed;
  // Counts stay raw inside the loop, and scaling uses the divider that produced the agreeing
  // reading.
  const double result = finish(d, f1 * p * divider, f2 * p * divider);
  if (is2B) printd("getPhaseNoiseDUTFrequency (successfull): --> f=%.1f\n", result);
  return result;
}

// ---- ALG 2A

double search2A(Device* d, double hint) {
  printd("Entering getPhaseNoiseDUTFrequency (2A) : set f=%.0f MHz\n", hint / 1e6);
  // Counters are enabled with 0.0 here instead of the hint.
  onBA(d, [](TAVO20G_ALG* b) { return TAVO20G_ALG_enableFrequencyCounter(b, 0.0); });
  // A hint of exactly 50 MHz leaves the preamplifier as it was.
  if (hint > 0 && hint < 50e6)
    Device_enablePreamplifier(d);
  else if (hint > 50e6)
    Device_disablePreamplifier(d);
  if (hint > 0) {
    const int divider = hint < 30e6 ? 1 : 64;
    onBA(d, [divider](TAVO20G_ALG* b) { return TAVO20G_ALG_setCounter(b, uint32_t(divider)); });
  }
  const double f = hint < 0 ? wholeHz(d->frequency) : hint;
  // The start frequency is stored first, and both boards are then tuned to that stored value.
  storeFrequency(d, f);
  const vlfreq tuned = d->frequency;
  onAB(d, [tuned](TAVO20G_ALG* b) { return TAVO20G_ALG_setFrequency(b, tuned); });
  const double p = scaledBy(d);
  // At most three attempts, and the first agreeing pair is returned.
  for (int divider : {1, 4, 16}) {
    dividerOnAB(d, divider);
    double f1 = 0, f2 = 0;
    if (!readOutFrequencyCounter(d, f, &f1, &f2)) continue;
    const double result = finish(d, f1 * p * divider, f2 * p * divider);
    printd("getPhaseNoiseDUTFrequency (completed): ----------------------------> set f=%.1f and found f=%.1f\n", f,
           result);
    onBA(d, [](TAVO20G_ALG* b) { return TAVO20G_ALG_disableFrequencyCounter(b); });
    return result;
  }
  onBA(d, [](TAVO20G_ALG* b) { return TAVO20G_ALG_disableFrequencyCounter(b); });
  return kFailed;
}

// ---- ALG 1C

double search1C(Device* d, double hint) {
  printd("Entering getPhaseNoiseDUTFrequency (1C) : set f=%.0f MHz\n", hint / 1e6);
  double f1 = 0, f2 = 0;
  bool valid;
  // A hint strictly between 0 and 2 runs the automatic search.
  if (hint > 0 && hint < 2) {
    // Automatic search: the attenuated input with a fixed prescaler.
    selectAlgBoardA(d);
    // Both boards get 64 of step attenuation and a manual prescaler for the count, then return to
    // automatic afterwards.
    Device_setTotalStepAttenuation(d, 64);
    TAVO20G_ALG_setPrescalerManual(&d->algA);
    selectAlgBoardB(d);
    Device_setTotalStepAttenuation(d, 64);
    TAVO20G_ALG_setPrescalerManual(&d->algB);
    selectAlgBoardA(d);
    valid = readOutFrequencyCounter(d, hint, &f1, &f2);
    if (!valid) valid = readOutFrequencyCounter(d, hint, &f1, &f2);
    TAVO20G_ALG_setPrescalerAuto(&d->algA);
    TAVO20G_ALG_setPrescalerAuto(&d->algB);
    // Board A follows the frequency just counted.
    TAVO20G_ALG_setFrequency(&d->algA, d->frequency);
  } else {
    // Only board A is tuned here.
    TAVO20G_ALG_setFrequency(&d->algA, hint <= 0 ? d->frequency : wholeFrequency(hint));
    valid = readOutFrequencyCounter(d, hint <= 0 ? hz(d->frequency) : hint, &f1, &f2);
  }
  // The average is returned without finish, so nothing is stored here; -1 reports failure.
  return valid ? (f1 + f2) / 2 : kNoSearch;
}

}  // namespace

// The newest board is checked first, and the first configured version decides the search.
double getPhaseNoiseDUTFrequency(Device* d, double hint) {
  if (device_config_usesTAVO_ALG_3C()) return search3x(d, hint, 'C');
  if (device_config_usesTAVO_ALG_3B()) return search3x(d, hint, 'B');
  if (device_config_usesTAVO_ALG_3A()) return search3x(d, hint, 'A');
  if (device_config_usesTAVO_ALG_2D()) return search2D(d, hint);
  if (device_config_usesTAVO_ALG_2C()) return search2BC(d, hint, false);
  if (device_config_usesTAVO_ALG_2B()) return search2BC(d, hint, true);
  if (device_config_usesTAVO_ALG_2A()) return search2A(d, hint);
  if (device_config_usesTAVO_ALG_1C()) return search1C(d, hint);
  return kNoSearch;
}

// ---- counter entries

int enableCounter(Device* d) {
  // Examples: 100 MHz gives 16; above 2 GHz, 2D gives 512, 3A to 3C give 64 and others give 256.
  const double f = measure_getCarrierFrequency();
  int divider;
  if (f < 30e6)
    divider = 1;
  else if (f < 80e6)
    divider = 4;
  else if (f < 350e6)
    divider = 16;
  else if (f < 2e9)
    divider = 64;
  else if (device_config_usesTAVO_ALG_2D())
    divider = 512;
  else if (device_config_usesTAVO_ALG_3A() || device_config_usesTAVO_ALG_3B() || device_config_usesTAVO_ALG_3C())
    divider = 64;
  else
    divider = 256;
  // Enable, tune, then divider, with each step on B then A, so channel A ends selected.
  onBA(d, [f](TAVO20G_ALG* b) { return TAVO20G_ALG_enableFrequencyCounter(b, f); });
  tuneAB(d, f);
  onBA(d, [divider](TAVO20G_ALG* b) { return TAVO20G_ALG_setCounter(b, uint32_t(divider)); });
  // getDUTFrequency multiplies the counts by this total; board A's prescaler stands for both
  // channels.
  d->counterDivider = divider * TAVO20G_ALG_getPrescaler(&d->algA);
  return 0;
}

int disableCounter(Device* d) {
  return onBA(d, [](TAVO20G_ALG* b) { return TAVO20G_ALG_disableFrequencyCounter(b); });
}

// The count in whole hertz replaces the whole hertz of the stored frequency;
// its fraction is the one set before.
double getDUTFrequency(Device* d) {
  vlfreq a{}, b{};
  // The counter's return code is ignored, so a failed count still updates the frequency.
  TAVO_ADFPGA_countFrequencyAdc(d->adfpga, &a, &b);
  // Example: counts of 1000000 and 1000002 with a total divider of 64 average to 1000001, giving
  // 64000064 Hz.
  const double f = std::trunc((hz(a) + hz(b)) / 2 * d->counterDivider);
  d->frequency.whole = wholeFrequency(f).whole;
  measure_setCarrierFrequency(f);
  return f;
}

uint32_t getPrescaler(Device* d) { return uint32_t(TAVO20G_ALG_getPrescaler(d->selectedAlg)); }

// Acts on the selected board only.
int setMuxDivider(Device* d, int divider) { return TAVO20G_ALG_setCounter(d->selectedAlg, uint32_t(divider)); }

int getMuxDivider(Device* d) { return TAVO20G_ALG_getCounter(d->selectedAlg); }

void registerSearchFunctions(void) {
  REGISTER(Device_getPhaseNoiseDUTFrequency, getPhaseNoiseDUTFrequency);
  REGISTER(Device_getDUTFrequency_PREALG4, getDUTFrequency);
  REGISTER(Device_enableCounter, enableCounter);
  REGISTER(Device_disableCounter, disableCounter);
  REGISTER(Device_setMuxDivider, setMuxDivider);
  REGISTER(Device_getPrescaler, getPrescaler);
}
