// The USB-TMC and GPIB links against their fake devices, with the real
// executor running the link records.
#include <errno.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/device_config.h"
#include "foundation/device_fptrs.h"
#include "foundation/hcupdate.h"
#include "foundation/printd.h"
#include "foundation/vlhooks.h"
#include "foundation/vlstuff.h"
#include "platform/clock.h"
#include "platform/pthread_guard.h"
#include "remote/anritsu.h"
#include "remote/scpi_execute.h"
#include "remote/scpi_exec_blockdata.h"
#include "remote/scpi_parser.h"
#include "remote/vlgpib.h"
#include "remote/vlusb.h"
#include "sim/links/fake_tmc.h"
#include "tests/support/entry_overrides.h"
#include "tests/support/tempfs.h"

namespace {

// Written by the executor thread; read by the test after the exchange that
// ran them (ordered by the link's handled signal).
std::vector<std::string> g_units;
std::vector<int> g_stateAtUnit;
std::vector<int> g_stateAtTrigger;
int g_clears;
constexpr int kBlockLength = 2994;  // with its header "#42994": 3000 bytes

// Legacy mnemonics first, as the tree offers them; then a few queries.
int unitParser(ScpiLink* link, char* unit, char* answer, int answerSize, int, int) {
  g_units.push_back(unit);
  g_stateAtUnit.push_back(gpibState.load());
  int length = 0;
  if (ANRITSU_parse(&anritsu, link, unit, answer, answerSize, 0, &length) == 0) return length;
  if (std::strcmp(unit, "*IDN?") == 0) {
    std::memcpy(answer, "TAVO,1", 6);
    return 6;
  }
  if (std::strcmp(unit, "BLK?") == 0) {
    static const std::string data = [] {
      std::string d;
      for (int i = 0; i < kBlockLength; ++i) d += static_cast<char>('a' + i % 26);
      return d;
    }();
    scpi_exec_startBdSend_memory(&link->txBlock, kBlockLength, data.data(), nullptr, nullptr);
    scpi_exec_bdSend_asciiHeader(&link->txBlock);
  }
  return 0;
}

int countClear(Device*) { return ++g_clears, 0; }
int recordTrigger(Device*) { return g_stateAtTrigger.push_back(gpibState.load()), 0; }

// The main loop of the daemon, in a thread.
class Executor {
 public:
  explicit Executor(ScpiLink* head) : thread_([this, head] {
      while (!stop_) scpi_execute(head, nullptr, 250);
    }) {}
  ~Executor() {
    stop_ = true;
    scpi_link_doHandle(nullptr);
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The link-event pushes to the panel, with the process time they came at.
std::mutex g_pushMutex;
std::vector<std::pair<std::string, uint64_t>> g_pushes;
int recordPush(HcupdateId id, const HcupdateArgs*) {
  std::lock_guard<std::mutex> lock(g_pushMutex);
  g_pushes.emplace_back(hcupdate_name(id), vl_abstime_ms());
  return 0;
}
std::vector<std::string> pushNames() {
  std::lock_guard<std::mutex> lock(g_pushMutex);
  std::vector<std::string> names;
  for (const auto& p : g_pushes) names.push_back(p.first);
  return names;
}

std::vector<unsigned> requestNumbers(FakeTmcDevice& device) {
  std::vector<unsigned> out;
  for (const auto& r : device.requests()) out.push_back(r.request);
  return out;
}

class TmcLinkTest : public RootTest {
 protected:
  void SetUp() override {
    scpi_link_initAll(&head);
    ASSERT_EQ(0, scpi_link_init(&head, &link, 1024, 1024, "Test"));
    scpi_parser_init(&context);
    scpi_parser_setUnitParser(unitParser);
    entries.set(Device_clear, countClear);
    entries.set(Device_triggerImmediate, recordTrigger);
    hcupdate_setSink(recordPush);
  }
  void TearDown() override {
    hcupdate_setSink(nullptr);
    vlusb_close(&vlusb);
    vlgpib_close(&vlgpib);
    scpi_link_destroy(&link);
  }
  FakeTmcDevice& openUsb() {
    usbFake = std::make_unique<FakeTmcDevice>("/dev/usbtmc");
    EXPECT_TRUE(usbFake->listening());
    EXPECT_EQ(0, vlusb_open(&vlusb, "/dev/usbtmc"));
    EXPECT_TRUE(usbFake->waitOpened());
    return *usbFake;
  }
  FakeTmcDevice& openGpib() {
    gpibFake = std::make_unique<FakeTmcDevice>("/dev/gpib");
    EXPECT_TRUE(gpibFake->listening());
    EXPECT_EQ(0, vlgpib_open(&vlgpib, "/dev/gpib"));
    EXPECT_TRUE(gpibFake->waitOpened());
    return *gpibFake;
  }

  ScpiLink head{}, link{};
  ScpiContext context{};
  EntryOverrides entries;
  std::unique_ptr<FakeTmcDevice> usbFake, gpibFake;
};

TEST_F(TmcLinkTest, GpibReadFlagsDriveEndMarksTriggersAndSignals) {
  struct Case {
    const char* name;
    std::string bytes;
    uint32_t flags;
    std::vector<std::pair<uint8_t, uint8_t>> signals;
    std::vector<std::string> units;     // executed in this exchange
    int unitState;                      // gpibState while they ran
    std::string answer;                 // written back
    std::vector<unsigned> requests;     // in order
    std::vector<int> triggerStates;     // gpibState seen by the trigger
  } cases[] = {
      // END marks the last byte: the unit runs without a newline.
      {"end", "*IDN?", FAKE_GPIB_END, {}, {"*IDN?"}, 103, "TAVO,1\n", {}, {}},
      // Without END and newline the bytes wait for the rest.
      {"no end", "*IDN", 0, {}, {}, 0, "", {}, {}},
      // A trigger alone: raised, acknowledged, nothing added.
      {"get", "", FAKE_GPIB_GET, {}, {}, 0, "", {0xD003}, {101}},
      // A waiting signal: sources fetched until the driver has none left.
      {"signal", "*IDN?\n", FAKE_GPIB_SIGNAL, {{3, 1}, {7, 2}}, {"*IDN?"}, 103, "TAVO,1\n",
       {0xD002, 0xD002, 0xD002}, {}},
      // Everything at once: the message runs in the trigger's pass.
      {"all", "*IDN?", FAKE_GPIB_END | FAKE_GPIB_GET | FAKE_GPIB_SIGNAL, {{1, 1}}, {"*IDN?"}, 101, "TAVO,1\n",
       {0xD002, 0xD002, 0xD003}, {101}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTmcDevice& fake = openGpib();
    for (const auto& [source, mask] : c.signals) fake.queueSignal(source, mask);
    g_units.clear();
    g_stateAtUnit.clear();
    g_stateAtTrigger.clear();
    {
      std::lock_guard<std::mutex> lock(g_pushMutex);
      g_pushes.clear();
    }
    Executor executor(&head);
    fake.sendRead(c.bytes, c.flags);
    EXPECT_EQ(0, vlgpib_handle(&vlgpib, &link));
    EXPECT_EQ(c.units, g_units);
    for (int s : g_stateAtUnit) EXPECT_EQ(c.unitState, s);
    EXPECT_EQ(c.answer, fake.written());
    for (const auto& w : fake.writes()) EXPECT_EQ(0u, w.flags);  // GPIB writes carry no flag
    EXPECT_EQ(c.requests, requestNumbers(fake));
    EXPECT_EQ(c.triggerStates, g_stateAtTrigger);
    // Any traffic, a trigger alone too, makes the interface present.
    EXPECT_EQ(std::vector<std::string>{"hcupdate_connectGpib"}, pushNames());
    EXPECT_EQ(c.answer.empty() ? 104 : 201, gpibState.load());
    EXPECT_TRUE(fake.waitTaken());
    vlgpib_close(&vlgpib);
    scpi_link_flush(&link);
    vlgpib.connected = 0;
  }
}

TEST_F(TmcLinkTest, SignalSourcesArePrinted) {
  FakeTmcDevice& fake = openGpib();
  fake.queueSignal(3, 1);
  fake.queueSignal(7, 2);
  Executor executor(&head);
  debugEnabled = 1;
  debugTarget = 0;
  testing::internal::CaptureStdout();
  fake.sendRead("", FAKE_GPIB_SIGNAL);
  EXPECT_EQ(0, vlgpib_handle(&vlgpib, &link));
  const std::string out = testing::internal::GetCapturedStdout();
  debugEnabled = 0;
  EXPECT_NE(std::string::npos, out.find("vlgpib_handle(): received a signal not handled in the GPIB kernel module"));
  const size_t first = out.find("        source: 3, mask: 1\n");
  const size_t second = out.find("        source: 7, mask: 2\n");
  const size_t last = out.find("        source: 0, mask: 0\n");
  ASSERT_NE(std::string::npos, first);
  ASSERT_NE(std::string::npos, second);
  ASSERT_NE(std::string::npos, last);
  EXPECT_LT(first, second);
  EXPECT_LT(second, last);
}

// A half-received message is dropped by the clear, wherever the clear comes.
TEST_F(TmcLinkTest, CanceledReadOrWriteClearsTheLink) {
  struct Case {
    bool usb;
    bool onWrite;
  } cases[] = {{true, false}, {true, true}, {false, false}, {false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.usb ? "usb " : "gpib ") + (c.onWrite ? "write" : "read"));
    FakeTmcDevice& fake = c.usb ? openUsb() : openGpib();
    auto handle = [&] { return c.usb ? vlusb_handle(&vlusb, &link) : vlgpib_handle(&vlgpib, &link); };
    g_clears = 0;
    g_units.clear();
    Executor executor(&head);
    if (c.onWrite) {
      fake.sendRead("*IDN?\n*ID");
      fake.failNextWrite(ECANCELED);
    } else {
      fake.sendRead("*ID");
      EXPECT_EQ(0, handle());
      fake.failRead(ECANCELED);
    }
    EXPECT_EQ(0, handle());
    EXPECT_EQ(1, g_clears);
    EXPECT_EQ(0, link.cmdFill) << "the clear drops what was received";
    EXPECT_EQ("", fake.written());
    // The link goes on: the next message is answered whole.
    fake.sendRead("N?\n*IDN?\n");
    EXPECT_EQ(0, handle());
    EXPECT_EQ("TAVO,1\n", fake.written());
    const std::vector<std::string> ran =
        c.onWrite ? std::vector<std::string>{"*IDN?", "N?", "*IDN?"} : std::vector<std::string>{"N?", "*IDN?"};
    EXPECT_EQ(ran, g_units);
    vlusb_close(&vlusb);
    vlgpib_close(&vlgpib);
  }
}

TEST_F(TmcLinkTest, LongUsbAnswerIsWrittenWithTheMoreFlagUntilItsLastPart) {
  FakeTmcDevice& fake = openUsb();
  Executor executor(&head);
  fake.sendRead("BLK?\n");
  EXPECT_EQ(0, vlusb_handle(&vlusb, &link));
  const auto writes = fake.writes();
  ASSERT_EQ(3u, writes.size());
  EXPECT_EQ(FAKE_USB_MORE, writes[0].flags);
  EXPECT_EQ(FAKE_USB_MORE, writes[1].flags);
  EXPECT_EQ(0u, writes[2].flags);
  const std::string all = fake.written();
  ASSERT_EQ(3000u, all.size());
  EXPECT_EQ("#42994", all.substr(0, 6));
  for (int i = 0; i < kBlockLength; ++i) ASSERT_EQ('a' + i % 26, all[6 + static_cast<size_t>(i)]) << i;
}

TEST_F(TmcLinkTest, FallbackSerialNumberReachesTheDeviceBeforeTheFirstExchange) {
  root.write("/velmora/dev/sn", "220-339316F12-0001\n");
  device_config_readSN();
  struct Case {
    int fallback;
    std::vector<std::string> requests;
  } cases[] = {{1, {std::string(device_config_getSN()) + '\0'}}, {0, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fallback);
    fallbackEnabled = c.fallback;
    FakeTmcDevice& fake = openUsb();
    std::vector<std::string> sn;
    for (const auto& r : fake.requests()) {
      EXPECT_EQ(0xD101u, r.request);
      sn.push_back(r.bytes);
    }
    EXPECT_EQ(c.requests, sn);
    // Opened and flushed: nothing read or written yet.
    EXPECT_TRUE(fake.writes().empty());
    vlusb_close(&vlusb);
  }
  fallbackEnabled = 0;
}

TEST_F(TmcLinkTest, UsbThreadEndsOnFaultAndGpibWaitsASecondBeforeItsNextExchange) {
  platform_clock_use_virtual(true);
  FakeTmcDevice& usb = openUsb();
  usb.failRead(EFAULT);
  vlusb_run(&vlusb, &link);  // returns: the thread ends
  EXPECT_TRUE(usb.waitTaken());

  FakeTmcDevice& gpib = openGpib();
  gpib.failRead(EFAULT);
  const uint64_t before = platform_clock_ns();
  vlgpib_runOnce(&vlgpib, &link);
  EXPECT_GE(platform_clock_ns() - before, 1000000000ull);
  EXPECT_TRUE(gpib.waitTaken());
  EXPECT_EQ(-1, [&] {
    gpib.failRead(EFAULT);
    return vlgpib_handle(&vlgpib, &link);
  }());
  platform_clock_use_virtual(false);
}

TEST_F(TmcLinkTest, LegacyStatusByteChangesReachTheGpibDevice) {
  FakeTmcDevice& fake = openGpib();
  const VlUpdateStbHook old = vlhooks_setUpdateStb(vlgpib_updateStb);
  Executor executor(&head);
  fake.sendRead("LS1\nRF1", FAKE_GPIB_END);
  EXPECT_EQ(0, vlgpib_handle(&vlgpib, &link));
  std::vector<int> stb;
  for (const auto& r : fake.requests())
    if (r.request == 0xD001) stb.push_back(r.arg);
  // Busy with the flag while the output switches, then idle.
  EXPECT_EQ((std::vector<int>{ANRITSU_STB_BUSY_FLAGGED, ANRITSU_STB_IDLE}), stb);
  EXPECT_EQ(ANRITSU_STB_IDLE, fake.lastStb());
  vlhooks_setUpdateStb(old);
}

TEST(GpibStatusByte, WithoutADeviceNothingHappens) {
  Vlgpib closed{-1, {0}, {0}};
  vlgpib_sendStb(&closed, 64);  // must neither crash nor write anywhere
  EXPECT_EQ(-1, vlgpib_read(&closed, 4, nullptr));
}

// The address watch checks every 2 s; the link reports its own traffic.
TEST(Presence, TrafficConnectsOnceAndSilenceDisconnectsWithinFourSeconds) {
  platform_clock_use_virtual(true);
  hcupdate_setSink(recordPush);
  g_pushes.clear();
  Vlusb usb{-1, {0}, {0}};
  const uint64_t start = vl_abstime_ms();
  uint64_t lastTraffic = 0;
  // Traffic every second for 6 s, then silence; the watch at 0.5, 2.5, ...
  for (int ms = 0; ms <= 12000; ms += 500) {
    if (ms <= 6000 && ms % 1000 == 0) {
      vlusb_check_connection(&usb, nullptr, 1);
      lastTraffic = vl_abstime_ms();
    }
    if (ms % 2000 == 500) vlusb_check_connection(&usb, nullptr, 0);
    vlstuff_delay_us(500000);
  }
  ASSERT_EQ((std::vector<std::string>{"hcupdate_connectUsb", "hcupdate_disconnectUsb"}), pushNames());
  EXPECT_EQ(start, g_pushes[0].second);
  const uint64_t silence = g_pushes[1].second - lastTraffic;
  EXPECT_GT(silence, 2000u);
  EXPECT_LE(silence, 4000u);
  EXPECT_EQ(0, usb.connected.load());
  hcupdate_setSink(nullptr);
  platform_clock_use_virtual(false);
}

// The watch and the link thread both check: a connection is raised once.
TEST(Presence, ConcurrentChecksRaiseEachChangeOnce) {
  hcupdate_setSink(recordPush);
  for (int round = 0; round < 50; ++round) {
    g_pushes.clear();
    Vlgpib gpib{-1, {0}, {0}};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) threads.emplace_back([&] { vlgpib_check_connection(&gpib, nullptr, 1); });
    for (auto& t : threads) t.join();
    threads.clear();
    for (int t = 0; t < 4; ++t) threads.emplace_back([&] { vlgpib_check_connection(&gpib, nullptr, 0); });
    for (auto& t : threads) t.join();
    ASSERT_EQ((std::vector<std::string>{"hcupdate_connectGpib", "hcupdate_disconnectGpib"}), pushNames())
        << "round " << round;
  }
  hcupdate_setSink(nullptr);
}

}  // namespace
