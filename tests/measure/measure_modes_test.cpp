// The mode switch and the settings that reach the hardware, against a small
// stand-in instrument that keeps the state the device entries set.
#include <cmath>
#include <string>
#include <vector>

#include "foundation/device_fptrs.h"
#include "measure/settings/measure_mode.h"
#include "measure/core/measure_planner.h"
#include "measure/modes/pn_measure.h"
#include "tests/measure/measure_fixture.h"

namespace {

// A value no setting takes, so that a field still holding it after clear() shows that its entry
// was never called.
constexpr double kUntouched = -1e9;

// What the entries were last asked for; kUntouched / -1 where nothing was.
struct FakeInstrument {
  // Set by the two board-select entries; every field indexed by board is written through this
  // value.
  int board = 0;  // 0 A, 1 B
  // After clear() the fields hold -1 until their entry runs; the call counters hold 0.
  int path, lna, refCode, rfAll, ocxo, stagesSent, attenuationSteps, pulseConfigs, preamp, oneChannelCalls;
  // rfChannel is indexed by the channel argument the entries get; the tests read channels 1 and 2.
  int loop[2], rfChannel[3];
  // 'I', 'E' and 'H' record internal, external and external-HC; '-' means neither was set.
  char source[2];
  // Frequencies are stored as whole + frac x 2^-64, the same fixed-point form as vlfreq.
  double counterTimeout, tune[2], intMax[2], fixedHz, oneChannelHz;
  vlfreq spot;
  int spotCalls;
  // Knobs.
  int noiseModesSupported = 1;
  int refSelectionResult = 0;
  int rfEnabled = 1;
  int stagesMax = 9;
  double sensitivity = 250.0;
  int prescaler = 1;
  int internalSelection = 1;

  // Resets only what the entries record, so knob settings survive between the rows of a test.
  void clear() {
    path = lna = refCode = rfAll = ocxo = stagesSent = attenuationSteps = -1;
    pulseConfigs = preamp = oneChannelCalls = spotCalls = 0;
    loop[0] = loop[1] = -1;
    rfChannel[0] = rfChannel[1] = rfChannel[2] = -1;
    source[0] = source[1] = '-';
    counterTimeout = fixedHz = oneChannelHz = kUntouched;
    tune[0] = tune[1] = intMax[0] = intMax[1] = kUntouched;
    spot = {};
  }
};
// Global because the captureless entry lambdas reach no other state.
FakeInstrument fake;

class ModesTest : public MeasureTest {
 protected:
  void SetUp() override {
    // A fresh instrument puts the knobs back to their defaults; clear() then marks every recorded
    // field as not called.
    fake = FakeInstrument{};
    fake.clear();
    // The comma expression records the board and returns 0, the success code the entries give.
    entries.set(Device_selectPhaseNoiseAlgBoardA, +[](Device*) { return fake.board = 0, 0; });
    entries.set(Device_selectPhaseNoiseAlgBoardB, +[](Device*) { return fake.board = 1, 0; });
    entries.set(Device_isPhaseNoiseAlgBoardASelected, +[](Device*) { return fake.board == 0 ? 1 : 0; });
    entries.set(Device_setPath, +[](Device*, int code) { return fake.path = code, 0; });
    entries.set(Device_setLnaGain, +[](Device*, int db) { return fake.lna = db, 0; });
    entries.set(Device_selectPnLoopMode, +[](Device*, int m) { return fake.loop[fake.board] = m, 0; });
    entries.set(Device_setTuneOutputVoltage, +[](Device*, double v) { return fake.tune[fake.board] = v, 0; });
    entries.set(Device_getTuneOutputVoltage, +[](Device*) { return fake.tune[fake.board]; });
    entries.set(Device_setVoutIntPosVoltage, +[](Device*, double v) { return fake.intMax[fake.board] = v, 0; });
    entries.set(Device_enableRf, +[](Device*) { return fake.rfAll = 1, fake.rfEnabled = 1, 0; });
    entries.set(Device_disableRf, +[](Device*) { return fake.rfAll = 0, fake.rfEnabled = 0, 0; });
    entries.set(Device_isRfEnabled, +[](Device*) { return fake.rfEnabled; });
    entries.set(Device_enableRfOneChannel, +[](Device*, int ch) { return fake.rfChannel[ch] = 1, 0; });
    entries.set(Device_disableRfOneChannel, +[](Device*, int ch) { return fake.rfChannel[ch] = 0, 0; });
    entries.set(Device_enableOCXO, +[](Device*) { return fake.ocxo = 1, 0; });
    entries.set(Device_disableOCXO, +[](Device*) { return fake.ocxo = 0, 0; });
    entries.set(Device_setReferenceSourceInternal, +[](Device*) { return fake.source[fake.board] = 'I', 0; });
    entries.set(Device_setReferenceSourceExternal, +[](Device*) { return fake.source[fake.board] = 'E', 0; });
    entries.set(Device_setReferenceSourceExternalHC, +[](Device*) { return fake.source[fake.board] = 'H', 0; });
    // Anything other than 'E' counts as internal, the 'H' source and an unset '-' included.
    entries.set(Device_isReferenceSourceInternal, +[](Device*) { return fake.source[fake.board] == 'E' ? 0 : 1; });
    entries.set(Device_setInternalReferenceSelection, +[](Device*, int code) {
      return fake.refCode = code, fake.refSelectionResult;
    });
    entries.set(Device_getInternalReferenceSelection, +[](Device*) { return fake.internalSelection; });
    entries.set(Device_setCounterTimeout, +[](Device*, const double* s) { return fake.counterTimeout = *s, 0; });
    entries.set(Device_setTotalStepAttenuation, +[](Device*, int steps) { return fake.attenuationSteps = steps, 0; });
    entries.set(Device_isAMNoiseModeSupported, +[](Device*) { return fake.noiseModesSupported; });
    entries.set(Device_isFMNoiseModeSupported, +[](Device*) { return fake.noiseModesSupported; });
    entries.set(Device_configPulse, +[](Device*) { return ++fake.pulseConfigs, 0; });
    entries.set(Device_enablePreamplifier, +[](Device*) { return ++fake.preamp, 0; });
    // A frac of 2^63 adds 0.5 Hz, e.g. whole 12345 and frac 1 << 63 give 12345.5.
    entries.set(Device_setFrequencyFixed, +[](Device*, const vlfreq* f) {
      return fake.fixedHz = double(f->whole) + double(f->frac) * 0x1p-64, 0;
    });
    entries.set(Device_setFrequencyOneChannel, +[](Device*, const vlfreq* f) {
      return ++fake.oneChannelCalls, fake.oneChannelHz = double(f->whole) + double(f->frac) * 0x1p-64, 0;
    });
    entries.set(Device_getFdStagesMax, +[](Device*) { return fake.stagesMax; });
    entries.set(Device_setFdStages, +[](Device*, int n) { return fake.stagesSent = n, 0; });
    entries.set(Device_getFmSensitivity, +[](Device*) { return fake.sensitivity; });
    entries.set(Device_getPrescaler, +[](Device*) { return uint32_t(fake.prescaler); });
  }
  void start(const std::string& sn = kDefaultFixtureSerial) {
    startEngine(sn);
    // Clearing after the engine start hides the writes the start-up makes, so that each test sees
    // only its own.
    fake.clear();
  }
  void useBuild(const std::string& sn) {
    // Writes a new serial number and has the configuration read it again, changing the build
    // without restarting the engine.
    root.write("/velmora/dev/sn", sn + "\n");
    device_config_readSN();
  }
  // Registered only on demand, so that tests can also cover a device without the spot entry.
  void setSpotEntry() {
    entries.set(Device_setSpotFreq, +[](Device*, const vlfreq* f) { return ++fake.spotCalls, fake.spot = *f, 0; });
  }
};

// ---- The mode switch ----------------------------------------------------------

TEST_F(ModesTest, EachModeSetsItsPathReferencesLoopsAndCounter) {
  start();
  struct Row {
    const char* name;
    int mode, path, lna;
    // A null record and a full of -1 mean the switch leaves them as they were; a path of -1 means
    // the mode does not change.
    const PnMeasurementConfig* record;  // null: unchanged
    int full;
    double counterTimeout;
    int refCode, loopA, loopB;
    double tuneA, tuneB;
    int rf1, rf2, rfAll;
  };
  const double U = kUntouched;
  const Row rows[] = {
      {"PN", 0, 3, 0, &configPN, 1, 0.05, 1, -1, -1, U, U, -1, -1, 1},
      {"INTN", 9, 8, 0, &configPN, 1, 0.05, 1, -1, -1, U, U, -1, -1, 1},
      {"APN", 1, 10, 0, &configAPN, 0, U, -1, -1, -1, U, U, -1, -1, -1},
      {"AN", 3, 6, 0, &configAN.configPN, 1, U, 1, -1, -1, U, U, -1, -1, 1},
      {"FN", 7, 7, 0, &configFN.configPN, 1, U, 1, -1, -1, U, U, -1, -1, 1},
      {"SPECTRUM", 8, 9, 10, &configSPEC.configPN, 1, 0.2, 1, 1, 1, 7.0, 7.0, 1, 0, 1},
      {"TRAN", 5, 5, -1, &configTRAN, 0, U, 1, -1, 1, U, 7.0, 0, 1, 1},
      {"VCO", 6, 3, -1, &configVCO.configPN, 0, 0.05, 1, -1, -1, U, U, -1, -1, 1},
      {"BN", 2, 2, -1, nullptr, 0, U, -1, -1, -1, U, U, -1, -1, 0},
      {"4", 4, -1, -1, nullptr, -1, U, -1, -1, -1, U, U, -1, -1, -1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Pulsed operation is turned on before each switch, so that the check that it goes off holds
    // something.
    configPN.pulse = 1;
    const PnMeasurementConfig* before = configPNPtr;
    const int fullBefore = measureFullPnWithEverything;
    const int modeBefore = measurement_mode;
    fake.clear();
    EXPECT_EQ(config_setMeasurementMode(nullptr, r.mode), 0);
    EXPECT_EQ(measurement_mode, r.path < 0 ? modeBefore : r.mode);
    EXPECT_EQ(fake.path, r.path);
    EXPECT_EQ(fake.lna, r.lna);
    EXPECT_EQ(configPNPtr, r.record ? r.record : before);
    EXPECT_EQ(measureFullPnWithEverything, r.full < 0 ? fullBefore : r.full);
    EXPECT_DOUBLE_EQ(fake.counterTimeout, r.counterTimeout);
    EXPECT_EQ(fake.refCode, r.refCode);
    EXPECT_EQ(fake.loop[0], r.loopA);
    EXPECT_EQ(fake.loop[1], r.loopB);
    EXPECT_DOUBLE_EQ(fake.tune[0], r.tuneA);
    EXPECT_DOUBLE_EQ(fake.tune[1], r.tuneB);
    EXPECT_EQ(fake.rfChannel[1], r.rf1);
    EXPECT_EQ(fake.rfChannel[2], r.rf2);
    EXPECT_EQ(fake.rfAll, r.rfAll);
    // Pulsed operation goes off in every mode, and board A ends selected.
    EXPECT_EQ(configPN.pulse, 0);
    EXPECT_GE(fake.pulseConfigs, 1);
    EXPECT_EQ(fake.board, 0);
  }
}

TEST_F(ModesTest, BasebandKeepsTheActiveRecordOfThePreviousMode) {
  start();
  // Baseband keeps whichever record was active, be it the PN or the AN one.
  for (int previous : {MEASUREMENT_MODE_PN, MEASUREMENT_MODE_AN}) {
    config_setMeasurementMode(nullptr, previous);
    const PnMeasurementConfig* active = configPNPtr;
    EXPECT_EQ(config_setMeasurementMode(nullptr, MEASUREMENT_MODE_BN), 0);
    EXPECT_EQ(configPNPtr, active) << previous;
  }
}

TEST_F(ModesTest, NoiseModesWithoutTheirHardwareAreRefused) {
  start();
  fake.noiseModesSupported = 0;
  for (int mode : {MEASUREMENT_MODE_AN, MEASUREMENT_MODE_FN}) {
    SCOPED_TRACE(mode);
    configPN.pulse = 1;
    fake.clear();
    // A missing noise board gives -241 and leaves the mode, the record, the path and the stages as
    // they were, yet pulsed operation is still turned off and configured exactly once.
    EXPECT_EQ(config_setMeasurementMode(nullptr, mode), -241);
    EXPECT_EQ(measurement_mode, MEASUREMENT_MODE_PN);
    EXPECT_EQ(configPNPtr, &configPN);
    EXPECT_EQ(fake.path, -1);
    EXPECT_EQ(fake.stagesSent, -1);
    // Pulsed operation is off all the same.
    EXPECT_EQ(configPN.pulse, 0);
    EXPECT_EQ(fake.pulseConfigs, 1);
  }
  fake.noiseModesSupported = 1;
  EXPECT_EQ(config_setMeasurementMode(nullptr, MEASUREMENT_MODE_FN), 0);
  EXPECT_EQ(measurement_mode, MEASUREMENT_MODE_FN);
}

// After PN -> AN the AN run must not capture with the PN plan, whose lowest
// band would leave the AN grid below 10 Hz empty.
TEST_F(ModesTest, ModeSwitchPlansTheStagesOfTheNewRecord) {
  start();
  ASSERT_DOUBLE_EQ(configPN.offsetStart, 10.0);
  configAN.configPN.offsetStart = 0.1;
  configAN.configPN.correlations = 4;
  const StageTable& plan = meas_data.stages;
  // The AN plan has 8 stages for both stage maxima, so the count follows the record and not the
  // maximum.
  for (int stagesMax : {8, 9}) {
    SCOPED_TRACE(stagesMax);
    fake.stagesMax = stagesMax;
    // Switching to PN first makes the switch to AN a real change of record.
    config_setMeasurementMode(nullptr, MEASUREMENT_MODE_PN);
    fake.clear();
    ASSERT_EQ(config_setMeasurementMode(nullptr, MEASUREMENT_MODE_AN), 0);
    EXPECT_EQ(fake.stagesSent, plan.count);
    EXPECT_EQ(plan.count, 8);
    EXPECT_LE(plan.lower[plan.count - 1], 0.1);
    // The spectrum mode sets its own stages at its start; no plan here.
    fake.clear();
    ASSERT_EQ(config_setMeasurementMode(nullptr, MEASUREMENT_MODE_SPEC), 0);
    EXPECT_EQ(fake.stagesSent, -1);
    fake.clear();
    ASSERT_EQ(config_setMeasurementMode(nullptr, MEASUREMENT_MODE_PN), 0);
    // Back in PN with a 10 Hz start the plan returns to 6 stages whose lowest band starts at 10
    // Hz.
    EXPECT_EQ(fake.stagesSent, 6);
    EXPECT_DOUBLE_EQ(plan.lower[5], 10.0);
  }
}

TEST_F(ModesTest, ResetAndActivePnSettersPlanTheStages) {
  start();
  EXPECT_EQ(meas_data.stages.count, 6);  // 10 Hz, 10 correlations
  EXPECT_EQ(meas_data.stages.repeat, 10);
  fake.clear();
  Automeasure_configPN_setCorrelations(nullptr, 1);
  EXPECT_EQ(fake.stagesSent, 6);
  // One correlation keeps the 6 stages but sets the repeat count to 1.
  EXPECT_EQ(meas_data.stages.repeat, 1);
  Automeasure_configPN_setOffsetMin(nullptr, 1.0);
  // Lowering the start from 10 Hz to 1 Hz adds a stage, 6 to 7.
  EXPECT_EQ(fake.stagesSent, 7);
  // Not the active mode: stored, not planned.
  config_setMeasurementMode(nullptr, MEASUREMENT_MODE_AN);
  fake.clear();
  Automeasure_configPN_setOffsetMin(nullptr, 1000.0);
  EXPECT_EQ(fake.stagesSent, -1);
  // With AN active, the PN setter stores its value without planning or sending stages.
  EXPECT_DOUBLE_EQ(configPN.offsetStart, 1000.0);
}

// ---- Reference ------------------------------------------------------------------

TEST_F(ModesTest, ReferenceSelections) {
  start();
  fake.sensitivity = 0.0;  // every tuning reaches the hardware
  config.extRefMinVoltage[0] = 0.5;
  struct Row {
    int selection, result, code;
    char source;
    double intMax;
    int rf, ocxo;
    bool retuned;
  };
  const double U = kUntouched;
  // Selections 0 to 3 are internal with codes 1, 3, 2 and 4; only selection 2 sets the integrator
  // maximum to 5 V, the rest to 15 V. Selections 4 and 5 switch to external and external-HC with
  // RF and OCXO off, and 6 or -1 give -224 and touch nothing.
  const Row rows[] = {
      {0, 0, 1, 'I', 15.0, 1, 1, true},  {1, 0, 3, 'I', 15.0, 1, 1, true},  {2, 0, 2, 'I', 5.0, 1, 1, true},
      {3, 0, 4, 'I', 15.0, 1, 1, true},  {4, 0, -1, 'E', U, 0, 0, false},   {5, 0, -1, 'H', U, 0, 0, false},
      {6, -224, -1, '-', U, -1, -1, false}, {-1, -224, -1, '-', U, -1, -1, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.selection);
    fake.clear();
    fake.rfEnabled = 1;
    EXPECT_EQ(configHW_setReference(nullptr, r.selection), r.result);
    EXPECT_EQ(fake.refCode, r.code);
    EXPECT_EQ(fake.source[0], r.source);
    EXPECT_EQ(fake.source[1], r.source);
    EXPECT_DOUBLE_EQ(fake.intMax[0], r.intMax);
    EXPECT_DOUBLE_EQ(fake.intMax[1], r.intMax);
    EXPECT_EQ(fake.rfAll, r.rf);
    EXPECT_EQ(fake.ocxo, r.ocxo);
    // In PN an internal reference tunes the analyzer to the carrier again.
    EXPECT_EQ(fake.fixedHz != kUntouched, r.retuned);
    EXPECT_EQ(fake.board, 0);
  }
  // No selection changes the stored minimum voltage of the external reference.
  EXPECT_DOUBLE_EQ(config.extRefMinVoltage[0], 0.5);
}

TEST_F(ModesTest, StoredReferenceReachesTheHardwareOnlyInItsModes) {
  start();
  // In AN the selection is stored into the active (AN) record; nothing moves.
  config_setMeasurementMode(nullptr, MEASUREMENT_MODE_AN);
  fake.clear();
  // In AN the selection goes into the AN record and nothing reaches the hardware.
  EXPECT_EQ(Automeasure_configPN_setReference(nullptr, 4), 0);
  EXPECT_EQ(configAN.configPN.referenceSelection, 4);
  EXPECT_EQ(fake.source[0], '-');
  EXPECT_EQ(fake.rfAll, -1);

  // In PN a failing selection is returned and not stored.
  config_setMeasurementMode(nullptr, MEASUREMENT_MODE_PN);
  fake.refSelectionResult = -200;
  // A failing hardware selection is returned as it is and the PN record keeps its old selection,
  // 0.
  EXPECT_EQ(Automeasure_configPN_setReference(nullptr, 1), -200);
  EXPECT_EQ(configPN.referenceSelection, 0);
  fake.refSelectionResult = 0;
  EXPECT_EQ(Automeasure_configPN_setReference(nullptr, 1), 0);
  EXPECT_EQ(configPN.referenceSelection, 1);
  // Selection 1 reaches the hardware as code 3.
  EXPECT_EQ(fake.refCode, 3);

  // The VCO record's selection applies in VCO only.
  fake.clear();
  EXPECT_EQ(Automeasure_configVCO_setReference(nullptr, 2), 0);
  EXPECT_EQ(configVCO.configPN.referenceSelection, 2);
  EXPECT_EQ(fake.refCode, -1);
  config_setMeasurementMode(nullptr, MEASUREMENT_MODE_VCO);
  // The stored VCO selection is applied when VCO becomes the active mode.
  EXPECT_EQ(fake.refCode, 2);
  EXPECT_EQ(Automeasure_configVCO_setReference(nullptr, 5), 0);
  EXPECT_EQ(fake.source[0], 'H');
  // An out-of-range selection gives -224 and keeps the stored 5.
  EXPECT_EQ(Automeasure_configVCO_setReference(nullptr, 9), -224);
  EXPECT_EQ(configVCO.configPN.referenceSelection, 5);
}

// ---- Frequency --------------------------------------------------------------------

TEST_F(ModesTest, FrequencySettersStoreAndTuneInTheirModes) {
  start();
  // PN: RF on first, then tuned through the rounding step.
  fake.rfEnabled = 0;
  fake.sensitivity = 0.0;  // no pull: the carrier itself
  EXPECT_EQ(Automeasure_configPN_setFrequency(nullptr, 2.5e9 + 0.75), 0);
  EXPECT_DOUBLE_EQ(configPN.carrierFrequency, 2.5e9 + 0.75);
  EXPECT_EQ(fake.rfAll, 1);
  // The hardware gets the whole hertz, while the record keeps the 0.75 Hz fraction in both the
  // carrier and the tuned frequency.
  EXPECT_DOUBLE_EQ(fake.fixedHz, 2.5e9);  // whole hertz
  EXPECT_DOUBLE_EQ(configPN.tunedFrequency, 2.5e9 + 0.75);

  // Another mode's record: stored, nothing tuned.
  fake.clear();
  EXPECT_EQ(Automeasure_configAN_setFrequency(nullptr, 3e9), 0);
  EXPECT_EQ(Automeasure_configFN_setFrequency(nullptr, 4e9), 0);
  EXPECT_DOUBLE_EQ(configAN.configPN.carrierFrequency, 3e9);
  EXPECT_DOUBLE_EQ(configFN.configPN.carrierFrequency, 4e9);
  EXPECT_DOUBLE_EQ(fake.fixedHz, kUntouched);

  config_setMeasurementMode(nullptr, MEASUREMENT_MODE_FN);
  fake.clear();
  EXPECT_EQ(Automeasure_configFN_setFrequency(nullptr, 4.5e9), 0);
  EXPECT_DOUBLE_EQ(fake.fixedHz, 4.5e9);
  EXPECT_EQ(Automeasure_configPN_setFrequency(nullptr, 1e9), 0);
  // With FN active, the PN setter only stores: the last hardware frequency stays 4.5 GHz.
  EXPECT_DOUBLE_EQ(fake.fixedHz, 4.5e9);

  // The spectrum and transient modes tune the selected channel only, in whole hertz.
  for (int mode : {MEASUREMENT_MODE_SPEC, MEASUREMENT_MODE_TRAN}) {
    config_setMeasurementMode(nullptr, mode);
    fake.clear();
    EXPECT_EQ(Automeasure_config_setFrequency(nullptr, 1234567.89), 0);
    EXPECT_DOUBLE_EQ(configPNPtr->carrierFrequency, 1234567.89);
    EXPECT_EQ(fake.oneChannelCalls, 1);
    // The fraction is dropped: 1234567.89 Hz reaches the one channel as 1234567 Hz.
    EXPECT_DOUBLE_EQ(fake.oneChannelHz, 1234567.0);
    EXPECT_DOUBLE_EQ(fake.fixedHz, kUntouched);
  }
}

TEST_F(ModesTest, ModeSwitchTunesAFixedCarrier) {
  start();
  configAN.configPN.autoFrequency = 0;
  configAN.configPN.carrierFrequency = 777e6;
  fake.sensitivity = 0.0;
  fake.clear();
  config_setMeasurementMode(nullptr, MEASUREMENT_MODE_AN);
  EXPECT_DOUBLE_EQ(fake.fixedHz, 777e6);
  // With the automatic search the run finds the carrier itself.
  configFN.configPN.autoFrequency = 1;
  fake.clear();
  config_setMeasurementMode(nullptr, MEASUREMENT_MODE_FN);
  // An automatic carrier search leaves the fixed frequency unset at the switch.
  EXPECT_DOUBLE_EQ(fake.fixedHz, kUntouched);
}

TEST_F(ModesTest, RoundingTunesToTheWholeMegahertzTheLoopCanPull) {
  start();
  struct Row {
    double carrier, oldTuned, sensitivity;
    int prescaler, selection;
    double tuned;
    bool retuned;
  };
  const Row rows[] = {
      // window = prescaler x 2 x sensitivity (x 1 with selection 2)
      {1e9 + 400, 0, 250, 1, 1, 1e9, true},
      {1e9 + 999700, 0, 250, 1, 1, 1.001e9, true},
      {1e9 + 5000, 0, 250, 1, 1, 1e9 + 5000, true},
      {1e9 + 400, 0, 250, 1, 2, 1e9 + 400, true},
      {1e9 + 900, 0, 250, 2, 1, 1e9, true},
      // The old tuned frequency scales the sensitivity (x carrier / old) and
      // a change smaller than it leaves the hardware alone.
      {1e9 + 400, 1e9, 250, 1, 1, 1e9, false},
      {2e9 + 700, 1e9, 250, 1, 1, 2e9, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.carrier);
    fake.clear();
    fake.rfEnabled = 1;
    fake.sensitivity = r.sensitivity;
    fake.prescaler = r.prescaler;
    fake.internalSelection = r.selection;
    configPN.carrierFrequency = r.carrier;
    configPN.tunedFrequency = r.oldTuned;
    EXPECT_DOUBLE_EQ(pn_measure_roundFrequency(nullptr), r.tuned);
    EXPECT_DOUBLE_EQ(configPN.tunedFrequency, r.tuned);
    EXPECT_EQ(fake.fixedHz != kUntouched, r.retuned);
    if (r.retuned) {
      // The hardware gets the whole-hertz part of the rounded frequency.
      EXPECT_DOUBLE_EQ(fake.fixedHz, std::trunc(r.tuned));
    }
  }
  // RF off on the internal reference: the tuned frequency is set again as is.
  fake.clear();
  fake.rfEnabled = 0;
  // Marks board A's source as internal, so that the tuned frequency of 1.5 GHz is used as it
  // stands.
  fake.source[0] = 'I';
  configPN.carrierFrequency = 3e9 + 10;
  configPN.tunedFrequency = 1.5e9;
  EXPECT_DOUBLE_EQ(pn_measure_roundFrequency(nullptr), 1.5e9);
  EXPECT_DOUBLE_EQ(fake.fixedHz, 1.5e9);
}

// ---- IF gain, attenuation, spot, sensitivity, pulse ---------------------------------

TEST_F(ModesTest, IfGainStepsByAlgBoard) {
  start();
  struct Row {
    const char* sn;
    double requested;
    int result;
    double applied, maxGain;
  };
  // Requests snap to the steps of each board, e.g. 34 dB gives 32 on 2C, 30 on 3B and 26 on 1C; a
  // rejected request gives -224, keeps the gain at 0, sends nothing and leaves the automatic gain
  // on.
  const Row rows[] = {
      {"220-335316C12-0001", 34, 0, 32, 56},   // 2C
      {"220-333316A10-0001", 9.9, 0, 0, 56},   // 2A
      {"220-336116B10-0001", 60, 0, 56, 56},   // 2D
      {"220-336116B10-0001", 60.5, -224, 0, 56},
      {"260-4A851553A-1234", 34, 0, 30, 50},   // 3B
      {"250-327315D12-0001", 50, 0, 56, 50},   // 3A applies more than its maximum says
      {kDefaultFixtureSerial, 45, 0, 50, 50},  // 3C
      {"220-212212702-0001", 34, 0, 26, 46},   // 1C
      {"220-212212702-0001", 55, -224, 0, 46},
      {"220-339316F12-0001", -1, -224, 0, 50},
      {"220-33A316F12-0001", 20, -224, 0, 56},  // a board the steps do not know
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.sn) + " " + std::to_string(r.requested));
    useBuild(r.sn);
    configPN.ifGain = 0;
    configPN.autoIfGain = 1;
    fake.clear();
    EXPECT_EQ(Automeasure_configPN_setIFgain(nullptr, r.requested), r.result);
    EXPECT_DOUBLE_EQ(configPN.ifGain, r.applied);
    EXPECT_EQ(fake.lna, r.result ? -1 : int(r.applied));
    // A gain that is applied turns the automatic IF gain off.
    EXPECT_EQ(configPN.autoIfGain, r.result ? 1 : 0);
    EXPECT_DOUBLE_EQ(Automeasure_config_getMaxIFgain(nullptr), r.maxGain);
  }
  useBuild(kDefaultFixtureSerial);
  config_setMeasurementMode(nullptr, MEASUREMENT_MODE_AN);
  // In AN the setter refuses with -224.
  EXPECT_EQ(Automeasure_configPN_setIFgain(nullptr, 20), -224);
}

TEST_F(ModesTest, AttenuationInHalfDecibelSteps) {
  start();
  // Steps are half decibels, rounded down: 10.74 dB gives 21.48, sent as 21; zero, negative and
  // NaN values send 0.
  const double rows[][2] = {{10.5, 21}, {10.74, 21}, {0.0, 0}, {-3.0, 0}, {NAN, 0}};
  for (const auto& r : rows) {
    EXPECT_EQ(Automeasure_configPN_setAttenuation(nullptr, r[0]), 0);
    EXPECT_EQ(fake.attenuationSteps, int(r[1])) << r[0];
  }
  for (int mode : {MEASUREMENT_MODE_APN, MEASUREMENT_MODE_INTN, MEASUREMENT_MODE_AN}) {
    config_setMeasurementMode(nullptr, mode);
    fake.clear();
    EXPECT_EQ(Automeasure_configPN_setAttenuation(nullptr, 3.0), 0);
    // In APN and INTN 3 dB is sent as 6 steps; in AN nothing is sent, yet the value is still
    // stored in the PN record.
    EXPECT_EQ(fake.attenuationSteps, mode == MEASUREMENT_MODE_AN ? -1 : 6) << mode;
    EXPECT_DOUBLE_EQ(configPN.attenuation, 3.0);
  }
}

TEST_F(ModesTest, SpotOffsetGoesToTheEntryWhereThereIsOne) {
  start();
  // No device registers the entry: stored only.
  EXPECT_EQ(Automeasure_configPN_setSpotFrequency(nullptr, 2e3), 0);
  EXPECT_DOUBLE_EQ(configPN.spotOffset, 2e3);
  setSpotEntry();
  EXPECT_EQ(Automeasure_configPN_setSpotFrequency(nullptr, 12345.5), 0);
  EXPECT_EQ(fake.spotCalls, 1);
  EXPECT_EQ(fake.spot.whole, 12345);
  // The 0.5 Hz fraction arrives as 2^63 in the 64-bit fixed-point frac.
  EXPECT_EQ(fake.spot.frac, uint64_t(1) << 63);
  EXPECT_DOUBLE_EQ(Automeasure_getPnSpotSpectrumFreq(nullptr), 12345.5);
  // Switching to PN applies the stored offset; VCO applies its own.
  fake.clear();
  config_setMeasurementMode(nullptr, MEASUREMENT_MODE_INTN);
  // After clear() the count restarts, so 1 means the switch to INTN sent the stored offset once.
  EXPECT_EQ(fake.spotCalls, 1);
  EXPECT_EQ(fake.spot.whole, 12345);
  EXPECT_EQ(configVCO_setSpotFrequency(nullptr, 5e3), 0);
  // Outside VCO the VCO setter only stores the offset and makes no call.
  EXPECT_EQ(fake.spotCalls, 1);
  config_setMeasurementMode(nullptr, MEASUREMENT_MODE_VCO);
  EXPECT_EQ(configVCO_setSpotFrequency(nullptr, 6e3), 0);
  EXPECT_EQ(fake.spotCalls, 2);
  EXPECT_EQ(fake.spot.whole, 6000);
  EXPECT_DOUBLE_EQ(configVCO.configPN.spotOffset, 6e3);
  // The getter reads the active record's offset.
  EXPECT_DOUBLE_EQ(Automeasure_getPnSpotSpectrumFreq(nullptr), 6e3);
}

TEST_F(ModesTest, ReferenceSensitivity) {
  start();
  struct Row {
    int board;
    double value;
    int result;
  };
  // 0, negative values and 100000 are rejected, as is board 3; 99999.9 and 1234.5 are accepted,
  // and a rejection leaves the stored 7.0.
  const Row rows[] = {{1, 100000.0, -224}, {1, 0.0, -224}, {2, -5.0, -224}, {3, 50.0, -224},
                      {1, 99999.9, 0},     {2, 1234.5, 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.board) + " " + std::to_string(r.value));
    configPN.referenceSensitivity = 7.0;
    EXPECT_EQ(Automeasure_configPN_setReferenceSens(nullptr, r.board, r.value), r.result);
    EXPECT_DOUBLE_EQ(configPN.referenceSensitivity, r.result ? 7.0 : r.value);
  }
  // In PN each board keeps its own and the getter answers per board.
  EXPECT_DOUBLE_EQ(Automeasure_configPN_getReferenceSens(nullptr, 1), 99999.9);
  EXPECT_DOUBLE_EQ(Automeasure_configPN_getReferenceSens(nullptr, 2), 1234.5);
  // The getter answers -1 for a board it does not know.
  EXPECT_DOUBLE_EQ(Automeasure_configPN_getReferenceSens(nullptr, 3), -1.0);
  // Elsewhere only the shared value is stored and read.
  config_setMeasurementMode(nullptr, MEASUREMENT_MODE_APN);
  EXPECT_EQ(Automeasure_configPN_setReferenceSens(nullptr, 1, 42.0), 0);
  // Outside PN the value goes into the shared field only, so board A's own 99999.9 stays and the
  // getter returns 42 for any board.
  EXPECT_DOUBLE_EQ(configPN.referenceSensitivityA, 99999.9);
  EXPECT_DOUBLE_EQ(Automeasure_configPN_getReferenceSens(nullptr, 2), 42.0);
}

TEST_F(ModesTest, PulsedOperation) {
  start();
  struct Row {
    const char* sn;
    int preamp;
  };
  const Row rows[] = {{kDefaultFixtureSerial, 0}, {"250-327315D12-0001", 1}};  // 3C keeps its preamplifiers
  for (const Row& r : rows) {
    SCOPED_TRACE(r.sn);
    useBuild(r.sn);
    fake.clear();
    EXPECT_EQ(Automeasure_config_enablePulse(nullptr), 0);
    EXPECT_EQ(configPN.pulse, 1);
    // Enabling and disabling each configure the pulse once, so after both the count is 2.
    EXPECT_EQ(fake.pulseConfigs, 1);
    // Only the second build has the preamplifier entry called, once.
    EXPECT_EQ(fake.preamp, r.preamp);
    EXPECT_EQ(Automeasure_config_disablePulse(nullptr), 0);
    EXPECT_EQ(configPN.pulse, 0);
    EXPECT_EQ(fake.pulseConfigs, 2);
  }
}


// ---- On the simulated instrument ----------------------------------------------------

}  // namespace

#include "device/device.h"
#include "sim/boards/model_ALG3.h"
#include "sim/wiring.h"
#include "tests/device/device_fixture.h"

namespace {

class ModesOnInstrumentTest : public DeviceTest {
 protected:
  // The engine as tavod installs it, then the start-up of the build.
  Device* startBuild(const std::string& sn) {
    // The measurement engine is installed before the build starts up.
    measure_install();
    return start(sn);
  }
};

TEST_F(ModesOnInstrumentTest, NoiseModesAreRefusedWithoutTheirHardware) {
  // On this build both noise modes give -241 and PN stays active with the PN record.
  Device* d = startBuild("220-212212702-0001");  // ALG 1C, sampling board before 2A
  ASSERT_EQ(Automeasure_config_getMeasurementMode(d), MEASUREMENT_MODE_PN);
  for (int mode : {MEASUREMENT_MODE_AN, MEASUREMENT_MODE_FN}) {
    EXPECT_EQ(Automeasure_config_setMeasurementMode(d, mode), -241) << mode;
    EXPECT_EQ(Automeasure_config_getMeasurementMode(d), MEASUREMENT_MODE_PN);
    EXPECT_EQ(configPNPtr, &configPN);
  }
}

TEST_F(ModesOnInstrumentTest, NoiseModesRunOnTheNewestBoards) {
  Device* d = startBuild(kDefaultFixtureSerial);
  for (int mode : {MEASUREMENT_MODE_AN, MEASUREMENT_MODE_FN}) {
    EXPECT_EQ(Automeasure_config_setMeasurementMode(d, mode), 0) << mode;
    EXPECT_EQ(Automeasure_config_getMeasurementMode(d), mode);
  }
}

// Each mode's path, IF gain, loop modes, references, tune voltage, RF and
// counter time-out as the boards of the newest build take them. Before each
// switch both boards are put in loop mode 3 at 30 dB IF gain, the internal
// references in LN mode, RF off and the counter at 0.7 s, so that what a
// mode leaves alone shows.
TEST_F(ModesOnInstrumentTest, EachModeSetsTheBoardsOfTheNewestBuild) {
  Device* d = startBuild(kDefaultFixtureSerial);
  // Reads the IF gain held in each board's simulated chip model, for B at one address and for A at
  // the other.
  auto ifGain = [](int board) { return sim_chipAt<Alg3BoardModel>(board ? 176 : 160)->path().ifGainDb; };
  struct Row {
    const char* name;
    int mode, path, ifGainA, ifGainB, tuneSourceA, tuneSourceB, refSelection;
    double counterTimeout, tuneB;
    int rf, lo1, lo2;
  };
  const double kept = 0.7, none = -1.0;
  const Row rows[] = {
      // tune source 1: loop mode 1 (open loop, calibration source); 0 as left (mode 3)
      {"PN", 0, 3, 0, 0, 0, 0, 1, 0.05, none, 1, 1, 1},
      {"INTN", 9, 8, 0, 0, 0, 0, 1, 0.05, none, 1, 1, 1},
      {"APN", 1, 10, 0, 0, 0, 0, 3, kept, none, 0, 0, 0},
      {"AN", 3, 6, 0, 0, 0, 0, 1, kept, none, 1, 1, 1},
      {"FN", 7, 7, 0, 0, 0, 0, 1, kept, none, 1, 1, 1},
      {"SPECTRUM", 8, 9, 10, 10, 1, 1, 1, 0.2, 7.0, 1, 1, 0},
      // TRAN: the path sets 0 dB; board A's IF filter of the counter branch adds 20 dB.
      {"TRAN", 5, 5, 20, 0, 0, 1, 1, kept, 7.0, 1, 0, 1},
      {"VCO", 6, 3, 30, 30, 0, 0, 1, 0.05, none, 1, 1, 1},
      {"BN", 2, 2, 0, 0, 0, 0, 3, kept, none, 0, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Board B is set first and A last, so board A is the one selected before each switch.
    for (int board : {1, 0}) {
      if (board) Device_selectPhaseNoiseAlgBoardB(d); else Device_selectPhaseNoiseAlgBoardA(d);
      ASSERT_EQ(Device_selectPnLoopMode(d, 3), 0);
    }
    ASSERT_EQ(Device_setLnaGain(d, 30), 0);
    ASSERT_EQ(Device_setInternalReferenceSelection(d, 3), 0);
    const double timeout = kept;
    Device_setCounterTimeout(d, &timeout);
    // Resetting this to -1 shows which modes write the B tune voltage.
    config.intRefTuneVoltage[1] = none;
    Device_disableRf(d);
    // Both LOs have to be off before the switch, so that the LO columns show what the mode turns
    // on.
    ASSERT_EQ(d->loEnabled[0] + d->loEnabled[1], 0);

    ASSERT_EQ(Automeasure_config_setMeasurementMode(d, r.mode), 0);
    EXPECT_EQ(d->pathCode, r.path);
    EXPECT_EQ(ifGain(0), r.ifGainA);
    EXPECT_EQ(ifGain(1), r.ifGainB);
    EXPECT_EQ(d->algA.alg3.tuneSource, r.tuneSourceA);
    EXPECT_EQ(d->algB.alg3.tuneSource, r.tuneSourceB);
    EXPECT_EQ(Device_getInternalReferenceSelection(d), r.refSelection);
    EXPECT_DOUBLE_EQ(*Device_getCounterTimeout(d), r.counterTimeout);
    // The B tune voltage is checked only for the modes that set it.
    if (r.tuneB != none) {
      EXPECT_NEAR(config.intRefTuneVoltage[1], r.tuneB, 0.01);
    }
    EXPECT_EQ(Device_isRfEnabled(d), r.rf);
    EXPECT_EQ(d->loEnabled[0], r.lo1);
    EXPECT_EQ(d->loEnabled[1], r.lo2);
    // Every mode leaves board A selected.
    EXPECT_EQ(d->selectedAlg, &d->algA);
  }
}

}  // namespace
