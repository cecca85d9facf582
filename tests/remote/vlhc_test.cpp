// The front-panel link and its pushes against the fake panel, in process.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/device_config.h"
#include "foundation/device_fptrs.h"
#include "foundation/hcupdate.h"
#include "platform/clock.h"
#include "platform/pthread_guard.h"
#include "remote/scpi_link.h"
#include "remote/vlhc.h"
#include "remote/vlhcupdate.h"
#include "sim/links/fake_panel.h"
#include "tests/support/tempfs.h"

namespace {

constexpr const char* kStmTouch = "220-335316D12-0001";  // STM touch panel, GPIB
constexpr const char* kStm = "220-435316D12-0001";       // STM panel
constexpr const char* kAt91 = "540-2014249A0-0042";      // AT91 panel
constexpr const char* kNoPanel = "200-000087000-0000";   // no panel, battery

Device* const kDevice = reinterpret_cast<Device*>(0x10);

// Keeps the events that start with the prefix; rfind(prefix, 0) can only match at position 0, so
// it is a starts-with test. For example, prefix "ioctl E006" keeps "ioctl E006" but not "write 1
// X".
std::vector<std::string> only(const std::vector<std::string>& events, const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& e : events)
    if (e.rfind(prefix, 0) == 0) out.push_back(e);
  return out;
}

// Stands in for the executor: every line received on the link is answered
// "A:<line>\n".
class Executor {
 public:
  // thread_ is declared after link_ and stop_, so both are set before the thread starts running
  // run().
  explicit Executor(ScpiLink* link) : link_(link), thread_([this] { run(); }) {}
  // The loop only rechecks stop_ after it wakes, so stop_ is set first and
  // scpi_link_doHandle(nullptr) is called before the join.
  ~Executor() {
    stop_ = true;
    scpi_link_doHandle(nullptr);
    thread_.join();
  }

 private:
  // Waits for vlcommDo, clears it, then under bufferMutex answers every complete line in cmdBuf
  // and keeps a trailing partial line. With cmdBuf "X?\nY" (fill 4), cut is 2, the answer is
  // "A:X?\n", "Y" moves to the front and cmdFill becomes 1.
  void run() {
    while (!stop_) {
      pthread_mutex_lock(&vlcommDoMutex);
      while (!vlcommDo) pthread_cond_wait(&vlcommDoCond, &vlcommDoMutex);
      vlcommDo = 0;
      pthread_mutex_unlock(&vlcommDoMutex);
      pthread_mutex_lock(&link_->bufferMutex);
      std::string answer;
      std::string text(link_->cmdBuf, static_cast<size_t>(link_->cmdFill));
      size_t cut = text.rfind('\n');
      if (cut != std::string::npos) {
        // p is the start of each line and q its newline; p <= cut stops the loop after the last
        // newline, so the partial tail is never answered.
        for (size_t p = 0, q; p <= cut; p = q + 1) {
          q = text.find('\n', p);
          answer += "A:" + text.substr(p, q - p) + "\n";
        }
        std::memmove(link_->cmdBuf, link_->cmdBuf + cut + 1, static_cast<size_t>(link_->cmdFill) - cut - 1);
        link_->cmdFill -= static_cast<int>(cut + 1);
      }
      // The answer replaces ansBuf as a whole; when no newline was found it is empty and ansFill
      // becomes 0.
      std::memcpy(link_->ansBuf, answer.data(), answer.size());
      link_->ansFill = static_cast<int>(answer.size());
      link_->ansRead = 0;
      link_->ansMore = 0;
      pthread_mutex_unlock(&link_->bufferMutex);
      // Called after bufferMutex is released, once the answer fields are complete.
      scpi_link_markHandled(link_);
    }
  }

  ScpiLink* link_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

vlfreq g_freq;
vlpow g_pow;
int g_rf;
float g_volts;
vlfreq* frequency(Device*) { return &g_freq; }
vlpow* power(Device*) { return &g_pow; }
int rfEnabled(Device*) { return g_rf; }
int immediate(Device*) { return 1; }
float batteryVolts(Device*) { return g_volts; }
char* deviceName(Device*) {
  static char name[] = "MODEL K100";
  return name;
}

class PanelTest : public RootTest {
 protected:
  // The virtual clock lets time-outs, such as the one-second EEPROM query, pass without waiting in
  // real time.
  void SetUp() override {
    platform_clock_use_virtual(true);
    Vlhc_init(&hc);
    Vlhcupdate_init(&hc);
  }
  // link_ starts zeroed, so a non-null cmdBuf shows that makeLink created it and it needs
  // destroying.
  void TearDown() override {
    Vlhc_close(&hc);
    if (link_.cmdBuf) scpi_link_destroy(&link_);
    hcupdate_setSink(nullptr);
    platform_clock_use_virtual(false);
  }
  // The serial is written to the file and read back, so the kind of panel and battery use follow
  // from it.
  void serial(const char* sn) {
    root.write("/velmora/dev/sn", sn);
    device_config_readSN();
  }
  // An STM panel, opened.
  FakePanel& stm(const char* sn = kStm) {
    // The fake panel must be listening before Vlhc_open, which is given 0 retries here.
    serial(sn);
    panel = std::make_unique<FakePanel>(FakePanel::kStm);
    EXPECT_TRUE(panel->listening());
    EXPECT_EQ(Vlhc_open(&hc, "/dev/vlhc", 0), 0);
    return *panel;
  }
  std::vector<std::string> port1() { return panel->lines(1); }
  ScpiLink& makeLink() {
    scpi_link_initAll(&head_);
    EXPECT_EQ(scpi_link_init(&head_, &link_, 256, 256, "HC Front Panel"), 0);
    return link_;
  }

  Vlhc hc;
  std::unique_ptr<FakePanel> panel;
  ScpiLink head_{}, link_{};
};

// waitFor is used because the panel records its events from its own side and they may come in
// after Vlhc_open returns.
TEST_F(PanelTest, StmPanelOpensInStmMode) {
  FakePanel& p = stm();
  EXPECT_TRUE(Vlhc_connected(&hc));
  EXPECT_EQ(hc.stm, 1);
  ASSERT_TRUE(p.waitFor([](const auto& e) { return std::count(e.begin(), e.end(), "ioctl E008") == 1; }));
  EXPECT_EQ(only(p.events(), "open").size(), 2u);
}

// Each case builds a fresh panel and re-initialises hc. A retry count of 1 allows two
// identifications: the second case is refused once and then accepted, the third is refused twice
// and the open returns -1. A count of -1 makes no attempt.
TEST_F(PanelTest, At91IdentificationIsCheckedAndRetried) {
  struct Case {
    std::vector<std::string> replies;
    int retries;
    int result;
    size_t identifications;
  } cases[] = {
      {{"HC0000000000\nmore bytes"}, 0, 0, 1},           // only 13 bytes compared
      {{"HC0000000001\n", "HC0000000000\n"}, 1, 0, 2},  // refused, then accepted
      {{"*IDN? nonsense\n", "HC000\n"}, 1, -1, 2},       // refused twice: closed
      {{"HC0000000000\n"}, -1, -1, 0},                  // no attempt at all
  };
  serial(kAt91);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.replies.front());
    FakePanel p(FakePanel::kAt91);
    p.setAt91Replies(c.replies);
    Vlhc_init(&hc);
    EXPECT_EQ(Vlhc_open(&hc, "/dev/vlhc", c.retries), c.result);
    EXPECT_EQ(Vlhc_connected(&hc), c.result == 0 ? 1 : 0);
    EXPECT_EQ(hc.stm, 0);
    EXPECT_EQ(p.lines(1).size(), c.identifications);
    const auto events = p.events();
    EXPECT_EQ(only(events, "ioctl E006").size(), c.identifications);
    EXPECT_EQ(only(events, "ioctl E003").size(), c.result == 0 ? 1u : 0u);
    // Only a failed open that actually sent an identification waits for both descriptors to be
    // closed.
    if (c.result != 0 && c.identifications > 0) {
      EXPECT_TRUE(p.waitFor([&](const auto& e) { return only(e, "close").size() >= 2; }));
    }
    // Closed per case, so the next case's Vlhc_init starts from a closed handle.
    Vlhc_close(&hc);
  }
}

// The two port-1 pushes share one E00A event, the port-2 answer is preceded by E007 and E00B, and
// going back to port 1 repeats E00A. "ioctl E008" is left out because it comes from opening, as
// the first test shows.
TEST_F(PanelTest, PushesAndAnswersSwitchThePortOnlyWhenItChanges) {
  FakePanel& p = stm();
  ScpiLink& link = makeLink();
  Executor executor(&link);
  EXPECT_EQ(hcupdate("SYST:LOCK"), 0);
  EXPECT_EQ(hcupdate("SYST:LOCK:REL"), 0);
  // The line sent on port 2 is read by Vlhc_handle into the link, and the Executor answers
  // "A:*IDN?\n", which goes back on port 2.
  p.send(2, "*IDN?\n");
  EXPECT_EQ(Vlhc_handle(&hc, &link), 0);
  EXPECT_EQ(hcupdate("*OPC"), 0);
  const std::vector<std::string> expected = {"ioctl E00A",     "write 1 SYST:LOCK\n", "write 1 SYST:LOCK:REL\n",
                                             "ioctl E007",     "ioctl E00B",          "write 2 A:*IDN?\n",
                                             "ioctl E00A",     "write 1 *OPC\n"};
  // Waiting for three port-1 lines makes sure "*OPC" was written before the events are compared.
  ASSERT_TRUE(p.waitForLines(1, 3));
  std::vector<std::string> seen;
  for (const std::string& e : p.events()) {
    if ((e.rfind("ioctl E00", 0) == 0 && e != "ioctl E008") || e.rfind("write", 0) == 0) seen.push_back(e);
  }
  EXPECT_EQ(seen, expected);
}

// The 40 bytes without a newline are dropped whole with a message on stderr, while the 10 bytes
// that follow fit in hc.asyncBuf.
TEST_F(PanelTest, RepliesOnTheAsyncPortFillTheReplyBufferOrAreDropped) {
  FakePanel& p = stm();
  ScpiLink& link = makeLink();
  p.send(1, std::string(40, 'x'));
  testing::internal::CaptureStderr();
  EXPECT_EQ(Vlhc_handle(&hc, &link), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Vlhc_handle() error: master taskit buffer full"),
            std::string::npos);
  EXPECT_EQ(hc.asyncFill, 0);
  p.send(1, "0123456789");
  EXPECT_EQ(Vlhc_handle(&hc, &link), 0);
  EXPECT_EQ(hc.asyncFill, 10);
  EXPECT_EQ(std::string(hc.asyncBuf, 10), "0123456789");
  // Port-1 replies stay in asyncBuf and are never fed to the link's command buffer.
  EXPECT_EQ(link.cmdFill, 0);  // nothing of it reached the link
}

TEST_F(PanelTest, EepromWriteCountIsAskedOnThePanel) {
  FakePanel& p = stm();
  p.addStmReply("DIAG:EE:WC?\n", "12345\n");
  ScpiLink& link = makeLink();
  // Vlhc_run has to deliver the panel's reply while the query waits for it; later the failing push
  // ends this thread.
  std::thread reader([&] { Vlhc_run(&hc, &link); });
  int cycles = 0;
  // The reply comes in wall time: poll on the real clock.
  platform_clock_use_virtual(false);
  const int result = Vlhcupdate_getEepromWriteCycles(&cycles);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(cycles, 12345);
  p.failWrites(true);
  hcupdate("BYE");  // fails, closes the link and ends the thread
  reader.join();
  EXPECT_FALSE(Vlhc_connected(&hc));
  EXPECT_EQ(hc.readFd.load(), -1);
}

// Without an open panel the query returns -241. With a panel that has no scripted reply it returns
// -200 after exactly 1 000 000 000 ns of virtual clock. cycles keeps 7 in both cases.
TEST_F(PanelTest, EepromQueryTimesOutAndNeedsAPanel) {
  int cycles = 7;
  EXPECT_EQ(Vlhcupdate_getEepromWriteCycles(&cycles), -241);
  stm();
  const uint64_t start = platform_clock_ns();
  EXPECT_EQ(Vlhcupdate_getEepromWriteCycles(&cycles), -200);
  EXPECT_EQ(platform_clock_ns() - start, 1000000000ull);
  EXPECT_EQ(cycles, 7);
}

// The push itself still returns 0; the failed write ends Vlhc_run, and that thread closes both
// descriptors.
TEST_F(PanelTest, APushFailureEndsThePanelThreadWhichAloneCloses) {
  FakePanel& p = stm();
  ScpiLink& link = makeLink();
  std::thread reader([&] { Vlhc_run(&hc, &link); });
  p.failWrites(true);
  testing::internal::CaptureStdout();
  EXPECT_EQ(hcupdate("SYST:LOCK"), 0);
  reader.join();
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Vlhc_writeAsync() error: write() failed, closing link"),
            std::string::npos);
  EXPECT_EQ(hc.readFd.load(), -1);
  EXPECT_EQ(hc.writeFd.load(), -1);
  // Later pushes fail quietly and touch no descriptor.
  EXPECT_EQ(hcupdate_tState("OUTP:STAT", rfEnabled, kDevice), -1);
  EXPECT_EQ(Vlhc_handle(&hc, &link), -1);
  EXPECT_TRUE(p.waitFor([](const auto& e) { return only(e, "close").size() == 2; }));
}

// Frequencies get 20 decimals and power gets 2. In vlfreq{12, 1<<63} the second member acts as a
// fraction of 2^64, so 2^63 adds .5 and gives "12.5000...".
TEST_F(PanelTest, TypedPushesFormatTheirValues) {
  stm();
  Device_getFrequency = frequency;
  Device_getPower = power;
  Device_isRfEnabled = rfEnabled;
  g_freq = vlfreq{1000000000, 0};
  g_pow = -10.5f;
  g_rf = 1;
  EXPECT_EQ(hcupdate_frequencyFixed(kDevice), 0);
  EXPECT_EQ(hcupdate_powerFixed(kDevice), 0);
  EXPECT_EQ(hcupdate_rfOutputState(kDevice), 0);
  g_freq = vlfreq{12, uint64_t{1} << 63};
  EXPECT_EQ(hcupdate_tFreq("FREQ:MIN", frequency, kDevice), 0);
  // Unregistered entries send nothing.
  EXPECT_EQ(hcupdate_amDepth(kDevice), -1);
  EXPECT_EQ(hcupdate_tEnumMember("TRIG:SOUR IMM", Device_isTriggerSourceBus, kDevice), -1);
  EXPECT_EQ(hcupdate_tEnumMember("TRIG:SOUR IMM", immediate, kDevice), 0);
  EXPECT_EQ(hcupdate_roscSour(kDevice), 0);
  EXPECT_EQ(hcupdate_batteryState(4), 0);
  // Seven lines: one for each push above that returned 0.
  ASSERT_TRUE(panel->waitForLines(1, 7));
  const std::vector<std::string> expected = {
      "FREQ 1000000000.00000000000000000000", "POW -10.50", "OUTP:STAT 1", "FREQ:MIN 12.50000000000000000000",
      "TRIG:SOUR IMM",                        "ROSC:SOUR INT", "BATT 4"};
  EXPECT_EQ(port1(), expected);
}

// With the no-panel serial the open fails. Pushes with getters return -1, rst and roscSour return
// 0 yet write nothing, and display disabling returns -241. The panel is still opened and closed,
// so the test waits for two closes.
TEST_F(PanelTest, WithoutAPanelNothingIsWritten) {
  serial(kNoPanel);
  FakePanel p(FakePanel::kStm);
  EXPECT_EQ(Vlhc_open(&hc, "/dev/vlhc", 0), -1);
  Device_getFrequency = frequency;
  EXPECT_EQ(hcupdate_frequencyFixed(kDevice), -1);
  EXPECT_EQ(hcupdate_tEnumMember("TRIG:SOUR IMM", immediate, kDevice), -1);
  EXPECT_EQ(hcupdate_rst(), 0);
  EXPECT_EQ(hcupdate_roscSour(kDevice), 0);
  EXPECT_EQ(hcupdate_disableDisplay(kDevice), -241);
  EXPECT_EQ(hcupdate_isDisplayEnabled(kDevice), 0);
  EXPECT_TRUE(p.waitFor([](const auto& e) { return only(e, "close").size() == 2; }));
  EXPECT_TRUE(only(p.events(), "write").empty());
}

// Device_getPower is cleared so no POW line appears. The sequence starts with the ": " line, the
// "serial?name" identification line and an empty line. The touch serial then adds the socket and
// GPIB address lines before "NTR:POW".
TEST_F(PanelTest, StartUpSequenceSendsOnlyRegisteredEntries) {
  stm(kStmTouch);
  Device_getPower = nullptr;
  Device_getName = deviceName;
  Device_getFrequency = frequency;
  Device_getFrequencyMin = frequency;
  Device_getFrequencyMax = frequency;
  Device_isRfEnabled = rfEnabled;
  Device_isTriggerSourceImmediate = immediate;
  g_freq = vlfreq{5, 0};
  g_rf = 0;
  hcupdate_resetHcCommandParser();
  Vlhcupdate_sn(kDevice);
  hcupdate_constants(kDevice);
  hcupdate_settings(kDevice);
  const std::string f = "5.00000000000000000000";
  std::vector<std::string> expected = {": ",
                                       std::string("mserial-no=") + kStmTouch + "?MODEL K100",
                                       "",
                                       ": ",
                                       "FREQ:MIN " + f,
                                       "FREQ:MAX " + f,
                                       "OUTP:STAT 0",
                                       "FREQ " + f,
                                       "ROSC:SOUR INT"};
  ASSERT_TRUE(panel->waitForLines(1, expected.size() + 3));
  std::vector<std::string> lines = port1();
  ASSERT_GE(lines.size(), expected.size() + 3);
  // Only the fixed prefix is compared; the address lines that follow hold values from the host.
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + static_cast<long>(expected.size())), expected);
  // Then the address lines and the questionable-power reset.
  EXPECT_EQ(lines[expected.size()].rfind("SYST:COMM:SOCK:ADDR \"", 0), 0u);
  EXPECT_EQ(lines[expected.size() + 1].rfind("SYST:COMM:GPIB:ADDR ", 0), 0u);
  EXPECT_EQ(lines.back(), "NTR:POW");
  EXPECT_EQ(lines.size(), expected.size() + 3);
}

// 199 'N' characters and a terminator; the identification line is cut to 62 characters and is
// still followed by the empty line.
TEST_F(PanelTest, LongDeviceNameIsCutInTheIdentificationLine) {
  stm();
  static char longName[200];
  std::memset(longName, 'N', sizeof longName - 1);
  Device_getName = [](Device*) { return longName; };
  EXPECT_EQ(Vlhcupdate_sn(kDevice), 0);
  ASSERT_TRUE(panel->waitForLines(1, 2));
  EXPECT_EQ(port1()[0].size(), 62u);
  EXPECT_EQ(port1()[1], "");
}

// The levels are 6 above 7.5 V, 5 above 7.2 V, 4 above 6.9 V, 3 above 6.6 V, and 1 otherwise.
// Watching 8.0, 7.9, 7.0, 7.0 and 6.0 V gives levels 6, 6, 4, 4 and 1, and only the changes are
// pushed.
TEST_F(PanelTest, BatteryLevelIsPushedOncePerChange) {
  struct Step {
    float volts;
    int level;
  } steps[] = {{7.51f, 6}, {7.5f, 5}, {7.21f, 5}, {7.2f, 4}, {6.91f, 4}, {6.9f, 3}, {6.61f, 3}, {6.6f, 1}, {0.f, 1}};
  for (const Step& s : steps) EXPECT_EQ(Vlhcupdate_batteryLevel(s.volts), s.level) << s.volts;
  stm();
  ASSERT_TRUE(device_config_usesBattery());
  Device_getBatteryVoltage = batteryVolts;
  int last = -1;
  for (float v : {8.0f, 7.9f, 7.0f, 7.0f, 6.0f}) {
    g_volts = v;
    // The returned level is fed back as the last one, so a repeat of the same level sends nothing.
    last = Vlhcupdate_watchBattery(kDevice, last);
  }
  EXPECT_EQ(last, 1);
  ASSERT_TRUE(panel->waitForLines(1, 3));
  EXPECT_EQ(port1(), (std::vector<std::string>{"BATT 6", "BATT 4", "BATT 1"}));
}

}  // namespace
