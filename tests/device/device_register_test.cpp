// Which entries the device layer registers: every entry of its list, by
// group, and the look-alike entries that must stay unregistered. A group is
// "landed" once its implementations are in; the others must still answer
// as unregistered.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/device.h"
#include "foundation/device_fptrs.h"

namespace {

struct Entry {
  const char* name;
  bool (*registered)();
};

#define E(entry) \
  Entry { #entry, [] { return DEVICE_REGISTERED(entry); } }

struct Group {
  const char* name;
  bool landed;
  std::vector<Entry> entries;
};

const std::vector<Group>& groups() {
  static const std::vector<Group> t = {
      {"record accessors and identity", true, {
          E(Device_getName), E(Device_getStatusRegisters), E(Device_getVlcontPtr),
          E(Device_getFuncoutBoardPtr), E(Device_clear), E(Device_getFrequency), E(Device_getFrequencyFixed),
          E(Device_getFrequencyMin), E(Device_getFrequencyMax), E(Device_isRfEnabled), E(Device_isRelaysLow),
          E(Device_isReferenceSourceInternal), E(Device_getPnLoopMode), E(Device_isAPNmode),
          E(Device_getDivThresFrequency), E(Device_selectPhaseNoiseAlgBoardA),
          E(Device_selectPhaseNoiseAlgBoardB), E(Device_isPhaseNoiseAlgBoardASelected),
          E(Device_isPhaseNoiseAlgBoardBSelected), E(Device_getMixerToCalibrate),
          E(Device_isAMNoiseModeSupported), E(Device_isFMNoiseModeSupported),
          E(Device_BOARD1C_getPhaseNoiseDUTFrequency), E(Device_getInternalReferenceSelection),
          E(Device_isTransientRoscillatorSourceEXT), E(Device_isTransientRoscillatorSourceINT),
          E(Device_getTAVOLO1FrequencyMin), E(Device_getTAVOLO1FrequencyMax),
          E(Device_getTAVOLO2FrequencyMin), E(Device_getTAVOLO2FrequencyMax),
      }},
      {"tuning, RF and LO outputs", true, {
          E(Device_setFrequency), E(Device_setFrequencyFixed), E(Device_setFreqVariable),
          E(Device_setFrequencyOneChannel), E(Device_setOffsettedFrequency), E(Device_enableRf),
          E(Device_disableRf), E(Device_enableRfOneChannel), E(Device_disableRfOneChannel),
          E(Device_muteTAVOISOneChannel), E(Device_unmuteTAVOISOneChannel), E(Device_measureFrequency),
          E(Device_getPdFrequency), E(Device_usingLowbandMixer), E(Device_ISinLowIFMode),
          E(Device_enableFrequencyRounding), E(Device_disableFrequencyRounding),
          E(Device_isFrequencyRoundingEnabled), E(Device_setISFrequencyOffset), E(Device_setDebugOffset),
          E(Device_getFtw), E(Device_setFtw), E(Device_setFtwStep), E(Device_setPrescaler),
          E(Device_enableAutoPrescaler), E(Device_disableAutoPrescaler), E(Device_isAutoPrescaler),
          E(Device_setDivThresFrequency), E(Device_configPulse), E(Device_abort), E(Device_complete),
          E(Device_enableTAVOLO1), E(Device_disableTAVOLO1), E(Device_isTAVOLO1Enabled),
          E(Device_getTAVOLO1Frequency), E(Device_setTAVOLO1Frequency), E(Device_setTAVOLO2Frequency),
          E(Device_enableTAVOLO2), E(Device_disableTAVOLO2), E(Device_isTAVOLO2Enabled),
          E(Device_getTAVOLO2Frequency),
      }},
      {"DUT frequency search and counter", true, {
          E(Device_getPhaseNoiseDUTFrequency), E(Device_getDUTFrequency_PREALG4), E(Device_enableCounter),
          E(Device_disableCounter), E(Device_setMuxDivider), E(Device_getPrescaler),
      }},
      {"front end, paths and reference", true, {
          E(Device_setPath), E(Device_setPathOneChannel), E(Device_getDutPath), E(Device_selectHP),
          E(Device_setIFPath), E(Device_getIFPath), E(Device_setIF), E(Device_getIF), E(Device_setLnaGain),
          E(Device_getLnaGain), E(Device_getLnaGainList), E(Device_getDefaultGainStages),
          E(Device_enablePreamplifier), E(Device_disablePreamplifier), E(Device_isPreamplifierEnabled),
          E(Device_enablePreamplifierIndex), E(Device_disablePreamplifierIndex),
          E(Device_isPreamplifierIndexEnabled), E(Device_enableFMDiscriminator),
          E(Device_disableFMDiscriminator), E(Device_isFMDiscriminatorEnabled),
          E(Device_setTotalStepAttenuation), E(Device_getTotalStepAttenuation), E(Device_setAttenuationIndex),
          E(Device_setAttenuationIndexChannelAB), E(Device_getAttenuationIndex), E(Device_selectPnLoopMode),
          E(Device_setResistance), E(Device_selectLoopC), E(Device_getLoopCListStr),
          E(Device_setLockhelperVoltage), E(Device_setTuneOutputVoltage), E(Device_getIsTuneVoltage),
          E(Device_setVoutIntPosVoltage), E(Device_getVoutIntPosVoltage), E(Device_setVoutIntNegVoltage),
          E(Device_getVoutIntNegVoltage), E(Device_setVoutExtPosVoltage), E(Device_getVoutExtPosVoltage),
          E(Device_setVoutExtNegVoltage), E(Device_getVoutExtNegVoltage),
          E(Device_setReferenceSourceInternal), E(Device_setReferenceSourceExternal),
          E(Device_setReferenceSourceExternalHC), E(Device_setReferenceSourceExternalAmpAtt),
          E(Device_setAdcReferenceSource10MInternal), E(Device_setAdcReferenceSource10MExternal),
          E(Device_isAdcReferenceSourceInternal), E(Device_isAdcReferenceSourceLocked),
          E(Device_setInternalReferenceSelection), E(Device_setTransientRoscillatorSourceINT),
          E(Device_setTransientRoscillatorSourceEXT), E(Device_isTransientRoscillatorSourceEXTLocked),
          E(Device_isInternalReferenceReady), E(Device_enableReferenceLownoise),
          E(Device_disableReferenceLownoise), E(Device_isReferenceLownoiseEnabled),
      }},
      {"tests, status and resets", true, {
          E(Device_selftest), E(Device_resetFpga), E(Device_resetFull), E(Device_getResetCount), E(Device_printInfo),
          E(Device_getDeviceStatus), E(Device_getContTemperature), E(Device_diagAlgAdc1),
      }},
      // Registered with the boards' console menus.
      {"board test menus", true, {
          E(Device_test), E(Device_testIS), E(Device_testTAVO_ADFPGA),
      }},
      {"DUT supply, tune voltages, sensitivities", true, {
          E(Device_enableSupplyOutput), E(Device_disableSupplyOutput), E(Device_isSupplyOutputEnabled),
          E(Device_setSupplyOutputVoltage), E(Device_getSupplyOutputVoltage),
          E(Device_getSupplyOutputVoltageMin), E(Device_getSupplyOutputVoltageMax),
          E(Device_setSupplyOutputVoltageDac), E(Device_setSupplyOutputCurrent),
          E(Device_getSupplyOutputCurrent), E(Device_getSupplyOutputCurrentMin),
          E(Device_getSupplyOutputCurrentMax), E(Device_measureSupplyOutputCurrent),
          E(Device_getSupplyOutputCurrentAdc), E(Device_getTuneOutputVoltage),
          E(Device_setExternalTuneOutputVoltage), E(Device_getExternalTuneOutputVoltage),
          E(Device_setDutTuneOutputVoltage), E(Device_getDutTuneOutputVoltage),
          E(Device_enableDutTuneOutputVoltage), E(Device_disableDutTuneOutputVoltage),
          E(Device_isDutTuneOutputVoltageEnabled), E(Device_setVcoSensitivity), E(Device_getVcoSensitivity),
          E(Device_setVco10MSensitivity), E(Device_getVco10MSensitivity), E(Device_setVco100MSensitivity),
          E(Device_getVco100MSensitivity), E(Device_setVco1000MSensitivity), E(Device_getVco1000MSensitivity),
          E(Device_getFmSensitivity), E(Device_enableOCXO), E(Device_disableOCXO),
      }},
      {"calibration data", true, {
          E(Device_loadCalibrationData), E(Device_setCalibrationDate), E(Device_getCalibrationDate),
      }},
      {"calibration corrections and power", true, {
          E(Device_getPower), E(Device_getPowerFixed), E(Device_getPowerRaw),
          E(Device_quicklyGetPower_PREALG4), E(Device_getREFPower), E(Device_calibrateTAVOFrequency),
          E(Device_calibrateTAVOGain),
      }},
      {"sampling-board entries", true, {
          E(Device_setPhaseNoiseSamples), E(Device_getPhaseNoiseSamples), E(Device_setPhaseNoiseDivider),
          E(Device_getPhaseNoiseDivider), E(Device_setPhaseNoiseChannels), E(Device_getPhaseNoiseChannels),
          E(Device_getFilteredSamples), E(Device_getPhaseNoiseValidSamplesCount),
          E(Device_getPhaseNoiseFbuffer), E(Device_getFNSize), E(Device_getBaseSampleFrequency),
          E(Device_phaseNoiseSampling_startHMode), E(Device_phaseNoiseSampling_getHBytes),
          E(Device_phaseNoiseSampling_handler), E(Device_phaseNoiseSampling_endHMode), E(Device_setFpgaBytes),
          E(Device_fpgaCommandsImmediate), E(Device_setFdStages), E(Device_getFdStages),
          E(Device_getFdStagesMin), E(Device_getFdStagesMax), E(Device_setFdSamplesCount),
          E(Device_getFdSamplesCount), E(Device_getFdSamplingFreq), E(Device_getFdStageScalingCorrection),
          E(Device_setFdCorrelations), E(Device_getFdCorrelations), E(Device_setFdChannelAOnly),
          E(Device_setFdChannelBOnly), E(Device_setFdChannelCrosscorrelation), E(Device_isFdChannelAOnly),
          E(Device_isFdChannelBOnly), E(Device_isFdChannelCrosscorrelation),
          E(Device_capturePhaseNoiseFdSamples), E(Device_getPhaseNoiseFdBuffer),
          E(Device_getPhaseNoiseFdBufferSize), E(Device_captureFdSamplesAMNoise),
          E(Device_AMNoiseAutoscaling), E(Device_captureFdSamplesFMNoise), E(Device_FMNoiseAutoscaling),
          E(Device_setCounterTimeout), E(Device_getCounterTimeout), E(Device_setCounterMinimum),
          E(Device_getCounterMinimum), E(Device_cntrStartContinuousCounting),
          E(Device_cntrStopContinuousCounting), E(Device_cntrEnableInputFilter),
          E(Device_cntrDisableInputFilter), E(Device_cntrBlockDataHandler), E(Device_getCntrAvailableBytes),
          E(Device_setCntrGateTime), E(Device_getCntrGateTime), E(Device_cntrEnableDDC),
          E(Device_cntrDisableDDC), E(Device_setCntrDDCPhaseIncrement), E(Device_getCntrDDCPhaseIncrement),
      }},
      {"sampling-board entries: triggered capture and demodulation", true, {
          E(Device_setTriggerSourceExternal), E(Device_isTriggerSourceExternal), E(Device_setTriggerSourceA),
          E(Device_isTriggerSourceA), E(Device_setTriggerSourceB), E(Device_isTriggerSourceB),
          E(Device_setTriggerSourceImmediate), E(Device_isTriggerSourceImmediate),
          E(Device_setTriggerModeNegative), E(Device_isTriggerModeNegative), E(Device_setTriggerModePositive),
          E(Device_isTriggerModePositive), E(Device_setTriggerModeOut), E(Device_isTriggerModeOut),
          E(Device_setTriggerModeIn), E(Device_isTriggerModeIn), E(Device_enableContinousCapture),
          E(Device_disableContinousCapture), E(Device_isContinousCaptureEnabled), E(Device_setTriggerLevel),
          E(Device_getTriggerLevel), E(Device_setTriggerLevelHigh), E(Device_getTriggerLevelHigh),
          E(Device_setTriggerLevelLow), E(Device_getTriggerLevelLow), E(Device_setTriggerHysteresis),
          E(Device_getTriggerHysteresis), E(Device_setTriggerOffsetA), E(Device_getTriggerOffsetA),
          E(Device_setTriggerOffsetB), E(Device_getTriggerOffsetB), E(Device_captureFvstSamples),
          E(Device_setFvstASamplesCount), E(Device_getFvstASamplesCount), E(Device_setFvstBSamplesCount),
          E(Device_getFvstBSamplesCount), E(Device_setFvstADivider), E(Device_getFvstADivider),
          E(Device_setFvstBDivider), E(Device_getFvstBDivider), E(Device_fvstAGetHBytes),
          E(Device_fvstBGetHBytes), E(Device_fvstAHandler), E(Device_fvstBHandler), E(Device_setDemodAFM),
          E(Device_isDemodAFM), E(Device_setDemodAAM), E(Device_isDemodAAM), E(Device_setDemodBFM),
          E(Device_isDemodBFM), E(Device_setDemodBAM), E(Device_isDemodBAM), E(Device_enableDemodMono),
          E(Device_disableDemodMono), E(Device_isDemodMonoEnabled),
      }},
  };
  return t;
}

}  // namespace

TEST(DeviceRegistration, LandedGroupsAreRegisteredAndThePendingOnesNot) {
  size_t total = 0;
  for (const Group& g : groups()) total += g.entries.size();
  ASSERT_EQ(total, 299u);
  for (const Group& g : groups())
    for (const Entry& e : g.entries) EXPECT_FALSE(e.registered()) << e.name << " registered before start-up";
  registerDeviceFunctions();
  for (const Group& g : groups())
    for (const Entry& e : g.entries) EXPECT_EQ(e.registered(), g.landed) << g.name << ": " << e.name;
}

TEST(DeviceRegistration, LookAlikeEntriesStayUnregistered) {
  registerDeviceFunctions();
  const Entry lookAlikes[] = {
      E(Device_isAnalyzer), E(Device_getDUTFrequency), E(Device_quicklyGetPower), E(Device_setAttenuation),
      E(Device_getInternalReferenceSelectionMin), E(Device_getInternalReferenceSelectionMax),
  };
  for (const Entry& e : lookAlikes) EXPECT_FALSE(e.registered()) << e.name;
}
