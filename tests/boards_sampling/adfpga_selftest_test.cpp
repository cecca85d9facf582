// Reference choice, self tests, temperature, FPGA reset and the reset-and-retry
// of the frequency-domain captures, against the simulated sampling board on
// the virtual clock.
#include <algorithm>
#include <string>
#include <vector>

#include "foundation/printd.h"
#include "foundation/status_registers.h"
#include "foundation/vlhooks.h"
#include "foundation/vlmem.h"
#include "sim/wiring.h"
#include "tests/boards_sampling/adfpga_fixture.h"
#include "tests/support/fixture_serials.h"

namespace {

// Fixture for the reference, self-test, temperature and reset tests. Each test boots the board
// generation it needs through boot(), so nothing is prepared before the test body runs.
class AdfpgaSelftest : public AdfpgaTest {
 protected:
  // Left empty so that no board exists until a test picks its version.
  void SetUp() override {}
  void TearDown() override {
    // Debug output is switched off first, so a test that stopped inside captured() does not leave
    // it on for the next test. The board is stopped before the base fixture tears down.
    debugEnabled = 0;
    TAVO_ADFPGA_abort(&rec);
    AdfpgaTest::TearDown();
  }
  // Runs f with the debug output captured; returns the output.
  template <class F>
  std::string captured(F f) {
    // Debug printing is on only while f runs, so the returned text holds just the lines f
    // produced. The flag is cleared again before returning.
    debugEnabled = 1;
    debugTarget = 0;
    testing::internal::CaptureStdout();
    f();
    std::string out = testing::internal::GetCapturedStdout();
    debugEnabled = 0;
    return out;
  }
  // The text of each command the simulated board received, in the order received.
  std::vector<std::string> commands() const {
    std::vector<std::string> out;
    for (const SamplingCommandLog& c : sb.commands()) out.push_back(c.text);
    return out;
  }
  // Counts exact matches only: "ping" counts a logged "ping" but not a longer command that starts
  // with it.
  int count(const std::string& text) const {
    const auto c = commands();
    return int(std::count(c.begin(), c.end(), text));
  }
  // The capture settings the tests and the reset must leave alone.
  struct Settings {
    int32_t tdChannel;
    uint32_t tdSamplesCount, tdDivider;
    int32_t fdStages;
    uint32_t fdCorrelations0;
    int32_t fdChannel;
    bool operator==(const Settings&) const = default;
  };
  Settings settings() const {
    // Only the first FD correlation is recorded, the one oddSettings changes.
    return {rec.tdChannel, rec.tdSamplesCount, rec.tdDivider, rec.fdStages, rec.fdCorrelations[0], rec.fdChannel};
  }
  // Distinctive values: comparing settings() taken before a call with those taken after it shows
  // whether the call restored each one.
  void oddSettings() {
    TAVO_ADFPGA_setTdChannelBOnly(&rec);
    TAVO_ADFPGA_setTdSamplesCount(&rec, 300);
    TAVO_ADFPGA_setTdDivider(&rec, 7);
    TAVO_ADFPGA_setFdStages(&rec, 3);
    TAVO_ADFPGA_setFdCorrelations(&rec, 0, 5);
    TAVO_ADFPGA_setFdChannelAOnly(&rec);
  }

};

// The board's time-domain data as its ADCs' test modes make it, with one
// channel's sample `bad` replaced by 0x1234 while the divider is `divider`.
SamplingProducer brokenPattern(SamplingBoard& sb, int channel, uint32_t bad, int divider) {
  // sb is captured by reference, so this producer must not outlive the fixture's board. Each
  // request reads the ADC models at that moment, so the data follows whatever test mode the self
  // test has just set.
  return [&sb, channel, bad, divider](const SamplingState& s, const SamplingRequest& r) {
    const AD9268Model* adc[2] = {&sb.ad9268(), &sb.ad9268()};
    // Version 3 boards feed each channel from its own AD9467 model. Older boards feed both
    // channels from the single AD9268 model.
    if (s.version >= 3) adc[0] = &sb.ad9467(0), adc[1] = &sb.ad9467(1);
    // The reply is rounded down to whole 4-byte words. For example, a 10-byte request gets 8
    // bytes: two samples per channel.
    std::vector<uint8_t> out(r.bytes / 4 * 4);
    for (size_t i = 0; i < r.bytes / 4; ++i) {
      // Word i carries ADC sample i×divider, so at divider 2 word 3 holds sample 6. A divider
      // below 1 is treated as 1.
      const uint64_t n = i * uint64_t(std::max(s.tdDivider, 1));
      uint16_t v[2] = {adc[0]->sample(n, 0x8000), adc[1]->sample(n, 0x8000)};
      // The corruption applies only while the self test runs at the chosen divider, so exactly one
      // step of the test sees the 0x1234.
      if (i == bad && s.tdDivider == divider) v[channel] = 0x1234;
      // Channel A is the low half-word and channel B the high half-word. Bytes go out least
      // significant first, so A=0x1234 and B=0xFFFF give 34 12 FF FF.
      const uint32_t w = v[0] | uint32_t(v[1]) << 16;
      for (int k = 0; k < 4; ++k) out[4 * i + size_t(k)] = uint8_t(w >> (8 * k));
    }
    return out;
  };
}

// ---- reference

TEST_F(AdfpgaSelftest, ReferenceSettersFollowTheVersion) {
  struct Case {
    int version;
    int (*set)(TAVO_ADFPGA*);
    int result;
    bool external;  // refExternal and control bit 16 afterwards
    int rDivider;   // version 3: the LTC6950 R divider, else -1
  };
  // Version 2 refuses external 100 MHz with -241 and stays internal. Version 3 sets R divider 1
  // for either 10 MHz source and 10 for 100 MHz.
  const Case cases[] = {
      {0, TAVO_ADFPGA_setRefExternal10M, 0, false, -1},  // no reference PLL: ignored
      {1, TAVO_ADFPGA_setRefExternal10M, 0, true, -1},   {2, TAVO_ADFPGA_setRefInternal10M, 0, false, -1},
      {2, TAVO_ADFPGA_setRefExternal100M, -241, false, -1}, {3, TAVO_ADFPGA_setRefExternal10M, 0, true, 1},
      {3, TAVO_ADFPGA_setRefExternal100M, 0, true, 10},  {3, TAVO_ADFPGA_setRefInternal10M, 0, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "version " << c.version << " result " << c.result);
    boot(c.version);
    // Divider 4 matches none of the expected values, so the check below proves the setter itself
    // wrote the divider.
    if (c.version == 3) TAVO_ADFPGA_2_setRefDivider(&rec, 4);  // something the setter must change
    // Clearing the logs leaves the control history holding only the setter's writes.
    sb.clearLogs();
    EXPECT_EQ(c.set(&rec), c.result);
    EXPECT_EQ(TAVO_ADFPGA_isRefExternalEnabled(&rec), int(c.external));
    EXPECT_EQ(sb.control().refExternal, c.external);
    // Only version 3 cases carry a divider; the other cases end after the reference checks.
    if (c.rDivider < 0) continue;
    EXPECT_EQ(int(sb.ltc6950().rDivider()), c.rDivider);
    // Bit 21 low around the divider write, high again afterwards.
    const auto h = sb.controlHistory();
    ASSERT_FALSE(h.empty());
    EXPECT_TRUE(std::any_of(h.begin(), h.end(), [](const SamplingControl& s) { return s.rDividerWrite; }));
    EXPECT_FALSE(h.back().rDividerWrite);
  }
}

// The lock state is read from the board on each call, so setting the unlock flag changes the very
// next answer.
TEST_F(AdfpgaSelftest, LockFollowsTheStatusRegister) {
  for (int version : {1, 3}) {
    SCOPED_TRACE(version);
    boot(version);
    EXPECT_EQ(TAVO_ADFPGA_isRefLocked(&rec), 1);
    sb.setReferenceUnlocked(true);
    EXPECT_EQ(TAVO_ADFPGA_isRefLocked(&rec), 0);
    // The flag is put back so the next version's pass starts locked.
    sb.setReferenceUnlocked(false);
  }
}

// ---- self tests

TEST_F(AdfpgaSelftest, EveryFixtureBuildPassesAndKeepsItsSettings) {
  // Counts the fixtures that have a sampling board fitted. The EXPECT_GT at the end stops the test
  // from passing with every serial skipped.
  int boards = 0;
  for (const FixtureSerial& fx : fixtureSerials()) {
    const SimBoardVersion* v = sim_fittedVersion(sim_samplingWiring(), fx.sn);
    // Serials for which the wiring fits no sampling board version are skipped.
    if (!v) continue;
    SCOPED_TRACE(fx.name);
    ++boards;
    boot(v->version);
    oddSettings();
    const Settings before = settings();
    EXPECT_EQ(TAVO_ADFPGA_selftest(&rec), 0);
    // A passing self test leaves the device status at 0. The fault cases below expect -1 after a
    // failure.
    EXPECT_EQ(TAVO_ADFPGA_getDeviceStatus(&rec), 0);
    EXPECT_EQ(settings(), before);
    // The ADCs are out of their test modes again.
    if (v->version < 3) {
      EXPECT_EQ(sb.ad9268().testMode(), 0u);
    } else {
      EXPECT_EQ(sb.ad9467(0).testMode(), 0u);
      EXPECT_EQ(sb.ad9467(1).testMode(), 0u);
      // After the test, version 3 also leaves both ADCs deselected on the control register.
      EXPECT_TRUE(sb.control().adcADeselected && sb.control().adcBDeselected);
    }
  }
  EXPECT_GT(boards, 0);
}

TEST_F(AdfpgaSelftest, BoardFaultsGiveTheirCodeAndLine) {
  struct Case {
    int version;
    void (*fault)(SamplingBoard&);
    int code;
    const char* line;  // version 3 only
    bool pingSent;
  };
  // A missing pong gives -1 after a ping was sent. A soft core that has not started gives -1
  // before any ping. A lost lock or an unconfigured FPGA gives -2, also without a ping.
  const Case cases[] = {
      {1, [](SamplingBoard& b) { b.setNoPong(true); }, -1, nullptr, true},
      {3, [](SamplingBoard& b) { b.setNoPong(true); }, -1, "TAVO_ADFPGA_2_selftest SPI check (ping-pong) FAILED\n", true},
      {3, [](SamplingBoard& b) { b.setSoftCoreStarted(false); }, -1,
       "TAVO_ADFPGA_2_selftest Softcore not started up yet\n", false},
      {3, [](SamplingBoard& b) { b.setReferenceUnlocked(true); }, -2, "TAVO_ADFPGA_2_selftest LTC6950 not locked\n",
       false},
      {3, [](SamplingBoard& b) { b.setConfigured(false); }, -2, "TAVO_ADFPGA_2_selftest FPGA not configured yet\n",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "version " << c.version << " code " << c.code << " " << (c.line ? c.line : ""));
    boot(c.version);
    oddSettings();
    const Settings before = settings();
    c.fault(sb);
    // Taken on the virtual clock, so the elapsed time below measures the waits the self test made.
    const uint64_t t0 = platform_clock_ns();
    int code = 0;
    const std::string out = captured([&] { code = TAVO_ADFPGA_selftest(&rec); });
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(TAVO_ADFPGA_getDeviceStatus(&rec), -1);
    EXPECT_EQ(count("ping") > 0, c.pingSent);
    if (c.pingSent) {
      // 1000000000 ns is 1 s: with no pong, the self test keeps polling for at least a second
      // before it reports the failure.
      EXPECT_GE(platform_clock_ns() - t0, 1000000000u) << "the whole poll schedule";
    }
    if (c.line) {
      EXPECT_NE(out.find(c.line), std::string::npos) << out;
    }
    // The result line's prefix depends on the generation. For example, version 3 with code -2
    // prints "TAVO_ADFPGA_2_selftest(): -2".
    const std::string result = (c.version < 3 ? "TAVO_ADFPGA_1_selftest(): " : "TAVO_ADFPGA_2_selftest(): ") +
                               std::to_string(c.code) + "\n";
    EXPECT_NE(out.find(result), std::string::npos) << out;
    // Nothing was captured after the failure.
    EXPECT_EQ(count("test0x55555555"), 0);
    EXPECT_EQ(settings(), before);
  }
}

TEST_F(AdfpgaSelftest, ABrokenPatternFailsWithTheFailingSamples) {
  struct Case {
    int version, channel, divider;
    uint32_t bad;
    const char* line;       // version 3: the step's line
    const char* neighbour;  // the samples printed before the bad one
  };
  // The neighbour line lists up to two samples before the bad one. At i=1 only one exists and at
  // i=0 none, so the printed list shortens. Version 1 cases check only the code and the ADC's
  // mode.
  const Case cases[] = {
      {1, 0, 1, 9, nullptr, nullptr},
      {1, 0, 2, 0, nullptr, nullptr},
      {3, 0, 1, 9, "zero/one testpattern divider=1, cha FAILED\n", "i=9, tdBufA[i-2,..,i]=0xFFFF, 0x0, 0x1234\n"},
      {3, 1, 1, 1, "zero/one testpattern divider=1, chb FAILED\n", "i=1, tdBufB[i-2,..,i]=0x0, 0x1234\n"},
      {3, 0, 2, 5, "zero/one testpattern divider=2, cha FAILED\n", "i=5, tdBufA[i-2,..,i]=0x0, 0x0, 0x1234\n"},
      {3, 1, 2, 0, "zero/one testpattern divider=2, chb FAILED\n", "i=0, tdBufB[i-2,..,i]=0x1234\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "version " << c.version << " channel " << c.channel << " divider "
                                    << c.divider << " sample " << c.bad);
    boot(c.version);
    oddSettings();
    const Settings before = settings();
    sb.setProducer(SamplingData::Td, brokenPattern(sb, c.channel, c.bad, c.divider));
    int code = 0;
    const std::string out = captured([&] { code = TAVO_ADFPGA_selftest(&rec); });
    // A pattern mismatch gives -2 on both generations, and the settings are still restored.
    EXPECT_EQ(code, -2);
    EXPECT_EQ(settings(), before);
    if (c.line) {
      EXPECT_NE(out.find(std::string("TAVO_ADFPGA_2_selftest ") + c.line), std::string::npos) << out;
      EXPECT_NE(out.find(c.neighbour), std::string::npos) << out;
      // On version 3 only ADC 0's mode is checked here.
      EXPECT_EQ(sb.ad9467(0).testMode(), 0u);
    } else {
      EXPECT_EQ(sb.ad9268().testMode(), 0u);
    }
  }
}

TEST_F(AdfpgaSelftest, ACheckerboardOrTestPatternFaultIsCaught) {
  // A board whose pattern generator or checkerboard delivers too few samples.
  struct Case {
    SamplingData kind;
    const char* line;
  };
  const Case cases[] = {
      {SamplingData::TestPattern, "TAVO_ADFPGA_2_selftest SSC testpattern FAILED\n"},
  };
  for (const Case& c : cases) {
    boot(3);
    // A single scripted reply of 4096 bytes of 0x55 makes every sample 0x5555. Two equal
    // consecutive samples are what the SSC check reports, first at i=1.
    sb.setProducer(c.kind, SamplingBoard::scripted({std::vector<uint8_t>(4 * 1024, 0x55)}));
    int code = 0;
    const std::string out = captured([&] { code = TAVO_ADFPGA_selftest(&rec); });
    EXPECT_EQ(code, -2);
    EXPECT_NE(out.find(c.line), std::string::npos) << out;
    EXPECT_NE(out.find("SSC test error. i=1, tdBufA[i] = 5555, tdBufA[i-1] = 5555\n"), std::string::npos);
  }
  // The checkerboard: the ADCs stay in mode 7 on the wire, as if mode 4 never arrived.
  boot(3);
  // When ADC 0 is in mode 4, both channels get 0xFFFF. Otherwise ADC 0's own sample at i×divider
  // goes out on both halves. Only ADC 0's mode is consulted.
  sb.setProducer(SamplingData::Td, [&](const SamplingState& s, const SamplingRequest& r) {
    std::vector<uint8_t> out(r.bytes);
    const bool checker = sb.ad9467(0).testMode() == 4;
    for (size_t i = 0; i < r.bytes / 4; ++i) {
      const uint16_t v = checker ? 0xFFFF : sb.ad9467(0).sample(i * uint64_t(s.tdDivider), 0);
      const uint32_t w = v | uint32_t(v) << 16;
      for (int k = 0; k < 4; ++k) out[4 * i + size_t(k)] = uint8_t(w >> (8 * k));
    }
    return out;
  });
  int code = 0;
  const std::string out = captured([&] { code = TAVO_ADFPGA_selftest(&rec); });
  EXPECT_EQ(code, -2);
  EXPECT_NE(out.find("TAVO_ADFPGA_2_selftest checkerboard testpattern divider=1, cha FAILED\n"), std::string::npos)
      << out;
}

TEST_F(AdfpgaSelftest, ThePongKnobFailsTheTestThatManyTimes) {
  boot(3);
  // With two pong failures set, the first self test returns -1 and marks the device status -1, and
  // the next self test still passes.
  sb.setPongFailures(2);
  EXPECT_EQ(TAVO_ADFPGA_selftest(&rec), -1);
  EXPECT_EQ(TAVO_ADFPGA_getDeviceStatus(&rec), -1);
  EXPECT_EQ(TAVO_ADFPGA_selftest(&rec), 0);
}

// ---- temperature

TEST_F(AdfpgaSelftest, TemperatureComesFromTheBoardsText) {
  boot(3);
  sb.setTemperature(51.25);
  // 51.25 is exact in a float, so FLOAT_EQ holds. The string form returned below starts with '*'.
  EXPECT_FLOAT_EQ(TAVO_ADFPGA_getFPGATemp(&rec), 51.25f);
  char text[65];
  EXPECT_EQ(TAVO_ADFPGA_2_getFPGATempString(&rec, text), 0);
  EXPECT_STREQ(text, "*51.25");

  // No reply: the failure is logged and the temperature is 0.
  sb.setProducer(SamplingData::Temperature, nullptr);
  // With the temperature producer removed, the request gets no reply. The getter returns 0.0, and
  // the timeout is logged under the string getter's name.
  std::string out = captured([&] { EXPECT_EQ(TAVO_ADFPGA_getFPGATemp(&rec), 0.0f); });
  EXPECT_NE(out.find("TAVO_ADFPGA_2_getFPGATempString(): FPGA data reception timed out\n"), std::string::npos);
  EXPECT_NE(TAVO_ADFPGA_2_getFPGATempString(&rec, text), 0);

  // Older boards have no temperature and are not asked.
  boot(1);
  EXPECT_EQ(TAVO_ADFPGA_getFPGATemp(&rec), 0.0f);
  // A version 1 board returns 0 without the temperature command ever being sent.
  EXPECT_EQ(count("xadcp"), 0);
}

// ---- reset

TEST_F(AdfpgaSelftest, ResetPulsesRunsDummyCapturesAndKeepsTheSettings) {
  for (int version : {1, 3}) {
    for (int wait : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "version " << version << " wait " << wait);
      boot(version);
      oddSettings();
      const Settings before = settings();
      // The count before the reset, since each successful reset is expected to add exactly one.
      const int32_t resets = TAVO_ADFPGA_getResetCount(&rec);
      const uint64_t t0 = platform_clock_ns();
      EXPECT_EQ(TAVO_ADFPGA_resetFpga(&rec, wait), 0);
      EXPECT_EQ(TAVO_ADFPGA_getResetCount(&rec), resets + 1);
      EXPECT_EQ(settings(), before);
      // rec.transferRunning is 0 after the reset.
      EXPECT_EQ(rec.transferRunning, 0) << "the capture was joined";

      // Bit 4 high for at least 100 ms, then low.
      const auto h = sb.controlHistory();
      // The last history entry with the reset bit high. base() of that reverse iterator points
      // just past it, at the first entry with the bit low again.
      auto last = std::find_if(h.rbegin(), h.rend(), [](const SamplingControl& c) { return c.fpgaReset; });
      ASSERT_NE(last, h.rend());
      auto down = last.base();
      ASSERT_NE(down, h.end());
      // up walks back to the first entry of that high run, so down minus up spans the whole pulse.
      // For example, high at 5 ns and low at 100000005 ns meets the 100 ms minimum exactly.
      auto up = std::prev(down);
      while (up != h.begin() && std::prev(up)->fpgaReset) --up;
      EXPECT_GE(down->t_ns - up->t_ns, 100000000u);
      EXPECT_FALSE(h.back().fpgaReset);
      // With wait the call takes at least 30.1 s of virtual time (30100000000 ns). Without it, at
      // least the 100 ms pulse and under 30 s.
      EXPECT_GE(platform_clock_ns() - t0, wait ? 30100000000u : 100000000u);
      if (!wait) {
        EXPECT_LT(platform_clock_ns() - t0, 30000000000u);
      }

      // A 2-sample capture at divider 1, then a one-stage, one-correlation capture.
      const auto cmds = commands();
      // The 2-sample capture command. The divider command must come two commands before it.
      auto td = std::find_if(cmds.begin(), cmds.end(), [](const std::string& s) { return s == "dmas2"; });
      ASSERT_NE(td, cmds.end()) << testing::PrintToString(cmds);
      ASSERT_GE(td - cmds.begin(), 2);
      EXPECT_EQ(*std::prev(td, 2), "dmad1");
      EXPECT_NE(std::find(td, cmds.end(), "stage01"), cmds.end()) << testing::PrintToString(cmds);
      EXPECT_EQ(std::find(td, cmds.end(), "stage05"), cmds.end());
      // rfind(prefix, 0) == 0 is a starts-with test. The dummy capture must not carry the odd
      // stage values set earlier.
      EXPECT_EQ(std::find_if(td, cmds.end(), [](const std::string& s) { return s.rfind("stage1", 0) == 0; }), cmds.end());
    }
  }
}

TEST_F(AdfpgaSelftest, AFailedCaptureStartResetsTheFpgaOnceAndStartsAgain) {
  struct Case {
    const char* who;
    int (*capture)(TAVO_ADFPGA*);
  };
  const Case cases[] = {
      {"TAVO_ADFPGA_captureFdSamples", TAVO_ADFPGA_captureFdSamples},
      {"TAVO_ADFPGA_captureFdSamplesFMNoise", TAVO_ADFPGA_captureFdSamplesFMNoise},
      {"TAVO_ADFPGA_captureFdSamplesAMNoise", [](TAVO_ADFPGA* b) { return TAVO_ADFPGA_captureFdSamplesAMNoise(b, 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.who);
    boot(3);
    const uint64_t t0 = platform_clock_ns();
    // The huge count keeps every bus transfer failing through the reset and the retry. It is
    // cleared right after so later boots are unaffected.
    bus.failNext(1000000);  // the board stays unreachable: both starts fail
    int rc = 0;
    const std::string out = captured([&] { rc = c.capture(&rec); });
    bus.failNext(0);
    // All three captures return -200 when the start fails again after the reset.
    EXPECT_EQ(rc, -200);
    const std::string line = std::string(c.who) + "(): TAVO_ADFPGA_resetFpga()\n";
    const size_t at = out.find(line);
    EXPECT_NE(at, std::string::npos) << out;
    // Searching again from at+1 finds the line only if it was printed a second time.
    EXPECT_EQ(out.find(line, at + 1), std::string::npos) << "one reset only";
    EXPECT_EQ(TAVO_ADFPGA_getResetCount(&rec), 1);
    // At least 30.1 s, like the waiting reset above.
    EXPECT_GE(platform_clock_ns() - t0, 30100000000u) << "the reset waited";
    EXPECT_EQ(rec.transferRunning, 0);
  }

  // A start that succeeds needs no reset.
  boot(3);
  // One stage is set, and the capture then starts on the first try, so the reset count stays 0.
  TAVO_ADFPGA_setFdStages(&rec, 1);
  EXPECT_EQ(TAVO_ADFPGA_captureFdSamplesFMNoise(&rec), 0);
  EXPECT_EQ(TAVO_ADFPGA_getResetCount(&rec), 0);
}

}  // namespace
