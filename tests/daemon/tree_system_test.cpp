// tavod on a temporary instrument root, asked over TCP as a client would:
// the error queue, joined answers, the power unit, the LAN settings and the
// firmware restart.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/daemon/tavod_fixture.h"
#include "tests/support/tcp_client.h"

namespace {

using namespace std::chrono_literals;

const char* const kSn = "260-4A851553A-1234";

class TreeSystem : public TavodTest {
 protected:
  int client = -1;
  std::string pending;

  void TearDown() override {
    if (client >= 0) close(client);
    TavodTest::TearDown();
  }

  // A recording stand-in of a platform program below the root.
  void standIn(const std::string& program) {
    const std::string log = root.path("/sim/shell.log");
    root.write("/bin/" + program, "#!/bin/sh\necho \"" + program + " $*\" >> '" + log + "'\n");
    chmod(root.path("/bin/" + program).c_str(), 0755);
  }

  void start() {
    const int tcpPort = freePort(SOCK_STREAM);
    const std::string finder = std::to_string(freePort(SOCK_DGRAM));
    root.write("/velmora/dev/sn", std::string(kSn) + "\n");
    root.write("/velmora/dev/conf/eth0_other_conf", "port " + std::to_string(tcpPort) + "\nmses 0\n");
    ASSERT_NO_FATAL_FAILURE(startTavod({"-v"}, {{"TAVO_FINDER_PORT", finder}}));
    ASSERT_TRUE(waitFor("Device is running!")) << out();

    sockaddr_in a = loopbackAddress(tcpPort);
    for (int i = 0; i < 300 && client < 0; ++i) {
      client = socket(AF_INET, SOCK_STREAM, 0);
      if (connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(client);
        client = -1;
        std::this_thread::sleep_for(10ms);
      }
    }
    ASSERT_GE(client, 0);
    timeval tv{10, 0};
    setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }

  void say(const std::string& message) {
    ASSERT_EQ(static_cast<ssize_t>(message.size()), send(client, message.data(), message.size(), MSG_NOSIGNAL));
  }

  // One answer line, without its newline ("<timeout>" when none came).
  std::string line() {
    return readLine(client, pending);
  }

  std::string ask(const std::string& query) {
    say(query + "\n");
    return line();
  }
};

TEST_F(TreeSystem, ErrorQueueIdentificationAndTheGroupsSettingsOverTcp) {
  start();
  EXPECT_EQ("0,\"No error\"", ask("SYST:ERR?"));
  say("SYST:BOGUS 1\n");
  EXPECT_EQ("-113,\"Undefined header\"", ask("SYST:ERR?"));
  EXPECT_EQ("0,\"No error\"", ask("SYSTem:ERRor:NEXT?"));
  const std::string id = ask("*IDN?");
  EXPECT_EQ(0u, id.find("Korvath Measurement Corporation,")) << id;
  EXPECT_NE(std::string::npos, id.find(std::string(",") + kSn + ",")) << id;

  // Twelve faults in ten slots: the last slot tells of the overflow.
  for (int i = 0; i < 12; ++i) say("XYZ\n");
  std::string all;
  for (int i = 0; i < 9; ++i) all += "-113,\"Undefined header\",";
  EXPECT_EQ(all + "-350,\"Queue overflow\"", ask("SYST:ERR:ALL?"));
  EXPECT_EQ("0,\"No error\"", ask("SYST:ERR:ALL?"));

  EXPECT_EQ("dBmW", ask("UNIT:POW?"));
  EXPECT_EQ("dBuV", ask("UNIT:POW DBUV;POW?"));
  say("UNIT:POW MW\n");
  say("UNIT:POW\n");
  EXPECT_EQ("-131,\"Invalid suffix\",-109,\"Missing parameter\"", ask("SYST:ERR:ALL?"));
  EXPECT_EQ("dBuV", ask("UNIT:POW?"));

  // The device layer's status registers and the engine's start are there.
  say("STAT:OPER:ENAB 1\n");
  EXPECT_EQ("1", ask("STAT:OPER:ENAB?"));
  say("INIT\n");
  EXPECT_EQ("0,\"No error\"", ask("SYST:ERR:ALL?"));
  EXPECT_EQ("1999.0", ask("SYST:VERS?"));
}

TEST_F(TreeSystem, AnswersOfOneMessageComeAsOneLineJoinedBySemicolons) {
  start();
  const std::string id = ask("*IDN?");
  ASSERT_NE(std::string::npos, id.find(kSn)) << id;
  EXPECT_EQ(id + ";\"0\"", ask("*IDN?;*OPT?"));
  EXPECT_EQ(id + ";\"0\";" + id, ask("*IDN?;*OPT?;*IDN?"));
  EXPECT_EQ("dBmW;0,\"No error\"", ask("UNIT:POW?;:SYST:ERR?"));
  // A unit without an answer adds no separator.
  EXPECT_EQ("dBuV;dBuV", ask("UNIT:POW DBUV;POW?;POW?"));
  // The stored path applies before a common command too: only a leading
  // colon reaches the root.
  EXPECT_EQ("0,\"No error\"", ask("SYST:ERR?;*IDN?"));
  EXPECT_EQ("-113,\"Undefined header\";" + id, ask("SYST:ERR?;:*IDN?"));
  // Whatever comes behind the joined line is the next message's.
  EXPECT_EQ("\"0\"", ask("*OPT?"));
}

TEST_F(TreeSystem, ManualLanSettingsReachTheFilesAtRestart) {
  start();
  say("SYST:COMM:LAN:CONF MAN;IP \"10.20.30.40\";SUBN \"255.255.255.0\";GATE \"10.20.30.1\";REST\n");
  EXPECT_EQ("MAN", ask("SYST:COMM:LAN:CONF?"));
  EXPECT_EQ("0,\"No error\"", ask("SYST:ERR?"));
  const std::string conf = root.read("/velmora/dev/conf/eth0_static_conf");
  for (const char* l : {"address 10.20.30.40", "netmask 255.255.255.0", "gateway 10.20.30.1"})
    EXPECT_NE(std::string::npos, conf.find(l)) << conf;
  EXPECT_NE(std::string::npos, root.read("/etc/network/interfaces").find("address 10.20.30.40"));
  EXPECT_EQ("MAN\n", root.read("/velmora/dev/conf/syst_comm_lan_conf"));
  EXPECT_EQ("\"10.20.30.40\"", ask("SYST:COMM:LAN:IP:CONF?"));
  say("SYST:COMM:LAN:IP \"10.20.30\"\n");
  EXPECT_EQ("-224,\"Illegal parameter value\"", ask("SYST:ERR?"));
}

TEST_F(TreeSystem, FirmwareRestartRunsItsScriptWithTheRootsStandIns) {
  standIn("killall");
  standIn("nohup");
  start();
  say("SYST:REST:FW\n");
  EXPECT_EQ("0,\"No error\"", ask("SYST:ERR?"));
  EXPECT_EQ("killall tavod &\nsleep 5 && nohup tavod &\n", root.read("/velmora/temp/restart.sh"));
  std::string log;
  for (int i = 0; i < 1000 && (log = root.read("/sim/shell.log")).find("nohup tavod") == std::string::npos; ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ("killall tavod\nnohup tavod\n", log);
  EXPECT_EQ(0, waitpid(child, nullptr, WNOHANG)) << "only the stand-ins were told";
}

}  // namespace
