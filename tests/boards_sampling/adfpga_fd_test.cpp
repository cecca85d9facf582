// Staged frequency-domain capture against the simulated sampling board: the
// stage settings per version, both workers' command order, time-outs and
// budgets, failures, cancel, and the FM/AM starts.
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "foundation/printd.h"
#include "foundation/status_registers.h"
#include "foundation/vlhooks.h"
#include "foundation/vlmem.h"
#include "sim/sampling/sampling_fd.h"
#include "tests/boards_sampling/adfpga_fixture.h"

namespace {

std::vector<int> g_errors;
// recordError appends every code passed to the error handler, in order, and returns it unchanged.
int recordError(int code, const char*) {
  g_errors.push_back(code);
  return code;
}

// Every point says where it belongs: re = 1000 x stage + k, im = -k.
std::complex<double> placeMarker(const SamplingFdPointQuery& q) {
  // The marker encodes where a point came from: stage 3 point 7 becomes 3007 - 7i, which
  // expectMarkers decodes.
  return {1000.0 * q.stage + q.index, -double(q.index)};
}

// Each test boots its own version, so SetUp does nothing. TearDown switches off debug output,
// removes the error handler and aborts any capture still running before the base teardown.
class AdfpgaFd : public AdfpgaTest {
 protected:
  void SetUp() override {}
  void TearDown() override {
    debugEnabled = 0;
    vlhooks_setErrorHandler(nullptr);
    TAVO_ADFPGA_abort(&rec);
    AdfpgaTest::TearDown();
  }
  std::vector<std::string> commands() const {
    std::vector<std::string> out;
    for (const SamplingCommandLog& c : sb.commands()) out.push_back(c.text);
    return out;
  }
  bool sent(const std::string& text) const {
    for (const std::string& c : commands())
      if (c == text) return true;
    return false;
  }
  // The byte counts every arming asked for, and the time-outs it set.
  std::vector<uint64_t> armedBytes() const {
    // Each Write call on the sample device carries the byte count one arming requested, listed in
    // arming order.
    std::vector<uint64_t> out;
    for (const SamplingDeviceCall& c : sb.deviceCalls())
      if (c.op == SamplingDeviceCall::Write) out.push_back(c.value);
    return out;
  }
  std::vector<uint64_t> timeouts() const {
    std::vector<uint64_t> out;
    for (const SamplingDeviceCall& c : sb.deviceCalls())
      if (c.op == SamplingDeviceCall::Ioctl && c.request == TAVO_ADFPGA_SSC_TIMEOUT) out.push_back(c.value);
    return out;
  }
  // Debug output goes to target 0 and stdout is captured around the start. The capture's result
  // then comes through getFdBuffer's result out-parameter, which is seeded with 1 so an untouched
  // result stays visible.
  int capture(std::string* debug = nullptr) {
    debugEnabled = 1;
    debugTarget = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(TAVO_ADFPGA_captureFdSamples(&rec), 0);
    int result = 1;
    void* buffer = nullptr;
    TAVO_ADFPGA_getFdBuffer(&rec, 0, &buffer, &result);
    const std::string out = testing::internal::GetCapturedStdout();
    debugEnabled = 0;
    if (debug) *debug = out;
    return result;
  }
  void expectMarkers(int stage, int points) {
    ASSERT_EQ(TAVO_ADFPGA_getFdBufferSize(&rec, stage), points) << "stage " << stage;
    void* p = nullptr;
    // Each point takes 8 bytes, so the byte count must be points × 8 before every point is checked
    // against placeMarker's encoding.
    ASSERT_EQ(TAVO_ADFPGA_getFdBuffer(&rec, stage, &p, nullptr), points * 8);
    auto* pts = static_cast<TAVO_ADFPGA_FD_POINT*>(p);
    for (int k = 0; k < points; ++k) {
      ASSERT_EQ(pts[k].re, float(1000 * stage + k)) << "stage " << stage << " point " << k;
      ASSERT_EQ(pts[k].im, float(-k)) << "stage " << stage << " point " << k;
    }
  }

};

// ---- settings

TEST_F(AdfpgaFd, StageLimitsAndDefaultsFollowTheVersion) {
  // Version 0 has 8 stages and versions 1 and 3 have 9. Asking for 12 clamps to the maximum, while
  // 3 is kept. Version 3 defaults to 4096, 512 and 64 points with a scaling of 1.0; older versions
  // default to 512 points and 0.0.
  struct Case {
    int version;
    int stagesMax;
    int points[9];
    double scaling;
  };
  const Case cases[] = {
      {0, 8, {512, 512, 512, 512, 512, 512, 512, 512, 512}, 0.0},
      {1, 9, {512, 512, 512, 512, 512, 512, 512, 512, 512}, 0.0},
      {3, 9, {4096, 512, 512, 512, 64, 64, 64, 64, 64}, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    boot(c.version);
    EXPECT_EQ(TAVO_ADFPGA_getFdStagesMax(&rec), c.stagesMax);
    EXPECT_EQ(TAVO_ADFPGA_getFdStagesMin(&rec), 1);
    EXPECT_EQ(TAVO_ADFPGA_getFdStages(&rec), c.stagesMax);
    EXPECT_EQ(TAVO_ADFPGA_setFdStages(&rec, 12), 0);
    EXPECT_EQ(TAVO_ADFPGA_getFdStages(&rec), c.stagesMax);
    EXPECT_EQ(TAVO_ADFPGA_setFdStages(&rec, 3), 0);
    EXPECT_EQ(TAVO_ADFPGA_getFdStages(&rec), 3);
    for (int i = 0; i < 9; ++i) {
      EXPECT_EQ(TAVO_ADFPGA_getFdSamplesCount(&rec, i), uint32_t(c.points[i])) << i;
      EXPECT_EQ(TAVO_ADFPGA_getScalingCorrection(&rec, i), c.scaling) << i;
      EXPECT_DOUBLE_EQ(TAVO_ADFPGA_getFdSamplingFreq(&rec, i), sim_fdStageRate(c.version, i)) << i;
    }
  }
}

// Requests are rounded to the nearest power of two within 64..8192: 1000 gives 1024, 700 gives 512
// and -5 gives 64. On versions 0-2, stages 0..5 keep 512 whatever is asked.
TEST_F(AdfpgaFd, PointsAreLimitedRoundedAndFixedWhereTheBoardFixesThem) {
  struct Case {
    int version, stage, asked, stored;
  };
  const Case cases[] = {
      {1, 2, 1000, 512},   // versions 0-2: stages 0..5 stay at 512
      {0, 5, 8192, 512},
      {1, 6, 1000, 1024},  // nearest power of two
      {1, 8, 10, 64},      // lower limit
      {1, 7, 20000, 8192}, // upper limit
      {3, 2, 1000, 1024},
      {3, 0, 20000, 8192},
      {3, 4, 10, 64},
      {3, 1, 700, 512},
      {3, 3, -5, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "version " << c.version << " stage " << c.stage << " asked " << c.asked);
    boot(c.version);
    EXPECT_EQ(TAVO_ADFPGA_setFdSamplesCount(&rec, c.stage, c.asked), 0);
    EXPECT_EQ(TAVO_ADFPGA_getFdSamplesCount(&rec, c.stage), uint32_t(c.stored));
  }
}

TEST_F(AdfpgaFd, CorrelationsAndChannelAreStoredAsGiven) {
  boot(1);
  for (int n : {0, 1, 7, 123456, 0x7fffffff}) {
    EXPECT_EQ(TAVO_ADFPGA_setFdCorrelations(&rec, 4, n), 0);
    EXPECT_EQ(TAVO_ADFPGA_getFdCorrelations(&rec, 4), n);
  }
  // The channel flags are weighted 4, 2 and 1, so each sum shows exactly one flag set after each
  // setter.
  EXPECT_EQ(TAVO_ADFPGA_isFdChannelCrosscorrelation(&rec), 1) << "start-up default";
  TAVO_ADFPGA_setFdChannelAOnly(&rec);
  EXPECT_EQ(TAVO_ADFPGA_isFdChannelAOnly(&rec) * 4 + TAVO_ADFPGA_isFdChannelBOnly(&rec) * 2 +
                TAVO_ADFPGA_isFdChannelCrosscorrelation(&rec),
            4);
  TAVO_ADFPGA_setFdChannelBOnly(&rec);
  EXPECT_EQ(TAVO_ADFPGA_isFdChannelAOnly(&rec) * 4 + TAVO_ADFPGA_isFdChannelBOnly(&rec) * 2 +
                TAVO_ADFPGA_isFdChannelCrosscorrelation(&rec),
            2);
}

// Out-of-range stage indices, INT_MIN included, make both setters return -222 and leave the record
// byte-for-byte unchanged. The four getters return zero, and each of the four per-stage calls
// reports -222 to the handler.
TEST_F(AdfpgaFd, AClientSizedStageIndexChangesNothing) {
  boot(1);
  vlhooks_setErrorHandler(recordError);
  for (int stage : {9, -1, 0x7fffffff, int(0x80000000u)}) {
    SCOPED_TRACE(stage);
    g_errors.clear();
    std::vector<uint8_t> before(sizeof rec);
    std::memcpy(before.data(), &rec, sizeof rec);
    EXPECT_EQ(TAVO_ADFPGA_setFdCorrelations(&rec, stage, 5), -222);
    EXPECT_EQ(TAVO_ADFPGA_setFdSamplesCount(&rec, stage, 1024), -222);
    EXPECT_EQ(std::memcmp(before.data(), &rec, sizeof rec), 0) << "the record changed";
    EXPECT_EQ(TAVO_ADFPGA_getFdCorrelations(&rec, stage), 0);
    EXPECT_EQ(TAVO_ADFPGA_getFdSamplesCount(&rec, stage), 0u);
    EXPECT_EQ(TAVO_ADFPGA_getFdSamplingFreq(&rec, stage), 0.0);
    EXPECT_EQ(TAVO_ADFPGA_getScalingCorrection(&rec, stage), 0.0);
    EXPECT_EQ(g_errors, std::vector<int>(4, -222));
  }
  // The buffer getters read the nearest stage instead.
  rec.fdBufferSize[8] = 17;
  // Unlike the per-stage getters, the buffer getters clamp: 12 and INT_MAX read stage 8, and -4
  // reads stage 0.
  rec.fdBufferSize[0] = 3;
  void* p = nullptr;
  EXPECT_EQ(TAVO_ADFPGA_getFdBuffer(&rec, 12, &p, nullptr), 17 * 8);
  EXPECT_EQ(p, rec.fdBuffer[8]);
  EXPECT_EQ(TAVO_ADFPGA_getFdBufferSize(&rec, 0x7fffffff), 17);
  EXPECT_EQ(TAVO_ADFPGA_getFdBuffer(&rec, -4, &p, nullptr), 3 * 8);
  EXPECT_EQ(p, rec.fdBuffer[0]);
}

// ---- default captures

TEST_F(AdfpgaFd, Version1DefaultCaptureSendsItsSetUpAndFetchesEveryStageInTime) {
  // Version 1 sends its set-up, then "muxe", then one "stageNf" fetch per stage. Length commands
  // go only to stages 6..8, and their value is twice the points (1024 for 512).
  boot(1);
  sb.setProducer(SamplingData::FdStage, sim_fdProducer(placeMarker));
  EXPECT_EQ(capture(), 0);
  const std::vector<std::string> expected = {
      "muxd", "muxaa", "muxba", "muxax0", "muxbx0", "stage#n", "stage#x",
      "stage01", "stage11", "stage21", "stage31", "stage41", "stage51",
      "stage6l1024", "stage61", "stage7l1024", "stage71", "stage8l1024", "stage81", "muxe",
      "stage0f", "stage1f", "stage2f", "stage3f", "stage4f", "stage5f", "stage6f", "stage7f", "stage8f"};
  EXPECT_EQ(commands(), expected);
  // 512 points × 8 bytes gives the 4096 bytes of every arming.
  EXPECT_EQ(armedBytes(), std::vector<uint64_t>(9, 4096));
  // 2 x correlations x 1.5 x 8 ns x points x 10^i, plus 20 % and 2 s, in whole microseconds.
  EXPECT_EQ(timeouts(), (std::vector<uint64_t>{2000014, 2000147, 2001474, 2014745, 2147456, 3474560, 16745600,
                                               149456000, 1476560000}));
  // For stage 0: 2 × 1.5 × 8 ns × 512 = 12.288 µs, × 1.2 = 14.75 µs, plus 2 s gives 2000014 with
  // the fraction dropped.
  for (int i = 0; i < 9; ++i) expectMarkers(i, 512);
  EXPECT_EQ(sb.state().fdMode, 'n');
}

TEST_F(AdfpgaFd, Version1SettingsReachTheBoard) {
  // Version 2 takes the same settings path. B-only output shows as "muxax1", "muxbx0" and
  // "stage#b" at positions 3..5. The 256 points asked for stage 7 go out as "stage7l512".
  boot(2);
  sb.setProducer(SamplingData::FdStage, sim_fdProducer(placeMarker));
  TAVO_ADFPGA_setFdStages(&rec, 8);
  TAVO_ADFPGA_setFdCorrelations(&rec, 0, 3);
  TAVO_ADFPGA_setFdCorrelations(&rec, 7, 12);
  TAVO_ADFPGA_setFdSamplesCount(&rec, 7, 256);
  TAVO_ADFPGA_setFdChannelBOnly(&rec);
  rec.fdStageMode = 0;
  EXPECT_EQ(capture(), 0);
  const std::vector<std::string> c = commands();
  ASSERT_GE(c.size(), 7u);
  EXPECT_EQ(std::vector<std::string>(c.begin() + 3, c.begin() + 6), (std::vector<std::string>{"muxax1", "muxbx0", "stage#b"}));
  EXPECT_TRUE(sent("stage03") && sent("stage7l512") && sent("stage712"));
  EXPECT_FALSE(sent("stage8f")) << "only 8 stages in use";
  const SamplingState s = sb.state();
  EXPECT_EQ(s.stagePoints[7], 256);
  EXPECT_EQ(s.stageCorrelations[7], 12);
  expectMarkers(7, 256);
  // Stage 0 with 3 correlations: 3 x 12.288 us x 1.2 + 2 s.
  EXPECT_EQ(timeouts().front(), 2000044u);
}

// Version 3 begins with "muxr" and sends a length to every stage: 8192 for 4096 points and 128 for
// 64. Stage 3, with 0 correlations, still gets "stage30" but no fetch and no arming, so eight
// armings remain: 4096 × 8, 512 × 8 twice, and 64 × 8 five times.
TEST_F(AdfpgaFd, Version3DefaultCaptureSharesOneBudgetAndSkipsStagesWithoutCorrelations) {
  boot(3);
  sb.setProducer(SamplingData::FdStage, sim_fdProducer(placeMarker));
  TAVO_ADFPGA_setFdCorrelations(&rec, 3, 0);
  rec.fdBufferSize[3] = 77;
  std::string debug;
  EXPECT_EQ(capture(&debug), 0);
  const std::vector<std::string> expected = {
      "muxr", "muxd", "muxaa", "muxba", "muxax0", "muxbx0", "stage#n", "stage#x",
      "stage0l8192", "stage01", "stage1l1024", "stage11", "stage2l1024", "stage21", "stage3l1024", "stage30",
      "stage4l128", "stage41", "stage5l128", "stage51", "stage6l128", "stage61", "stage7l128", "stage71",
      "stage8l128", "stage81", "muxe",
      "stage0f", "stage1f", "stage2f", "stage4f", "stage5f", "stage6f", "stage7f", "stage8f"};
  EXPECT_EQ(commands(), expected);
  EXPECT_EQ(armedBytes(), (std::vector<uint64_t>{32768, 4096, 4096, 512, 512, 512, 512, 512}));
  // Stage 8 takes 2 x 64 / 1.25 Hz = 102.4 s; five soft transforms add 6.4 ms.
  EXPECT_NE(debug.find("  timeout_sampling_sec: 102.400, timeout_soft_fft_sec: 0.006, timeout_total_sec: 102.400\n"),
            std::string::npos)
      << debug;
  EXPECT_NE(debug.find("  timeout_total_sec with added margins: 124.880\n"), std::string::npos);
  // Every stage is armed with the whole shared budget: 102.4 s × 1.2 + 2 s = 124.88 s.
  for (uint64_t t : timeouts()) EXPECT_EQ(t, 124880000u) << "nothing of the budget is used yet";
  for (int i : {0, 1, 2, 4, 5, 6, 7, 8}) expectMarkers(i, int(TAVO_ADFPGA_getFdSamplesCount(&rec, i)));
  EXPECT_EQ(rec.fdBufferSize[3], 77) << "a skipped stage keeps its size";
}

// ---- failures on the virtual clock

TEST_F(AdfpgaFd, Version1StageTimeOutsAreLoggedLaterStagesRunAndTheFirstFailureStays) {
  // Stage 2's 10 s latency exceeds its 2.001474 s time-out. Stage 4 delivers only 800 of its 4096
  // bytes and so waits out its time-out too.
  boot(1);
  // Stage 2 never comes within its 2.0015 s; stage 4 stops after 100 points.
  sb.setStageLatencyMs(2, 10000);
  sb.setProducer(SamplingData::FdStage, [](const SamplingState& s, const SamplingRequest& r) {
    std::vector<uint8_t> all = sim_fdProducer(placeMarker)(s, r);
    if (r.index == 4) all.resize(100 * 8);
    return all;
  });
  const uint64_t t0 = platform_clock_ns();
  std::string debug;
  EXPECT_EQ(capture(&debug), -365);
  // The virtual clock moves by exactly the two time-outs, because every other stage arrives at
  // once.
  EXPECT_EQ(platform_clock_ns() - t0, (2001474u + 2147456u) * 1000u) << "the two stages waited out their time-outs";
  EXPECT_TRUE(sent("stage8f")) << "later stages still run";
  EXPECT_EQ(TAVO_ADFPGA_getFdBufferSize(&rec, 2), 0);
  expectMarkers(4, 100);
  expectMarkers(8, 512);
  // Each time-out appends two lines and a blank line to the log. The capture returns -365, the
  // first failure, while later stages are still fetched.
  const std::string log = root.read("/velmora/temp/fpgalog");
  EXPECT_EQ(log,
            "TAVO_ADFPGA_captureFdSamples(): FPGA data reception timed out\n"
            "TAVO_ADFPGA_captureFdSamples(): stage 2, correlations 1, tmo_us 2001474\n\n"
            "TAVO_ADFPGA_captureFdSamples(): FPGA data reception timed out\n"
            "TAVO_ADFPGA_captureFdSamples(): stage 4, correlations 1, tmo_us 2147456\n\n");
  EXPECT_NE(debug.find("TAVO_ADFPGA_captureFdSamples(): stage 4, samples 100, fdSamplesCount 512\n\n"), std::string::npos);
}

TEST_F(AdfpgaFd, Version3StageAfterTheBudgetStillGetsItsOwnTimeAndAMargin) {
  boot(3);
  sb.setProducer(SamplingData::FdStage, sim_fdProducer(placeMarker));
  // Stage 3 uses the whole 124.88 s and fails.
  sb.setStageLatencyMs(3, 200000);  // beyond the whole budget of 124.88 s
  EXPECT_EQ(capture(), -365);
  const std::vector<uint64_t> t = timeouts();
  ASSERT_EQ(t.size(), 9u);
  EXPECT_EQ(t[3], 124880000u);
  // Past the budget: 2 s plus 2 x 64 / f_i, f_i = 12.5 kHz, 1.25 kHz ... 1.25 Hz.
  EXPECT_EQ(std::vector<uint64_t>(t.begin() + 4, t.end()),
            (std::vector<uint64_t>{2010240, 2102400, 3024000, 12240000, 104400000}));
  for (int i : {4, 5, 6, 7, 8}) expectMarkers(i, 64);
  EXPECT_EQ(TAVO_ADFPGA_getFdBufferSize(&rec, 3), 0);
}

TEST_F(AdfpgaFd, ALongBudgetSleepsOffItsExcessFirst) {
  boot(3);
  sb.setProducer(SamplingData::FdStage, sim_fdProducer(placeMarker));
  // Stage 8 with 118 correlations: (2 x 64 / 1.25 Hz) x (1 + 39) = 4096 s,
  // T' = 4096 x 1.2 + 2 = 4917.2 s, 1317 s over the hour.
  TAVO_ADFPGA_setFdCorrelations(&rec, 8, 118);
  // The 4917.2 s budget is 1317.2 s over an hour. The whole 1317 s is slept first and shows on the
  // virtual clock, and the first stage gets the 3600.2 s that remain.
  const uint64_t t0 = platform_clock_ns();
  std::string debug;
  EXPECT_EQ(capture(&debug), 0);
  EXPECT_NE(debug.find("  timeout_total_sec with added margins: 4917.200\n"), std::string::npos) << debug;
  EXPECT_NE(debug.find("  long timeout, going to sleep for 1317 s in 0.1s steps\n  exit long sleep\n"),
            std::string::npos);
  EXPECT_EQ(platform_clock_ns() - t0, 1317000000000u);
  // The first stage then has what is left of the budget: 4917.2 - 1317 s.
  EXPECT_NEAR(double(timeouts().front()), 3600200000.0, 1.0);
}

TEST_F(AdfpgaFd, AFailedStartReturnsItsFailureAndStartsNoCapture) {
  boot(3);
  // With the bus failing, the start returns -200, and transferRunning stays 0.
  bus.failNext(100000);
  EXPECT_EQ(TAVO_ADFPGA_captureFdSamples(&rec), -200);
  EXPECT_EQ(rec.transferRunning, 0);
  // The failures are stopped before the check, which shows that no command reached the board.
  bus.failNext(0);
  EXPECT_TRUE(commands().empty());

  // A record without stage buffers (the flash tool's) cannot capture.
  TAVO_ADFPGA bare = rec;
  // A copy of the record with every stage buffer nulled makes the version-1 entry return -321
  // without marking a transfer as running.
  for (auto& p : bare.fdBuffer) p = nullptr;
  EXPECT_EQ(TAVO_ADFPGA_1_tryCaptureFdSamples(&bare), -321);
  EXPECT_EQ(bare.transferRunning, 0);
}

// ---- cancel on the process clock

TEST_F(AdfpgaFd, ACancelInMidCaptureSendsStageaAndEndsWithTheVersionsResult) {
  struct Case {
    int version;
    int result;  // versions 0-2 keep what they had; version 3 ends with -200
  };
  // Version 1 keeps result 0 after a cancel and version 3 ends with -200.
  for (const Case& c : {Case{1, 0}, Case{3, -200}}) {
    SCOPED_TRACE(c.version);
    boot(c.version);
    // The board was released at a virtual instant: the process clock must be
    // past it too, or the board still ignores the commands.
    const uint64_t released = platform_clock_ns();
    // The capture runs in a worker, so the test moves to the process clock and waits until that
    // clock passes the board's release instant.
    platform_clock_use_virtual(false);
    while (platform_clock_ns() < released) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    sb.setProducer(SamplingData::FdStage, sim_fdProducer(placeMarker));
    // A latency of 1e6 ms holds the worker at stage 1. Once "stage1f" is sent, abort sends
    // "stagea" last: stage 2 is never fetched, stage 1 stays empty, and stage 0 keeps its full
    // markers.
    sb.setStageLatencyMs(1, 1e6);
    ASSERT_EQ(TAVO_ADFPGA_captureFdSamples(&rec), 0);
    while (!sent("stage1f")) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(TAVO_ADFPGA_abort(&rec), 0);
    const std::vector<std::string> cmds = commands();
    EXPECT_EQ(cmds.back(), "stagea");
    EXPECT_FALSE(sent("stage2f"));
    int result = 1;
    TAVO_ADFPGA_getFdBuffer(&rec, 0, nullptr, &result);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(TAVO_ADFPGA_getFdBufferSize(&rec, 1), 0);
    expectMarkers(0, int(TAVO_ADFPGA_getFdSamplesCount(&rec, 0)));
  }
}

// ---- FM and AM noise

TEST_F(AdfpgaFd, NoiseCapturesNeedVersion3) {
  boot(2);
  // On version 2 both noise starts return -113 and leave the bus log empty.
  EXPECT_EQ(TAVO_ADFPGA_captureFdSamplesFMNoise(&rec), -113);
  EXPECT_EQ(TAVO_ADFPGA_captureFdSamplesAMNoise(&rec, 0.5f), -113);
  EXPECT_TRUE(bus.log().empty()) << "the board is not touched";
}

// FM sends "muxsf" and AM sends "muxsa". A nonzero gating adds "muxme" and "muxmt" followed by the
// value in %f form ("0.250000").
TEST_F(AdfpgaFd, NoiseCapturesSelectTheirPathAndWaitForTheCapture) {
  struct Case {
    bool am;
    float gating;
    std::vector<std::string> head;
    char path;
  };
  const Case cases[] = {
      {false, 0, {"muxsf", "muxe", "muxd"}, 'f'},
      {true, 0, {"muxsa", "muxe", "muxd"}, 'a'},
      {true, 0.25f, {"muxsa", "muxe", "muxme", "muxmt0.250000", "muxd"}, 'a'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head.size());
    boot(3);
    sb.setProducer(SamplingData::FdStage, sim_fdProducer(placeMarker));
    sb.setStageLatencyMs(8, 10000);  // within the budget: only the join can wait for it
    const uint64_t t0 = platform_clock_ns();
    EXPECT_EQ(c.am ? TAVO_ADFPGA_captureFdSamplesAMNoise(&rec, c.gating) : TAVO_ADFPGA_captureFdSamplesFMNoise(&rec), 0);
    // Stage 8's 10 s latency fits within the budget. A return after at least 10 s, with
    // transferRunning at 0, shows the call joined the worker.
    EXPECT_GE(platform_clock_ns() - t0, 10000000000u) << "returned before the last stage arrived";
    EXPECT_EQ(rec.transferRunning, 0);
    const std::vector<std::string> cmds = commands();
    ASSERT_GE(cmds.size(), c.head.size());
    EXPECT_EQ(std::vector<std::string>(cmds.begin(), cmds.begin() + long(c.head.size())), c.head);
    EXPECT_EQ(sb.state().path, c.path);
    EXPECT_EQ(sb.state().gating, c.gating > 0);
    expectMarkers(8, 64);
  }
}

// ---- the simulated stage producer

TEST_F(AdfpgaFd, StageLatencyHoldsTheSpectrumAndStageaDropsAPendingStage) {
  boot(1);
  std::vector<uint8_t> buf(4096);
  int32_t got = 0;
  sb.setStageLatencyMs(0, 5);
  uint64_t t0 = platform_clock_ns();
  // With 5 ms latency, the full 4096 bytes arrive after exactly 5 ms of virtual time.
  ASSERT_EQ(TAVO_ADFPGA_listenSsc_nonrt(&rec, 4096, 0), 0);
  ASSERT_EQ(TAVO_ADFPGA_sendFpga(&rec, "stage0f"), 0);
  EXPECT_EQ(TAVO_ADFPGA_receiveAll(&rec, buf.data(), 4096, &got, 0), 0);
  EXPECT_EQ(got, 4096);
  EXPECT_EQ(platform_clock_ns() - t0, 5000000u);
  TAVO_ADFPGA_closeSsc(&rec);

  sb.setStageLatencyMs(0, 60000);
  t0 = platform_clock_ns();
  ASSERT_EQ(TAVO_ADFPGA_listenSsc_nonrt(&rec, 4096, 10000000), 0);
  ASSERT_EQ(TAVO_ADFPGA_sendFpga(&rec, "stage0f"), 0);
  // "stagea" after the fetch drops the pending 60 s stage: the read returns 0 bytes and the clock
  // does not move.
  ASSERT_EQ(TAVO_ADFPGA_sendFpga(&rec, "stagea"), 0);
  EXPECT_EQ(TAVO_ADFPGA_receiveAll(&rec, buf.data(), 4096, &got, 0), 0);
  EXPECT_EQ(got, 0);
  EXPECT_EQ(platform_clock_ns(), t0) << "an ended stage does not wait for its time-out";
  TAVO_ADFPGA_closeSsc(&rec);
}

}  // namespace

namespace {

// Fetches one stage straight through the sample device.
std::vector<TAVO_ADFPGA_FD_POINT> fetchRaw(TAVO_ADFPGA* rec, int stage, int points) {
  // The read is armed for one point more than asked, and the result is trimmed to the whole points
  // actually received.
  std::vector<TAVO_ADFPGA_FD_POINT> pts(size_t(points) + 1);
  int32_t got = 0;
  EXPECT_EQ(TAVO_ADFPGA_listenSsc_nonrt(rec, points * 8 + 8, 1000000), 0);
  TAVO_ADFPGA_fpgaCommandF(rec, "stage%df", stage);
  TAVO_ADFPGA_receiveAll(rec, pts.data(), points * 8 + 8, &got, 0);
  TAVO_ADFPGA_closeSsc(rec);
  pts.resize(size_t(got / 8));
  return pts;
}

TEST_F(AdfpgaFd, StagePointsLieWhereTheLastLengthPutsThem) {
  boot(1);
  // The producer puts each point's frequency in re and the stage rate in im.
  sb.setProducer(SamplingData::FdStage,
                 sim_fdProducer([](const SamplingFdPointQuery& q) { return std::complex<double>(q.frequency, q.rate); }));
  // Version 1 never sends lengths for stages 0..5: 512 points.
  std::vector<TAVO_ADFPGA_FD_POINT> p = fetchRaw(&rec, 2, 1024);
  // Version 1 returns 512 points for stage 2 even when 1024 are asked. The rate reads 1.25e6, and
  // the last point lies at half of it.
  ASSERT_EQ(p.size(), 512u);
  EXPECT_FLOAT_EQ(p[1].im, 125e4f);
  EXPECT_FLOAT_EQ(p[511].re, 125e4f / 2);
  // Length 512 sets stage 7 to 256 points, with point k at k × 12.5 / 510.
  ASSERT_EQ(TAVO_ADFPGA_sendFpga(&rec, "stage7l512"), 0);
  p = fetchRaw(&rec, 7, 1024);
  ASSERT_EQ(p.size(), 256u);
  for (int k : {0, 1, 100, 255}) EXPECT_FLOAT_EQ(p[size_t(k)].re, float(k * 12.5 / 510.0)) << k;
}

}  // namespace
