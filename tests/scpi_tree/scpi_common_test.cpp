// The common commands through the executor with the daemon's own tree.
#include <gtest/gtest.h>

#include "remote/scpi_link.h"
#include "foundation/device_config.h"
#include "foundation/device_fptrs.h"
#include "foundation/device_global.h"
#include "foundation/printd.h"
#include "remote/scpi_stringconv.h"
#include "foundation/status_registers.h"
#include "tests/scpi_tree/tree_fakes.h"
#include "tests/scpi_tree/tree_link.h"
#include "remote/vl_event.h"

namespace {

using Strings = std::vector<std::string>;

// Status registers that the fake getter installed by registerStatus returns; SetUp re-initialises
// them before every test, so values written by one test never carry into the next.
DeviceStatusRegisters registers;
// The entries below are lambdas without captures, so they count calls and take their results from
// these globals instead of from the fixture.
int opcCalls;
int resetCalls;
int resetResult;
int triggerCalls;
int selftestResult;

class Common : public TreeTest {
 protected:
  // The registers are set up after TreeTest::SetUp, so each test starts from freshly initialised
  // contents whatever the tree setup did.
  void SetUp() override {
    TreeTest::SetUp();
    deviceStatusRegistersInit(&registers);
  }
  // Until this runs, every status command is refused with -113, as StatusRegistersNeedTheirEntry
  // checks first.
  void registerStatus() {
    Device_getStatusRegisters = [](Device*) { return &registers; };
  }
  // Builds the identification with the same call the daemon uses, so tests compare *IDN? answers
  // against it instead of a fixed string.
  std::string identification() {
    char text[IDENTIFICATION_STRING_SIZE];
    getIdentificationString(text, &device);
    return text;
  }
};

TEST_F(Common, IdentificationAnswersAndJoinsWithTheOptions) {
  // The serial number must be in the fake file tree before device_config_init runs, because the
  // identification is built from the loaded configuration.
  root.write("/velmora/dev/sn", "260-4A851553A-1234\n");
  device_config_init();
  const std::string id = identification();
  ASSERT_NE(std::string::npos, id.find("260-4A851553A-1234"));
  EXPECT_EQ(id + "\n", send("*IDN?\n"));
  // Two queries in one message share one answer line joined by ";", and the options answer is
  // quoted.
  EXPECT_EQ(id + ";\"0\"\n", send("*IDN?;*OPT?\n"));
  EXPECT_EQ(Codes{}, errors());
  // The options answer goes to the panel as well, from every link.
  EXPECT_EQ(Strings{"*OPT \"0\""}, panelLines);
}

// Each case is a common header in a form its leaf does not take; none of them answers. A wrong
// form of header gives -113, a parameter where none is taken gives -108, and a *SAV without a
// number gives -109. *WAI, *WAI? and *CLS? are accepted silently.
TEST_F(Common, FormsALeafDoesNotHaveAreUndefinedHeaders) {
  struct Case {
    const char* in;
    Codes codes;
  } cases[] = {
      {"*IDN\n", {-113}},   {"*IDN:X?\n", {-113}}, {"*RST?\n", {-113}}, {"*RST 5\n", {-108}},
      {"*OPT\n", {-113}},   {"*ESR\n", {-113}},    {"*IDX?\n", {-113}}, {"*CLS 1\n", {-108}},
      {"*WAI\n", {}},       {"*WAI?\n", {}},       {"*CLS?\n", {}},     {"*TST? 1\n", {-108}},
      {"*TRG?\n", {-113}},  {"*SAV\n", {-109}},    {"*SAV?\n", {-113}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ("", send(c.in)) << c.in;
    EXPECT_EQ(c.codes, errors()) << c.in;
  }
}

TEST_F(Common, StatusRegistersNeedTheirEntry) {
  // Without a registered status entry, even well-formed queries and settings of the status
  // registers are undefined headers.
  for (const char* in : {"*ESE?\n", "*ESE 1\n", "*ESR?\n", "*SRE?\n", "*SRE 1\n", "*STB?\n"}) {
    EXPECT_EQ("", send(in)) << in;
    EXPECT_EQ(Codes{-113}, errors()) << in;
  }
  registerStatus();
  // *ESE keeps only the low eight bits: 300 is 256 + 44, so the enable becomes 44. *SRE 3 fits and
  // is stored as given.
  EXPECT_EQ("44;3\n", send("*ESE 300;*ESE?;*SRE 3;*SRE?\n"));
  EXPECT_EQ(44, registers.standardEvent.enable);
  EXPECT_EQ(3, registers.serviceRequestEnable);
  // 0x21 is 33; the second query in the same message sees the same value.
  registers.standardEvent.condition = 0x21;
  EXPECT_EQ("33;33\n", send("*ESR?;*ESR?\n")) << "reading does not clear it";
  registers.operation.condition = 0xFFFF;
  EXPECT_EQ("0\n", send("*STB?\n"));
  EXPECT_EQ(Codes{}, errors());
  // A non-numeric parameter raises some error, which the test does not pin, and leaves the enable
  // as it was.
  EXPECT_EQ("", send("*ESE X\n"));
  EXPECT_NE(Codes{}, errors());
  EXPECT_EQ(44, registers.standardEvent.enable);
  EXPECT_EQ("", send("*STB? 1\n"));
  EXPECT_EQ(Codes{-108}, errors());
}

TEST_F(Common, OperationCompleteAnswersOneAndCallsItsEntry) {
  // The entry's result is dropped: the query answers 1 even though the entry returns -200.
  Device_opc = [](Device*) { return ++opcCalls, -200; };  // its result is not used
  EXPECT_EQ("1\n", send("*OPC?\n"));
  EXPECT_EQ(1, opcCalls);
  // A parameter after *OPC? gives -108 and no answer.
  EXPECT_EQ("", send("*OPC? 1\n"));
  EXPECT_EQ(2, opcCalls) << "called also when the parameter check failed";
  EXPECT_EQ(Codes{-108}, errors());
  // The command form answers nothing, raises nothing and does not call the entry.
  EXPECT_EQ("", send("*OPC\n"));
  EXPECT_EQ(2, opcCalls);
  EXPECT_EQ(Codes{}, errors());
}

TEST_F(Common, ResetResetsTheMeasurementSettingsAndPushesOnlyWithTheDeviceReset) {
  EXPECT_EQ("", send("*RST\n"));
  EXPECT_EQ(Codes{}, errors()) << "nothing registered: nothing to reset";
  // The measurement-settings reset is the only entry *RST calls here; its result becomes the
  // queued error, while nothing goes to the panel until Device_reset is also registered.
  Automeasure_config_reset = [](Device*) { return ++resetCalls, resetResult; };
  send("*RST\n");
  EXPECT_EQ(1, resetCalls);
  EXPECT_TRUE(panelLines.empty());
  resetResult = -224;
  send("*RST\n");
  EXPECT_EQ(Codes{-224}, errors());

  resetResult = 0;
  // Once the device reset is registered, *RST also sends the reset, the settings and an
  // operation-complete line to the panel.
  Device_reset = [](Device*) { return 0; };
  send("*RST\n");
  EXPECT_EQ((Strings{"*RST", "<settings>", "*OPC"}), panelLines);
  panelLines.clear();
  // A failing measurement reset still lets "*OPC" reach the panel, but the "*RST" and settings
  // lines are dropped.
  resetResult = -224;
  send("*RST\n");
  EXPECT_EQ(Strings{"*OPC"}, panelLines);
  EXPECT_EQ(Codes{-224}, errors());
}

TEST_F(Common, ResetFromThePanelIsNotEchoedBack) {
  Device_reset = [](Device*) { return 0; };
  // A command arriving on the panel's own link still pushes the settings and "*OPC", but not the
  // "*RST" line that started it.
  open(&link_hc, 256);
  send("*RST\n");
  EXPECT_EQ((Strings{"<settings>", "*OPC"}), panelLines);
}

// What a settings command changed: "store n" (file n rewritten), "delete n"
// (file n gone), "recall n" (*ESE came back as n from file n).
class CommonSettings : public Common {
 protected:
  // Spans the whole accepted range, 0 to 999, so the cases can show that 1000 and above never
  // reach a file.
  static constexpr int kNumbers[] = {0, 3, 5, 7, 12, 999};
  // Fits in the eight bits *ESE keeps and matches no file number, so any recall shows up as a
  // changed enable.
  static constexpr int kUntouched = 200;
  void SetUp() override {
    Common::SetUp();
    registerStatus();
    // A store writes out the commands this list names, so a stored file differs from content(n)
    // and effects() reports "store n".
    Device_getStoredScpiParameters = [](Device*) -> const char* { return "*ESE\n"; };
  }
  static std::string file(int n) { return "/velmora/cust/sav" + std::to_string(n); }
  static std::string content(int n) { return "*ESE " + std::to_string(n) + "\n"; }
  // Called before every case: it rewrites all files and the enable, so effects() reports only what
  // that one case changed.
  void prepare() {
    for (int n : kNumbers) root.write(file(n), content(n));
    registers.standardEvent.enable = kUntouched;
  }
  // Reports deletes and stores in kNumbers order, then at most one recall, which is read from the
  // enable.
  Strings effects() {
    Strings seen;
    for (int n : kNumbers) {
      if (!root.exists(file(n)))
        seen.push_back("delete " + std::to_string(n));
      else if (root.read(file(n)) != content(n))
        seen.push_back("store " + std::to_string(n));
    }
    if (registers.standardEvent.enable != kUntouched)
      seen.push_back("recall " + std::to_string(registers.standardEvent.enable));
    return seen;
  }
};

TEST_F(CommonSettings, SettingsNumbersComeFromTheSuffixOrTheParameter) {
  char word[] = "X";
  int unused = 0;
  // The error code the converter raises for a non-number is taken from the converter itself; it
  // must be non-zero so that the "*SAV X" case really expects an error.
  const int notANumber = scpi_str2int(word, &unused);
  ASSERT_NE(0, notANumber);
  struct Case {
    const char* in;
    Strings effects;
    Codes codes;
  } cases[] = {
      {"*SAV5", {"store 5"}, {}},
      {"*sav 7", {"store 7"}, {}},
      {"*SAV0", {"store 0"}, {}},
      {"*SAV999", {"store 999"}, {}},
      {"*SAV1000", {}, {-113}},
      {"*SAV 1000", {}, {-113}},
      {"*SAV5 7", {}, {-108}},
      {"*SAV -5", {}, {-113}},
      {"*SAV 1,2", {}, {-108}},
      {"*SAV X", {}, {notANumber}},
      {"*SDS3", {"delete 3"}, {}},
      {"*SDS -5", {}, {-113}},
      {"*SDS1000", {}, {-113}},
      {"*RCL5", {"recall 5"}, {}},
      {"*RCL 12", {"recall 12"}, {}},
      {"*RCL1000", {}, {-113}},
      {"*RCL 1000", {}, {-113}},
      {"*RCL 99999999999", {}, {-113}},
      {"*RCL5 1", {}, {-108}},
  };
  // The number comes from a suffix or a parameter, never both (-108). More than one parameter also
  // gives -108, and numbers outside 0 to 999, including negatives and values too long for an int,
  // give -113.
  for (const Case& c : cases) {
    prepare();
    EXPECT_EQ("", send(std::string(c.in) + "\n")) << c.in;
    EXPECT_EQ(c.effects, effects()) << c.in;
    EXPECT_EQ(c.codes, errors()) << c.in;
  }
  // The refused numbers must not leave a file behind, even one named with the raw text.
  EXPECT_FALSE(root.exists("/velmora/cust/sav1000"));
  EXPECT_FALSE(root.exists("/velmora/cust/sav-5"));
}

TEST_F(CommonSettings, RecallResetsFirstAndTellsThePanel) {
  // Counts device resets and returns resetResult, so the test can make the reset in front of the
  // recall fail.
  Device_reset = [](Device*) { return ++resetCalls, resetResult; };
  prepare();
  root.write(file(4), content(4));
  send("*RCL4\n");
  EXPECT_EQ(1, resetCalls);
  EXPECT_EQ(Strings{"recall 4"}, effects());
  EXPECT_EQ((Strings{"*RST", "<settings>", "*OPC"}), panelLines);

  panelLines.clear();
  prepare();
  // A failing reset stops the recall: the file stays unread, only "*OPC" reaches the panel, and
  // the reset's code is queued.
  resetResult = -240;
  send("*RCL4\n");
  EXPECT_EQ(Strings{}, effects()) << "no recall after a failed reset";
  EXPECT_EQ(Strings{"*OPC"}, panelLines);
  EXPECT_EQ(Codes{-240}, errors());
}

// The recall's unregistered call is made, yet the file's own units start and
// end their count afresh: the recall's tail has nothing left to report.
TEST_F(CommonSettings, RecallWithTheDefaultDeviceResetLeavesTheCountToTheFilesUnits) {
  prepare();
  root.write(file(4), content(4));
  // Debug output on target 0 goes to stdout, where CaptureStdout can read it.
  debugEnabled = 1;
  debugTarget = 0;
  testing::internal::CaptureStdout();
  send("*RCL4\n");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(Strings{"recall 4"}, effects()) << "the default entry answers 0";
  EXPECT_EQ(Codes{}, errors());
  // The per-call message appears, but the per-command summary for <*RCL4> does not.
  EXPECT_NE(std::string::npos, out.find("Calling an unregistered device function")) << out;
  EXPECT_EQ(std::string::npos, out.find("unregistered device function calls on command <*RCL4>")) << out;
}

TEST_F(Common, TriggerAndSelfTest) {
  // With no trigger entry registered, *TRG does nothing and raises nothing.
  send("*TRG\n");
  EXPECT_EQ(Codes{}, errors());
  // The trigger entry's result becomes the queued error.
  Device_triggerImmediate = [](Device*) { return ++triggerCalls, -241; };
  send("*TRG\n");
  EXPECT_EQ(1, triggerCalls);
  EXPECT_EQ(Codes{-241}, errors());

  // With no self-test entry, the query answers 0.
  EXPECT_EQ("0\n", send("*TST?\n"));
  Device_selftest = [](Device*) { return selftestResult; };
  struct Case {
    int result;
    const char* answer;
  } cases[] = {{0, "0\n"}, {65535, "-1\n"}, {0x12345, "9029\n"}, {-5, "-5\n"}};
  for (const Case& c : cases) {
    selftestResult = c.result;
    EXPECT_EQ(c.answer, send("*TST?\n")) << c.result;
  }
  // Every answer also goes to the panel, including the first one from the unregistered entry: five
  // lines in all.
  EXPECT_EQ((Strings{"*TST 0", "*TST 0", "*TST -1", "*TST 9029", "*TST -5"}), panelLines);
}

// Longer than the room of a small link: the rest is carried, not refused.
TEST_F(Common, AnIdentificationLongerThanItsRoomArrivesWhole) {
  // The link gets a room of only 32, while the identification is longer; the checks below show
  // that the whole line still arrives, ending with a single newline.
  open(nullptr, 32);
  const std::string id = send("*IDN?\n");
  EXPECT_EQ(0u, id.find("Korvath Measurement Corporation,")) << id;
  // Maker, model, serial number and version: all four fields, one newline.
  EXPECT_EQ(3, std::count(id.begin(), id.end(), ',')) << id;
  EXPECT_EQ(id.size() - 1, id.find('\n')) << id;
  EXPECT_GT(id.size(), 32u + 1u) << id;
  EXPECT_EQ(Codes{}, errors());
}

TEST_F(Common, IdentificationQueryIsNoLinkActivity) {
  // Only the vxiA link counts activity, so the test opens it before sending.
  open(&link_vxiA);
  struct Case {
    const char* in;
    int activity;
  } cases[] = {{"*IDN?\n", 0}, {"*IDN\n", 5}, {"*OPT?\n", 5}, {"XYZ\n", 5}, {"\n", 0}, {";\n", 0}, {"CSB\n", 0}};
  for (const Case& c : cases) {
    vxiALinkActivity = 0;
    send(c.in);
    EXPECT_EQ(c.activity, vxiALinkActivity) << c.in;
  }
}

}  // namespace
