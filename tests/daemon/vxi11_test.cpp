// tavod's VXI-11 server on its fixed ports, registered with the machine's
// port mapper, driven by standard clients: the pure-Python VISA back end and
// its RPC layer (vxi11_client.py beside this file), and the C library's
// command-line tool.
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

#include "tests/daemon/client_tools.h"
#include "tests/support/tcp_client.h"
#include "tests/daemon/tavod_fixture.h"

namespace {

using namespace std::chrono_literals;

// tavod serving VXI-11 on the machine's fixed ports, once no other program
// holds them and a port mapper runs.
class VxiServer : public TavodTest {
 protected:
  void startServer() {
    if (!canConnect(111)) GTEST_SKIP() << "no port mapper on 127.0.0.1:111 (start rpcbind)";
    ASSERT_FALSE(canConnect(1024) || canConnect(1025)) << "another program holds the VXI-11 ports";
    ASSERT_NO_FATAL_FAILURE(startTavod({}, {}, false));
    // The abort program registers after the core program.
    bool up = false;
    for (int i = 0; i < 1000 && !(up = canConnect(1025)); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(up) << "VXI-11 ports did not open; tavod output:\n" << root.read("/tavod.out");
  }
};

class Vxi11Daemon : public VxiServer {
 protected:
  void SetUp() override {
    if (!havePyvisa()) GTEST_SKIP() << "python3 with pyvisa and pyvisa-py is not installed";
    startServer();
  }
  std::string client(const char* mode) {
    int st = -1;
    const std::string errPath = root.dir() + "/client.err";
    std::string out = run(python() + " " + besideTests("vxi11_client.py") + " " + mode, errPath, &st);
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

// The command-line tool sends its command with END and no newline, and takes
// a read of no bytes for a failure.
class LxiClient : public VxiServer {
 protected:
  void SetUp() override {
    if (std::system("command -v lxi >/dev/null 2>&1") != 0) GTEST_SKIP() << "lxi (Debian lxi-tools) is not installed";
    rawPort = freePort(SOCK_STREAM);
    root.write("/velmora/dev/sn", std::string(kSn) + "\n");
    root.write("/velmora/dev/conf/eth0_other_conf", "port " + std::to_string(rawPort) + "\nmses 0\n");
    startServer();
  }
  std::string lxi(const std::string& args) {
    int st = -1;
    const std::string errPath = root.dir() + "/lxi.err";
    std::string out = run("timeout 20 lxi scpi -t 5 " + args, errPath, &st);
    EXPECT_EQ(0, st) << args << ": " << root.read("/lxi.err");
    return out;
  }
  static constexpr const char* kSn = "260-4A851553A-1234";
  int rawPort = 0;
};

TEST_F(LxiClient, ScpiCommandGetsTheIdentificationOverVxi11AndRawSocket) {
  const std::string id = lxi("-a 127.0.0.1 '*IDN?'");
  EXPECT_EQ(0u, id.find("Korvath Measurement Corporation,")) << id;
  EXPECT_NE(std::string::npos, id.find(std::string(",") + kSn + ",")) << id;
  ASSERT_EQ('\n', id.empty() ? '\0' : id.back()) << id;
  EXPECT_EQ(3, std::count(id.begin(), id.end(), ','));
  // A second client on the slot the first left gets its own answers only.
  EXPECT_EQ(id, lxi("-a 127.0.0.1 '*IDN?'"));
  EXPECT_EQ(id.substr(0, id.size() - 1) + ";\"0\"\n", lxi("-a 127.0.0.1 '*IDN?;*OPT?'"));
  EXPECT_EQ("0,\"No error\"\n", lxi("-a 127.0.0.1 'SYST:ERR?'"));
  EXPECT_EQ(id, lxi("-a 127.0.0.1 -r -p " + std::to_string(rawPort) + " '*IDN?'"));
}

}  // namespace
