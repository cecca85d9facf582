// tavod on a chosen build with a virtual DUT, and one TCP client connected
// to it: the set-up of the daemon tests that talk SCPI to the instrument.
#pragma once
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "tests/daemon/tavod_fixture.h"
#include "tests/support/fixture_serials.h"
#include "tests/support/tcp_client.h"

class InstrumentClientTest : public TavodTest {
 protected:
  void TearDown() override {
    if (client >= 0) close(client);
    client = -1;
    TavodTest::TearDown();
  }

  static std::string serialOf(const char* fixture) { return fixtureSerialOf(fixture); }

  // Starts tavod with serial `sn` and the virtual DUT file `dut`, waits for
  // it to run and connects `client` (reads time out after 30 s). `env` adds
  // to the daemon's environment (a time scale, say).
  void startInstrument(const std::string& sn, const std::string& dut, Env env = {}) {
    ASSERT_FALSE(sn.empty());
    const int tcpPort = freePort(SOCK_STREAM);
    root.write("/velmora/dev/sn", sn + "\n");
    root.write("/velmora/dev/conf/eth0_other_conf", "port " + std::to_string(tcpPort) + "\nmses 0\n");
    root.write("/sim/dut.conf", dut);
    env.emplace_back("TAVO_FINDER_PORT", std::to_string(freePort(SOCK_DGRAM)));
    ASSERT_NO_FATAL_FAILURE(startTavod({"-v"}, env));
    ASSERT_TRUE(waitFor("Device is running!")) << out();
    for (int i = 0; i < 300 && client < 0; ++i) {
      client = connectTo(tcpPort);
      if (client < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GE(client, 0);
    timeval tv{30, 0};
    setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }

  int client = -1;
  std::string pending;  // bytes read past the last answer line
};
