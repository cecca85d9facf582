// The lower-case service words through the executor with the daemon's own
// tree: each word reaches exactly its entry with its value, and the file
// words move files only for the socket link.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "foundation/device_fptrs.h"
#include "remote/scpi_link.h"
#include "remote/vlsocket.h"
#include "tests/scpi_tree/tree_fakes.h"
#include "tests/scpi_tree/tree_link.h"
#include "tests/support/entry_overrides.h"

using Strings = std::vector<std::string>;

namespace {

// Entry calls in the order they were made; SetUp and each case clear it.
Strings calls;

void record(const std::string& what) { calls.push_back(what); }

class Legacy : public TreeTest {
 protected:
  void SetUp() override {
    TreeTest::SetUp();
    calls.clear();
  }
  // Every entry the words use, recording; isRfEnabled true.
  void recordAll() {
    // The unary plus turns each lambda without captures into a plain function pointer of the
    // entry's type for set.
    e.set(Device_getAlcAdc, +[](Device*) { return record("getAlcAdc"), 7; });
    e.set(Device_setAlcDac, +[](Device*, int v) { return record("setAlcDac " + std::to_string(v)), -222; });
    e.set(Device_setAlcDac16, +[](Device*, int v) { return record("setAlcDac16 " + std::to_string(v)), -222; });
    e.set(Device_getAlcDac, +[](Device*) { return record("getAlcDac"), 9; });
    e.set(Device_isRfEnabled, +[](Device*) { return record("isRfEnabled"), 1; });
    e.set(Device_getContTemperature, +[](Device*) { return record("getContTemperature"), 41.25f; });
    e.set(Device_setTotalStepAttenuation,
          +[](Device*, int v) { return record("setTotalStepAttenuation " + std::to_string(v)), -222; });
    e.set(Device_setEattStage, +[](Device*, int v) { return record("setEattStage " + std::to_string(v)), -222; });
    e.set(Device_getEattStage, +[](Device*) { return record("getEattStage"), 4u; });
    e.set(Device_enableAutoAttenuation, +[](Device*) { return record("enableAutoAttenuation"), -222; });
    e.set(Device_disableAutoAttenuation, +[](Device*) { return record("disableAutoAttenuation"), -222; });
    e.set(Device_setStepAttenuation, +[](Device*, int a, int b) {
      return record("setStepAttenuation " + std::to_string(a) + " " + std::to_string(b)), 0;
    });
    // The same path that LegacyFiles writes, so flutrd reads that file.
    e.set(Device_getSynthesizerLutFilename, +[](Device*) { return record("getSynthesizerLutFilename"), "/velmora/dev/lut.csv"; });
    e.set(Device_loadCalibrationData, +[](Device*) { return record("loadCalibrationData"), 0; });
  }
  EntryOverrides e;
};

// unit carries no newline; the loops append one before sending.
struct Case {
  const char* unit;
  Strings calls;
  const char* answer;
  std::vector<int> errors;
};

TEST_F(Legacy, EachWordReachesItsEntryWithItsValue) {
  recordAll();
  // Numbers are read up to the first character that is not a digit ("-12abc" gives -12, "+15x"
  // gives 15), and a leading space is skipped. alccorr and fp call no entry and answer nothing.
  // Any non-zero taeauto value enables, and 0 disables. In tax, the second number -5 becomes 0 and
  // a third number is ignored.
  const Case cases[] = {
      {"alcadc/", {"getAlcAdc"}, "7\n", {}},
      {"alccorr=12", {}, "", {}},
      {"alcdac=-12abc", {"setAlcDac -12"}, "", {}},
      {"alcdac16= 300", {"setAlcDac16 300"}, "", {}},
      {"alcdac/", {"getAlcDac"}, "9\n", {}},
      {"fmpmset/", {}, "LFO DAC: 0, FM/PM DAC: 0\n", {}},
      {"fp=1", {}, "", {}},
      {"mrf/", {"isRfEnabled"}, "rf on\n", {}},
      {"mt/", {"getContTemperature"}, "temp_celsius=41.2500/\n", {}},
      {"ta=+15x", {"setTotalStepAttenuation 15"}, "", {}},
      {"tae=3", {"setEattStage 3"}, "", {}},
      {"tae/", {"getEattStage"}, "4\n", {}},
      {"taeauto=2", {"enableAutoAttenuation"}, "", {}},
      {"taeauto=0", {"disableAutoAttenuation"}, "", {}},
      {"tax=10?-5?3", {"setStepAttenuation 10 0"}, "", {}},
      // The file words on a link that is not the socket's: refused, nothing asked.
      {"flutrd/", {}, "", {-113}},
      {"flutwr/", {}, "", {-113}},
      {"tcg/", {}, "", {-113}},
      {"tcs/", {}, "", {-113}},
  };
  for (const Case& c : cases) {
    calls.clear();
    EXPECT_EQ(c.answer, send(std::string(c.unit) + "\n")) << c.unit;
    EXPECT_EQ(c.calls, calls) << c.unit;
    EXPECT_EQ(c.errors, errors()) << c.unit;
  }
}

TEST_F(Legacy, WordsMatchOnlyAtTheVeryStartOfTheUnitInAnyCase) {
  recordAll();
  // Words match in any case but only at the very first character, and only when "/" ends the unit
  // for query words. An empty or non-numeric value after "=" is read as 0.
  const Case cases[] = {
      {"ALCADC/", {"getAlcAdc"}, "7\n", {}},
      {"Mrf/", {"isRfEnabled"}, "rf on\n", {}},
      {" alcadc/", {}, "", {-113}},
      {"alcadc/:x", {}, "", {-113}},
      {"alcadc", {}, "", {-113}},
      {"ta=", {"setTotalStepAttenuation 0"}, "", {}},
      {"ta=  -7", {"setTotalStepAttenuation -7"}, "", {}},
      {"ta=abc", {"setTotalStepAttenuation 0"}, "", {}},
  };
  for (const Case& c : cases) {
    calls.clear();
    EXPECT_EQ(c.answer, send(std::string(c.unit) + "\n")) << c.unit;
    EXPECT_EQ(c.calls, calls) << c.unit;
    EXPECT_EQ(c.errors, errors()) << c.unit;
  }
}

// The unregistered entries answer 0 through the default entry.
TEST_F(Legacy, UnregisteredEntriesAnswerZero) {
  // The default entries answer 0, which the mrf word turns into "rf off".
  EXPECT_EQ("0\n", send("alcadc/\n"));
  EXPECT_EQ("0\n", send("tae/\n"));
  EXPECT_EQ("rf off\n", send("mrf/\n"));
  EXPECT_TRUE(errors().empty());
}

TEST_F(Legacy, TaxTakesOneTwoOrThreeNumbersAndFallsBackToTheTotalAttenuation) {
  recordAll();
  open();
  link->flags |= SCPI_LINK_FLAG_QUERY_ECHO;  // an empty query would answer a bare newline
  // A negative first number becomes 0, a missing second number is 0, and a third number is
  // dropped.
  const Case withStep[] = {
      {"tax=5", {"setStepAttenuation 5 0"}, "", {}},
      {"tax=5?6", {"setStepAttenuation 5 6"}, "", {}},
      {"tax=-1?6?9", {"setStepAttenuation 0 6"}, "", {}},
      {"tax=", {"setStepAttenuation 0 0"}, "", {}},
  };
  for (const Case& c : withStep) {
    calls.clear();
    EXPECT_EQ(c.answer, send(std::string(c.unit) + "\n")) << c.unit;
    EXPECT_EQ(c.calls, calls) << c.unit;
    EXPECT_EQ(c.errors, errors()) << c.unit;
  }
  // Without the step entry the total one takes the first number and its
  // result is the error.
  e.set(Device_setStepAttenuation, &device_fptrs_detail::Unregistered<int(Device*, int, int)>::call);
  calls.clear();
  EXPECT_EQ("", send("tax=8?2\n"));
  EXPECT_EQ(Strings{"setTotalStepAttenuation 8"}, calls);
  EXPECT_EQ(std::vector<int>{-222}, errors());
}

// A socket pair stands for the socket server's current client.
class LegacyFiles : public Legacy {
 protected:
  // The daemon's global socket state is saved and then replaced: every client slot is emptied,
  // pair[0] sits in slot 0 as the active client, and there is no listening socket.
  void SetUp() override {
    Legacy::SetUp();
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, pair));
    saved = vlsocket;
    for (int& c : vlsocket.clients) c = -1;
    vlsocket.clients[0] = pair[0];
    vlsocket.activeSlot = 0;
    vlsocket.listenSocket = -1;
  }
  // The global is restored before the pair is closed, so no later test sees these descriptors.
  void TearDown() override {
    vlsocket = saved;
    close(pair[0]);
    close(pair[1]);
    Legacy::TearDown();
  }
  // What arrived at the client so far.
  std::string arrived() {
    std::string s;
    char buf[256];
    ssize_t n;
    while ((n = recv(pair[1], buf, sizeof buf, MSG_DONTWAIT)) > 0) s.append(buf, static_cast<size_t>(n));
    return s;
  }
  // pair[0] is the daemon's end, in the client slot; pair[1] is the tool's end, which the tests
  // read and write.
  int pair[2] = {-1, -1};
  Vlsocket saved{};
};

TEST_F(LegacyFiles, SendWordsSendOnlyForTheSocketLink) {
  recordAll();
  root.write("/velmora/dev/calibration.csv", "33001;1\n");
  root.write("/velmora/dev/lut.csv", "1,2\n");
  open();
  // On a link other than the socket's, both words are refused with -113, nothing is sent and no
  // entry is asked.
  EXPECT_EQ("", send("tcg/\n"));
  EXPECT_EQ("", send("flutrd/\n"));
  EXPECT_EQ((std::vector<int>{-113, -113}), errors());
  EXPECT_EQ("", arrived());
  EXPECT_TRUE(calls.empty());

  open(&link_socket);
  EXPECT_EQ("", send("tcg/\n"));
  // tcg sends the calibration file followed by "/" and a newline, and asks no entry for it.
  EXPECT_EQ("33001;1/\n", arrived());
  EXPECT_EQ("", send("flutrd/\n"));
  // flutrd asks the entry for the table's file name; it is the only entry call in this test.
  EXPECT_EQ("1,2/\n", arrived());
  EXPECT_TRUE(errors().empty());
  EXPECT_EQ(Strings{"getSynthesizerLutFilename"}, calls);
}

// Without a table name the tool's lines are still taken and acknowledged,
// kept nowhere, and the word fails: nothing is reported as updated, and no
// line of the table reaches the command parser.
TEST_F(LegacyFiles, TableUploadWithoutANameIsTakenAndRefused) {
  // Recorded only to show that no table is ever loaded when the name is missing.
  e.set(Device_loadSynthesizerLut, +[](Device*, int*) { return record("loadSynthesizerLut"), 0; });
  // Static so that the lambda without captures can read the name each round sets.
  static const char* name = nullptr;
  e.set(Device_getSynthesizerLutFilename, +[](Device*) { return name; });
  open(&link_socket);
  // Both a null name and an empty name must behave the same.
  for (const char* given : {static_cast<const char*>(nullptr), ""}) {
    SCOPED_TRACE(given ? "empty name" : "no name");
    name = given;
    calls.clear();
    const std::string table = "1;2\n3;4/";
    // The table is written from the tool's end before the word runs, so it is already waiting in
    // the socket when flutwr reads.
    ASSERT_EQ(static_cast<ssize_t>(table.size()), ::send(pair[1], table.data(), table.size(), 0));
    EXPECT_EQ("", send("flutwr/\n"));
    // Each taken table is acknowledged to the tool with "/" and a newline.
    EXPECT_EQ("/\n", arrived());
    EXPECT_EQ(std::vector<int>{-200}, errors());
    EXPECT_TRUE(calls.empty());
    char left = 0;
    // Nothing is left unread on the daemon's end: flutwr consumed the table, so none of its lines
    // reaches the command parser.
    EXPECT_EQ(-1, ::recv(pair[0], &left, 1, MSG_DONTWAIT)) << "the table was left to the parser";
  }
}

}  // namespace
