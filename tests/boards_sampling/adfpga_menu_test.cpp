// The sampling board's service menus driven with scripted input against the
// simulated board, and the version-3 production test run in a child process.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "boards/sampling/TAVO_ADFPGA_menu.h"
#include "foundation/vlmem.h"
#include "foundation/status_registers.h"
#include "foundation/vlhooks.h"
#include "platform/fsroot.h"
#include "sim/chips/model_spiflash.h"
#include "sim/sampling/sampling_fvst.h"
#include "sim/sampling/sampling_td.h"
#include "tests/boards_sampling/adfpga_fixture.h"
#include "tests/support/menu_capture.h"

namespace {

class AdfpgaMenu : public AdfpgaTest {
 protected:
  void SetUp() override {}
  void TearDown() override {
    TAVO_ADFPGA_abort(&rec);
    vlhooks_setRtThreadExit(nullptr, nullptr);
    sim_fvstReset();
    AdfpgaTest::TearDown();
  }
  // A generation's board afresh: the previous one stopped first.
  void boot(int version) {
    TAVO_ADFPGA_abort(&rec);
    sim_fvstReset();
    AdfpgaTest::boot(version);
  }
  // Runs the generation's menu on `input`; its text lands in `text`.
  int run(const std::string& input) {
    int rc = -1;
    text = menu_capture(input, [&](const BoardMenuIo* io) { return TAVO_ADFPGA_test(&rec, io); }, &rc);
    return rc;
  }
  int count(const std::string& needle) const { return menu_count(text, needle); }
  bool has(const std::string& needle) const { return text.find(needle) != std::string::npos; }
  std::vector<std::string> commands() const {
    std::vector<std::string> out;
    for (const SamplingCommandLog& c : sb.commands()) out.push_back(c.text);
    return out;
  }
  static void writeFile(const char* path, const std::vector<uint8_t>& bytes) {
    const std::filesystem::path file = fsroot_path(path);
    std::filesystem::create_directories(file.parent_path());
    std::ofstream f(file, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  static std::vector<uint8_t> readFile(const char* path) {
    std::ifstream f(fsroot_path(path), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
  }

  // Runs body in a child whose standard output is read until done() holds
  // for what it printed, it ends, or the time is up; the child is then ended.
  // For code that never returns (the link test) or needs its own clock.
  static std::string childOutput(const std::function<void()>& body, const std::function<bool(const std::string&)>& done,
                                 std::chrono::seconds limit) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      dup2(fds[1], STDOUT_FILENO);
      body();
      fflush(stdout);
      _exit(0);
    }
    close(fds[1]);
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline && !done(out)) {
      char buf[4096];
      const ssize_t n = read(fds[0], buf, sizeof buf);
      if (n > 0)
        out.append(buf, size_t(n));
      else if (n == 0)
        break;
      else
        usleep(2000);
    }
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    close(fds[0]);
    return out;
  }

  // The board's next reply: the gated count's reply made of these bytes.
  void pendingReply(const std::string& bytes) {
    sb.setProducer(SamplingData::GatedResult, [bytes](const SamplingState&, const SamplingRequest&) {
      return std::vector<uint8_t>(bytes.begin(), bytes.end());
    });
    ASSERT_EQ(TAVO_ADFPGA_sendFpga(&rec, "freq0r"), 0);
  }

  std::string text;
};

struct Generation {
  int version;
  const char* title;
  const char* exitText;
};
const Generation kGenerations[] = {
    {1, "TAVO_ADFPGA_test() - TAVO_ADFPGA test parser\n", "\nExit test parser\n"},
    {3, "TAVO_ADFPGA_2_test() - TAVO_ADFPGA test parser\n", "\nExit test parser\n"},
};

TEST_F(AdfpgaMenu, LeavingEmptyLinesAndTheEndOfInput) {
  const struct {
    const char* input;
    int menus;  // times the menu is shown
  } cases[] = {
      {"0\n", 1},
      {"\n\n0\n", 3},       // an empty line shows the menu again
      {"99\nabc\n0\n", 3},  // numbers without an entry and text do nothing
      {"", 1},              // the input ends: left as entry 0 leaves
      {"\n", 2},
  };
  for (const Generation& g : kGenerations) {
    boot(g.version);
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << "version " << g.version << " input '" << c.input << "'");
      EXPECT_EQ(run(c.input), 0);
      EXPECT_EQ(count(g.title), c.menus);
      EXPECT_EQ(count(g.exitText), 1);
      EXPECT_TRUE(commands().empty());
    }
  }
}

TEST_F(AdfpgaMenu, ControlBitAndStatus) {
  for (const Generation& g : kGenerations) {
    SCOPED_TRACE(g.version);
    boot(g.version);
    ASSERT_FALSE(sb.control().refExternal);
    run("7,16,1\n8\n0\n");
    EXPECT_TRUE(sb.control().refExternal);
    EXPECT_TRUE(has("Set shift register bit 16 value 1\n"));
    const unsigned s = sb.status();
    std::string bits;
    for (int i = 7; i >= 0; --i) bits += char('0' + ((s >> i) & 1));
    EXPECT_TRUE(has("MSB...LSB: " + bits + "\n")) << text;
    // Bits beyond the register are refused.
    const auto before = sb.controlHistory().size();
    run("7,24,1\n7,-1,1\n0\n");
    EXPECT_EQ(sb.controlHistory().size(), before);
    run("7,16,0\n0\n");
    EXPECT_FALSE(sb.control().refExternal);
  }
}

TEST_F(AdfpgaMenu, CommandListGoesThroughTheLengthCheck) {
  boot(3);
  run("9,xadcp,ping\n0\n");
  EXPECT_EQ(commands(), (std::vector<std::string>{"xadcp", "ping"}));
  sb.clearLogs();
  // A word longer than the send buffer refuses the line; nothing is copied past it.
  run("9,ping," + std::string(600, 'a') + "\n0\n");
  EXPECT_TRUE(commands().empty());
}

TEST_F(AdfpgaMenu, RawReplyIsReadWithItsLimit) {
  const struct {
    int version;
    int asked;
    int got;
  } cases[] = {{1, 2000, 1000}, {3, 2000, 1000}, {1, 8, 8}, {3, 5, 5}, {3, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "version " << c.version << " asked " << c.asked);
    boot(c.version);
    bus.clearLog();
    run("10," + std::to_string(c.asked) + "\n0\n");
    const char* head = c.version < 3 ? "Receive data from FPGA: len %d <" : "Receive data from FPGA: len %d, hex data:\n";
    char expected[80];
    snprintf(expected, sizeof expected, head, c.got);
    EXPECT_TRUE(has(expected)) << text;
    size_t read = 0;
    for (const auto& e : bus.log(VLKO_READ))
      if (e.slave == int(TAVO_ADFPGA_SLAVE_REPLY)) read += e.wire.size();
    EXPECT_EQ(read, size_t(c.got));
    if (c.version == 3) {
      EXPECT_EQ(count("00 "), c.got);  // nothing pending: zero bytes shown
    }
  }
}

// A reply with a control byte: the first generation shows it as '~', the
// second prints the bytes as read.
TEST_F(AdfpgaMenu, RawReplyTextShowsControlBytesByGeneration) {
  const struct {
    int version;
    const char* shown;
  } cases[] = {{1, "len 5 <*p~ng>"}, {3, "ascii: <*p\x07ng>"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    boot(c.version);
    pendingReply("*p\x07ng");
    run("10,5\n0\n");
    EXPECT_TRUE(has(c.shown)) << text;
  }
}

// The link test never returns: it runs in a child that prints into a pipe,
// and its first round is read before the child is ended. The reply's bytes
// are printed as read.
TEST_F(AdfpgaMenu, LinkTestPrintsTheReplyAsRead) {
  for (int version : {1, 3}) {
    SCOPED_TRACE(version);
    boot(version);
    sb.setNoPong(true);
    pendingReply("*p\x01ng");
    const std::string line = "Sent <ping>, received <";
    const std::string out = childOutput(
        [this] {
          setvbuf(stdout, nullptr, _IONBF, 0);
          static const char input[] = "19\n";
          FILE* in = fmemopen(const_cast<char*>(input), sizeof input - 1, "r");
          const BoardMenuIo io{in, stdout};
          TAVO_ADFPGA_test(&rec, &io);
        },
        [&line](const std::string& text) {
          const size_t at = text.find(line);
          return at != std::string::npos && text.find('\n', at) != std::string::npos;
        },
        std::chrono::seconds(20));
    EXPECT_NE(out.find("2A 70 01 6E 67 "), std::string::npos) << out;
    EXPECT_NE(out.find(line + "*p\x01ng>\n"), std::string::npos) << out;
  }
}

TEST_F(AdfpgaMenu, SelftestRepeatsWithTheirCountRule) {
  boot(3);
  run("22,0\n0\n");
  EXPECT_TRUE(has("Running Selftest 1 times\n"));
  EXPECT_EQ(count(" ret: "), 1);
  EXPECT_TRUE(has("test 0001 ret: 0\n"));
  EXPECT_TRUE(has("Selftest passed 1 times! :)\n"));

  run("22,3\n0\n");
  EXPECT_EQ(count(" ret: 0\n"), 3);
  EXPECT_TRUE(has("Selftest passed 3 times! :)\n"));

  // The first failure ends the repeats.
  sb.setPongFailures(100);
  run("22,3\n0\n");
  EXPECT_EQ(count(" ret: "), 1);
  EXPECT_TRUE(has("test 0001 ret: -1\n")) << text;
  EXPECT_FALSE(has("Selftest passed"));
}

TEST_F(AdfpgaMenu, FlashSelectionReversesTheLinkLevel) {
  boot(1);
  ASSERT_FALSE(sb.control().linkBit);
  sb.setFlashB(true);
  sb.flash().setId({0xEF, 0x40});
  // Flash A is fitted no more: the identification reads nothing.
  run("14\n0\n");
  EXPECT_TRUE(has("Manufacturer ID 0xFF, device ID 0xFF\n")) << text;
  run("15,1\n14\n0\n");
  EXPECT_TRUE(has("Select active flash B\n"));
  EXPECT_TRUE(sb.control().linkBit);   // B unlinked: the level is now high
  EXPECT_FALSE(sb.control().flashLinked);
  EXPECT_TRUE(has("Manufacturer ID 0xEF, device ID 0x40\n")) << text;
  run("15,0\n0\n");
  EXPECT_TRUE(has("Select active flash A\n"));
  EXPECT_FALSE(sb.control().linkBit);
}

TEST_F(AdfpgaMenu, FlashEntriesWriteAndReadBackThroughFiles) {
  for (int version : {1, 3}) {
    SCOPED_TRACE(version);
    boot(version);
    std::vector<uint8_t> bytes(700);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7 + version);
    writeFile("/velmora/temp/fpga_write", bytes);
    run("11\n12,8192\n13,8192,700\n0\n");
    EXPECT_EQ(sb.flash().contents(8192, 700), bytes);
    EXPECT_EQ(readFile("/velmora/temp/fpga_read"), bytes);
    EXPECT_FALSE(sb.control().flashLinked);  // linked only around each operation
  }
}

TEST_F(AdfpgaMenu, PrintFlashShowsTheFirstBytesFourPerLine) {
  boot(3);
  sb.flash().load(0, {0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x02, 0x03, 0x04});
  run("29\n0\n");
  EXPECT_TRUE(has("Read and print Flash\nDEADBEEF\n01020304\nFFFFFFFF\n")) << text.substr(0, 400);
  EXPECT_EQ(count("FFFFFFFF\n"), 254);
}

TEST_F(AdfpgaMenu, ChipEntriesOfVersion3) {
  boot(3);
  run("30,5\n3,0\n0\n");
  EXPECT_TRUE(has("LTC6950 set R div: 5\n"));
  EXPECT_TRUE(has("LTC6950 force CP sink current\n"));
  EXPECT_TRUE(sb.control().rDividerWrite == false);  // bit 21 high again afterwards
  bool lowSeen = false;
  for (const SamplingControl& c : sb.controlHistory()) lowSeen |= c.rDividerWrite;
  EXPECT_TRUE(lowSeen);
  sb.setTemperature(47.25);
  run("25\n0\n");
  EXPECT_TRUE(has("xadc_string: *47.2")) << text;
}

// ---- production test

// Real time: the trigger section measures periods from polls, and a poll late
// by a hundred milliseconds on a loaded, instrumented host must still leave a
// period inside its margin. The wait is sleep, not processor time.
constexpr double kProductionTimeScale = 1.0;

class AdfpgaProduction : public AdfpgaMenu {
 protected:
  // Runs the production test in a child on the prepared board and returns
  // what it printed up to its final banner; the child is then ended.
  std::string runProduction() {
    return childOutput(
        [this] {
          // The trigger section polls while a status thread waits for the
          // board: that needs real time (scaled), as on the instrument. The
          // scaled clock first catches up with the virtual time the set-up used.
          const uint64_t now = platform_clock_ns();
          platform_clock_use_virtual(false);
          platform_set_time_scale(kProductionTimeScale);
          while (platform_clock_ns() < now) usleep(1000);
          TAVO_ADFPGA_2_production_test(&rec);
        },
        [](const std::string& out) {
          size_t verdict = out.find("ADFPGA_2 Production Test P");
          if (verdict == std::string::npos) verdict = out.find("ADFPGA_2 Production Test F");
          return verdict != std::string::npos && out.find(std::string(80, '#'), verdict) != std::string::npos;
        },
        std::chrono::seconds(120));
  }
  void prepare(double triggerPeriod, double noiseVolts, double dcVolts) {
    boot(3);
    writeFile("/velmora/fpga/fpga_config.bin", std::vector<uint8_t>(3000, 0x5A));
    writeFile("/velmora/fpga/adfpga.srec", std::vector<uint8_t>(500, 0xA5));
    sim_fvstSetPeriodicTrigger(triggerPeriod);
    SamplingSignal s;
    s.dc = dcVolts;
    s.noise = noiseVolts;
    for (int ch = 0; ch < 2; ++ch) {
      s.seed = uint64_t(ch + 1);
      sb.setAnalogInput(ch, sampling_testSignal(s));
    }
  }
};

// The firmware scales a full-scale code to 1250 mV; the model's full scale is
// 0.8 V, so 1 mV as reported is 0.64 mV at the input.
constexpr double kReportedMv = 0.8 / 1250.0;

TEST_F(AdfpgaProduction, PassesWithAOneHertzTriggerAndQuietInputs) {
  prepare(1.0, 0.15 * kReportedMv, 1.0 * kReportedMv);
  const std::string out = runProduction();
  EXPECT_NE(out.find("ADFPGA_2 Production Test Start\n"), std::string::npos);
  EXPECT_EQ(out.find("Write failed"), std::string::npos) << out;
  EXPECT_EQ(sb.flash().contents(0, 3000), std::vector<uint8_t>(3000, 0x5A));
  EXPECT_NE(out.find("ADFPGA_2 Production Test PASSED :)\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("FAILED"), std::string::npos) << out;
  int periods = 0;
  for (size_t at = out.find("period: "); at != std::string::npos; at = out.find("period: ", at + 1), ++periods)
    EXPECT_NEAR(std::stod(out.substr(at + 8)), 1.0, 0.2) << out;
  EXPECT_GE(periods, 2) << out;
  const size_t at = out.find("mean_a = ");
  ASSERT_NE(at, std::string::npos) << out;
  EXPECT_NEAR(std::stod(out.substr(at + 9)), 1.0, 0.1) << out;
}

TEST_F(AdfpgaProduction, FailsForEachOutOfRangeCondition) {
  const struct {
    const char* name;
    double period, noiseMv, dcMv;
    const char* error;
  } cases[] = {
      {"fast trigger", 0.3, 0.15, 1.0, "Error: trigger period out of range (< 0.6 || > 1.5s)"},
      {"no trigger", 0.0, 0.15, 1.0, "Error: too few trigger events."},
      {"noisy input", 1.0, 0.5, 1.0, "ERROR: std_a out of range (> 0.22 || < 0.1)"},
      {"offset input", 1.0, 0.15, 9.0, "ERROR: mean_b out of range (> 6.0)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    prepare(c.period, c.noiseMv * kReportedMv, c.dcMv * kReportedMv);
    const std::string out = runProduction();
    EXPECT_NE(out.find(c.error), std::string::npos) << out;
    EXPECT_NE(out.find("ADFPGA_2 Production Test FAILED :(\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("PASSED :)"), std::string::npos);
  }
}

}  // namespace
