// A setting sent from the front panel is not pushed back to it, while the
// same setting from a TCP client is: tavod on the simulated instrument with
// the fake panel.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sim/links/fake_panel.h"
#include "tests/daemon/tavod_fixture.h"
#include "tests/support/tcp_client.h"

namespace {

using namespace std::chrono_literals;

class PanelEchoDaemon : public TavodTest {
 protected:
  void TearDown() override {
    if (client >= 0) close(client);
    TavodTest::TearDown();
  }
  void start() {
    root.write("/velmora/dev/sn", "220-435316D12-0001\n");  // STM panel
    const int port = freePort(SOCK_STREAM);
    root.write("/velmora/dev/conf/eth0_other_conf", "port " + std::to_string(port) + "\nmses 0\n");
    panel = std::make_unique<FakePanel>(FakePanel::kStm);
    ASSERT_TRUE(panel->listening());
    ASSERT_NO_FATAL_FAILURE(startTavod({"-v"}, {{"TAVO_FINDER_PORT", std::to_string(freePort(SOCK_DGRAM))}}));
    ASSERT_TRUE(waitFor("Device is running!")) << out();
    ASSERT_TRUE(panel->waitForLines(1, 1));
    for (int i = 0; i < 300 && client < 0; ++i) {
      client = connectTo(port);
      if (client < 0) std::this_thread::sleep_for(10ms);
    }
    ASSERT_GE(client, 0);
    timeval tv{10, 0};
    setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  void say(const std::string& message) {
    ASSERT_EQ(static_cast<ssize_t>(message.size()), send(client, message.data(), message.size(), MSG_NOSIGNAL));
  }
  std::string ask(const std::string& query) {
    say(query + "\n");
    return readLine(client, pending);
  }
  // Lines pushed on the panel's port 1 that start with the header and a blank.
  long pushed(const std::string& header) {
    const std::vector<std::string> lines = panel->lines(1);
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& l) { return l.rfind(header + " ", 0) == 0; });
  }

  int client = -1;
  std::string pending;
  std::unique_ptr<FakePanel> panel;
};

TEST_F(PanelEchoDaemon, PanelSettingIsNotPushedBackButATcpOneIs) {
  ASSERT_NO_FATAL_FAILURE(start());
  const long before = pushed("FREQ");

  panel->send(2, "FREQ 1.5 GHz\n");
  std::string now;
  for (int i = 0; i < 500 && now != "1500000000.00000000000000000000"; ++i) {
    now = ask("FREQ?");
    if (now != "1500000000.00000000000000000000") std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ("1500000000.00000000000000000000", now) << "the panel's setting took effect";

  // A push of the panel's unit would come before the one of this later unit.
  say("FREQ 2 GHz\n");
  const std::string tcpPush = "FREQ 2000000000.00000000000000000000";
  auto seen = [&] {
    const std::vector<std::string> lines = panel->lines(1);
    return std::find(lines.begin(), lines.end(), tcpPush) != lines.end();
  };
  for (int i = 0; i < 500 && !seen(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(seen());
  EXPECT_EQ(before + 1, pushed("FREQ"));
  EXPECT_EQ("0,\"No error\"", ask("SYST:ERR?"));
}

}  // namespace
