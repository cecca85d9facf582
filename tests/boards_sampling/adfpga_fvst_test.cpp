// The triggered two-channel capture against the simulated board: settings,
// arming, the status thread with its OPERation bits and exit hook, and the
// read-out of a channel through its ring.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "foundation/status_registers.h"
#include "foundation/vlhooks.h"
#include "sim/sampling/sampling_fvst.h"
#include "tests/boards_sampling/adfpga_fixture.h"

namespace {

// Brings up a version-3 board with the capture option enabled. TearDown aborts any capture and
// empties the exit-hook slot before the fixture closes the record and the SPI module.
class AdfpgaFvst : public AdfpgaTest {
 protected:
  void SetUp() override { bringUp(3, true); }
  void TearDown() override {
    TAVO_ADFPGA_abort(&rec);
    vlhooks_setRtThreadExit(nullptr, nullptr);
    AdfpgaTest::TearDown();
  }
  // Unlike the fixture's boot, this always passes status registers and does not reset the arena.
  // option false leaves the capture option off, so the board-facing calls are refused with -241.
  void bringUp(int version, bool option) {
    start(version);
    deviceStatusRegistersInit(&regs);
    ASSERT_EQ(TAVO_ADFPGA_init(&rec, &regs, version), 0);
    // Version 3 releases the FPGA at the end of its start-up: let it boot.
    platform_clock_advance(SamplingBoard::kSoftCoreNs);
    if (option) TAVO_ADFPGA_enableFvst(&rec);
    sb.clearLogs();
  }
  // Masks the OPERation condition down to the two capture bits, so other bits never disturb the
  // comparisons.
  unsigned operation() const {
    return regs.operation.condition & (TAVO_ADFPGA_OPER_RUNNING | TAVO_ADFPGA_OPER_WAIT_TRIGGER);
  }
  std::vector<std::string> commands() const {
    std::vector<std::string> out;
    for (const SamplingCommandLog& c : sb.commands()) out.push_back(c.text);
    return out;
  }
  // rfind(prefix, 0) == 0 tests that a command starts with prefix.
  int count(const std::string& prefix) const {
    int n = 0;
    for (const std::string& c : commands()) n += c.rfind(prefix, 0) == 0;
    return n;
  }
  // Reads a whole block of `words` words of a channel in chunks of `chunk`
  // bytes, as the block-data transfer would; the handler's first failure
  // ends it.
  std::vector<uint32_t> readBlock(int channel, uint32_t words, unsigned chunk, int* failure = nullptr) {
    // Each request asks for min(chunk, bytes left). For example, 3000 words read in chunks of 4096
    // bytes is 12000 bytes, asked as 4096, 4096 and 3808. done counts bytes, so each answer is
    // copied at its byte offset.
    std::vector<uint32_t> out(words);
    std::vector<uint8_t> buf(chunk);
    size_t done = 0;
    while (done < size_t(words) * 4) {
      const unsigned ask = unsigned(std::min<size_t>(chunk, size_t(words) * 4 - done));
      const int got = channel ? TAVO_ADFPGA_fvstBHandler(&rec, ask, 0, buf.data())
                              : TAVO_ADFPGA_fvstAHandler(&rec, ask, 0, buf.data());
      if (got < 0) {
        if (failure) *failure = got;
        // Only whole words are kept on failure, since done / 4 truncates.
        out.resize(done / 4);
        return out;
      }
      EXPECT_EQ(got % 4, 0);
      std::memcpy(reinterpret_cast<uint8_t*>(out.data()) + done, buf.data(), size_t(got));
      done += size_t(got);
    }
    return out;
  }
  // The first word that is not the channel's word at its index, or -1.
  static long firstWrong(int channel, const std::vector<uint32_t>& words) {
    for (size_t i = 0; i < words.size(); ++i)
      if (words[i] != sim_fvstWord(channel, uint32_t(i))) return long(i);
    return -1;
  }
  // The ASSERTs end only this helper; the test body carries on after a failure here.
  void immediateCapture(uint32_t samplesA, uint32_t samplesB) {
    TAVO_ADFPGA_setTriggerSourceImmediate(&rec);
    ASSERT_EQ(TAVO_ADFPGA_setFvstASamplesCount(&rec, samplesA), 0);
    ASSERT_EQ(TAVO_ADFPGA_setFvstBSamplesCount(&rec, samplesB), 0);
    ASSERT_EQ(TAVO_ADFPGA_captureFvstSamples(&rec), 0);
  }

  DeviceStatusRegisters regs{};
};

class AdfpgaFvstV1 : public AdfpgaFvst {
 protected:
  void SetUp() override { bringUp(1, true); }
};

class AdfpgaFvstWithoutOption : public AdfpgaFvst {
 protected:
  void SetUp() override { bringUp(3, false); }
};

// ---- settings

TEST_F(AdfpgaFvst, LevelsStayInTheVersionRangeWithLowNeverAboveHigh) {
  using Step = std::function<int(TAVO_ADFPGA*)>;
  // Each case starts from both levels at zero and applies its steps in order. The expectations at
  // the end always see the final state. The version-3 maximum is 1e8.
  auto high = [](double x) -> Step { return [x](TAVO_ADFPGA* b) { return TAVO_ADFPGA_setTriggerLevelHigh(b, x); }; };
  auto low = [](double x) -> Step { return [x](TAVO_ADFPGA* b) { return TAVO_ADFPGA_setTriggerLevelLow(b, x); }; };
  auto level = [](double x) -> Step { return [x](TAVO_ADFPGA* b) { return TAVO_ADFPGA_setTriggerLevel(b, x); }; };
  auto hyst = [](double x) -> Step { return [x](TAVO_ADFPGA* b) { return TAVO_ADFPGA_setTriggerHysteresis(b, x); }; };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    std::vector<Step> steps;
    double high, low;
  } cases[] = {
      {"high above the maximum, then low above it", {high(2e8), low(1.5e8)}, 1e8, 1e8},
      {"level keeps the hysteresis", {high(10), low(6), level(20)}, 22, 18},
      {"hysteresis keeps the level", {high(10), low(6), level(20), hyst(2)}, 21, 19},
      {"high below low pulls low down", {high(10), low(6), high(4)}, 4, 4},
      {"low above high is limited to high", {high(10), low(12)}, 10, 10},
      {"negative levels stop at the minimum", {high(10), low(-5)}, 10, 0},
      {"level near the maximum limits high only", {high(10), low(6), level(1e8)}, 1e8, 1e8 - 2},
      {"negative hysteresis gives none", {high(10), low(6), hyst(-4)}, 6, 6},
      {"a level that is not a number goes to the minimum", {high(10), low(6), high(nan)}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rec.triggerLevelHigh = rec.triggerLevelLow = 0;
    for (const Step& s : c.steps) EXPECT_EQ(s(&rec), 0);
    EXPECT_DOUBLE_EQ(TAVO_ADFPGA_getTriggerLevelHigh(&rec), c.high);
    EXPECT_DOUBLE_EQ(TAVO_ADFPGA_getTriggerLevelLow(&rec), c.low);
    // For every case, the level must be the midpoint of high and low, and the hysteresis their
    // difference.
    EXPECT_DOUBLE_EQ(TAVO_ADFPGA_getTriggerLevel(&rec), (c.high + c.low) / 2);
    EXPECT_DOUBLE_EQ(TAVO_ADFPGA_getTriggerHysteresis(&rec), c.high - c.low);
  }
}

// On version 1 the high level stops at 5e7. Both AM settings are refused with -113, and both
// channels stay on FM.
TEST_F(AdfpgaFvstV1, OlderBoardsLimitLevelsLowerAndHaveNoAm) {
  EXPECT_EQ(TAVO_ADFPGA_setTriggerLevelHigh(&rec, 6e7), 0);
  EXPECT_DOUBLE_EQ(TAVO_ADFPGA_getTriggerLevelHigh(&rec), 5e7);
  EXPECT_EQ(TAVO_ADFPGA_setDemodAAM(&rec), -113);
  EXPECT_EQ(TAVO_ADFPGA_setDemodBAM(&rec), -113);
  EXPECT_TRUE(TAVO_ADFPGA_isDemodAFM(&rec) && TAVO_ADFPGA_isDemodBFM(&rec));
}

// A count whose block length (x 4) would not fit an int is refused and
// leaves the count set before.
TEST_F(AdfpgaFvst, SamplesCountsAreRefusedWhereTheBlockLengthWouldNotFit) {
  sim_fvstSetFetchLimit(0);  // the read-outs below need no words
  struct Case {
    uint32_t samples;
    int rc;
    uint32_t stored;
  } cases[] = {
      {0x1FFFFFFF, 0, 0x1FFFFFFF},
      {5, 0, 5},
      {0x20000000, -222, 5},  // x 4 would be 2^31
      {0xFFFFFFFF, -222, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.samples);
    EXPECT_EQ(TAVO_ADFPGA_setFvstASamplesCount(&rec, c.samples), c.rc);
    EXPECT_EQ(TAVO_ADFPGA_setFvstBSamplesCount(&rec, c.samples), c.rc);
    EXPECT_EQ(TAVO_ADFPGA_getFvstASamplesCount(&rec), c.stored);
    EXPECT_EQ(TAVO_ADFPGA_getFvstBSamplesCount(&rec), c.stored);
    EXPECT_EQ(TAVO_ADFPGA_fvstAGetHBytes(&rec), int(c.stored * 4));
    EXPECT_EQ(TAVO_ADFPGA_fvstBGetHBytes(&rec), int(c.stored * 4));
    // Settings change only while no transfer runs.
    TAVO_ADFPGA_joinTransferTask(&rec, nullptr);
  }
}

// Each offset is sent immediately as a command with its decimal value. 4000000000 checks that the
// whole unsigned 32-bit range survives the trip.
TEST_F(AdfpgaFvst, OffsetsGoToTheBoardAtOnce) {
  EXPECT_EQ(TAVO_ADFPGA_setTriggerOffsetA(&rec, 100), 0);
  EXPECT_EQ(TAVO_ADFPGA_setTriggerOffsetB(&rec, 4000000000u), 0);
  EXPECT_EQ(commands(), (std::vector<std::string>{"dmafao100", "dmafbo4000000000"}));
  EXPECT_EQ(sb.state().fvstOffset[0], 100u);
  EXPECT_EQ(sb.state().fvstOffset[1], 4000000000u);
  EXPECT_EQ(TAVO_ADFPGA_getTriggerOffsetA(&rec), 100u);
  EXPECT_EQ(TAVO_ADFPGA_getTriggerOffsetB(&rec), 4000000000u);
}

// Nothing is sent and no capture bit is set. The header length reads as 0 rather than as an error.
TEST_F(AdfpgaFvstWithoutOption, EverythingThatReachesTheBoardIsRefused) {
  uint8_t buf[16];
  EXPECT_EQ(TAVO_ADFPGA_captureFvstSamples(&rec), -241);
  EXPECT_EQ(TAVO_ADFPGA_setTriggerOffsetA(&rec, 1), -241);
  EXPECT_EQ(TAVO_ADFPGA_setTriggerOffsetB(&rec, 1), -241);
  EXPECT_EQ(TAVO_ADFPGA_fvstAHandler(&rec, 16, 0, buf), -241);
  EXPECT_EQ(TAVO_ADFPGA_fvstBHandler(&rec, 16, 0, buf), -241);
  EXPECT_EQ(TAVO_ADFPGA_fvstAGetHBytes(&rec), 0);
  EXPECT_EQ(TAVO_ADFPGA_fvstBGetHBytes(&rec), 0);
  EXPECT_TRUE(commands().empty());
  EXPECT_EQ(operation(), 0u);
  // The settings themselves are kept.
  EXPECT_EQ(TAVO_ADFPGA_setTriggerSourceExternal(&rec), 0);
  EXPECT_TRUE(TAVO_ADFPGA_isTriggerSourceExternal(&rec));
}

// ---- arming

TEST_F(AdfpgaFvst, TriggerWordsAndDividerPairsAsTheBoardReceivesThem) {
  // The enum values index the setter tables below, so their order must match those tables.
  enum Source { IMM, A, B, EXT };
  enum Mode { NEG, POS, OUT, IN };
  // word is the trigger word the board must receive. sentA and sentB are the dividers the board
  // receives, which can differ from the divA and divB that were set.
  struct Case {
    Source source;
    Mode mode;
    bool continuous;
    uint32_t divA, divB;
    uint32_t word;
    int sentA, sentB;
  } cases[] = {
      {EXT, NEG, false, 1, 3, 0x808, 1, 3},
      {B, POS, false, 1, 2, 0x0C8, 2, 2},
      {IMM, IN, true, 2, 1, 0x460, 2, 2},
      {A, OUT, false, 1, 1, 0x408, 2, 2},
      {IMM, NEG, false, 3, 1, 0x000, 3, 1},
      {EXT, IN, true, 0, 1, 0xC60, 2, 2},
      {A, POS, false, 5, 7, 0x048, 5, 7},
  };
  int (*const sources[])(TAVO_ADFPGA*) = {TAVO_ADFPGA_setTriggerSourceImmediate, TAVO_ADFPGA_setTriggerSourceA,
                                          TAVO_ADFPGA_setTriggerSourceB, TAVO_ADFPGA_setTriggerSourceExternal};
  int (*const modes[])(TAVO_ADFPGA*) = {TAVO_ADFPGA_setTriggerModeNegative, TAVO_ADFPGA_setTriggerModePositive,
                                        TAVO_ADFPGA_setTriggerModeOut, TAVO_ADFPGA_setTriggerModeIn};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "word 0x" << std::hex << c.word);
    sources[c.source](&rec);
    modes[c.mode](&rec);
    c.continuous ? TAVO_ADFPGA_enableContinousCapture(&rec) : TAVO_ADFPGA_disableContinousCapture(&rec);
    TAVO_ADFPGA_setFvstADivider(&rec, c.divA);
    TAVO_ADFPGA_setFvstBDivider(&rec, c.divB);
    ASSERT_EQ(TAVO_ADFPGA_captureFvstSamples(&rec), 0);
    const SamplingState s = sb.state();
    EXPECT_EQ(s.triggerWord, c.word);
    EXPECT_EQ(s.fvstDivider[0], c.sentA);
    EXPECT_EQ(s.fvstDivider[1], c.sentB);
    // The stored dividers are not changed by the rule.
    EXPECT_EQ(TAVO_ADFPGA_getFvstADivider(&rec), c.divA);
    EXPECT_EQ(TAVO_ADFPGA_getFvstBDivider(&rec), c.divB);
    // Disarms after each row, so the next row arms from idle.
    TAVO_ADFPGA_abort(&rec);
  }
}

// Checks the exact version-1 command sequence for one arming. dmafll still carries 0 because only
// the high level was set.
TEST_F(AdfpgaFvstV1, VersionOneListCarriesNoDemodulation) {
  TAVO_ADFPGA_setTriggerSourceExternal(&rec);
  TAVO_ADFPGA_setFvstASamplesCount(&rec, 1000);
  TAVO_ADFPGA_setFvstBSamplesCount(&rec, 2000);
  TAVO_ADFPGA_setFvstADivider(&rec, 3);
  TAVO_ADFPGA_setFvstBDivider(&rec, 4);
  TAVO_ADFPGA_setTriggerLevelHigh(&rec, 1.5);
  TAVO_ADFPGA_enableDemodMono(&rec, 1);  // mono has no command on these boards
  ASSERT_EQ(TAVO_ADFPGA_captureFvstSamples(&rec), 0);
  std::vector<std::string> list = commands();
  ASSERT_GE(list.size(), 12u);
  list.resize(12);  // the status thread's "dmafr" may follow
  EXPECT_EQ(list, (std::vector<std::string>{"muxr", "muxaa", "muxba", "dmafan1000", "dmafbn2000", "dmafbr4", "dmafar3",
                                            "muxe", "dmaft2056", "dmaflh1.500000", "dmafll0.000000", "dmafs"}));
}

// Each mono setting adds its command right after muxr. The two demodulation commands sit just
// before dmafs, and the board state keeps the last letter of each.
TEST_F(AdfpgaFvst, VersionThreeListCarriesMonoAndDemodulation) {
  struct Case {
    int mono;  // -1 off, 1 A, 0 B
    bool amA, amB;
    std::vector<std::string> head;
    std::string decA, decB;
  } cases[] = {
      {-1, false, false, {"muxr", "muxaa"}, "decaf", "decbf"},
      {1, true, false, {"muxr", "muxax1", "muxaa"}, "decaa", "decbf"},
      {0, false, true, {"muxr", "muxbx1", "muxaa"}, "decaf", "decba"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mono);
    sb.clearLogs();
    c.mono < 0 ? TAVO_ADFPGA_disableDemodMono(&rec) : TAVO_ADFPGA_enableDemodMono(&rec, c.mono);
    EXPECT_EQ(TAVO_ADFPGA_isDemodMonoEnabled(&rec), c.mono >= 0);
    EXPECT_EQ(c.amA ? TAVO_ADFPGA_setDemodAAM(&rec) : TAVO_ADFPGA_setDemodAFM(&rec), 0);
    EXPECT_EQ(c.amB ? TAVO_ADFPGA_setDemodBAM(&rec) : TAVO_ADFPGA_setDemodBFM(&rec), 0);
    ASSERT_EQ(TAVO_ADFPGA_captureFvstSamples(&rec), 0);
    TAVO_ADFPGA_joinTransferTask(&rec, nullptr);  // immediate: the status thread ends at once
    std::vector<std::string> list = commands();
    ASSERT_GE(list.size(), c.head.size() + 12);
    EXPECT_EQ(std::vector<std::string>(list.begin(), list.begin() + long(c.head.size())), c.head);
    // Nine commands follow the head before the demodulation pair. With a head of two, list[11] and
    // list[12] are decA and decB, and list[13] is dmafs.
    const size_t tail = c.head.size() + 9;
    EXPECT_EQ(list[tail], c.decA);
    EXPECT_EQ(list[tail + 1], c.decB);
    EXPECT_EQ(list[tail + 2], "dmafs");
    EXPECT_EQ(sb.state().demod[0], c.decA.back());
    EXPECT_EQ(sb.state().demod[1], c.decB.back());
  }
}

// ---- the status thread, the abort and the exit hook

TEST_F(AdfpgaFvst, ExternalTriggerHoldsTheOperationBitsUntilItComes) {
  TAVO_ADFPGA_setTriggerSourceExternal(&rec);
  ASSERT_EQ(TAVO_ADFPGA_captureFvstSamples(&rec), 0);
  EXPECT_EQ(operation(), TAVO_ADFPGA_OPER_RUNNING | TAVO_ADFPGA_OPER_WAIT_TRIGGER);
  // A trigger at another input does not end it.
  sb.injectTrigger(SamplingTriggerInput::A);
  // A timed join that runs out returns -365 and leaves the capture waiting.
  EXPECT_EQ(TAVO_ADFPGA_joinTransferTask_timeout(&rec, nullptr, 100000), -365);
  EXPECT_EQ(operation(), TAVO_ADFPGA_OPER_RUNNING | TAVO_ADFPGA_OPER_WAIT_TRIGGER);
  sb.injectTrigger(SamplingTriggerInput::External);
  // A plain join: the capture ends by itself now (a timed one may see a loaded host as late).
  EXPECT_EQ(TAVO_ADFPGA_joinTransferTask(&rec, nullptr), 0);
  EXPECT_EQ(operation(), 0u);
  // The capture ended by its trigger rather than by an abort, so no dmafi was sent.
  EXPECT_EQ(rec.fvstArmed, 0);
  EXPECT_EQ(count("dmafi"), 0);
  // The status thread has emptied the exit-hook slot.
  EXPECT_EQ(vlhooks_callRtThreadExit(), 0);
}

// Triggering on input B keeps the board armed with no trigger injected. The abort must then send
// exactly one dmafi and mark the transfer complete.
TEST_F(AdfpgaFvst, AbortWhileArmedDisarmsTheBoard) {
  TAVO_ADFPGA_setTriggerSourceB(&rec);
  ASSERT_EQ(TAVO_ADFPGA_captureFvstSamples(&rec), 0);
  ASSERT_TRUE(sb.state().fvstArmed);
  EXPECT_EQ(TAVO_ADFPGA_abort(&rec), 0);
  EXPECT_EQ(count("dmafi"), 1);
  EXPECT_FALSE(sb.state().fvstArmed);
  EXPECT_EQ(operation(), 0u);
  EXPECT_EQ(rec.fvstArmed, 0);
  EXPECT_EQ(rec.transferComplete, 1);
}

TEST_F(AdfpgaFvst, ExitHookDuringACaptureAbortsAndDisarms) {
  TAVO_ADFPGA_setTriggerSourceExternal(&rec);
  ASSERT_EQ(TAVO_ADFPGA_captureFvstSamples(&rec), 0);
  // As exit_VL runs it, from another thread.
  int called = -1;
  // The first call finds the hook set by the armed capture and returns 1. Once the capture is
  // aborted the slot is empty, so the later call returns 0.
  std::thread exitRoutine([&] { called = vlhooks_callRtThreadExit(); });
  exitRoutine.join();
  EXPECT_EQ(called, 1);
  EXPECT_EQ(count("dmafi"), 1);
  EXPECT_FALSE(sb.state().fvstArmed);
  EXPECT_EQ(operation(), 0u);
  EXPECT_EQ(vlhooks_callRtThreadExit(), 0);
}

// The second arming first disarms the waiting capture with one dmafi, then arms again with a
// second dmafs. The capture bits stay set for the new capture.
TEST_F(AdfpgaFvst, ArmingAgainEndsACaptureStillWaitingForItsTrigger) {
  TAVO_ADFPGA_setTriggerSourceExternal(&rec);
  ASSERT_EQ(TAVO_ADFPGA_captureFvstSamples(&rec), 0);
  ASSERT_EQ(TAVO_ADFPGA_captureFvstSamples(&rec), 0);
  EXPECT_EQ(count("dmafi"), 1);
  EXPECT_EQ(count("dmafs"), 2);
  EXPECT_TRUE(sb.state().fvstArmed);
  EXPECT_EQ(operation(), TAVO_ADFPGA_OPER_RUNNING | TAVO_ADFPGA_OPER_WAIT_TRIGGER);
  sb.injectTrigger();
  EXPECT_EQ(TAVO_ADFPGA_joinTransferTask(&rec, nullptr), 0);
  EXPECT_EQ(operation(), 0u);
}

TEST_F(AdfpgaFvst, ContinuousCaptureStaysArmedWithoutAStatusThread) {
  TAVO_ADFPGA_setTriggerSourceExternal(&rec);
  ASSERT_EQ(TAVO_ADFPGA_captureFvstSamples(&rec), 0);
  // Switching the mode aborts the capture that waits.
  EXPECT_EQ(TAVO_ADFPGA_enableContinousCapture(&rec), 0);
  EXPECT_EQ(count("dmafi"), 1);
  EXPECT_EQ(operation(), 0u);
  sb.clearLogs();
  // 3000 samples of 4 bytes each give the 12000-byte block checked below.
  ASSERT_EQ(TAVO_ADFPGA_setFvstASamplesCount(&rec, 3000), 0);
  ASSERT_EQ(TAVO_ADFPGA_captureFvstSamples(&rec), 0);
  EXPECT_EQ(rec.transferComplete, 1) << "no thread waits for the end";
  EXPECT_EQ(vlhooks_callRtThreadExit(), 0);
  EXPECT_EQ(count("dmafr"), 0);
  // The read-out may start at once, and the capture stays armed after it.
  EXPECT_EQ(TAVO_ADFPGA_fvstAGetHBytes(&rec), 12000);
  EXPECT_EQ(firstWrong(0, readBlock(0, 3000, 4096)), -1);
  EXPECT_TRUE(sb.state().fvstArmed);
  EXPECT_EQ(operation(), TAVO_ADFPGA_OPER_RUNNING | TAVO_ADFPGA_OPER_WAIT_TRIGGER);
  EXPECT_EQ(TAVO_ADFPGA_disableContinousCapture(&rec), 0);
  EXPECT_EQ(count("dmafi"), 1);
  EXPECT_FALSE(sb.state().fvstArmed);
  EXPECT_EQ(operation(), 0u);
}

// ---- read-out

TEST_F(AdfpgaFvst, BlockLargerThanTheRingArrivesCompleteAndInOrder) {
  // The block is 0x8000 words longer than the ring, so the ring must wrap and be refilled while it
  // is read.
  const uint32_t words = TAVO_ADFPGA_FVST_RING_WORDS + 0x8000;
  immediateCapture(16, words);
  ASSERT_EQ(TAVO_ADFPGA_fvstBGetHBytes(&rec), int(words * 4));
  // Chunks that do not divide the ring, so reads straddle its end.
  const std::vector<uint32_t> got = readBlock(1, words, 40000);
  ASSERT_EQ(got.size(), words);
  EXPECT_EQ(firstWrong(1, got), -1);
  // It took more than one fetch: the writer waited for the reader.
  EXPECT_GE(count("dmafbd"), 2);
  EXPECT_EQ(count("dmafad"), 0);
  // The transfer has ended: a further read ends the block with an error.
  uint8_t more[8];
  // Once the whole block has been read, a further request returns -1 instead of waiting.
  EXPECT_EQ(TAVO_ADFPGA_fvstBHandler(&rec, 8, 0, more), -1);
  EXPECT_EQ(vlhooks_callRtThreadExit(), 0);
}

TEST_F(AdfpgaFvst, ShortFetchesPutNoStaleWordIntoTheBlock) {
  // With at most 1000 words per fetch, 4321 words take five fetches: 4321, 3321, 2321, 1321 and
  // 321.
  sim_fvstSetFetchLimit(1000);
  immediateCapture(4321, 16);
  // Stale memory in the ring that must never reach the client.
  std::fill_n(rec.fvstRingA.ringBuffer, 8192, 0xDEADBEEFu);
  ASSERT_EQ(TAVO_ADFPGA_fvstAGetHBytes(&rec), 4321 * 4);
  const std::vector<uint32_t> got = readBlock(0, 4321, 1024);
  ASSERT_EQ(got.size(), 4321u);
  EXPECT_EQ(firstWrong(0, got), -1);
  // Each fetch asks for the rest again.
  std::vector<std::string> fetches;
  for (const std::string& c : commands())
    if (c.rfind("dmafad", 0) == 0) fetches.push_back(c);
  EXPECT_EQ(fetches, (std::vector<std::string>{"dmafad4321", "dmafad3321", "dmafad2321", "dmafad1321",
                                               "dmafad321"}));
}

TEST_F(AdfpgaFvst, BlockEndsWithAnErrorWhenTheBoardDeliversNothing) {
  // With a fetch limit of 0, the single fetch brings no words.
  sim_fvstSetFetchLimit(0);
  immediateCapture(1000, 16);
  ASSERT_EQ(TAVO_ADFPGA_fvstAGetHBytes(&rec), 4000);
  // The transfer ends without a word: the reader must not wait for ever.
  int failure = 0;
  EXPECT_TRUE(readBlock(0, 1000, 4096, &failure).empty());
  EXPECT_EQ(failure, -1);
  EXPECT_EQ(count("dmafad"), 1) << "a fetch that brought nothing is not repeated";
}

TEST_F(AdfpgaFvst, ReaderWaitingOnAnEmptyRingReturnsOnAbort) {
  immediateCapture(1000, 16);
  TAVO_ADFPGA_joinTransferTask(&rec, nullptr);  // the status has come
  sb.setDataLimit(0);  // the board never delivers: the transfer waits in its read
  ASSERT_EQ(TAVO_ADFPGA_fvstAGetHBytes(&rec), 4000);
  // 1 marks that the handler has not returned yet; its answer, 64 bytes or -1, replaces it.
  std::atomic<int> result{1};
  std::thread reader([&] {
    uint8_t buf[64];
    result = TAVO_ADFPGA_fvstAHandler(&rec, 64, 0, buf);
  });
  // Gives the reader time to block on the empty ring before the check that it is still waiting.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(result.load(), 1) << "still waiting";
  EXPECT_EQ(TAVO_ADFPGA_abort(&rec), 0);
  reader.join();
  EXPECT_EQ(result.load(), -1);
  EXPECT_EQ(rec.transferComplete, 1);
}

}  // namespace
