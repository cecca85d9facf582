// The legacy mnemonic set as the command tree offers it every unit, through
// the executor: the mnemonics reaching the device entries, the frequency
// read-out, *CLS, the frequency list with its triggers, and units the set
// declines going on to the tree.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "remote/anritsu.h"
#include "foundation/device_config.h"
#include "foundation/device_fptrs.h"
#include "foundation/device_global.h"
#include "remote/scpi_link.h"
#include "platform/pthread_guard.h"
#include "tests/scpi_tree/tree_fakes.h"
#include "tests/scpi_tree/tree_link.h"
#include "remote/vl_event.h"
#include "tests/support/entry_overrides.h"

namespace {

using Strings = std::vector<std::string>;

Strings calls;  // what reached the device, in order
Device* seen;   // the handle the entries were given, the last non-matching one kept
Device* expected;
vlfreq frequency;
std::vector<vlfreq> list;

void note(Device* d, const std::string& what) {
  if (d != expected) seen = d;
  calls.push_back(what);
}
std::string hz(const vlfreq* f) { return std::to_string(f->whole); }

int enableRf(Device* d) { return note(d, "rf on"), 0; }
int disableRf(Device* d) { return note(d, "rf off"), 0; }
vlfreq* getFrequency(Device*) { return &frequency; }
int setFrequency(Device* d, const vlfreq* f) {
  frequency = *f;
  return note(d, "freq " + hz(f)), 0;
}
int setPower(Device* d, const vlpow* p) {
  char t[32];
  std::snprintf(t, sizeof t, "power %g", static_cast<double>(*p));
  return note(d, t), 0;
}
int setList(Device* d, int mode, const vlfreq* f) {
  if (mode == 0) list.clear();
  if (mode == 1) list.push_back(*f);
  return note(d, "list " + std::to_string(mode) + (f ? " " + hz(f) : "")), 0;
}
vlfreq* getList(Device*, int index) {
  return index >= 0 && index < static_cast<int>(list.size()) ? &list[static_cast<size_t>(index)] : nullptr;
}
int trigger(Device* d) { return note(d, "trigger"), 0; }

constexpr int64_t kGHz = 1'000'000'000;

class LegacyFrame : public TreeTest {
 protected:
  void SetUp() override {
    TreeTest::SetUp();
    entries.set(Device_enableRf, enableRf);
    entries.set(Device_disableRf, disableRf);
    entries.set(Device_getFrequencyFixed, getFrequency);
    entries.set(Device_setFrequencyFixed, setFrequency);
    entries.set(Device_setPower, setPower);
    entries.set(Device_setListFrequency, setList);
    entries.set(Device_getListFrequency, getList);
    entries.set(Device_triggerImmediate, trigger);
    calls.clear();
    list.clear();
    panelLines.clear();
    frequency = vlfreq{kGHz, 0};
    expected = &device;
    seen = &device;
  }
  void TearDown() override {
    EXPECT_EQ(&device, seen) << "every entry gets the tree's device";
    entries.restoreAll();
    panelLines.clear();
    TreeTest::TearDown();
  }
  // A group execute trigger on the link, as its link thread reports one.
  std::string groupExecuteTrigger() {
    {
      PthreadGuard lock(&link->bufferMutex);
      link->pendingEvent = VLEV_GET;
    }
    return linkPassCollect(&head, link, 100).joined();
  }
  std::string identification() {
    root.write("/velmora/dev/sn", "260-4A851553A-1234\n");
    device_config_init();
    char text[IDENTIFICATION_STRING_SIZE];
    getIdentificationString(text, &device);
    return text;
  }

  EntryOverrides entries;
};

TEST_F(LegacyFrame, MnemonicsWithTheirTerminatorsReachTheDevice) {
  struct Case {
    const char* message;
    const char* answer;
    Strings calls;
    Codes codes;
  } cases[] = {
      {"RF1\n", "", {"rf on"}, {}},
      {"rf0\n", "", {"rf off"}, {}},
      {"RF1 OF1\n", "1000.000000000\n", {"rf on"}, {}},
      {"RF1;OF1\n", "1000.000000000\n", {"rf on"}, {}},
      {"RF0\r\n", "", {"rf off"}, {}},
      {"L1 -12.5 DM\n", "", {"power -12.5"}, {}},
      {"L1 3 dm RF1\n", "", {"power 3", "rf on"}, {}},
      {"L1 3 DM;L1 4 DM\n", "", {"power 3", "power 4"}, {}},
      // Without its terminator, or with one of another quantity, the value
      // does not reach the device and the tree refuses the unit.
      {"L1 -10\n", "", {}, {-113}},
      {"L1 3 MH\n", "", {}, {-113}},
      {"FB0 FB1 SQ0 LS0 LS1 GTO CSB\n", "", {}, {}},
      {"OI\n", "3692 0.0020.00-110.014.02.070000002A\n", {}, {}},
      // Mnemonics are whole words; the set runs what comes before a word it
      // does not know, and the tree then refuses the whole unit.
      {"RF1OF1\n", "", {}, {-113}},
      {"RF1 FOO\n", "", {"rf on"}, {-113}},
  };
  for (const Case& c : cases) {
    calls.clear();
    EXPECT_EQ(c.answer, send(c.message)) << c.message;
    EXPECT_EQ(c.calls, calls) << c.message;
    EXPECT_EQ(c.codes, errors()) << c.message;
  }
}

TEST_F(LegacyFrame, RfSwitchesTellThePanelUnlessTheyCameFromIt) {
  send("RF1;RF0;OF1\n");
  EXPECT_EQ((Strings{"<rf>", "<rf>"}), panelLines);
  panelLines.clear();
  open(&link_hc);
  send("RF1;RF0\n");
  EXPECT_EQ((Strings{"rf on", "rf off", "rf on", "rf off"}), calls);
  EXPECT_EQ(Strings{}, panelLines);
}

TEST_F(LegacyFrame, FrequencyReadOutFollowsTheDevice) {
  EXPECT_EQ("1000.000000000\n", send("OF1\n"));
  frequency = vlfreq{123'456'789'012, 0};
  EXPECT_EQ("123456.7890120\n", send("of1\n"));
  EXPECT_EQ(Codes{}, errors());
  EXPECT_EQ(Strings{}, calls) << "reading sets nothing";
}

TEST_F(LegacyFrame, ClearStatusIsTheLegacySetsAndLeavesTheErrorQueue) {
  send("XYZ\n");
  send("STB 7\n");
  EXPECT_EQ(7, anritsu.statusByte);
  EXPECT_EQ("", send("*CLS\n"));
  EXPECT_EQ(0, anritsu.statusByte);
  EXPECT_EQ("-113,\"Undefined header\"\n", send("SYST:ERR?\n"));
  EXPECT_EQ(Codes{}, errors());
}

TEST_F(LegacyFrame, ListStartedSteppedByTriggersAndEnded) {
  EXPECT_EQ("", send("ZL 1 GH 2.5 GH\n"));
  EXPECT_EQ("", send("1500 MH\n"));
  // Until its end the list takes every unit, a query too.
  EXPECT_EQ("", send("*IDN?\n"));
  EXPECT_EQ("", send("ZEL\n"));
  EXPECT_EQ(nullptr, link->contParser);
  EXPECT_EQ((Strings{"list 0", "list 1 1000000000", "list 1 2500000000", "list 1 1500000000", "list 2"}), calls);
  EXPECT_EQ(Codes{}, errors());

  calls.clear();
  send("GTF\n");
  EXPECT_EQ("", send("*TRG\n"));
  EXPECT_EQ("", groupExecuteTrigger());
  send("*TRG\n");
  EXPECT_EQ("", groupExecuteTrigger());
  EXPECT_EQ("1000.000000000\n", send("OF1\n")) << "the list wraps to its first point";
  EXPECT_EQ((Strings{"freq 1000000000", "freq 2500000000", "freq 1500000000", "freq 1000000000"}), calls);
  EXPECT_EQ(64, anritsu.statusByte) << "idle after each step";

  // Not listening: *TRG goes on to the tree's trigger.
  calls.clear();
  send("GTO;*TRG\n");
  EXPECT_EQ(Strings{"trigger"}, calls);

  // A list ended within its unit leaves the rest of the message to the set.
  calls.clear();
  EXPECT_EQ("4000.000000000\n", send("ZL 3 GH 4 GH ZEL;ZS1;OF1\n"));
  EXPECT_EQ((Strings{"list 0", "list 1 3000000000", "list 1 4000000000", "list 2", "freq 4000000000"}), calls);
  EXPECT_EQ(Codes{}, errors());
}

TEST_F(LegacyFrame, UnitsTheSetDeclinesReachTheTree) {
  const std::string id = identification();
  EXPECT_EQ(id + "\n", send("*IDN?\n"));
  EXPECT_EQ("1000.000000000;" + id + "\n", send("RF1 OF1;*IDN?\n"));
  EXPECT_EQ(Strings{"rf on"}, calls);
  EXPECT_EQ(Codes{}, errors());
  // A stored header path takes the unit away from the set.
  calls.clear();
  EXPECT_EQ("0,\"No error\"\n", send("SYST:ERR?;RF1\n"));
  EXPECT_EQ(Strings{}, calls);
  EXPECT_EQ(Codes{-113}, errors());
}

}  // namespace
