// The device layer's entries of the function table. Each line stores one
// implementation; a signature that differs from the entry's does not compile.
#include "device/calibration_file.h"
#include "device/device.h"
#include "device/device_paths.h"
#include "device/device_sampling_entries.h"
#include "device/device_supply.h"
#include "device/device_power.h"
#include "device/device_search.h"
#include "foundation/device_fptrs.h"

// A plain assignment: the entry's pointer type is what rejects a mismatched signature.
#define REGISTER(entry, implementation) entry = implementation

namespace {
// 1 when the low-band mixer is in use, else 2.
int getMixerToCalibrate(Device* d) {
  // Also 2 when no low-band query is registered.
  return DEVICE_REGISTERED(Device_usingLowbandMixer) && Device_usingLowbandMixer(d) ? 1 : 2;
}
}  // namespace

// Every registration is an assignment, so if two groups set the same entry the later call wins;
// the calling order below therefore matters.
void registerDeviceFunctions(void) {
  // Record accessors and identity.
  REGISTER(Device_getName, getName);
  REGISTER(Device_getStatusRegisters, getStatusRegisters);
  REGISTER(Device_getVlcontPtr, getVlcontPtr);
  REGISTER(Device_getFuncoutBoardPtr, getFuncoutBoardPtr);
  REGISTER(Device_clear, clear);
  REGISTER(Device_getFrequency, getFrequency);
  // The fixed entry returns the same value as the normal one.
  REGISTER(Device_getFrequencyFixed, getFrequency);
  REGISTER(Device_getFrequencyMin, getFrequencyMin);
  REGISTER(Device_getFrequencyMax, getFrequencyMax);
  // getREFPower uses this entry to decide whether RF must be switched off around its reading.
  REGISTER(Device_isRfEnabled, getRFOutputState);
  REGISTER(Device_isRelaysLow, isRelaysLow);
  REGISTER(Device_isReferenceSourceInternal, getReferenceSourceInternal);
  REGISTER(Device_getPnLoopMode, getPnLoopMode);
  REGISTER(Device_isAPNmode, isAPNmode);
  // getDUTPower uses this entry to save the 1C threshold before it lowers it.
  REGISTER(Device_getDivThresFrequency, getDivThresFreq);
  REGISTER(Device_selectPhaseNoiseAlgBoardA, selectAlgBoardA);
  REGISTER(Device_selectPhaseNoiseAlgBoardB, selectAlgBoardB);
  REGISTER(Device_isPhaseNoiseAlgBoardASelected, isAlgBoardASelected);
  REGISTER(Device_isPhaseNoiseAlgBoardBSelected, isAlgBoardBSelected);
  REGISTER(Device_getMixerToCalibrate, getMixerToCalibrate);
  REGISTER(Device_isAMNoiseModeSupported, isAMNoiseModeSupported);
  REGISTER(Device_isFMNoiseModeSupported, isFMNoiseModeSupported);
  REGISTER(Device_BOARD1C_getPhaseNoiseDUTFrequency, BOARD1C_getPhaseNoiseDUTFrequency);
  REGISTER(Device_getInternalReferenceSelection, getInternalReferenceSelection);
  // Both transient oscillator entries answer from the internal reference source functions.
  REGISTER(Device_isTransientRoscillatorSourceEXT, isInternalReferenceSourceEXT);
  REGISTER(Device_isTransientRoscillatorSourceINT, isInternalReferenceSourceINT);
  REGISTER(Device_getTAVOLO1FrequencyMin, getTAVOLO1FrequencyMin);
  REGISTER(Device_getTAVOLO1FrequencyMax, getTAVOLO1FrequencyMax);
  REGISTER(Device_getTAVOLO2FrequencyMin, getTAVOLO2FrequencyMin);
  REGISTER(Device_getTAVOLO2FrequencyMax, getTAVOLO2FrequencyMax);

  // Tests, status and resets.
  REGISTER(Device_selftest, selftest);
  REGISTER(Device_resetFpga, resetFpga);
  REGISTER(Device_resetFull, resetFull);
  REGISTER(Device_getResetCount, getResetCount);
  REGISTER(Device_printInfo, printInfo);
  REGISTER(Device_getDeviceStatus, getDeviceStatus);
  // The generic test entry runs the ALG board test.
  REGISTER(Device_test, testAlg);
  REGISTER(Device_testIS, testIS);
  REGISTER(Device_getContTemperature, getContTemperature);
  REGISTER(Device_diagAlgAdc1, diagAlgAdc1);

  // DUT supply, tune voltages, VCO sensitivities and reference oscillators.
  registerSupplyFunctions();

  // Calibration data.
  registerCalibrationFunctions();
  // Tuning and path entries are set after the calibration entries and before the sampling board.
  registerTuningFunctions();
  registerPathFunctions();

  // Sampling board.
  registerSamplingBoardFunctions();
  // Power and search entries come after the sampling group, so they override any entry that group
  // had also set.
  registerPowerFunctions();
  registerSearchFunctions();
}
