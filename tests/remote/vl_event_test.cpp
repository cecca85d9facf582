// Link events: the active-link set, the LAN group's panel lines, the remote
// LED, the VXI-11 activity countdown and the auto-reset event.
#include "remote/vl_event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "remote/anritsu.h"
#include "remote/scpi_link.h"
#include "foundation/device_fptrs.h"
#include "foundation/printd.h"

namespace {

// Call counters for the device hooks below; each hook returns the new count.
int ledOn, ledOff, clears, triggers;
int countLedOn(Device*) { return ++ledOn; }
int countLedOff(Device*) { return ++ledOff; }
int countClear(Device*) { return ++clears; }
int countTrigger(Device*) { return ++triggers; }

class VlEventTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The remote LED hooks are pointed at counters, so the tests can see how often the LED is
    // turned on and off.
    Device_enableLedRemote = countLedOn;
    Device_disableLedRemote = countLedOff;
    // With these settings the handler's debug lines reach stdout, which run captures so the tests
    // can count them.
    debugEnabled = 1;
    debugTarget = 0;
  }
  // Runs the events and returns the debug lines they printed.
  std::string run(std::initializer_list<int> events) {
    ::testing::internal::CaptureStdout();
    // Every event is handled with a null device pointer.
    for (int e : events) vl_event_handle(nullptr, e);
    return ::testing::internal::GetCapturedStdout();
  }
};

// Each search starts one past the previous hit, so overlapping hits count: "aa" occurs 3 times in
// "aaaa".
int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

TEST(VlEventNames, NamesAndLengths) {
  struct Case {
    int event;
    const char* name;
  } cases[] = {{0, "VLEV_NULL"},  {1, "VLEV_CONNECT_LAN"}, {10, "VLEV_DISCONNECT_VXIB"},
               {11, "VLEV_CLEAR"}, {12, "VLEV_GET"},        {13, "(unknown)"},
               {-1, "(unknown)"}};
  for (const Case& c : cases) {
    char buf[32];
    // The buffer is filled with 'x' first, so a name written without its terminator would fail the
    // string compare.
    std::memset(buf, 'x', sizeof buf);
    // VL_EVENT_toString returns the written name's length; 13 and -1 both fall outside the named
    // events and give "(unknown)".
    EXPECT_EQ(static_cast<int>(std::strlen(c.name)), VL_EVENT_toString(buf, c.event)) << c.event;
    EXPECT_STREQ(c.name, buf);
  }
}

TEST_F(VlEventTest, LanGroupSpansTcpAndBothVxiLinks) {
  // VXI A joins the LAN group while LAN is up, so dropping LAN leaves the group in use: one
  // connect line, no disconnect line yet, and the LED turned on once.
  std::string out = run({VLEV_CONNECT_LAN, VLEV_CONNECT_VXIA, VLEV_DISCONNECT_LAN});
  EXPECT_EQ(1, count(out, "hcupdate_connectLan()"));
  EXPECT_EQ(0, count(out, "hcupdate_disconnectLan()"));
  EXPECT_EQ(VL_ACTIVE_VXIA, global_activeLinks);
  EXPECT_EQ(1, ledOn);
  EXPECT_EQ(0, ledOff);

  // VXI A was the group's last member, so it now prints the disconnect line, clears the active set
  // and turns the LED off.
  out = run({VLEV_DISCONNECT_VXIA});
  EXPECT_EQ(1, count(out, "hcupdate_disconnectLan()"));
  EXPECT_EQ(0, global_activeLinks);
  EXPECT_EQ(1, ledOff);
}

TEST_F(VlEventTest, UsbAndGpibCountForTheLedButNotForTheLanGroup) {
  // USB and GPIB set their bits and turn the LED on, but print no LAN line; the single connect
  // line counted later comes from the LAN event.
  std::string out = run({VLEV_CONNECT_USB, VLEV_CONNECT_GPIB});
  EXPECT_EQ(VL_ACTIVE_USB | VL_ACTIVE_GPIB, global_activeLinks);
  EXPECT_EQ(1, ledOn);
  out += run({VLEV_CONNECT_LAN, VLEV_DISCONNECT_USB, VLEV_DISCONNECT_GPIB});
  EXPECT_EQ(VL_ACTIVE_LAN, global_activeLinks);
  // The LED stays on while LAN takes over from USB and GPIB, and goes off only when LAN, the last
  // link, is dropped.
  EXPECT_EQ(0, ledOff);
  EXPECT_EQ(1, count(out, "hcupdate_connectLan()"));
  run({VLEV_DISCONNECT_LAN});
  EXPECT_EQ(1, ledOff);
}

TEST_F(VlEventTest, ClearAndTriggerReachTheDeviceOnlyWhenRegistered) {
  // With the device hooks not registered, clear and trigger events call nothing and set no link
  // bits.
  run({VLEV_CLEAR, VLEV_GET});  // unregistered defaults: nothing called, nothing set
  EXPECT_EQ(0, global_activeLinks);
  Device_clear = countClear;
  Device_triggerImmediate = countTrigger;
  // Each registered event calls its hook once per event; event 99 calls nothing and sets no bit.
  run({VLEV_CLEAR, VLEV_GET, VLEV_GET, 99});
  EXPECT_EQ(1, clears);
  EXPECT_EQ(2, triggers);
  EXPECT_EQ(0, global_activeLinks);
  EXPECT_EQ(0, ledOn);
}

TEST_F(VlEventTest, TriggerTakenByTheLegacyListStepsNothingElse) {
  Device_triggerImmediate = countTrigger;
  // With listenForGet set, the trigger event goes to the legacy list and Device_triggerImmediate
  // is not called.
  anritsu.listenForGet = 1;
  run({VLEV_GET});
  EXPECT_EQ(0, triggers);
  anritsu.listenForGet = 0;
  run({VLEV_GET});
  EXPECT_EQ(1, triggers);
  EXPECT_EQ(0, ledOn);
}

TEST_F(VlEventTest, VxiLinkCountsAsDisconnectedAfterFiveIdleTicks) {
  // Activity on VXI A loads its countdown with 5 and sets its bit; each call with a null link is
  // one idle tick.
  vl_event_indicateLinkActivity(&link_vxiA);
  EXPECT_EQ(5, vxiALinkActivity);
  EXPECT_EQ(VL_ACTIVE_VXIA, global_activeLinks);
  // Four ticks take A from 5 to 1, so it still counts as connected.
  for (int i = 0; i < 4; ++i) vl_event_indicateLinkActivity(nullptr);
  EXPECT_EQ(VL_ACTIVE_VXIA, global_activeLinks);
  // Use in between starts the countdown again.
  vl_event_indicateLinkActivity(&link_vxiA);
  // A is reloaded to 5 and B is loaded to 5, so the next four ticks leave both at 1.
  vl_event_indicateLinkActivity(&link_vxiB);
  EXPECT_EQ(VL_ACTIVE_VXIA | VL_ACTIVE_VXIB, global_activeLinks);
  for (int i = 0; i < 4; ++i) vl_event_indicateLinkActivity(nullptr);
  EXPECT_EQ(VL_ACTIVE_VXIA | VL_ACTIVE_VXIB, global_activeLinks);
  ::testing::internal::CaptureStdout();
  // The fifth tick takes both to 0 together: one idle line each, but only one LAN disconnect line
  // and one LED off.
  vl_event_indicateLinkActivity(nullptr);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(0, global_activeLinks);
  EXPECT_EQ(1, count(out, "VXI A idle"));
  EXPECT_EQ(1, count(out, "VXI B idle"));
  EXPECT_EQ(1, count(out, "hcupdate_disconnectLan()"));
  EXPECT_EQ(1, ledOff);
  // A further tick leaves the count at 0 rather than going below it.
  vl_event_indicateLinkActivity(nullptr);  // stays at 0
  EXPECT_EQ(0, vxiALinkActivity);
}

TEST_F(VlEventTest, OtherLinksDoNotCountAsVxiActivity) {
  // Only the VXI links feed the countdowns; activity on the USB link leaves both counts at 0 and
  // sets no bit.
  vl_event_indicateLinkActivity(&link_usb);
  EXPECT_EQ(0, vxiALinkActivity);
  EXPECT_EQ(0, vxiBLinkActivity);
  EXPECT_EQ(0, global_activeLinks);
}

}  // namespace
