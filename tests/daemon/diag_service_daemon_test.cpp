// The front-panel service rows of the DIAGnostic root on a running tavod over
// TCP, with the fake panel on the instrument path.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "sim/links/fake_panel.h"
#include "tests/daemon/tavod_fixture.h"
#include "tests/support/tcp_client.h"

namespace {

using namespace std::chrono_literals;

class DiagServiceDaemon : public TavodTest {
 protected:
  void TearDown() override {
    if (client >= 0) close(client);
    TavodTest::TearDown();
  }
  void say(const std::string& command) {
    const std::string line = command + "\n";
    ASSERT_EQ(static_cast<ssize_t>(line.size()), send(client, line.data(), line.size(), MSG_NOSIGNAL));
  }
  std::string ask(const std::string& query) {
    say(query);
    return readLine(client, pending);
  }
  int client = -1;
  std::string pending;
};

// A line given to DIAG:HC reaches the panel as one line; the EEPROM count is
// asked on the panel and answered from its reply, and a silent panel ends
// the wait with an error; the modulation reports follow the serial.
TEST_F(DiagServiceDaemon, PanelLineEepromCountAndModulationReports) {
  root.write("/velmora/dev/sn", "220-435316D12-0001\n");  // STM panel, no modulations
  const int port = freePort(SOCK_STREAM);
  root.write("/velmora/dev/conf/eth0_other_conf", "port " + std::to_string(port) + "\nmses 0\n");
  FakePanel panel(FakePanel::kStm);
  ASSERT_TRUE(panel.listening());
  ASSERT_NO_FATAL_FAILURE(startTavod({"-v"}, {{"TAVO_FINDER_PORT", std::to_string(freePort(SOCK_DGRAM))}}));
  ASSERT_TRUE(waitFor("Device is running!")) << out();
  for (int i = 0; i < 300 && client < 0; ++i) {
    client = connectTo(port);
    if (client < 0) std::this_thread::sleep_for(10ms);
  }
  ASSERT_GE(client, 0);
  timeval tv{30, 0};
  setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

  // No reply scripted yet: the panel stays silent.
  say("DIAG:HC:EE:WC?");
  EXPECT_EQ(0, ask("SYST:ERR?").rfind("-200,", 0)) << out();

  say("DIAG:HC TEST:LINE 7");
  EXPECT_EQ("HC comm test: command only!", ask("DIAG:HC?"));
  ASSERT_TRUE(panel.waitFor([](const std::vector<std::string>& events) {
    return std::find(events.begin(), events.end(), "write 1 TEST:LINE 7\n") != events.end();
  })) << "the line arrives whole in one write";

  panel.addStmReply("DIAG:EE:WC?\n", "321\n");
  EXPECT_EQ("321", ask("DIAG:HC:EE:WC?"));
  EXPECT_EQ("0", ask("DIAG:MOD?"));
  EXPECT_EQ("0", ask("DIAG:PULM?"));
  EXPECT_EQ("0,\"No error\"", ask("SYST:ERR?"));
}

}  // namespace
