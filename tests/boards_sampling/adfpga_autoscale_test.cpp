// AM- and FM-noise autoscaling and the signal statistics against the
// simulated sampling board: the worked cases, convergence on the model,
// time-outs and the refusals.
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "foundation/printd.h"
#include "foundation/status_registers.h"
#include "foundation/vlmem.h"
#include "sim/sampling/sampling_stats.h"
#include "tests/boards_sampling/adfpga_fixture.h"

namespace {

// Packs six floats into 24 bytes, writing each float's bit pattern low byte first. As the tests
// read them back, the six are A mean, A minimum, A maximum, B mean, B minimum and B maximum.
std::vector<uint8_t> record(std::array<float, 6> v) {
  std::vector<uint8_t> out;
  for (float f : v) {
    const uint32_t w = std::bit_cast<uint32_t>(f);
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(w >> (8 * i)));
  }
  return out;
}

// Every test calls boot with its own board version, so SetUp is left empty and the base fixture's
// setup is skipped.
class AdfpgaAutoscale : public AdfpgaTest {
 protected:
  void SetUp() override {}
  // Debug output is switched off and any running acquisition is aborted before the base teardown.
  void TearDown() override {
    debugEnabled = 0;
    TAVO_ADFPGA_abort(&rec);
    AdfpgaTest::TearDown();
  }
  // The text of every command the board received, in sending order.
  std::vector<std::string> commands() const {
    std::vector<std::string> out;
    for (const SamplingCommandLog& c : sb.commands()) out.push_back(c.text);
    return out;
  }
  // The commands sent, without the statistics requests.
  std::vector<std::string> settings() const {
    std::vector<std::string> out;
    // rfind(prefix, 0) == 0 is a prefix test, so every command beginning with "bfifo" is dropped.
    for (const std::string& c : commands())
      if (c.rfind("bfifo", 0) != 0) out.push_back(c);
    return out;
  }
  int count(const std::string& prefix) const {
    int n = 0;
    // Counts commands beginning with the prefix, so "filt1" counts all of stage 1's filter
    // settings.
    for (const std::string& c : commands()) n += c.rfind(prefix, 0) == 0;
    return n;
  }
  void source(std::array<SamplingStatsSignal, 2> channels) {
    // Replaces any scripted answers with a producer computed from the two channel signals.
    sb.setProducer(SamplingData::Statistics, sim_statsProducer(sim_statsTestSource(channels)));
  }
  // Turns debug on for target 0 and returns what run printed to stdout; TearDown turns debug off
  // again.
  std::string debugOf(const std::function<void()>& run) {
    debugEnabled = 1;
    debugTarget = 0;
    testing::internal::CaptureStdout();
    run();
    return testing::internal::GetCapturedStdout();
  }

};

// ---- FM-noise autoscaling

TEST_F(AdfpgaAutoscale, FmAutomaticWorkedCaseLevelsOffsetsAndCorrections) {
  // Version 3 is the oldest board that autoscaling accepts; versions 0 to 2 are refused further
  // down.
  boot(3);
  TAVO_ADFPGA_setFdChannelCrosscorrelation(&rec);
  // Per stage: the first look (means to remove), the second (peaks 0.0015,
  // 0.005, 0.05 give m = 0.003, 0.01, 0.1), then the closing look at stage 2.
  sb.setProducer(SamplingData::Statistics,
                 SamplingBoard::scripted({
                     record({0.25f, 0.2f, 0.3f, -0.125f, -0.2f, 0.0f}),
                     record({0.0f, -0.001f, 0.0015f, 0.0f, -0.0005f, 0.0012f}),
                     record({0.13114f, 0.1f, 0.2f, -0.26228f, -0.3f, -0.2f}),
                     record({0.0f, -0.005f, 0.004f, 0.0f, -0.001f, 0.001f}),
                     record({0.68791f, 0.6f, 0.7f, 0.0f, -0.1f, 0.1f}),
                     record({0.0f, -0.01f, 0.01f, 0.0f, -0.05f, 0.02f}),
                     record({0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}),
                 }));
  double offsetA = 0.0, offsetB = 0.0;
  int rc = 1;
  // The seven scripted answers are used in order: two looks each for stages 0 to 2, then one
  // closing look.
  const std::string debug = debugOf([&] { rc = TAVO_ADFPGA_FMNoiseAutoscaling(&rec, &offsetA, &offsetB); });
  ASSERT_EQ(rc, 0);
  // Stage 0's first-look means are handed back as the offsets, and their negations are sent as
  // filt0ao and filt0bo.
  EXPECT_DOUBLE_EQ(offsetA, 0.25);
  EXPECT_DOUBLE_EQ(offsetB, -0.125);
  // m = 0.003, 0.01 and 0.1 give levels 4, 3 and 1. The stage 1 and stage 2 offsets are not the
  // plain negated means of their first looks.
  EXPECT_EQ(settings(), (std::vector<std::string>{
                            "muxr", "muxsf", "muxe", "muxax0", "muxbx0",
                            "filt0ao-0.250000", "filt0bo0.125000", "filt0al4", "filt0bl4",
                            "filt1ao-0.100000", "filt1bo0.200000", "filt1al3", "filt1bl3",
                            "filt2ao-0.100000", "filt2bo-0.000000", "filt2al1", "filt2bl1",
                        }));
  EXPECT_EQ(commands().back(), "bfifo2m100") << "the closing look at stage 2";
  // Each stage's correction is the previous one times 4^(−2·level). That gives 2^−16 at stage 0,
  // 2^−16 × 2^−12 = 2^−28 at stage 1 and 2^−28 × 2^−4 = 2^−32 at stage 2, and the later stages
  // keep 2^−32.
  const double expected[TAVO_ADFPGA_STAGES] = {std::ldexp(1.0, -16), std::ldexp(1.0, -28), std::ldexp(1.0, -32),
                                               std::ldexp(1.0, -32), std::ldexp(1.0, -32), std::ldexp(1.0, -32),
                                               std::ldexp(1.0, -32), std::ldexp(1.0, -32), std::ldexp(1.0, -32)};
  for (int i = 0; i < TAVO_ADFPGA_STAGES; ++i)
    EXPECT_DOUBLE_EQ(TAVO_ADFPGA_getScalingCorrection(&rec, i), expected[i]) << "stage " << i;
  // The printed scaling is 4^level, 256 for level 4 and 64 for level 3, and the correction is its
  // inverse square: 1 / 256² = 2^−16.
  EXPECT_NE(debug.find("stage0 scaling 256.000000\nstage1 scaling 64.000000\n"), std::string::npos) << debug;
  EXPECT_NE(debug.find("stage2 scaling 4.000000\n"), std::string::npos) << debug;
}

// m = 2 × peak picks the level: below 2^−8 it is level 4, from 2^−8 level 3, from 2^−6 level 2,
// from 2^−4 level 1 and from 2^−2 level 0. A value exactly on a bound takes the lower level:
// 0.001953125 gives m = 2^−8 and level 3.
TEST_F(AdfpgaAutoscale, FmGainLevelBoundsBelongToTheLowerLevel) {
  const struct {
    float peak;  // largest magnitude; m is twice it
    int level;
    double factor;
  } cases[] = {{0.0019f, 4, std::ldexp(1.0, -16)}, {0.001953125f, 3, std::ldexp(1.0, -12)},
               {0.0078125f, 2, std::ldexp(1.0, -8)},  {0.03125f, 1, std::ldexp(1.0, -4)},
               {0.125f, 0, 1.0},                      {0.9f, 0, 1.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.peak);
    boot(3);
    const auto quiet = record({0, 0, 0, 0, 0, 0});
    // The peak is on channel B's minimum; stages 1 and 2 see nothing.
    sb.setProducer(SamplingData::Statistics,
                   SamplingBoard::scripted({quiet, record({0, 0, 0, 0, -c.peak, 0}), quiet, quiet, quiet, quiet, quiet}));
    double offsetA = 0, offsetB = 0;
    ASSERT_EQ(TAVO_ADFPGA_FMNoiseAutoscaling(&rec, &offsetA, &offsetB), 0);
    EXPECT_EQ(count("filt0al" + std::to_string(c.level)), 1);
    EXPECT_DOUBLE_EQ(rec.scalingCorrection[0], c.factor);
    // Stage 1 sees m = 0, so it takes level 4 and multiplies the correction by 4^−8 = 2^−16.
    EXPECT_DOUBLE_EQ(rec.scalingCorrection[1], c.factor * std::ldexp(1.0, -16));
  }
}

struct ConvergeCase {
  const char* name;
  SamplingStatsSignal a, b;
};

// Each signal pair is autoscaled twice on the statistics model and then measured stage by stage,
// and both runs must give the same corrections.
TEST_F(AdfpgaAutoscale, FmAutomaticConvergesOnTheModelAndRepeats) {
  const ConvergeCase cases[] = {
      {"small offsets, tiny swing", {0.02, 0.0004, 0, 0, 1}, {-0.01, 0.0003, 0, 0, 1}},
      {"large offset on A only", {0.4, 0.01, 0, 0, 1}, {0.0, 0.002, 0, 0, 1}},
      {"swing already large", {-0.1, 0.3, 0, 0, 1}, {0.05, 0.2, 0, 0, 1}},
  };
  for (const ConvergeCase& c : cases) {
    SCOPED_TRACE(c.name);
    boot(3);
    source({c.a, c.b});
    std::vector<double> first;
    for (int run = 0; run < 2; ++run) {
      double offsetA = 0.0, offsetB = 0.0;
      ASSERT_EQ(TAVO_ADFPGA_FMNoiseAutoscaling(&rec, &offsetA, &offsetB), 0);
      // The offsets handed back equal each channel's dc.
      EXPECT_NEAR(offsetA, c.a.dc, 1e-6);
      EXPECT_NEAR(offsetB, c.b.dc, 1e-6);
      const SamplingState s = sb.state();
      double product = 1.0;
      for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        float m[6];
        // Reading a stage's statistics after autoscaling shows its remaining means and extremes.
        ASSERT_EQ(TAVO_ADFPGA_2_getSignalStatistics(&rec, i, &m[0], &m[1], &m[2], &m[3], &m[4], &m[5]), 0);
        EXPECT_NEAR(m[0], 0.0, 1e-4);
        EXPECT_NEAR(m[3], 0.0, 1e-4);
        // Twice the largest magnitude, the same m the level choice uses.
        const double peak = 2.0 * std::max({std::fabs(m[1]), std::fabs(m[2]), std::fabs(m[4]), std::fabs(m[5])});
        const int level = s.filtLevel[i][0];
        EXPECT_EQ(s.filtLevel[i][1], level);
        EXPECT_LT(peak, 1.0) << "level " << level << " overdrives";
        // Only level 4, the highest level the bounds use, may leave the peak below 0.25.
        if (level < 4) {
          EXPECT_GE(peak, 0.25) << "level " << level << " leaves range unused";
        }
        // A running product of 4^(−2·level) over the stages, as in the worked case.
        product *= std::pow(4.0, -2.0 * level);
        EXPECT_DOUBLE_EQ(TAVO_ADFPGA_getScalingCorrection(&rec, i), product);
      }
      std::vector<double> corrections(rec.scalingCorrection, rec.scalingCorrection + TAVO_ADFPGA_STAGES);
      if (run == 0)
        first = corrections;
      else
        EXPECT_EQ(corrections, first) << "a second run starts from the corrections and filters anew";
    }
  }
}

// In channel-A-only mode only stage 0 is set, at level 3, and the offsets passed in come back
// untouched.
TEST_F(AdfpgaAutoscale, FmFixedModeSetsStageZeroOnly) {
  boot(3);
  TAVO_ADFPGA_setFdChannelAOnly(&rec);
  source({SamplingStatsSignal{0.01, 0.001, 0, 0, 1}, SamplingStatsSignal{0.01, 0.001, 0, 0, 1}});
  // This stale value must be overwritten, since every stage ends at 1/4096.
  rec.scalingCorrection[4] = 7.0;  // left over from an earlier run
  double offsetA = 1000.0, offsetB = -500.0;
  int rc = 1;
  const std::string debug = debugOf([&] { rc = TAVO_ADFPGA_FMNoiseAutoscaling(&rec, &offsetA, &offsetB); });
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(offsetA, 1000.0);
  EXPECT_EQ(offsetB, -500.0);
  EXPECT_EQ(settings(), (std::vector<std::string>{"muxr", "muxsf", "muxe", "muxax0", "muxbx1", "filt0ao-0.000008",
                                                  "filt0bo0.000004", "filt0al3", "filt0bl3"}));
  // Two looks at stage 0, then a closing look at stage 2.
  EXPECT_EQ(count("bfifo0m100"), 2);
  EXPECT_EQ(commands().back(), "bfifo2m100");
  // Level 3 gives 4^−6 = 2^−12 = 1/4096, copied to all nine stages.
  for (int i = 0; i < TAVO_ADFPGA_STAGES; ++i) EXPECT_DOUBLE_EQ(rec.scalingCorrection[i], 1.0 / 4096.0) << i;
  EXPECT_NE(debug.find("############################ fixed scaling\n"), std::string::npos);
  EXPECT_NE(debug.find("fpgaCommands: filt0ao-0.000008,filt0bo0.000004\n"), std::string::npos) << debug;
  EXPECT_NE(debug.find("stage0 scaling 64.000000\n"), std::string::npos);
}

// After stage 0's two looks the script runs dry, so stage 1's first request times out and the call
// returns -365.
TEST_F(AdfpgaAutoscale, StatisticsTimeOutStopsTheStepsLogsAndKeepsTheCorrectionsSoFar) {
  boot(3);
  // Stage 0 answers both looks; stage 1's first look never comes.
  sb.setProducer(SamplingData::Statistics, SamplingBoard::scripted({
                                               record({0.1f, 0.09f, 0.11f, 0.1f, 0.09f, 0.11f}),
                                               record({0.0f, -0.01f, 0.01f, 0.0f, -0.01f, 0.01f}),
                                           }));
  double offsetA = 0.0, offsetB = 0.0;
  EXPECT_EQ(TAVO_ADFPGA_FMNoiseAutoscaling(&rec, &offsetA, &offsetB), -365);
  EXPECT_EQ(commands().back(), "bfifo1m100") << "nothing after the failed look";
  EXPECT_EQ(count("filt1"), 0);
  // m = 0.02: level 2 at stage 0, carried by every later stage.
  for (int i = 0; i < TAVO_ADFPGA_STAGES; ++i) EXPECT_DOUBLE_EQ(rec.scalingCorrection[i], 1.0 / 256.0) << i;
  // The time-out is written to the FPGA log file, prefixed by the function name and followed by an
  // empty line.
  EXPECT_EQ(root.read("/velmora/temp/fpgalog"),
            "TAVO_ADFPGA_2_getSignalStatistics(): FPGA data reception timed out\n"
            "TAVO_ADFPGA_2_getSignalStatistics(): Command bfifo1m125, tmo_us 2000\n\n");
}

// The time-out is 2000 µs up to stage 3 and grows tenfold per stage above it, so stage 8 waits
// 2000 × 10^5 µs = 2e8 µs.
TEST_F(AdfpgaAutoscale, StatisticsTimeOutGrowsTenfoldPerStageAboveThree) {
  const struct {
    int stage;
    uint64_t us;
  } cases[] = {{0, 2000}, {3, 2000}, {4, 20000}, {5, 200000}, {8, 200000000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stage);
    boot(3);
    // With no producer nothing ever answers, so every call runs to its time-out.
    sb.setProducer(SamplingData::Statistics, nullptr);
    const uint64_t t0 = platform_clock_ns();
    float mean = 1.0f;
    EXPECT_EQ(TAVO_ADFPGA_2_getSignalStatistics(&rec, c.stage, &mean, nullptr, nullptr, nullptr, nullptr, nullptr),
              -365);
    // On the virtual clock the wait costs exactly the armed time-out.
    EXPECT_EQ(platform_clock_ns() - t0, c.us * 1000u);
    EXPECT_EQ(mean, 1.0f) << "nothing handed out";
    EXPECT_EQ(commands(), std::vector<std::string>{"bfifo" + std::to_string(c.stage) + "m100"});
    bool armed = false;
    for (const SamplingDeviceCall& d : sb.deviceCalls())
      if (d.op == SamplingDeviceCall::Ioctl && d.request == TAVO_ADFPGA_SSC_TIMEOUT) armed = d.value == c.us;
    EXPECT_TRUE(armed);
  }
}

// Stages outside 0 to 8 are refused with -222 before any command or device call.
TEST_F(AdfpgaAutoscale, StatisticsRefuseAStageBeyondTheFifos) {
  boot(3);
  float mean = 0;
  for (int stage : {-1, 9, 0x7fffffff})
    EXPECT_EQ(TAVO_ADFPGA_2_getSignalStatistics(&rec, stage, &mean, nullptr, nullptr, nullptr, nullptr, nullptr), -222);
  EXPECT_TRUE(commands().empty());
  EXPECT_TRUE(sb.deviceCalls().empty());
}

TEST_F(AdfpgaAutoscale, MeanAndMaxAmplitudeReadStageThree) {
  boot(3);
  source({SamplingStatsSignal{0.2, 0.1, 0, 0, 1}, SamplingStatsSignal{-0.1, 0.02, 0, 0, 1}});
  TAVO_ADFPGA_fpgaCommandsImmediate(&rec, "filt3al1");  // only channel A's stage 3 gains x4
  float meanA = 0, meanB = 0, maxA = 0, maxB = 0;
  ASSERT_EQ(TAVO_ADFPGA_2_getMeanAmplitude(&rec, &meanA, &meanB), 0);
  ASSERT_EQ(TAVO_ADFPGA_2_getMaxAmplitude(&rec, &maxA, &maxB), 0);
  // Stage 3's gain of 4 on A makes its mean 0.2 × 4 = 0.8; B stays at gain 1.
  EXPECT_FLOAT_EQ(meanA, 0.8f);
  EXPECT_FLOAT_EQ(meanB, -0.1f);
  // The expected maxima are the first two signal fields summed and then multiplied by the gain.
  // For A that is (0.2 + 0.1) × 4 = 1.2, held at 1; for B it is −0.1 + 0.02 = −0.08.
  EXPECT_FLOAT_EQ(maxA, 1.0f) << "clipped at full scale";
  EXPECT_FLOAT_EQ(maxB, -0.08f);
  // Both readers fetch stage 3, one request each.
  EXPECT_EQ(count("bfifo3m100"), 2);
}

// ---- AM-noise autoscaling

TEST_F(AdfpgaAutoscale, AmScalesTheLargerChannelDownAndItsOffset) {
  // The channel with the larger mean is scaled by smaller / larger, and its offset is scaled with
  // it; the other channel's scale is 1, and equal means leave both at 1. In the last row, with
  // offset B at 0, neither offset command is sent.
  const struct {
    float meanA, meanB, offsetA, offsetB;
    std::vector<std::string> sent;
  } cases[] = {
      {0.5f, 0.25f, 0.2f, 0.4f, {"muxas0.500000", "muxbs1.000000", "filt0ao0.100000", "filt0bo0.400000", "muxd"}},
      {0.25f, 0.5f, 0.2f, 0.4f, {"muxas1.000000", "muxbs0.500000", "filt0ao0.200000", "filt0bo0.200000", "muxd"}},
      {0.3f, 0.3f, -0.1f, 0.1f, {"muxas1.000000", "muxbs1.000000", "filt0ao-0.100000", "filt0bo0.100000", "muxd"}},
      {0.5f, 0.25f, 0.2f, 0.0f, {"muxas0.500000", "muxbs1.000000", "muxd"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.meanA << " " << c.meanB);
    boot(3);
    float meanA = c.meanA, meanB = c.meanB;
    // With the means supplied, no statistics are fetched; the call is given stage 3 and no gating.
    EXPECT_EQ(TAVO_ADFPGA_AMNoiseAutoscaling(&rec, &meanA, &meanB, nullptr, nullptr, nullptr, nullptr, 3, 0.0f,
                                             c.offsetA, c.offsetB),
              0);
    EXPECT_EQ(commands(), c.sent) << "means given: no statistics";
  }
}

TEST_F(AdfpgaAutoscale, AmMeasuresOnTheModelWithAndWithoutPulseGating) {
  // A pulsed carrier on for 40 % of the time; A's envelope twice B's.
  const SamplingStatsSignal a{0.05, 0.01, 0.4, 0.02, 0.4};
  const SamplingStatsSignal b{-0.03, 0.01, 0.2, 0.01, 0.4};
  // Ungated, the means are 0.4 × 0.4 = 0.16 and 0.2 × 0.4 = 0.08 of the pulse levels 0.4 and 0.2;
  // gated, they read the pulse levels themselves.
  const struct {
    float gating;
    float meanA, meanB;
  } cases[] = {{0.0f, 0.16f, 0.08f}, {0.05f, 0.4f, 0.2f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gating);
    boot(3);
    source({a, b});
    TAVO_ADFPGA_setFdChannelBOnly(&rec);
    float meanA = 0, meanB = 0, preA = 0, preB = 0, maxA = 0, maxB = 0;
    int rc = 1;
    const std::string debug = debugOf([&] {
      rc = TAVO_ADFPGA_AMNoiseAutoscaling(&rec, &meanA, &meanB, &preA, &preB, &maxA, &maxB, 2, c.gating, 0.0f, 0.0f);
    });
    ASSERT_EQ(rc, 0);
    // The pre-scaling means come from the first stage-2 look and equal each signal's dc.
    EXPECT_FLOAT_EQ(preA, 0.05f);
    EXPECT_FLOAT_EQ(preB, -0.03f);
    EXPECT_FLOAT_EQ(meanA, c.meanA);
    EXPECT_FLOAT_EQ(meanB, c.meanB);
    // The maxima are the third and fourth signal fields summed: 0.4 + 0.02 and 0.2 + 0.01.
    EXPECT_FLOAT_EQ(maxA, 0.42f);
    EXPECT_FLOAT_EQ(maxB, 0.21f);
    std::vector<std::string> expected{"muxr", "muxax1", "muxbx0", "bfifo2m100", "muxd", "muxsa"};
    // Gating adds its two commands between the mode switch and the second stage-2 look.
    if (c.gating > 0) expected.insert(expected.end(), {"muxme", "muxmt0.050000"});
    // A is twice B, so A is scaled by 0.5; zero offsets send no filt0 commands.
    expected.insert(expected.end(), {"bfifo2m100", "muxd", "muxas0.500000", "muxbs1.000000", "muxd"});
    EXPECT_EQ(commands(), expected);
    EXPECT_EQ(debug.find("pulse Gating") != std::string::npos, c.gating > 0) << debug;
    // The model now sees equal channels on the AM path.
    float sa = 0, sb2 = 0;
    // Stage 2 statistics read after scaling show the same mean on both channels.
    ASSERT_EQ(TAVO_ADFPGA_2_getSignalStatistics(&rec, 2, &sa, nullptr, nullptr, &sb2, nullptr, nullptr), 0);
    EXPECT_FLOAT_EQ(sa, sb2);
  }
}

TEST_F(AdfpgaAutoscale, AmRefusesMeansWithoutAUsableScaleAndSendsNoScale) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    float meanA, meanB;
  } cases[] = {{0.5f, 0.0f}, {0.0f, 0.5f}, {-0.1f, 0.2f}, {0.2f, -0.1f}, {nan, 0.3f}, {0.3f, inf}};
  // Zero, negative, NaN and infinite means from the caller are refused with -200 before anything
  // is sent.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.meanA << " " << c.meanB);
    boot(3);
    float meanA = c.meanA, meanB = c.meanB;
    EXPECT_EQ(
        TAVO_ADFPGA_AMNoiseAutoscaling(&rec, &meanA, &meanB, nullptr, nullptr, nullptr, nullptr, 3, 0.0f, 0.2f, 0.2f),
        -200);
    EXPECT_TRUE(commands().empty());
  }
  // Measured means of 0 (no signal on the model): measured, but no scale.
  boot(3);
  float meanA = 0, meanB = 0, preA = 0, preB = 0, maxA = 0, maxB = 0;
  // Means of 0 with every output supplied make the call measure. Without a source installed the
  // measured means stay 0, so the call still refuses, after two stage-3 looks and without any
  // scale or offset command.
  EXPECT_EQ(TAVO_ADFPGA_AMNoiseAutoscaling(&rec, &meanA, &meanB, &preA, &preB, &maxA, &maxB, 3, 0.0f, 0.2f, 0.2f),
            -200);
  EXPECT_EQ(count("bfifo3m100"), 2);
  EXPECT_EQ(count("muxas"), 0);
  EXPECT_EQ(count("filt0"), 0);
}

TEST_F(AdfpgaAutoscale, AmMissingPointersAreRefusedBeforeAnything) {
  boot(3);
  float m = 0, x = 0;
  // A null mean pointer is refused outright.
  EXPECT_EQ(TAVO_ADFPGA_AMNoiseAutoscaling(&rec, nullptr, &m, &x, &x, &x, &x, 3, 0, 0, 0), -200);
  EXPECT_EQ(TAVO_ADFPGA_AMNoiseAutoscaling(&rec, &m, nullptr, &x, &x, &x, &x, 3, 0, 0, 0), -200);
  float a = 0, b = 0;
  // With the means at 0 the call would measure, so a null output pointer is refused before any
  // command.
  EXPECT_EQ(TAVO_ADFPGA_AMNoiseAutoscaling(&rec, &a, &b, &x, nullptr, &x, &x, 3, 0, 0, 0), -200)
      << "measuring needs every output";
  EXPECT_TRUE(commands().empty());
}

// Versions 0 to 2 get -113 from both calls, before any command or device call.
TEST_F(AdfpgaAutoscale, OlderBoardsRefuseBothWithNothingSent) {
  for (int version : {0, 1, 2}) {
    SCOPED_TRACE(version);
    boot(version);
    double oa = 0, ob = 0;
    float a = 0.5f, b = 0.25f;
    EXPECT_EQ(TAVO_ADFPGA_FMNoiseAutoscaling(&rec, &oa, &ob), -113);
    EXPECT_EQ(TAVO_ADFPGA_AMNoiseAutoscaling(&rec, &a, &b, nullptr, nullptr, nullptr, nullptr, 3, 0, 0, 0), -113);
    EXPECT_TRUE(commands().empty());
    EXPECT_TRUE(sb.deviceCalls().empty());
  }
}

}  // namespace
