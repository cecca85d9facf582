// The TCP server over real loopback sockets, with a stand-in executor that
// keeps the link hand-off protocol (handle request, answer, more-to-come) and
// answers every line with "A:<line>".
#include "remote/vlfinder.h"
#include "remote/vlsocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "foundation/device_config.h"
#include "foundation/device_fptrs.h"
#include "platform/pthread_guard.h"
#include "remote/scpi_link.h"
#include "platform/shell.h"
#include "tests/support/tcp_client.h"
#include "tests/support/tempfs.h"
#include "remote/vl_event.h"

namespace {

using namespace std::chrono_literals;

const char* kCalFile = "/velmora/dev/calibration.csv";

// MSG_NOSIGNAL makes sending to a socket the server has closed return an error instead of raising
// SIGPIPE, which would end the test process.
void sendText(int s, const std::string& text) { ASSERT_EQ(ssize_t(text.size()), send(s, text.data(), text.size(), MSG_NOSIGNAL)); }

// Reads until the text ends with the terminator (or the peer closes / times out).
std::string readUntil(int s, const std::string& end) {
  // Reads one byte at a time so no byte past the terminator is taken; the next read starts at the
  // next answer.
  std::string got;
  char c;
  while (got.size() < end.size() || got.compare(got.size() - end.size(), end.size(), end) != 0) {
    if (recv(s, &c, 1, 0) != 1) break;
    got += c;
  }
  return got;
}

std::string query(int s, const std::string& line) {
  sendText(s, line + "\n");
  return readUntil(s, "\n");
}

// True when the peer has closed the connection.
bool closedByServer(int s) {
  char c;
  return recv(s, &c, 1, 0) == 0;
}

// Polls every 5 ms until the limit, then checks once more, so a condition that turns true at the
// deadline still counts.
template <class F>
bool eventually(F f, std::chrono::milliseconds limit = 3000ms) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    if (f()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return f();
}

class SocketServer : public RootTest {
 protected:
  // m guards units and events, which the executor thread writes and the test reads. receiveResult
  // starts at 1, which is neither 0 nor a negative error, so "!= 1" shows that a receive has
  // ended. pendingAnswer holds answer bytes that did not fit into ansBuf yet.
  ScpiLink head{};
  ScpiLink link{};
  int port = 0;
  std::thread socketThread, executorThread;
  std::atomic<bool> stop{false}, execStop{false};
  std::mutex m;
  std::vector<std::string> units;
  std::vector<int> events;
  std::atomic<int> receiveResult{1};
  std::atomic<bool> receiving{false};
  std::string pendingAnswer;

  // mses 0 means single-session mode. The executor starts before the socket thread so that the
  // first hand-off is served.
  void SetUp() override {
    device_config.mses = 0;
    port = freePort();
    ASSERT_EQ(0, Vlsocket_open(&vlsocket, port));
    ASSERT_GE(vlsocket.listenSocket, 0);
    scpi_link_initAll(&head);
    ASSERT_EQ(0, scpi_link_init(&head, &link, 1024, 1024, "Socket Port"));
    executorThread = std::thread([this] { executor(); });
    startSocketThread();
  }

  void startSocketThread() {
    stop = false;
    socketThread = std::thread([this] {
      while (!stop) Vlsocket_handle(&vlsocket, &link);
    });
  }
  // stop is set before Vlsocket_reset, so the loop sees it as soon as Vlsocket_handle returns.
  void stopSocketThread() {
    stop = true;
    Vlsocket_reset(&vlsocket);
    if (socketThread.joinable()) socketThread.join();
  }
  // The socket thread picks its way of waiting by the mode: it is switched
  // while that thread stands, so that the server starts out in it.
  void useMultiSession() {
    stopSocketThread();
    EXPECT_EQ(0, device_config_setMses(1));
    startSocketThread();
  }

  // The socket thread stops first so it makes no further hand-off requests; the executor is then
  // woken so it can see execStop.
  void TearDown() override {
    stopSocketThread();
    execStop = true;
    scpi_link_doHandle(nullptr);
    executorThread.join();
    scpi_link_destroy(&link);
  }

  std::vector<std::string> seenUnits() {
    std::lock_guard<std::mutex> g(m);
    return units;
  }
  std::vector<int> seenEvents() {
    std::lock_guard<std::mutex> g(m);
    return events;
  }
  int cmdFill() {
    PthreadGuard lock(&link.bufferMutex);
    return link.cmdFill;
  }
  // The executor changes it under the device-access lock.
  int activeLinks() {
    PthreadGuard lock(&deviceAccessMutex);
    return global_activeLinks;
  }
  // The socket thread reads the listener atomically.
  static int listenSocket() { return std::atomic_ref<int>(vlsocket.listenSocket).load(); }

  // "tcg/" and "tcs/" move the file directly on the socket inside the executor and add no answer
  // text. "LONG?" gives 3001 bytes, more than the 1024-byte answer buffer.
  std::string respond(const std::string& unit) {
    if (unit == "tcg/") {
      Vlsocket_rcmSendFile(&vlsocket, kCalFile);
      return "";
    }
    if (unit == "tcs/") {
      receiving = true;
      receiveResult = Vlsocket_rcmReceiveFile(&vlsocket, kCalFile);
      return "";
    }
    if (unit == "LONG?") {
      std::string s;
      for (int i = 0; i < 3000; ++i) s += char('a' + i % 26);
      return s + "\n";
    }
    return "A:" + unit + "\n";
  }

  // The link hand-off as the executor keeps it.
  void executor() {
    while (!execStop) {
      pthread_mutex_lock(&vlcommDoMutex);
      while (!vlcommDo) pthread_cond_wait(&vlcommDoCond, &vlcommDoMutex);
      vlcommDo = 0;
      pthread_mutex_unlock(&vlcommDoMutex);
      pthread_mutex_lock(&link.handleMutex);
      const bool requested = __atomic_load_n(&link.handleRequest, __ATOMIC_ACQUIRE) != 0;
      pthread_mutex_unlock(&link.handleMutex);
      if (requested) serve();
    }
  }

  // Lines are taken only when no earlier answer is still pending, so a long answer goes out whole
  // before the next line is read. Each chunk is min(pending, ansSize): 3001 bytes with ansSize
  // 1024 go out as 1024, 1024 and 953, with ansMore set to 1, 1 and 0.
  void serve() {
    std::vector<std::string> lines;
    pthread_mutex_lock(&link.bufferMutex);
    const int event = link.pendingEvent;
    link.pendingEvent = 0;
    std::string text(link.cmdBuf, link.cmdFill);
    const size_t cut = text.rfind('\n');
    if (pendingAnswer.empty() && cut != std::string::npos) {
      for (size_t p = 0, q; p <= cut; p = q + 1) {
        q = text.find('\n', p);
        lines.push_back(text.substr(p, q - p));
      }
      std::memmove(link.cmdBuf, link.cmdBuf + cut + 1, link.cmdFill - cut - 1);
      link.cmdFill -= static_cast<int>(cut + 1);
    }
    pthread_mutex_unlock(&link.bufferMutex);
    if (event) {
      std::lock_guard<std::mutex> g(m);
      events.push_back(event);
    }
    if (event) {
      // The event is handled under the device-access lock, the same lock under which activeLinks()
      // reads global_activeLinks.
      PthreadGuard lock(&deviceAccessMutex);
      vl_event_handle(&link, event);
    }
    for (const std::string& l : lines) {
      {
        std::lock_guard<std::mutex> g(m);
        units.push_back(l);
      }
      pendingAnswer += respond(l);
    }
    pthread_mutex_lock(&link.bufferMutex);
    const size_t n = std::min<size_t>(pendingAnswer.size(), link.ansSize);
    std::memcpy(link.ansBuf, pendingAnswer.data(), n);
    link.ansFill = static_cast<int>(n);
    link.ansRead = 0;
    pendingAnswer.erase(0, n);
    link.ansMore = pendingAnswer.empty() ? 0 : 1;
    pthread_mutex_unlock(&link.bufferMutex);
    scpi_link_markHandled(&link);
  }
};

// A single connect event is recorded, and the link counts as the LAN while the client stays
// connected.
TEST_F(SocketServer, QueryRoundTripRaisesConnectAndPassesTheLines) {
  int c = connectTo(port);
  ASSERT_GE(c, 0);
  EXPECT_EQ("A:*IDN?\n", query(c, "*IDN?"));
  sendText(c, "X?\nY?\n");
  EXPECT_EQ("A:X?\nA:Y?\n", readUntil(c, "A:Y?\n"));
  EXPECT_EQ((std::vector<int>{VLEV_CONNECT_LAN}), seenEvents());
  EXPECT_EQ(VL_ACTIVE_LAN, activeLinks());
  close(c);
}

TEST_F(SocketServer, AnswerLongerThanTheLinkGoesOutWholeInOrder) {
  int c = connectTo(port);
  std::string got = query(c, "LONG?");
  ASSERT_EQ(3001u, got.size());
  EXPECT_EQ(respond("LONG?"), got);
  EXPECT_EQ("A:Z?\n", query(c, "Z?"));
  close(c);
}

// The three bytes "*ID" stay in cmdBuf until the client leaves; the disconnect then clears them,
// so the next client's line is not joined to them.
TEST_F(SocketServer, ClientLeavingMidMessageIsDroppedAndTheNextClientStartsClean) {
  int c = connectTo(port);
  ASSERT_EQ("A:Q?\n", query(c, "Q?"));
  sendText(c, "*ID");
  ASSERT_TRUE(eventually([&] { return cmdFill() == 3; }));
  close(c);
  ASSERT_TRUE(eventually([&] { return seenEvents().size() == 2; }));
  EXPECT_EQ(VLEV_DISCONNECT_LAN, seenEvents()[1]);
  EXPECT_EQ(0, activeLinks());
  EXPECT_EQ(0, cmdFill());

  int d = -1;
  ASSERT_TRUE(eventually([&] { return (d = connectTo(port)) >= 0; }));
  EXPECT_EQ("A:N?\n", query(d, "N?"));
  close(d);
}

// While a client is served with an infinite time-out, a second connect is refused; the listener
// comes back once the first client leaves.
TEST_F(SocketServer, SingleSessionInfiniteTimeoutRefusesASecondClientUntilTheFirstLeaves) {
  int a = connectTo(port);
  ASSERT_EQ("A:1?\n", query(a, "1?"));
  EXPECT_EQ(-1, connectTo(port));
  close(a);
  int b = -1;
  ASSERT_TRUE(eventually([&] { return (b = connectTo(port)) >= 0; }));
  EXPECT_EQ("A:2?\n", query(b, "2?"));
  EXPECT_EQ((std::vector<int>{VLEV_CONNECT_LAN, VLEV_DISCONNECT_LAN, VLEV_CONNECT_LAN}), seenEvents());
  close(b);
}

// With a zero time-out each new client replaces the old one, whose partial "PART" is discarded, so
// only "1?" and "2?" reach the executor.
TEST_F(SocketServer, ZeroTimeoutLetsEveryNewClientTakeOverWithoutTheOldBytes) {
  const double zero = 0.0;
  Vlsocket_setInactivityTimeout(nullptr, &zero);
  int a = connectTo(port);
  ASSERT_EQ("A:1?\n", query(a, "1?"));
  sendText(a, "PART");
  ASSERT_TRUE(eventually([&] { return cmdFill() == 4; }));
  int b = connectTo(port);
  ASSERT_GE(b, 0);
  EXPECT_TRUE(closedByServer(a));
  EXPECT_EQ("A:2?\n", query(b, "2?"));
  EXPECT_EQ((std::vector<std::string>{"1?", "2?"}), seenUnits());
  // Taken over, not disconnected.
  EXPECT_EQ((std::vector<int>{VLEV_CONNECT_LAN, VLEV_CONNECT_LAN}), seenEvents());
  close(a);
  close(b);
}

// Within one second of silence the listener reopens; eventually allows up to three seconds for it.
TEST_F(SocketServer, FiniteTimeoutReopensTheListenerAfterSilence) {
  const double t = 1.0;
  Vlsocket_setInactivityTimeout(nullptr, &t);
  int a = connectTo(port);
  ASSERT_EQ("A:1?\n", query(a, "1?"));
  EXPECT_EQ(-1, connectTo(port));
  int b = -1;
  ASSERT_TRUE(eventually([&] { return (b = connectTo(port)) >= 0; }));
  EXPECT_TRUE(closedByServer(a));
  EXPECT_EQ("A:2?\n", query(b, "2?"));
  close(a);
  close(b);
}

// Waiting for each connect event makes slot order follow the index. Answers are read in reverse
// order to show that each client gets only its own answer. Closing c[7] frees one slot for the
// extra client.
TEST_F(SocketServer, MultiSessionServesTwentyClientsAndRefusesTheTwentyFirst) {
  useMultiSession();
  std::vector<int> c;
  for (int i = 0; i < VLSOCKET_MAX_CLIENTS; ++i) {
    c.push_back(connectTo(port));
    ASSERT_GE(c.back(), 0) << i;
    ASSERT_TRUE(eventually([&] { return seenEvents().size() == size_t(i + 1); })) << i;
  }
  for (int i = 0; i < VLSOCKET_MAX_CLIENTS; ++i) sendText(c[i], "C" + std::to_string(i) + "?\n");
  for (int i = VLSOCKET_MAX_CLIENTS - 1; i >= 0; --i) {
    EXPECT_EQ("A:C" + std::to_string(i) + "?\n", readUntil(c[i], "\n"));
  }
  // With all slots taken the listener is closed (the time-out is infinite).
  EXPECT_EQ(-1, connectTo(port));
  close(c[7]);
  int extra = -1;
  ASSERT_TRUE(eventually([&] { return (extra = connectTo(port)) >= 0; }));
  EXPECT_EQ("A:E?\n", query(extra, "E?"));
  EXPECT_EQ("A:S?\n", query(c[3], "S?"));
  for (int s : c) close(s);
  close(extra);
}

// a's fragment stays in the link buffer, yet b's line is passed on alone.
TEST_F(SocketServer, MultiSessionDoesNotJoinOneClientsFragmentToAnothersLine) {
  useMultiSession();
  int a = connectTo(port);
  int b = connectTo(port);
  ASSERT_TRUE(eventually([&] { return seenEvents().size() == 2; }));
  sendText(a, "PART");
  ASSERT_TRUE(eventually([&] { return cmdFill() == 4; }));
  EXPECT_EQ("A:B?\n", query(b, "B?"));
  EXPECT_EQ((std::vector<std::string>{"B?"}), seenUnits());
  close(a);
  close(b);
}

// One connection serves every case. The final newline is dropped and "/\n" ends the transfer, so a
// missing file looks the same as an empty one.
TEST_F(SocketServer, SendFileDropsTheFinalNewlineAndEndsWithTheEndLine) {
  std::string big;
  for (int i = 0; i < 300; ++i) big += char('0' + i % 10);
  struct Case {
    const char* name;
    std::string content;
    bool present;
    std::string wire;
  } cases[] = {
      {"two lines", "a\nb\n", true, "a\nb/\n"},
      {"empty", "", true, "/\n"},
      {"missing", "", false, "/\n"},
      {"300 bytes", big, true, big + "/\n"},
      {"newline inside only", "x\n\ny", true, "x\n\ny/\n"},
  };
  int c = connectTo(port);
  for (const Case& k : cases) {
    if (k.present) {
      root.write(kCalFile, k.content);
    } else {
      unlink(root.path(kCalFile).c_str());
    }
    sendText(c, "tcg/\n");
    EXPECT_EQ(k.wire, readUntil(c, "/\n")) << k.name;
  }
  close(c);
}

// Sends one chunk of the file and waits for its acknowledgement.
void sendChunk(int s, const std::string& chunk) {
  sendText(s, chunk);
  EXPECT_EQ("/\n", readUntil(s, "/\n"));
}

// Bytes before the slash are written and followed by a newline, so "4,5/ignored" ends the file
// with "4,5\n". The old content is replaced and the mode is 0644.
TEST_F(SocketServer, ReceiveFileWritesTheBytesBeforeTheSlashWithModeRwR) {
  root.write(kCalFile, "old content that must go\n");
  int c = connectTo(port);
  sendText(c, "tcs/\n");
  ASSERT_TRUE(eventually([&] { return receiving.load(); }));
  sendChunk(c, "1,2,3\n");
  sendChunk(c, "4,5/ignored");
  ASSERT_TRUE(eventually([&] { return receiveResult.load() == 0; }));
  EXPECT_EQ("1,2,3\n4,5\n", root.read(kCalFile));
  struct stat st{};
  ASSERT_EQ(0, stat(root.path(kCalFile).c_str(), &st));
  EXPECT_EQ(0644u, st.st_mode & 0777);
  EXPECT_EQ("A:after?\n", query(c, "after?"));
  close(c);
}

// A directory stands where the file should go. The chunks are still acknowledged so the client
// stays in step, the result is -200, and the link keeps answering afterwards.
TEST_F(SocketServer, ReceiveIntoAnUnwritablePathKeepsInStepButReportsTheFailure) {
  ASSERT_EQ(0, mkdir(root.path(kCalFile).c_str(), 0755));  // a folder where the file should go
  int c = connectTo(port);
  sendText(c, "tcs/\n");
  ASSERT_TRUE(eventually([&] { return receiving.load(); }));
  sendChunk(c, "1,2,3\n");
  sendChunk(c, "/");
  ASSERT_TRUE(eventually([&] { return receiveResult.load() != 1; }));
  EXPECT_EQ(-200, receiveResult.load());
  EXPECT_EQ("A:after?\n", query(c, "after?"));
  close(c);
  rmdir(root.path(kCalFile).c_str());
}

// During the receive, "O?" from the other client is not taken as file content; it is answered once
// the executor is free again.
TEST_F(SocketServer, MultiSessionReceiveTakesOnlyTheRequestingClientsBytes) {
  useMultiSession();
  int other = connectTo(port);
  int a = connectTo(port);
  ASSERT_TRUE(eventually([&] { return seenEvents().size() == 2; }));
  ::testing::internal::CaptureStdout();
  sendText(a, "tcs/\n");
  ASSERT_TRUE(eventually([&] { return receiving.load(); }));
  sendText(other, "O?\n");
  sendChunk(a, "mine");
  sendChunk(a, "/");
  ASSERT_TRUE(eventually([&] { return receiveResult.load() == 0; }));
  EXPECT_EQ("A:O?\n", readUntil(other, "\n"));
  EXPECT_NE(std::string::npos, ::testing::internal::GetCapturedStdout().find("file written"));
  EXPECT_EQ("mine\n", root.read(kCalFile));
  close(a);
  close(other);
}

// The time-out is a failed transfer: the file stays as it was.
TEST_F(SocketServer, SilentClientEndsAFileReceiveWithATimeOut) {
  platform_set_time_scale(100.0);
  root.write(kCalFile, "old content\n");
  int c = connectTo(port);
  sendText(c, "tcs/\n");
  ASSERT_TRUE(eventually([&] { return receiving.load(); }));
  sendChunk(c, "cut");
  ASSERT_TRUE(eventually([&] { return receiveResult.load() != 1; }, 10000ms));
  EXPECT_EQ(-365, receiveResult.load());
  EXPECT_EQ("old content\n", root.read(kCalFile));
  EXPECT_EQ("A:next?\n", query(c, "next?"));
  close(c);
}

TEST_F(SocketServer, PortChangeMovesTheListenerAndAFailedMoveRestoresIt) {
  // device_config.port is set to the server's port so that device_config_setPort sees a change.
  platform_set_time_scale(50.0);  // the move waits 1 s
  device_config.port = port;
  const int next = freePort();
  ASSERT_EQ(0, device_config_setPort(next));
  int c = -1;
  ASSERT_TRUE(eventually([&] { return (c = connectTo(next)) >= 0; }));
  EXPECT_EQ("A:moved?\n", query(c, "moved?"));
  close(c);
  EXPECT_EQ(-1, connectTo(port));

  // A port held by someone else cannot be taken: the server stays where it was.
  int blocker = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  socklen_t len = sizeof a;
  ASSERT_EQ(0, bind(blocker, reinterpret_cast<sockaddr*>(&a), sizeof a));
  ASSERT_EQ(0, listen(blocker, 1));
  getsockname(blocker, reinterpret_cast<sockaddr*>(&a), &len);
  // The server reopens its listener once the last client has gone.
  ASSERT_TRUE(eventually([&] { return listenSocket() >= 0; }));
  EXPECT_EQ(-221, device_config_setPort(ntohs(a.sin_port)));
  EXPECT_EQ(next, device_config_getPort());
  ASSERT_TRUE(eventually([&] { return (c = connectTo(next)) >= 0; }));
  EXPECT_EQ("A:back?\n", query(c, "back?"));
  close(c);
  close(blocker);
}

// ---- Without the socket thread ------------------------------------------------

std::vector<std::string> shellLines;
// The runners record instead of running, so the test can check that no shell line or program was
// started.
int recordShell(const char* line) {
  shellLines.push_back(line);
  return 0;
}
int recordExec(const char* const argv[]) {
  shellLines.push_back(argv[0]);
  return 0;
}

// The loop picks a port from 1000 to 1023 whose port+2000 can be bound. The low port is then held
// here if binding is allowed, or refused anyway without privilege, so Vlsocket_open falls back to
// low+2000.
TEST(VlsocketListen, PrivilegedPortFallsBackToPortPlus2000WithoutRunningAnything) {
  shell_set_runner(recordShell);
  shell_set_exec_runner(recordExec);
  // Find a low port whose fall-back is free, and make the low one unusable
  // (taken here when running as root; refused anyway otherwise).
  int low = 0;
  for (int p = 1000; p < 1024 && !low; ++p) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(p + 2000));
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) low = p;
    close(s);
  }
  ASSERT_NE(0, low);
  int holder = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(low));
  if (bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) listen(holder, 1);

  Vlsocket v;
  Vlsocket_open(&v, low);
  EXPECT_EQ(low + 2000, v.port);
  EXPECT_GE(v.listenSocket, 0);
  int c = connectTo(low + 2000);
  EXPECT_GE(c, 0);
  EXPECT_TRUE(shellLines.empty());
  close(c);
  close(holder);
  shell_set_runner(nullptr);
  shell_set_exec_runner(nullptr);
}

// 1.5 splits into 1 s and 500000 µs. 2.0000004 has 0.4 µs, which is truncated to 0, so it reads
// back as 2.0. Any finite value clears the infinite state.
TEST(VlsocketTimeout, StoresWholeSecondsAndMicrosecondsTruncated) {
  struct Case {
    double in;
    int s, us;
    double back;
  } cases[] = {{1.5, 1, 500000, 1.5}, {0.0, 0, 0, 0.0}, {2.0000004, 2, 0, 2.0}, {1e6, 1000000, 0, 1e6}};
  for (const Case& c : cases) {
    Vlsocket_setInactivityTimeout(nullptr, &c.in);
    EXPECT_EQ(c.s, vlsocket.timeoutSeconds) << c.in;
    EXPECT_EQ(c.us, vlsocket.timeoutMicroseconds) << c.in;
    EXPECT_DOUBLE_EQ(c.back, *Vlsocket_getInactivityTimeout(nullptr)) << c.in;
    EXPECT_EQ(0, Vlsocket_isInactivityTimeoutInfinite(nullptr));
  }
  EXPECT_EQ(0, Vlsocket_setInactivityTimeoutInfinite(nullptr));
  EXPECT_EQ(1, Vlsocket_isInactivityTimeoutInfinite(nullptr));
  EXPECT_EQ(VLSOCKET_TIMEOUT_INFINITE, vlsocket.timeoutSeconds);
  EXPECT_EQ(0.0, *Vlsocket_getInactivityTimeoutMin(nullptr));
  EXPECT_EQ(1e6, *Vlsocket_getInactivityTimeoutMax(nullptr));
}

TEST(VlsocketAddress, ReadsTheNamedInterfaceAndTracksChanges) {
  char text[VLSOCKET_ADDR_SIZE];
  setenv("TAVO_IFACE", "no-such-if", 1);
  EXPECT_EQ(-1, VlsocketGetMyAddr(text));
  EXPECT_STREQ("0.0.0.0", text);
  EXPECT_EQ(0, Vlsocket_hasAddressChanged(text));

  setenv("TAVO_IFACE", "lo", 1);
  EXPECT_EQ(0, VlsocketGetMyAddr(text));
  EXPECT_STREQ("127.0.0.1", text);
  EXPECT_EQ(1, Vlsocket_hasAddressChanged(text));
  EXPECT_STREQ("127.0.0.1", currentIpAddress);
  EXPECT_EQ(0, Vlsocket_hasAddressChanged(text));
}

// ---- Device finder ---------------------------------------------------------------

std::string deviceName;
// Returns the string's own buffer, so the test sets the name simply by assigning deviceName.
char* nameOf(Device*) { return deviceName.data(); }

class Finder : public ::testing::Test {
 protected:
  void SetUp() override { std::snprintf(device_config_sn, sizeof device_config_sn, "ABC-123456789-0001"); }
  // Used only as a non-null handle; nameOf ignores it.
  Device* dev = reinterpret_cast<Device*>(&deviceName);
};

// The reply is filled with 0x55 first, so any byte that vlsocketBuildFinderReply leaves untouched
// shows up. The name sits at offset 21, cut to 29 characters so that byte 50 stays zero. The
// serial takes 18 bytes at 51, and the bytes from 69 to 110 are zero.
TEST_F(Finder, ReplyLayout) {
  struct Case {
    bool registered;
    std::string name;
    std::string expect;
  } cases[] = {
      {true, "TAVO 20G", "TAVO 20G"},
      {true, std::string(40, 'N'), std::string(29, 'N')},
      {false, "ignored", "(ARM test device)"},
  };
  // The getter in place before the test is kept so the unregistered case can put it back.
  auto* const unregistered = Device_getName;
  for (const Case& c : cases) {
    deviceName = c.name;
    Device_getName = c.registered ? nameOf : unregistered;
    FinderReply r;
    std::memset(&r, 0x55, sizeof r);
    vlsocketBuildFinderReply(&r, dev);
    const auto* b = reinterpret_cast<const unsigned char*>(&r);
    for (int i = 0; i < 21; ++i) EXPECT_EQ(0, b[i]) << i;
    for (int i = 80; i < 111; ++i) EXPECT_EQ(0, b[i]) << i;
    EXPECT_EQ(c.expect, std::string(r.name)) << c.name;
    EXPECT_EQ(0, b[50]);
    EXPECT_EQ("ABC-123456789-0001", std::string(r.sn, 18));
    for (int i = 51 + 18; i < 80; ++i) EXPECT_EQ(0, b[i]) << i;
  }
}

TEST_F(Finder, EmptyDatagramGets111BytesAnythingElseNothing) {
  deviceName = "TAVO 20G";
  Device_getName = nameOf;
  VlsocketBcast f{};
  const int port = freePort(SOCK_DGRAM);
  ASSERT_EQ(0, vlsocketBcastOpen(&f, port, dev));
  // The handler loops for the rest of the process, so the thread is detached rather than joined.
  std::thread([&f] {
    for (;;) vlsocketBcastHandle(&f);
  }).detach();

  int s = socket(AF_INET, SOCK_DGRAM, 0);
  // The 300 ms receive time-out turns a missing reply into recv returning -1.
  timeval tv{0, 300000};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  unsigned char buf[200];

  ASSERT_EQ(5, sendto(s, "hello", 5, 0, reinterpret_cast<sockaddr*>(&a), sizeof a));
  EXPECT_EQ(-1, recv(s, buf, sizeof buf, 0));

  ASSERT_EQ(0, sendto(s, "", 0, 0, reinterpret_cast<sockaddr*>(&a), sizeof a));
  ASSERT_EQ(111, recv(s, buf, sizeof buf, 0));
  EXPECT_STREQ("TAVO 20G", reinterpret_cast<char*>(buf + 21));
  EXPECT_EQ("ABC-123456789-0001", std::string(reinterpret_cast<char*>(buf + 51)));
  close(s);
}

// Without the variable, or with a value that is not a number, the port is 9998; a numeric value
// replaces it.
TEST(FinderPort, DefaultAndSimulationSetting) {
  unsetenv("TAVO_FINDER_PORT");
  EXPECT_EQ(9998, vlsocketFinderPort());
  setenv("TAVO_FINDER_PORT", "19998", 1);
  EXPECT_EQ(19998, vlsocketFinderPort());
  setenv("TAVO_FINDER_PORT", "junk", 1);
  EXPECT_EQ(9998, vlsocketFinderPort());
}

}  // namespace
