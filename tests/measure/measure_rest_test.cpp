// The helpers, loop design and accessors that nothing in the daemon calls,
// against values worked out by hand.
#include <cmath>
#include <vector>

#include "measure/steps/measure_beat.h"
#include "measure/core/measure_config.h"
#include "measure/steps/measure_lock.h"
#include "tests/measure/measure_fixture.h"

namespace {

// Capacitors are numbered from 1 by designLoopNearest: 1 is 10 nF and 4 is 9.4 uF.
constexpr double kCaps3C[4] = {10e-9, 47e-9, 2.2e-6, 9.4e-6};

// Scale 0.8 V per 32768 counts. For 0.1 V: 0.1 / 0.8 x 32768 = 4096 absolute. The offset code adds
// mid-scale: 4096 + 32768 = 36864. Results clamp to 0 .. 65535 in both forms.
TEST(BeatHelpers, VoltsBackToCounts) {
  const struct {
    double volts;
    uint16_t abs, offset;
  } cases[] = {
      {0.0, 0, 32768},
      {0.8, 32768, 65535},   // mid-scale absolute; full scale held at the top code
      {0.1, 4096, 36864},
      {-0.1, 0, 28672},
      {-0.8, 0, 0},
      {2.0, 65535, 65535},
      {1.6 / 65536 * 0.99, 0, 32768},  // less than one count: truncated
  };
  for (const auto& c : cases) {
    EXPECT_EQ(absvolt2adc(c.volts), c.abs) << c.volts;
    EXPECT_EQ(volt2adc(c.volts), c.offset) << c.volts;
  }
  // The array form gives the same codes as volt2adc.
  const double volts[] = {-0.1, 0.0, 0.1};
  uint16_t counts[3];
  volt2adc_array(volts, counts, 3);
  EXPECT_EQ(counts[0], 28672);
  EXPECT_EQ(counts[1], 32768);
  EXPECT_EQ(counts[2], 36864);
}

TEST(BeatHelpers, CountsToVoltsWithMeanAndWeights) {
  const uint16_t counts[] = {32768, 36864, 28672, 36864};  // 0, +0.1, -0.1, +0.1 V
  const double weights[] = {1.0, 2.0, 0.5, 0.0};
  const struct {
    int removeMean;
    const double* weights;
    double want[4];
  } cases[] = {
      {0, nullptr, {0.0, 0.1, -0.1, 0.1}},
      {1, nullptr, {-0.025, 0.075, -0.125, 0.075}},  // mean 0.025 V
      {0, weights, {0.0, 0.2, -0.05, 0.0}},
      {1, weights, {-0.025, 0.15, -0.0625, 0.0}},
  };
  for (const auto& c : cases) {
    double v[4];
    adc2volt_array(counts, v, 4, c.removeMean, c.weights);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(v[i], c.want[i], 1e-12) << c.removeMean << " " << i;
  }
}

TEST(BeatHelpers, CaptureStatistics) {
  const uint16_t square[] = {36864, 28672, 36864, 28672};  // +-0.1 V
  const uint16_t flat[] = {40000, 40000, 40000};
  const uint16_t spread[] = {100, 65000, 3, 20000};
  // A mean of 0 V and samples of +-0.1 V give a mean square of 0.01.
  EXPECT_NEAR(getPower(square, 4), 0.01, 1e-12);
  EXPECT_EQ(getPower(flat, 3), 0.0) << "the mean carries no power";
  EXPECT_EQ(getPower(nullptr, 4), 0.0);
  // Peak-to-peak is in counts: 65000 - 3 = 64997. A length of 0 gives 0.
  EXPECT_EQ(getPeakPeak(spread, 4), 64997);
  EXPECT_EQ(getPeakPeak(flat, 3), 0);
  EXPECT_EQ(getPeakPeak(spread, 0), 0);
  EXPECT_EQ(getFFTSize(), 256);

  // Returns 1 when the value is in the list and 0 when it is not, including for an empty list.
  const std::vector<int> list = {4, 17, 230};
  EXPECT_EQ(arrayContains(list, 17), 1);
  EXPECT_EQ(arrayContains(list, 18), 0);
  EXPECT_EQ(arrayContains({}, 0), 0);

  // With a null device the frequency measurement returns -200; updateLockProperties returns its
  // argument unchanged.
  EXPECT_EQ(pn_measure_frequency(nullptr), -200);
  EXPECT_EQ(updateLockProperties(7), 7);
  EXPECT_EQ(updateLockProperties(-3), -3);
}

// A best of -1 means nothing is kept yet. A candidate replaces the best only when it is strictly
// closer to the target. 65.6 and 60 are both 2.8 away, so 60 stays.
TEST(LoopNearest, KeepsTheCandidateClosestToTheTarget) {
  const struct {
    double candidate, target, best;
    int taken;
    double after;
  } cases[] = {
      {50.0, 62.8, -1.0, 1, 50.0},  // none yet
      {60.0, 62.8, 50.0, 1, 60.0},
      {70.0, 62.8, 60.0, 0, 60.0},  // 7.2 away against 2.8
      {65.6, 62.8, 60.0, 0, 60.0},  // as far: the first stays
  };
  for (const auto& c : cases) {
    double best = c.best;
    EXPECT_EQ(update_optim_wn(c.candidate, c.target, &best), c.taken) << c.candidate;
    EXPECT_DOUBLE_EQ(best, c.after);
  }
}

// In the exact case R2 = 2 zeta / (wn C) = 1.4 / (62.832 x 9.4e-6) = 2370.4, and wn = sqrt(K / (R1
// C)) = sqrt(371.097 / (1e4 x 9.4e-6)) = 62.832.
TEST(LoopNearest, DesignsOnTheNearestCapacitor) {
  // Target 10 Hz (62.832 rad/s), damping 0.7, the 3C capacitors.
  const struct {
    const char* name;
    double k;
    int capacitor;
    double r1, r2, wn, zeta;
  } cases[] = {
      // K = 1e4 x 62.832^2 x 9.4u: capacitor 4 meets the target exactly.
      {"exact", 371.097, 4, 10000.0, 2370.4, 62.832, 0.7},
      // R1 runs into 40.4 k on every capacitor: the largest one has the
      // lowest wn = sqrt(1e6 / (40400 x 9.4u)); R2 = 1.4 / (wn C) is held at 500.
      {"R1 held high", 1e6, 4, 40400.0, 500.0, 1622.73, 3.8133},
      // R1 held at 500 everywhere: 10 n gives the highest wn = sqrt(200);
      // R2 = 1.4 / (14.142 x 10n) is held at 40.4 k.
      {"R1 held low", 1e-3, 1, 500.0, 40400.0, 14.1421, 0.0028567},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopDesign a{};
    EXPECT_EQ(designLoopNearest(c.k, 10.0, 0.7, kCaps3C, &a), c.capacitor);
    EXPECT_EQ(a.capacitor, c.capacitor);
    EXPECT_NEAR(a.r1, c.r1, c.r1 * 1e-4);
    EXPECT_NEAR(a.r2, c.r2, c.r2 * 1e-4);
    EXPECT_NEAR(a.wn, c.wn, c.wn * 1e-4);
    EXPECT_NEAR(a.zeta, c.zeta, c.zeta * 1e-3);
  }
  // With zero gain the design returns 0 and leaves every field of the result as it was.
  LoopDesign untouched{1.0, 2.0, 3, 4.0, 5.0};
  EXPECT_EQ(designLoopNearest(0.0, 10.0, 0.7, kCaps3C, &untouched), 0);
  EXPECT_EQ(untouched.r1, 1.0);
  EXPECT_EQ(untouched.capacitor, 3);

  // Board B with twice the gain on capacitor 4 at 62.832 rad/s: R1 doubles.
  LoopDesign b{};
  // R2 depends only on wn, zeta and C, so it stays 2370.4 while R1 doubles to keep wn at 62.832.
  designLoopNearestB(742.194, 62.832, 0.7, 4, kCaps3C, &b);
  EXPECT_EQ(b.capacitor, 4);
  EXPECT_NEAR(b.r1, 20000.0, 2.0);
  EXPECT_NEAR(b.r2, 2370.4, 0.3);
  EXPECT_NEAR(b.wn, 62.832, 0.01);
  LoopDesign none{};
  // There is no capacitor 5, so the result's capacitor stays 0.
  designLoopNearestB(742.194, 62.832, 0.7, 5, kCaps3C, &none);
  EXPECT_EQ(none.capacitor, 0) << "no capacitor 5";
}

class RestAccessors : public MeasureTest {
 protected:
  void SetUp() override { startEngine(); }
};

// The accessor returns the pending flag as it was. It then sets the flag from the redo mode: mode
// 0 sets it back to 1, modes 1 and 2 clear it.
TEST_F(RestAccessors, AttenuationPendingRearmsFromItsMode) {
  const struct {
    int pending, redo, due, after;
  } cases[] = {{1, 0, 1, 1}, {1, 1, 1, 0}, {0, 0, 0, 1}, {0, 2, 0, 0}, {1, 2, 1, 0}};
  for (const auto& c : cases) {
    configPNPtr->attenuationPending = c.pending;
    configPNPtr->redoAttenuation = c.redo;
    EXPECT_EQ(config_doAttenuation(nullptr), c.due) << c.pending << c.redo;
    EXPECT_EQ(configPNPtr->attenuationPending, c.after) << c.pending << c.redo;
  }
}

// In these cases, reference selections 0, 1 and 3 read the internal-reference limits, and 4 and 5
// the external ones.
TEST_F(RestAccessors, TuneLimitsFollowTheReference) {
  config.intRefMinVoltage[0] = 1.0, config.intRefMinVoltage[1] = 2.0;
  config.extRefMinVoltage[0] = 3.0, config.extRefMinVoltage[1] = 4.0;
  config.intRefMaxVoltage[0] = 11.0, config.intRefMaxVoltage[1] = 12.0;
  config.extRefMaxVoltage[0] = 13.0, config.extRefMaxVoltage[1] = 14.0;
  const struct {
    int reference;
    double minA, minB, maxA, maxB;
  } cases[] = {{0, 1, 2, 11, 12}, {1, 1, 2, 11, 12}, {3, 1, 2, 11, 12}, {4, 3, 4, 13, 14}, {5, 3, 4, 13, 14}};
  for (const auto& c : cases) {
    configPNPtr->referenceSelection = c.reference;
    EXPECT_EQ(config_getTuneVoltMinA(nullptr), c.minA) << c.reference;
    EXPECT_EQ(config_getTuneVoltMinB(nullptr), c.minB) << c.reference;
    EXPECT_EQ(config_getTuneVoltMaxA(nullptr), c.maxA) << c.reference;
    EXPECT_EQ(config_getTuneVoltMaxB(nullptr), c.maxB) << c.reference;
  }
}

// The point count goes to whichever record is active (here configAN's). The staleness flag is set
// on configPN regardless, and configPN keeps its point count of 120.
TEST_F(RestAccessors, PointsGoToTheActiveRecordStalenessToPn) {
  configPN.stagingStale = 0;
  configPNPtr = &configAN.configPN;
  EXPECT_EQ(config_setPoints(nullptr, 250), 0);
  EXPECT_EQ(configAN.configPN.pointsPerDecade, 250);
  EXPECT_EQ(configPN.pointsPerDecade, 120);
  EXPECT_EQ(configPN.stagingStale, 1);
  configPNPtr = &configPN;
}

// Reading the VCO settings: the correlations and offset limits come back as 1, 1e3 and 50e6 here,
// whatever the record holds.
TEST_F(RestAccessors, VcoSettingsReadAndRearm) {
  PnMeasurementConfig& v = configVCO.configPN;
  selected_config = 0;  // the getters are not guarded
  v.spotOffset = 12345.0;
  EXPECT_EQ(configVCO_getSpotFrequency(nullptr), 12345.0);
  EXPECT_EQ(configVCO_getCorrelations(nullptr), 1);
  EXPECT_EQ(configVCO_getOffsetMin(nullptr), 1e3);
  EXPECT_EQ(configVCO_getOffsetMax(nullptr), 50e6);

  v.redoFrequency = 2, v.redoAttenuation = 1, v.redoKphi = 0, v.redoIfGain = 2;
  v.frequencyPending = v.attenuationPending = v.kphiPending = v.ifGainPending = 7;
  v.measurementStarted = 1;
  configPN.measurementStarted = 1;
  configPN.frequencyInit = 1;
  // Each pending flag is set from its redo mode. Frequency and IF gain (mode 2) are cleared, and
  // attenuation (mode 1) and kphi (mode 0) are set to 1. The VCO record's started flag and the
  // active record's frequencyInit are cleared.
  EXPECT_EQ(configVCO_resetDetectFlags(nullptr), 0);
  EXPECT_EQ(v.frequencyPending, 0);
  EXPECT_EQ(v.attenuationPending, 1);
  EXPECT_EQ(v.kphiPending, 1);
  EXPECT_EQ(v.ifGainPending, 0);
  EXPECT_EQ(v.measurementStarted, 0);
  EXPECT_EQ(configPN.frequencyInit, 0) << "the active record's";
  EXPECT_EQ(configPN.measurementStarted, 1) << "only the VCO record's";
}

}  // namespace
