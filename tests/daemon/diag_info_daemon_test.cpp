// The command listing, written by a running tavod into its working directory
// inside the temporary root, and the crash test ending the daemon through its
// crash handling.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/daemon/client_tools.h"
#include "tests/daemon/instrument_client.h"
#include "tests/support/fixture_serials.h"
#include "tests/support/tcp_client.h"

namespace {

const char* const kDut = "# virtual DUT\nfrequency 1000000000\npower -3\n";
const char* const kNoError = "0,\"No error\"";

using Lines = std::vector<std::string>;

Lines readLines(const std::string& path) {
  std::ifstream in(path);
  Lines lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

class DiagInfoDaemon : public InstrumentClientTest {
 protected:
  void SetUp() override {
    InstrumentClientTest::SetUp();
    char here[4096];
    ASSERT_NE(nullptr, getcwd(here, sizeof here));
    cwd = here;
  }
  void TearDown() override {
    InstrumentClientTest::TearDown();
    EXPECT_EQ(0, chdir(cwd.c_str()));
  }
  // The daemon inherits the working directory "/work" of the root.
  void start() {
    work = root.path("/work");
    ASSERT_EQ(0, mkdir(work.c_str(), 0755));
    ASSERT_EQ(0, chdir(work.c_str()));
    ASSERT_NO_FATAL_FAILURE(startInstrument(kDefaultFixtureSerial, kDut));
  }
  void put(const std::string& text) {
    const std::string line = text + "\n";
    ASSERT_EQ(static_cast<ssize_t>(line.size()), send(client, line.data(), line.size(), MSG_NOSIGNAL));
  }
  std::string ask(const std::string& query) {
    put(query);
    return readLine(client, pending);
  }
  // Lists the commands and reads the file back; nothing may be queued.
  Lines listing() {
    put("DIAG:LIST:CMD");
    EXPECT_EQ(kNoError, ask("SYST:ERR?")) << out();
    return readLines(work + "/SCPI_Commands.txt");
  }
  std::string cwd;
  std::string work;
};

// Each listing writes the whole file, and the tree matches commands again
// afterwards.
TEST_F(DiagInfoDaemon, SecondListingWritesTheWholeFileAgain) {
  ASSERT_NO_FATAL_FAILURE(start());
  const Lines first = listing();
  ASSERT_GT(first.size(), 500u);
  for (const char* path : {"*IDN", "DIAGnostic:LIST:CMD", "DIAGnostic:TEST:PARSer:CONTtroller",
                           "DIAGnostic:STATus", "SENSe:PN:FREQuency:STARt", "SYSTem:ERRor:NEXT"})
    EXPECT_NE(first.end(), std::find(first.begin(), first.end(), path)) << path;
  EXPECT_EQ(first.size(), std::set<std::string>(first.begin(), first.end()).size()) << "every path once";

  const Lines second = listing();
  EXPECT_EQ(first, second);
  EXPECT_EQ("value 8, result 3", ask("DIAG:TEST:MATH 8"));
  EXPECT_EQ("", readLine(client, pending)) << "the answer's own line end";
  EXPECT_EQ(kNoError, ask("SYST:ERR?"));
}

// The listing holds the paths of the command tables, no more and no fewer.
// The golden file comes from the tables by scripts/md_command_paths.py and
// holds every group, those still being built included: their paths show as
// missing until they land.
TEST_F(DiagInfoDaemon, ListingMatchesTheGoldenPaths) {
  const Lines golden = readLines(besideTests("golden/scpi_commands.txt"));
  ASSERT_GT(golden.size(), 500u);
  ASSERT_NO_FATAL_FAILURE(start());
  const Lines listed = listing();
  const std::set<std::string> want(golden.begin(), golden.end()), got(listed.begin(), listed.end());
  Lines missing, extra;
  std::set_difference(want.begin(), want.end(), got.begin(), got.end(), std::back_inserter(missing));
  std::set_difference(got.begin(), got.end(), want.begin(), want.end(), std::back_inserter(extra));
  auto show = [](const Lines& lines) {
    std::string s;
    for (const std::string& l : lines) s += "  " + l + "\n";
    return s;
  };
  EXPECT_TRUE(missing.empty()) << missing.size() << " paths missing from the listing:\n" << show(missing);
  EXPECT_TRUE(extra.empty()) << extra.size() << " paths listed that no table has:\n" << show(extra);
}

// The crash test ends the daemon by the signal after its handler wrote the
// status file and the backtrace.
TEST_F(DiagInfoDaemon, SegfaultEndsTheDaemonThroughItsCrashHandling) {
  ASSERT_NO_FATAL_FAILURE(start());
  put("DIAG:SEGF");
  int status = 0;
  pid_t done = 0;
  for (int i = 0; i < 1000 && done == 0; ++i) {
    done = waitpid(child, &status, WNOHANG);
    if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(child, done) << "the daemon still runs\n" << out();
  child = -1;
  ASSERT_TRUE(WIFSIGNALED(status)) << out();
  EXPECT_EQ(SIGSEGV, WTERMSIG(status));
  EXPECT_EQ("segfault\n", root.read("/media/ram/vl_framework_status"));
  EXPECT_NE(std::string::npos, root.read("/velmora/segv").find("Segmentation violation")) << out();
}

}  // namespace
