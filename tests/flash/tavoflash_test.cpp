// tavoflash run as a process on a temporary instrument root, against the
// simulated sampling board of the root's build: what ends up in the flash
// file, on standard output, in the update log and in the board's event record.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sim/bus/vlko.h"
#include "tests/daemon/tavod_fixture.h"
#include "tests/support/fixture_serials.h"
#include "tests/support/tcp_client.h"

namespace {

using Lines = std::vector<std::string>;

// What tells the two board generations apart, as seen from outside the tool.
struct Generation {
  const char* fixture;  // build whose sampling board has this generation
  const char* flashFile;
  uint32_t flashBytes;
  uint32_t softCoreOffset;
  const char* prefix;  // of the update routine's lines
  const char* chip;    // flash driver
};
const Generation kFirst = {"TAVO20G_IS2A", "/sim/flash_w25q.bin", 16u << 20, 0x410000,
                           "TAVO_ADFPGA_updateFpgaConfig(): ", "W25Q"};
const Generation kSecond = {"TAVO20G_newest", "/sim/flash_s25fl.bin", 32u << 20, 0x1300000,
                            "TAVO_ADFPGA_2_updateFpgaConfig(): ", "S25FL"};

constexpr uint8_t kOldContents = 0x5A;  // what the flash held before a run

std::string serialOf(const char* fixture) {
  for (const FixtureSerial& f : fixtureSerials())
    if (std::strcmp(f.name, fixture) == 0) return f.sn;
  return "";
}

Lines splitLines(const std::string& text) {
  Lines out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Bytes that differ from their neighbours and from the erased state, so that
// a shifted or wrapped write shows.
std::string image(size_t n, unsigned seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = char(x >> 16);
  }
  return s;
}

class FlashTool : public TavodTest {
 protected:
  void SetUp() override { ASSERT_NE(nullptr, std::getenv("TAVO_BUILD_DIR")) << "TAVO_BUILD_DIR is set by ctest"; }

  void useBuild(const Generation& g, bool fill = true) {
    gen = &g;
    root.write("/velmora/dev/sn", serialOf(g.fixture) + "\n");
    if (fill) fillFlash();
  }

  // The flash as an earlier firmware left it.
  void fillFlash() {
    std::ofstream out(root.path(gen->flashFile), std::ios::binary | std::ios::trunc);
    const std::string chunk(1 << 20, char(kOldContents));
    for (uint32_t done = 0; done < gen->flashBytes; done += uint32_t(chunk.size())) out << chunk;
  }

  std::string flash() const {
    std::ifstream in(root.path(gen->flashFile), std::ios::binary | std::ios::ate);
    std::string bytes(size_t(std::max<std::streamoff>(0, in.tellg())), '\0');
    in.seekg(0);
    in.read(bytes.data(), std::streamsize(bytes.size()));
    return bytes;
  }

  std::string writeImage(const std::string& name, const std::string& bytes) {
    root.write("/" + name, bytes);
    return root.path("/" + name);
  }

  // A file of n bytes that costs no disk.
  std::string sparseImage(const std::string& name, off_t n) {
    const std::string path = root.path("/" + name);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(0, ::ftruncate(fd, n));
    ::close(fd);
    return path;
  }

  // Runs the built tool; its exit status (128 + signal when killed).
  int runTool(const std::vector<std::string>& args) {
    const std::string exe = std::string(std::getenv("TAVO_BUILD_DIR")) + "/tools/update/tavoflash";
    std::vector<char*> argv{const_cast<char*>(exe.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const std::string outPath = root.path("/tool.out"), errPath = root.path("/tool.err");
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
      dup2(open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
      setenv("TAVO_ROOT", root.dir().c_str(), 1);
      // The time-outs of a failing erase (up to 370 s) pass in well under a second.
      setenv("TAVO_TIME_SCALE", "1000", 1);
      execv(exe.c_str(), argv.data());
      _exit(127);
    }
    if (pid < 0) return -1;
    int status = 0;
    for (int i = 0; i < 12000; ++i) {
      if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    ADD_FAILURE() << "tavoflash still ran after 120 s";
    return -1;
  }

  std::string toolOut() const { return root.read("/tool.out"); }
  std::string toolErr() const { return root.read("/tool.err"); }
  Lines log() const { return splitLines(root.read("/velmora/dev/fwupdate")); }
  std::string report() const { return "stdout:\n" + toolOut() + "stderr:\n" + toolErr(); }

  // The update routine's lines (a driver's unfinished line may precede one).
  Lines progress() const {
    Lines out;
    for (const std::string& l : splitLines(toolOut())) {
      const size_t at = l.find(gen->prefix);
      if (at != std::string::npos)
        out.push_back(l.substr(at));
      else if (l.rfind("        (file ", 0) == 0)
        out.push_back(l);
    }
    return out;
  }

  // The board's events since the last process attached it.
  Lines eventsOfLastRun() const {
    const Lines all = splitLines(root.read("/sim/sampling.events"));
    size_t from = all.size();
    while (from > 0 && all[from - 1].rfind("attach ", 0) != 0) --from;
    return Lines(all.begin() + long(from), all.end());
  }

  // The update's end on the board: link on, link off, then one reset pulse of
  // at least 100 ms.
  void expectUpdateEnded() const {
    const Lines ev = eventsOfLastRun();
    ASSERT_GE(ev.size(), 3u) << ::testing::PrintToString(ev);
    const size_t n = ev.size();
    EXPECT_EQ("link on", ev[n - 3]) << ::testing::PrintToString(ev);
    EXPECT_EQ("link off", ev[n - 2]) << ::testing::PrintToString(ev);
    unsigned long long ns = 0;
    ASSERT_EQ(1, std::sscanf(ev[n - 1].c_str(), "reset %llu", &ns)) << ev[n - 1];
    EXPECT_GE(ns, 100000000ull);
  }

  std::string p(const char* text) const { return std::string(gen->prefix) + text; }

  const Generation* gen = nullptr;
};

struct GoodRun {
  const char* name;
  const Generation* gen;
  const char* genArg;
};
void PrintTo(const GoodRun& r, std::ostream* os) { *os << r.name; }

class FlashToolGood : public FlashTool, public ::testing::WithParamInterface<GoodRun> {};

TEST_P(FlashToolGood, WritesBothImagesChecksThemAndResetsTheFpga) {
  useBuild(*GetParam().gen);
  // Neither image ends on a page or sector boundary.
  const std::string fpga = image(300001, 1), soft = image(70003, 2);
  const std::string fpgaPath = writeImage("fpga.bin", fpga), softPath = writeImage("soft.bin", soft);

  ASSERT_EQ(0, runTool({GetParam().genArg, fpgaPath, softPath})) << report();

  // Each image byte for byte at its offset, erased everywhere else.
  std::string contents(gen->flashBytes, char(0xFF));
  contents.replace(0, fpga.size(), fpga);
  contents.replace(gen->softCoreOffset, soft.size(), soft);
  const std::string f = flash();
  ASSERT_EQ(contents.size(), f.size());
  const size_t differs = size_t(std::mismatch(contents.begin(), contents.end(), f.begin()).first - contents.begin());
  EXPECT_EQ(contents.size(), differs) << "first difference at 0x" << std::hex << differs;

  const Lines want = {p("Erase FPGA config flash"),
                      p("Write FPGA config flash (FPGA)"),
                      "        (file " + fpgaPath + ")",
                      p("Write FPGA config flash (Soft core firmware)"),
                      "        (file " + softPath + ")",
                      p("Check FPGA config flash (FPGA)"),
                      p("Check FPGA config flash (Soft core firmware)"),
                      p("Reset FPGA")};
  EXPECT_EQ(want, progress()) << report();
  const char* other = gen == &kFirst ? kSecond.prefix : kFirst.prefix;
  EXPECT_EQ(std::string::npos, toolOut().find(other)) << report();
  expectUpdateEnded();
  EXPECT_FALSE(root.exists("/velmora/dev/fwupdate")) << root.read("/velmora/dev/fwupdate");
}

// Only the first character of the generation counts: "2x" is the second.
INSTANTIATE_TEST_SUITE_P(Generations, FlashToolGood,
                         ::testing::Values(GoodRun{"first", &kFirst, "1"}, GoodRun{"second", &kSecond, "2x"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Everything that must go wrong visibly: a failure ends with status 1, leaves
// its line(s) in the update log after what was there, and a refusal before the
// update leaves the flash and the board alone.
TEST_F(FlashTool, FailuresEndWithStatusOneAndTheirLogLines) {
  struct Case {
    const char* name;
    const Generation* gen;
    const char* genArg;
    // Writes the images (and knobs) of the case; returns {fpga, soft core}.
    std::function<std::pair<std::string, std::string>()> setup;
    Lines logHas;          // one log line per entry, each containing its text
    int failedStep;        // update step whose failure line comes first; -1 refused before the board
  };
  const std::string okFpga = image(5000, 3), okSoft = image(3000, 4);
  auto images = [&]() { return std::make_pair(writeImage("fpga.bin", okFpga), writeImage("soft.bin", okSoft)); };
  std::string softWithClearByte = okSoft;
  softWithClearByte[10] = 0;
  const Case cases[] = {
      {"missing FPGA image", &kFirst, "1",
       [&]() { return std::make_pair(root.path("/none.bin"), writeImage("soft.bin", okSoft)); },
       {"-200: tavoflash: FPGA image " + root.path("/none.bin") + " cannot be opened: No such file or directory"}, -1},
      {"missing soft-core image", &kSecond, "2",
       [&]() { return std::make_pair(writeImage("fpga.bin", okFpga), root.path("/none.bin")); },
       {"-200: tavoflash: soft core image " + root.path("/none.bin") + " cannot be opened"}, -1},
      {"empty FPGA image", &kSecond, "2",
       [&]() { return std::make_pair(writeImage("fpga.bin", ""), writeImage("soft.bin", okSoft)); },
       {"is empty"}, -1},
      {"FPGA image reaching the soft core", &kFirst, "1",
       [&]() {
         return std::make_pair(sparseImage("fpga.bin", 0x410001), writeImage("soft.bin", okSoft));
       },
       {"has 4259841 bytes, room for 4259840"}, -1},
      {"soft-core image beyond the flash end", &kSecond, "2",
       [&]() {
         return std::make_pair(writeImage("fpga.bin", okFpga), sparseImage("soft.bin", 0xD00001));
       },
       {"has 13631489 bytes, room for 13631488"}, -1},
      // A generation argument other than "2" selects the W25Q routine.
      {"chip erase never ends (W25Q)", &kFirst, "3",
       [&]() {
         root.write("/sim/flash.conf", "# erase fault\nchip-erase-time 1000\n");
         return images();
       },
       {"-200: W25Q_eraseChip(): chip erase timed out", "-200: TAVO_ADFPGA_updateFpgaConfig(): Config flash update failed"},
       0},
      {"chip erase never ends (S25FL)", &kSecond, "2",
       [&]() {
         root.write("/sim/flash.conf", "chip-erase-time 1000\n");
         return images();
       },
       {"-200: S25FL_eraseChip(): chip erase timed out",
        "-200: TAVO_ADFPGA_2_updateFpgaConfig(): Config flash update failed"},
       0},
      {"soft-core byte never programs (W25Q)", &kFirst, "x",
       [&]() {
         root.write("/sim/flash.conf", "stuck-at-one 0x41000A 0xFF\n");
         return std::make_pair(writeImage("fpga.bin", okFpga), writeImage("soft.bin", softWithClearByte));
       },
       {"-200: W25Q_writeBinary(): data integrity check failed W25Q_WRITE_ATTEMPTS times",
        "-200: TAVO_ADFPGA_updateFpgaConfig(): Config flash update failed"},
       2},
      {"soft-core byte never programs (S25FL)", &kSecond, "2",
       [&]() {
         root.write("/sim/flash.conf", "stuck-at-one 0x130000A 0xFF\n");
         return std::make_pair(writeImage("fpga.bin", okFpga), writeImage("soft.bin", softWithClearByte));
       },
       {"-200: S25FL_writeBinary(): data integrity check failed S25FL_WRITE_ATTEMPTS times",
        "-200: TAVO_ADFPGA_2_updateFpgaConfig(): Config flash update failed"},
       2},
      {"refused flash knobs", &kFirst, "1",
       [&]() {
         root.write("/sim/flash.conf", "stuck-at-one 0x10\n");
         return images();
       },
       {"-200: tavoflash: simulated instrument: /sim/flash.conf:1: stuck-at-one: expected an address and a byte mask"},
       -1},
  };
  const char* steps[] = {"Erase FPGA config flash", "Write FPGA config flash (FPGA)",
                         "Write FPGA config flash (Soft core firmware)", "Check FPGA config flash (FPGA)",
                         "Check FPGA config flash (Soft core firmware)"};
  const char* failures[] = {"Erase failed!", "Write failed!", "Write failed!", "Check failed!", "Check failed!"};
  const std::string earlier = "-200: an earlier update failed";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only a refusal has to prove the flash unchanged.
    useBuild(*c.gen, c.failedStep < 0);
    ::unlink(root.path("/sim/flash.conf").c_str());
    ::unlink(root.path("/sim/sampling.events").c_str());
    root.write("/velmora/dev/fwupdate", earlier + "\n");
    const auto [fpgaPath, softPath] = c.setup();

    EXPECT_EQ(1, runTool({c.genArg, fpgaPath, softPath})) << report();

    const Lines lines = log();
    ASSERT_EQ(1 + c.logHas.size(), lines.size()) << root.read("/velmora/dev/fwupdate");
    EXPECT_EQ(earlier, lines[0]) << "the log is appended to";
    for (size_t i = 0; i < c.logHas.size(); ++i)
      EXPECT_NE(std::string::npos, lines[1 + i].find(c.logHas[i])) << lines[1 + i];
    if (c.failedStep < 0) {
      EXPECT_TRUE(progress().empty()) << report();
      EXPECT_NE(std::string::npos, toolErr().find(lines[1].substr(std::strlen("-200: ")))) << report();
    } else {
      // Every header still prints; from the failing step on each carries its
      // failure line, and the FPGA is reset all the same.
      Lines want;
      for (int i = 0; i < 5; ++i) {
        want.push_back(p(steps[i]));
        if (i == 1) want.push_back("        (file " + fpgaPath + ")");
        if (i == 2) want.push_back("        (file " + softPath + ")");
        if (i >= c.failedStep) want.push_back(p(failures[i]));
      }
      want.push_back(p("Reset FPGA"));
      EXPECT_EQ(want, progress()) << report();
      expectUpdateEnded();
    }
    if (c.failedStep < 0) {
      EXPECT_EQ(std::string(gen->flashBytes, char(kOldContents)), flash()) << "flash untouched";
      EXPECT_TRUE(eventsOfLastRun().empty()) << ::testing::PrintToString(eventsOfLastRun());
    }
  }
}

TEST_F(FlashTool, DeviceHeldByAnotherProcessLeavesTheBoardAlone) {
  for (const Generation* g : {&kFirst, &kSecond}) {
    SCOPED_TRACE(g->chip);
    useBuild(*g);
    ::unlink(root.path("/sim/sampling.events").c_str());
    ::unlink(root.path("/velmora/dev/fwupdate").c_str());
    const std::string fpga = writeImage("fpga.bin", image(5000, 5)), soft = writeImage("soft.bin", image(3000, 6));
    {
      SimLockHolder daemon;
      ASSERT_TRUE(daemon.held());
      EXPECT_EQ(1, runTool({g == &kFirst ? "1" : "2", fpga, soft})) << report();
    }
    const Lines lines = log();
    ASSERT_EQ(1u, lines.size()) << root.read("/velmora/dev/fwupdate");
    EXPECT_EQ(0u, lines[0].find("-200: tavoflash: the SPI/GPIO kernel module cannot be opened")) << lines[0];
    EXPECT_NE(std::string::npos, toolErr().find("cannot be opened")) << report();
    EXPECT_TRUE(progress().empty()) << report();
    EXPECT_EQ(std::string(g->flashBytes, char(kOldContents)), flash()) << "flash untouched";
    const Lines ev = eventsOfLastRun();
    EXPECT_TRUE(ev.empty()) << "no control register write: " << ::testing::PrintToString(ev);
  }
}

TEST_F(FlashTool, WrongArgumentCountPrintsTheUsageAndTouchesNothing) {
  const std::string fpga = writeImage("fpga.bin", image(100, 7));
  const std::vector<std::vector<std::string>> calls = {{}, {"1", fpga}, {"1", fpga, fpga, fpga}};
  root.write("/velmora/dev/sn", serialOf("TAVO20G_newest") + "\n");
  for (const auto& args : calls) {
    SCOPED_TRACE(args.size());
    EXPECT_EQ(255, runTool(args)) << report();
    const Lines out = splitLines(toolOut());
    ASSERT_EQ(5u, out.size()) << report();
    EXPECT_EQ("TAVO_ADFPGA - FPGA configuration and soft core firmware loader", out[0]);
    EXPECT_FALSE(out[1].empty());
    EXPECT_FALSE(out[2].empty());
    EXPECT_EQ("    VL SPI and GPIO kernel module must be loaded", out[3]);
    EXPECT_EQ("    Usage: " + std::string(std::getenv("TAVO_BUILD_DIR")) +
                  "/tools/update/tavoflash <ADFPGA Version = 1|2> <FPGA binary> <soft core binary>",
              out[4]);
    EXPECT_FALSE(root.exists("/velmora/dev/fwupdate"));
    EXPECT_TRUE(std::filesystem::is_empty(root.path("/sim"))) << "the simulated instrument was not even built";
    EXPECT_TRUE(std::filesystem::is_empty(root.path("/lock")));
  }
}

// The daemon started on the same root afterwards sees the failed update: its
// firmware version reads "0.0.1" while the update log exists.
TEST_F(FlashTool, DaemonStartedAfterAFailedUpdateReportsIt) {
  useBuild(kSecond, false);
  root.write("/sim/flash.conf", "stuck-at-one 0x1300000 0xFF\n");
  std::string soft = image(1000, 8);
  soft[0] = 0;
  ASSERT_EQ(1, runTool({"2", writeImage("fpga.bin", image(1000, 9)), writeImage("soft.bin", soft)})) << report();
  ASSERT_EQ(2u, log().size());

  root.write("/velmora/dev/conf/eth0_other_conf", "port " + std::to_string(freePort(SOCK_STREAM)) + "\nmses 0\n");
  ASSERT_NO_FATAL_FAILURE(startTavod({"-v"}, {{"TAVO_IFACE", "tavo-none"},
                                          {"TAVO_TIME_SCALE", "100"},
                                          {"TAVO_FINDER_PORT", std::to_string(freePort(SOCK_DGRAM))},
                                          {"TAVO_VXI_CORE_PORT", std::to_string(freePort(SOCK_STREAM))},
                                          {"TAVO_VXI_ABORT_PORT", std::to_string(freePort(SOCK_STREAM))},
                                          {"TAVO_VXI_PORTMAP", "0"}}));
  ASSERT_TRUE(waitFor("Device is running!", 30000)) << out();
  const std::string query = "*IDN?\n";
  ASSERT_EQ(ssize_t(query.size()), write(stdinWrite, query.data(), query.size()));
  const std::string want = "," + serialOf(kSecond.fixture) + ",0.0.1\n";
  EXPECT_TRUE(waitFor(want)) << out();
  EXPECT_EQ(2u, log().size()) << "the daemon only reads the log";
}

}  // namespace
