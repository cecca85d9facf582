// Front-panel pushes: without a sink nothing is sent and each push gives its
// unset answer; with one, the sink sees the push and its arguments, and its
// answer is the push's.
#include "foundation/hcupdate.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// g_device only gives kDevice a distinct non-null address; here it is only passed on and compared.
int g_device;
Device* const kDevice = reinterpret_cast<Device*>(&g_device);

struct Seen {
  HcupdateId id;
  HcupdateArgs args;
};
std::vector<Seen> g_seen;
int g_answer;

// Copies *args at once, so the record does not depend on the pointer after the push returns; it
// answers g_answer so the test can tell the sink's answer from a push's unset one.
int recordingSink(HcupdateId id, const HcupdateArgs* args) {
  g_seen.push_back({id, *args});
  return g_answer;
}

class HcupdateTest : public ::testing::Test {
 protected:
  // Clears the record and the answer for each test; TearDown removes the sink so it does not carry
  // into the next test.
  void SetUp() override {
    g_seen.clear();
    g_answer = 0;
  }
  void TearDown() override { hcupdate_setSink(nullptr); }
};

// The getter hands back this one object, so a pointer that comes back through a push can be
// compared with &g_freq.
vlfreq g_freq{2000000000, 0};
vlfreq* frequency(Device*) { return &g_freq; }
int predicate(Device*) { return 1; }
double* arrayOf(Device*) { return nullptr; }

// Without a sink most pushes answer 0, but enable and disable display and the EEPROM cycle query
// answer -241; the out parameter keeps its 77.
TEST_F(HcupdateTest, WithoutASinkNothingIsSentAndEachPushGivesItsUnsetAnswer) {
  int cycles = 77;
  struct Case {
    const char* name;
    int result;
    int expected;
  } cases[] = {
      {"hcupdate", hcupdate("FREQ 1"), 0},
      {"hcupdate_settings", hcupdate_settings(kDevice), 0},
      {"hcupdate_connectLan", hcupdate_connectLan(), 0},
      {"hcupdate_batteryState", hcupdate_batteryState(5), 0},
      {"hcupdate_tFreq", hcupdate_tFreq("FREQ", frequency, kDevice), 0},
      {"hcupdate_isDisplayEnabled", hcupdate_isDisplayEnabled(kDevice), 0},
      {"hcupdate_enableDisplay", hcupdate_enableDisplay(kDevice), -241},
      {"hcupdate_disableDisplay", hcupdate_disableDisplay(kDevice), -241},
      {"Vlhcupdate_getEepromWriteCycles", Vlhcupdate_getEepromWriteCycles(&cycles), -241},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, c.expected) << c.name;
  EXPECT_EQ(cycles, 77);
  EXPECT_TRUE(g_seen.empty());
}

TEST_F(HcupdateTest, TheSinkSeesEachPushWithItsArgumentsAndAnswersForIt) {
  // Returns the previous sink, null here because TearDown cleared it; -1 differs from both unset
  // answers, 0 and -241.
  EXPECT_EQ(hcupdate_setSink(recordingSink), nullptr);
  g_answer = -1;
  int cycles = 0;
  EXPECT_EQ(hcupdate("SYST:LOCK"), -1);
  EXPECT_EQ(hcupdate_rfOutputState(kDevice), -1);
  EXPECT_EQ(hcupdate_disconnectGpib(), -1);
  EXPECT_EQ(hcupdate_batteryState(3), -1);
  EXPECT_EQ(Vlhcupdate_n(3, "abc"), -1);
  EXPECT_EQ(Vlhcupdate_getEepromWriteCycles(&cycles), -1);
  EXPECT_EQ(hcupdate_tFreq("FREQ", frequency, kDevice), -1);
  EXPECT_EQ(hcupdate_tEnumMember("TRIG:SOUR IMM", predicate, kDevice), -1);
  EXPECT_EQ(hcupdate_tDoubleArray("LIST", predicate, arrayOf, kDevice), -1);

  // One record per push, in call order, so indices 0..8 follow the nine calls above.
  ASSERT_EQ(g_seen.size(), 9u);
  EXPECT_EQ(g_seen[0].id, HCUPDATE_ID_hcupdate);
  EXPECT_STREQ(g_seen[0].args.text, "SYST:LOCK");
  EXPECT_EQ(g_seen[1].id, HCUPDATE_ID_hcupdate_rfOutputState);
  EXPECT_EQ(g_seen[1].args.device, kDevice);
  EXPECT_EQ(g_seen[2].id, HCUPDATE_ID_hcupdate_disconnectGpib);
  EXPECT_EQ(g_seen[2].args.device, nullptr);
  EXPECT_EQ(g_seen[3].id, HCUPDATE_ID_hcupdate_batteryState);
  EXPECT_EQ(g_seen[3].args.value, 3);
  EXPECT_EQ(g_seen[4].id, HCUPDATE_ID_Vlhcupdate_n);
  EXPECT_EQ(g_seen[4].args.value, 3);
  // Vlhcupdate_n's text is compared over the count passed with it, 3 bytes.
  EXPECT_EQ(std::string(g_seen[4].args.text, 3), "abc");
  EXPECT_EQ(g_seen[5].args.out, &cycles);

  // Typed pushes carry their getter as a type-erased entry; hcupdate_entryAs casts it back, and
  // the type given must be the getter's own for the call to be valid.
  const HcupdateArgs& typed = g_seen[6].args;
  EXPECT_EQ(g_seen[6].id, HCUPDATE_ID_hcupdate_tFreq);
  EXPECT_STREQ(typed.text, "FREQ");
  // The entry comes back as the getter it was, callable with the device.
  EXPECT_EQ(hcupdate_entryAs<vlfreq* (*)(Device*)>(typed.entry)(typed.device), &g_freq);
  EXPECT_EQ(hcupdate_entryAs<int (*)(Device*)>(g_seen[7].args.entry), &predicate);
  EXPECT_STREQ(g_seen[7].args.text, "TRIG:SOUR IMM");
  EXPECT_EQ(hcupdate_entryAs<int (*)(Device*)>(g_seen[8].args.entry), &predicate);
  // tDoubleArray carries two getters, the predicate in entry and the array getter in entry2.
  EXPECT_EQ(hcupdate_entryAs<double* (*)(Device*)>(g_seen[8].args.entry2), &arrayOf);

  // Removing the sink hands it back and silences the pushes again.
  EXPECT_EQ(hcupdate_setSink(nullptr), recordingSink);
  // Once removed, a push answers 0 and the sink records nothing more.
  EXPECT_EQ(hcupdate_rfOutputState(kDevice), 0);
  EXPECT_EQ(g_seen.size(), 9u);
}

// Ids outside the list, HCUPDATE_COUNT and negative ones, give an empty name.
TEST_F(HcupdateTest, NamesFollowTheListAndStayInRange) {
  EXPECT_STREQ(hcupdate_name(HCUPDATE_ID_hcupdate), "hcupdate");
  EXPECT_STREQ(hcupdate_name(HCUPDATE_ID_hcupdate_rst), "hcupdate_rst");
  EXPECT_STREQ(hcupdate_name(HCUPDATE_ID_hcupdate_frequencyFixed), "hcupdate_frequencyFixed");
  EXPECT_STREQ(hcupdate_name(HCUPDATE_COUNT), "");
  EXPECT_STREQ(hcupdate_name(HcupdateId(-1)), "");
}

}  // namespace
