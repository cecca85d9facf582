// tavod on a chosen build with a virtual DUT, and one TCP client connected
// to it: the set-up of the daemon tests that talk SCPI to the instrument.
#pragma once
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sim/links/fake_panel.h"
#include "tests/daemon/tavod_fixture.h"
#include "tests/support/fixture_serials.h"
#include "tests/support/tcp_client.h"

class InstrumentClientTest : public TavodTest {
 protected:
  void TearDown() override {
    if (client >= 0) close(client);
    client = -1;
    TavodTest::TearDown();
  }

  static std::string serialOf(const char* fixture) { return fixtureSerialOf(fixture); }

  // Starts tavod with serial `sn` and the virtual DUT file `dut`, waits for
  // it to run and connects `client` (reads time out after 30 s). `env` adds
  // to the daemon's environment (a time scale, say).
  void startInstrument(const std::string& sn, const std::string& dut, Env env = {}) {
    ASSERT_FALSE(sn.empty());
    const int tcpPort = freePort(SOCK_STREAM);
    root.write("/velmora/dev/sn", sn + "\n");
    root.write("/velmora/dev/conf/eth0_other_conf", "port " + std::to_string(tcpPort) + "\nmses 0\n");
    root.write("/sim/dut.conf", dut);
    env.emplace_back("TAVO_FINDER_PORT", std::to_string(freePort(SOCK_DGRAM)));
    ASSERT_NO_FATAL_FAILURE(startTavod({"-v"}, env));
    ASSERT_TRUE(waitFor("Device is running!")) << out();
    for (int i = 0; i < 300 && client < 0; ++i) {
      client = connectTo(tcpPort);
      if (client < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GE(client, 0);
    timeval tv{30, 0};
    setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }

  // A build with the STM front panel, the fake panel listening before tavod
  // starts; returns once the panel got its first line.
  void startWithPanel() {
    panel = std::make_unique<FakePanel>(FakePanel::kStm);
    ASSERT_TRUE(panel->listening());
    ASSERT_NO_FATAL_FAILURE(startInstrument("220-435316D12-0001", ""));
    ASSERT_TRUE(panel->waitForLines(1, 1));
  }

  // The bytes as they stand.
  void say(const std::string& bytes) {
    ASSERT_EQ(static_cast<ssize_t>(bytes.size()), send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL));
  }
  // One query line; its answer line.
  std::string ask(const std::string& query) {
    say(query + "\n");
    return readLine(client, pending);
  }
  // Panel lines of port 1 that start with the header and a blank.
  long pushed(const std::string& header) const {
    const std::vector<std::string> lines = panel->lines(1);
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& l) { return l.rfind(header + " ", 0) == 0; });
  }

  int client = -1;
  std::string pending;  // bytes read past the last answer line
  std::unique_ptr<FakePanel> panel;
};
