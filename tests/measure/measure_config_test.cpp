/*
 * Checks the configuration layer once startEngine has run the reset for a chosen serial: the
 * defaults each measurement record gets, the fields the reset keeps, and how it drives the supply
 * and tune outputs through the device entry table and caches their read-back values. Further tests
 * cover the output accessors' range and board checks, Kphi held in counts and read in volts, the
 * pending flags each redetection mode gives, the rules on measurement method and spectrum
 * reference level, which entries registration fills, and the test set definition with its capacity
 * and text forms. Overrides that must reach the reset are set before startEngine; those set after
 * it reach only later calls.
 */
#include <cstring>
#include <string>
#include <vector>

#include "foundation/device_fptrs.h"
#include "tests/measure/measure_fixture.h"

namespace {

constexpr const char* kOldestSerial = "220-212212702-0001";  // sampling board before 2A

TEST_F(MeasureTest, ResetGivesEachRecordItsDefaults) {
  startEngine();
  struct Row {
    const char* name;
    const PnMeasurementConfig* c;
    int method, correlations, ppd;
    double start, stop, fStart, fStop;
  };
  // Each row is one record's PN settings, the AN, FN and VCO ones reached through their embedded
  // configPN; the checks after the row fields hold for every record.
  const Row rows[] = {
      {"PN", &configPN, 2, 10, 120, 10.0, 100e6, 10.0, 10e6},
      {"BN", &configBN, 0, 1, 250, 0.1, 100e6, 0.1, 100e6},
      {"AN", &configAN.configPN, 2, 1, 250, 10.0, 40e6, 10.0, 50e6},
      {"FN", &configFN.configPN, 2, 1, 250, 10.0, 40e6, 10.0, 50e6},
      {"VCO", &configVCO.configPN, 2, 1, 120, 1e3, 50e6, 10.0, 50e6},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.c->measurementMethod, r.method);
    EXPECT_EQ(r.c->correlations, r.correlations);
    EXPECT_EQ(r.c->pointsPerDecade, r.ppd);
    EXPECT_DOUBLE_EQ(r.c->offsetStart, r.start);
    EXPECT_DOUBLE_EQ(r.c->offsetStop, r.stop);
    EXPECT_DOUBLE_EQ(r.c->functionStart, r.fStart);
    EXPECT_DOUBLE_EQ(r.c->functionStop, r.fStop);
    EXPECT_DOUBLE_EQ(r.c->carrierFrequency, 100e6);
    EXPECT_EQ(r.c->iterations, 1);
    EXPECT_DOUBLE_EQ(r.c->kphiA, -1.0);
    EXPECT_DOUBLE_EQ(r.c->kphiB, -1.0);
    EXPECT_EQ(r.c->frequencyPending, 1);
    EXPECT_EQ(r.c->kphiPending, 1);
  }
  EXPECT_EQ(measurement_mode, MEASUREMENT_MODE_PN);
  EXPECT_EQ(configPNPtr, &configPN);
  EXPECT_EQ(selected_config, 0);
  EXPECT_DOUBLE_EQ(configPN.spotOffset, 1e3);
  EXPECT_DOUBLE_EQ(configPN.smoothingAperture, 0.1);
  EXPECT_DOUBLE_EQ(configAN.configPN.smoothingAperture, 0.05);
  EXPECT_DOUBLE_EQ(configVCO.pnOffsets[0], 10e3);
  EXPECT_DOUBLE_EQ(configVCO.pnOffsets[7], 10e6);
  EXPECT_DOUBLE_EQ(configSPEC.referenceLevel, 10.0);
  EXPECT_DOUBLE_EQ(configSPEC.derivedAttenuation, 10.0);
  EXPECT_DOUBLE_EQ(configSPEC.rbw, 61.2e3);  // 2 x 100 MHz / 1000 points, next step down
  // searchPrescaler is read with load(), as an atomic.
  EXPECT_EQ(meas_data.searchPrescaler.load(), 16);
  EXPECT_EQ(meas_data.loopA.capacitor, -1);
  EXPECT_EQ(meas_data.idle, 1);
}

TEST_F(MeasureTest, DefaultOffsetStopStaysWithinTheSamplingBoard) {
  startEngine(kOldestSerial);
  // The oldest sampling board caps offsets at 50 MHz, so the 100 MHz stop defaults of PN and BN
  // come down to 50 MHz while AN's 40 MHz stays.
  EXPECT_DOUBLE_EQ(config_getMaxOffsetMax(nullptr), 50e6);
  EXPECT_DOUBLE_EQ(configPN.offsetStop, 50e6);
  EXPECT_DOUBLE_EQ(configBN.offsetStop, 50e6);
  EXPECT_DOUBLE_EQ(configAN.configPN.offsetStop, 40e6);
}

TEST_F(MeasureTest, ResetKeepsMeasuredAndUntouchedFields) {
  startEngine();
  configPN.spurThreshold = 17.0;
  configPN.carrierPower = -3.0;
  configAN.configPN.spotOffset = 12345.0;
  configAPN.carrierFrequency = 5e9;
  configSPEC.configPN.iterations = 7;
  configPN.redoFrequency = REDETECT_NEVER;
  configPN.frequencyPending = 0;
  // The mode is moved away from PN before the reset.
  config_setMeasurementMode(nullptr, MEASUREMENT_MODE_APN);
  config_reset(nullptr);
  EXPECT_DOUBLE_EQ(configPN.spurThreshold, 17.0);
  EXPECT_DOUBLE_EQ(configPN.carrierPower, -3.0);
  EXPECT_DOUBLE_EQ(configAN.configPN.spotOffset, 12345.0);
  EXPECT_DOUBLE_EQ(configAPN.carrierFrequency, 5e9);
  EXPECT_EQ(configSPEC.configPN.iterations, 7);
  // The re-detection mode goes back to "always", and the flag is re-armed.
  EXPECT_EQ(configPN.redoFrequency, REDETECT_ALWAYS);
  EXPECT_EQ(configPN.frequencyPending, 1);
  // After the reset configPNPtr points at configPN again, although APN was selected before it.
  EXPECT_EQ(configPNPtr, &configPN);
}

// The reset reaches the outputs through the table and caches what the
// device reads back, not what it asked for.
TEST_F(MeasureTest, ResetCachesTheReadBackOutputs) {
  // Static, since the entries are captureless lambdas; each lambda records its call and returns 0
  // through the comma operator.
  static std::vector<std::string> calls;
  calls.clear();
  entries.set(Device_disableSupplyOutput, +[](Device*, int n) { return calls.push_back("off" + std::to_string(n)), 0; });
  entries.set(Device_isSupplyOutputEnabled, +[](Device*, int) { return 0; });
  entries.set(Device_setSupplyOutputVoltage, +[](Device*, int n, double) { return calls.push_back("v" + std::to_string(n)), 0; });
  entries.set(Device_getSupplyOutputVoltage, +[](Device*, int n) { return 0.01 * n; });
  entries.set(Device_getSupplyOutputVoltageMax, +[](Device*, int) { return 15.0; });
  entries.set(Device_getSupplyOutputVoltageMin, +[](Device*, int) { return 0.5; });
  entries.set(Device_setVoutExtPosVoltage, +[](Device*, double) { return 0; });
  entries.set(Device_getVoutExtPosVoltage, +[](Device*) { return 2.998; });
  entries.set(Device_setCounterTimeout, +[](Device*, const double* s) {
    return calls.push_back("timeout" + std::to_string(int(*s * 1000))), 0;
  });
  // The overrides are in place before the engine starts, so every output call the reset makes goes
  // through them.
  startEngine();
  // Output n reads back 0.01 × n V, so outputs 1 and 2 cache 0.01 and 0.02 whatever voltage was
  // set.
  EXPECT_DOUBLE_EQ(config.supplyVoltage[0], 0.01);
  EXPECT_DOUBLE_EQ(config.supplyVoltage[1], 0.02);
  EXPECT_DOUBLE_EQ(config.supplyVoltageMax[1], 15.0);
  EXPECT_DOUBLE_EQ(config.supplyVoltageMin[0], 0.5);
  // Both boards cache the 2.998 V read back, not a requested value.
  EXPECT_DOUBLE_EQ(config.extRefMaxVoltage[0], 2.998);
  EXPECT_DOUBLE_EQ(config.extRefMaxVoltage[1], 2.998);
  const std::vector<std::string> order = {"off1", "off2", "v1", "v2"};
  ASSERT_GE(calls.size(), order.size());
  // The first four calls switch outputs 1 and 2 off and only then set their voltages.
  EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 4), order);
  // The mode switch sets 50 ms, the reset ends on 100 ms.
  EXPECT_EQ(calls.back(), "timeout100");
}

TEST_F(MeasureTest, OutputAccessorsRefuseOtherOutputsAndBoards) {
  startEngine();
  // Outputs 0 and 3 and tune board 3 are refused with -224; the maximum-voltage getter returns
  // that code as a double.
  EXPECT_EQ(config_setSupplyVoltage(nullptr, 3, 1.0), -224);
  EXPECT_EQ(config_enableSupplyOutput(nullptr, 0), -224);
  EXPECT_DOUBLE_EQ(config_getSupplyVoltageMax(nullptr, 3), -224.0);
  EXPECT_EQ(config_setTuneExtRefMaxVoltage(nullptr, 3, 1.0), -224);
}

TEST_F(MeasureTest, BoardTwoFailureStillReselectsBoardA) {
  static std::vector<char> selected;
  entries.set(Device_selectPhaseNoiseAlgBoardA, +[](Device*) { return selected.push_back('A'), 0; });
  entries.set(Device_selectPhaseNoiseAlgBoardB, +[](Device*) { return selected.push_back('B'), 0; });
  entries.set(Device_setVoutExtNegVoltage, +[](Device*, double) { return -222; });
  startEngine();
  // Cleared after the start, so only the call under test is recorded.
  selected.clear();
  const double before = config.extRefMinVoltage[1];
  EXPECT_EQ(config_setTuneExtRefMinVoltage(nullptr, 2, 1.0), -222);
  // Board B is selected for the write, which fails with -222, and board A is selected again before
  // the error returns; board 2's cached minimum, at index 1, keeps its old value.
  EXPECT_EQ(selected, (std::vector<char>{'B', 'A'}));
  EXPECT_DOUBLE_EQ(config.extRefMinVoltage[1], before);
}

TEST_F(MeasureTest, KphiIsHeldInCountsAndReadInVolts) {
  static int boardA = 1;
  entries.set(Device_isPhaseNoiseAlgBoardASelected, +[](Device*) { return boardA; });
  startEngine();
  // Not measured after the reset: 0 V, not a wrapped conversion.
  EXPECT_DOUBLE_EQ(config_getKphi_converted(nullptr), 0.0);
  // Kphi is stored at 65536 counts per 1.6 V: 0.5 V becomes 20480 counts and 1.6 V becomes 65536.
  EXPECT_EQ(configPN_setKphi(nullptr, 0.5), 0);
  EXPECT_DOUBLE_EQ(configPN.kphiA, 20480.0);
  EXPECT_DOUBLE_EQ(config_getKphi_converted(nullptr), 0.5);
  // With board A reported as not selected, the setter writes kphiB and leaves kphiA alone.
  boardA = 0;
  EXPECT_EQ(configPN_setKphi(nullptr, 1.6), 0);
  EXPECT_DOUBLE_EQ(configPN.kphiB, 65536.0);
  EXPECT_DOUBLE_EQ(configPN.kphiA, 20480.0);
  EXPECT_DOUBLE_EQ(config_getKphi_converted(nullptr), 1.6);
}

TEST_F(MeasureTest, PendingFlagsFollowTheRedetectionMode) {
  startEngine();
  struct Row {
    int redo, callsDue[3];
  };
  const Row rows[] = {{REDETECT_ALWAYS, {1, 1, 1}}, {REDETECT_ONCE, {1, 0, 0}}, {REDETECT_NEVER, {1, 0, 0}}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.redo);
    configPN.redoIfGain = r.redo;
    configPN.ifGainPending = 1;
    // ALWAYS reports the IF gain due on every call; ONCE and NEVER report it only on the first,
    // which spends the pending flag set before the row.
    for (int due : r.callsDue) EXPECT_EQ(config_doIFgain(nullptr), due);
  }
  configPN.redoKphi = REDETECT_ONCE;
  // Setting the frequency redetection to ALWAYS carries over to the Kphi mode; setting it to ONCE
  // leaves a NEVER Kphi mode as it was.
  EXPECT_EQ(config_setRedoFrequency(nullptr, REDETECT_ALWAYS), 0);
  EXPECT_EQ(configPN.redoKphi, REDETECT_ALWAYS);
  configPN.redoKphi = REDETECT_NEVER;
  config_setRedoFrequency(nullptr, REDETECT_ONCE);
  EXPECT_EQ(configPN.redoKphi, REDETECT_NEVER);
}

TEST_F(MeasureTest, MeasurementMethodNeedsNonStandardReferences) {
  startEngine();
  // On the default standard reference method 1 is refused with -224 and the default method 2
  // stays.
  EXPECT_EQ(Automeasure_configPN_setMeasurementMethod(nullptr, 1), -224);
  EXPECT_EQ(configPN.measurementMethod, 2);
  configPN.referenceSelection = REFERENCE_LOW_NOISE;
  EXPECT_EQ(Automeasure_configPN_setMeasurementMethod(nullptr, 1), 0);
  EXPECT_EQ(configPN.measurementMethod, 1);
}

TEST_F(MeasureTest, SpectrumReferenceLevelClampsAndDerivesAttenuation) {
  startEngine();
  const struct {
    double level, stored, attenuation;
  } rows[] = {{5.0, 5.0, 10.0}, {-3.0, -3.0, 0.0}, {25.0, 20.0, 20.0}, {-40.0, -20.0, 0.0}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.level);
    EXPECT_EQ(configSPEC_setReferenceLevel(nullptr, r.level), 0);
    EXPECT_DOUBLE_EQ(configSPEC.referenceLevel, r.stored);
    EXPECT_DOUBLE_EQ(configSPEC.derivedAttenuation, r.attenuation);
  }
}

TEST_F(MeasureTest, RegistrationFillsItsEntriesAndLeavesTheOthers) {
  startEngine();
  EXPECT_TRUE(DEVICE_REGISTERED(Device_initImmediate));
  EXPECT_TRUE(DEVICE_REGISTERED(Automeasure_config_reset));
  EXPECT_TRUE(DEVICE_REGISTERED(Automeasure_setTestSetDefinition));
  // Entries the engine does not register stay unregistered after the start.
  EXPECT_FALSE(DEVICE_REGISTERED(Automeasure_getPnTraceData));
  EXPECT_FALSE(DEVICE_REGISTERED(Automeasure_configPN_setpulseRate));
  EXPECT_FALSE(DEVICE_REGISTERED(Automeasure_configSPEC_enableCalMode));
}

// ---- Test set -----------------------------------------------------------------

std::vector<TestSetItem> spots(int n) {
  std::vector<TestSetItem> items;
  for (int i = 0; i < n; ++i) items.push_back({TESTSET_TYPE_SPOT, 1000.0 * (i + 1)});
  items.push_back({TESTSET_TYPE_END, -1.0});
  return items;
}

TEST_F(MeasureTest, TestSetTakesAtMostItsCapacity) {
  startEngine();
  const auto full = spots(TESTSET_MAX_ITEMS);
  EXPECT_EQ(configPN_setTestSetDefinition(nullptr, full.data()), 0);
  EXPECT_EQ(configPN.testSetCount, TESTSET_MAX_ITEMS);
  // The END item is stored one past the last spot, so the definition holds TESTSET_MAX_ITEMS + 1
  // entries.
  EXPECT_EQ(configPN.testSetDefinition[TESTSET_MAX_ITEMS].type, TESTSET_TYPE_END);
  const auto tooLong = spots(TESTSET_MAX_ITEMS + 1);
  // One item too many is refused with -223 and the earlier definition stays; its last spot at
  // 63000 shows TESTSET_MAX_ITEMS is 63.
  EXPECT_EQ(configPN_setTestSetDefinition(nullptr, tooLong.data()), -223);
  EXPECT_EQ(configPN.testSetCount, TESTSET_MAX_ITEMS);
  EXPECT_DOUBLE_EQ(configPN.testSetDefinition[TESTSET_MAX_ITEMS - 1].value, 63000.0);
  // A null definition empties the set and succeeds.
  EXPECT_EQ(configPN_setTestSetDefinition(nullptr, nullptr), 0);
  EXPECT_EQ(configPN.testSetCount, 0);
}

TEST_F(MeasureTest, TestSetTextForms) {
  startEngine();
  // Types 0 to 7 print as O, F, P, J, I, D, R and M, type 0 followed by its value; type 8 ends the
  // list.
  const TestSetItem items[] = {{0, 1000.0}, {1, -1}, {2, -1}, {3, -1}, {4, -1}, {5, -1}, {6, -1}, {7, -1}, {8, -1}};
  ASSERT_EQ(configPN_setTestSetDefinition(nullptr, items), 0);
  char text[64];
  EXPECT_EQ(configPN_getTestSetDefinition(nullptr, text, sizeof text), 0);
  EXPECT_STREQ(text, "O1000,F,P,J,I,D,R,M");
  for (int i = 0; i < 8; ++i) configPN.testSetResults[i] = -100.5 + i;
  char big[256];
  // Results print with four decimals, comma separated, one per item.
  EXPECT_EQ(configPN_getTestSet(nullptr, big, sizeof big), 0);
  EXPECT_STREQ(big, "-100.5000,-99.5000,-98.5000,-97.5000,-96.5000,-95.5000,-94.5000,-93.5000");

  char small[8];
  // An 8-byte buffer is too small for either text, which gives -400.
  EXPECT_EQ(configPN_getTestSetDefinition(nullptr, small, sizeof small), -400);
  EXPECT_EQ(configPN_getTestSet(nullptr, small, sizeof small), -400);
  const TestSetItem huge[] = {{0, 1e300}, {8, -1}};
  ASSERT_EQ(configPN_setTestSetDefinition(nullptr, huge), 0);
  // An offset of 1e300 does not fit even 256 bytes: -400, with the buffer left as an empty string.
  EXPECT_EQ(configPN_getTestSetDefinition(nullptr, big, sizeof big), -400);
  EXPECT_STREQ(big, "");
  ASSERT_EQ(configPN_setTestSetDefinition(nullptr, nullptr), 0);
  // An empty set prints as an empty string and succeeds even in the 8-byte buffer.
  EXPECT_EQ(configPN_getTestSetDefinition(nullptr, small, sizeof small), 0);
  EXPECT_STREQ(small, "");
}

}  // namespace
