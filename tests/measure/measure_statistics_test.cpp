/*
 * Checks the phase-noise statistics computed over a loaded trace: jitter, integral, RMS phase in
 * degrees and mrad, residual FM, the Allan deviation series, the test-set results and the
 * diagnostic texts. The fixture writes the offsets and the dBc/Hz trace into meas_data, and the
 * function range and the carrier into the PN config. Each test then calls the calculations with a
 * null device and compares the results with reference numbers. SetUp turns spur omission on and
 * empties the spur list, so spurs only count in a test that lists them.
 */
#include "measure/dsp/measure_statistics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "foundation/testset.h"
#include "measure/core/measure_config.h"
#include "measure/core/measure_data.h"
#include "measure/modes/pn_measure.h"
#include "tests/measure/measure_fixture.h"

namespace {

class StatisticsTest : public MeasureTest {
 protected:
  void SetUp() override {
    MeasureTest::SetUp();
    startEngine();
    configPNPtr->spurOmission = 1;
    meas_data.spurCount = 0;
  }
  void load(const std::vector<float>& f, const std::vector<float>& t, double start, double stop, double fc) {
    // The point count is taken from the frequency vector, so the trace passed in must be at least
    // as long.
    meas_data.points = int(f.size());
    std::copy(f.begin(), f.end(), meas_data.offsets);
    std::copy(t.begin(), t.end(), meas_data.resultTrace);
    configPNPtr->functionStart = start;
    configPNPtr->functionStop = stop;
    configPNPtr->carrierFrequency = fc;
  }
  // 51 points 100 Hz..10 MHz, 10 per decade, -20 dB per decade from -80.
  void loadVectorA() {
    std::vector<float> f, t;
    for (int i = 0; i <= 50; ++i) {
      // Ten points per decade on a log axis. For example, i = 10 gives 1 kHz at -100 dBc/Hz and i
      // = 50 gives 10 MHz at -180 dBc/Hz.
      f.push_back(float(100.0 * std::pow(10.0, i / 10.0)));
      t.push_back(float(-80 - 2 * i));
    }
    load(f, t, 1e3, 1e6, 1e9);
  }
  // 721 points 10 Hz..100 MHz; 1/f^2 at -100 dBc/Hz at 1 kHz over a floor.
  void loadVectorB(double start, double stop) {
    std::vector<float> f, t;
    for (int i = 0; i <= 720; ++i) {
      // i runs from 0 to 720, so the axis spans 10^1 to 10^8 Hz.
      const float x = float(std::pow(10.0, 1.0 + 7.0 * i / 720.0));
      f.push_back(x);
      // The 1/f^2 term is 1e-10 at 1 kHz, which is -100 dBc/Hz. It falls to the 1e-16 floor (-160
      // dBc/Hz) at 1 MHz, and the floor dominates above that.
      t.push_back(float(10.0 * std::log10(1e-10 * (1000.0 / x) * (1000.0 / x) + 1e-16)));
    }
    load(f, t, start, stop, 1e8);
  }
};

// The tolerance is relative to the wanted value, so a wanted value of zero would demand an exact
// match.
void expectRel(double got, double want, double rel) { EXPECT_NEAR(got, want, std::fabs(want) * rel) << want; }

TEST_F(StatisticsTest, WorkedVectorsGiveEveryType) {
  struct Case {
    const char* name;
    int vector;
    double start, stop;
    double jitter, integral, deg, mrad, fm;
  } const cases[] = {
      {"A 1k..1M", 0, 1e3, 1e6, 7.207221834117897e-14, -69.89134479751687, 25.945998602824428, 0.4528431033371348,
       12.847530529593087},
      {"B 10..10M", 1, 10, 1e7, 7.11886826918938e-12, -49.998483456944726, 256.27925769081764, 4.472916851271768,
       260.80978781805567},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Vector A always uses its fixed range of 1 kHz to 1 MHz. Only vector B takes the case's start
    // and stop.
    if (c.vector == 0) loadVectorA(); else loadVectorB(c.start, c.stop);
    expectRel(calculateStatistics(nullptr, STAT_JITTER), c.jitter, 1e-9);
    expectRel(calculateStatistics(nullptr, STAT_INTEGRAL), c.integral, 1e-9);
    expectRel(calculateStatistics(nullptr, STAT_RMS_DEG), c.deg, 1e-9);
    expectRel(calculateStatistics(nullptr, STAT_RMS_MRAD), c.mrad, 1e-9);
    expectRel(calculateStatistics(nullptr, STAT_RESIDUAL_FM), c.fm, 1e-9);
    // Any other type is the jitter; the getters scale it to fs.
    EXPECT_DOUBLE_EQ(calculateStatistics(nullptr, 9), calculateStatistics(nullptr, STAT_JITTER));
    // The jitter getter reports femtoseconds, hence the factor of 1e15 on the seconds from the
    // calculation.
    expectRel(pn_measure_getFunctionJitter(nullptr), c.jitter * 1e15, 1e-9);
    expectRel(pn_measure_getFunctionIntegral(nullptr), c.integral, 1e-9);
  }
}

TEST_F(StatisticsTest, NarrowRangeOfTheProfileAndItsAnalyticValue) {
  loadVectorB(1e3, 1e6);
  expectRel(calculateStatistics(nullptr, STAT_INTEGRAL), -70.02675089301471, 1e-9);
  expectRel(calculateStatistics(nullptr, STAT_JITTER), 7.095738219057902e-13, 1e-9);
  loadVectorB(10, 1e7);
  // The closed form is 1e-4*(1/10 - 1/1e7) from the slope plus 1e-16*(1e7 - 10) from the floor,
  // which gives -49.99957 dB. The 0.3 dB tolerance allows for integrating the sampled trace
  // instead.
  EXPECT_NEAR(calculateStatistics(nullptr, STAT_INTEGRAL), -49.99957, 0.3);
}

TEST_F(StatisticsTest, FlatTraceCountsAllButTheLastSegment) {
  std::vector<float> f, t;
  for (int i = 1; i <= 10; ++i) f.push_back(float(100 * i)), t.push_back(-100.0f);
  load(f, t, 1.0, 1e9, 1e8);
  // The trace has ten points 100 Hz apart at 1e-10 each. Eight of the nine 100 Hz segments count,
  // which gives 800 Hz of bandwidth.
  const double s = 1e-10 * 800.0;
  expectRel(calculateStatistics(nullptr, STAT_INTEGRAL), 10 * std::log10(s), 1e-9);
  // A start between two offsets drops the segment that holds it.
  configPNPtr->functionStart = 150.0;
  expectRel(calculateStatistics(nullptr, STAT_INTEGRAL), 10 * std::log10(1e-10 * 700.0), 1e-9);
  // Start above stop: nothing counts.
  configPNPtr->functionStart = 800.0;
  configPNPtr->functionStop = 300.0;
  // An empty range sums to zero, so the integral is 10*log10(0), which is -infinity, and the RMS
  // phase is 0.
  EXPECT_TRUE(std::isinf(calculateStatistics(nullptr, STAT_INTEGRAL)));
  EXPECT_EQ(calculateStatistics(nullptr, STAT_RMS_MRAD), 0.0);
  meas_data.points = 1;
  // With a single point there is no segment, and -1 is returned instead of a value.
  EXPECT_EQ(calculateStatistics(nullptr, STAT_INTEGRAL), -1.0);
}

TEST_F(StatisticsTest, ListedSpursAreAddedBackOnlyWhenOmissionIsOff) {
  std::vector<float> f, t;
  for (int i = 1; i <= 10; ++i) f.push_back(float(100 * i)), t.push_back(-100.0f);
  // In the counted case the expected sum removes 1 Hz of the floor at the spur's offset and adds
  // the spur's -60 dBc, which is 1e-6. A -95 dBc spur lies only 5 dB above the -100 dBc/Hz floor,
  // which is under the 10 dB threshold, so it is not added.
  struct Case {
    const char* name;
    int omission;
    float level;
    double s;
  } const cases[] = {
      {"counted spur", 0, -60.0f, 1e-10 * 799.0 + 1e-6},
      {"below the threshold", 0, -95.0f, 1e-10 * 800.0},
      {"omission on", 1, -60.0f, 1e-10 * 800.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    load(f, t, 1.0, 1e9, 1e8);
    configPNPtr->spurOmission = c.omission;
    configPNPtr->spurThreshold = 10.0;
    meas_data.spurCount = 1;
    meas_data.spurOffsets[0] = 450.0f;
    meas_data.spurLevels[0] = c.level;
    expectRel(calculateStatistics(nullptr, STAT_INTEGRAL), 10 * std::log10(c.s), 1e-9);
  }
}

TEST_F(StatisticsTest, AllanDeviationOverItsTauSeries) {
  struct Point {
    int k;
    double tau, sigma;
  };
  struct Case {
    const char* name;
    int vector;
    int count;
    std::vector<Point> points;
  } const cases[] = {
      {"A", 0, 73,
       {{0, 1e-6, 9.809654e-09},
        {10, 2.593742e-06, 6.436536e-09},
        {24, 9.849733e-06, 3.326486e-09},
        {48, 9.701723e-05, 1.066975e-09},
        {72, 9.555938e-04, 1.247725e-10}}},
      {"B", 1, 145,
       {{0, 1.0e-07, 1.274164e-06},
        {24, 9.849732e-07, 1.618442e-07},
        {48, 9.701724e-06, 3.513011e-08},
        {96, 9.412343e-04, 3.281429e-09},
        {144, 9.131595e-02, 1.262084e-10}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.vector == 0) loadVectorA(); else loadVectorB(10, 1e7);
    // A return of 0 means the series was computed. The getters below then hand out the arrays and
    // report their size in bytes.
    ASSERT_EQ(pn_measure_calculateAVariance(nullptr), 0);
    void* sigma = nullptr;
    void* tau = nullptr;
    EXPECT_EQ(pn_measure_getFunctionAVarianceSigma(nullptr, &sigma), c.count * 4);
    EXPECT_EQ(pn_measure_getFunctionAVarianceTau(nullptr, &tau), c.count * 4);
    for (const Point& p : c.points) {
      expectRel(static_cast<float*>(tau)[p.k], p.tau, 1e-5);
      expectRel(static_cast<float*>(sigma)[p.k], p.sigma, 1e-5);
    }
  }
  // Too few points: refused, the arrays kept.
  meas_data.points = 1;
  EXPECT_EQ(pn_measure_calculateAVariance(nullptr), MEAS_AVAR_NO_DATA);
  // The size reported is 145 floats because the arrays still hold case B's series.
  EXPECT_EQ(pn_measure_getFunctionAVarianceTau(nullptr, nullptr), 145 * 4);
}

TEST_F(StatisticsTest, TestSetIsEvaluatedAndKeepsTheSpotOffset) {
  loadVectorA();
  configPNPtr->spotOffset = 5000.0;
  // Results are stored in the order of the items: spot noise at 1 kHz, jitter in fs, integral,
  // carrier frequency, power and residual FM.
  const TestSetItem items[] = {{TESTSET_TYPE_SPOT, 1000.0}, {3, -1.0}, {4, -1.0}, {1, -1.0}, {2, -1.0},
                               {7, -1.0},                   {TESTSET_TYPE_END, -1.0}};
  ASSERT_EQ(configPN_setTestSetDefinition(nullptr, items), 0);
  insertTestSetOffsets(nullptr);
  insertTestSetPowerFreq(1, 1e9, 0, 5.0);
  // Vector A is at -100 dBc/Hz at 1 kHz, which is the value the spot item reads.
  EXPECT_NEAR(configPN.testSetResults[0], -100.0, 1e-4);
  expectRel(configPN.testSetResults[1], 72.07221834117897, 1e-9);
  expectRel(configPN.testSetResults[2], -69.89134479751687, 1e-9);
  EXPECT_EQ(configPN.testSetResults[3], 1e9);
  EXPECT_EQ(configPN.testSetResults[4], 0.0);  // power not valid
  expectRel(configPN.testSetResults[5], 12.847530529593087, 1e-9);
  // Evaluating a spot item at 1 kHz leaves the configured spot offset unchanged.
  EXPECT_EQ(configPNPtr->spotOffset, 5000.0);
  clearTestSet();
  for (int i = 0; i < 6; ++i) EXPECT_EQ(configPN.testSetResults[i], 0.0) << i;
}

TEST_F(StatisticsTest, DiagnosticTexts) {
  tFsearch = 0.5, tKphi = 1.25, tLock = 0.0, tGain = 2.0, tMeas = 10.0;
  char text[512];
  ASSERT_EQ(pn_measure_printPnTimes(nullptr, text, sizeof text), 0);
  // The times are set in seconds and printed as milliseconds with one decimal.
  EXPECT_STREQ(text, "500.0,1250.0,0.0,2000.0,10000.0");
  // A room one byte short of the text and its NUL does not fit.
  EXPECT_EQ(pn_measure_printPnTimes(nullptr, text, 31), -400);
  EXPECT_EQ(pn_measure_printPnTimes(nullptr, text, 32), 0);
  configPNPtr->carrierFrequency = 1e9;
  configPNPtr->kphiA = 4096.9;
  configPNPtr->kphiB = 8192.0;
  const int n = pn_measure_printPnMeasInfo(nullptr, text, sizeof text);
  const std::string info(text);
  EXPECT_EQ(n, int(info.size()));
  // The carrier is printed first, as whole hertz.
  EXPECT_EQ(info.rfind(" fC:1000000000\n", 0), 0u) << info;
  EXPECT_NE(info.find(" k:0.100/0.200\n"), std::string::npos) << info;
  EXPECT_NE(info.find(" t(f,k,l,g,m):500.0/1250.0/0.0/2000.0/10000.0\n"), std::string::npos) << info;
  // A short buffer is cut, not overrun.
  char small[8];
  // An 8-byte buffer holds seven characters and the terminating NUL, and the return value counts
  // only the characters written.
  EXPECT_EQ(pn_measure_printPnMeasInfo(nullptr, small, sizeof small), 7);
}

}  // namespace
