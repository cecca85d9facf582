// The settings' one-time set-up and their defaults.
#include <array>
#include <cstring>

#include "foundation/device_fptrs.h"
#include "foundation/printd.h"
#include "foundation/vlhooks.h"
#include "foundation/vlmem.h"
#include "measure/core/measure_config.h"
#include "measure/core/measure_data.h"
#include "measure/core/measure_planner.h"

namespace {

template <class T>
T* allocArray(size_t count) {
  // The size in bytes is count times sizeof(T), e.g. double buffers take 8 bytes per point; only
  // testSetDefinition's result is tested for null below.
  return static_cast<T*>(vlmemAlloc(count * sizeof(T)));
}

// The fields every reset gives the PN-type records of the modes (the table
// of differing defaults; the rest as configPN).
struct PnDefaults {
  // The fields follow the order of the brace lists in config_reset: method, correlations, points
  // per decade, offset start and stop, function start and stop, then the spur flag.
  int measurementMethod;
  int correlations;
  int pointsPerDecade;
  double offsetStart;
  double offsetStop;
  double functionStart;
  double functionStop;
  // When false, the three fields keep what the record already held; config_reset then sets
  // configPN's smoothing and aperture itself.
  bool spurAndSmoothing;  // spurThreshold, smoothing and aperture set
};

// Writes the values shared by every record first, then the per-record ones from d; fields such as
// loopBandwidth and spotOffset are left alone.
void applyCommonDefaults(PnMeasurementConfig& c, const PnDefaults& d) {
  c.frequencyInit = 0;
  c.carrierFrequency = 100e6;
  c.autoFrequency = 1;
  c.autoFrequencyStart = 0.0;
  c.autoFrequencyStop = 44e9;
  c.redoFrequency = REDETECT_ALWAYS;
  c.autoAttenuation = 1;
  c.redoAttenuation = REDETECT_ALWAYS;
  c.autoKphi = 1;
  c.redoKphi = REDETECT_ALWAYS;
  c.autoIfGain = 1;
  c.redoIfGain = REDETECT_ALWAYS;
  c.referenceSelection = REFERENCE_STANDARD;
  c.referenceSensitivity = 1.0;
  c.iterations = 1;
  c.autoLoopBandwidth = 1;
  c.measurementStarted = 0;
  c.ateMode = 1;
  c.spurOmission = 1;
  c.pulse = 0;
  c.kphiA = -1.0;
  c.kphiB = -1.0;
  c.testSetCount = 0;
  // Re-armed after the re-detection modes: pending = mode is not "never".
  c.frequencyPending = c.redoFrequency != REDETECT_NEVER;
  c.attenuationPending = c.redoAttenuation != REDETECT_NEVER;
  c.kphiPending = c.redoKphi != REDETECT_NEVER;
  c.ifGainPending = c.redoIfGain != REDETECT_NEVER;
  c.measurementMethod = d.measurementMethod;
  c.correlations = d.correlations;
  c.pointsPerDecade = d.pointsPerDecade;
  c.offsetStart = d.offsetStart;
  c.offsetStop = d.offsetStop;
  c.functionStart = d.functionStart;
  c.functionStop = d.functionStop;
  if (d.spurAndSmoothing) {
    c.spurThreshold = 10.0;
    c.smoothing = 0;
    c.smoothingAperture = 0.05;
  }
  // The record's stage plan counts as out of date after any reset of its fields.
  c.stagingStale = 1;
}

}  // namespace

// Allocates every work buffer, then applies the defaults with config_reset, which also serves as
// its own reset entry.
void initMeasurementConfiguration(Device* device) {
  printd("\tinitMeasurementConfiguration():\n");
  measureFullPnWithEverything = 1;

  MeasurementData& m = meas_data;
  m.prelimMagnitude = allocArray<float>(MEAS_MAX_POINTS);
  m.prelimImag = allocArray<float>(MEAS_MAX_POINTS);
  m.resultTrace = allocArray<float>(MEAS_MAX_POINTS);
  m.resultImagTrace = allocArray<float>(MEAS_MAX_POINTS);
  m.rawTrace = allocArray<float>(MEAS_MAX_POINTS);
  m.offsets = allocArray<float>(MEAS_MAX_POINTS);

  // configPN_setIFgain refuses unless the mode is PN or INTN, and its status is ignored here;
  // config_reset repeats the call once PN is selected.
  configPN_setIFgain(device, 0.0);
  configPN.stagingStale = 1;
  configPN.subharmonicDetection = 0;

  m.allanTau = allocArray<float>(MEAS_MAX_ALLAN);
  m.allanSigma = allocArray<float>(MEAS_MAX_ALLAN);
  m.accum1Re = allocArray<double>(MEAS_MAX_POINTS);
  m.accum1Im = allocArray<double>(MEAS_MAX_POINTS);
  m.accum2Re = allocArray<double>(MEAS_MAX_POINTS);
  m.accum2Im = allocArray<double>(MEAS_MAX_POINTS);
  m.spurLevels = allocArray<float>(MEAS_MAX_SPURS);
  m.spurOffsets = allocArray<float>(MEAS_MAX_SPURS);
  spurDetector.spurs = allocArray<unsigned char>(4000);
  spurDetector.original = allocArray<float>(MEAS_MAX_POINTS);
  spurDetector.smoothed = allocArray<float>(MEAS_MAX_POINTS);
  spurDetector.deviation = allocArray<float>(MEAS_MAX_POINTS);
  configPN.testSetDefinition = allocArray<TestSetItem>(TESTSET_CAPACITY);
  configPN.testSetResults = allocArray<double>(TESTSET_CAPACITY);
  configPN.testSetCount = 0;
  // The end marker in item 0 makes the test set read as empty, matching a testSetCount of 0.
  if (configPN.testSetDefinition) configPN.testSetDefinition[0] = {TESTSET_TYPE_END, -1.0};
  m.vcoVoltage = allocArray<float>(MEAS_MAX_VCO_POINTS);
  m.vcoFrequency = allocArray<float>(MEAS_MAX_VCO_POINTS);
  m.vcoSupplyCurrent = allocArray<float>(MEAS_MAX_VCO_POINTS);
  m.vcoPushing = allocArray<float>(MEAS_MAX_VCO_POINTS);
  m.vcoSensitivity = allocArray<float>(MEAS_MAX_VCO_POINTS);
  m.vcoPower = allocArray<float>(MEAS_MAX_VCO_POINTS);
  // One buffer of MEAS_MAX_VCO_POINTS floats for each entry of the vcoPhaseNoise array.
  for (float*& pn : m.vcoPhaseNoise) pn = allocArray<float>(MEAS_MAX_VCO_POINTS);
  m.specFrequencies = allocArray<float>(MEAS_MAX_SPEC_POINTS);
  m.specWorkA = allocArray<float>(MEAS_MAX_SPEC_POINTS);
  m.specResult = allocArray<float>(MEAS_MAX_SPEC_POINTS);
  m.specWorkB = allocArray<float>(MEAS_MAX_SPEC_POINTS);
  m.specRawA = allocArray<unsigned char>(MEAS_SPEC_RAW_BYTES);
  m.specRawB = allocArray<unsigned char>(MEAS_SPEC_RAW_BYTES);
  m.specScratch = allocArray<unsigned char>(MEAS_SPEC_SCRATCH_BYTES);

  m.searchPreamp = 0;
  m.searchPrescaler = 16;
  // Runs after every buffer exists, since the reset ends with measure_resetData.
  config_reset(device);
}

// Stops any run, points configPNPtr at configPN, pushes the board defaults and switches to PN
// mode; it then rewrites the record defaults and the spectrum record and clears the data.
int config_reset(Device* device) {
  printd("config_reset\n");
  // The records and the run state below are the running procedure's; a
  // reset waits for it to end first.
  if (measure_isRunning()) {
    measureEngine_stopMeasurement(device);
    measureEngine_WaitUntilMeasurementEnded(device);
  }
  // Set before the setters below, several of which write through configPNPtr, so their values land
  // in configPN.
  configPNPtr = &configPN;

  config_disableTuneDutVoltage(device);
  config_setTuneDutVoltage(device, 0.0);
  config_setTuneExtRefMaxVoltage(device, 1, 3.0);
  config_setTuneExtRefMinVoltage(device, 1, 0.0);
  config_setTuneExtRefMaxVoltage(device, 2, 3.0);
  config_setTuneExtRefMinVoltage(device, 2, 0.0);
  // Board B is selected before its external tune voltage is zeroed and board A before its own,
  // leaving A selected; without the select functions both calls reach whichever board is current.
  if (DEVICE_REGISTERED(Device_selectPhaseNoiseAlgBoardB)) Device_selectPhaseNoiseAlgBoardB(device);
  config_setTuneExtRefVoltage(device, 0.0);
  if (DEVICE_REGISTERED(Device_selectPhaseNoiseAlgBoardA)) Device_selectPhaseNoiseAlgBoardA(device);
  config_setTuneExtRefVoltage(device, 0.0);
  // Stores 10.0 in configPN.referenceSensitivity and, only in PN or INTN, in the per-board field;
  // the defaults below later set referenceSensitivity to 1.0.
  configPN_setReferenceSens(device, 1, 10.0);
  configPN_setReferenceSens(device, 2, 10.0);
  for (int n = 1; n <= 2; ++n) config_disableSupplyOutput(device, n);
  for (int n = 1; n <= 2; ++n) config_setSupplyVoltage(device, n, 0.0);
  for (int n = 1; n <= 2; ++n) config_getSupplyVoltageMax(device, n);
  for (int n = 1; n <= 2; ++n) config_getSupplyVoltageMin(device, n);

  // The switch to PN also disables pulse, points configPNPtr at configPN and builds a stage plan
  // from configPN's fields as they stand before the defaults below.
  config_setMeasurementMode(device, MEASUREMENT_MODE_PN);
  // 0 differs from VCO_SELECTION, so the VCO accessors refuse until the selection changes.
  selected_config = 0;
  configPN.measurementMethod = METHOD_CROSS_CORRELATION;
  // In PN mode this drives the hardware reference and re-tunes to configPN.carrierFrequency.
  configPN_setReference(device, REFERENCE_STANDARD);
  // Loop mode 1 goes to board B, then to board A, leaving A selected.
  if (DEVICE_REGISTERED(Device_selectPnLoopMode)) {
    if (DEVICE_REGISTERED(Device_selectPhaseNoiseAlgBoardB)) Device_selectPhaseNoiseAlgBoardB(device);
    Device_selectPnLoopMode(device, 1);
    if (DEVICE_REGISTERED(Device_selectPhaseNoiseAlgBoardA)) Device_selectPhaseNoiseAlgBoardA(device);
    Device_selectPnLoopMode(device, 1);
  }
  // Replaces the 0.05 s timeout that the PN switch has just set.
  if (DEVICE_REGISTERED(Device_setCounterTimeout)) {
    const double timeout = 0.1;
    Device_setCounterTimeout(device, &timeout);
  }
  // No longer refused for the mode now that PN is set; on success it clears autoIfGain, which
  // applyCommonDefaults sets back to 1.
  configPN_setIFgain(device, 0.0);
  configPN_setAttenuation(device, 0.0);

  // The common defaults of the records this reset owns. configAPN, configTRAN
  // and configSPEC.configPN are never reset.
  const double maxStop = config_getMaxOffsetMax(device);
  // Caps each record's offset stop at the device maximum; if that maximum were 50e6, configPN's
  // 100e6 would become 50e6 while 40e6 stays.
  auto clampStop = [maxStop](double stop) { return stop > maxStop ? maxStop : stop; };
  applyCommonDefaults(configPN, {METHOD_CROSS_CORRELATION, 10, 120, 10.0, clampStop(100e6), 10.0, 10e6, false});
  // Set after applyCommonDefaults, which leaves these fields alone for configPN because its spur
  // flag is false.
  configPN.loopBandwidth = 1.0;
  printd("configPN_setLoopBandwidth:  BW=%0.1f Hz\n", configPN.loopBandwidth);
  configPN.smoothing = 1;
  configPN.smoothingAperture = 0.1;
  configPN.spotOffset = 1e3;
  configPN.referenceSensitivity = 1.0;
  // Builds the plan once configPN holds its final defaults; the other records get no plan here.
  config_staging(device);
  applyCommonDefaults(configVCO.configPN, {METHOD_CROSS_CORRELATION, 1, 120, 1e3, clampStop(50e6), 10.0, 50e6, false});
  applyCommonDefaults(configAN.configPN, {METHOD_CROSS_CORRELATION, 1, 250, 10.0, clampStop(40e6), 10.0, 50e6, true});
  applyCommonDefaults(configFN.configPN, {METHOD_CROSS_CORRELATION, 1, 250, 10.0, clampStop(40e6), 10.0, 50e6, true});
  // configBN is itself a PN record and uses the single method with offsets from 0.1.
  applyCommonDefaults(configBN, {METHOD_SINGLE, 1, 250, 0.1, clampStop(100e6), 0.1, 100e6, true});

  configVCO.voltageStart = 0.0;
  configVCO.voltageStop = 5.0;
  // All eight offsets are nonzero, so configVCO_getNumberOfUsedOffsets reports 8 after a reset.
  const double pnOffsets[VCO_PN_OFFSETS] = {10e3, 100e3, 1e6, 10e6, 10e6, 10e6, 10e6, 10e6};
  std::memcpy(configVCO.pnOffsets, pnOffsets, sizeof pnOffsets);
  configVCO.phaseNoiseEnabled = 1;
  configVCO.frequencyEnabled = 1;
  configVCO.iSupplyEnabled = 1;
  configVCO.kPushEnabled = 0;
  configVCO.powerEnabled = 1;
  configVCO.kVcoEnabled = 1;
  configVCO.voltagePoints = 10;
  configVCO.vcoDutType = 0;
  configVCO.tuneDelay = 0.0;

  configAN.ifFrequencyA = 32.25e6;
  configAN.ifFrequencyB = 32.35e6;
  configAN.tuneVoltageA = 1.0;
  configAN.tuneVoltageB = 5.0;
  configAN.ifDitherMode = 2;
  configAN.pulse = 0;
  configAN.pulseRate = 100e3;
  configAN.dutyCycle = 0.1;
  configAN.pulseGating = 1;
  configFN.ifFrequencyA = 32.25e6;
  configFN.ifFrequencyB = 32.35e6;
  configFN.tuneVoltageA = 1.0;
  configFN.tuneVoltageB = 5.0;
  configFN.ifDitherMode = 2;

  // Written directly, bypassing the SPEC clamps; 1e9..1.1e9 lies inside them.
  configSPEC.freqStart = 1e9;
  configSPEC.freqStop = 1.1e9;
  configSPEC.autoRbw = 1;
  configSPEC.points = 1000;
  // Taken from spec_measure_getRBW, so the stored value matches what configSPEC_getRBW reads at
  // this point.
  configSPEC.rbw = spec_measure_getRBW();
  configSPEC.attenuation = 10.0;
  configSPEC.autoAttenuation = 1;
  configSPEC.iterations = 1;
  // Goes through the setter after autoAttenuation is 1, the same order configSPEC_enableAutoAtt
  // uses.
  configSPEC_setReferenceLevel(device, 10.0);

  measure_resetData();
  return 0;
}
