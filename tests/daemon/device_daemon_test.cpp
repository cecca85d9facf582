// tavod started in normal mode on several simulated builds: the device layer
// brings the boards up, the self test passes and the instrument answers.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "tests/daemon/tavod_fixture.h"
#include "tests/support/fixture_serials.h"
#include "tests/support/tcp_client.h"

namespace {

using namespace std::chrono_literals;

// One build under test: the fixture whose serial is looked up in fixtureSerials(), and the model
// text expected in the *IDN? answer.
struct Build {
  const char* fixture;
  const char* model;
};

class DeviceDaemon : public TavodTest, public ::testing::WithParamInterface<Build> {
 protected:
  // A client of -1 means no connection was made, so only an opened socket is closed before the
  // daemon is stopped by the base class.
  void TearDown() override {
    if (client >= 0) close(client);
    TavodTest::TearDown();
  }
  std::string ask(const std::string& query) {
    const std::string line = query + "\n";
    EXPECT_EQ(static_cast<ssize_t>(line.size()), send(client, line.data(), line.size(), MSG_NOSIGNAL));
    return readLine(client, pending);
  }
  int client = -1;
  // Bytes received past the last line read, kept for the next readLine call.
  std::string pending;
};

TEST_P(DeviceDaemon, StartsItsBoardsPassesTheSelfTestAndAnswers) {
  std::string sn;
  // A fixture name missing from the list leaves sn empty, which the assertion below turns into a
  // failure.
  for (const FixtureSerial& f : fixtureSerials())
    if (std::strcmp(f.name, GetParam().fixture) == 0) sn = f.sn;
  ASSERT_FALSE(sn.empty());
  const int tcpPort = freePort(SOCK_STREAM);
  root.write("/velmora/dev/sn", sn + "\n");
  root.write("/velmora/dev/conf/eth0_other_conf", "port " + std::to_string(tcpPort) + "\nmses 0\n");
  ASSERT_NO_FATAL_FAILURE(startTavod({"-v"}, {{"TAVO_FINDER_PORT", std::to_string(freePort(SOCK_DGRAM))}}));
  ASSERT_TRUE(waitFor("Device is running!")) << out();
  EXPECT_NE(out().find("Device_init(): self test 0\n"), std::string::npos) << "no blink";
  EXPECT_EQ(out().find("FATAL"), std::string::npos) << "an unregistered entry was called";

  const sockaddr_in a = loopbackAddress(tcpPort);
  // Up to 300 tries, 10 ms apart (about 3 s), each with a fresh socket, because a failed one is
  // closed.
  for (int i = 0; i < 300 && client < 0; ++i) {
    client = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(client, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
      close(client);
      client = -1;
      std::this_thread::sleep_for(10ms);
    }
  }
  ASSERT_GE(client, 0);
  // A 10 s receive time-out, so a silent daemon cannot block a read forever.
  timeval tv{10, 0};
  setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

  const std::string id = ask("*IDN?");
  // Model and serial must be neighbouring comma-separated fields, such as ",MODEL K200,<sn>,".
  EXPECT_NE(id.find(std::string(",") + GetParam().model + "," + sn + ","), std::string::npos) << id;
  EXPECT_EQ("0", ask("*TST?"));
  EXPECT_EQ("4", ask("*ESE 4;*ESE?"));
  EXPECT_EQ("0", ask("*ESR?"));
  EXPECT_EQ("0,\"No error\"", ask("SYST:ERR?"));
}

// Each case is named after its fixture, so a failure shows which build broke.
INSTANTIATE_TEST_SUITE_P(Builds, DeviceDaemon,
                         ::testing::Values(Build{"TAVO20G_newest", "MODEL K200"}, Build{"TAVO20G_oldest", "MODEL K200"},
                                           Build{"TAVO8150", "MODEL K100"}, Build{"TAVO33G", "MODEL K300"},
                                           Build{"TAVO40G_IS6G", "MODEL K400"}),
                         [](const auto& info) { return std::string(info.param.fixture); });

}  // namespace
