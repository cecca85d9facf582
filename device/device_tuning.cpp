// Tuning and frequency control: the DUT frequency on both channels or one,
// the local oscillators (the IS boards or the 6 GHz synthesizer) on and off,
// frequency counting, the LO outputs of the LO option, abort and completion.
//
// Both-channel operations select B, act on B, then select A and act on A, so
// channel A is selected afterwards; the one-channel operations leave their
// channel selected.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "device/device.h"
#include "foundation/device_config.h"
#include "foundation/device_fptrs.h"
#include "foundation/printd.h"
#include "foundation/scpi_errors.h"
#include "foundation/vlhooks.h"
#include "foundation/vlstuff.h"

// A plain assignment into the table, with no check and no return value.
#define REGISTER(entry, implementation) entry = implementation

namespace {

// Wait at the end of every RF enable, after the boards are switched.
constexpr uint32_t kSettleUs = 100;
// Wait after the controller's RF switch before an IS board is switched; the 6 GHz board waits
// kIs6gSwitchUs instead.
constexpr uint32_t kIsSwitchUs = 300;
constexpr uint32_t kIs6gSwitchUs = 15000;
constexpr int kIsTuneTries = 5;
constexpr double kLowBandLoMax = 1.3e9;  // the LO option's low band lies below
// Counts below this are rejected when the ADC pair is cross-checked, and they decide which count
// of the pair is used.
constexpr double kCountMinHz = 1e6;
// The relative difference allowed between the two ADC counts: 5 parts per million.
constexpr double kCountAgreement = 5e-6;
constexpr int kCountCheckPrescalerMax = 7;  // above it the ADC pair is not cross-checked
// The ADC counts are scaled by this factor as well as by the prescaler.
constexpr uint32_t kAdcCounterDivider = 64;

// Asks the configuration on each call, so a change in the configuration takes effect at once.
bool is2x() { return device_config_usesTAVO_IS_2x() != 0; }


// False when the entry is not registered, and then setFrequency does not tune the IS boards.
bool rfOn(Device* d) { return DEVICE_REGISTERED(Device_isRfEnabled) && Device_isRfEnabled(d) != 0; }

// The LO output of the selected IS board: 0 for board A, 1 for board B.
int selectedOutput(Device* d) { return d->selectedIs == d->isB && d->isB ? 1 : 0; }

// Records only the flag that the LO-option queries report; no hardware changes here.
void setLo(Device* d, int output, bool on) { d->loEnabled[output] = on ? 1 : 0; }
void setBothLo(Device* d, bool on) {
  setLo(d, 0, on);
  setLo(d, 1, on);
}

// A DUT tuning moves the synthesizer of an LO output: from then on the
// output answers the DUT frequency again, not the last LO setting.
void loFollowsDut(Device* d, int output) { d->loFrequencySet[output] = 0; }

// 2 selects B; any other value, including 0 and 1, selects A.
void selectChannel(Device* d, int channel) {
  if (channel == 2)
    selectAlgBoardB(d);
  else
    selectAlgBoardA(d);
}

// ---- tuning

// The relay follows the selected board's DUT path and the counter multiplexers
// follow the relay: the reference on the low path, the DUT otherwise.
void followDutPathBothChannels(Device* d) {
  // Only the selected board's path is read, and both boards' multiplexers follow it. The relay is
  // switched only when its readback differs from the wanted state. A is selected afterwards.
  if (TAVO20G_ALG_getDUTPath(d->selectedAlg) == 0) {
    if (TAVO_DUT_SUPPLY_readDutRelay(&d->dutSupply) == 1) TAVO_DUT_SUPPLY_setDutRelayLow(&d->dutSupply);
    d->relaysLow = 1;
    selectAlgBoardB(d);
    TAVO20G_ALG_clearDutCntMux(d->selectedAlg);
    selectAlgBoardA(d);
    TAVO20G_ALG_clearDutCntMux(d->selectedAlg);
  } else {
    if (TAVO_DUT_SUPPLY_readDutRelay(&d->dutSupply) == 0) TAVO_DUT_SUPPLY_setDutRelayHigh(&d->dutSupply);
    d->relaysLow = 0;
    selectAlgBoardB(d);
    TAVO20G_ALG_setDutCntMux(d->selectedAlg);
    selectAlgBoardA(d);
    TAVO20G_ALG_setDutCntMux(d->selectedAlg);
  }
}

// A 2x board may miss lock on the first tries; -200 after the last one.
int tuneIsWithRetries(Device* d, TAVO_IS* is, const vlfreq* m, const char* board) {
  // The loop ends with 0 at the first result other than kScpiExecutionError, so other error codes
  // count as success here.
  for (int i = 0; i < kIsTuneTries; ++i) {
    if (TAVO_IS_setFrequency(is, m, d->relaysLow) != kScpiExecutionError) return 0;
    printd("setFrequency: ERROR in setISFreq board %s\n", board);
  }
  return kScpiExecutionError;
}

// isA and isB are read directly, so both must exist whenever selectedIs is set.
int bothIsInLowIF(Device* d) {
  return d->selectedIs && TAVO_IS_isIntegerModeLowIFModeActive(d->isB) == 1 &&
         TAVO_IS_isIntegerModeLowIFModeActive(d->isA) == 1;
}

int setFrequency(Device* d, const vlfreq* f) {
  const vlfreq target = *f;  // f may be the record's own frequency
  d->frequency = target;
  // Both ALG boards get the target first, so the mixer frequency read next reflects it.
  TAVO20G_ALG_setFrequency(&d->algA, target);
  TAVO20G_ALG_setFrequency(&d->algB, target);
  // The IS boards run at the mixer frequency, after the ALG board's divider.
  vlfreq m = TAVO20G_ALG_getFrequencyMixer(d->selectedAlg);
  printd("setFrequency: %.9f GHz, mixer %.9f GHz\n", vlfreqToDouble(target) / 1e9, vlfreqToDouble(m) / 1e9);

  // Boards of version 2 or lower keep their relay and multiplexers untouched.
  if (d->selectedAlg->version > 2) followDutPathBothChannels(d);

  // The 6 GHz board is tuned whether RF is on or off, and each path gets its own copy of the mixer
  // value.
  if (d->is6g) {
    vlfreq mB = m;  // the call may change the value it is given
    selectAlgBoardB(d);
    TAVO_IS6G_setFrequency(d->is6g, 1, &mB);
    selectAlgBoardA(d);
    TAVO_IS6G_setFrequency(d->is6g, 0, &m);
  } else if (d->selectedIs) {
    // With RF off, the IS boards are not tuned; only the low-IF state below is refreshed.
    if (rfOn(d)) {
      loFollowsDut(d, 0);
      loFollowsDut(d, 1);
      if (is2x()) {
        // A tuning failure returns at once, skipping the low-IF update and VLCONT_ioupdate.
        // Without 2x boards, the tuning results are ignored.
        if (tuneIsWithRetries(d, d->isA, &m, "A") != 0) return kScpiExecutionError;
        if (tuneIsWithRetries(d, d->isB, &m, "B") != 0) return kScpiExecutionError;
      } else {
        TAVO_IS_setFrequency(d->isA, &m, d->relaysLow);
        TAVO_IS_setFrequency(d->isB, &m, d->relaysLow);
      }
    }
    // The low-IF state is read once, before the selection changes, and the same state is applied
    // to both boards.
    const bool lowIF = bothIsInLowIF(d) != 0;
    selectAlgBoardB(d);
    lowIF ? TAVO20G_ALG_enableLowIFMode(d->selectedAlg) : TAVO20G_ALG_disableLowIFMode(d->selectedAlg);
    selectAlgBoardA(d);
    lowIF ? TAVO20G_ALG_enableLowIFMode(d->selectedAlg) : TAVO20G_ALG_disableLowIFMode(d->selectedAlg);
    // The ALG boards take the low-IF state into account.
    TAVO20G_ALG_setFrequency(&d->algA, target);
    TAVO20G_ALG_setFrequency(&d->algB, target);
  }
  // Issued once, after every board has been set.
  VLCONT_ioupdate();
  return 0;
}

int setFrequencyOneChannel(Device* d, const vlfreq* f) {
  // Unlike setFrequency, d->frequency is left unchanged and the other channel is not touched.
  const vlfreq target = *f;
  TAVO20G_ALG* alg = d->selectedAlg;
  TAVO20G_ALG_setFrequency(alg, target);
  const vlfreq m = TAVO20G_ALG_getFrequencyMixer(alg);
  // Here the threshold is version above 1, not above 2, and the relay is written without reading
  // it back first.
  if (alg->version > 1) {
    if (TAVO20G_ALG_getDUTPath(alg) == 0) {
      TAVO_DUT_SUPPLY_setDutRelayLow(&d->dutSupply);
      d->relaysLow = 1;
      TAVO20G_ALG_clearDutCntMux(alg);
    } else {
      TAVO_DUT_SUPPLY_setDutRelayHigh(&d->dutSupply);
      d->relaysLow = 0;
      TAVO20G_ALG_setDutCntMux(alg);
    }
  }
  if (d->selectedIs) {
    if (rfOn(d)) loFollowsDut(d, selectedOutput(d));
    // The IS board is tuned only with RF on. A failure is only logged, and only on 2x boards; the
    // call still returns 0.
    if (rfOn(d) && TAVO_IS_setFrequency(d->selectedIs, &m, d->relaysLow) == kScpiExecutionError && is2x())
      printd("ERROR in setISFreq board\n");
    // Only boards above version 5 refresh the low-IF state and then retune to it.
    if (alg->version > 5) {
      if (TAVO_IS_isIntegerModeLowIFModeActive(d->selectedIs) == 1)
        TAVO20G_ALG_enableLowIFMode(alg);
      else
        TAVO20G_ALG_disableLowIFMode(alg);
      TAVO20G_ALG_setFrequency(alg, target);
    }
  }
  VLCONT_ioupdate();
  return 0;
}

// Records the DUT frequency without retuning the IS boards.
int setFreqVariable(Device* d, const vlfreq* f) {
  // No VLCONT_ioupdate follows, and boards other than 2x keep their tuning.
  const vlfreq target = *f;
  d->frequency = target;
  TAVO20G_ALG_setFrequency(&d->algA, target);
  TAVO20G_ALG_setFrequency(&d->algB, target);
  if (d->selectedIs && is2x()) {
    TAVO_IS_setDUTFrequency(d->isA, &target);
    TAVO_IS_setDUTFrequency(d->isB, &target);
  }
  return 0;
}

// The 2x boards step their DDS by their fixed offset and ignore f; the
// others retune to f.
int setOffsettedFrequency(Device* d, const vlfreq* f, int up) {
  // Each DDS is stepped after a selection change, and the change to board A leaves A selected. The
  // return is 0 without any check.
  if (d->selectedIs && is2x()) {
    selectAlgBoardB(d);
    TAVO_IS_offsetDdsOutputFrequency(d->isA, up);
    selectAlgBoardA(d);
    TAVO_IS_offsetDdsOutputFrequency(d->isB, up);
    return 0;
  }
  // The table entry's result is dropped.
  if (DEVICE_REGISTERED(Device_setFrequency)) Device_setFrequency(d, f);
  return 0;
}

// ---- counting

int measureFrequency(Device* d) {
  vlfreq measured{};
  if (device_config_usesTAVO_ALG_2A()) {
    vlfreq fa{}, fb{};
    const int rc = TAVO_ADFPGA_countFrequencyAdc(d->adfpga, &fa, &fb);
    if (rc != 0) return rc;
    const int p = TAVO20G_ALG_getPrescaler(d->selectedAlg);
    const double a = vlfreqToDouble(fa), b = vlfreqToDouble(fb);
    // Above prescaler 7 the pair is not checked, and any count may pass. Example: counts of 100
    // MHz and 100.0004 MHz differ by 400 Hz, and 400 / 1e8 = 4e-6 passes; a 600 Hz difference
    // gives 6e-6 and fails.
    if (p <= kCountCheckPrescalerMax) {
      if (a < kCountMinHz || b < kCountMinHz) return kScpiExecutionError;
      if (std::fabs(std::trunc(a - b)) / a > kCountAgreement) return kScpiExecutionError;
    }
    // Count a is used when it is above 1 MHz, and count b otherwise.
    const vlfreq base = a > kCountMinHz ? fa : fb;
    vlfreqMultiplyByInt32(&measured, &base, static_cast<uint32_t>(p));
    // measured = base * p * 64. Example: a base of 10 MHz with p = 4 gives 2.56 GHz.
    vlfreqMultiplyByInt32(&measured, &measured, kAdcCounterDivider);
  } else {
    vlfreq fc{};
    const int rc = TAVO_ADFPGA_countFrequency(d->adfpga, &fc, nullptr);
    printd("measureFrequency: count %.6f MHz\n", vlfreqToDouble(fc) / 1e6);
    if (rc != 0) return rc;
    const int p = TAVO20G_ALG_getPrescaler(d->selectedAlg);
    const int counter = TAVO20G_ALG_getCounter(d->selectedAlg);
    printd("measureFrequency: prescaler %d, counter %d\n", p, counter);
    // measured = count * prescaler * counter. Example: 1 MHz with p = 8 and counter = 4 gives 32
    // MHz.
    vlfreqMultiplyByInt32(&measured, &fc, static_cast<uint32_t>(p) * static_cast<uint32_t>(counter));
    printd("measureFrequency: %.6f MHz\n", vlfreqToDouble(measured) / 1e6);
  }
  // On any error return above, neither frequency changes.
  d->measuredFrequency = measured;
  d->frequency = measured;
  return 0;
}

// ---- RF and the LO outputs

int enableRf(Device* d) {
  // The flag is set before any hardware is switched; disableRf clears it only after all boards are
  // off.
  d->rfEnabled = 1;
  VLCONT_enableRF(d->vlcont);
  // The 6 GHz board waits longer after the controller's RF switch. B is switched first, so A is
  // left selected.
  if (d->is6g) {
    vlstuff_delay_us(kIs6gSwitchUs);
    selectAlgBoardB(d);
    TAVO_IS6G_RFOn(d->is6g, 1);
    selectAlgBoardA(d);
    TAVO_IS6G_RFOn(d->is6g, 0);
    setBothLo(d, true);
  } else {
    vlstuff_delay_us(kIsSwitchUs);
  }
  if (d->selectedIs) {
    const int path = d->pathCode;
    // On 2x boards, path codes 5 and 9 switch only the selected channel and set only its LO flag.
    if (is2x() && (path == 5 || path == 9)) {
      // Transient and spectrum: the selected channel's LO alone.
      TAVO_IS_2A_enableRf(d->selectedIs);
      setLo(d, selectedOutput(d), true);
    } else {
      selectAlgBoardB(d);
      // 2x boards switch RF on, and the others power up.
      is2x() ? TAVO_IS_2A_enableRf(d->selectedIs) : TAVO_IS_powerUp(d->selectedIs);
      selectAlgBoardA(d);
      is2x() ? TAVO_IS_2A_enableRf(d->selectedIs) : TAVO_IS_powerUp(d->selectedIs);
      setBothLo(d, true);
    }
  }
  vlstuff_delay_us(kSettleUs);
  return 0;
}

int disableRf(Device* d) {
  // The boards are switched off first, then the controller's RF and the flag, in the reverse order
  // of enableRf.
  if (d->is6g) {
    selectAlgBoardB(d);
    TAVO_IS6G_RFOff(d->is6g, 1);
    selectAlgBoardA(d);
    TAVO_IS6G_RFOff(d->is6g, 0);
    setBothLo(d, false);
  }
  if (d->selectedIs) {
    const int path = d->pathCode;
    // Path 5 switches off only the selected channel's RF, and path 9 switches off all of that
    // board's bands.
    if (is2x() && path == 5) {
      TAVO_IS_2A_disableRf(d->selectedIs);
      setLo(d, selectedOutput(d), false);
    } else if (is2x() && path == 9) {
      // Every band off keeps spurs away from DUT frequencies below 1 GHz.
      TAVO_IS_2A_disableRfAllBands(d->selectedIs);
      setLo(d, selectedOutput(d), false);
    } else {
      selectAlgBoardB(d);
      is2x() ? TAVO_IS_2A_disableRf(d->selectedIs) : TAVO_IS_fastPowerDown(d->selectedIs);
      selectAlgBoardA(d);
      is2x() ? TAVO_IS_2A_disableRf(d->selectedIs) : TAVO_IS_fastPowerDown(d->selectedIs);
      setBothLo(d, false);
    }
  }
  VLCONT_disableRF(d->vlcont);
  d->rfEnabled = 0;
  return 0;
}

// Channel n (1 A, 2 B); neither rfEnabled nor the controller's RF switch
// changes.
int enableRfOneChannel(Device* d, int n) {
  // Any other n returns 0 and does nothing. n - 1 is both the LO index and the 6 GHz path. Channel
  // n is left selected.
  if (n != 1 && n != 2) return 0;
  if (d->is6g) {
    vlstuff_delay_us(kIs6gSwitchUs);
    selectChannel(d, n);
    TAVO_IS6G_RFOn(d->is6g, n - 1);
    setLo(d, n - 1, true);
  } else {
    vlstuff_delay_us(kIsSwitchUs);
  }
  if (d->selectedIs) {
    selectChannel(d, n);
    is2x() ? TAVO_IS_2A_enableRf(d->selectedIs) : TAVO_IS_powerUp(d->selectedIs);
    setLo(d, n - 1, true);
  }
  vlstuff_delay_us(kSettleUs);
  return 0;
}

int disableRfOneChannel(Device* d, int n) {
  if (n != 1 && n != 2) return 0;
  // Unlike the enable path, there is no delay before or after switching.
  if (d->is6g) {
    selectChannel(d, n);
    TAVO_IS6G_RFOff(d->is6g, n - 1);
    setLo(d, n - 1, false);
  }
  if (d->selectedIs) {
    selectChannel(d, n);
    is2x() ? TAVO_IS_2A_disableRf(d->selectedIs) : TAVO_IS_fastPowerDown(d->selectedIs);
    setLo(d, n - 1, false);
  }
  return 0;
}

int muteTAVOISOneChannel(Device* d) {
  // Muting always clears the LO flag of the selected output.
  if (!d->selectedIs) return 0;
  is2x() ? TAVO_IS_2A_disableRfAllBands(d->selectedIs) : TAVO_IS_fastPowerDown(d->selectedIs);
  TAVO_IS_3A_fastPowerDown(d->selectedIs);  // acts on 3A-3C only
  setLo(d, selectedOutput(d), false);
  return 0;
}

// A 2x board's power-up retunes it but leaves its RF switches as they are.
int unmuteTAVOISOneChannel(Device* d) {
  if (!d->selectedIs) return 0;
  if (!is2x()) setLo(d, selectedOutput(d), true);
  // Returns the power-up result; the LO flag is set even if the power-up fails.
  return TAVO_IS_powerUp(d->selectedIs);
}

int usingLowbandMixer(Device* d) {
  if (!d->selectedIs || !is2x()) return 0;
  // Returns 1 when the board uses its lowband mixer or the relay is on the low path. Without an IS
  // board, or on boards other than 2x, it returns 0.
  return TAVO_IS_usesLowbandMixer(d->selectedIs) != 0 || d->relaysLow != 0 ? 1 : 0;
}

int ISinLowIFMode(Device* d) { return bothIsInLowIF(d) ? 1 : 0; }

double getPdFrequency(Device* d) {
  if (!d->selectedIs) return 0.0;
  const double* pd = TAVO_IS_getpdFrequency(d->selectedIs);
  // If the board gives no value, 0.0 is reported.
  return pd ? *pd : 0.0;
}

int enableFrequencyRounding(Device* d) {
  // The 6 GHz board takes precedence, and acts on the path given by isIndex.
  if (d->is6g) return TAVO_IS6G_enableFrequencyRounding(d->is6g, d->isIndex);
  return d->selectedIs ? TAVO_IS_enableFrequencyRounding(d->selectedIs) : 0;
}

int disableFrequencyRounding(Device* d) {
  if (d->is6g) return TAVO_IS6G_disableFrequencyRounding(d->is6g, d->isIndex);
  return d->selectedIs ? TAVO_IS_disableFrequencyRounding(d->selectedIs) : 0;
}

int isFrequencyRoundingEnabled(Device* d) {
  if (d->is6g) return TAVO_IS6G_isFrequencyRoundingEnabled(d->is6g, d->isIndex);
  return d->selectedIs ? TAVO_IS_isFrequencyRoundingEnabled(d->selectedIs) : 0;
}

// ---- offsets and tuning words

int setISFrequencyOffset(Device* d, int board, int offset) {
  // Board 1 is IS board A and 2 is B; other values are ignored. The return is always 0.
  if (!d->selectedIs || !is2x()) return 0;
  if (board == 1)
    TAVO_IS_setFrequencyOffset(d->isA, offset);
  else if (board == 2)
    TAVO_IS_setFrequencyOffset(d->isB, offset);
  return 0;
}

// Clamped: converting an out-of-range double to int is undefined.
int setDebugOffset(Device* d, double offset) {
  // int's limits are exact as doubles, so the comparisons are exact. Examples: 3e9 gives INT_MAX,
  // -3e9 gives INT_MIN, NaN gives 0, and 12.7 truncates to 12. The offset always goes to board 1.
  constexpr double lo = std::numeric_limits<int>::min();
  constexpr double hi = std::numeric_limits<int>::max();
  int hz = 0;
  if (offset >= hi)
    hz = std::numeric_limits<int>::max();
  else if (offset <= lo)
    hz = std::numeric_limits<int>::min();
  else if (!std::isnan(offset))
    hz = static_cast<int>(offset);
  return setISFrequencyOffset(d, 1, hz);
}

uint64_t getFtw(Device* d) { return d->selectedIs ? TAVO_IS_getFtw(d->selectedIs) : 0; }

// Without an IS board this returns kScpiUndefinedHeader, and getFtw reads 0.
int setFtw(Device* d, uint64_t word) { return d->selectedIs ? TAVO_IS_setFtw(d->selectedIs, word) : kScpiUndefinedHeader; }

int setFtwStep(Device* d, int64_t step) {
  if (!d->selectedIs) return kScpiUndefinedHeader;
  // A negative step wraps in the unsigned sum, so it subtracts modulo 2^64. Example: a word of
  // 1000 with step -10 gives 990.
  return TAVO_IS_setFtw(d->selectedIs, getFtw(d) + static_cast<uint64_t>(step));
}

// ---- prescaler, threshold, pulse

int setPrescaler(Device* d, uint32_t ratio) {
  // Saturated, never wrapped: a ratio above the board's int range is the
  // board's largest, not a negative one.
  TAVO20G_ALG_setPrescaler(d->selectedAlg, int(std::min<uint32_t>(ratio, INT32_MAX)));
  // Example: a ratio of 3 000 000 000 reaches the board as 2 147 483 647.
  return 0;
}

int enableAutoPrescaler(Device* d) {
  // Acts only on the selected ALG board, as do the two prescaler entries that follow.
  TAVO20G_ALG_enableAutoPrescaler(d->selectedAlg);
  return 0;
}

int disableAutoPrescaler(Device* d) {
  TAVO20G_ALG_disableAutoPrescaler(d->selectedAlg);
  return 0;
}

int isAutoPrescaler(Device* d) { return TAVO20G_ALG_isAutoPrescaler(d->selectedAlg); }

int setDivThresFreq(Device* d, int mhz) {
  // The value is stored on the device and sent to both boards, whichever board is selected.
  d->divThresFrequency = mhz;
  TAVO20G_ALG_setPrescalerThresholdFrequency(&d->algA, static_cast<uint32_t>(mhz));
  TAVO20G_ALG_setPrescalerThresholdFrequency(&d->algB, static_cast<uint32_t>(mhz));
  return 0;
}

int configPulse(Device* d) {
  const int on = measure_getPnPulse(d) != 0 ? 1 : 0;
  TAVO20G_ALG_enablePULSE(&d->algA, on);
  // Board A's result is dropped; only board B's is returned.
  return TAVO20G_ALG_enablePULSE(&d->algB, on);
}

// ---- LO option

int enableTAVOLO1(Device* d) {
  printd("program IS1 LO to stat on\n");
  // Goes through the table entry, so it runs whatever is registered as Device_enableRfOneChannel,
  // normally enableRfOneChannel with channel 1.
  return Device_enableRfOneChannel(d, 1);
}
int disableTAVOLO1(Device* d) {
  printd("program IS1 LO to stat off\n");
  return Device_disableRfOneChannel(d, 1);
}
int enableTAVOLO2(Device* d) {
  printd("program IS2 LO to stat on\n");
  return Device_enableRfOneChannel(d, 2);
}
int disableTAVOLO2(Device* d) {
  printd("program IS2 LO to stat off\n");
  return Device_disableRfOneChannel(d, 2);
}
int isTAVOLO1Enabled(Device* d) { return d->loEnabled[0]; }
int isTAVOLO2Enabled(Device* d) { return d->loEnabled[1]; }

double loFrequency(Device* d, int output) {
  // Until a successful setLoFrequency, or after any DUT tuning with RF on, the output reports the
  // DUT frequency.
  if (d->loFrequencySet[output]) return d->loFrequency[output];
  return vlfreqToDouble(d->frequency);
}
double getTAVOLO1Frequency(Device* d) { return loFrequency(d, 0); }
double getTAVOLO2Frequency(Device* d) { return loFrequency(d, 1); }

// Leaves the output's channel selected.
int setLoFrequency(Device* d, int output, double hz) {
  printd(output == 0 ? "program IS1 LO freq to %.0f MHz\n" : "program IS2 LO freq to %.0f MHz\n", hz / 1e6);
  selectChannel(d, output + 1);
  // The channel is selected before this check, so it stays selected even on this return.
  if (!d->selectedIs) return kScpiUndefinedHeader;  // no IS board: the 6 GHz build
  vlfreq f{};
  double2vlfreq(&hz, &f);
  // The low-band flag is 1 below 1.3 GHz: 1.2e9 gives 1, and 1.3e9 gives 0.
  const int rc = TAVO_IS_setFrequencyOptionLO(d->selectedIs, &f, hz < kLowBandLoMax ? 1 : 0);
  // The frequency is recorded only on success, so a failed setting keeps the last reported value.
  if (rc == 0) {
    d->loFrequency[output] = hz;
    d->loFrequencySet[output] = 1;
  }
  return rc;
}
int setTAVOLO1Frequency(Device* d, double hz) { return setLoFrequency(d, 0, hz); }
int setTAVOLO2Frequency(Device* d, double hz) { return setLoFrequency(d, 1, hz); }

// ---- abort and completion

int abort_TAVO(Device* d) {
  // Order: stop the measurement, abort the FPGA transfer, then wait for the end. The result of the
  // wait is returned.
  measure_stopMeasurement(d);
  TAVO_ADFPGA_abort(d->adfpga);
  return measure_WaitUntilMeasurementEnded(d);
}

// The time-out is clamped to the 32-bit microsecond range.
int complete(Device* d, const double* seconds) {
  constexpr double maxUs = std::numeric_limits<uint32_t>::max();
  // A null pointer means no time-out, 0. Examples: 2.5 s gives 2 500 000 µs, 5000 s gives the
  // 32-bit maximum, and negative values or NaN give 0.
  const double us = seconds ? *seconds * 1e6 : 0.0;
  uint32_t timeout = 0;
  if (us >= maxUs)
    timeout = std::numeric_limits<uint32_t>::max();
  else if (us > 0)
    timeout = static_cast<uint32_t>(us);
  // Returns 1 when the join returns 0, and 0 otherwise.
  return TAVO_ADFPGA_joinTransferTask_timeout(d->adfpga, nullptr, timeout) == 0 ? 1 : 0;
}

}  // namespace

void registerTuningFunctions(void) {
  REGISTER(Device_setFrequency, setFrequency);
  // The fixed-frequency entry shares setFrequency; nothing distinguishes the two.
  REGISTER(Device_setFrequencyFixed, setFrequency);
  REGISTER(Device_setFreqVariable, setFreqVariable);
  REGISTER(Device_setFrequencyOneChannel, setFrequencyOneChannel);
  REGISTER(Device_setOffsettedFrequency, setOffsettedFrequency);
  REGISTER(Device_measureFrequency, measureFrequency);
  REGISTER(Device_enableRf, enableRf);
  REGISTER(Device_disableRf, disableRf);
  REGISTER(Device_enableRfOneChannel, enableRfOneChannel);
  REGISTER(Device_disableRfOneChannel, disableRfOneChannel);
  REGISTER(Device_muteTAVOISOneChannel, muteTAVOISOneChannel);
  REGISTER(Device_unmuteTAVOISOneChannel, unmuteTAVOISOneChannel);
  REGISTER(Device_usingLowbandMixer, usingLowbandMixer);
  REGISTER(Device_ISinLowIFMode, ISinLowIFMode);
  REGISTER(Device_getPdFrequency, getPdFrequency);
  REGISTER(Device_enableFrequencyRounding, enableFrequencyRounding);
  REGISTER(Device_disableFrequencyRounding, disableFrequencyRounding);
  REGISTER(Device_isFrequencyRoundingEnabled, isFrequencyRoundingEnabled);
  REGISTER(Device_setISFrequencyOffset, setISFrequencyOffset);
  REGISTER(Device_setDebugOffset, setDebugOffset);
  REGISTER(Device_getFtw, getFtw);
  REGISTER(Device_setFtw, setFtw);
  REGISTER(Device_setFtwStep, setFtwStep);
  REGISTER(Device_setPrescaler, setPrescaler);
  REGISTER(Device_enableAutoPrescaler, enableAutoPrescaler);
  REGISTER(Device_disableAutoPrescaler, disableAutoPrescaler);
  REGISTER(Device_isAutoPrescaler, isAutoPrescaler);
  REGISTER(Device_setDivThresFrequency, setDivThresFreq);
  REGISTER(Device_configPulse, configPulse);
  REGISTER(Device_enableTAVOLO1, enableTAVOLO1);
  REGISTER(Device_disableTAVOLO1, disableTAVOLO1);
  REGISTER(Device_isTAVOLO1Enabled, isTAVOLO1Enabled);
  REGISTER(Device_getTAVOLO1Frequency, getTAVOLO1Frequency);
  REGISTER(Device_setTAVOLO1Frequency, setTAVOLO1Frequency);
  REGISTER(Device_enableTAVOLO2, enableTAVOLO2);
  REGISTER(Device_disableTAVOLO2, disableTAVOLO2);
  REGISTER(Device_isTAVOLO2Enabled, isTAVOLO2Enabled);
  REGISTER(Device_getTAVOLO2Frequency, getTAVOLO2Frequency);
  REGISTER(Device_setTAVOLO2Frequency, setTAVOLO2Frequency);
  // The abort entry is abort_TAVO.
  REGISTER(Device_abort, abort_TAVO);
  REGISTER(Device_complete, complete);
}
