// A client that stops taking its answers must not make the other sessions
// deaf: one socket thread serves them all.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/daemon/lan_daemon.h"

namespace {

using Clock = std::chrono::steady_clock;

class SlowReaderDaemon : public LanDaemon {};

TEST_F(SlowReaderDaemon, AClientThatReadsNothingIsDroppedAndTheOthersAreAnswered) {
  ASSERT_NO_FATAL_FAILURE(start(1));
  const int greedy = connectClient(1);
  ASSERT_GE(greedy, 0);
  int small = 4096;
  setsockopt(greedy, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  // About 13 MB of answers, far more than the sockets hold, never read.
  std::string queries;
  for (int i = 0; i < 400; ++i) queries += "DIAG:SPEC:BUF1?\n";
  ASSERT_TRUE(say(greedy, queries));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  const int other = connectClient(10);
  ASSERT_GE(other, 0);
  const auto t0 = Clock::now();
  EXPECT_NE(std::string::npos, ask(other, "*IDN?").find(','));
  const double took = std::chrono::duration<double>(Clock::now() - t0).count();
  EXPECT_LT(took, 4.0) << "the other session waited for the client that reads nothing";

  // The greedy client finds its connection ended after what it had taken.
  char buffer[65536];
  ssize_t n = 1;
  for (int i = 0; i < 10000 && n > 0; ++i) n = recv(greedy, buffer, sizeof buffer, 0);
  EXPECT_LE(n, 0);
  close(greedy);
  EXPECT_NE(std::string::npos, ask(other, "*IDN?").find(','));
  close(other);
}

}  // namespace
