// Front end, signal paths and reference of the two channels.
#include "device/device_paths.h"
#include "foundation/scpi_errors.h"

#include "device/device.h"
#include "foundation/device_config.h"
#include "foundation/device_fptrs.h"
#include "foundation/printd.h"

// A plain assignment into the function table, so a later registration of the same entry replaces
// the earlier one.
#define REGISTER(entry, implementation) entry = implementation

namespace {

// ALG operation modes.
constexpr int kOpPhaseNoise = 0;
// Codes passed to TAVO20G_ALG_setOperationMode by setPath, for both boards at once.
constexpr int kOpAmNoise = 2;
constexpr int kOpFmNoise = 3;
constexpr int kOpBaseband = 4;
constexpr int kOpSpectrum = 5;
constexpr int kOpTransient = 7;

// IS reference modes.
constexpr int kRef1Ghz = 2;

// The two loop supply levels that setInternalReferenceSelection switches between; capForReference
// also limits to the low one.
constexpr double kLoopSupplyLow = 5.0;    // volts, the most the 1 GHz reference takes
constexpr double kLoopSupplyHigh = 15.0;  // volts

// Board A's version stands for both channels here; getIsTuneVoltage reads the selected board's
// instead.
uint32_t algVersion(Device* d) { return d->algA.version; }
// Inclusive range from 3A to 3C.
bool isAlg3x(Device* d) { return algVersion(d) >= kAlg3A && algVersion(d) <= kAlg3C; }
bool bothIs(Device* d) { return d->isA && d->isB; }
// Only whole hertz: the fractional part is dropped before the counter is started.
double wholeHz(const vlfreq& f) { return static_cast<double>(f.whole); }

// Both go through table entries, so they work only once those are registered; each changes which
// ALG board is selected.
void selectB(Device* d) { Device_selectPhaseNoiseAlgBoardB(d); }
void selectA(Device* d) { Device_selectPhaseNoiseAlgBoardA(d); }

// ---- forwarders to the selected ALG board

int getDutPath(Device* d) { return TAVO20G_ALG_getDUTPath(d->selectedAlg); }
// The forwarders act on whichever ALG board is selected at the time, not on a channel argument.
int getIFPath(Device* d) { return TAVO20G_ALG_getIFMuxPath(d->selectedAlg); }
int selectHP(Device* d, int path) { return TAVO20G_ALG_setIFMuxPath(d->selectedAlg, path); }
int getLnaGain(Device* d) { return TAVO20G_ALG_getIFGain(d->selectedAlg); }
int getLnaGainList(Device* d, char* text) { return TAVO20G_ALG_getIFGainList(d->selectedAlg, text); }
int isPreamplifierEnabled(Device* d) { return TAVO20G_ALG_isPreamplifierEnabled(d->selectedAlg); }
int isPreamplifierIndexEnabled(Device* d, int index) {
  return TAVO20G_ALG_isPreamplifierIndexEnabled(d->selectedAlg, static_cast<uint32_t>(index));
}
int enableFMDiscriminator(Device* d) { return TAVO20G_ALG_enableFMDiscriminator(d->selectedAlg); }
int disableFMDiscriminator(Device* d) { return TAVO20G_ALG_disableFMDiscriminator(d->selectedAlg); }
int isFMDiscriminatorEnabled(Device* d) { return TAVO20G_ALG_isFMDiscriminatorEnabled(d->selectedAlg); }
int getAttenuation(Device* d) { return TAVO20G_ALG_getDUTAttenuation(d->selectedAlg); }
int getAttenuationIndex(Device* d, int index) {
  return TAVO20G_ALG_getDUTAttenuationIndex(d->selectedAlg, static_cast<uint32_t>(index));
}
int getLoopCListStr(Device* d, char* text, size_t size) {
  return TAVO20G_ALG_getLoopCListStr(d->selectedAlg, text, size);
}
int selectLoopC(Device* d, int capacitor) {
  // Only the low 8 bits reach the board: 0x1FF becomes 0xFF, and -1 also becomes 0xFF.
  return TAVO20G_ALG_setLoopFilterCapArray(d->selectedAlg, static_cast<uint32_t>(capacitor) & 0xFFu);
}
int setLockhelperVoltage(Device* d, float volts) { return TAVO20G_ALG_setAcquisitionDriverVout(d->selectedAlg, volts); }
double getVoutIntPosVoltage(Device* d) { return TAVO20G_ALG_getLoopSupplyVoltage(d->selectedAlg); }
double getVoutIntNegVoltage(Device* d) { return TAVO20G_ALG_getLoopSupplyNegVoltage(d->selectedAlg); }
double getVoutExtPosVoltage(Device* d) { return TAVO20G_ALG_getLoopSupplyExtVoltage(d->selectedAlg); }
double getVoutExtNegVoltage(Device* d) { return TAVO20G_ALG_getLoopSupplyExtNegVoltage(d->selectedAlg); }
int setVoutExtPosVoltage(Device* d, double v) { return TAVO20G_ALG_setLoopSupplyExtVoltage(d->selectedAlg, v); }
int setVoutExtNegVoltage(Device* d, double v) { return TAVO20G_ALG_setLoopSupplyExtNegVoltage(d->selectedAlg, v); }

// ---- both channels, B then A

int setLnaGain(Device* d, int db) {
  // Channel B first, then A, so board A is selected afterwards whatever was selected before; only
  // board A's result is returned.
  selectB(d);
  TAVO20G_ALG_setIFGain(d->selectedAlg, static_cast<uint32_t>(db));
  selectA(d);
  return TAVO20G_ALG_setIFGain(d->selectedAlg, static_cast<uint32_t>(db));
}

// Returns 0 whatever either board answers.
int setAttenuation(Device* d, int steps) {
  selectB(d);
  TAVO20G_ALG_setDUTAttenuation(d->selectedAlg, static_cast<uint32_t>(steps));
  selectA(d);
  TAVO20G_ALG_setDUTAttenuation(d->selectedAlg, static_cast<uint32_t>(steps));
  return 0;
}

// stepsB goes to board B and stepsA to board A at the same attenuator index.
int setAttenuationIndexChannelAB(Device* d, int index, int stepsA, int stepsB) {
  selectB(d);
  TAVO20G_ALG_setDUTAttenuationIndex(d->selectedAlg, static_cast<uint32_t>(index), static_cast<uint32_t>(stepsB));
  selectA(d);
  TAVO20G_ALG_setDUTAttenuationIndex(d->selectedAlg, static_cast<uint32_t>(index), static_cast<uint32_t>(stepsA));
  return 0;
}

// The same step count on both channels.
int setAttenuationIndex(Device* d, int index, int steps) { return setAttenuationIndexChannelAB(d, index, steps, steps); }

int enablePreamplifier(Device* d) {
  selectB(d);
  TAVO20G_ALG_enablePreamplifier(d->selectedAlg);
  selectA(d);
  return TAVO20G_ALG_enablePreamplifier(d->selectedAlg);
}

int disablePreamplifier(Device* d) {
  selectB(d);
  TAVO20G_ALG_disablePreamplifier(d->selectedAlg);
  selectA(d);
  return TAVO20G_ALG_disablePreamplifier(d->selectedAlg);
}

int enablePreamplifierIndex(Device* d, int stage) {
  selectB(d);
  TAVO20G_ALG_enablePreamplifierIndex(d->selectedAlg, static_cast<uint32_t>(stage));
  selectA(d);
  TAVO20G_ALG_enablePreamplifierIndex(d->selectedAlg, static_cast<uint32_t>(stage));
  return 0;
}

int disablePreamplifierIndex(Device* d, int stage) {
  selectB(d);
  TAVO20G_ALG_disablePreamplifierIndex(d->selectedAlg, static_cast<uint32_t>(stage));
  selectA(d);
  TAVO20G_ALG_disablePreamplifierIndex(d->selectedAlg, static_cast<uint32_t>(stage));
  return 0;
}

// Four gain stages on ALG 1C, six on every other version.
int getDefaultGainStages(Device* d) { return algVersion(d) == kAlg1C ? 4 : 6; }

// ---- measurement path

void operationModeBoth(Device* d, int mode) {
  // Both boards regardless of which is selected.
  TAVO20G_ALG_setOperationMode(&d->algA, mode);
  TAVO20G_ALG_setOperationMode(&d->algB, mode);
}

// Only board A's counter; board B's is left as it was.
void counterOffA(Device* d) { TAVO20G_ALG_disableFrequencyCounter(&d->algA); }

void integerModeOff(Device* d) {
  // Needs both IS boards, so a 6 GHz build does nothing here.
  if (!bothIs(d)) return;
  TAVO_IS_disableIntegerMode(d->isA);
  TAVO_IS_disableIntegerMode(d->isB);
}

int setPath(Device* d, int code) {
  // Only ALG 2A switches the selected board's counter off before the reset.
  if (algVersion(d) == kAlg2A) TAVO20G_ALG_disableFrequencyCounter(d->selectedAlg);
  // Every path starts without attenuation and with all preamplifier stages off.
  Device_setAttenuationIndexChannelAB(d, 1, 0, 0);
  Device_setAttenuationIndexChannelAB(d, 2, 0, 0);
  // Stages 1 to 4 on both channels through the table entry, which leaves board A selected for the
  // rest of the path setup.
  for (int stage = 1; stage <= 4; ++stage) Device_disablePreamplifierIndex(d, stage);
  // Stored before the check: a refused code still leaves the APN mode and
  // the path-dependent RF switching as for an ordinary path.
  d->pathCode = code;
  // 2 is baseband, 3 and 10 phase noise, 8 phase noise with integer mode, 5 transient, 6 and 7 AM
  // and FM noise, 9 spectrum, by the operation modes each case sets.
  switch (code) {
    case 2:
      counterOffA(d);
      // Both IF multiplexers switch to the baseband input.
      TAVO20G_ALG_setIFMuxBBIn(&d->algA);
      TAVO20G_ALG_setIFMuxBBIn(&d->algB);
      operationModeBoth(d, kOpBaseband);
      // Through the table, so both channels get gain 0.
      Device_setLnaGain(d, 0);
      return 0;
    case 3:
    // 10 differs from 3 only in the stored pathCode, which isAPNmode tests.
    case 10:
      counterOffA(d);
      // Integer mode is switched off only with a 3x ALG board.
      if (isAlg3x(d)) integerModeOff(d);
      operationModeBoth(d, kOpPhaseNoise);
      return 0;
    case 8:
      counterOffA(d);
      // Integer mode is switched on only with a 3x ALG board and both IS boards present.
      if (isAlg3x(d) && bothIs(d)) {
        TAVO_IS_enableIntegerMode(d->isA);
        TAVO_IS_enableIntegerMode(d->isB);
      }
      operationModeBoth(d, kOpPhaseNoise);
      return 0;
    case 5:
      // ALG 1C and older answer success, but nothing beyond the reset above is done.
      if (algVersion(d) <= kAlg1C) return 0;
      integerModeOff(d);
      operationModeBoth(d, kOpTransient);
      Device_setLnaGain(d, 0);
      // 20 steps on both attenuators of both channels, then stage 1 off and stage 3 on.
      Device_setAttenuationIndexChannelAB(d, 1, 20, 20);
      Device_setAttenuationIndexChannelAB(d, 2, 20, 20);
      Device_disablePreamplifierIndex(d, 1);
      Device_enablePreamplifierIndex(d, 3);
      // Counter on board A at the current frequency's whole hertz, 1e8 for the 100 MHz default.
      TAVO20G_ALG_enableFrequencyCounter(&d->algA, wholeHz(d->frequency));
      return 0;
    case 6:
    case 7:
      // Without a 3x ALG board the code is accepted with no change.
      if (!isAlg3x(d)) return 0;
      // 6 selects AM noise and 7 FM noise.
      operationModeBoth(d, code == 6 ? kOpAmNoise : kOpFmNoise);
      counterOffA(d);
      integerModeOff(d);
      return 0;
    case 9:
      counterOffA(d);
      operationModeBoth(d, kOpSpectrum);
      integerModeOff(d);
      return 0;
    default:
      printd("TAVO20G_ALG: invalid measurement selected (BB/PN/TRAN/AN/FN/SPECTRUM)\n");
      // pathCode already holds the refused code, and the reset attenuation and preamplifiers stay.
      return kScpiIllegalParameterValue;
  }
}

// Sets no operation mode and resets nothing; codes 1 and 3 are accepted with no action.
int setPathOneChannel(Device* d, int channel, int code) {
  switch (code) {
    case 1:
    case 3:
      return 0;
    case 2:
      // Acts on the selected board, not on the one the channel names.
      TAVO20G_ALG_setIFMuxBBIn(d->selectedAlg);
      return 0;
    case 5:
      // From ALG 2A on; channel 1 is board A and 2 is board B, and any other channel does nothing.
      if (algVersion(d) >= kAlg2A) {
        if (channel == 1) TAVO20G_ALG_enableFrequencyCounter(&d->algA, wholeHz(d->frequency));
        if (channel == 2) TAVO20G_ALG_enableFrequencyCounter(&d->algB, wholeHz(d->frequency));
      }
      return 0;
    default:
      printd("TAVO20G_ALG: invalid measurement selected (BB/PN/TRAN)\n");
      return kScpiIllegalParameterValue;
  }
}

// Codes 1 to 5 choose among the five IF filters of the selected board only.
int setIFPath(Device* d, int path) {
  TAVO20G_ALG* b = d->selectedAlg;
  switch (path) {
    case 1: TAVO20G_ALG_setIFMuxDC(b); return 0;
    case 2: TAVO20G_ALG_setIFMuxBP5M(b); return 0;
    case 3: TAVO20G_ALG_setIFMuxBPxM(b); return 0;
    case 4: TAVO20G_ALG_setIFMuxBP50M(b); return 0;
    case 5: TAVO20G_ALG_setIFMuxBP100M(b); return 0;
    default:
      printd("setIFPath: invalid IF path selected (DC, BP5M, BP20M, BP50M, BP100M)\n");
      return kScpiIllegalParameterValue;
  }
}

// Only the 2x group of IS boards takes a requested IF.
bool isTakesIF(Device* d) { return d->selectedIs && device_config_usesTAVO_IS_2x(); }

int setIF(Device* d, double hz) {
  // Needs the 2x IS group and both IS boards; answers 0 even when nothing was set.
  if (isTakesIF(d) && bothIs(d)) {
    TAVO_IS_setIF(d->isA, hz);
    TAVO_IS_setIF(d->isB, hz);
  }
  return 0;
}

// -1 when the IS boards are not the 2x group or none is selected.
double getIF(Device* d) { return isTakesIF(d) ? TAVO_IS_getIF(d->selectedIs) : -1.0; }

// ---- PN loop

int selectPnLoopMode(Device* d, int mode) {
  // Modes differ in open mode, tune source and acquisition mode: 1 open with the calibration
  // source, 3 closed on the loop, 4 as 3 with normal acquisition, 5 closed on the calibration
  // source. Mode 2 and others are refused and leave pnLoopMode unchanged.
  TAVO20G_ALG* b = d->selectedAlg;
  switch (mode) {
    case 1:
      TAVO20G_ALG_setOpenMode(b, 1);
      TAVO20G_ALG_setRefTuneSourceCalibration(b);
      TAVO20G_ALG_setAcquisitionShutdownMode(b);
      break;
    case 3:
      TAVO20G_ALG_setOpenMode(b, 0);
      TAVO20G_ALG_setRefTuneSourceLoop(b);
      TAVO20G_ALG_setAcquisitionShutdownMode(b);
      break;
    case 4:
      TAVO20G_ALG_setOpenMode(b, 0);
      TAVO20G_ALG_setRefTuneSourceLoop(b);
      TAVO20G_ALG_setAcquisitionNormalMode(b);
      break;
    case 5:
      TAVO20G_ALG_setOpenMode(b, 0);
      TAVO20G_ALG_setRefTuneSourceCalibration(b);
      TAVO20G_ALG_setAcquisitionShutdownMode(b);
      break;
    default:
      printd("TAVO20G_ALG: invalid locking mode selected\n");
      return kScpiIllegalParameterValue;
  }
  d->pnLoopMode = mode;
  return 0;
}

int setResistance(Device* d, int resistor, int ohm) {
  // A negative ohm value wraps to a large unsigned number.
  const uint32_t value = static_cast<uint32_t>(ohm);
  switch (resistor) {
    case 1: TAVO20G_ALG_setLoopFilterR1(d->selectedAlg, value); return 0;
    case 2: TAVO20G_ALG_setLoopFilterR2(d->selectedAlg, value); return 0;
    case 3: TAVO20G_ALG_setLoopFilterR3(d->selectedAlg, value); return 0;
    // Resistor numbers other than 1 to 3 are refused without touching the board.
    default: return kScpiIllegalParameterValue;
  }
}

// The 1 GHz reference takes no more than 5 V on the loop.
double capForReference(Device* d, double v) {
  // Limits only with the 1 GHz selection (mode 2): 12 V becomes 5 V, 4 V is kept; any other
  // selection, -1 included, passes through.
  return Device_getInternalReferenceSelection(d) == kRef1Ghz && v > kLoopSupplyLow ? kLoopSupplyLow : v;
}

int setVoutIntNegVoltage(Device* d, double v) {
  // With the internal reference a negative request becomes 0 V, -3 V becoming 0 V for example.
  if (d->refInternal == 1 && v < 0) v = 0;
  return TAVO20G_ALG_setLoopSupplyNegVoltage(d->selectedAlg, v);
}

int setVoutIntPosVoltage(Device* d, double v) {
  return TAVO20G_ALG_setLoopSupplyVoltage(d->selectedAlg, capForReference(d, v));
}

int setTuneOutputVoltage(Device* d, double v) {
  return TAVO20G_ALG_setCalTuneVoltage(d->selectedAlg, capForReference(d, v));
}

double getIsTuneVoltage(Device* d) {
  // The selected board's version chooses the scaling below.
  const uint32_t version = d->selectedAlg->version;
  if (version <= kAlg1C) {
    // isIndex serves as the 6 GHz board's index.
    if (d->is6g) return TAVO_IS6G_getVtune_ocxo(d->is6g, d->isIndex);
    // The raw reading scaled by 4.545 x 3.3 / 16384, so a full reading of 16384 gives about 15.0
    // V.
    if (d->selectedIs) return TAVO_IS_getReferenceExternalTuning(d->selectedIs) * 4.545 * 3.3 / 16384;
    return 0.0;
  }
  uint16_t n = 0;
  // n starts at 0, so if the call leaves it untouched the formulas below work on 0.
  TAVO20G_ALG_getTuneAdcValue(d->selectedAlg, &n);
  // 3x boards: n of 0 gives about -7.34 V and 16384 about 23.30 V.
  if (version >= kAlg3A) return ((n * 4.096 / 16384) - 0.04) * 30 / 4.01 - 7.04;
  // Older boards scale to 20 V at 16384, 10 V at 8192.
  return n * 4.0 * 5.0 / 16384;
}

// ---- reference

// Keeps the sampling board's reference consistent with the instrument's.
int updateAdcReferenceState(Device* d) {
  // Always answers 0; without a selected IS board, such as in a 6 GHz build, nothing changes.
  TAVO_IS* is = d->selectedIs;
  TAVO_ADFPGA* adc = d->adfpga;
  if (!is) return 0;
  // The IS reference output is switched only while channel B is selected.
  const bool channelB = Device_isPhaseNoiseAlgBoardBSelected(d) == 1;
  // IS boards without the 100 MHz output only have the sampling board's current 10 MHz source
  // written again.
  if (!TAVO_IS_isRefOut100MegAvailable(is)) {
    // Up to 2D: the source stays, the board is programmed again.
    if (TAVO_ADFPGA_isRefExternalEnabled(adc) == 1)
      TAVO_ADFPGA_setRefExternal10M(adc);
    else
      TAVO_ADFPGA_setRefInternal10M(adc);
    return 0;
  }
  // With the internal reference and channel B, the IS output feeds the sampling board at 100 MHz;
  // with channel A nothing changes.
  if (d->refInternal == 1) {
    if (channelB) {
      TAVO_IS_enableRefOut(is);
      TAVO_ADFPGA_setRefExternal100M(adc);
    }
    return 0;
  }
  // The sampling board already follows an external reference, so with channel B the IS board locks
  // to external 10 MHz and passes 100 MHz on.
  if (TAVO_ADFPGA_isRefExternalEnabled(adc)) {
    if (channelB) {
      TAVO_IS_enableRefOut(is);
      TAVO_IS_2C_setInternalReferenceEXT10Mhz(is);
      TAVO_ADFPGA_setRefExternal100M(adc);
    }
    return 0;
  }
  // Otherwise channel B turns the IS output off and the OCXO off when that entry is registered,
  // and in either case the sampling board goes to internal 10 MHz.
  if (channelB) {
    TAVO_IS_disableRefOut(is);
    if (DEVICE_REGISTERED(Device_disableOCXO)) Device_disableOCXO(d);
  }
  TAVO_ADFPGA_setRefInternal10M(adc);
  return 0;
}

int setReferenceSourceInternal(Device* d) {
  // The flags are set first, so updateAdcReferenceState sees the new refInternal.
  d->refInternal = 1;
  d->refExternalDirect = 0;
  TAVO20G_ALG_setRefInternal(d->selectedAlg);
  TAVO20G_ALG_setRefTuneLoadInt(d->selectedAlg);
  updateAdcReferenceState(d);
  return 0;
}

int setReferenceSourceExternal(Device* d) {
  d->refInternal = 0;
  d->refExternalDirect = 1;
  TAVO20G_ALG_setRefExternalDirect(d->selectedAlg);
  TAVO20G_ALG_setRefTuneLoadExt(d->selectedAlg);
  updateAdcReferenceState(d);
  // Written after the update, so the sampling board ends on internal 10 MHz whatever the update
  // chose.
  TAVO_ADFPGA_setRefInternal10M(d->adfpga);
  return 0;
}

int setReferenceSourceExternalHC(Device* d) {
  d->refInternal = 0;
  d->refExternalDirect = 1;
  TAVO20G_ALG_setRefExternalDirect(d->selectedAlg);
  TAVO20G_ALG_setRefTuneLoadExtHC(d->selectedAlg);
  updateAdcReferenceState(d);
  TAVO_ADFPGA_setRefInternal10M(d->adfpga);
  return 0;
}

// The sampling board is not updated for this source.
int setReferenceSourceExternalAmpAtt(Device* d) {
  d->refInternal = 0;
  d->refExternalDirect = 0;
  TAVO20G_ALG_setRefExternalAttAMP(d->selectedAlg);
  TAVO20G_ALG_setRefTuneLoadExt(d->selectedAlg);
  return 0;
}

int setAdcReferenceSource10MInternal(Device* d) {
  // Written first, so the update reads this source back from the sampling board and branches on
  // it.
  TAVO_ADFPGA_setRefInternal10M(d->adfpga);
  return updateAdcReferenceState(d);
}

int setAdcReferenceSource10MExternal(Device* d) {
  TAVO_ADFPGA_setRefExternal10M(d->adfpga);
  return updateAdcReferenceState(d);
}

// Internal is simply the external source not being enabled.
int isAdcReferenceSourceInternal(Device* d) { return TAVO_ADFPGA_isRefExternalEnabled(d->adfpga) ? 0 : 1; }
int isAdcReferenceSourceLocked(Device* d) { return TAVO_ADFPGA_isRefLocked(d->adfpga); }

// B then A through the table entry, leaving A selected; setInternalReferenceSelection selects B
// again when needed.
void loopSupplyBoth(Device* d, double volts) {
  selectB(d);
  Device_setVoutIntPosVoltage(d, volts);
  selectA(d);
  Device_setVoutIntPosVoltage(d, volts);
}

// The IS call on board A and, when it succeeded, on board B.
int onBothIs(Device* d, int (*call)(TAVO_IS*)) {
  // Board B is only called when board A returned 0; otherwise A's error is returned and B is left
  // alone.
  const int result = call(d->isA);
  return result == 0 ? call(d->isB) : result;
}

int setInternalReferenceSelection(Device* d, int mode) {
  // Refused without both IS boards.
  if (!bothIs(d)) return kScpiUndefinedHeader;
  // Saved before loopSupplyBoth leaves board A selected; the choice is restored at the end.
  const bool channelB = Device_isPhaseNoiseAlgBoardBSelected(d) == 1;
  int result;
  switch (mode) {
    case kRef1Ghz:
      // The loop supply comes down before the 1 GHz reference is switched in.
      loopSupplyBoth(d, kLoopSupplyLow);
      // Mode 2: both channels go to 5 V first, then both IS boards switch to the 1 GHz reference.
      result = onBothIs(d, TAVO_IS_2A_setInternalReference1Ghz);
      break;
    case 0:
    case 1:
    case 3:
      result = onBothIs(d, mode == 0   ? TAVO_IS_2A_setInternalReference10MhzX100
                           : mode == 1 ? TAVO_IS_2A_setInternalReference100MhzX10
                                       : TAVO_IS_2A_setInternalReference100MhzPllX10);
      // Raised to 15 V after the switch, even when an IS board returned an error.
      loopSupplyBoth(d, kLoopSupplyHigh);
      break;
    case 4:
      // Below IS version 2C it returns before any supply change, so the selection is untouched.
      if (d->isA->version < TAVO_IS_2C) return kScpiIllegalParameterValue;
      result = onBothIs(d, TAVO_IS_2C_setInternalReferenceEXT10Mhz);
      loopSupplyBoth(d, kLoopSupplyHigh);
      break;
    default:
      // Refused only after the supply step, as the other modes end.
      result = kScpiIllegalParameterValue;
      loopSupplyBoth(d, kLoopSupplyHigh);
      break;
  }
  if (channelB) selectB(d);
  return result;
}

int setInternalReferenceSourceINT(Device* d) {
  // The selection's result is dropped and 0 always returned; mode 1 is the 100 MHz x10 reference.
  Device_setInternalReferenceSelection(d, 1);
  return 0;
}

int setInternalReferenceSourceEXT(Device* d) {
  // Mode 4, external 10 MHz; a refusal from older IS boards is also dropped.
  Device_setInternalReferenceSelection(d, 4);
  return 0;
}

int isInternalReferenceSourceEXTLocked(Device* d) {
  // 0 without a selected IS board.
  return d->selectedIs ? TAVO_IS_2C_isInternalReferencePhaseLocked(d->selectedIs) : 0;
}

int enableReferenceLownoise(Device* d) {
  // Both IS boards are needed; otherwise nothing changes and 0 is still returned.
  if (bothIs(d)) {
    TAVO_IS_setInternalReference10x10MHz(d->isA);
    TAVO_IS_setInternalReference10x10MHz(d->isB);
  }
  return 0;
}

int disableReferenceLownoise(Device* d) {
  if (bothIs(d)) {
    TAVO_IS_setInternalReference100x1MHz(d->isA);
    TAVO_IS_setInternalReference100x1MHz(d->isB);
  }
  return 0;
}

int isReferenceLownoiseEnabled(Device* d) {
  // 0 without a selected IS board.
  return d->selectedIs && TAVO_IS_isInternalReference10x10MHz(d->selectedIs) ? 1 : 0;
}

int isInternalReferenceReady(Device* d) {
  // Reports ready (1) when no IS board is selected, as in a 6 GHz build.
  return d->selectedIs ? TAVO_IS_isInternalReferenceReady(d->selectedIs) : 1;
}

}  // namespace

// Must run before these entries are used; several functions above call entries set here, such as
// Device_setLnaGain and Device_setAttenuationIndexChannelAB, while the ALG board selection entries
// they rely on are not set here.
void registerPathFunctions(void) {
  // Path, IF and gain.
  REGISTER(Device_setPath, setPath);
  REGISTER(Device_setPathOneChannel, setPathOneChannel);
  REGISTER(Device_getDutPath, getDutPath);
  REGISTER(Device_selectHP, selectHP);
  REGISTER(Device_setIFPath, setIFPath);
  REGISTER(Device_getIFPath, getIFPath);
  REGISTER(Device_setIF, setIF);
  REGISTER(Device_getIF, getIF);
  REGISTER(Device_setLnaGain, setLnaGain);
  REGISTER(Device_getLnaGain, getLnaGain);
  REGISTER(Device_getLnaGainList, getLnaGainList);
  REGISTER(Device_getDefaultGainStages, getDefaultGainStages);

  // Preamplifiers, FM discriminator, DUT attenuators.
  REGISTER(Device_enablePreamplifier, enablePreamplifier);
  REGISTER(Device_disablePreamplifier, disablePreamplifier);
  REGISTER(Device_isPreamplifierEnabled, isPreamplifierEnabled);
  REGISTER(Device_enablePreamplifierIndex, enablePreamplifierIndex);
  REGISTER(Device_disablePreamplifierIndex, disablePreamplifierIndex);
  REGISTER(Device_isPreamplifierIndexEnabled, isPreamplifierIndexEnabled);
  REGISTER(Device_enableFMDiscriminator, enableFMDiscriminator);
  REGISTER(Device_disableFMDiscriminator, disableFMDiscriminator);
  REGISTER(Device_isFMDiscriminatorEnabled, isFMDiscriminatorEnabled);
  REGISTER(Device_setTotalStepAttenuation, setAttenuation);
  REGISTER(Device_getTotalStepAttenuation, getAttenuation);
  REGISTER(Device_setAttenuationIndex, setAttenuationIndex);
  REGISTER(Device_setAttenuationIndexChannelAB, setAttenuationIndexChannelAB);
  REGISTER(Device_getAttenuationIndex, getAttenuationIndex);

  // PN loop, supplies and tune voltages.
  REGISTER(Device_selectPnLoopMode, selectPnLoopMode);
  REGISTER(Device_setResistance, setResistance);
  REGISTER(Device_selectLoopC, selectLoopC);
  REGISTER(Device_getLoopCListStr, getLoopCListStr);
  REGISTER(Device_setLockhelperVoltage, setLockhelperVoltage);
  REGISTER(Device_setTuneOutputVoltage, setTuneOutputVoltage);
  REGISTER(Device_getIsTuneVoltage, getIsTuneVoltage);
  REGISTER(Device_setVoutIntPosVoltage, setVoutIntPosVoltage);
  REGISTER(Device_getVoutIntPosVoltage, getVoutIntPosVoltage);
  REGISTER(Device_setVoutIntNegVoltage, setVoutIntNegVoltage);
  REGISTER(Device_getVoutIntNegVoltage, getVoutIntNegVoltage);
  REGISTER(Device_setVoutExtPosVoltage, setVoutExtPosVoltage);
  REGISTER(Device_getVoutExtPosVoltage, getVoutExtPosVoltage);
  REGISTER(Device_setVoutExtNegVoltage, setVoutExtNegVoltage);
  REGISTER(Device_getVoutExtNegVoltage, getVoutExtNegVoltage);

  // Reference.
  REGISTER(Device_setReferenceSourceInternal, setReferenceSourceInternal);
  REGISTER(Device_setReferenceSourceExternal, setReferenceSourceExternal);
  REGISTER(Device_setReferenceSourceExternalHC, setReferenceSourceExternalHC);
  REGISTER(Device_setReferenceSourceExternalAmpAtt, setReferenceSourceExternalAmpAtt);
  REGISTER(Device_setAdcReferenceSource10MInternal, setAdcReferenceSource10MInternal);
  REGISTER(Device_setAdcReferenceSource10MExternal, setAdcReferenceSource10MExternal);
  REGISTER(Device_isAdcReferenceSourceInternal, isAdcReferenceSourceInternal);
  REGISTER(Device_isAdcReferenceSourceLocked, isAdcReferenceSourceLocked);
  REGISTER(Device_setInternalReferenceSelection, setInternalReferenceSelection);
  // The transient reference oscillator entries use the internal reference selection helpers: INT
  // selects mode 1 and EXT mode 4.
  REGISTER(Device_setTransientRoscillatorSourceINT, setInternalReferenceSourceINT);
  REGISTER(Device_setTransientRoscillatorSourceEXT, setInternalReferenceSourceEXT);
  REGISTER(Device_isTransientRoscillatorSourceEXTLocked, isInternalReferenceSourceEXTLocked);
  REGISTER(Device_isInternalReferenceReady, isInternalReferenceReady);
  REGISTER(Device_enableReferenceLownoise, enableReferenceLownoise);
  REGISTER(Device_disableReferenceLownoise, disableReferenceLownoise);
  REGISTER(Device_isReferenceLownoiseEnabled, isReferenceLownoiseEnabled);
}
