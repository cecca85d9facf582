// Many queries in one program message, asked of tavod over TCP and VXI-11:
// their answers outgrow the answer buffer and still all arrive, joined.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/daemon/client_tools.h"
#include "tests/daemon/tavod_fixture.h"
#include "tests/support/tcp_client.h"

namespace {

using namespace std::chrono_literals;

// Builds one program message of `count` *IDN? queries joined by semicolons with a single newline
// at the end; for example, a count of 3 gives "*IDN?;*IDN?;*IDN?\n".
std::string identifications(int count) {
  std::string message;
  for (int i = 0; i < count; ++i) message += i ? ";*IDN?" : "*IDN?";
  return message + "\n";
}

// Cuts an answer line at each semicolon. A text with no semicolon, such as "<timeout>", comes back
// as one part, so a lost answer fails the count check instead of passing it. Each part can equal
// the identification only if that identification holds no semicolon itself.
std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (size_t at; (at = text.find(';', from)) != std::string::npos; from = at + 1)
    parts.push_back(text.substr(from, at - from));
  parts.push_back(text.substr(from));
  return parts;
}

class JoinedOverTcp : public TavodTest {
 protected:
  int client = -1;
  std::string pending;

  void TearDown() override {
    if (client >= 0) close(client);
    TavodTest::TearDown();
  }

  // The port file is written before tavod starts so the daemon listens on this free port; "mses 0"
  // selects single-session mode.
  void start() {
    const int tcpPort = freePort(SOCK_STREAM);
    root.write("/velmora/dev/conf/eth0_other_conf", "port " + std::to_string(tcpPort) + "\nmses 0\n");
    ASSERT_NO_FATAL_FAILURE(startTavod({}, {{"TAVO_FINDER_PORT", std::to_string(freePort(SOCK_DGRAM))}}));
    sockaddr_in a = loopbackAddress(tcpPort);
    // Retries up to 1000 times, 10 ms apart, which is about 10 s. A socket whose connect failed is
    // closed and a new one is made for the next try.
    for (int i = 0; i < 1000 && client < 0; ++i) {
      client = socket(AF_INET, SOCK_STREAM, 0);
      if (connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(client);
        client = -1;
        std::this_thread::sleep_for(10ms);
      }
    }
    ASSERT_GE(client, 0) << root.read("/tavod.out");
    // A 10 s receive timeout lets readLine give up instead of blocking forever when answers go
    // missing.
    timeval tv{10, 0};
    setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }

  // One answer line, without its newline ("<timeout>" when none came).
  std::string ask(const std::string& message) {
    EXPECT_EQ(static_cast<ssize_t>(message.size()), send(client, message.data(), message.size(), MSG_NOSIGNAL));
    return readLine(client, pending);
  }
};

// The lone *IDN? answer is the reference each joined part must equal. The 15 and 40 queries
// produce joined answers longer than the answer buffer, and SYST:ERR? after each count shows that
// nothing was queued as an error.
TEST_F(JoinedOverTcp, EveryIdentificationOfOneMessageArrives) {
  start();
  const std::string id = ask("*IDN?\n");
  ASSERT_GT(id.size(), 20u) << id;
  for (int count : {15, 40}) {
    const std::vector<std::string> parts = split(ask(identifications(count)));
    EXPECT_EQ(static_cast<size_t>(count), parts.size()) << count;
    for (const std::string& p : parts) EXPECT_EQ(id, p) << count;
    EXPECT_EQ("0,\"No error\"", ask("SYST:ERR?\n")) << count;
  }
  // The link goes on as before.
  EXPECT_EQ(id, ask("*IDN?\n"));
}

class JoinedOverVxi11 : public TavodTest {
 protected:
  // Skips when pyvisa or the port mapper is absent, and fails when the VXI-11 ports are already
  // held. It then polls port 1025 for about 10 s until tavod opens it.
  void SetUp() override {
    if (!havePyvisa()) GTEST_SKIP() << "python3 with pyvisa and pyvisa-py is not installed";
    if (!canConnect(111)) GTEST_SKIP() << "no port mapper on 127.0.0.1:111 (start rpcbind)";
    ASSERT_FALSE(canConnect(1024) || canConnect(1025)) << "another program holds the VXI-11 ports";
    ASSERT_NO_FATAL_FAILURE(startTavod({}, {}, false));
    bool up = false;
    for (int i = 0; i < 1000 && !(up = canConnect(1025)); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(up) << "VXI-11 ports did not open; tavod output:\n" << root.read("/tavod.out");
  }
  // Runs the Python client in "joined" mode with stderr sent to client.err. A nonzero exit fails
  // the test and shows that stderr; stdout is returned for the summary checks.
  std::string client(int count, int readSize) {
    int st = -1;
    const std::string errPath = root.dir() + "/client.err";
    std::string out = run(python() + " " + besideTests("vxi11_client.py") + " joined " + std::to_string(count) + " " +
                              std::to_string(readSize),
                          errPath, &st);
    EXPECT_EQ(0, st) << root.read("/client.err");
    return out;
  }
};

// The script's summary line must report every answer, all of them identical, and more than one
// read, for each read size.
TEST_F(JoinedOverVxi11, EveryIdentificationOfOneMessageArrivesInAnyReadSize) {
  // Large reads take whole buffers; small ones leave part of a buffer unread.
  for (int readSize : {4096, 100, 7}) {
    for (int count : {15, 40}) {
      const std::string out = client(count, readSize);
      EXPECT_NE(std::string::npos, out.find("answers: " + std::to_string(count) + " all alike: True reads > 1: True"))
          << count << " " << readSize << "\n" << out;
      EXPECT_NE(std::string::npos, out.find("error: 0,\"No error\"")) << count << " " << readSize << "\n" << out;
    }
  }
}

}  // namespace
