// The PN record's accessor families, reached through the device table.
#include <cmath>

#include "foundation/device_fptrs.h"
#include "tests/measure/measure_fixture.h"

namespace {

// Each row pairs a label with the addresses of three device-table slots and a pointer to member
// naming the config field those slots drive. The test calls through (*r.enable), so it runs
// whatever function the slot holds at that moment, not a fixed symbol.
struct FlagRow {
  const char* name;
  int (**enable)(Device*);
  int (**disable)(Device*);
  int (**is)(Device*);
  int PnMeasurementConfig::*field;
};

// For every flag: enable stores 1 and the query reports 1, no other flag field changes, then
// disable stores 0 and the query reports 0.
TEST_F(MeasureTest, PnFlagsStoreAndReadBackTheirOwnField) {
  // Every test here starts the engine before it dereferences a table slot or reads configPN.
  startEngine();
  const FlagRow rows[] = {
      {"spurOmission", &Automeasure_configPN_enableSpurOmission, &Automeasure_configPN_disableSpurOmission,
       &Automeasure_configPN_isSpurOmissionEnabled, &PnMeasurementConfig::spurOmission},
      {"subharmonic", &Automeasure_configPN_enableSubharmonicDetection,
       &Automeasure_configPN_disableSubharmonicDetection, &Automeasure_configPN_isSubharmonicDetectionEnabled,
       &PnMeasurementConfig::subharmonicDetection},
      {"smoothing", &Automeasure_configPN_enableSmoothing, &Automeasure_configPN_disableSmoothing,
       &Automeasure_configPN_isSmoothingEnabled, &PnMeasurementConfig::smoothing},
      {"autoLoopBW", &Automeasure_configPN_enableAutoLoopBW, &Automeasure_configPN_disableAutoLoopBW,
       &Automeasure_configPN_isAutoLoopBW, &PnMeasurementConfig::autoLoopBandwidth},
      {"autoKphi", &Automeasure_configPN_enableAutoKphi, &Automeasure_configPN_disableAutoKphi,
       &Automeasure_configPN_isAutoKphi, &PnMeasurementConfig::autoKphi},
      {"autoIFgain", &Automeasure_configPN_enableAutoIFgain, &Automeasure_configPN_disableAutoIFgain,
       &Automeasure_configPN_isAutoIFgain, &PnMeasurementConfig::autoIfGain},
      {"autoAttenuation", &Automeasure_configPN_enableAutoAttenuation,
       &Automeasure_configPN_disableAutoAttenuation, &Automeasure_configPN_isAutoAttenuation,
       &PnMeasurementConfig::autoAttenuation},
      {"autoFrequency", &Automeasure_configPN_enableAutoFrequency, &Automeasure_configPN_disableAutoFrequency,
       &Automeasure_configPN_isAutoFrequency, &PnMeasurementConfig::autoFrequency},
  };
  for (const FlagRow& r : rows) {
    SCOPED_TRACE(r.name);
    // Taken again on each pass, so the cross-check only compares against the state just before
    // this flag's enable.
    const PnMeasurementConfig before = configPN;
    // The accessors get no device. The expectations read the global configPN, so the result must
    // land there whatever the pointer.
    EXPECT_EQ((*r.enable)(nullptr), 0);
    EXPECT_EQ(configPN.*r.field, 1);
    EXPECT_EQ((*r.is)(nullptr), 1);
    // Only its own field moved.
    for (const FlagRow& o : rows) {
      // Rows are told apart by address, so the row under test is skipped even if two rows named
      // the same field.
      if (&o != &r) {
        EXPECT_EQ(configPN.*o.field, before.*o.field) << o.name;
      }
    }
    // Disabling again leaves this field at 0, so the next row's snapshot sees it cleared.
    EXPECT_EQ((*r.disable)(nullptr), 0);
    EXPECT_EQ(configPN.*r.field, 0);
    EXPECT_EQ((*r.is)(nullptr), 0);
  }
}

TEST_F(MeasureTest, PnStoredValuesAndLimits) {
  startEngine();
  EXPECT_EQ(Automeasure_configPN_setSpurThreshold(nullptr, 12.5), 0);
  EXPECT_DOUBLE_EQ(Automeasure_configPN_getSpurThreshold(nullptr), 12.5);
  EXPECT_EQ(Automeasure_configPN_setSmoothingAperture(nullptr, 3.0), 0);
  EXPECT_DOUBLE_EQ(configPN.smoothingAperture, 3.0);
  EXPECT_EQ(Automeasure_configPN_setLoopBandwidth(nullptr, 250.0), 0);
  EXPECT_DOUBLE_EQ(Automeasure_configPN_getLoopBandwidth(nullptr), 250.0);
  // The damping factor is not kept.
  EXPECT_EQ(Automeasure_configPN_setLoopZeta(nullptr, 0.9), 0);
  // 0.3 comes back after a set of 0.9 that still returned 0, so success from this setter does not
  // mean the value was stored.
  EXPECT_DOUBLE_EQ(Automeasure_configPN_getLoopZeta(nullptr), 0.3);
  // The range is passed as floats but read back as doubles. 10 and 1e6 are exact in float, so
  // EXPECT_DOUBLE_EQ can hold with no rounding slack.
  EXPECT_EQ(Automeasure_configPN_setFunctionRange(nullptr, 10.0f, 1e6f), 0);
  EXPECT_DOUBLE_EQ(configPN.functionStart, 10.0);
  EXPECT_DOUBLE_EQ(configPN.functionStop, 1e6);

  // A getter slot and the constant it must return with no device.
  struct Limit {
    double (**get)(Device*);
    double want;
  };
  const Limit limits[] = {{&Automeasure_getMinSpurThreshold, 0.0},      {&Automeasure_getMaxSpurThreshold, 70.0},
                          {&Automeasure_getMinSmoothingAperture, 0.05}, {&Automeasure_getMaxSmoothingAperture, 20.0},
                          {&Automeasure_config_getMinLoopZeta, 0.0},    {&Automeasure_config_getMaxLoopZeta, 100.0},
                          {&Automeasure_config_getMinAttenuation, 0.0}, {&Automeasure_config_getMaxAttenuation, 32.0},
                          {&Automeasure_config_getMinPower, -20.0},     {&Automeasure_config_getMaxPower, 20.0}};
  for (const Limit& l : limits) EXPECT_DOUBLE_EQ((*l.get)(nullptr), l.want);
  // The maximum reference sensitivity for reference argument 1.
  EXPECT_DOUBLE_EQ(Automeasure_configPN_getMaxReferenceSens(nullptr, 1), 100000.0);
}

TEST_F(MeasureTest, PnRedetectionModesAndTheirReset) {
  startEngine();
  // Set directly so that the first call below can show it leaves redoKphi alone.
  configPN.redoKphi = REDETECT_NEVER;
  EXPECT_EQ(Automeasure_configPN_setRedoFrequency(nullptr, REDETECT_ONCE), 0);
  EXPECT_EQ(configPN.redoKphi, REDETECT_NEVER);
  // ALWAYS for the frequency carries over to Kphi, while ONCE did not.
  EXPECT_EQ(Automeasure_configPN_setRedoFrequency(nullptr, REDETECT_ALWAYS), 0);
  EXPECT_EQ(Automeasure_configPN_getRedoKphi(nullptr), REDETECT_ALWAYS);

  Automeasure_configPN_setRedoAttenuation(nullptr, REDETECT_NEVER);
  Automeasure_configPN_setRedoIFgain(nullptr, REDETECT_ONCE);
  // Setting Kphi after the frequency overrides the value carried over, which is why kphiPending
  // ends up 0 below.
  Automeasure_configPN_setRedoKphi(nullptr, REDETECT_NEVER);
  configPN.measurementStarted = 1;
  configPN.frequencyInit = 1;
  // The pending flags follow the modes set just above: ALWAYS and ONCE give 1, NEVER gives 0. The
  // start and init flags are cleared too.
  EXPECT_EQ(Automeasure_configPN_resetDetectFlags(nullptr), 0);
  EXPECT_EQ(configPN.frequencyPending, 1);
  EXPECT_EQ(configPN.attenuationPending, 0);
  EXPECT_EQ(configPN.ifGainPending, 1);
  EXPECT_EQ(configPN.kphiPending, 0);
  EXPECT_EQ(configPN.measurementStarted, 0);
  EXPECT_EQ(configPN.frequencyInit, 0);
}

TEST_F(MeasureTest, ReferenceSelectionReportsItsCode) {
  startEngine();
  // Pairs of stored selection and reported code. Selections 3 and 9 have no code and report -1.
  const int codes[][2] = {{0, 1}, {1, 0}, {2, 2}, {3, -1}, {4, 3}, {5, 4}, {9, -1}};
  for (const auto& c : codes) {
    configPNPtr->referenceSelection = c[0];
    EXPECT_EQ(Automeasure_configPN_getReference(nullptr), c[1]) << c[0];
  }
}

// These config_ accessors work on the record behind configPNPtr.
TEST_F(MeasureTest, AutoFrequencyRangeOfTheActiveRecord) {
  startEngine();
  const double range[2] = {1e6, 2e9};
  EXPECT_EQ(Automeasure_config_setAutoFreqRange(nullptr, range), 0);
  const double* got = Automeasure_config_getAutoFreqRange(nullptr);
  EXPECT_DOUBLE_EQ(got[0], 1e6);
  EXPECT_DOUBLE_EQ(got[1], 2e9);
  // A null range is refused with -224 rather than dereferenced.
  EXPECT_EQ(Automeasure_config_setAutoFreqRange(nullptr, nullptr), -224);
  EXPECT_EQ(Automeasure_config_enableAutoFrequency(nullptr), 0);
  EXPECT_EQ(configPNPtr->autoFrequency, 1);
  EXPECT_EQ(Automeasure_config_disableAutoFrequency(nullptr), 0);
  EXPECT_EQ(Automeasure_config_isAutoFrequency(nullptr), 0);
}

}  // namespace
