// tavod's TCP server and device finder, reached over loopback as a client
// would: the SCPI port comes from the port file, the finder's from the
// simulated platform's setting.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tempfs.h"

namespace {

using namespace std::chrono_literals;

const char* const kSn = "ABC-123456789-0001";

int freePort(int type) {
  int s = socket(AF_INET, type, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  return a;
}

int connectTo(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  timeval tv{5, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in a = loopback(port);
  sockaddr_in self{};
  socklen_t len = sizeof self;
  // A port of the ephemeral range with no listener can connect to itself.
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&self), &len) != 0 || self.sin_port == a.sin_port) {
    close(s);
    return -1;
  }
  return s;
}

class Daemon : public RootTest {
 protected:
  pid_t child = -1;
  int stdinWrite = -1;
  int tcpPort = 0;
  int finderPort = 0;

  void TearDown() override {
    if (child > 0) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
    }
    if (stdinWrite >= 0) close(stdinWrite);
  }

  void start(int mses = 0) {
    tcpPort = freePort(SOCK_STREAM);
    finderPort = freePort(SOCK_DGRAM);
    root.write("/velmora/dev/conf/eth0_other_conf",
               "port " + std::to_string(tcpPort) + "\nmses " + std::to_string(mses) + "\n");
    const char* build = std::getenv("TAVO_BUILD_DIR");
    ASSERT_NE(nullptr, build) << "TAVO_BUILD_DIR is set by ctest";
    const std::string exe = std::string(build) + "/remote/tavod";
    const std::string outPath = root.path("/tavod.out");
    const std::string finder = std::to_string(finderPort);
    int in[2];
    ASSERT_EQ(0, pipe(in));
    child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      dup2(in[0], 0);
      int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, 1);
      dup2(out, 2);
      setenv("TAVO_ROOT", root.dir().c_str(), 1);
      setenv("TAVO_FINDER_PORT", finder.c_str(), 1);
      execl(exe.c_str(), exe.c_str(), "-v", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    stdinWrite = in[1];
    for (int i = 0; i < 1000 && root.read("/tavod.out").find("Device is running!") == std::string::npos; ++i)
      std::this_thread::sleep_for(10ms);
    ASSERT_NE(std::string::npos, root.read("/tavod.out").find("Device is running!")) << root.read("/tavod.out");
  }

  bool running() { return waitpid(child, nullptr, WNOHANG) == 0; }
};

TEST_F(Daemon, FinderAnswersAnEmptyDatagramWith111BytesAndIgnoresOthers) {
  root.write("/velmora/dev/sn", std::string(kSn) + "\n");
  start();
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  timeval tv{0, 500000};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in a = loopback(finderPort);
  unsigned char buf[256];

  ASSERT_EQ(5, sendto(s, "hello", 5, 0, reinterpret_cast<sockaddr*>(&a), sizeof a));
  EXPECT_EQ(-1, recv(s, buf, sizeof buf, 0));

  ASSERT_EQ(0, sendto(s, "", 0, 0, reinterpret_cast<sockaddr*>(&a), sizeof a));
  ASSERT_EQ(111, recv(s, buf, sizeof buf, 0));
  for (int i = 0; i < 21; ++i) EXPECT_EQ(0, buf[i]) << i;
  for (int i = 80; i < 111; ++i) EXPECT_EQ(0, buf[i]) << i;
  EXPECT_EQ(0, buf[50]);
  EXPECT_GT(std::strlen(reinterpret_cast<char*>(buf + 21)), 0u);
  EXPECT_EQ(kSn, std::string(reinterpret_cast<char*>(buf + 51), strnlen(reinterpret_cast<char*>(buf + 51), 29)));
  close(s);
}

TEST_F(Daemon, SingleSessionRefusesASecondClientUntilTheFirstLeaves) {
  start();
  int a = -1;
  for (int i = 0; i < 300 && (a = connectTo(tcpPort)) < 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_GE(a, 0);
  // The listener closes once the first client is accepted.
  int b = 0;
  for (int i = 0; i < 300 && (b = connectTo(tcpPort)) >= 0; ++i) {
    close(b);
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(-1, b);
  // Half a message, then gone: the daemon carries on and lets the next in.
  ASSERT_EQ(3, send(a, "*ID", 3, MSG_NOSIGNAL));
  close(a);
  for (int i = 0; i < 300 && (b = connectTo(tcpPort)) < 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_GE(b, 0);
  EXPECT_TRUE(running());
  EXPECT_NE(std::string::npos, root.read("/tavod.out").find("connection closed by host"));
  close(b);
}

TEST_F(Daemon, MultiSessionTakesTwentyClients) {
  start(1);
  std::vector<int> c;
  int first = -1;
  for (int i = 0; i < 300 && (first = connectTo(tcpPort)) < 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_GE(first, 0);
  c.push_back(first);
  for (int i = 1; i < 20; ++i) {
    c.push_back(connectTo(tcpPort));
    EXPECT_GE(c.back(), 0) << i;
  }
  auto accepted = [this] {
    const std::string out = root.read("/tavod.out");
    int n = 0;
    for (size_t p = out.find("Vlsocket_read_multi(): accepted"); p != std::string::npos;
         p = out.find("Vlsocket_read_multi(): accepted", p + 1))
      ++n;
    return n;
  };
  for (int i = 0; i < 300 && accepted() < 20; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(20, accepted());
  EXPECT_TRUE(running());
  for (int s : c) close(s);
}

}  // namespace
