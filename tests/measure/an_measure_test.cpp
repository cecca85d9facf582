// The AM-noise steps on fake device entries: IF offsets from the dither
// table, the ALG 3C attenuation loop, the IF-gain choice of the
// autoscaling, and the FM conversion's prescaler and frequency terms.
#include <cmath>
#include <set>
#include <vector>

#include "foundation/device_fptrs.h"
#include "foundation/status_registers.h"
#include "measure/modes/an_measure.h"
#include "measure/modes/fn_measure.h"
#include "tests/measure/measure_fixture.h"

namespace {

// What the fakes saw.
struct Seen {
  int channel = 0;  // 1 A, 2 B
  std::vector<int> isOffset[3];
  double tune[3] = {};
  int attenuationIndex = -1;
  int autoscalings = 0;
  std::vector<int> stages;
  std::vector<float> thresholds;
  std::vector<int> lnaGains;
  bool preamp[5] = {};
  int dutPath = 0;
  double inputDbfs = 10.0;  // IF level at 0 dB of attenuation
  float amplitude = 0.3f;   // AM amplitude at 0 dB of IF gain (when inputDbfs is not used)
  bool byAttenuation = false;
  int fail = 0;
  uint32_t prescaler = 1;
};
Seen seen;

DeviceStatusRegisters regs;

class AnStepTest : public MeasureTest {
 protected:
  void SetUp() override {
    MeasureTest::SetUp();
    seen = Seen{};
    deviceStatusRegistersInit(&regs);
    startEngine();  // ALG 3C
    entries.set(Device_getStatusRegisters, +[](Device*) { return &regs; });
    entries.set(Device_selectPhaseNoiseAlgBoardA, +[](Device*) { return seen.channel = 1, 0; });
    entries.set(Device_selectPhaseNoiseAlgBoardB, +[](Device*) { return seen.channel = 2, 0; });
    entries.set(Device_setTuneOutputVoltage, +[](Device*, double v) { return seen.tune[seen.channel] = v, 0; });
    entries.set(Device_getFmSensitivity, +[](Device*) { return 2000.0; });
    entries.set(Device_getFdSamplingFreq, +[](Device*, int stage) { return stage == 0 ? 250e6 : 12.5e6; });
    entries.set(Device_setISFrequencyOffset, +[](Device*, int index, int hz) {
      seen.isOffset[index].push_back(hz);
      return 0;
    });
    entries.set(Device_getDutPath, +[](Device*) { return seen.dutPath; });
    entries.set(Device_enablePreamplifierIndex, +[](Device*, int i) { return seen.preamp[i] = true, 0; });
    entries.set(Device_disablePreamplifierIndex, +[](Device*, int i) { return seen.preamp[i] = false, 0; });
    entries.set(Device_setAttenuationIndexChannelAB, +[](Device*, int, int a, int) {
      seen.attenuationIndex = a;
      return 0;
    });
    entries.set(Device_setLnaGain, +[](Device*, int db) { return seen.lnaGains.push_back(db), 0; });
    // The IF level follows the attenuators or the IF gain, as the board's
    // statistics would.
    entries.set(Device_AMNoiseAutoscaling, +[](Device*, float* a, float* b, float* oa, float* ob, float* ma,
                                               float* mb, int stage, float threshold, float, float) {
      if (seen.fail) return seen.fail;
      if (*a != 0 || *b != 0) return 0;  // a re-application of the scales
      ++seen.autoscalings;
      seen.stages.push_back(stage);
      seen.thresholds.push_back(threshold);
      const int gain = seen.lnaGains.empty() ? 0 : seen.lnaGains.back();
      const float level = seen.byAttenuation
                              ? float(std::pow(10.0, (seen.inputDbfs - seen.attenuationIndex / 2.0) / 20.0))
                              : seen.amplitude * (gain == 24 ? 16.0f : gain == 12 ? 4.0f : 1.0f);
      *a = level;
      *b = level * 1.1f;
      *oa = *ob = 0;
      *ma = *mb = level * 1.05f;
      return 0;
    });
    entries.set(Device_captureFdSamplesAMNoise, +[](Device*, float threshold) {
      seen.thresholds.push_back(-threshold);  // negative marks a capture
      return 0;
    });
    entries.set(Device_getPrescaler, +[](Device*) { return seen.prescaler; });
    configPNPtr = &configAN.configPN;
    configAN.ifDitherMode = AN_IF_DITHER_OFF;
    configAN.pulse = 0;
    configAN.pulseGating = 0;
    configAN.dutyCycle = 1.0;
  }
  unsigned powerBits() { return statusregister_getCondition(&regs.questionablePower); }
};

TEST_F(AnStepTest, DitherTableOffsetsCompensateTheTuneVoltage) {
  const struct {
    double carrier;
    int signedSet;
    int a, b;
  } cases[] = {
      {1e9, 0, 50374945, 50463845},
      // Set 1 above the stage-0 sampling rate: both offsets turn negative.
      {1e9, 1, -51703900, -50355692},
      {100e6, 1, 51680888, 50336685},
      // Low carriers move the IF up by a base.
      {30e6, 0, 85374945, 85463845},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.carrier);
    configPNPtr->carrierFrequency = c.carrier;
    seen.isOffset[1].clear();
    seen.isOffset[2].clear();
    double outA = 0, outB = 0;
    an_measure_setIFFreqFromDitherTable(nullptr, AN_IF_DITHER_FIXED, 1, c.signedSet, &outA, &outB);
    EXPECT_EQ(table_row, 0);
    ASSERT_EQ(seen.isOffset[1].size(), 1u);
    ASSERT_EQ(seen.isOffset[2].size(), 1u);
    EXPECT_EQ(seen.isOffset[1][0], c.a);
    EXPECT_EQ(seen.isOffset[2][0], c.b);
    EXPECT_DOUBLE_EQ(seen.tune[1], AN_IF_dither_table[0][c.signedSet][2]);
    EXPECT_DOUBLE_EQ(seen.tune[2], AN_IF_dither_table[0][c.signedSet][3]);
    EXPECT_GT(outA, 0);
    EXPECT_NEAR(outA, std::fabs(c.a + 2000.0 * (seen.tune[1] - 7.0)), 1.0);
    EXPECT_NEAR(outB, std::fabs(c.b + 2000.0 * (seen.tune[2] - 7.0)), 1.0);
  }
}

TEST_F(AnStepTest, RandomDitherNeverRepeatsTheRow) {
  configPNPtr->carrierFrequency = 1e9;
  std::set<int> rows;
  for (int i = 0; i < 60; ++i) {
    const int before = table_row;
    an_measure_setIFFreqFromDitherTable(nullptr, AN_IF_DITHER_RANDOM, 1, 0, nullptr, nullptr);
    ASSERT_NE(table_row, before);
    ASSERT_GE(table_row, 0);
    ASSERT_LT(table_row, AN_IF_DITHER_ROWS);
    rows.insert(table_row);
    // Without a redraw the row stays.
    const int drawn = table_row;
    an_measure_setIFFreqFromDitherTable(nullptr, AN_IF_DITHER_RANDOM, 0, 1, nullptr, nullptr);
    ASSERT_EQ(table_row, drawn);
  }
  EXPECT_GT(rows.size(), 10u);
}

TEST_F(AnStepTest, Alg3CAttenuationBringsTheLevelToTheRowTarget) {
  seen.byAttenuation = true;
  const struct {
    double carrier, power;
    int path;
    double inputDbfs;
    int index;  // final attenuation x 2
    int autoscalings;
    bool p1, p2;
  } cases[] = {
      // Path 0 above 500 MHz: row 2, -9 - 4 dBFS. The level is the larger
      // channel, B at +0.83 dB: 31.5 dB reads -20.67, 23.83 dB the target.
      {700e6, 0, 0, 10, 47, 2, false, true},
      // Row 0 (-19 dBFS) with more than 5 dBm: the other preamplifier.
      {50e6, 6, 0, 10, 59, 2, true, false},
      {3e9, 0, 2, 10, 47, 2, false, true},
      // Beyond the last row's limit the last row holds: -14 - 4.
      {60e9, 0, 2, 10, 57, 2, false, true},
      // Too weak for any attenuation: the least, after four passes.
      {700e6, 0, 0, -30, 1, 4, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.carrier);
    configPNPtr->carrierFrequency = c.carrier;
    configPNPtr->carrierPower = c.power;
    seen.dutPath = c.path;
    seen.inputDbfs = c.inputDbfs;
    seen.autoscalings = 0;
    EXPECT_EQ(an_measure_adjustInputAttenuation_Analog3C(nullptr, 3, 0, 1.0), 0);
    EXPECT_EQ(seen.attenuationIndex, c.index);
    EXPECT_EQ(seen.autoscalings, c.autoscalings);
    EXPECT_EQ(seen.preamp[1], c.p1);
    EXPECT_EQ(seen.preamp[2], c.p2);
    EXPECT_TRUE(seen.preamp[3]);
    EXPECT_FALSE(seen.preamp[4]);
  }
  // The prescaler path has no attenuator: only preamplifier 3, by power.
  seen.dutPath = 4;
  seen.autoscalings = 0;
  for (double power : {0.0, 0.5}) {
    configPNPtr->carrierPower = power;
    EXPECT_EQ(an_measure_adjustInputAttenuation_Analog3C(nullptr, 3, 0, 1.0), 0);
    EXPECT_EQ(seen.preamp[3], power <= 0.0) << power;
    EXPECT_FALSE(seen.preamp[1] || seen.preamp[2] || seen.preamp[4]);
  }
  EXPECT_EQ(seen.autoscalings, 0);
  seen.dutPath = 0;
  seen.fail = -222;
  EXPECT_EQ(an_measure_adjustInputAttenuation_Analog3C(nullptr, 3, 0, 1.0), -222);
}

// The IF gain follows the first pass's level; the level of the pass that
// measured with it scales the trace.
TEST_F(AnStepTest, AutoscalingChoosesTheIfGainFromTheFirstPass) {
  seen.byAttenuation = false;
  seen.inputDbfs = 0;  // the 3C loop ends at once
  configPNPtr->carrierFrequency = 700e6;
  configPNPtr->iterations = 1;
  meas_data.stages.repeat = 1;
  const struct {
    float amplitude;
    std::vector<int> gains;  // after the initial 0
    unsigned low;
  } cases[] = {
      {0.3f, {}, 0},
      {0.1f, {12}, 0},  // m + o below 0.1775
      {0.04f, {24}, 0},
      {0.005f, {24}, QUESTIONABLE_POWER_LOW},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.amplitude);
    statusregister_clearCondition(&regs.questionablePower, QUESTIONABLE_POWER_LOW);
    seen.amplitude = c.amplitude;
    seen.lnaGains.clear();
    seen.autoscalings = 0;
    ASSERT_EQ(measureAmplitudeNoise(nullptr), 0);
    ASSERT_FALSE(seen.lnaGains.empty());
    EXPECT_EQ(std::vector<int>(seen.lnaGains.begin() + 1, seen.lnaGains.end()), c.gains);
    EXPECT_EQ(powerBits() & QUESTIONABLE_POWER_LOW, c.low);
  }
}

TEST_F(AnStepTest, PulseRateSetsTheStageAndGatingTheThreshold) {
  configPNPtr->carrierFrequency = 700e6;
  configPNPtr->iterations = 1;
  meas_data.stages.repeat = 1;
  configAN.pulse = 1;
  configAN.pulseGating = 1;
  configAN.dutyCycle = 0.5;
  configAN.pulseRate = 10e3;
  seen.amplitude = 0.1f;  // m = 0.11 / 0.5: no gain change
  ASSERT_EQ(measureAmplitudeNoise(nullptr), 0);
  ASSERT_GE(seen.stages.size(), 3u);
  for (int stage : seen.stages) EXPECT_EQ(stage, 5);
  // Pass 0 measures ungated, pass 1 at 0.25 m, pass 2 at 0.75 m; the capture
  // uses the last threshold.
  const float m = 0.11f / 0.5f;
  const size_t n = seen.thresholds.size();
  ASSERT_GE(n, 4u);
  EXPECT_FLOAT_EQ(seen.thresholds[n - 3], 0.25f * m);
  EXPECT_FLOAT_EQ(seen.thresholds[n - 2], 0.75f * m);
  EXPECT_FLOAT_EQ(seen.thresholds[n - 1], -0.75f * m);
}

TEST_F(AnStepTest, FmConversionAddsTheFrequencyAndPrescalerTerms) {
  meas_data.points = 2;
  meas_data.offsets[0] = 1e3f;
  meas_data.offsets[1] = 250e6f;
  float trace[2][2];
  for (int p : {1, 4}) {
    seen.prescaler = p;
    for (int j = 0; j < 2; ++j) {
      meas_data.prelimMagnitude[j] = meas_data.prelimImag[j] = 0;
      meas_data.accum1Re[j] = 1e-20;
      meas_data.accum1Im[j] = 1e-23;
    }
    fn_calcOutputArrays(nullptr, AN_IF_DITHER_OFF, 0, 0, 250e6);
    trace[p == 4][0] = meas_data.resultTrace[0];
    trace[p == 4][1] = meas_data.resultTrace[1];
  }
  // An offset equal to fs0 adds only the prescaler term less 9.03 dB.
  EXPECT_NEAR(trace[0][1], -200.0 - 9.03, 1e-3);
  EXPECT_NEAR(trace[0][0], -200.0 + 20 * std::log10(250e6 / 1e3) - 9.03, 1e-3);
  for (int j = 0; j < 2; ++j) EXPECT_NEAR(trace[1][j] - trace[0][j], 12.0412, 1e-3);
}

}  // namespace
