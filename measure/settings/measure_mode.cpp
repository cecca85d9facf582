// The mode switch and the settings that reach the hardware: reference,
// frequency, IF gain, attenuation, spot offset, reference sensitivity and
// pulsed operation.
#include "measure/settings/measure_mode.h"
#include "foundation/scpi_errors.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>

#include "foundation/device_config.h"
#include "foundation/printd.h"
#include "measure/core/measure_call.h"
#include "measure/core/measure_config.h"
#include "measure/core/measure_planner.h"
#include "measure/settings/pn_measure_round.h"

namespace {

// INTN runs on configPN like PN; configPN's frequency, spot-offset, IF-gain and
// reference-sensitivity setters touch the hardware only in these two modes.
bool modeIsPnOrIntn() { return measurement_mode == MEASUREMENT_MODE_PN || measurement_mode == MEASUREMENT_MODE_INTN; }

// The modes whose runs capture through the stage plan.
bool modeUsesPlan(int mode) {
  // SPEC, APN and TRAN fall to the default and get no plan on a mode switch.
  switch (mode) {
    case MEASUREMENT_MODE_PN:
    case MEASUREMENT_MODE_INTN:
    case MEASUREMENT_MODE_AN:
    case MEASUREMENT_MODE_FN:
    case MEASUREMENT_MODE_BN:
    case MEASUREMENT_MODE_VCO:
      return true;
    default:
      return false;
  }
}

void setCounterTimeout(Device* device, double seconds) {
  // Passes the address of a local copy; with no counter-timeout function registered the call does
  // nothing.
  if (DEVICE_REGISTERED(Device_setCounterTimeout)) Device_setCounterTimeout(device, &seconds);
}

// The -1 default of measure_call is discarded; the selected board governs which board the
// following device calls reach, as the B-then-A pairs below rely on.
void selectB(Device* d) { measure_call(Device_selectPhaseNoiseAlgBoardB, -1, d); }
void selectA(Device* d) { measure_call(Device_selectPhaseNoiseAlgBoardA, -1, d); }

// Both boards to 7 V internal tune and loop mode 1, board A selected last.
void bothBoardsTuneAndLoop(Device* d) {
  // B is set first so that A stays selected for whatever follows.
  selectB(d);
  config_setTuneIntRefVoltage(d, 7.0);
  measure_call(Device_selectPnLoopMode, -1, d, 1);
  selectA(d);
  config_setTuneIntRefVoltage(d, 7.0);
  measure_call(Device_selectPnLoopMode, -1, d, 1);
}

struct GainStep {
  // Exclusive upper bound of the requested gain for this step.
  double below;
  // Gain sent to the device when the request falls below the bound.
  double applied;
};

}  // namespace

// Pulse is disabled before the switch, even for an AN or FN request refused for missing hardware
// and for an unknown mode; each accepted case records the mode, routes the path, sets the active
// record and pushes what that mode needs.
int config_setMeasurementMode(Device* d, int mode) {
  config_disablePulse(d);
  switch (mode) {
    case MEASUREMENT_MODE_PN:
    case MEASUREMENT_MODE_INTN:
      printd("config_setMeasurementMode: PN / INTN: set path, PULSE is disabled\n");
      // Set before configHW_setReference, so modeIsPnOrIntn already holds and the reference call
      // re-tunes to configPN.carrierFrequency.
      measurement_mode = mode;
      measure_call(Device_setPath, -1, d, mode == MEASUREMENT_MODE_PN ? 3 : 8);
      measure_call(Device_setLnaGain, -1, d, 0);
      measureFullPnWithEverything = 1;
      configPNPtr = &configPN;
      configHW_setReference(d, configPN.referenceSelection);
      configHW_setAttenuation(d, configPN.attenuation);
      configHW_setSpotFrequency(d, configPN.spotOffset);
      // Only a manual carrier (autoFrequency 0) is sent; otherwise no frequency is sent here.
      if (configPN.autoFrequency == 0) configHW_setFrequency(d, configPN.carrierFrequency);
      configPN.stagingStale = 1;
      setCounterTimeout(d, 0.05);
      break;
    case MEASUREMENT_MODE_SPEC:
      printd("config_setMeasurementMode: SPECTRUM \n");
      measurement_mode = mode;
      measure_call(Device_setPath, -1, d, 9);
      measure_call(Device_setLnaGain, -1, d, 10);
      // The spectrum record, which config_reset never resets, becomes the active one.
      configPNPtr = &configSPEC.configPN;
      measureFullPnWithEverything = 1;
      configHW_setReference(d, REFERENCE_STANDARD);
      // RF is enabled on channel 1 and disabled on channel 2.
      measure_call(Device_enableRfOneChannel, -1, d, 1);
      measure_call(Device_disableRfOneChannel, -1, d, 2);
      bothBoardsTuneAndLoop(d);
      // Marks configPN's plan stale rather than the spectrum record's.
      configPN.stagingStale = 1;
      setCounterTimeout(d, 0.2);
      break;
    case MEASUREMENT_MODE_AN:
      // An unsupported AN returns kScpiHardwareMissing with measurement_mode and configPNPtr
      // unchanged.
      if (!measure_call(Device_isAMNoiseModeSupported, 0, d)) return kScpiHardwareMissing;
      printd("config_setMeasurementMode: AN \n");
      measurement_mode = mode;
      measure_call(Device_setPath, -1, d, 6);
      measure_call(Device_setLnaGain, -1, d, 0);
      configPNPtr = &configAN.configPN;
      configHW_setReference(d, REFERENCE_STANDARD);
      configAN.configPN.stagingStale = 1;
      measureFullPnWithEverything = 1;
      // AN always enters with its pulse flag cleared.
      configAN.pulse = 0;
      if (configAN.configPN.autoFrequency == 0) configHW_setFrequency(d, configAN.configPN.carrierFrequency);
      break;
    case MEASUREMENT_MODE_FN:
      if (!measure_call(Device_isFMNoiseModeSupported, 0, d)) return kScpiHardwareMissing;
      measurement_mode = mode;
      measure_call(Device_setPath, -1, d, 7);
      measure_call(Device_setLnaGain, -1, d, 0);
      configPNPtr = &configFN.configPN;
      configFN.configPN.stagingStale = 1;
      configHW_setReference(d, REFERENCE_STANDARD);
      measureFullPnWithEverything = 1;
      if (configFN.configPN.autoFrequency == 0) configHW_setFrequency(d, configFN.configPN.carrierFrequency);
      break;
    case MEASUREMENT_MODE_APN:
      printd("config_setMeasurementMode: APN \n");
      measurement_mode = mode;
      measure_call(Device_setPath, -1, d, 10);
      measure_call(Device_setLnaGain, -1, d, 0);
      configPNPtr = &configAPN;
      // APN pushes no reference, attenuation or frequency, and measureFullPnWithEverything is 0
      // for it.
      measureFullPnWithEverything = 0;
      break;
    // BN leaves configPNPtr at the previous mode's record, so setters that write through
    // configPNPtr keep writing there.
    case MEASUREMENT_MODE_BN:
      printd("config_setMeasurementMode: BN \n");
      measurement_mode = mode;
      measure_call(Device_setPath, -1, d, 2);
      measureFullPnWithEverything = 0;
      measure_call(Device_disableRf, -1, d);
      break;
    case MEASUREMENT_MODE_TRAN:
      printd("config_setMeasurementMode: TRAN  \n");
      measurement_mode = mode;
      configPNPtr = &configTRAN;
      measure_call(Device_setPath, -1, d, 5);
      configHW_setReference(d, REFERENCE_STANDARD);
      // TRAN turns RF off on channel 1 and, with board B selected, on for channel 2 with B tuned
      // to 7 V internal, then leaves A selected.
      measure_call(Device_disableRfOneChannel, -1, d, 1);
      measureFullPnWithEverything = 0;
      selectB(d);
      measure_call(Device_enableRfOneChannel, -1, d, 2);
      config_setTuneIntRefVoltage(d, 7.0);
      measure_call(Device_selectPnLoopMode, -1, d, 1);
      selectA(d);
      break;
    case MEASUREMENT_MODE_VCO:
      measurement_mode = mode;
      measure_call(Device_setPath, -1, d, 3);
      measureFullPnWithEverything = 0;
      configPNPtr = &configVCO.configPN;
      configHW_setReference(d, configVCO.configPN.referenceSelection);
      // VCO pushes reference and attenuation from its own record, but no frequency or spot offset.
      configHW_setAttenuation(d, configVCO.configPN.attenuation);
      setCounterTimeout(d, 0.05);
      break;
    default:
      // An unknown mode returns 0 with the mode left as it was, although pulse has already been
      // disabled.
      return 0;
  }
  // The board keeps the stages last sent: a mode whose run reads the plan
  // gets one for its own record, not the previous mode's.
  if (modeUsesPlan(mode)) config_staging(d);
  return 0;
}

int config_getMeasurementMode(Device*) { return measurement_mode; }

int configHW_setReference(Device* d, int selection) {
  int result = 0;
  // Out-of-range values return before any device call; selections up to REFERENCE_INTEGER_MODE use
  // internal references and the rest external ones.
  if (selection < 0 || selection > REFERENCE_EXTERNAL_HC) return kScpiIllegalParameterValue;
  if (selection <= REFERENCE_INTEGER_MODE) {
    measure_call(Device_enableRf, -1, d);
    measure_call(Device_enableOCXO, -1, d);
    selectB(d);
    measure_call(Device_setReferenceSourceInternal, -1, d);
    selectA(d);
    measure_call(Device_setReferenceSourceInternal, -1, d);
    // High sensitivity caps both boards' internal tune at 5 V; every other internal selection caps
    // it at 15 V.
    const double maxTune = selection == REFERENCE_HIGH_SENSITIVITY ? 5.0 : 15.0;
    config_setTuneIntRefMaxVoltage(d, 1, maxTune);
    config_setTuneIntRefMaxVoltage(d, 2, maxTune);
    // The device code and the log text are indexed by selection, e.g. selection 1 sends code 3.
    static constexpr int codes[] = {1, 3, 2, 4};
    static constexpr const char* texts[] = {
        "config_setReference STANDARD REFERENCES\n", "config_setReference LN REFERENCES\n",
        "config_setReference HIGH SENS REFERENCES!\n", "config_setReference INTEGER MODE INTERNAL REFS !\n"};
    printd("%s", texts[selection]);
    // The only status this function returns; kScpiUndefinedHeader is the default handed to
    // measure_call, and the other device calls' results are dropped.
    result = measure_call(Device_setInternalReferenceSelection, kScpiUndefinedHeader, d, codes[selection]);
    // Re-tunes only in PN or INTN, using configPN's carrier.
    if (modeIsPnOrIntn()) configHW_setFrequency(d, configPN.carrierFrequency);
  } else {
    printd("config_setReference EXT minA=%0.1f V   maxA=%0.1f V   minB=%0.1f V   maxB=%0.1f V\n",
           config.extRefMinVoltage[0], config.extRefMaxVoltage[0], config.extRefMinVoltage[1],
           config.extRefMaxVoltage[1]);
    measure_call(Device_disableRf, -1, d);
    measure_call(Device_disableOCXO, -1, d);
    for (int board = 1; board <= 2; ++board) {
      const int i = board - 1;
      // Each board's stored external limits are re-sent as minimum, maximum, then minimum again;
      // board n uses index n-1.
      const double lo = config.extRefMinVoltage[i], hi = config.extRefMaxVoltage[i];
      config_setTuneExtRefMinVoltage(d, board, lo);
      config_setTuneExtRefMaxVoltage(d, board, hi);
      config_setTuneExtRefMinVoltage(d, board, lo);
    }
    // Board B first, then A, leaving A selected; an HC selection uses the HC source on both
    // boards.
    for (void (*select)(Device*) : {selectB, selectA}) {
      select(d);
      if (selection == REFERENCE_EXTERNAL_HC)
        measure_call(Device_setReferenceSourceExternalHC, -1, d);
      else
        measure_call(Device_setReferenceSourceExternal, -1, d);
    }
  }
  // Both branches end here: the tune outputs are read and cached, B at index 1 and A at index 0,
  // with 0.0 as the measure_call default, and A is left selected.
  selectB(d);
  config.extRefTuneVoltage[1] = measure_call(Device_getExternalTuneOutputVoltage, 0.0, d);
  config.intRefTuneVoltage[1] = measure_call(Device_getTuneOutputVoltage, 0.0, d);
  selectA(d);
  config.extRefTuneVoltage[0] = measure_call(Device_getExternalTuneOutputVoltage, 0.0, d);
  config.intRefTuneVoltage[0] = measure_call(Device_getTuneOutputVoltage, 0.0, d);
  return result;
}

int configPN_setReference(Device* d, int selection) {
  // Only PN, APN, TRAN and INTN drive the hardware; other modes just check the range and store.
  const int m = measurement_mode;
  if (m == MEASUREMENT_MODE_PN || m == MEASUREMENT_MODE_APN || m == MEASUREMENT_MODE_TRAN ||
      m == MEASUREMENT_MODE_INTN) {
    const int err = configHW_setReference(d, selection);
    // A hardware error leaves the stored selection unchanged.
    if (err) return err;
  } else if (selection < 0 || selection > REFERENCE_EXTERNAL_HC) {
    return kScpiIllegalParameterValue;
  }
  // Stored in the active record, so in APN it lands in configAPN and in TRAN in configTRAN.
  configPNPtr->referenceSelection = selection;
  return 0;
}

// Always stores into configVCO, but touches the hardware only in VCO mode.
int configVCO_setReference(Device* d, int selection) {
  if (measurement_mode == MEASUREMENT_MODE_VCO) {
    const int err = configHW_setReference(d, selection);
    if (err) return err;
  } else if (selection < 0 || selection > REFERENCE_EXTERNAL_HC) {
    return kScpiIllegalParameterValue;
  }
  configVCO.configPN.referenceSelection = selection;
  return 0;
}

// ---- Frequency ----------------------------------------------------------------

int configHW_setFrequency(Device* d, double) {
  // The frequency argument is unused: pn_measure_roundFrequency takes only the device, so every
  // caller stores the carrier before calling.
  if (!measure_call(Device_isRfEnabled, 0, d)) measure_call(Device_enableRf, -1, d);
  pn_measure_roundFrequency(d);
  return 0;
}

int config_setFrequency(Device* d, double frequency) {
  // Stored in the active record; SPEC and TRAN send whole hertz to the selected channel only, and
  // other modes go through configHW_setFrequency.
  configPNPtr->carrierFrequency = frequency;
  if (measurement_mode == MEASUREMENT_MODE_SPEC || measurement_mode == MEASUREMENT_MODE_TRAN) {
    printd("config_setFrequency: IN TRAN or SPECTRUM MODE: only selected chan !\n");
    const vlfreq f = config_wholeHertz(frequency);
    measure_call(Device_setFrequencyOneChannel, -1, d, &f);
  } else {
    configHW_setFrequency(d, frequency);
  }
  return 0;
}

int configPN_setFrequency(Device* d, double frequency) {
  // Each of these three setters stores into its own record and reaches the hardware only while its
  // mode is active.
  configPN.carrierFrequency = frequency;
  if (modeIsPnOrIntn()) configHW_setFrequency(d, frequency);
  return 0;
}

int configAN_setFrequency(Device* d, double frequency) {
  configAN.configPN.carrierFrequency = frequency;
  if (measurement_mode == MEASUREMENT_MODE_AN) configHW_setFrequency(d, frequency);
  return 0;
}

int configFN_setFrequency(Device* d, double frequency) {
  configFN.configPN.carrierFrequency = frequency;
  if (measurement_mode == MEASUREMENT_MODE_FN) configHW_setFrequency(d, frequency);
  return 0;
}

// ---- IF gain ------------------------------------------------------------------

int configHW_setIFgain(Device* d, double gain) {
  // The first step whose bound exceeds the request gives the gain, e.g. with alg2 a request of 20
  // is below 22 and yields 20, while with alg1C 35 is not below 35 and yields 46.
  static constexpr GainStep alg1C[] = {{10, 0}, {35, 26}, {1e300, 46}};
  static constexpr GainStep alg2[] = {{10, 0}, {15, 12}, {22, 20}, {30, 26}, {35, 32}, {50, 44}, {1e300, 56}};
  static constexpr GainStep alg3BC[] = {{5, 0}, {15, 10}, {25, 20}, {35, 30}, {45, 40}, {1e300, 50}};
  const GainStep* steps;
  size_t count;
  double range;
  if (device_config_usesTAVO_ALG_1C()) {
    steps = alg1C, count = std::size(alg1C), range = 50.0;
  } else if (device_config_usesTAVO_ALG_2A() || device_config_usesTAVO_ALG_2B() || device_config_usesTAVO_ALG_2C() ||
             device_config_usesTAVO_ALG_2D() || device_config_usesTAVO_ALG_3A()) {
    steps = alg2, count = std::size(alg2), range = 60.0;
  } else if (device_config_usesTAVO_ALG_3B() || device_config_usesTAVO_ALG_3C()) {
    steps = alg3BC, count = std::size(alg3BC), range = 60.0;
  } else {
    // A device using none of the listed algorithms refuses any gain.
    return kScpiIllegalParameterValue;
  }
  // The negated range test refuses NaN as well; alg1C accepts 0..50 and the others 0..60.
  if (!(gain >= 0.0 && gain <= range)) return kScpiIllegalParameterValue;
  // Only a gain at or above every bound would keep this fallback, and the 1e300 bound rules that
  // out for accepted values.
  double applied = steps[count - 1].applied;
  for (size_t i = 0; i < count; ++i)
    if (gain < steps[i].below) {
      applied = steps[i].applied;
      break;
    }
  // Stored in the active record, which need not be configPN.
  configPNPtr->ifGain = applied;
  // Table values are non-negative whole numbers, so the conversion keeps them unchanged.
  measure_call(Device_setLnaGain, -1, d, int(unsigned(applied)));
  return 0;
}

int configPN_setIFgain(Device* d, double gain) {
  // Refused outside PN and INTN; a success switches automatic IF gain off.
  if (!modeIsPnOrIntn()) return kScpiIllegalParameterValue;
  const int err = configHW_setIFgain(d, gain);
  if (err == 0) configPN.autoIfGain = 0;
  return err;
}

int configHW_setAttenuation(Device* d, double db) {
  // Half-decibel steps; a negative (or NaN) request is 0 steps rather than
  // an undefined conversion.
  const double steps = db * 2.0;
  // E.g. 10.5 dB gives 21 steps and 0.2 dB gives 0; the 1e9 cap keeps the conversion within int
  // range.
  const int n = steps > 0.0 ? int(std::min(steps, 1e9)) : 0;
  measure_call(Device_setTotalStepAttenuation, -1, d, n);
  return 0;
}

int configPN_setAttenuation(Device* d, double db) {
  configPN.attenuation = db;
  const int m = measurement_mode;
  // Stored in configPN in every mode, but sent to the device only in PN, APN or INTN.
  if (m == MEASUREMENT_MODE_PN || m == MEASUREMENT_MODE_APN || m == MEASUREMENT_MODE_INTN)
    configHW_setAttenuation(d, db);
  return 0;
}

int configHW_setReferenceSens(Device*, int board, double value) {
  printd("configHW_setReferenceSens(): set   %0.1f Hz/V\n", value);
  // Board 1 writes the A field and board 2 the B field of the active record; any other board is
  // refused.
  if (board == 1)
    configPNPtr->referenceSensitivityA = value;
  else if (board == 2)
    configPNPtr->referenceSensitivityB = value;
  else
    return kScpiIllegalParameterValue;
  return 0;
}

int configPN_setReferenceSens(Device* d, int board, double value) {
  // The value must lie strictly between 0 and 100000 and the board must be 1 or 2; the shared
  // referenceSensitivity is stored for either board, the per-board field only in PN or INTN.
  if (!(value > 0.0 && value < 100000.0) || (board != 1 && board != 2)) return kScpiIllegalParameterValue;
  configPN.referenceSensitivity = value;
  if (board == 1) printd("configPN_setReferenceSens(): set A %0.1f Hz/V\n", value);
  return modeIsPnOrIntn() ? configHW_setReferenceSens(d, board, value) : 0;
}

// ---- Spot offset --------------------------------------------------------------

int configHW_setSpotFrequency(Device* d, double offset) {
  // Converts the offset to vlfreq; without the spot-frequency function nothing is sent and 0 is
  // still returned.
  if (DEVICE_REGISTERED(Device_setSpotFreq)) {
    vlfreq f;
    double2vlfreq(&offset, &f);
    Device_setSpotFreq(d, &f);
  }
  return 0;
}

int configPN_setSpotFrequency(Device* d, double offset) {
  // Both spot-offset setters store first and reach the hardware only in their own modes.
  configPN.spotOffset = offset;
  if (modeIsPnOrIntn()) configHW_setSpotFrequency(d, offset);
  return 0;
}

int configVCO_setSpotFrequency(Device* d, double offset) {
  configVCO.configPN.spotOffset = offset;
  if (measurement_mode == MEASUREMENT_MODE_VCO) configHW_setSpotFrequency(d, offset);
  return 0;
}

// ---- Pulsed operation -----------------------------------------------------------

int config_enablePulse(Device* d) {
  // The flag is set before Device_configPulse; every algorithm except ALG_3C also gets the
  // preamplifier enabled.
  configPN.pulse = 1;
  measure_call(Device_configPulse, -1, d);
  if (!device_config_usesTAVO_ALG_3C()) measure_call(Device_enablePreamplifier, -1, d);
  return 0;
}

int config_disablePulse(Device* d) {
  // Called on every mode switch; the preamplifier is not turned off here.
  configPN.pulse = 0;
  measure_call(Device_configPulse, -1, d);
  return 0;
}

// Fills the Automeasure_ pointers with this file's mode and hardware setters, plus
// config_getMaxIFgain and configPN_getReferenceSens.
void registerModeFunctions(void) {
  Automeasure_config_setMeasurementMode = config_setMeasurementMode;
  Automeasure_config_getMeasurementMode = config_getMeasurementMode;
  Automeasure_configPN_setReference = configPN_setReference;
  Automeasure_configVCO_setReference = configVCO_setReference;
  Automeasure_config_setFrequency = config_setFrequency;
  Automeasure_configPN_setFrequency = configPN_setFrequency;
  Automeasure_configAN_setFrequency = configAN_setFrequency;
  Automeasure_configFN_setFrequency = configFN_setFrequency;
  Automeasure_configPN_setIFgain = configPN_setIFgain;
  Automeasure_config_getMaxIFgain = config_getMaxIFgain;
  Automeasure_configPN_setAttenuation = configPN_setAttenuation;
  Automeasure_configPN_setSpotFrequency = configPN_setSpotFrequency;
  Automeasure_configPN_setReferenceSens = configPN_setReferenceSens;
  Automeasure_configPN_getReferenceSens = configPN_getReferenceSens;
  Automeasure_config_enablePulse = config_enablePulse;
  Automeasure_config_disablePulse = config_disablePulse;
}
