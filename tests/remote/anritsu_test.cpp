// The legacy mnemonic set: its word operations, its mnemonics offered units
// the way the command tree offers them, the frequency list as a link's
// continuation parser, and group execute triggers through the link events and
// the executor.
#include "remote/anritsu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "tests/support/link_pass.h"
#include "platform/pthread_guard.h"
#include "foundation/device_fptrs.h"
#include "remote/scpi_analyse.h"
#include "remote/scpi_execute.h"
#include "remote/vl_event.h"
#include "tests/support/entry_overrides.h"

namespace {

// ---- A small device: RF state, a fixed frequency and a frequency list ------

struct FakeDevice {
  int rfEnables = 0;
  int rfDisables = 0;
  std::vector<int> statusDuringEnable;  // status byte seen by the device
  vlfreq frequency{};
  std::vector<uint64_t> frequencySets;  // whole hertz, in call order
  std::vector<int> listModes;
  std::vector<uint64_t> listAdded;
  std::vector<vlfreq> list;
  int immediateTriggers = 0;
  vlpow power = 0;
  int powerSets = 0;
};
FakeDevice dev;
int deviceRecord;
Device* const kDevice = reinterpret_cast<Device*>(&deviceRecord);

int enableRf(Device* d) {
  EXPECT_EQ(kDevice, d);
  ++dev.rfEnables;
  dev.statusDuringEnable.push_back(anritsu.statusByte);
  return 0;
}
int disableRf(Device*) { return ++dev.rfDisables, 0; }
vlfreq* getFrequency(Device*) { return &dev.frequency; }
int setFrequency(Device*, const vlfreq* f) {
  dev.frequency = *f;
  dev.frequencySets.push_back(static_cast<uint64_t>(f->whole));
  return 0;
}
int setList(Device*, int mode, const vlfreq* f) {
  dev.listModes.push_back(mode);
  if (mode == 1) {
    dev.listAdded.push_back(static_cast<uint64_t>(f->whole));
    dev.list.push_back(*f);
  }
  return 0;
}
vlfreq* getList(Device*, int index) {
  return (index >= 0 && index < static_cast<int>(dev.list.size())) ? &dev.list[static_cast<size_t>(index)] : nullptr;
}
int triggerImmediate(Device*) { return ++dev.immediateTriggers, 0; }
int setPowerEntry(Device*, const vlpow* p) {
  dev.power = *p;
  ++dev.powerSets;
  return 0;
}
vlfreq maxFrequency{20'000'000'000, 0};
vlfreq* getMaxFrequency(Device*) { return &maxFrequency; }
uint32_t listPointsMax(Device*) { return 4000; }

vlfreq hz(int64_t whole) { return vlfreq{whole, 0}; }

// ---- The tree's side: legacy set first, a unit it declines goes on ---------

std::vector<std::string> treeUnits;  // units passed on to the SCPI walk

struct Offer {
  int result;
  std::string answer;
};

Offer offer(ScpiLink* link, const std::string& unit) {
  char answer[256];
  std::memset(answer, 'x', sizeof answer);
  int length = -1;
  std::vector<char> text(unit.begin(), unit.end());
  text.push_back('\0');
  if (link->contParser) {
    link->contParser(link, text.data(), answer, 200, 0, 0);
    return {0, ""};
  }
  int result = ANRITSU_parse(&anritsu, link, text.data(), answer, 200, 0, &length);
  EXPECT_GE(length, 0);
  EXPECT_LT(length, 200);
  if (result != 0) treeUnits.push_back(unit);
  return {result, std::string(answer, static_cast<size_t>(std::max(length, 0)))};
}

class Legacy : public ::testing::Test {
 protected:
  void SetUp() override {
    dev = FakeDevice{};
    treeUnits.clear();
    ANRITSU_init(&anritsu, kDevice);
    anritsu.statusByte = -1;  // nothing written yet
    entries.set(Device_enableRf, enableRf);
    entries.set(Device_disableRf, disableRf);
    entries.set(Device_getFrequencyFixed, getFrequency);
    entries.set(Device_setFrequencyFixed, setFrequency);
    entries.set(Device_triggerImmediate, triggerImmediate);
  }
  void TearDown() override { entries.restoreAll(); }
  void useList() {
    entries.set(Device_setListFrequency, setList);
    entries.set(Device_getListFrequency, getList);
  }
  ScpiLink link{};  // no stored header path
  EntryOverrides entries;
};

// ---- Word operations -------------------------------------------------------

TEST(LegacyWords, IsolateWord) {
  struct Case {
    const char* text;
    int start, end;
  } cases[] = {
      {"", 0, 0},         {"   ", 3, 3},       {"ab cd", 0, 2},  {" \tab\r", 2, 4},
      {"a\nb c", 0, 3},   {"\n x", 0, 1},      {"\x01x\x7fy", 1, 2},
  };
  for (const auto& c : cases) {
    const char* start = nullptr;
    const char* end = nullptr;
    ANRITSU_isolateWord(c.text, &start, &end);
    EXPECT_EQ(c.start, start - c.text) << c.text;
    EXPECT_EQ(c.end, end - c.text) << c.text;
  }
}

TEST(LegacyWords, WordAndDataTerminator) {
  EXPECT_EQ(1, ANRITSU_isWord("zel", "ZEL"));
  EXPECT_EQ(1, ANRITSU_isWord("ZEL 1", "ZEL"));
  EXPECT_EQ(1, ANRITSU_isWord("ZEL\t", "ZEL"));
  EXPECT_EQ(0, ANRITSU_isWord("ZELX", "ZEL"));
  EXPECT_EQ(0, ANRITSU_isWord("ZEL\n", "ZEL"));  // the newline belongs to the word
  EXPECT_EQ(0, ANRITSU_isWord("ZE", "ZEL"));
  EXPECT_EQ(0, ANRITSU_isWord(" ZEL", "ZEL"));
  EXPECT_EQ(0, ANRITSU_isWord(nullptr, "ZEL"));
  EXPECT_EQ(0, ANRITSU_isWord("ZEL", nullptr));

  const char* all[] = {"ADR", "DB", "DG",  "DM",  "DV", "GH",  "GV",  "HZ", "KH", "KV", "MH", "MS",
                       "MV",  "NS", "PCT", "PCV", "RD", "RV", "SEC", "SPS", "TMS", "US", "VT"};
  for (const char* word : all) {
    std::string lower(word);
    for (auto& ch : lower) ch = static_cast<char>(std::tolower(ch));
    EXPECT_EQ(1, ANRITSU_isDataTerminator(word)) << word;
    EXPECT_EQ(1, ANRITSU_isDataTerminator((lower + " 5").c_str())) << word;
    EXPECT_EQ(0, ANRITSU_isDataTerminator((std::string(word) + "X").c_str())) << word;
  }
  for (const char* other : {"", "D", "GHZ", "SE", "MHz", "ZEL", "1"}) EXPECT_EQ(0, ANRITSU_isDataTerminator(other)) << other;
  EXPECT_EQ(0, ANRITSU_isDataTerminator(nullptr));
}

TEST(LegacyWords, NextParameter) {
  struct Case {
    const char* text;
    int found;
    int value;  // offset of the value word
    int end;    // offset behind the terminator
  } cases[] = {
      {"10 MH", 1, 0, 5},       {"  -3.5  DM rest", 1, 2, 10}, {"1 gh 2 GH", 1, 0, 4},
      {"10", 0, 0, -1},         {"10 XX", 0, 0, -1},          {"MH 10", 0, 0, -1},
      {"MH MH", 0, 0, -1},      {"", 0, 0, -1},               {"10MH", 0, 0, -1},
  };
  for (const auto& c : cases) {
    const char* value = nullptr;
    const char* end = reinterpret_cast<const char*>(1);
    EXPECT_EQ(c.found, ANRITSU_getNextParameter(c.text, &value, &end)) << c.text;
    EXPECT_EQ(c.value, value - c.text) << c.text;
    if (c.end < 0)
      EXPECT_EQ(nullptr, end) << c.text;
    else
      EXPECT_EQ(c.end, end - c.text) << c.text;
  }
}

// ---- Mnemonics -------------------------------------------------------------

TEST_F(Legacy, MnemonicsWithTheirResultsAndAnswers) {
  dev.frequency = hz(1'000'000'000);
  struct Case {
    const char* unit;
    int result;
    const char* answer;
    int rfEnables, rfDisables;
  } cases[] = {
      {"RF1 OF1", 0, "1000.000000000", 1, 0},
      {"OF1 RF1", 0, "", 1, 0},  // only a query that ends the unit answers
      {"rf0", 0, "", 0, 1},
      {"RF1 FOO", -190, "", 1, 0},  // RF is on before the unknown word
      {"FB0 FB1 SQ0 SQ1 LS0 LS1 GTF GTO CSB *CLS", 0, "", 0, 0},
      {"MB1RF1", 0, "", 1, 0},  // MB1 is skipped without a word test
      {"mb1", -190, "", 0, 0},
      {"L1 -10 DM RF1", 0, "", 1, 0},  // without a power entry: taken, no effect
      {"L1", -113, "", 0, 0},
      {"L1 -10", -113, "", 0, 0},
      {"OI", 0, "3692 0.0020.00-110.014.02.070000002A", 0, 0},
      {"OZN", 0, "0", 0, 0},
      {"OZS", 0, "0", 0, 0},
      {"STB x", -224, "", 0, 0},
      {"STB", -109, "", 0, 0},
      {"STB 1,2", -108, "", 0, 0},
      {"RF1OF1", -190, "", 0, 0},  // mnemonics are whole words
      {"", -190, "", 0, 0},
      {"FREQ 1GHz", -190, "", 0, 0},
  };
  for (const auto& c : cases) {
    dev.rfEnables = dev.rfDisables = 0;
    treeUnits.clear();
    Offer o = offer(&link, c.unit);
    EXPECT_EQ(c.result, o.result) << c.unit;
    EXPECT_EQ(c.answer, o.answer) << c.unit;
    EXPECT_EQ(c.rfEnables, dev.rfEnables) << c.unit;
    EXPECT_EQ(c.rfDisables, dev.rfDisables) << c.unit;
    // A declined unit goes on whole to the tree.
    EXPECT_EQ(c.result != 0 ? std::vector<std::string>{c.unit} : std::vector<std::string>{}, treeUnits) << c.unit;
  }
}

TEST_F(Legacy, AnswersWithRegisteredDeviceEntries) {
  entries.set(Device_getFrequencyMax, getMaxFrequency);
  entries.set(Device_getListPointsMax, listPointsMax);
  EXPECT_EQ("3692 0.0020.00-110.014.02.070000002A", offer(&link, "OI").answer);
  maxFrequency = hz(6'500'000'000);
  EXPECT_EQ("3692 0.00 6.50-110.014.02.070000002A", offer(&link, "OI").answer);
  EXPECT_EQ("4000", offer(&link, "OZN").answer);
}

TEST_F(Legacy, PowerGoesToTheDeviceWithItsTerminatorAsUnit) {
  entries.set(Device_setPower, setPowerEntry);
  EXPECT_EQ(0, offer(&link, "L1 -12.5 DM").result);
  EXPECT_EQ(1, dev.powerSets);
  EXPECT_FLOAT_EQ(-12.5f, dev.power);
  EXPECT_EQ(0, offer(&link, "L1 3 dm RF1").result);
  EXPECT_FLOAT_EQ(3.0f, dev.power);
  EXPECT_EQ(1, dev.rfEnables);
  EXPECT_NE(0, offer(&link, "L1 3 MH").result);  // a frequency terminator is no power unit
  EXPECT_EQ(2, dev.powerSets);
}

TEST_F(Legacy, FrequencyReadOut) {
  struct Case {
    int64_t whole;
    uint64_t frac;
    const char* answer;
  } cases[] = {
      {1'000'000'000, 0, "1000.000000000"},
      {10'000'000, 0, "10.000000000"},
      {100'000, 0, "0.100000000"},
      {20'000'000'000, 0, "20000.00000000"},  // cut at 14 characters
      {0, 0, "0.000000000"},
      {1, 1ull << 63, "0.000001500"},
      {123'456'789'012, 0, "123456.7890120"},
      {999'999, 0, "0.999999000"},
  };
  for (const auto& c : cases) {
    dev.frequency = vlfreq{c.whole, c.frac};
    Offer o = offer(&link, "OF1");
    EXPECT_EQ(0, o.result) << c.answer;
    EXPECT_EQ(c.answer, o.answer);
  }
}

TEST_F(Legacy, StatusByteValues) {
  EXPECT_EQ(0, offer(&link, "STB 5").result);
  EXPECT_EQ(5, anritsu.statusByte);
  EXPECT_EQ(0, offer(&link, "STB 300").result);
  EXPECT_EQ(300 & 0xFF, anritsu.statusByte);
  EXPECT_EQ(0, offer(&link, "*CLS").result);
  EXPECT_EQ(0, anritsu.statusByte);
  EXPECT_TRUE(treeUnits.empty()) << "*CLS is the legacy set's, the SCPI error queue is not cleared";
  offer(&link, "STB 7");
  EXPECT_EQ(0, offer(&link, "CSB").result);
  EXPECT_EQ(0, anritsu.statusByte);

  // Busy while RF goes on, idle after; LS1 chooses the flagged busy value.
  offer(&link, "RF1");
  offer(&link, "LS1 RF1");
  offer(&link, "LS0 RF1");
  EXPECT_EQ((std::vector<int>{68, 69, 68}), dev.statusDuringEnable);
  EXPECT_EQ(64, anritsu.statusByte);
}

TEST_F(Legacy, LongUnitIsRefusedWhole) {
  std::string edge = "RF1" + std::string(1020, ' ');  // 1023 characters
  EXPECT_EQ(0, offer(&link, edge).result);
  EXPECT_EQ(1, dev.rfEnables);
  std::string over = edge + " ";
  Offer o = offer(&link, over);
  EXPECT_EQ(-321, o.result);
  EXPECT_EQ("", o.answer);
  EXPECT_EQ(1, dev.rfEnables);  // nothing of it ran
  EXPECT_EQ(std::vector<std::string>{over}, treeUnits);
}

TEST_F(Legacy, StoredHeaderPathIsTakenIntoAccount) {
  std::strcpy(link.storedPath, "SOUR:");
  link.pathCursor = link.storedPath;  // as the tree leaves it for a relative unit
  EXPECT_EQ(-190, offer(&link, "RF1").result);
  EXPECT_EQ(0, dev.rfEnables);
}

// ---- Frequency list and triggers -------------------------------------------

TEST_F(Legacy, ListStartedSteppedByTriggersAndEnded) {
  useList();
  EXPECT_EQ(0, offer(&link, "ZL 1 GH 2.5 GH").result);
  EXPECT_EQ(ANRITSU_paramListFreq, link.contParser);
  offer(&link, "1500 MH");  // the following units belong to the list
  offer(&link, "ZEL");
  EXPECT_EQ(nullptr, link.contParser);
  EXPECT_EQ((std::vector<int>{0, 1, 1, 1, 2}), dev.listModes);
  EXPECT_EQ((std::vector<uint64_t>{1'000'000'000, 2'500'000'000, 1'500'000'000}), dev.listAdded);
  EXPECT_TRUE(treeUnits.empty());

  // Not listening: the trigger is not taken and reaches the device's trigger.
  EXPECT_EQ(0, vl_event_handle(&link, VLEV_GET));
  EXPECT_EQ(1, dev.immediateTriggers);
  EXPECT_TRUE(dev.frequencySets.empty());
  EXPECT_EQ(-190, offer(&link, "*TRG").result);
  EXPECT_EQ(std::vector<std::string>{"*TRG"}, treeUnits);

  offer(&link, "GTF");
  for (int i = 0; i < 4; ++i) vl_event_handle(&link, VLEV_GET);
  EXPECT_EQ(0, offer(&link, "*TRG").result);
  EXPECT_EQ(1, dev.immediateTriggers);
  EXPECT_EQ((std::vector<uint64_t>{1'000'000'000, 2'500'000'000, 1'500'000'000, 1'000'000'000, 2'500'000'000}),
            dev.frequencySets);
  EXPECT_EQ(5, anritsu.triggerSteps);
  EXPECT_EQ(64, anritsu.statusByte);

  // A jump sets its point and leaves the index there for the next trigger.
  dev.frequencySets.clear();
  offer(&link, "ZS2");
  vl_event_handle(&link, VLEV_GET);
  offer(&link, "ZS7");  // no such point: nothing set
  EXPECT_EQ((std::vector<uint64_t>{1'500'000'000, 1'500'000'000}), dev.frequencySets);

  // Other events are not the legacy set's.
  EXPECT_EQ(-190, ANRITSU_handleEvent(&anritsu, &link, VLEV_CLEAR));
}

TEST_F(Legacy, TriggerWithEmptyListIsTakenWithoutEffect) {
  offer(&link, "GTF");  // no list entries registered in this analyzer
  EXPECT_EQ(0, ANRITSU_handleEvent(&anritsu, &link, VLEV_GET));
  EXPECT_EQ(0, offer(&link, "*TRG").result);
  EXPECT_EQ(0, dev.immediateTriggers);
  EXPECT_TRUE(dev.frequencySets.empty());
  offer(&link, "ZS");  // no suffix: an index that does not exist
  EXPECT_EQ(SCPI_NO_INDEX, anritsu.listIndex);
  EXPECT_TRUE(dev.frequencySets.empty());
}

TEST_F(Legacy, ListEndsAfterTheTwelfthUnitWithoutAPoint) {
  useList();
  offer(&link, "ZL");  // the first unit without a point
  for (int i = 0; i < 10; ++i) offer(&link, "");
  EXPECT_EQ(ANRITSU_paramListFreq, link.contParser);
  offer(&link, "");
  EXPECT_EQ(nullptr, link.contParser);
  EXPECT_EQ((std::vector<int>{0, 2}), dev.listModes);

  // A point restarts the count.
  offer(&link, "ZL");
  for (int i = 0; i < 10; ++i) offer(&link, "");
  offer(&link, "5 GH");
  for (int i = 0; i < 11; ++i) offer(&link, "x");
  EXPECT_EQ(ANRITSU_paramListFreq, link.contParser);
  offer(&link, "x");
  EXPECT_EQ(nullptr, link.contParser);
}

TEST_F(Legacy, ListErrorAbortsAtItsEnd) {
  useList();
  offer(&link, "ZL 1 GH 2 XH 3 GH");  // no pair at XH: the points stop there
  offer(&link, "4 KH 5 GH");          // no kilohertz unit: a conversion error
  offer(&link, "6 GH ZEL");
  EXPECT_EQ(nullptr, link.contParser);
  EXPECT_EQ((std::vector<uint64_t>{1'000'000'000}), dev.listAdded);
  EXPECT_EQ(3, dev.listModes.back());
  EXPECT_NE(0, link.contError);
}

TEST_F(Legacy, UnregisteredListEndsWithUndefinedHeader) {
  offer(&link, "ZL 1 GH ZEL");
  EXPECT_EQ(nullptr, link.contParser);
  EXPECT_EQ(-113, link.contError);
}

// ---- Through the executor --------------------------------------------------

class LegacyLink : public Legacy {
 protected:
  void SetUp() override {
    Legacy::SetUp();
    platform_clock_use_virtual(true);
    scpi_link_initAll(&head);
  }
  void TearDown() override {
    scpi_link_destroy(&link);
    Legacy::TearDown();
  }
  void open(int cmdSize) { ASSERT_EQ(0, scpi_link_init(&head, &link, cmdSize, 256, "Legacy")); }
  void send(const std::string& bytes, bool end = false) {
    sent = linkPassWrite(&link, bytes, end);
    cycle();
  }
  void cycle() { linkPassCollect(&head, &link, 100); }
  void event(int number) {
    {
      PthreadGuard lock(&link.bufferMutex);
      link.pendingEvent = number;
    }
    cycle();
  }
  ScpiLink head{};
  int sent = 0;
};

TEST_F(LegacyLink, DeviceClearLeavesTheListToTheNextUnit) {
  useList();
  open(256);
  offer(&link, "ZL 1 GH");
  send("2 GH\n");
  send("4 GH");  // no message end yet: dropped by the clear
  // The clear waits for an executor pass, as a link thread does.
  ASSERT_TRUE(linkPassClearFromThread(&head, &link));
  EXPECT_EQ(ANRITSU_paramListFreq, link.contParser);
  send("3 GH ZEL\n");
  EXPECT_EQ(nullptr, link.contParser);
  EXPECT_EQ((std::vector<uint64_t>{1'000'000'000, 2'000'000'000, 3'000'000'000}), dev.listAdded);
  EXPECT_EQ(2, dev.listModes.back());

  offer(&link, "GTF");
  event(VLEV_GET);
  event(VLEV_GET);
  EXPECT_EQ((std::vector<uint64_t>{1'000'000'000, 2'000'000'000}), dev.frequencySets);
  EXPECT_EQ(0, dev.immediateTriggers);
}

TEST_F(LegacyLink, FullBufferIsCutBehindTheLastDataTerminator) {
  useList();
  open(32);
  offer(&link, "ZL");
  // 32 bytes without a message end: the executor runs up to the last
  // terminator and keeps the split value for the bytes that follow.
  std::string points = "1 GH 2 GH 3 GH 4 GH 5 GH 6 GH 78";
  ASSERT_EQ(32u, points.size());
  send(points);
  EXPECT_EQ(32, sent);
  EXPECT_EQ((std::vector<uint64_t>{1'000'000'000, 2'000'000'000, 3'000'000'000, 4'000'000'000, 5'000'000'000,
                                   6'000'000'000}),
            dev.listAdded);
  send("9 MH ZEL\n");
  EXPECT_EQ(nullptr, link.contParser);
  ASSERT_EQ(7u, dev.listAdded.size());
  EXPECT_EQ(789'000'000u, dev.listAdded[6]);
}

}  // namespace
