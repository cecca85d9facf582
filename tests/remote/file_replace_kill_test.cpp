// A file received over the socket link's line transfer, killed at random
// moments of its rewrite: always the whole old or the whole new content.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "remote/vlsocket.h"
#include "tests/support/kill_rewrite.h"
#include "tests/support/tempfs.h"

namespace {

constexpr const char* kFile = "/velmora/dev/calibration.csv";

// One whole transfer from a peer whose bytes (the text and the end mark) are
// all sent before the receive starts.
bool receive(const std::string& text) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
  Vlsocket v{};
  v.listenSocket = -1;
  for (int& c : v.clients) c = -1;
  v.clients[0] = pair[0];
  v.activeSlot = 0;
  const std::string bytes = text + "/";
  const bool sent = send(pair[1], bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
  const int rc = sent ? Vlsocket_rcmReceiveFile(&v, kFile) : -1;
  close(pair[0]);
  close(pair[1]);
  return rc == 0;
}

// The KillTmpdir member comes first, so that the root is made on the RAM file
// system.
class SocketFileKilled : public ::testing::Test {
 protected:
  KillTmpdir tmpfs;
  TempRoot root;
};

TEST_F(SocketFileKilled, ReceivedFileIsAlwaysWhole) {
  static const std::string texts[2] = {"1,2,3", std::string(600, '7')};
  const KillCase c{"socket receive",
                   {{root.path(kFile), texts[0] + "\n", texts[1] + "\n"}},
                   [](int v) { return receive(texts[v]); }};
  EXPECT_TRUE(survivesKills(c));
}

}  // namespace
