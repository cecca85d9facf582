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

#include "tests/daemon/instrument_client.h"

namespace {

using namespace std::chrono_literals;

class PanelEchoDaemon : public InstrumentClientTest {
 protected:
  void start() { startWithPanel(); }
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
