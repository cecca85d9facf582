// tavod on a free TCP port, single- or multi-session, and raw clients of it:
// the set-up of the daemon tests that check that no client can leave the
// instrument deaf.
#pragma once
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/daemon/tavod_fixture.h"
#include "tests/support/fixture_serials.h"
#include "tests/support/tcp_client.h"

class LanDaemon : public TavodTest {
 protected:
  void start(int mses = 0, Env env = {}) {
    port = freePort(SOCK_STREAM);
    root.write("/velmora/dev/sn", std::string(kDefaultFixtureSerial) + "\n");
    root.write("/velmora/dev/conf/eth0_other_conf",
               "port " + std::to_string(port) + "\nmses " + std::to_string(mses) + "\n");
    env.emplace_back("TAVO_FINDER_PORT", std::to_string(freePort(SOCK_DGRAM)));
    ASSERT_NO_FATAL_FAILURE(startTavod({"-v"}, env));
    ASSERT_TRUE(waitFor("Device is running!")) << out();
  }

  // A connected client whose reads give up after `seconds`; -1 when refused.
  int connectClient(double seconds = 5) {
    int fd = -1;
    for (int i = 0; i < 300 && (fd = connectTo(port)) < 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (fd >= 0) {
      timeval tv{static_cast<time_t>(seconds), static_cast<suseconds_t>((seconds - static_cast<long>(seconds)) * 1e6)};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    return fd;
  }

  static bool say(int fd, const std::string& bytes) {
    return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }

  static std::string ask(int fd, const std::string& query) {
    std::string pending;
    if (!say(fd, query + "\n")) return "<not sent>";
    return readLine(fd, pending);
  }

  // A new client's *IDN? answered within 2 s of its connection (queued
  // behind a client that is leaving, in single-session mode).
  ::testing::AssertionResult answersAnewWithin2s() {
    const auto t0 = std::chrono::steady_clock::now();
    const int fd = connectClient(2);
    if (fd < 0) return ::testing::AssertionFailure() << "no connection";
    const std::string idn = ask(fd, "*IDN?");
    close(fd);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (idn.find(',') == std::string::npos || s > 2.0)
      return ::testing::AssertionFailure() << "*IDN? answered '" << idn << "' after " << s << " s";
    return ::testing::AssertionSuccess();
  }

  bool running() { return child > 0 && waitpid(child, nullptr, WNOHANG) == 0; }

  int port = 0;
};
