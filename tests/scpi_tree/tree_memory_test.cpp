// The MEMory, OUTPut and DISPlay rows through the real command tree with
// recording entries: the forms reach their entries with their channel and
// stage, the blocks leave byte for byte, client names never leave the user
// folders, and the list-file callbacks queue what their entries say.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/hcupdate.h"
#include "platform/shell.h"
#include "scpi_tree/tree_memory_callbacks.h"
#include "tests/scpi_tree/source_stubs.h"

namespace {

// Predicates true, getters 42, the rest done.
int intAnswer(const std::string& name) {
  if (startsWord(name, "is")) return 1;
  return name.rfind("get", 0) == 0 ? 42 : 0;
}
using Answers = PlainAnswers<intAnswer>;

const StubEntry kStubs[] = {
    STUB_ANSWERED(Answers, Device_isRfEnabled),
    STUB_ANSWERED(Answers, Device_enableRf),
    STUB_ANSWERED(Answers, Device_disableRf),
    STUB_ANSWERED(Answers, Device_getPhaseNoiseFdBufferSize),
    STUB_ANSWERED(Answers, Device_getFNSize),
};

std::string le32(uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s += char((v >> (8 * i)) & 0xFF);
  return s;
}
// A send without IEEE header: the engine's binary framing without header words.
std::string raw(const std::string& data) { return le32(0) + le32(uint32_t(data.size())) + data; }
std::string ieee(const std::string& data) {
  const std::string n = std::to_string(data.size());
  return "#" + std::to_string(n.size()) + n + data;
}

// The board's buffers as the fixture fills them: stage s of channel A holds
// 2(s+1) bytes of 'a'+s, of channel B of 'A'+s; stage 3 of A has no buffer.
std::string filtered(int channel, int stage) {
  if (channel == 0 && stage == 3) return {};
  return std::string(size_t(2 * (stage + 1)), char((channel ? 'A' : 'a') + stage));
}
std::string fdBuffer(int stage) { return "fd" + std::to_string(stage); }

// The test pattern from its decimal texts, independent of the table.
std::string patternBytes() {
  std::string bytes;
  for (int r = 0; r < 5; ++r)
    for (int c = 1; c <= 11; ++c) {
      const float f = std::strtof((std::to_string(c) + "." + std::to_string(r)).c_str(), nullptr);
      bytes.append(reinterpret_cast<const char*>(&f), sizeof f);
    }
  return bytes;
}

// Shell stand-in: every line recorded (the memory leaves must run none).
int fakeShell(const char* line) {
  calls.push_back(std::string("shell ") + line);
  return 0;
}
int fakeExec(const char* const argv[]) {
  calls.push_back(std::string("exec ") + argv[0]);
  return 0;
}

class Memory : public SourceGroups {
 protected:
  void SetUp() override {
    SourceGroups::SetUp();
    root.write("/media/ram/.keep", "");
    previousRunner = shell_set_runner(fakeShell);
    previousExec = shell_set_exec_runner(fakeExec);
  }
  void TearDown() override {
    shell_set_runner(previousRunner);
    shell_set_exec_runner(previousExec);
    SourceGroups::TearDown();
  }
  void stubBoard() {
    stub(kStubs);
    entries.set(Device_getPhaseNoiseFdBuffer, +[](Device*, int stage, void** data, int* result) {
      calls.push_back("getPhaseNoiseFdBuffer " + show(stage));
      static std::string kept;
      kept = fdBuffer(stage);
      *data = kept.data();
      if (result) *result = 0;
      return int(kept.size());
    });
    entries.set(Device_getPhaseNoiseFbuffer, +[](Device*, int channel, int stage, void** data) {
      calls.push_back("getPhaseNoiseFbuffer " + show(channel) + " " + show(stage));
      // Each stage in its own place: the fragments point into all six.
      static std::string kept[2][6];
      if (stage < 0 || stage > 5) return 0;
      kept[channel][stage] = filtered(channel, stage);
      *data = kept[channel][stage].empty() ? nullptr : kept[channel][stage].data();
      return int(kept[channel][stage].size());
    });
  }
  shell_runner_fn previousRunner = nullptr;
  shell_exec_fn previousExec = nullptr;
};

// Every row of the tables once, with this build's registrations: the list and
// flatness entries and the generator options unregistered, the RF and the
// sampling-board entries recorded.
TEST_F(Memory, EveryRowWithThisBuildsRegistrations) {
  stubBoard();
  std::string sixA, lengthsA, sixB, lengthsB;
  for (int s = 0; s < 6; ++s) {
    sixA += filtered(0, s), lengthsA += le32(uint32_t(filtered(0, s).size()));
    sixB += filtered(1, s), lengthsB += le32(uint32_t(filtered(1, s).size()));
  }
  // Fragment framing: LE32 H, the word 1 and the six lengths, LE32 total, data.
  const std::string framedA = le32(28) + le32(1) + lengthsA + le32(uint32_t(sixA.size())) + sixA;
  const std::string framedB = le32(28) + le32(1) + lengthsB + le32(uint32_t(sixB.size())) + sixB;
  Strings stagesA, stagesB;
  for (int s = 0; s < 6; ++s) {
    stagesA.push_back("getPhaseNoiseFbuffer 0 " + std::to_string(s));
    stagesB.push_back("getPhaseNoiseFbuffer 1 " + std::to_string(s));
  }
  run({
      {"MEM:FILE:CORR:FLAT:DATA? \"f1\"", {}, "", {-113}},
      {"MEM:FILE:CORR:FLAT:DATA \"f1\",#10", {}, "", {-113}},
      {"MEM:FILE:CORR:FLAT:DEL ALL", {}, "", {-113}},
      {"MEM:FILE:CORR:FLAT:LOAD \"f1\"", {}, "", {-113}},
      {"MEM:FILE:CORR:FLAT:PEEK? \"f1\"", {}, "", {-113}},
      {"MEM:FILE:CORR:FLAT:READ? \"f1\"", {}, "", {-113}},
      {"MEM:FILE:CORR:FLAT:STOR \"f1\"", {}, "", {-113}},
      {"MEM:FILE:CORR:FLAT:WRIT \"f1\"", {}, "", {-113}},
      // In process: no shell line carries the root's path.
      {"MEM:FILE:DEL:ALL", {}},
      // The list names call their entries without the test: a setting is
      // done, a query has no name to answer.
      {"MEM:FILE:LIST \"l1\"", {}},
      {"MEM:FILE:LIST?", {}, "", {-113}},
      {"MEM:FILE:LIST? NEXT", {}, "", {-113}},
      {"MEM:FILE:LIST? PREV", {}, "", {-113}},
      {"MEM:FILE:LIST? FIRST", {}, "", {-113}},
      {"MEM:FILE:LIST? LAST", {}, "", {-113}},
      {"MEM:FILE:LIST:DATA? \"l1\"", {}, "", {-113}},
      {"MEM:FILE:LIST:DATA \"l1\",#10", {}, "", {-113}},
      {"MEM:FILE:LIST:DEL ALL", {}, "", {-113}},
      {"MEM:FILE:LIST:LOAD \"l1\"", {}, "", {-113}},
      {"MEM:FILE:LIST:LOAD?", {}, "", {-113}},
      {"MEM:FILE:LIST:PEEK? \"l1\"", {}, "", {-113}},
      {"MEM:FILE:LIST:READ?", {}, "", {-113}},
      {"MEM:FILE:LIST:STOR \"l1\"", {}, "", {-113}},
      {"MEM:FILE:LIST:WRIT \"l1\"", {}, "", {-113}},
      {"MEM:RAM:FD3:READ?", {"getPhaseNoiseFdBuffer 3"}, raw(fdBuffer(3))},
      {"MEM:RAM:FD7:SIZE?", {"getPhaseNoiseFdBufferSize 7"}, "42\n"},
      {"MEM:RAM:FNA:READ?", stagesA, framedA},
      {"MEM:RAM:FNA2:READ?", {"getPhaseNoiseFbuffer 0 2"}, raw(filtered(0, 2))},
      {"MEM:RAM:FNA4:SIZE?", {"getFNSize 4"}, "42\n"},
      {"MEM:RAM:FNA1:SAMP?", {}, "0\n"},
      {"MEM:RAM:FNB:READ?", stagesB, framedB},
      {"MEM:RAM:FNB5:READ?", {"getPhaseNoiseFbuffer 1 5"}, raw(filtered(1, 5))},
      {"MEM:RAM:FNB0:SIZE?", {"getFNSize 0"}, "42\n"},
      {"MEM:RAM:FNB2:SAMPLES?", {}, "0\n"},
      {"MEM:RAM:TEST:DATA?", {}, ieee(patternBytes())},
      {"MEM:RAM:TEST:READ?", {}, raw(patternBytes())},
      {"OUTP ON", {"enableRf"}, "", {}, {"rfOutputState"}},
      {"OUTP1:STAT OFF", {"disableRf"}, "", {}, {"rfOutputState"}},
      {"OUTP?", {"isRfEnabled"}, "1\n"},
      {"OUTP:STAT MAYBE", {}, "", {-224}},
      {"OUTP:BLAN ON", {}, "", {-113}},
      {"OUTP:BLAN:STAT?", {}, "", {-113}},
      {"OUTP:OFF:MODE QUIC", {}, "", {-113}},
      {"OUTP:OFF:MODE?", {}, "", {-113}},
      {"OUTP:PROT ON", {}, "", {-113}},
      {"OUTP:PROT?", {}, "", {-113}},
      // The recording sink stands in for a connected panel.
      {"DISP:ENAB OFF", {}, "", {}, {"disableDisplay"}},
      {"DISP:ENAB?", {}, "0\n", {}, {"isDisplayEnabled"}},
  });
}

// Without the index entries only no suffix or 1 passes the root keyword; a
// refused suffix reaches no entry.
TEST_F(Memory, SuffixOfTheRootKeywords) {
  stubBoard();
  const std::string pattern = ieee(patternBytes());
  run({
      {"MEM:RAM:TEST:DATA?", {}, pattern},
      {"MEM1:RAM:TEST:DATA?", {}, pattern},
      {"MEM2:RAM:TEST:DATA?", {}, "", {-113}},
      {"MEM0:RAM:FD1:SIZE?", {}, "", {-113}},
      {"OUTP1 ON", {"enableRf"}, "", {}, {"rfOutputState"}},
      {"OUTP2 ON", {}, "", {-113}},
      {"OUTP2:STAT?", {}, "", {-113}},
  });
  // A registered index entry decides instead, with the suffix as given.
  entries.set(Device_setMemoryIndex, +[](Device*, int n) {
    calls.push_back("setMemoryIndex " + show(n));
    return n == 3 ? -222 : 0;
  });
  entries.set(Device_setOutputIndex, +[](Device*, int n) {
    calls.push_back("setOutputIndex " + show(n));
    return 0;
  });
  run({
      {"MEM2:RAM:TEST:DATA?", {"setMemoryIndex 2"}, pattern},
      {"MEM3:RAM:TEST:DATA?", {"setMemoryIndex 3"}, "", {-222}},
      {"OUTP2 ON", {"setOutputIndex 2", "enableRf"}, "", {}, {"rfOutputState"}},
  });
}

// A setting from the panel's own link is not pushed back; a failed one is
// pushed by no link.
TEST_F(Memory, OutputStateIsPushedOnlyAfterAGoodSettingFromElsewhere) {
  stubBoard();
  entries.set(Device_enableRf, +[](Device*) { return calls.push_back("enableRf"), -241; });
  run({{"OUTP ON", {"enableRf"}, "", {-241}}});
  open(&link_hc);
  run({{"OUTP OFF", {"disableRf"}}});
}

// The list and flatness entries registered: each form reaches exactly its
// entry with the name, ALL as "*", and answers what the entry gives.
std::string nameText(const char* n) { return n ? std::string("'") + n + "'" : "(current)"; }

// Stubs taking a name or path (null: the current list), recorded by name.
int storeList(Device*, const char* n) { return calls.push_back("storeList " + nameText(n)), 0; }
int loadList(Device*, const char* n) { return calls.push_back("loadList " + nameText(n)), 0; }
int deleteList(Device*, const char* n) { return calls.push_back("deleteList " + nameText(n)), 0; }
int verifyList(Device*, const char* n) { return calls.push_back("verifyList " + nameText(n)), -222; }
int isRamList(Device*, const char* n) {
  calls.push_back("isRamList " + nameText(n));
  return n && std::strstr(n, "ram") != nullptr;
}
int peekList(Device*, const char* n, unsigned* out) {
  calls.push_back("peekList " + nameText(n));
  *out = 3000000000u;
  return 0;
}
// The name entries answer their own short name.
template <const char* Name>
int listName(Device*, char* out) {
  std::strcpy(out, Name);
  calls.push_back(Name);
  return 0;
}
constexpr char kCurrent[] = "current", kLoaded[] = "loaded", kNext[] = "next", kPrev[] = "prev",
               kFirst[] = "first", kLast[] = "last";
int listPath(Device*, const char* n, char* path, size_t size) {
  calls.push_back("getListAbsolutePath " + nameText(n));
  std::snprintf(path, size, "/velmora/cust/list/%s", n ? n : "current");
  return 0;
}
int setListName(Device*, const char* n) { return calls.push_back("setCurrentListName " + nameText(n)), 0; }
int flatnessStore(Device*, const char* n) { return calls.push_back("flatnessStore " + nameText(n)), 0; }
int flatnessLoad(Device*, const char* n) { return calls.push_back("flatnessLoad " + nameText(n)), -230; }
int flatnessDelete(Device*, const char* n) { return calls.push_back("flatnessDelete " + nameText(n)), 0; }
int flatnessPeek(Device*, const char* n, unsigned* out) {
  calls.push_back("flatnessPeek " + nameText(n));
  *out = 7;
  return 0;
}
int flatnessPath(Device*, const char* n, char* path, size_t size) {
  calls.push_back("getFlatnessAbsolutePath " + nameText(n));
  std::snprintf(path, size, "/velmora/cust/flatness/%s", n);
  return 0;
}

class MemoryFiles : public Memory {
 protected:
  void registerFiles() {
    entries.set(Device_storeList, storeList);
    entries.set(Device_loadList, loadList);
    entries.set(Device_deleteList, deleteList);
    entries.set(Device_verifyList, verifyList);
    entries.set(Device_isRamList, isRamList);
    entries.set(Device_peekList, peekList);
    entries.set(Device_getLoadedListName, listName<kLoaded>);
    entries.set(Device_getCurrentListName, listName<kCurrent>);
    entries.set(Device_setCurrentListName, setListName);
    entries.set(Device_getNextListName, listName<kNext>);
    entries.set(Device_getPrevListName, listName<kPrev>);
    entries.set(Device_getFirstListName, listName<kFirst>);
    entries.set(Device_getLastListName, listName<kLast>);
    entries.set(Device_getListAbsolutePath, listPath);
    entries.set(Device_flatnessStore, flatnessStore);
    entries.set(Device_flatnessLoad, flatnessLoad);
    entries.set(Device_flatnessDelete, flatnessDelete);
    entries.set(Device_flatnessPeek, flatnessPeek);
    entries.set(Device_getFlatnessAbsolutePath, flatnessPath);
  }
};

TEST_F(MemoryFiles, FormsReachTheirEntriesWithTheName) {
  registerFiles();
  root.write("/velmora/cust/list/l1", "list one");
  root.write("/velmora/cust/list/current", "cur list");
  root.write("/velmora/cust/flatness/f1", "flat");
  run({
      {"MEM:FILE:CORR:FLAT:DATA? \"f1\"", {"getFlatnessAbsolutePath 'f1'"}, ieee("flat")},
      {"MEM:FILE:CORR:FLAT:READ? \"f1\"", {"getFlatnessAbsolutePath 'f1'"}, raw("flat")},
      {"MEM:FILE:CORR:FLAT:DEL ALL", {"flatnessDelete '*'"}},
      {"MEM:FILE:CORR:FLAT:DEL \"f1\"", {"flatnessDelete 'f1'"}},
      {"MEM:FILE:CORR:FLAT:LOAD \"f1\"", {"flatnessLoad 'f1'"}, "", {-230}},
      {"MEM:FILE:CORR:FLAT:PEEK? \"f1\"", {"flatnessPeek 'f1'"}, "7\n"},
      {"MEM:FILE:CORR:FLAT:STOR \"f1\"", {"flatnessStore 'f1'"}},
      {"MEM:FILE:LIST?", {"current"}, "\"current\"\n"},
      {"MEM:FILE:LIST? NEXT", {"next"}, "\"next\"\n"},
      {"MEM:FILE:LIST? PREVIOUS", {"prev"}, "\"prev\"\n"},
      {"MEM:FILE:LIST? FIRS", {"first"}, "\"first\"\n"},
      {"MEM:FILE:LIST? last", {"last"}, "\"last\"\n"},
      {"MEM:FILE:LIST? SIDEWAYS", {}, "", {-113}},
      {"MEM:FILE:LIST \"l1\"", {"setCurrentListName 'l1'"}},
      {"MEM:FILE:LIST \"../l1\"", {}, "", {-224}},
      {"MEM:FILE:LIST:DEL ALL", {"deleteList '*'"}},
      {"MEM:FILE:LIST:DEL \"l1\"", {"deleteList 'l1'"}},
      {"MEM:FILE:LIST:LOAD \"l1\"", {"loadList 'l1'"}},
      {"MEM:FILE:LIST:LOAD?", {"loaded"}, "\"loaded\"\n"},
      {"MEM:FILE:LIST:PEEK? \"l1\"", {"peekList 'l1'"}, "3000000000\n"},
      {"MEM:FILE:LIST:STOR \"l1\"", {"storeList 'l1'"}},
      // Sends: the named file as it stands; without a name the current list
      // is stored first. The completion removes the current transfer file.
      {"MEM:FILE:LIST:DATA? \"l1\"", {"getListAbsolutePath 'l1'", "deleteList (current)"}, ieee("list one")},
      {"MEM:FILE:LIST:READ?",
       {"getListAbsolutePath (current)", "storeList (current)", "deleteList (current)"},
       raw("cur list")},
      {"MEM:FILE:LIST:READ? \"\"",
       {"getListAbsolutePath (current)", "storeList (current)", "deleteList (current)"},
       raw("cur list")},
  });
}

// Receipts land in the file the path entry names; the list's completion loads
// a RAM list, verifies any other and queues that result, then removes the
// current transfer file. The flatness receipt has no completion.
TEST_F(MemoryFiles, ReceiptsLandInTheNamedFile) {
  registerFiles();
  root.write("/velmora/cust/list/.keep", "");
  root.write("/velmora/cust/flatness/.keep", "");
  const std::string ram = "/velmora/cust/list/ram1";
  const std::string l2 = "/velmora/cust/list/l2";
  run({
      {"MEM:FILE:LIST:DATA \"ram1\",#15hello",
       {"getListAbsolutePath 'ram1'", "isRamList '" + ram + "'", "loadList '" + ram + "'",
        "deleteList (current)"}},
      {"MEM:FILE:LIST:DATA \"l2\",#13abc",
       {"getListAbsolutePath 'l2'", "isRamList '" + l2 + "'", "verifyList '" + l2 + "'", "deleteList (current)"},
       "",
       {-222}},
      {"MEM:FILE:CORR:FLAT:DATA \"f2\",#14flat", {"getFlatnessAbsolutePath 'f2'"}},
  });
  EXPECT_EQ("hello", root.read(ram));
  EXPECT_EQ("abc", root.read(l2));
  EXPECT_EQ("flat", root.read("/velmora/cust/flatness/f2"));
}

// The name a client gives becomes a path: only a plain base name reaches the
// path entry; everything else is refused with -224 before any entry runs.
TEST_F(MemoryFiles, OnlyPlainBaseNamesReachThePathEntries) {
  registerFiles();
  root.write("/velmora/cust/flatness/.keep", "");
  const std::string longest(64, 'n');
  struct Name {
    std::string text;
    bool plain;
  } names[] = {
      {"a-b_c.1", true},   {longest, true},     {"..x", true},      {"../x", false},
      {"..", false},       {".", false},        {"a/b", false},     {"/etc/passwd", false},
      {longest + "n", false}, {"a b", false},   {"a*", false},      {"a\\b", false},
  };
  for (const Name& n : names) {
    SCOPED_TRACE(n.text);
    const std::string q = "\"" + n.text + "\"";
    const Strings flat = n.plain ? Strings{"getFlatnessAbsolutePath '" + n.text + "'"} : Strings{};
    const Strings list = n.plain ? Strings{"getListAbsolutePath '" + n.text + "'", "deleteList (current)"}
                                 : Strings{};
    const Codes refused = n.plain ? Codes{} : Codes{-224};
    run({
        {("MEM:FILE:CORR:FLAT:READ? " + q).c_str(), flat, n.plain ? raw("") : "", refused},
        {("MEM:FILE:LIST:READ? " + q).c_str(), list, n.plain ? raw("") : "", refused},
        {("MEM:FILE:CORR:FLAT:DEL " + q).c_str(), n.plain ? Strings{"flatnessDelete '" + n.text + "'"} : Strings{},
         "", refused},
    });
  }
  // The check follows the registration test: without the entry, still -113.
  entries.restoreAll();
  run({{"MEM:FILE:CORR:FLAT:READ? \"../x\"", {}, "", {-113}}});
}

// The callbacks on their own: unregistered entries queue -113 for a receipt
// and nothing for a send; each returns 0 and queues its entry's error itself.
TEST_F(MemoryFiles, CallbacksQueueTheirOwnErrors) {
  EXPECT_EQ(0, MemFileListWrite_Callback(&context, "/velmora/cust/list/x"));
  EXPECT_EQ(0, MemFileListRead_Callback(&context, "/velmora/cust/list/x"));
  EXPECT_EQ(Codes{-113}, errors());

  registerFiles();
  calls.clear();
  EXPECT_EQ(0, MemFileListWrite_Callback(&context, "/p/x"));
  EXPECT_EQ(0, MemFileListRead_Callback(&context, "/p/x"));
  EXPECT_EQ((Strings{"isRamList '/p/x'", "verifyList '/p/x'", "deleteList (current)", "deleteList (current)"}),
            calls);
  EXPECT_EQ(Codes{-222}, errors());
}

}  // namespace
