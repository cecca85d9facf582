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

#include "tests/daemon/tavod_fixture.h"
#include "tests/support/tcp_client.h"

namespace {

using namespace std::chrono_literals;

// Written to the serial-number file and expected back inside the finder's reply.
const char* const kSn = "ABC-123456789-0001";

class Daemon : public TavodTest {
 protected:
  int tcpPort = 0;
  int finderPort = 0;

  // Each start takes fresh free ports: the TCP port goes into the conf file together with mses,
  // and the finder's port into the environment; 0 gives the single-session server and 1 the
  // multi-session one.
  void start(int mses = 0) {
    tcpPort = freePort(SOCK_STREAM);
    finderPort = freePort(SOCK_DGRAM);
    root.write("/velmora/dev/conf/eth0_other_conf",
               "port " + std::to_string(tcpPort) + "\nmses " + std::to_string(mses) + "\n");
    ASSERT_NO_FATAL_FAILURE(startTavod({"-v"}, {{"TAVO_FINDER_PORT", std::to_string(finderPort)}}));
    ASSERT_TRUE(waitFor("Device is running!")) << out();
  }

  // With WNOHANG waitpid returns 0 only while the child is still alive; once it has ended it is
  // reaped and this reports false.
  bool running() { return waitpid(child, nullptr, WNOHANG) == 0; }
};

TEST_F(Daemon, FinderAnswersAnEmptyDatagramWith111BytesAndIgnoresOthers) {
  root.write("/velmora/dev/sn", std::string(kSn) + "\n");
  start();
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  // A 0.5 s receive timeout turns a datagram that is ignored into recv returning -1 instead of
  // blocking.
  timeval tv{0, 500000};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in a = loopbackAddress(finderPort);
  unsigned char buf[256];

  ASSERT_EQ(5, sendto(s, "hello", 5, 0, reinterpret_cast<sockaddr*>(&a), sizeof a));
  EXPECT_EQ(-1, recv(s, buf, sizeof buf, 0));

  // A zero-length datagram, which sendto reports as 0 bytes sent, is the only request the finder
  // answers.
  ASSERT_EQ(0, sendto(s, "", 0, 0, reinterpret_cast<sockaddr*>(&a), sizeof a));
  ASSERT_EQ(111, recv(s, buf, sizeof buf, 0));
  // Only the layout of the reply is checked: zeros at bytes 0 to 20, 50 and 80 to 110, a non-empty
  // string from byte 21, and the serial number from byte 51.
  for (int i = 0; i < 21; ++i) EXPECT_EQ(0, buf[i]) << i;
  for (int i = 80; i < 111; ++i) EXPECT_EQ(0, buf[i]) << i;
  EXPECT_EQ(0, buf[50]);
  EXPECT_GT(std::strlen(reinterpret_cast<char*>(buf + 21)), 0u);
  // Reading at most 29 bytes stops at byte 80, where the zero tail begins.
  EXPECT_EQ(kSn, std::string(reinterpret_cast<char*>(buf + 51), strnlen(reinterpret_cast<char*>(buf + 51), 29)));
  close(s);
}

TEST_F(Daemon, SingleSessionRefusesASecondClientUntilTheFirstLeaves) {
  start();
  int a = -1;
  // Retries for up to 3 s (300 tries of 10 ms) while the listener comes up.
  for (int i = 0; i < 300 && (a = connectTo(tcpPort)) < 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_GE(a, 0);
  // The listener closes once the first client is accepted.
  int b = 0;
  // Connecting continues while it succeeds and stops at the first refusal, leaving b at -1; if
  // refusals never begin, b is still a socket after 300 tries and the check below fails.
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
  // The daemon's output lands in /tavod.out under the root.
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
  // Counts accept lines in the log; searching again from p + 1 counts each occurrence once.
  auto accepted = [this] {
    const std::string out = root.read("/tavod.out");
    int n = 0;
    for (size_t p = out.find("Vlsocket_read_multi(): accepted"); p != std::string::npos;
         p = out.find("Vlsocket_read_multi(): accepted", p + 1))
      ++n;
    return n;
  };
  // Accepts are logged by the daemon on its own schedule, so the count is polled for up to 3 s.
  for (int i = 0; i < 300 && accepted() < 20; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(20, accepted());
  EXPECT_TRUE(running());
  for (int s : c) close(s);
}

// Twenty clients of one multi-session server, each setting and reading back
// its own register values in one message: every client must get exactly its
// own answers, in order, none lost or crossed.
TEST_F(Daemon, MultiSessionClientsGetTheirOwnAnswersInOrder) {
  start(1);
  constexpr int kClients = 20;
  constexpr int kQueries = 40;
  std::vector<int> c;
  int first = -1;
  for (int i = 0; i < 300 && (first = connectTo(tcpPort)) < 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_GE(first, 0);
  c.push_back(first);
  for (int i = 1; i < kClients; ++i) {
    c.push_back(connectTo(tcpPort));
    ASSERT_GE(c.back(), 0) << i;
  }
  std::vector<std::string> failures(kClients);
  std::vector<std::thread> threads;
  for (int i = 0; i < kClients; ++i) {
    // Each thread owns one socket, its own read buffer and its own slot in failures, so nothing
    // written is shared between threads; i is captured by value.
    threads.emplace_back([&, i] {
      std::string pending;
      for (int k = 0; k < kQueries; ++k) {
        // Values stay in 0 to 255, the range of the 8-bit event status enable register; client 2's
        // query 3 sets (26 + 21) % 256 = 47, so answers crossed between clients show up as wrong
        // values.
        const int value = (i * 13 + k * 7) % 256;
        const std::string message = "*ESE " + std::to_string(value) + ";*ESE?\n";
        if (send(c[static_cast<size_t>(i)], message.data(), message.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(message.size())) {
          failures[static_cast<size_t>(i)] = "send failed at " + std::to_string(k);
          return;
        }
        // One answer line per message, since the message holds exactly one query.
        const std::string answer = readLine(c[static_cast<size_t>(i)], pending);
        if (answer != std::to_string(value)) {
          failures[static_cast<size_t>(i)] = "query " + std::to_string(k) + " answered <" + answer + ">";
          return;
        }
      }
    });
  }
  // All threads are joined before failures are read, so every slot is final.
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kClients; ++i) EXPECT_EQ("", failures[static_cast<size_t>(i)]) << "client " << i;
  EXPECT_TRUE(running());
  for (int s : c) close(s);
}

}  // namespace
