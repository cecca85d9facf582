// The AM-, FM- and baseband-noise, spectrum and VCO accessor families, the
// carrier limits and the registration of the whole Automeasure table.
#include <cmath>
#include <cstring>
#include <set>
#include <string>

#include "foundation/device_fptrs.h"
#include "foundation/status_registers.h"
#include "tests/measure/measure_fixture.h"

namespace {

constexpr const char* kAlg1cSerial = "220-212212702-0001";  // ALG 1C: no ALG 3 board

// Entries no code registers in this build.
const std::set<std::string> kNeverRegistered = {
    "Automeasure_configAN_setCompressionBackoff", "Automeasure_configFN_setCompressionBackoff",
    "Automeasure_configBB_setMeasurementMethod",  "Automeasure_configPN_getdutyCycle",
    "Automeasure_configPN_setdutyCycle",          "Automeasure_configPN_getpulseRate",
    "Automeasure_configPN_setpulseRate",          "Automeasure_configSPEC_enableCalMode",
    "Automeasure_configSPEC_disableCalMode",      "Automeasure_configSPEC_isCalMode",
    "Automeasure_configSPEC_getDutPath",          "Automeasure_configSPEC_getFreqLOMeas1",
    "Automeasure_configSPEC_getFreqLOMeas2",      "Automeasure_config_searchForDUTPow",
    "Automeasure_getPnTraceData",                 "Automeasure_getAmTraceData",
    "Automeasure_getBbTraceData",
};

// Result entries of the spectrum and VCO procedures: registered elsewhere
// or not yet, so not checked here.
const std::set<std::string> kOtherParts = {
    "Automeasure_getSPECIteration", "Automeasure_getSPECFrequency", "Automeasure_getSPECSpectrum",
    "Automeasure_waitForSPECMeasurement", "Automeasure_timedWaitForSPECMeasurement",
    "Automeasure_getVCOIteration", "Automeasure_getVCOFrequency", "Automeasure_getISupply",
    "Automeasure_getKPush", "Automeasure_getKVCO", "Automeasure_getVCOPower", "Automeasure_getVoltage",
    "Automeasure_getVcoPnOffset", "Automeasure_waitForVCOMeasurement", "Automeasure_timedWaitForVCOMeasurement",
};

// The entry table is expanded twice, before and after start-up. Checked entries must be
// unregistered in the first pass and registered in the second, apart from the two named sets.
TEST_F(MeasureTest, EveryAccessorEntryIsRegisteredExceptTheNamedOnes) {
  int seen = 0, never = 0;
  // Names without the Automeasure_ prefix, other than Device_initImmediate, return before they are
  // counted.
  auto check = [&](const char* name, bool registered, bool after) {
    if (std::strncmp(name, "Automeasure_", 12) != 0 && std::strcmp(name, "Device_initImmediate") != 0) return;
    ++seen;
    // Before startEngine, every checked entry, including the named ones, must be unregistered.
    if (!after) {
      EXPECT_FALSE(registered) << name << " registered before start-up";
    } else if (kNeverRegistered.count(name)) {
      ++never;
      EXPECT_FALSE(registered) << name;
    } else if (!kOtherParts.count(name)) {
      EXPECT_TRUE(registered) << name;
    }
  };
// Each row of device_fptrs.def expands to one check call, with the entry's name as a string and
// its current registration state.
#define DEVICE_FPTR(name, result, params) check(#name, Device_isRegistered(name), after);
// Entries declared with a null default are checked the same way.
#define DEVICE_FPTR_NULL(name, result, params) DEVICE_FPTR(name, result, params)
  for (bool after : {false, true}) {
    // Start-up happens at the top of the second pass, so the first pass sees the state before
    // registration.
    if (after) startEngine();
#include "foundation/device_fptrs.def"
  }
#undef DEVICE_FPTR
#undef DEVICE_FPTR_NULL
  // 419 checked entries per pass, each seen once before and once after start-up.
  EXPECT_EQ(seen, 2 * 419);
  // Every name in kNeverRegistered must occur in the table exactly once, since the count must
  // equal the set's size.
  EXPECT_EQ(never, int(kNeverRegistered.size()));
}

// ---- AM, FM and baseband noise -------------------------------------------------

struct NoiseFamily {
  const char* name;
  // AN and FN point at the PN record inside their outer records; BN's record is configBN itself.
  PnMeasurementConfig* rec;
  // This is the value of measurement_mode while this family is the active one.
  int mode;
  // These fields hold the addresses of the function-pointer variables. Calls read through them at
  // call time, so the static table sees whatever startEngine registered.
  int (**setOffsetMin)(Device*, double);
  int (**setOffsetMax)(Device*, double);
  double (**getMaxOffsetMin)(Device*);
  int (**setCorrelations)(Device*, int);
  int (**setPointsPerDecade)(Device*, int);
  int (**enableSpurOmission)(Device*);
  int (**disableSmoothing)(Device*);
  int (**resetDetectFlags)(Device*);
};

// The three families share one table, so each test below runs the same steps on AN, FN and BN.
const NoiseFamily kFamilies[] = {
    {"AN", &configAN.configPN, MEASUREMENT_MODE_AN, &Automeasure_configAN_setOffsetMin,
     &Automeasure_configAN_setOffsetMax, &Automeasure_configAN_getMaxOffsetMin, &Automeasure_configAN_setCorrelations,
     &Automeasure_configAN_setPointsPerDecade, &Automeasure_configAN_enableSpurOmission,
     &Automeasure_configAN_disableSmoothing, &Automeasure_configAN_resetDetectFlags},
    {"FN", &configFN.configPN, MEASUREMENT_MODE_FN, &Automeasure_configFN_setOffsetMin,
     &Automeasure_configFN_setOffsetMax, &Automeasure_configFN_getMaxOffsetMin, &Automeasure_configFN_setCorrelations,
     &Automeasure_configFN_setPointsPerDecade, &Automeasure_configFN_enableSpurOmission,
     &Automeasure_configFN_disableSmoothing, &Automeasure_configFN_resetDetectFlags},
    {"BN", &configBN, MEASUREMENT_MODE_BN, &Automeasure_configBN_setOffsetMin, &Automeasure_configBN_setOffsetMax,
     &Automeasure_configBN_getMaxOffsetMin, &Automeasure_configBN_setCorrelations,
     &Automeasure_configBN_setPointsPerDecade, &Automeasure_configBN_enableSpurOmission,
     &Automeasure_configBN_disableSmoothing, &Automeasure_configBN_resetDetectFlags},
};

// The counter is global because the captureless override below cannot capture a local.
int plans = 0;  // stage plans sent to the sampling board

class NoiseFamilyTest : public MeasureTest {
 protected:
  void SetUp() override {
    MeasureTest::SetUp();
    // The override counts each stage plan and reports success; the comma expression yields 0.
    entries.set(Device_setFdStages, +[](Device*, int) { return ++plans, 0; });
  }
};

TEST_F(NoiseFamilyTest, OffsetsAreClampedToTheFamilyLimitsAndMarkThePlanStale) {
  startEngine();  // ALG 3C
  // On ALG 3C, start offsets are held to 0.01 Hz..5 MHz and stop offsets to 0.1 Hz..40 MHz.
  // In-range values pass through unchanged.
  const struct {
    bool start;
    double asked, stored;
  } rows[] = {{true, 50e6, 5e6}, {true, 0.001, 0.01}, {true, 1e3, 1e3},
              {false, 100e6, 40e6}, {false, 0.01, 0.1}, {false, 1e6, 1e6}};
  for (const NoiseFamily& f : kFamilies) {
    for (const auto& r : rows) {
      SCOPED_TRACE(std::string(f.name) + (r.start ? " start " : " stop ") + std::to_string(r.asked));
      // The flag is cleared first, so each setter must set the stale flag itself.
      f.rec->stagingStale = 0;
      // This picks the start or stop setter for the row and calls it through the registered
      // pointer.
      EXPECT_EQ((*(r.start ? f.setOffsetMin : f.setOffsetMax))(nullptr, r.asked), 0);
      EXPECT_DOUBLE_EQ(r.start ? f.rec->offsetStart : f.rec->offsetStop, r.stored);
      EXPECT_EQ(f.rec->stagingStale, 1);
    }
  }
  // The PN record is not one of theirs.
  EXPECT_DOUBLE_EQ(configPN.offsetStart, 10.0);
  EXPECT_DOUBLE_EQ(configPN.offsetStop, 100e6);
}

// On ALG 1C the start limit drops to 1 MHz, against 5 MHz on ALG 3C in the previous test.
TEST_F(NoiseFamilyTest, OffsetStartLimitFollowsTheAlgBoard) {
  startEngine(kAlg1cSerial);
  for (const NoiseFamily& f : kFamilies) {
    SCOPED_TRACE(f.name);
    EXPECT_DOUBLE_EQ((*f.getMaxOffsetMin)(nullptr), 1e6);
    (*f.setOffsetMin)(nullptr, 3e6);
    // 3 MHz is clamped to the 1 MHz limit.
    EXPECT_DOUBLE_EQ(f.rec->offsetStart, 1e6);
  }
}

TEST_F(NoiseFamilyTest, OnlyTheActiveModesRecordIsReplanned) {
  startEngine();
  for (const NoiseFamily& f : kFamilies) {
    SCOPED_TRACE(f.name);
    // With PN active, a family's setters change its record but send no stage plan.
    measurement_mode = MEASUREMENT_MODE_PN;
    plans = 0;
    (*f.setOffsetMin)(nullptr, 100.0);
    (*f.setOffsetMax)(nullptr, 1e6);
    (*f.setCorrelations)(nullptr, 4);
    EXPECT_EQ(plans, 0);
    // Making the family the active mode lets its setters replan.
    measurement_mode = f.mode;
    f.rec->stagingStale = 0;
    (*f.setCorrelations)(nullptr, 5);
    EXPECT_EQ(plans, 1);
    EXPECT_EQ(f.rec->correlations, 5);
    EXPECT_EQ(f.rec->stagingStale, 0);  // correlations do not change the grid
    (*f.setOffsetMax)(nullptr, 2e6);
    // Moving the stop offset triggers a second plan.
    EXPECT_EQ(plans, 2);
    // Points per decade only mark the plan stale.
    (*f.setPointsPerDecade)(nullptr, 500);
    EXPECT_EQ(plans, 2);
    EXPECT_EQ(f.rec->pointsPerDecade, 500);
  }
  // measurement_mode is global, so PN is put back for the tests that follow.
  measurement_mode = MEASUREMENT_MODE_PN;
}

TEST_F(NoiseFamilyTest, FlagsAndDetectionResetActOnTheirOwnRecord) {
  startEngine();
  for (const NoiseFamily& f : kFamilies) {
    SCOPED_TRACE(f.name);
    f.rec->spurOmission = 0;
    f.rec->smoothing = 1;
    // The PN record's flags are kept here to show that the family setters leave them alone.
    const int pnSpur = configPN.spurOmission, pnSmoothing = configPN.smoothing;
    EXPECT_EQ((*f.enableSpurOmission)(nullptr), 0);
    EXPECT_EQ((*f.disableSmoothing)(nullptr), 0);
    EXPECT_EQ(f.rec->spurOmission, 1);
    EXPECT_EQ(f.rec->smoothing, 0);
    EXPECT_EQ(configPN.spurOmission, pnSpur);
    EXPECT_EQ(configPN.smoothing, pnSmoothing);

    // The Kphi flag is left as it is; the others follow their modes.
    f.rec->redoFrequency = REDETECT_ONCE;
    f.rec->redoAttenuation = REDETECT_NEVER;
    f.rec->redoIfGain = REDETECT_ALWAYS;
    f.rec->redoKphi = REDETECT_ALWAYS;
    f.rec->kphiPending = 0;
    f.rec->attenuationPending = 1;
    // The reset also clears measurementStarted and the active record's frequencyInit.
    f.rec->measurementStarted = 1;
    configPNPtr->frequencyInit = 1;
    EXPECT_EQ((*f.resetDetectFlags)(nullptr), 0);
    EXPECT_EQ(f.rec->frequencyPending, 1);
    EXPECT_EQ(f.rec->attenuationPending, 0);
    EXPECT_EQ(f.rec->ifGainPending, 1);
    EXPECT_EQ(f.rec->kphiPending, 0);
    EXPECT_EQ(f.rec->measurementStarted, 0);
    EXPECT_EQ(configPNPtr->frequencyInit, 0);
  }
}

TEST_F(NoiseFamilyTest, MeasurementMethodTakesSingleOrCrossCorrelation) {
  startEngine();
  int (*const setters[])(Device*, int) = {Automeasure_configAN_setMeasurementMethod,
                                          Automeasure_configFN_setMeasurementMethod};
  PnMeasurementConfig* const recs[] = {&configAN.configPN, &configFN.configPN};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    // SINGLE and CROSS_CORRELATION are accepted. METHOD_DUT and the out-of-range 7 return -224 and
    // leave the stored method as it was.
    EXPECT_EQ(setters[i](nullptr, METHOD_SINGLE), 0);
    EXPECT_EQ(recs[i]->measurementMethod, METHOD_SINGLE);
    EXPECT_EQ(setters[i](nullptr, METHOD_DUT), -224);
    EXPECT_EQ(setters[i](nullptr, 7), -224);
    EXPECT_EQ(recs[i]->measurementMethod, METHOD_SINGLE);
    EXPECT_EQ(setters[i](nullptr, METHOD_CROSS_CORRELATION), 0);
    EXPECT_EQ(recs[i]->measurementMethod, METHOD_CROSS_CORRELATION);
  }
  // The BN setter takes a double: 2.0 is stored as METHOD_CROSS_CORRELATION, while 1.0 and 0.5 are
  // refused.
  EXPECT_EQ(Automeasure_configBN_setMeasurementMethod(nullptr, 2.0), 0);
  EXPECT_EQ(configBN.measurementMethod, METHOD_CROSS_CORRELATION);
  EXPECT_EQ(Automeasure_configBN_setMeasurementMethod(nullptr, 1.0), -224);
  EXPECT_EQ(Automeasure_configBN_setMeasurementMethod(nullptr, 0.5), -224);
  EXPECT_EQ(configBN.measurementMethod, METHOD_CROSS_CORRELATION);
}

TEST_F(NoiseFamilyTest, CarrierRecordsClampTuneVoltagesAndCheckTheDitherMode) {
  startEngine();
  struct Outer {
    const char* name;
    double *tuneA, *tuneB, *ifA;
    int* dither;
    PnMeasurementConfig* rec;
    int (*setTuneA)(Device*, double);
    int (*setTuneB)(Device*, double);
    int (*setIfA)(Device*, double);
    int (*setDither)(Device*, int);
    int (*setRedo)(Device*, int);
  };
  const Outer outers[] = {
      {"AN", &configAN.tuneVoltageA, &configAN.tuneVoltageB, &configAN.ifFrequencyA, &configAN.ifDitherMode,
       &configAN.configPN, Automeasure_configAN_setTuneVoltageA, Automeasure_configAN_setTuneVoltageB,
       Automeasure_configAN_setANIFFrequencyA, Automeasure_configAN_setIFDitherMode,
       Automeasure_configAN_setRedoFrequency},
      {"FN", &configFN.tuneVoltageA, &configFN.tuneVoltageB, &configFN.ifFrequencyA, &configFN.ifDitherMode,
       &configFN.configPN, Automeasure_configFN_setTuneVoltageA, Automeasure_configFN_setTuneVoltageB,
       Automeasure_configFN_setANIFFrequencyA, Automeasure_configFN_setIFDitherMode,
       Automeasure_configFN_setRedoFrequency},
  };
  for (const Outer& o : outers) {
    SCOPED_TRACE(o.name);
    // Tune voltages are clamped to 0..15 V: -1 becomes 0, 7.5 stays, and 20 becomes 15.
    const double tunes[][2] = {{-1.0, 0.0}, {7.5, 7.5}, {20.0, 15.0}};
    for (const auto& t : tunes) {
      // Both channels get the same requested value and must store the same clamped one.
      EXPECT_EQ(o.setTuneA(nullptr, t[0]), 0);
      EXPECT_EQ(o.setTuneB(nullptr, t[0]), 0);
      EXPECT_DOUBLE_EQ(*o.tuneA, t[1]);
      EXPECT_DOUBLE_EQ(*o.tuneB, t[1]);
    }
    EXPECT_EQ(o.setIfA(nullptr, 31e6), 0);
    EXPECT_DOUBLE_EQ(*o.ifA, 31e6);
    EXPECT_EQ(o.setDither(nullptr, 1), 0);
    // Mode 3 is refused, and the 1 set before it stays.
    EXPECT_EQ(o.setDither(nullptr, 3), -224);
    EXPECT_EQ(*o.dither, 1);
    // Only modes above RAND are refused.
    EXPECT_EQ(o.setDither(nullptr, -1), 0);
    EXPECT_EQ(*o.dither, -1);
    // Unlike the PN record's, "always" leaves the Kphi re-detection alone.
    o.rec->redoKphi = REDETECT_NEVER;
    EXPECT_EQ(o.setRedo(nullptr, REDETECT_ALWAYS), 0);
    EXPECT_EQ(o.rec->redoFrequency, REDETECT_ALWAYS);
    EXPECT_EQ(o.rec->redoKphi, REDETECT_NEVER);
  }
}

// Outside its range a pulse rate or duty cycle is refused and the setting
// stays as it was.
TEST_F(NoiseFamilyTest, PulseRateAndDutyCycleOutsideTheirRangeAreRefused) {
  startEngine();
  // Accepted: rates of 1 kHz and 10 MHz, and duty cycles of 0.5 and 0.001. Refused: 100 Hz, 20
  // MHz, NaN, a duty of 0 and a duty of 1.5.
  const struct {
    const char* name;
    int (*set)(Device*, double);
    double (*get)(Device*);
    double asked, stored;
    int result;
  } rows[] = {
      {"rate", Automeasure_configAN_setPulseRate, Automeasure_configAN_getPulseRate, 1e3, 1e3, 0},
      {"rate low", Automeasure_configAN_setPulseRate, Automeasure_configAN_getPulseRate, 100.0, 1e3, -224},
      {"rate high", Automeasure_configAN_setPulseRate, Automeasure_configAN_getPulseRate, 20e6, 1e3, -224},
      {"rate NaN", Automeasure_configAN_setPulseRate, Automeasure_configAN_getPulseRate, std::nan(""), 1e3, -224},
      {"rate top", Automeasure_configAN_setPulseRate, Automeasure_configAN_getPulseRate, 10e6, 10e6, 0},
      {"duty", Automeasure_configAN_setDutyCycle, Automeasure_configAN_getDutyCycle, 0.5, 0.5, 0},
      {"duty low", Automeasure_configAN_setDutyCycle, Automeasure_configAN_getDutyCycle, 0.0, 0.5, -224},
      {"duty high", Automeasure_configAN_setDutyCycle, Automeasure_configAN_getDutyCycle, 1.5, 0.5, -224},
      {"duty bottom", Automeasure_configAN_setDutyCycle, Automeasure_configAN_getDutyCycle, 0.001, 0.001, 0},
  };
  // Rows run in order, and a refused row expects the value left by the last accepted row, so
  // reordering them changes the expectations.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.set(nullptr, r.asked), r.result);
    EXPECT_DOUBLE_EQ(r.get(nullptr), r.stored);
  }
  // 250 Hz is the reported minimum, even though 1 kHz is the lowest rate accepted above.
  EXPECT_DOUBLE_EQ(Automeasure_configAN_getMinPulseRate(nullptr), 250.0);
  EXPECT_DOUBLE_EQ(Automeasure_configAN_getMaxDutyCycle(nullptr), 1.0);
  // Gating and pulse flags read back what was last set.
  EXPECT_EQ(Automeasure_configAN_enablePulseGating(nullptr), 0);
  EXPECT_EQ(Automeasure_configAN_isPulseGatingEnabled(nullptr), 1);
  EXPECT_EQ(Automeasure_configAN_disablePulse(nullptr), 0);
  EXPECT_EQ(Automeasure_configAN_isPulseEnabled(nullptr), 0);
  // The AM pulse is not the PN one.
  EXPECT_EQ(Automeasure_configAN_enablePulse(nullptr), 0);
  EXPECT_EQ(configAN.pulse, 1);
  EXPECT_EQ(configPN.pulse, 0);
}

// The overload check of the active record's carrier and power.
DeviceStatusRegisters regs;

// The status-register entry is pointed at the global regs, so the overload bit can be read back
// after each check.
class OverloadTest : public MeasureTest {
 protected:
  void SetUp() override {
    MeasureTest::SetUp();
    // regs is reset before each test, so no condition bit carries over from an earlier one.
    deviceStatusRegistersInit(&regs);
    entries.set(Device_getStatusRegisters, +[](Device*) { return &regs; });
  }
  // The overload bit after a check of this carrier and power.
  unsigned check(double hz, double dbm) {
    // The check reads the carrier from the active record through configPNPtr.
    configPNPtr->carrierFrequency = hz;
    configPNPtr->carrierPower = dbm;
    EXPECT_EQ(Automeasure_configAN_checkPowerOverload(nullptr), 0);
    // Only the too-high bit of the questionable-power condition is returned.
    return statusregister_getCondition(&regs.questionablePower) & QUES_POWER_TOO_HIGH;
  }
};

// On ALG 1C the limit rises with the carrier. It lies between 2.0 and 2.5 dBm at 50 MHz, 8.9 and
// 9.5 at 120 MHz, 11.9 and 12.5 at 1 GHz, 13.9 and 14.1 at 4 GHz, and 16.9 and 17.1 at 10 GHz.
TEST_F(OverloadTest, LimitFollowsTheCarrierBelowAlg3C) {
  startEngine(kAlg1cSerial);
  const struct {
    double hz, dbm;
    unsigned overload;
  } rows[] = {{50e6, 2.5, 1},  {50e6, 2.0, 0},  {120e6, 8.9, 0}, {120e6, 9.5, 1}, {1e9, 11.9, 0},
              {1e9, 12.5, 1},  {4e9, 13.9, 0},  {4e9, 14.1, 1},  {10e9, 16.9, 0}, {10e9, 17.1, 1}};
  for (const auto& r : rows) EXPECT_EQ(check(r.hz, r.dbm), r.overload) << r.hz << " Hz, " << r.dbm << " dBm";
  // The bit reaches the questionable summary while set.
  check(10e9, 20.0);
  EXPECT_TRUE(statusregister_getCondition(&regs.questionable) & QUES_POWER_SUMMARY);
  check(10e9, 0.0);
  EXPECT_FALSE(statusregister_getCondition(&regs.questionable) & QUES_POWER_SUMMARY);
}

// ALG 3C accepts 20.9 dBm at 50 MHz and flags 21.2 dBm at 10 GHz.
TEST_F(OverloadTest, Alg3CTakesUpTo21Dbm) {
  startEngine();
  EXPECT_EQ(check(50e6, 20.9), 0u);
  EXPECT_EQ(check(10e9, 21.2), 1u);
  // With every entry override undone, the check returns -113 instead of 0.
  entries.restoreAll();
  EXPECT_EQ(Automeasure_configAN_checkPowerOverload(nullptr), -113);
}

// ---- Carrier limits ------------------------------------------------------------

TEST_F(MeasureTest, CarrierLimitsComeFromTheDeviceInWholeHertz) {
  entries.set(Device_getFrequencyMin, +[](Device*) {
    static vlfreq f{10000000, 0x8000000000000000ull};  // 10 MHz + 0.5 Hz
    return &f;
  });
  entries.set(Device_getFrequencyMax, +[](Device*) {
    static vlfreq f{26500000000, 0};
    return &f;
  });
  startEngine();
  // The half hertz in the fraction is dropped, so the minimum reads exactly 10e6.
  EXPECT_DOUBLE_EQ(Automeasure_config_getMinFrequency(nullptr), 10e6);
  EXPECT_DOUBLE_EQ(Automeasure_config_getMaxFrequency(nullptr), 26.5e9);
  EXPECT_DOUBLE_EQ(Automeasure_configFN_getMaxFrequency(nullptr), 26.4e9);
  EXPECT_DOUBLE_EQ(Automeasure_configFN_getMinFrequency(nullptr), 30e6);
  EXPECT_DOUBLE_EQ(Automeasure_configAN_getMaxFrequency(nullptr), 18e9);
  // AN's carrier getter returns its own record's frequency.
  configAN.configPN.carrierFrequency = 2e9;
  EXPECT_DOUBLE_EQ(Automeasure_configAN_getFrequency(nullptr), 2e9);
}

// ---- Spectrum --------------------------------------------------------------------

TEST_F(MeasureTest, SpectrumSettingsAreClampedToTheirLimits) {
  startEngine();
  struct DoubleRow {
    const char* name;
    int (*set)(Device*, double);
    double (*get)(Device*);
    double (*min)(Device*);
    double (*max)(Device*);
    double lo, hi;
  };
  // Each row gives the limits its getters must report, then is set below, inside and above them.
  const DoubleRow doubles[] = {
      {"start", Automeasure_configSPEC_setFreqStart, Automeasure_configSPEC_getFreqStart,
       Automeasure_configSPEC_getMinFreqStart, Automeasure_configSPEC_getMaxFreqStart, 5e6, 20e9},
      {"stop", Automeasure_configSPEC_setFreqStop, Automeasure_configSPEC_getFreqStop,
       Automeasure_configSPEC_getMinFreqStop, Automeasure_configSPEC_getMaxFreqStop, 10e6, 20e9},
      {"level", Automeasure_configSPEC_setReferenceLevel, Automeasure_configSPEC_getReferenceLevel,
       Automeasure_configSPEC_getMinReferenceLevel, Automeasure_configSPEC_getMaxReferenceLevel, -20.0, 20.0},
  };
  for (const DoubleRow& r : doubles) {
    SCOPED_TRACE(r.name);
    EXPECT_DOUBLE_EQ(r.min(nullptr), r.lo);
    EXPECT_DOUBLE_EQ(r.max(nullptr), r.hi);
    const double inside = (r.lo + r.hi) / 2;
    // A value below the minimum clamps up, the midpoint passes, and twice the maximum plus one
    // clamps down.
    const double cases[][2] = {{r.lo - 1.0, r.lo}, {inside, inside}, {r.hi * 2 + 1.0, r.hi}};
    for (const auto& c : cases) {
      EXPECT_EQ(r.set(nullptr, c[0]), 0);
      EXPECT_DOUBLE_EQ(r.get(nullptr), c[1]);
    }
  }
  struct IntRow {
    const char* name;
    int (*set)(Device*, int);
    int (*get)(Device*);
    int lo, hi;
  };
  const IntRow ints[] = {{"iterations", Automeasure_configSPEC_setIterations, Automeasure_configSPEC_getIterations, 1, 1000},
                         {"points", Automeasure_configSPEC_setPoints, Automeasure_configSPEC_getPoints, 100, 10000}};
  for (const IntRow& r : ints) {
    SCOPED_TRACE(r.name);
    // Zero and negative counts clamp to the minimum, and one past the top clamps to the top.
    const int cases[][2] = {{0, r.lo}, {-5, r.lo}, {r.lo + 1, r.lo + 1}, {r.hi + 1, r.hi}};
    for (const auto& c : cases) {
      EXPECT_EQ(r.set(nullptr, c[0]), 0);
      EXPECT_EQ(r.get(nullptr), c[1]);
    }
  }
  EXPECT_EQ(Automeasure_configSPEC_getMaxIterations(nullptr), 1000);
  EXPECT_EQ(Automeasure_configSPEC_getMinPoints(nullptr), 100);
}

TEST_F(MeasureTest, SpectrumAttenuationFollowsTheLevelWhileAutomatic) {
  startEngine();  // automatic, level 10 dBm
  // 35 dB is stored as 30, yet while automatic the reported value is the 10 dB derived from the
  // level.
  EXPECT_EQ(Automeasure_configSPEC_setAtt(nullptr, 35.0), 0);
  EXPECT_DOUBLE_EQ(configSPEC.attenuation, 30.0);
  EXPECT_DOUBLE_EQ(Automeasure_configSPEC_getAtt(nullptr), 10.0);
  // In manual mode the stored 30 dB is reported.
  EXPECT_EQ(Automeasure_configSPEC_disableAutoAtt(nullptr), 0);
  EXPECT_DOUBLE_EQ(Automeasure_configSPEC_getAtt(nullptr), 30.0);
  // A level set while manual is picked up when automatic comes back.
  Automeasure_configSPEC_setReferenceLevel(nullptr, -5.0);
  // While manual, the derived value stays at the 10 dB of the old level.
  EXPECT_DOUBLE_EQ(configSPEC.derivedAttenuation, 10.0);
  EXPECT_EQ(Automeasure_configSPEC_enableAutoAtt(nullptr), 0);
  EXPECT_EQ(Automeasure_configSPEC_isAutoAtt(nullptr), 1);
  // Turning automatic back on recomputes it: -5 dBm gives 0 dB.
  EXPECT_DOUBLE_EQ(Automeasure_configSPEC_getAtt(nullptr), 0.0);
  // A negative attenuation is stored as 0.
  EXPECT_EQ(Automeasure_configSPEC_setAtt(nullptr, -3.0), 0);
  EXPECT_DOUBLE_EQ(configSPEC.attenuation, 0.0);
}

TEST_F(MeasureTest, SpectrumRbwIsTheStepOfTheRequest) {
  startEngine();
  EXPECT_DOUBLE_EQ(Automeasure_configSPEC_getMinRBW(nullptr), 6.12);
  EXPECT_DOUBLE_EQ(Automeasure_configSPEC_getMaxRBW(nullptr), 3.95e6);
  // Automatic: twice the span per point; 100 MHz over 1000 points.
  EXPECT_DOUBLE_EQ(Automeasure_configSPEC_getRBW(nullptr), 61.2e3);
  // A request while automatic leaves the reported 61.2 kHz unchanged.
  EXPECT_EQ(Automeasure_configSPEC_setRBW(nullptr, 1000.0), 0);
  EXPECT_DOUBLE_EQ(Automeasure_configSPEC_getRBW(nullptr), 61.2e3);
  EXPECT_EQ(Automeasure_configSPEC_disableAutoRBW(nullptr), 0);
  EXPECT_EQ(Automeasure_configSPEC_isAutoRBW(nullptr), 0);
  // In manual mode, the earlier 1000 Hz request reads back as 612 Hz.
  EXPECT_DOUBLE_EQ(Automeasure_configSPEC_getRBW(nullptr), 612.0);
  Automeasure_configSPEC_setRBW(nullptr, 1.0);
  // 1 Hz is raised to the 6.12 Hz minimum.
  EXPECT_DOUBLE_EQ(Automeasure_configSPEC_getRBW(nullptr), 6.12);
}

// ---- VCO ------------------------------------------------------------------------

TEST_F(MeasureTest, VcoSettingsActOnlyWhileTheVcoRecordIsSelected) {
  startEngine();
  struct Row {
    const char* name;
    int (*set)(Device*, double);
    double (*get)(Device*);
    double* field;
  };
  const Row rows[] = {
      {"start", Automeasure_configVCO_setVoltageStart, Automeasure_configVCO_getVoltageStart, &configVCO.voltageStart},
      {"stop", Automeasure_configVCO_setVoltageStop, Automeasure_configVCO_getVoltageStop, &configVCO.voltageStop},
  };
  struct Flag {
    const char* name;
    int (*enable)(Device*);
    int (*disable)(Device*);
    int (*is)(Device*);
    int* field;
  };
  const Flag flags[] = {
      {"frequency", Automeasure_configVCO_enableFrequency, Automeasure_configVCO_disableFrequency,
       Automeasure_configVCO_isFrequencyEnabled, &configVCO.frequencyEnabled},
      {"iSupply", Automeasure_configVCO_enableISupply, Automeasure_configVCO_disableISupply,
       Automeasure_configVCO_isISupplyEnabled, &configVCO.iSupplyEnabled},
      {"kPush", Automeasure_configVCO_enableKPush, Automeasure_configVCO_disableKPush,
       Automeasure_configVCO_isKPushEnabled, &configVCO.kPushEnabled},
      {"kVco", Automeasure_configVCO_enableKVCO, Automeasure_configVCO_disableKVCO,
       Automeasure_configVCO_isKVCOEnabled, &configVCO.kVcoEnabled},
      {"phaseNoise", Automeasure_configVCO_enablePhaseNoise, Automeasure_configVCO_disablePhaseNoise,
       Automeasure_configVCO_isPhaseNoiseEnabled, &configVCO.phaseNoiseEnabled},
      {"power", Automeasure_configVCO_enablePower, Automeasure_configVCO_disablePower,
       Automeasure_configVCO_isPowerEnabled, &configVCO.powerEnabled},
  };

  // With selection 0, setters return -224 and leave the fields, getters report 3, and the flag
  // calls all return 3.
  selected_config = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const double before = *r.field;
    EXPECT_EQ(r.set(nullptr, 7.0), -224);
    EXPECT_DOUBLE_EQ(*r.field, before);
    EXPECT_DOUBLE_EQ(r.get(nullptr), 3.0);
  }
  EXPECT_EQ(Automeasure_configVCO_setVoltagePoints(nullptr, 50), -224);
  EXPECT_EQ(Automeasure_configVCO_getVoltagePoints(nullptr), 3);
  // The field stays 10 even though the getter reported 3.
  EXPECT_EQ(configVCO.voltagePoints, 10);
  for (const Flag& f : flags) {
    SCOPED_TRACE(f.name);
    const int before = *f.field;
    EXPECT_EQ(f.enable(nullptr), 3);
    EXPECT_EQ(f.disable(nullptr), 3);
    EXPECT_EQ(f.is(nullptr), 3);
    EXPECT_EQ(*f.field, before);
  }

  // With selection 6, the setters and getters act on configVCO.
  selected_config = 6;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.set(nullptr, 7.0), 0);
    EXPECT_DOUBLE_EQ(r.get(nullptr), 7.0);
  }
  EXPECT_EQ(Automeasure_configVCO_setVoltagePoints(nullptr, 50), 0);
  EXPECT_EQ(Automeasure_configVCO_getVoltagePoints(nullptr), 50);
  for (const Flag& f : flags) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(f.enable(nullptr), 0);
    EXPECT_EQ(f.is(nullptr), 1);
    EXPECT_EQ(f.disable(nullptr), 0);
    // Disabling clears the field to 0.
    EXPECT_EQ(*f.field, 0);
  }
  EXPECT_DOUBLE_EQ(Automeasure_configVCO_getMinVoltageStart(nullptr), -5.0);
  EXPECT_DOUBLE_EQ(Automeasure_configVCO_getMaxVoltageStop(nullptr), 21.0);
  EXPECT_EQ(Automeasure_configVCO_getMaxVoltagePoints(nullptr), 1000);
}

TEST_F(MeasureTest, VcoOffsetsAndTuneDelayAreCheckedWhateverTheSelection) {
  startEngine();
  selected_config = 0;
  // The call is made with selection 0, and the offsets are still checked and stored.
  ASSERT_EQ(Automeasure_configVCO_setPnOffsets(nullptr, 5.0, 0.0, 60e6, 0.0, 0.0, 0.0, 0.0, 0.0), 0);
  // 5 Hz is raised to 10 Hz and 60 MHz lowered to 50 MHz; zeros stay zero.
  const double want[] = {10.0, 0.0, 50e6, 0.0, 0.0, 0.0, 0.0, 0.0};
  for (int n = 1; n <= 8; ++n) EXPECT_DOUBLE_EQ(Automeasure_configVCO_getPnOffset(nullptr, n), want[n - 1]) << n;
  // Only nonzero offsets count, giving two.
  EXPECT_EQ(Automeasure_configVCO_getNumberOfUsedOffsets(nullptr), 2);
  // Offsets are numbered 1..8; 0 and 9 return -1.
  EXPECT_DOUBLE_EQ(Automeasure_configVCO_getPnOffset(nullptr, 0), -1.0);
  EXPECT_DOUBLE_EQ(Automeasure_configVCO_getPnOffset(nullptr, 9), -1.0);

  // Delays from 0 to 10e6 are kept. -1 and 2e7 return 3 and leave the previous 250.
  const struct {
    double delay;
    int result;
    double kept;
  } delays[] = {{250.0, 0, 250.0}, {-1.0, 3, 250.0}, {2e7, 3, 250.0}, {0.0, 0, 0.0}, {10e6, 0, 10e6}};
  for (const auto& d : delays) {
    SCOPED_TRACE(d.delay);
    // The delay is passed by pointer, and the getter also returns a pointer.
    EXPECT_EQ(Automeasure_configVCO_setTuneDelay(nullptr, &d.delay), d.result);
    EXPECT_DOUBLE_EQ(*Automeasure_configVCO_getTuneDelay(nullptr), d.kept);
  }
}

// ---- Cached tune outputs ---------------------------------------------------------

TEST_F(MeasureTest, TuneCacheHoldsTheReadBackOfTheSelectedBoard) {
  // These are static so the captureless overrides can read and write them.
  static int boardA = 1;
  static double written = 0.0;
  entries.set(Device_isPhaseNoiseAlgBoardASelected, +[](Device*) { return boardA; });
  // A request above 20 V fails with -222 and writes nothing; otherwise the value is recorded.
  entries.set(Device_setTuneOutputVoltage, +[](Device*, double v) { return v > 20.0 ? -222 : (written = v, 0); });
  // The DAC's step shows in what is read back.
  entries.set(Device_getTuneOutputVoltage, +[](Device*) { return written + 0.001; });
  entries.set(Device_enableDutTuneOutputVoltage, +[](Device*) { return 0; });
  entries.set(Device_isDutTuneOutputVoltageEnabled, +[](Device*) { return 1; });
  startEngine();
  // Board A caches its read-back value of 4.001.
  EXPECT_EQ(Automeasure_config_setTuneIntRefVoltage(nullptr, 4.0), 0);
  EXPECT_DOUBLE_EQ(Automeasure_config_getTuneIntRefVoltage(nullptr), 4.001);
  boardA = 0;
  // Board B keeps its own cached value of 2.001.
  EXPECT_EQ(Automeasure_config_setTuneIntRefVoltage(nullptr, 2.0), 0);
  EXPECT_DOUBLE_EQ(Automeasure_config_getTuneIntRefVoltage(nullptr), 2.001);
  // A failed write keeps B's cached 2.001.
  EXPECT_EQ(Automeasure_config_setTuneIntRefVoltage(nullptr, 30.0), -222);
  EXPECT_DOUBLE_EQ(Automeasure_config_getTuneIntRefVoltage(nullptr), 2.001);
  boardA = 1;
  // Switching back to A returns A's cached 4.001 with no new write.
  EXPECT_DOUBLE_EQ(Automeasure_config_getTuneIntRefVoltage(nullptr), 4.001);

  // The external reference limits read ±100 V for the indices tried.
  EXPECT_DOUBLE_EQ(Automeasure_config_getTuneExtRefMaxVoltage(nullptr, 3), 100.0);
  EXPECT_DOUBLE_EQ(Automeasure_config_getTuneExtRefMinVoltage(nullptr, 0), -100.0);
  EXPECT_EQ(Automeasure_config_enableTuneDutVoltage(nullptr), 0);
  EXPECT_EQ(Automeasure_config_isTuneDutVoltageEnabled(nullptr), 1);
}

}  // namespace
