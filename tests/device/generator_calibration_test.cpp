// The generator calibration functions on small worked tables.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "device/generator_calibration.h"
#include "device/generator_calibration_files.h"
#include "tests/support/tempfs.h"

namespace {

// Builds a frequency from a whole value with the second field 0; every test here passes whole
// hertz, so 1'000'000'000 is read as 1 GHz.
vlfreq hz(int64_t v) { return vlfreq{v, 0}; }

// Four points 1 to 4 GHz; levels -10, 0, 10 | 10, 20 dBm (two zones, the
// second starting at the repeated 10 dBm).
std::unique_ptr<Calibration> worked() {
  auto cal = std::make_unique<Calibration>();
  // Zeroing the whole record leaves every table and count not set below at 0, so external
  // attenuators, AM depths, gain stages and step attenuation B start empty.
  std::memset(cal.get(), 0, sizeof *cal);
  cal->frequencyCount = 4;
  cal->powerCount = 5;
  // One AM level is what the AM test relies on for its skip-to-the-next-non-zero-entry lookup.
  cal->amPowerCount = 1;
  for (int i = 0; i < 4; ++i) cal->frequency[i] = hz((i + 1) * 1'000'000'000LL);
  // The repeated 10 dBm at indexes 2 and 3 is what Calibration_validate turns into a zone change;
  // the zone test expects zones {0, 0, 0, 1, 1}.
  const float levels[] = {-10, 0, 10, 10, 20};
  for (int j = 0; j < 5; ++j) cal->power[j] = levels[j];
  // Setpoints of point i: (i + 1) x {100, 200, 300, 50, 150}.
  const int16_t row[] = {100, 200, 300, 50, 150};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 5; ++j) {
      // Point 0 gets 100, 200, 300, 50, 150 and point 1 twice that (200, 400, 600, 100, 300),
      // while step attenuation A is 0, 10, 20, 30, 40 at every point.
      cal->alcSetpoint[i][j] = static_cast<int16_t>((i + 1) * row[j]);
      cal->stepAttA[i][j] = static_cast<int16_t>(10 * j);
    }
  // Validation must accept the worked table, and it derives zones and reciprocals the lookups
  // need, so it has to run before they do.
  EXPECT_EQ(Calibration_validate(cal.get()), 0);
  // Validation flags every point as a band limit (the derivation test expects all four flags set),
  // which would stop every lookup at a single point; clearing them lets the tests interpolate
  // across all four points.
  std::memset(cal->bandLimit, 0, sizeof cal->bandLimit);  // interpolate over frequency
  return cal;
}

// Copies the band-limit flag of each used frequency point, frequencyCount entries, for comparison
// as a vector.
std::vector<int> flags(const Calibration& cal) {
  return std::vector<int>(cal.bandLimit, cal.bandLimit + cal.frequencyCount);
}

}  // namespace

TEST(GeneratorCalibration, FrequencySearchStopsAtTheEndsAndAtBandLimits) {
  auto cal = worked();
  // Point 2 (3 GHz) becomes a band limit, so no pair may span 2 to 3 GHz.
  cal->bandLimit[2] = CALIBRATION_BAND_LIMIT;
  struct Case {
    int64_t f;
    int f0, f1;
  } cases[] = {
      {500'000'000, 0, 1},    // below the first point
      {1'000'000'000, 0, 1},  // at a point
      {1'500'000'000, 0, 1},  // between
      {2'500'000'000, 1, 1},  // the next point is a band limit
      {3'000'000'000, 2, 3},  // at the band limit: the band above
      {4'000'000'000, 3, 3},  // the last point
      {9'000'000'000, 3, 3},  // beyond
  };
  for (const Case& c : cases) {
    CalibrationCoord coord{};
    const vlfreq f = hz(c.f);
    // Only f0 and f1 are checked; below the first point the pair stays (0, 1), and at or beyond
    // the last point both ends are 3.
    Calibration_findFrequencyCoord(cal.get(), &f, &coord);
    EXPECT_EQ(coord.f0, c.f0) << c.f;
    EXPECT_EQ(coord.f1, c.f1) << c.f;
  }
}

// Levels are -10, 0, 10, 10, 20, so at 10 dBm the last level not above is index 3, the start of
// the second zone, and any level from there up keeps the top pair (3, 4).
TEST(GeneratorCalibration, PowerSearchFindsTheLastLevelNotAboveAndExtrapolatesAtTheTop) {
  auto cal = worked();
  struct Case {
    float p;
    int p0, p1;
  } cases[] = {{-30, 0, 1}, {-10, 0, 1}, {-5, 0, 1}, {0, 1, 2}, {9.5f, 1, 2}, {10, 3, 4}, {20, 3, 4}, {35, 3, 4}};
  for (const Case& c : cases) {
    CalibrationCoord coord{};
    Calibration_findPowerCoord(cal.get(), c.p, &coord);
    EXPECT_EQ(coord.p0, c.p0) << c.p;
    EXPECT_EQ(coord.p1, c.p1) << c.p;
  }
  // The AM axis is searched the same way.
  cal->amPowerCount = 3;
  // Three AM levels -20, -10, 0: -15 falls in (0, 1), and 5 dBm, above the top, keeps the last
  // pair (1, 2).
  cal->amPower[0] = -20, cal->amPower[1] = -10, cal->amPower[2] = 0;
  CalibrationCoord coord{};
  Calibration_findAmPowerCoord(cal.get(), -15, &coord);
  EXPECT_EQ(coord.p0, 0);
  EXPECT_EQ(coord.p1, 1);
  Calibration_findAmPowerCoord(cal.get(), 5, &coord);
  EXPECT_EQ(coord.p0, 1);
  EXPECT_EQ(coord.p1, 2);
}

TEST(GeneratorCalibration, InterpolationOverPowerRoundsAndFlagsSaturation) {
  auto cal = worked();
  struct Case {
    float p;
    int value;
  } cases[] = {
      {-10, 100}, {-5, 150}, {-7.5f, 125}, {2.5f, 225}, {15, 100},
      {-9.96f, 100},  // 100.4 rounds down
      {-9.94f, 101},  // 100.6 rounds up
      {25, 200},      // above the top level: the last pair goes on
  };
  // All cases use 1 GHz, point 0, whose setpoints are 100, 200, 300, 50, 150; at 15 dBm the pair
  // is (3, 4), so 50 + 0.5 x 100 = 100, and at 25 dBm the same pair gives 50 + 1.5 x 100 = 200.
  for (const Case& c : cases) {
    CalibrationCoord coord{};
    const vlfreq f = hz(1'000'000'000);
    Calibration_findCoord(cal.get(), &f, c.p, &coord);
    EXPECT_EQ(Calibration_getAlcSetpoint(cal.get(), &coord, c.p), c.value) << c.p;
  }
  // The flag reports the last lookup, and none of the cases above came out below 0.
  EXPECT_EQ(Calibration_isResultSaturated(cal.get()), 0);

  // 20 dB below the first level the line goes negative: 0 and the flag.
  CalibrationCoord coord{};
  // Below the first level the pair (0, 1) extrapolates: 100 - 2 x 100 = -100, returned as 0 with
  // the saturation flag set.
  Calibration_findPowerCoord(cal.get(), -30, &coord);
  EXPECT_EQ(Calibration_getAlcSetpoint(cal.get(), &coord, -30), 0);
  EXPECT_EQ(Calibration_isResultSaturated(cal.get()), 1);
}

TEST(GeneratorCalibration, TwoDimensionalInterpolationStaysInsideItsBand) {
  auto cal = worked();
  // 1.25 GHz lies between point 0 (1 GHz) and point 1 (2 GHz), and -5 dBm between levels 0 and 1.
  const vlfreq f = hz(1'250'000'000);
  CalibrationCoord coord{};
  Calibration_findCoord(cal.get(), &f, -5, &coord);
  // 150 at 1 GHz, 300 at 2 GHz: a quarter of the way, 187.5 to the nearest.
  EXPECT_EQ(Calibration_getAlcSetpoint2D(cal.get(), &coord, &f, -5), 188);
  // Step attenuation A is 0 at -10 dBm and 10 at 0 dBm at both points, so -5 dBm gives 5 whatever
  // the frequency.
  EXPECT_EQ(Calibration_getStepAttenuationA2D(cal.get(), &coord, &f, -5), 5);
  // The slopes match point 0 alone: setpoint 100 to 200 over 10 dB is 10, step attenuation 0 to 10
  // is 1. The interpolated 12.5 toward point 1, whose slope is 20, is not what the function
  // returns.
  EXPECT_DOUBLE_EQ(Calibration_getAlcSlope(cal.get(), &coord), 10.0);
  EXPECT_DOUBLE_EQ(Calibration_getStepAttAInterpSlope(cal.get(), &coord), 1.0);

  // With 2 GHz a band limit, 1.25 GHz gets the pair (0, 0), as 2.5 GHz did in the search test, so
  // the result is point 0's 150 unchanged.
  cal->bandLimit[1] = CALIBRATION_BAND_LIMIT;
  Calibration_findCoord(cal.get(), &f, -5, &coord);
  EXPECT_EQ(Calibration_getAlcSetpoint2D(cal.get(), &coord, &f, -5), 150);
}

TEST(GeneratorCalibration, ValidateRefusesCountsOutOfRangeAndResets) {
  struct Case {
    int frequencies, levels;
  } cases[] = {{1, 5}, {2049, 5}, {4, 1}, {4, 17}};
  // Each case starts from a fresh valid table, so the counts alone make it fail: 1 and 2049
  // frequencies, 1 and 17 levels.
  for (const Case& c : cases) {
    auto cal = worked();
    cal->frequencyCount = c.frequencies;
    cal->powerCount = c.levels;
    EXPECT_EQ(Calibration_validate(cal.get()), -1) << c.frequencies << " " << c.levels;
    // A refused record is reset to one frequency, one level and one AM level with a level capacity
    // of 16, not left with the bad counts.
    EXPECT_EQ(cal->frequencyCount, 1);
    EXPECT_EQ(cal->powerCount, 1);
    EXPECT_EQ(cal->amPowerCount, 1);
    EXPECT_EQ(cal->levelCapacity, 16);
  }
  // The edges are accepted.
  auto cal = worked();
  // Two frequencies and two levels are the smallest counts accepted.
  cal->frequencyCount = 2, cal->powerCount = 2;
  EXPECT_EQ(Calibration_validate(cal.get()), 0);
}

TEST(GeneratorCalibration, ValidateDerivesZonesReciprocalsAndBandFlags) {
  auto cal = worked();
  // Wrong values are planted in a zone and a reciprocal to show that validation recomputes them
  // rather than keeping what is stored.
  cal->zone[4] = 9, cal->reciprocal[0] = 1;
  ASSERT_EQ(Calibration_validate(cal.get()), 0);
  EXPECT_EQ(std::vector<int>(cal->zone, cal->zone + 5), (std::vector<int>{0, 0, 0, 1, 1}));
  // A 10 dB gap gets floor(2^32 / 10); the gap between the two 10 dBm levels (index 2) and the
  // last level (index 4) have no next gap and get 0.
  const uint32_t tenth = 429496729;  // 2^32 / 10
  EXPECT_EQ(std::vector<uint32_t>(cal->reciprocal, cal->reciprocal + 5),
            (std::vector<uint32_t>{tenth, tenth, 0, tenth, 0}));
  // The derived band flags mark every point, which is why worked() clears them after validating.
  EXPECT_EQ(flags(*cal), (std::vector<int>{1, 1, 1, 1}));
  EXPECT_EQ(Calibration_getZones(cal.get()), 2);
  EXPECT_EQ(Calibration_getZone(cal.get(), 3), 1);
}

TEST(GeneratorCalibration, ValidateConvertsExternalAttenuatorsGivenInTenthsOfADecibel) {
  struct Case {
    std::vector<int> nominal;
    int correction;
    std::vector<int> nominalAfter;
    int correctionAfter;
  } cases[] = {
      {{100, 200, 300}, 5, {10000, 20000, 30000}, 500},           // 1/10 dB
      {{10000, 20000, 30000}, 5, {10000, 20000, 30000}, 5},       // already 1/1000 dB
  };
  // Each case gives all three steps the same correction at every point, so the minimum and maximum
  // are simply the first and last nominal plus that correction.
  for (const Case& c : cases) {
    auto cal = worked();
    cal->extAttCount = static_cast<int>(c.nominal.size());
    for (size_t s = 0; s < c.nominal.size(); ++s) {
      cal->extAttNominal[s] = c.nominal[s];
      for (int i = 0; i < 4; ++i) cal->extAttCorrection[s][i] = c.correction;
    }
    ASSERT_EQ(Calibration_validate(cal.get()), 0);
    // Values in tenths are scaled by 100 together, nominal and correction; values already in
    // thousandths pass through unchanged.
    EXPECT_EQ(std::vector<int>(cal->extAttNominal, cal->extAttNominal + 3), c.nominalAfter);
    EXPECT_EQ(cal->extAttCorrection[2][3], c.correctionAfter);
    EXPECT_EQ(cal->extAttMin, c.nominalAfter[0] + c.correctionAfter);
    EXPECT_EQ(cal->extAttMax, c.nominalAfter[2] + c.correctionAfter);
  }
}

TEST(GeneratorCalibration, BandsComeFromTheListMaskChangesAndAttenuatorChanges) {
  struct Case {
    const char* what;
    void (*change)(Calibration&);
    std::vector<vlfreq> list;
    std::vector<int> flags;
  } cases[] = {
      {"nothing", [](Calibration&) {}, {}, {0, 0, 0, 0}},
      {"listed point", [](Calibration&) {}, {hz(2'000'000'000)}, {0, 1, 0, 0}},
      {"listed between points", [](Calibration&) {}, {hz(2'500'000'000)}, {0, 0, 1, 0}},
      {"listed twice at one frequency",
       [](Calibration& c) { c.frequency[2] = hz(2'000'000'000); }, {hz(2'000'000'000)}, {0, 0, 1, 0}},
      {"gain mask of zone 1", [](Calibration& c) { c.gainStage[1][3] = 4; }, {}, {0, 0, 0, 1}},
      {"pre-doubler attenuator", [](Calibration& c) { c.stepAttB[2][4] = 6, c.stepAttB[3][4] = 6; }, {},
       {0, 0, 1, 0}},
  };
  for (const Case& c : cases) {
    auto cal = worked();
    // A flag set beforehand must be gone after Calibration_defineBands, in the case that expects
    // none.
    cal->bandLimit[0] = CALIBRATION_BAND_LIMIT;  // cleared first
    c.change(*cal);
    // The list may be empty (data() with a count of 0); the flags then come only from gain-stage
    // and attenuator changes.
    Calibration_defineBands(cal.get(), c.list.data(), static_cast<int>(c.list.size()));
    // A listed frequency flags the point at it or the first point above it (2.5 GHz flags 3 GHz);
    // with two points at 2 GHz the second is flagged, and a change in a zone's gain mask or in
    // step attenuation B flags the first point that has the new value.
    EXPECT_EQ(flags(*cal), c.flags) << c.what;
  }
}

TEST(GeneratorCalibration, ForcingBandsMovesTheNextPointOntoAMissingLimit) {
  auto cal = worked();
  const vlfreq limits[] = {hz(2'000'000'000), hz(2'500'000'000), hz(5'000'000'000)};
  // 2 GHz is already a point and 5 GHz lies beyond the last one, so only 2.5 GHz is missing and
  // the next point above, 3 GHz, is moved onto it.
  Calibration_forceAlcBands(cal.get(), limits, 3);
  std::vector<int64_t> points;
  // The count of points stays 4: forcing moves points, it adds none.
  for (int i = 0; i < cal->frequencyCount; ++i) points.push_back(cal->frequency[i].whole);
  EXPECT_EQ(points, (std::vector<int64_t>{1'000'000'000, 2'000'000'000, 2'500'000'000, 4'000'000'000}));
}

TEST(GeneratorCalibration, ConfigurationMoveKeepsThePairInsideOneAttenuatorSetting) {
  // Levels -10, 0, 10 | 10 with zones 0 0 0 1: above 10 dBm the top pair
  // (2, 3) straddles the zone change.
  auto cal = worked();
  // With four levels, 15 dBm extrapolates from the top pair (2, 3), whose ends lie in zones 0 and
  // 1.
  cal->powerCount = 4;
  ASSERT_EQ(Calibration_validate(cal.get()), 0);
  // Zone 0 and zone 1 get different configuration bytes at point 0, the only point the coordinate
  // uses here.
  cal->alcAttConfig[0][0] = 0x81;
  cal->alcAttConfig[1][0] = 0x05;
  CalibrationCoord coord{};
  Calibration_findPowerCoord(cal.get(), 15, &coord);
  ASSERT_EQ(coord.p0, 2);
  // Because the two zones' configurations differ, the pair moves down one to (1, 2), both ends in
  // zone 0.
  Calibration_findPowerCoord_moveAlcAttConfigThreshold(cal.get(), 15, &coord);
  EXPECT_EQ(coord.p0, 1);
  EXPECT_EQ(coord.p1, 2);
  // With one configuration for both zones nothing moves.
  cal->alcAttConfig[1][0] = 0x81;
  Calibration_findPowerCoord_moveAlcAttConfigThreshold(cal.get(), 15, &coord);
  EXPECT_EQ(coord.p0, 2);

  cal->alcAttMode = 2;
  coord = {0, 0, 0, 1};
  // In mode 2 the result depends on the zone's configuration byte (1 for 0x81, 0 for 0x01); mode 1
  // gives 1 for either.
  EXPECT_EQ(Calibration_getAlcAttenuation(cal.get(), &coord), 1);
  cal->alcAttConfig[0][0] = 0x01;  // not in the path
  EXPECT_EQ(Calibration_getAlcAttenuation(cal.get(), &coord), 0);
  cal->alcAttMode = 1;
  EXPECT_EQ(Calibration_getAlcAttenuation(cal.get(), &coord), 1);
}

TEST(GeneratorCalibration, ZoneGetters) {
  auto cal = worked();
  // Only the two low gain stages are in use, so any other bits in a zone's mask are dropped by the
  // getter.
  cal->gainStagesInUse = 0x3;
  cal->gainStage[0][1] = 0x7;
  cal->gainStage[1][1] = 0x2;
  const vlfreq f = hz(2'000'000'000);
  // At 2 GHz (point 1), -5 dBm lies in zone 0 and 12 dBm in zone 1.
  CalibrationCoord low{}, high{};
  Calibration_findCoord(cal.get(), &f, -5, &low);
  Calibration_findCoord(cal.get(), &f, 12, &high);
  EXPECT_EQ(Calibration_getGainstage(cal.get(), &low), 0x3u);  // stages not in use masked off
  EXPECT_EQ(Calibration_getGainstage(cal.get(), &high), 0x2u);
  // The margin is the top level of the coordinate's zone less the requested level: 10 - (-5) = 15
  // in zone 0, 20 - 12 = 8 in zone 1.
  EXPECT_DOUBLE_EQ(Calibration_getAlcMargin(cal.get(), &low, -5), 15.0);
  EXPECT_DOUBLE_EQ(Calibration_getAlcMargin(cal.get(), &high, 12), 8.0);
  // The top zone's least step attenuation A (30 at 10 dBm), 0 elsewhere.
  EXPECT_EQ(Calibration_getMinAttout(cal.get(), &high), 30);
  EXPECT_EQ(Calibration_getMinAttout(cal.get(), &low), 0);
}

TEST(GeneratorCalibration, ExternalAttenuatorChoiceStopsAtTheFirstStepThatDoesNotImprove) {
  auto cal = worked();
  // Nominal values are in thousandths of a decibel: steps of 0, 10, 20, 30 and 40 dB.
  cal->extAttCount = 5;
  const int nominal[] = {0, 10000, 20000, 30000, 40000};
  for (int s = 0; s < 5; ++s) cal->extAttNominal[s] = nominal[s];
  cal->extAttCorrection[2][0] = 0, cal->extAttCorrection[2][1] = 1000;  // +0.5 dB at 1.5 GHz
  Calibration_setExtAttRefLevel(cal.get(), 0.0);
  const vlfreq f = hz(1'500'000'000);
  struct Case {
    double level, nominal, corrected;
  } cases[] = {
      {-25, 20, -4.5},  // step 3 gives +5: no better than -4.5
      {-35, 30, -5},    // step 4 would give +5: the same distance stops
      {-60, 40, -20},   // the last step
  };
  // With a reference level of 0, each step gives level + nominal + correction; steps are taken
  // while the result gets closer to 0, e.g. -25 + 20 + 0.5 = -4.5.
  for (const Case& c : cases) {
    double corrected = 0;
    EXPECT_DOUBLE_EQ(Calibration_getExtAtt(cal.get(), &f, c.level, &corrected), c.nominal) << c.level;
    EXPECT_DOUBLE_EQ(corrected, c.corrected) << c.level;
  }
  // Both getters report the last choice made: nominal 20 dB, and 20.5 dB with the 0.5 dB
  // correction at 1.5 GHz.
  EXPECT_DOUBLE_EQ(Calibration_getNomExtAttC(cal.get()), 20.0);
  EXPECT_DOUBLE_EQ(Calibration_getExtAttC(cal.get(), &f), 20.5);
  cal->extAttCount = 2;
  double corrected = 0;
  EXPECT_DOUBLE_EQ(Calibration_getExtAtt(cal.get(), &f, -25, &corrected), 200.0);
}

TEST(GeneratorCalibration, AmLookupsWithOneLevelTakeTheNextNonZeroEntry) {
  auto cal = worked();
  const uint16_t depth[] = {0, 500, 0, 700};
  // The preweighting VVA of each point is its depth / 10, so the test can tell which entry a
  // lookup took.
  for (int i = 0; i < 4; ++i) cal->amDepth[i] = depth[i], cal->amPrewVva[0][i] = static_cast<int16_t>(depth[i] / 10);
  struct Case {
    int64_t f;
    int depth;
  } cases[] = {{1'000'000'000, 500}, {2'000'000'000, 500}, {3'500'000'000, 700}, {4'000'000'000, 700}};
  // A zero entry gives way to the next non-zero one above it: 1 GHz takes point 1's 500, and 3.5
  // GHz takes point 3's 700 rather than an interpolation with the zero at 3 GHz.
  for (const Case& c : cases) {
    const vlfreq f = hz(c.f);
    int vva = -1, alc = -1;
    EXPECT_EQ(Calibration_getAm(cal.get(), &f, 0, &vva, &alc), c.depth) << c.f;
    EXPECT_EQ(vva, c.depth / 10) << c.f;
    EXPECT_EQ(alc, 0) << c.f;
  }
  // With two AM levels every entry stands for itself.
  cal->amPowerCount = 2;
  cal->amPower[0] = -10, cal->amPower[1] = 0;
  cal->amPrewAlc[1][0] = 42;
  const vlfreq f = hz(1'000'000'000);
  // With two AM levels the zero depth at point 0 is returned as it is.
  EXPECT_EQ(Calibration_getAmDepthPathC(cal.get(), &f), 0);
  // The ALC preweighting is read from the row of the requested AM level: 0 dBm is row 1, where 42
  // was stored, and -10 dBm is row 0, still zero.
  EXPECT_EQ(Calibration_getAmPrewPathCAlc(cal.get(), &f, 0), 42);
  EXPECT_EQ(Calibration_getAmPrewPathCAlc(cal.get(), &f, -10), 0);
}

TEST(GeneratorCalibration, OlderAnalyzerFunctions) {
  struct Path {
    int type, path5, want;
  } paths[] = {{2, 0, 20}, {3, 0, 30}, {5, 50, 50}, {5, 0, 40}, {1, 50, 40}, {4, 0, 40}};
  // Types 2 and 3 pick the second and third arguments; type 5 picks the fifth when it is non-zero,
  // and every other case picks the fourth.
  for (const Path& p : paths) EXPECT_EQ(selectCalibrationPath(p.type, 20, 30, 40, p.path5), p.want) << p.type;

  EXPECT_DOUBLE_EQ(calibration_tavo_getDutPower_old(0), -125.0);
  EXPECT_NEAR(calibration_tavo_getDutPower_old(8192), 5.0 / 0.0195 - 125.0, 1e-9);
  // Linear through (1, 10) and (2, 20), extrapolating to 30 at 3; when both abscissae are equal
  // the first ordinate, 10, is returned.
  EXPECT_DOUBLE_EQ(calibration_tavo_interpolate(1.5, 1, 10, 2, 20), 15.0);
  EXPECT_DOUBLE_EQ(calibration_tavo_interpolate(3, 1, 10, 2, 20), 30.0);
  EXPECT_DOUBLE_EQ(calibration_tavo_interpolate(3, 2, 10, 2, 20), 10.0);

  // The version is a global, so the test restores it for tests that run after it.
  const int saved = calibration_tavo_gainCalVersion;
  calibration_tavo_gainCalVersion = 1;
  EXPECT_EQ(calibration_tavo_hasMultiGainCalibration(), 1);
  calibration_tavo_gainCalVersion = 0;
  EXPECT_EQ(calibration_tavo_hasMultiGainCalibration(), 0);
  calibration_tavo_gainCalVersion = saved;
}

TEST(GeneratorCalibration, OlderGainRegionFillsTheBlocksOfItsIfPaths) {
  auto cal = std::make_unique<CalibrationTAVO>();
  CalibrationTAVO_resetRecord(cal.get());
  const char* text =
      "F;1e8;1e9\n"
      "1;0;0.5;1.5\n"
      "3;2;2.5;3.5\n"
      "2;5;4.5;5.5\n"
      "33008;1;2;3\n"
      "1;1;9;9\n";
  // Three rows are read, one for each IF path, until the row starting 33008, which ends the
  // region; IF paths 1, 3 and 2 fill blocks 0, 1 and 2.
  EXPECT_EQ(extractTAVOGainCalibration(cal.get(), text), 3);
  EXPECT_EQ(cal->gainOldCount, 2);
  EXPECT_DOUBLE_EQ(cal->gainOldFrequency[1], 1e9);
  EXPECT_DOUBLE_EQ(cal->gainOld[0][0][1], 1.5);
  EXPECT_DOUBLE_EQ(cal->gainOld[1][2][0], 2.5);  // IF path 3: block 1
  EXPECT_DOUBLE_EQ(cal->gainOld[2][5][1], 5.5);  // IF path 2: block 2
  EXPECT_DOUBLE_EQ(cal->gainOld[0][1][0], 0.0);  // the next region was not read
  // Stage 6 is refused, and so is a row with fewer values than the header has frequencies.
  EXPECT_EQ(extractTAVOGainCalibration(cal.get(), "F;1e8;1e9\n1;6;1;2\n"), -1);  // no stage 6
  EXPECT_EQ(extractTAVOGainCalibration(cal.get(), "F;1e8;1e9\n1;0;1\n"), -1);    // a point short
}

class GeneratorCalibrationFiles : public RootTest {
 protected:
  // The worked table with every region filled.
  std::unique_ptr<Calibration> full() {
    auto cal = worked();
    cal->extAttCount = 3;
    cal->extAttRefLevel = -5000;
    cal->peLimit = 18000;
    cal->alcAttMode = 2;
    cal->gainStagesInUse = 0x1F;
    cal->amPowerCount = 2;
    cal->amPower[0] = -6, cal->amPower[1] = -0.5f;
    for (int i = 0; i < 4; ++i) {
      for (int s = 0; s < 3; ++s) cal->extAttCorrection[s][i] = 7 * s - i;
      for (int z = 0; z < 4; ++z) cal->alcAttConfig[z][i] = static_cast<uint8_t>(0x80 | (z + i));
      for (int z = 0; z < 4; ++z) cal->gainStage[z][i] = static_cast<uint32_t>(z ^ i);
      for (int j = 0; j < 5; ++j) cal->stepAttB[i][j] = static_cast<int16_t>(-i * j);
      cal->amDepth[i] = static_cast<uint16_t>(100 * i);
      cal->amPrewVva[1][i] = static_cast<int16_t>(-3 * i);
      cal->amPrewAlc[0][i] = static_cast<int16_t>(i + 11);
    }
    cal->extAttNominal[0] = 0, cal->extAttNominal[1] = 10000, cal->extAttNominal[2] = 20000;
    return cal;
  }
  // Every field a file carries.
  static void expectSameTables(const Calibration& a, const Calibration& b, bool am, bool config) {
    EXPECT_EQ(a.frequencyCount, b.frequencyCount);
    EXPECT_EQ(a.powerCount, b.powerCount);
    EXPECT_EQ(a.extAttCount, b.extAttCount);
    for (int i = 0; i < a.frequencyCount; ++i) {
      EXPECT_EQ(a.frequency[i].whole, b.frequency[i].whole);
      EXPECT_EQ(0, std::memcmp(a.alcSetpoint[i], b.alcSetpoint[i], sizeof a.alcSetpoint[i])) << i;
      EXPECT_EQ(0, std::memcmp(a.stepAttA[i], b.stepAttA[i], sizeof a.stepAttA[i])) << i;
      EXPECT_EQ(0, std::memcmp(a.stepAttB[i], b.stepAttB[i], sizeof a.stepAttB[i])) << i;
      for (int s = 0; s < a.extAttCount; ++s) EXPECT_EQ(a.extAttCorrection[s][i], b.extAttCorrection[s][i]);
      for (int z = 0; config && z < 4; ++z) {
        EXPECT_EQ(a.alcAttConfig[z][i], b.alcAttConfig[z][i]);
        EXPECT_EQ(a.gainStage[z][i], b.gainStage[z][i]);
      }
      if (!am) continue;
      EXPECT_EQ(a.amDepth[i], b.amDepth[i]);
      for (int k = 0; k < a.amPowerCount; ++k) {
        EXPECT_EQ(a.amPrewVva[k][i], b.amPrewVva[k][i]);
        EXPECT_EQ(a.amPrewAlc[k][i], b.amPrewAlc[k][i]);
      }
    }
    for (int j = 0; j < a.powerCount; ++j) EXPECT_EQ(a.power[j], b.power[j]);
    for (int s = 0; s < a.extAttCount; ++s) EXPECT_EQ(a.extAttNominal[s], b.extAttNominal[s]);
  }
};

TEST_F(GeneratorCalibrationFiles, GeneratorFileRoundTrip) {
  auto cal = full();
  ASSERT_EQ(Csvtables_Cal2Csv(cal.get(), "/velmora/cust/gencal.csv"), 0);
  auto back = std::make_unique<Calibration>();
  // The flag is set before reading to show that the reader clears the whole record, not only the
  // fields the file fills.
  back->saturated = 1;  // the reader clears the record
  ASSERT_EQ(Csvtables_Csv2Cal(back.get(), "/velmora/cust/gencal.csv", CSV2CAL_MARKERS), 0);
  expectSameTables(*cal, *back, true, true);
  EXPECT_EQ(back->extAttRefLevel, -5000);
  EXPECT_EQ(back->peLimit, 18000);
  EXPECT_EQ(back->alcAttMode, 2);
  EXPECT_EQ(back->gainStagesInUse, 0x1Fu);
  EXPECT_EQ(back->amPowerCount, 2);
  EXPECT_EQ(back->amPower[1], -0.5f);
  EXPECT_EQ(back->saturated, 0);
  // What the reader leaves must still pass validation.
  EXPECT_EQ(Calibration_validate(back.get()), 0);
}

TEST_F(GeneratorCalibrationFiles, GeneratorReaderStartsInsideTheFirstOrSecondRegion) {
  auto cal = full();
  ASSERT_EQ(Csvtables_Cal2Csv(cal.get(), "/velmora/cust/gencal.csv"), 0);
  const std::string text = root.read("/velmora/cust/gencal.csv");
  // rfind at position 0 checks that the text starts with the header's marker line, six characters
  // with its newline.
  ASSERT_EQ(text.rfind("32512\n", 0), 0u);
  // Without the header's marker line.
  root.write("/velmora/cust/header.csv", text.substr(6));
  // The frequencies first, unmarked, the header after them.
  const size_t f = text.find("32513\n"), l = text.find("32514\n");
  // The body between the frequency marker and the next marker goes first without its marker, then
  // the header with its marker, then everything from the next marker on.
  root.write("/velmora/cust/freqs.csv", text.substr(f + 6, l - f - 6) + text.substr(0, f) + text.substr(l));
  struct Case {
    const char* path;
    int mode;
    int status;
  } cases[] = {
      {"/velmora/cust/header.csv", CSV2CAL_IN_HEADER, 0},
      {"/velmora/cust/freqs.csv", CSV2CAL_IN_FREQUENCIES, 0},
      {"/velmora/cust/header.csv", CSV2CAL_MARKERS, -2},  // data before any region
  };
  for (const Case& c : cases) {
    auto back = std::make_unique<Calibration>();
    // The same header-only file is accepted when the reader is told it starts in the header, and
    // refused with -2 in marker mode.
    EXPECT_EQ(Csvtables_Csv2Cal(back.get(), c.path, c.mode), c.status) << c.path << " " << c.mode;
    if (c.status == 0) expectSameTables(*cal, *back, true, true);
  }
}

TEST_F(GeneratorCalibrationFiles, GeneratorReaderRefusesBadFiles) {
  struct Case {
    const char* what;
    std::string text;
    int status;
  } cases[] = {
      {"a cell that is not an integer", "32512\n4;5;0;0;0;1;x;1\n", -2},
      {"more frequencies than a record holds", "32512\n3000;5;0;0;0;1;0;1\n", -3},
      {"a region too short", "32512\n2;2;0;0;0;1;0;0\n32513\n1;2\n32514\n0\n", -3},
  };
  for (const Case& c : cases) {
    root.write("/velmora/cust/bad.csv", c.text);
    auto back = std::make_unique<Calibration>();
    // A cell that is not an integer gives -2; a frequency count beyond the record and a region
    // shorter than the counts need give -3.
    EXPECT_EQ(Csvtables_Csv2Cal(back.get(), "/velmora/cust/bad.csv", CSV2CAL_MARKERS), c.status) << c.what;
  }
  auto back = std::make_unique<Calibration>();
  // A missing file gives -1, distinct from the codes for a bad file.
  EXPECT_EQ(Csvtables_Csv2Cal(back.get(), "/velmora/cust/missing.csv", CSV2CAL_MARKERS), -1);
}

TEST_F(GeneratorCalibrationFiles, EditionFileRoundTripWithItsCheckValue) {
  auto cal = full();
  uint16_t written = 0, read = 1;
  ASSERT_EQ(Csvtables_RudvexCal2Csv(cal.get(), "/velmora/cust/rudvex_calibration.csv", &written), 0);
  auto back = std::make_unique<Calibration>();
  ASSERT_EQ(Csvtables_RudvexCsv2Cal(back.get(), "/velmora/cust/rudvex_calibration.csv", &read), 0);
  // The check value the reader computes must equal the one the writer reported.
  EXPECT_EQ(read, written);
  expectSameTables(*cal, *back, false, false);
}

TEST_F(GeneratorCalibrationFiles, EditionCheckValueFoldsTheHalvesOfTheSum) {
  auto cal = std::make_unique<Calibration>();
  std::memset(cal.get(), 0, sizeof *cal);
  cal->frequencyCount = 2, cal->powerCount = 2;
  cal->frequency[0] = hz(1'000'000), cal->frequency[1] = hz(2'000'000);
  // Only level 1 is non-zero, so the sum stays small enough to trace by hand.
  cal->power[1] = 1;
  uint16_t check = 0;
  ASSERT_EQ(Csvtables_RudvexCal2Csv(cal.get(), "/velmora/cust/rudvex_calibration.csv", &check), 0);
  // Region numbers 1+2+3+4+5+6, counts 2+2, frequencies 3000000, the level
  // 1000 in its row and once in each of the three tables: 3004025 =
  // 0x2DD679, folded 0xD679 + 0x2D.
  EXPECT_EQ(check, 0xD679 + 0x2D);
}

TEST_F(GeneratorCalibrationFiles, OlderAnalyzerReaderResetsTheRecord) {
  auto cal = std::make_unique<CalibrationTAVO>();
  CalibrationTAVO_resetRecord(cal.get());
  cal->refPpm = 7.0;
  // A missing file returns -100 and leaves the record untouched, including the value set just
  // before.
  EXPECT_EQ(Csvtables_TAVO_Csv2Cal(cal.get(), "/velmora/dev/none.csv"), -100);
  EXPECT_EQ(cal->refPpm, 7.0);
  root.write("/velmora/dev/old.csv", "33001;1;2\n33002;1\n");
  EXPECT_EQ(Csvtables_TAVO_Csv2Cal(cal.get(), "/velmora/dev/old.csv"), 0);
  // A successful read resets the record first, so a field the file does not carry ends at 0.
  EXPECT_EQ(cal->refPpm, 0.0);
}

TEST(GeneratorCalibration, CellReaderFlagsAndEmptyRows) {
  const char* text = "12; -3 ;x;\n99";
  const char* p = text;
  int64_t v = 0;
  // Each call advances p past one cell and reports how it ended; spaces around a number, as in "
  // -3 ", are accepted.
  EXPECT_EQ(Csvtables_CsvCellToInt(&p, &v), CSV_CELL_END);
  EXPECT_EQ(v, 12);
  EXPECT_EQ(Csvtables_CsvCellToInt(&p, &v), CSV_CELL_END);
  EXPECT_EQ(v, -3);
  // A cell that is not a number still ends the cell, with the bad flag added.
  EXPECT_EQ(Csvtables_CsvCellToInt(&p, &v), CSV_CELL_END | CSV_CELL_BAD);
  // The empty cell before the newline reports the end of the line with a value of 0.
  EXPECT_EQ(Csvtables_CsvCellToInt(&p, &v), CSV_LINE_END);  // empty cell
  EXPECT_EQ(v, 0);
  // The last cell, with no separator after it, reports the end of the text and still yields 99.
  EXPECT_EQ(Csvtables_CsvCellToInt(&p, &v), CSV_TEXT_END);
  EXPECT_EQ(v, 99);
  // A row of only separators and whitespace counts as empty; one holding any value does not.
  EXPECT_TRUE(Csvtables_CsvIsemptyrow(" ; ;\t"));
  EXPECT_FALSE(Csvtables_CsvIsemptyrow(";0;"));
}
