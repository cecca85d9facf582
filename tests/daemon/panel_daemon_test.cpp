// The fake panel handed to a spawned daemon on its root.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/fsroot.h"
#include "sim/links/fake_panel.h"
#include "tests/daemon/tavod_fixture.h"
#include "tests/support/tcp_client.h"

namespace {

// Each test spawns tavod through TavodTest, whose child process and root directory back the panel
// link and the client port used below.
class PanelDaemon : public TavodTest {};

TEST_F(PanelDaemon, ConnectAndLockReachThePanelInOrderAndRstPushesNothing) {
  root.write("/velmora/dev/sn", "220-435316D12-0001\n");  // STM panel
  const int port = freePort(SOCK_STREAM);
  // The SCPI port comes from this file; mses 0 asks for the single-session server, as
  // Daemon::start in the socket tests does by default.
  root.write("/velmora/dev/conf/eth0_other_conf", "port " + std::to_string(port) + "\nmses 0\n");
  FakePanel panel(FakePanel::kStm);
  ASSERT_TRUE(panel.listening());
  ASSERT_NO_FATAL_FAILURE(startTavod({"-v"}, {{"TAVO_FINDER_PORT", std::to_string(freePort(SOCK_DGRAM))}}));
  ASSERT_TRUE(waitFor("Device is running!")) << out();
  // Waiting for the first start-up line on link 1 ensures the panel is attached before a client
  // connects, so the count taken next covers every start-up line.
  ASSERT_TRUE(panel.waitForLines(1, 1));
  const size_t startUp = panel.lines(1).size();
  EXPECT_EQ(panel.lines(1).front(), ": ");

  int s = connectTo(port);
  ASSERT_GE(s, 0);
  const std::string commands = "*RST\nSYST:LOCK\n*OPC?\n";
  ASSERT_EQ(static_cast<ssize_t>(commands.size()), write(s, commands.data(), commands.size()));
  char answer[16] = {};
  // Any answer byte means *OPC? was reached, so *RST and SYST:LOCK were both processed before the
  // panel's lines are examined.
  ASSERT_GT(read(s, answer, sizeof answer - 1), 0);
  ASSERT_TRUE(panel.waitForLines(1, startUp + 2));
  std::vector<std::string> lines = panel.lines(1);
  // Dropping the start-up lines leaves index 0 as the first line pushed after the client arrived;
  // the wait above guarantees at least two remain.
  lines.erase(lines.begin(), lines.begin() + static_cast<long>(startUp));
  const std::vector<std::string> expected = {"SYST:COMM:CONN LAN", "SYST:LOCK"};
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 2), expected) << out();
  // *RST is executed but is never forwarded to the panel, anywhere after start-up.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "*RST"), 0);
  close(s);
}

}  // namespace
