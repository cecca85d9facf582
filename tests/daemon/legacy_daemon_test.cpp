// The service words that move files, over real loopback sockets against the
// daemon on a simulated root, and EXIT ending the daemon in order.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>

#include "sim/calibration/sim_calibration.h"
#include "tests/daemon/tavod_fixture.h"
#include "tests/support/fixture_serials.h"
#include "tests/support/tcp_client.h"

namespace {

using namespace std::chrono_literals;

class LegacyDaemon : public TavodTest {
 protected:
  void SetUp() override {
    TavodTest::SetUp();
    port = freePort(SOCK_STREAM);
    root.write("/velmora/dev/sn", std::string(kDefaultFixtureSerial) + "\n");
    root.write("/velmora/dev/conf/eth0_other_conf", "port " + std::to_string(port) + "\nmses 0\n");
    // A file receive gives up after 10 s of silence, on the instrument's
    // clock: at this scale a second, enough for the word to be taken first.
    ASSERT_NO_FATAL_FAILURE(startTavod(
        {"-v"}, {{"TAVO_FINDER_PORT", std::to_string(freePort(SOCK_DGRAM))}, {"TAVO_TIME_SCALE", "10"}}));
    ASSERT_TRUE(waitFor("Device is running!")) << out();
    for (int i = 0; i < 300 && (fd = connectTo(port)) < 0; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_GE(fd, 0);
  }
  void TearDown() override {
    if (fd >= 0) close(fd);
    TavodTest::TearDown();
  }
  void sendText(const std::string& s) {
    ASSERT_EQ(static_cast<ssize_t>(s.size()), send(fd, s.data(), s.size(), MSG_NOSIGNAL));
  }
  // Bytes up to and including the first occurrence of end.
  std::string readUntil(const std::string& end) {
    for (;;) {
      const size_t at = pending.find(end);
      if (at != std::string::npos) {
        std::string s = pending.substr(0, at + end.size());
        pending.erase(0, at + end.size());
        return s;
      }
      char buf[4096];
      const ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return pending + "<timeout>";
      pending.append(buf, static_cast<size_t>(n));
    }
  }
  // Uploads text (no "/" in it) with tcs/: the whole text and the end mark
  // are written by a second thread while this one takes the
  // acknowledgements; returns the line that follows them.
  std::string upload(const std::string& text) {
    sendText("tcs/\n");
    // The word must be taken alone, before the file's bytes arrive.
    std::this_thread::sleep_for(150ms);
    std::thread writer([this, data = text + "/"] {
      size_t at = 0;
      while (at < data.size()) {
        const ssize_t n = send(fd, data.data() + at, data.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return;
        at += static_cast<size_t>(n);
      }
    });
    std::string line;
    do {
      line = readUntil("\n");
    } while (line == "/\n");
    writer.join();
    return line;
  }
  std::string ask(const std::string& query) {
    sendText(query);
    return readUntil("\n");
  }

  int port = 0;
  int fd = -1;
  std::string pending;
};

TEST_F(LegacyDaemon, CalibrationFileFetchedAndReplaced) {
  const std::string factory = sim_calibrationTextFor(kDefaultFixtureSerial);
  ASSERT_FALSE(factory.empty());
  ASSERT_EQ('\n', factory.back());
  sendText("tcg/\n");
  EXPECT_EQ(factory.substr(0, factory.size() - 1) + "/\n", readUntil("/\n"));

  const std::string own = "33001;a;a;a;a;a;a;a;1.5";
  EXPECT_EQ("Rabbit: calibration table updated\n", upload(own));
  EXPECT_EQ(own + "\n", root.read("/velmora/dev/calibration.csv"));
  EXPECT_EQ("0,\"No error\"\n", ask("SYST:ERR?\n"));
}

TEST_F(LegacyDaemon, RejectedCalibrationKeepsTheOldFile) {
  const std::string before = root.read("/velmora/dev/calibration.csv");
  ASSERT_FALSE(before.empty());

  // A power region whose rows run out: it does not read as a calibration.
  EXPECT_EQ("Rabbit: invalid calibration data file\n", upload("33002;x;y;z\nOFFSET;q;q"));
  EXPECT_EQ(before, root.read("/velmora/dev/calibration.csv"));
  EXPECT_EQ("-200,\"Execution error\"\n", ask("SYST:ERR?\n"));
  // The old file is back in place: a fetch gives it.
  sendText("tcg/\n");
  EXPECT_EQ(before.substr(0, before.size() - 1) + "/\n", readUntil("/\n"));

  // A line longer than a calibration line is no calibration, whatever its size.
  EXPECT_EQ("Rabbit: invalid calibration data file\n", upload(std::string(4 * 1024 * 1024 + 100, '1')));
  EXPECT_EQ(before, root.read("/velmora/dev/calibration.csv"));
  EXPECT_EQ("-200,\"Execution error\"\n", ask("SYST:ERR?\n"));
  EXPECT_EQ("0,\"No error\"\n", ask("SYST:ERR?\n"));
}

// A calibration is taken whatever its size: here one region behind which
// rows of no region make it larger than 4 MiB.
TEST_F(LegacyDaemon, LargeCalibrationIsInstalledWhole) {
  std::string own = "33001;a;a;a;a;a;a;a;1.5\n";
  while (own.size() <= 4 * 1024 * 1024) own += std::string(30000, 'a') + "\n";
  own.pop_back();
  EXPECT_EQ("Rabbit: calibration table updated\n", upload(own));
  EXPECT_EQ(own + "\n", root.read("/velmora/dev/calibration.csv"));
  EXPECT_EQ("0,\"No error\"\n", ask("SYST:ERR?\n"));
}

// EXIT ends the daemon at once, past the orderly exit, with its status.
TEST_F(LegacyDaemon, ExitEndsTheDaemonAtOnce) {
  sendText("EXIT\n");
  int status = -1;
  pid_t ended = 0;
  for (int i = 0; i < 1000 && ended == 0; ++i) {
    ended = waitpid(child, &status, WNOHANG);
    if (ended == 0) std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(child, ended) << out();
  child = -1;
  ASSERT_TRUE(WIFEXITED(status)) << out();
  EXPECT_EQ(0, WEXITSTATUS(status));
  EXPECT_NE(std::string::npos, out().find("scpi_parser(): EXIT")) << out();
  EXPECT_EQ(std::string::npos, out().find("exit_VL()")) << out();
  EXPECT_EQ("exit_success\n", root.read("/media/ram/vl_framework_status"));
}

}  // namespace
