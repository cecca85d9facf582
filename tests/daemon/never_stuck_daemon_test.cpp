// Command sequences that used to hold the executor for good, and signals in
// every state: the instrument answers a new client within 2 s, and SIGTERM or
// SIGINT end it within 2 s with "exit_success" in the status file.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/daemon/lan_daemon.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

class NeverStuck : public LanDaemon {
 protected:
  // Sends the signal and waits at most 3 s; the seconds it took, or -1.
  double endBy(int signal, int* status) {
    const auto t0 = Clock::now();
    kill(child, signal);
    for (int i = 0; i < 300; ++i) {
      if (waitpid(child, status, WNOHANG) == child) {
        child = -1;
        return since(t0);
      }
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }
};

// The counter stream runs; a buffer read does not wait for it for ever.
TEST_F(NeverStuck, BufferReadDuringTheCounterStreamEnds) {
  start();
  const int fd = connectClient();
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(say(fd, "DIAG:CNTR:STAR?\nMEM:RAM:FD:READ?\n"));
  std::this_thread::sleep_for(100ms);
  close(fd);
  EXPECT_TRUE(answersAnewWithin2s());
}

// A second INIT during a run that cannot lock is queued, not waited for,
// and ABOR reaches the run at once.
TEST_F(NeverStuck, SecondInitDuringARunIsQueuedAndAbortGetsThrough) {
  root.write("/sim/dut.conf", "frequency 100000000\npower 0\nlock 0\n");
  start(0, {{"TAVO_TIME_SCALE", "10"}});
  const int fd = connectClient(5);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(say(fd, "INIT\n"));
  std::this_thread::sleep_for(200ms);
  auto t0 = Clock::now();
  EXPECT_NE(std::string::npos, ask(fd, "INIT;*IDN?").find(','));
  EXPECT_LT(since(t0), 1.0) << "INIT held the executor";
  t0 = Clock::now();
  EXPECT_EQ("1", ask(fd, "ABOR;*OPC?"));
  EXPECT_LT(since(t0), 2.0) << "ABOR did not reach the run";
  close(fd);
  EXPECT_TRUE(answersAnewWithin2s());
}

// SIGTERM and SIGINT in each state that used to hold the executor; a sleep
// ends with them however long it was asked to be.
TEST_F(NeverStuck, SignalsEndTheDaemonWithin2sInEveryState) {
  struct Case {
    const char* state;
    std::string bytes;
    int signal;
  } cases[] = {
      {"idle", "", SIGTERM},
      {"sleep", "DIAG:SLE 1E6\n", SIGTERM},
      {"sleep", "DIAG:SLE 1E6\n", SIGINT},
      {"measurement", "INIT\n", SIGTERM},
      {"counter stream", "DIAG:CNTR:STAR?\nMEM:RAM:FD:READ?\n", SIGTERM},
  };
  root.write("/sim/dut.conf", "frequency 100000000\npower 0\nlock 0\n");
  for (const Case& c : cases) {
    start(0, {{"TAVO_TIME_SCALE", "10"}});
    const int fd = connectClient();
    ASSERT_GE(fd, 0);
    if (!c.bytes.empty()) {
      ASSERT_TRUE(say(fd, c.bytes));
    }
    std::this_thread::sleep_for(300ms);
    int status = -1;
    const double took = endBy(c.signal, &status);
    close(fd);
    EXPECT_GE(took, 0.0) << c.state << ": still running after 3 s";
    EXPECT_LT(took, 2.0) << c.state;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.state << " status " << status;
    EXPECT_EQ("exit_success\n", root.read("/media/ram/vl_framework_status")) << c.state;
    stopTavod();
  }
}

}  // namespace
