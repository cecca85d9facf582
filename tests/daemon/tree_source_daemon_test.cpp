// The SOURce settings of a running tavod on the simulated instrument, asked
// over TCP, with the fake front panel watching the pushes.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "sim/links/fake_panel.h"
#include "tests/daemon/tavod_fixture.h"
#include "tests/support/tcp_client.h"

namespace {

using namespace std::chrono_literals;

class SourceDaemon : public TavodTest {
 protected:
  int client = -1;
  std::string pending;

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
  std::string errors() { return ask("SYST:ERR:ALL?"); }
  // Panel lines of port 1 that start with header and a blank.
  long pushed(const std::string& header) {
    const std::vector<std::string> lines = panel->lines(1);
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& l) { return l.rfind(header + " ", 0) == 0; });
  }

  std::unique_ptr<FakePanel> panel;
};

const char* const kNoError = "0,\"No error\"";

TEST_F(SourceDaemon, FrequencyIsClampedReadBackExactlyAndPushedOnceToThePanel) {
  ASSERT_NO_FATAL_FAILURE(start());
  const std::string max = ask("FREQ? MAX");
  const std::string min = ask("FREQ? MIN");
  ASSERT_LT(std::atof(min.c_str()), std::atof(max.c_str())) << min << " " << max;
  const long before = pushed("FREQ");

  say("FREQ 1000 GHz\n");
  EXPECT_EQ(max, ask("FREQ?"));
  say("SOUR:FREQ:CW MIN\n");
  EXPECT_EQ(min, ask("SOURCE1:FREQ?"));
  say("FREQ 1000.000001 MHz\n");
  EXPECT_EQ("1000000001.00000000000000000000", ask("FREQ:CW?"));
  EXPECT_EQ(kNoError, errors());
  for (int i = 0; i < 500 && pushed("FREQ") < before + 3; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(before + 3, pushed("FREQ"));

  say("SOUR2:FREQ 2 GHz\n");
  EXPECT_EQ("1000000001.00000000000000000000", ask("FREQ?"));
  EXPECT_EQ("-113,\"Undefined header\"", errors());
  EXPECT_EQ(before + 3, pushed("FREQ")) << "a refused unit pushes nothing";
}

TEST_F(SourceDaemon, PowerReferenceSupplyAndSourceIndexOnTheInstrument) {
  ASSERT_NO_FATAL_FAILURE(start());
  // The virtual DUT sends 0 dBm at 1 GHz.
  say("FREQ 1 GHz\n");
  const std::string power = ask("POW?");
  EXPECT_NEAR(0.0, std::atof(power.c_str()), 3.0) << power;
  say("POW -10\n");
  EXPECT_EQ("-113,\"Undefined header\"", errors());

  EXPECT_EQ("0,INT,EXT,EXTA", ask("ROSC:SOUR:AVAI?"));
  EXPECT_EQ("INT", ask("ROSC:SOUR?"));
  EXPECT_EQ(kNoError, errors());

  say("SUPP2:VOLT 12\n");
  EXPECT_EQ(12.0, std::atof(ask("SUPP2:VOLT?").c_str()));
  EXPECT_EQ(kNoError, errors());
  say("SUPP:VOLT 12\n");
  EXPECT_NE(kNoError, errors()) << "without a suffix the output is not named";

  EXPECT_EQ("1", ask("SEL?"));
  say("SEL 1\n");
  EXPECT_EQ("-113,\"Undefined header\"", errors());
}

}  // namespace
