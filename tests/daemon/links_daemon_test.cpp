// The USB-TMC and GPIB fakes handed to a spawned daemon, and its console on
// standard input and output.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sim/links/fake_tmc.h"
#include "tests/daemon/tavod_fixture.h"
#include "tests/support/tcp_client.h"

namespace {

constexpr const char* kGpibBuild = "220-339316F12-0001";

class LinksDaemon : public TavodTest {
 protected:
  void start(bool stdinPipe = true) {
    root.write("/velmora/dev/sn", std::string(kGpibBuild) + "\n");
    root.write("/velmora/dev/conf/eth0_other_conf", "port " + std::to_string(freePort(SOCK_STREAM)) + "\nmses 0\n");
    ASSERT_NO_FATAL_FAILURE(
        startTavod({"-v"}, {{"TAVO_FINDER_PORT", std::to_string(freePort(SOCK_DGRAM))}}, stdinPipe));
    ASSERT_TRUE(waitFor("Device is running!")) << out();
  }
  // What the device was sent, once it ends with a newline.
  static std::string untilLine(FakeTmcDevice& device) {
    std::string text;
    for (int i = 0; i < 500 && (text.empty() || text.back() != '\n'); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      text = device.written();
    }
    return text;
  }
  // User and system CPU time of the daemon, in clock ticks.
  long cpuTicks() {
    std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string skip;
    for (int i = 3; i < 14; ++i) fields >> skip;  // state .. cmajflt
    long user = 0, system = 0;
    fields >> user >> system;
    return user + system;
  }
};

TEST_F(LinksDaemon, IdentificationThroughUsbGpibAndTheConsoleAndTheStatusByteToGpib) {
  FakeTmcDevice usb("/dev/usbtmc");
  FakeTmcDevice gpib("/dev/gpib");
  ASSERT_TRUE(usb.listening());
  ASSERT_TRUE(gpib.listening());
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(usb.waitOpened());
  ASSERT_TRUE(gpib.waitOpened());
  EXPECT_TRUE(usb.requests().empty()) << "no serial number outside fallback mode";

  usb.sendRead("*IDN?\n");
  const std::string id = untilLine(usb);
  ASSERT_EQ(0u, id.find("Korvath Measurement Corporation,")) << id << out();
  EXPECT_NE(std::string::npos, id.find(kGpibBuild)) << id;
  EXPECT_EQ(0u, usb.writes().back().flags) << "the answer's last write ends the message";

  gpib.sendRead("*IDN?", FAKE_GPIB_END);
  EXPECT_EQ(id, untilLine(gpib));

  // The legacy set's status byte: busy with the flag while RF1 runs, then idle.
  gpib.sendRead("LS1\nRF1", FAKE_GPIB_END);
  std::vector<int> stb;
  for (int i = 0; i < 500 && (stb.empty() || stb.back() != 64); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stb.clear();
    for (const auto& r : gpib.requests())
      if (r.request == 0xD001) stb.push_back(r.arg);
  }
  EXPECT_EQ((std::vector<int>{69, 64}), stb);

  const size_t before = out().size();
  const std::string query = "*IDN?\n";
  ASSERT_EQ(static_cast<ssize_t>(query.size()), write(stdinWrite, query.data(), query.size()));
  bool answered = false;
  for (int i = 0; i < 500 && !answered; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    answered = out().find(id, before) != std::string::npos;
  }
  EXPECT_TRUE(answered) << out();
}

// No fake devices either: both links stay without a thread.
TEST_F(LinksDaemon, WithStandardInputClosedAndNoLinkDevicesNothingSpins) {
  ASSERT_NO_FATAL_FAILURE(start(false));
  ASSERT_TRUE(waitFor("consoleLinkHandler(): end of standard input")) << out();
  EXPECT_NE(std::string::npos, out().find("vlusb_open() error: could not open the USBTMC character device"));
  EXPECT_NE(std::string::npos, out().find("could not open the GPIB character device\n"));
  const long ticksPerSecond = sysconf(_SC_CLK_TCK);
  const long startTicks = cpuTicks();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const long used = cpuTicks() - startTicks;
  // A thread spinning on an empty input would take close to two seconds.
  EXPECT_LT(used, ticksPerSecond / 2) << used << " ticks in 2 s";
}

}  // namespace
