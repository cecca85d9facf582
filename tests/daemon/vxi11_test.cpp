// tavod's VXI-11 server on its fixed ports, registered with the machine's
// port mapper, driven by standard clients: the pure-Python VISA back end and
// its RPC layer (vxi11_client.py beside this file).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "tavod_fixture.h"

namespace {

using namespace std::chrono_literals;

bool canConnect(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

std::string python() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

std::string script() {
  std::string here = __FILE__;
  return here.substr(0, here.rfind('/')) + "/vxi11_client.py";
}

// Standard output of the command; standard error goes to errPath.
std::string run(const std::string& command, const std::string& errPath, int* status) {
  std::string out;
  FILE* p = popen((command + " 2>" + errPath).c_str(), "r");
  if (!p) return out;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  *status = pclose(p);
  return out;
}

class Vxi11Daemon : public TavodTest {
 protected:
  void SetUp() override {
    int st = 0;
    run(python() + " -c 'import pyvisa, pyvisa_py'", "/dev/null", &st);
    if (st != 0) GTEST_SKIP() << "python3 with pyvisa and pyvisa-py is not installed";
    if (!canConnect(111)) GTEST_SKIP() << "no port mapper on 127.0.0.1:111 (start rpcbind)";
    ASSERT_FALSE(canConnect(1024) || canConnect(1025)) << "another program holds the VXI-11 ports";
    ASSERT_NO_FATAL_FAILURE(startTavod({}, {}, false));
    // The abort program registers after the core program.
    bool up = false;
    for (int i = 0; i < 1000 && !(up = canConnect(1025)); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(up) << "VXI-11 ports did not open; tavod output:\n" << root.read("/tavod.out");
  }
  std::string client(const char* mode) {
    int st = -1;
    const std::string errPath = root.dir() + "/client.err";
    std::string out = run(python() + " " + script() + " " + mode, errPath, &st);
    EXPECT_EQ(0, st) << root.read("/client.err");
    return out;
  }
};

TEST_F(Vxi11Daemon, LinksWritesReadsErrorsAndTheAbortChannel) {
  EXPECT_EQ(
      "create_link inst1: 3\n"
      "create_link inst0: 0 maxRecvSize 1024 abortPort 1025\n"
      "create_link INST0: 0 new id True\n"
      "create_link third: 9\n"
      "device_write: 0 size 4\n"
      "device_read nothing pending: 0 reason 4 bytes 0\n"
      "device_read unknown link: 4\n"
      "device_readstb: 0 stb 0\n"
      "device_docmd: 8\n"
      "abort null: ok\n"
      "device_abort: 0\n"
      "destroy_link: 0\n"
      "destroy_link again: 4\n"
      "create_link after destroy: 0\n"
      "create_link after a dropped client: [0, 0]\n",
      client("transport"));
}

// Needs the command tree for the identification.
TEST_F(Vxi11Daemon, VisaClientGetsTheIdentificationWithNewlineOrEndOnly) {
  const std::string out = client("idn");
  const std::string id = "Korvath Measurement Corporation,";
  const size_t a = out.find("newline: '" + id);
  const size_t b = out.find("end only: '" + id);
  EXPECT_NE(std::string::npos, a) << out;
  EXPECT_NE(std::string::npos, b) << out;
  // Both answers alike, four fields, one newline.
  if (a != std::string::npos && b != std::string::npos) {
    const std::string first = out.substr(a + 9, out.find('\n', a) - a - 9);
    const std::string second = out.substr(b + 10, out.find('\n', b) - b - 10);
    EXPECT_EQ(first, second);
    EXPECT_EQ(3, std::count(first.begin(), first.end(), ','));
    EXPECT_NE(std::string::npos, first.find("\\n'")) << first;
    EXPECT_NE(std::string::npos, out.find("pieces: " + first + " reasons 1 4\n")) << out;
  }
}

}  // namespace
