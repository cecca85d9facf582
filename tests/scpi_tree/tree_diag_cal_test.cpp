// The DIAGnostic file-transfer, firmware and report rows through the real
// command tree against a temporary instrument root, with recording entries,
// recorded guard scripts and a stand-in installer.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "device/vl_xml_config_writer.h"
#include "foundation/device_fptrs.h"
#include "platform/fsroot.h"
#include "platform/shell.h"
#include "remote/scpi_exec_blockdata.h"
#include "scpi_tree/scpi_callbacks.h"
#include "tests/scpi_tree/source_stubs.h"

using namespace std::string_literals;

namespace {

const StubEntry kStubs[] = {
    STUB(Device_isCalibrationModeEnabled), STUB(Device_enableCalibrationMode), STUB(Device_disableCalibrationMode),
    STUB(Device_setCalibrationDate), STUB(Device_loadCalibrationData), STUB(Device_setTraceableCalibrationString),
    STUB(Device_setRudvexIdentity), STUB(Device_storeCalibrationData), STUB(Device_readCalibrationData),
    STUB(Device_loadIlsVorCalibrationData), STUB(Device_ddsLutOverride), STUB(Device_loadSynthesizerLut),
    STUB(Device_disableLedReady), STUB(Device_disableLedRemote),
};

// What the runner answers for the installer (a wait status, or its own
// failures); every other script ends with 0.
int installerStatus;

// Plays the scripts below the root, run by their paths without arguments: a
// path naming no executable fails as the runner would; the installer records
// the archive it finds.
int standInExec(const char* const argv[]) {
  const std::string& root = fsroot_get();
  std::string name(argv[0]);
  if (name.rfind(root, 0) == 0) name.erase(0, root.size());
  if (argv[1]) {
    calls.push_back(name + " with arguments");
    return -1;
  }
  if (access(argv[0], X_OK) != 0) {
    calls.push_back(name + " not found");
    return -1;
  }
  if (name == "/root/janitor.sh") {
    FILE* f = std::fopen(fsroot_path("/root/zadidadirovevi.tar").c_str(), "rb");
    std::string archive;
    if (f) {
      char piece[256];
      size_t n;
      while ((n = std::fread(piece, 1, sizeof piece, f)) > 0) archive.append(piece, n);
      std::fclose(f);
    }
    calls.push_back(name + (f ? " found '" + archive + "'" : " found no archive"));
    return installerStatus;
  }
  calls.push_back(name);
  return 0;
}

// No row runs a shell line.
int lineShell(const char* line) {
  calls.push_back(std::string("shell line ") + line);
  return 0;
}

std::string le32(uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s += char((v >> (8 * i)) & 0xFF);
  return s;
}
// The engine's binary framing without header bytes of its own: what a raw
// block leaves as, and how a client sends a block to a leaf without header text.
std::string framed(const std::string& bytes) { return le32(0) + le32(uint32_t(bytes.size())) + bytes; }
std::string ieee(const std::string& bytes) {
  const std::string n = std::to_string(bytes.size());
  return "#" + std::to_string(n.size()) + n + bytes;
}

long long tenBytesFree(const char*) { return 10; }

// The smallest text that reads as a calibration: one known region.
const std::string kCalibration = "33001;1;2;3;4;5;6;7;2.5\n";

class DiagCal : public RecordingTree {
 protected:
  void SetUp() override {
    RecordingTree::SetUp();
    previousShell = shell_set_runner(lineShell);
    previousExec = shell_set_exec_runner(standInExec);
    installerStatus = 0;
    for (const char* s : {"/bin/write_vl", "/bin/protect_vl", "/bin/write_root", "/bin/protect_root"}) script(s);
  }
  void TearDown() override {
    shell_set_runner(previousShell);
    shell_set_exec_runner(previousExec);
    scpi_exec_bd_setFreeSpaceProbe(nullptr);
    RecordingTree::TearDown();
  }
  void script(const char* path) {
    root.write(path, "#!/bin/sh\n");
    chmod(root.path(path).c_str(), 0755);
  }
  void stubAll() {
    stub(kStubs);
    entries.set(Device_getCalibrationDate, +[](Device*, char* text, int size) {
      calls.push_back("getCalibrationDate");
      std::snprintf(text, size_t(size), "2026-12-01");
      return 0;
    });
    entries.set(Device_getTraceableCalibrationString, +[](Device*, char* text, int* length) {
      calls.push_back("getTraceableCalibrationString");
      *length = std::snprintf(text, 64, "PTB 4711");
      return 0;
    });
    entries.set(Device_getRudvexIdentity, +[](Device*, char* text) {
      calls.push_back("getRudvexIdentity");
      std::strcpy(text, "RUDV 0815");
      return 0;
    });
    entries.set(Device_getCalibrationFilename,
                +[](Device*) { return calls.push_back("getCalibrationFilename"), "/velmora/dev/cal-new.csv"; });
    entries.set(Device_getReadbackCalibrationFilename,
                +[](Device*) { return calls.push_back("getReadbackCalibrationFilename"), "/velmora/temp/cal-back.csv"; });
    entries.set(Device_getSynthesizerLutFilename,
                +[](Device*) { return calls.push_back("getSynthesizerLutFilename"), "/velmora/dev/lut.bin"; });
  }

  // One row of the command tables: what goes in (blocks included), the entries
  // and scripts reached in order, the answer, the queued codes, and the file
  // the row writes with what it must hold afterwards.
  struct Row {
    std::string in;
    Strings calls;
    std::string out = "";
    Codes codes = {};
    const char* file = nullptr;
    std::string content = "";
  };
  void table(const std::vector<Row>& rows) {
    for (const Row& r : rows) {
      calls.clear();
      EXPECT_EQ(r.out, send(r.in)) << r.in;
      EXPECT_EQ(r.calls, calls) << r.in;
      EXPECT_EQ(r.codes, errors()) << r.in;
      if (r.file) {
        EXPECT_EQ(r.content, root.read(r.file)) << r.in;
      }
      EXPECT_FALSE(scpi_exec_receivingBlockData(link) || scpi_exec_sendingBlockData(link)) << r.in;
    }
  }

  shell_runner_fn previousShell = nullptr;
  shell_exec_fn previousExec = nullptr;
};

// Every row of the groups once (and the forms that matter), in the order of
// the command tables.
TEST_F(DiagCal, EveryRowReachesItsEntryFileOrScript) {
  stubAll();
  root.write("/velmora/temp/cal-back.csv", "f,corr\n1e9,0.5\n");
  root.write("/velmora/dev/ils_vor_calibration.csv", "ils\n");
  root.write("/velmora/dev/rudvex_calibration.csv", "rudv\n");
  root.write("/velmora/dev/lut.bin", std::string("\x01\x00\xff", 3));
  root.write("/var/volatile/netlog.txt", "link up\n");
  root.write("/media/ram/selftest.txt", "all passed\n");
  script("/root/janitor.sh");
  const std::string archive = "tar\0image"s;
  table({
      // CALibration
      {"DIAG:CAL ON\n", {"enableCalibrationMode"}},
      {"DIAG:CAL?\n", {"isCalibrationModeEnabled"}, "1\n"},
      {"DIAG:CAL:DATE?\n", {"getCalibrationDate"}, "2026-12-01\n"},
      {"DIAG:CAL:DATE 2026-11-30\n", {"setCalibrationDate '2026-11-30'"}},
      {"DIAG:CAL:DATE\n", {}, "", {-109}},
      {"DIAG:CAL:ILSV:READ?\n", {}, framed("ils\n")},
      {"DIAG:CAL:ILSV:WRIT\n" + framed("ils 2\n"),
       {"/bin/write_vl", "loadIlsVorCalibrationData", "/bin/protect_vl"}, "", {}, "/velmora/dev/ils_vor_calibration.csv",
       "ils 2\n"},
      {"DIAG:CAL:ILSV:WRIT 1\n", {}, "", {-108}},
      {"DIAG:CAL:LOAD\n", {"loadCalibrationData"}},
      {"DIAG:CAL:READ?\n", {"getReadbackCalibrationFilename"}, framed("f,corr\n1e9,0.5\n")},
      {"DIAG:CAL:READ? 1\n", {}, "", {-108}},
      {"DIAG:CAL:WRIT " + ieee(kCalibration) + "\n",
       {"getCalibrationFilename", "/bin/write_vl", "loadCalibrationData", "/bin/protect_vl"}, "", {},
       "/velmora/dev/cal-new.csv", kCalibration},
      // What does not read as a calibration leaves the one in place and is
      // never loaded.
      {"DIAG:CAL:WRIT #15a,b\nc\n", {"getCalibrationFilename", "/bin/write_vl", "/bin/protect_vl"}, "", {-200},
       "/velmora/dev/cal-new.csv", kCalibration},
      {"DIAG:CAL:WRIT\n" + framed("3;x\n" + kCalibration),
       {"getCalibrationFilename", "/bin/write_vl", "loadCalibrationData", "/bin/protect_vl"}, "", {},
       "/velmora/dev/cal-new.csv", "3;x\n" + kCalibration},
      {"DIAG:CAL:WRIT\n" + framed("33002;1e9\n"), {"getCalibrationFilename", "/bin/write_vl", "/bin/protect_vl"}, "",
       {-200}, "/velmora/dev/cal-new.csv", "3;x\n" + kCalibration},
      {"DIAG:CAL:WRIT 1,2\n", {"getCalibrationFilename"}, "", {-108}, "/velmora/dev/cal-new.csv",
       "3;x\n" + kCalibration},
      {"DIAG:CAL:TRAC?\n", {"getTraceableCalibrationString"}, "PTB 4711\n"},
      {"DIAG:CAL:TRAC \"PTB\"\n", {"setTraceableCalibrationString '\"PTB\"' 5"}},
      // RUDVex
      {"DIAG:RUDV:CMD go\n", {}},
      {"DIAG:RUDV:CMD\n", {}, "", {-109}},
      {"DIAG:RUDV:SN A1,B2\n", {"setRudvexIdentity 'A1' 'B2'"}},
      {"DIAG:RUDV:SN?\n", {"getRudvexIdentity"}, "RUDV 0815\n"},
      {"DIAG:RUDV:TCS\n" + framed("rudv 2\n"), {"/bin/write_vl", "storeCalibrationData", "/bin/protect_vl"}, "", {},
       "/velmora/dev/rudvex_calibration.csv", "rudv 2\n"},
      {"DIAG:RUDV:TCG?\n", {"readCalibrationData"}, framed("rudv 2\n")},
      {"DIAG:RUDV:TEST\n", {"storeCalibrationData"}},
      // FW
      {"DIAG:FW:STAT?\n", {}, "0\n"},
      {"DIAG:FW:LOGF?\n", {}, "#10"},
      {"DIAG:FW:DATA\n" + framed(archive),
       {"/bin/write_root", "/bin/write_vl", "/bin/write_root", "/bin/protect_vl", "/bin/protect_root"}, "", {},
       "/root/zadidadirovevi.tar", archive},
      // The archive as a definite-length block; a parameter that is no block
      // header arms nothing (the next bytes are commands again).
      {"DIAG:FW:DATA " + ieee(archive) + "\n",
       {"/bin/write_root", "/bin/write_vl", "/bin/write_root", "/bin/protect_vl", "/bin/protect_root"}, "", {},
       "/root/zadidadirovevi.tar", archive},
      {"DIAG:FW:DATA 5hello\nDIAG:FW:STAT?\n", {}, "0\n", {-224}, "/root/zadidadirovevi.tar", archive},
      {"DIAG:FW:UPD\n",
       {"disableLedReady", "disableLedRemote", "/bin/write_root", "/bin/write_vl",
        "/root/janitor.sh found '" + archive + "'"}},
      // LUT
      {"DIAG:LUT:TEST 1.5,2\n", {"ddsLutOverride 1.5 2"}},
      {"DIAG:LUT:READ?\n", {"getSynthesizerLutFilename"}, framed(std::string("\x01\x00\xff", 3))},
      {"DIAG:LUT:WRIT\n" + framed("lut"),
       {"getSynthesizerLutFilename", "/bin/write_vl", "loadSynthesizerLut count", "/bin/protect_vl"}, "", {},
       "/velmora/dev/lut.bin", "lut"},
      // NETLog, TEST
      {"DIAG:NETL?\n", {}, framed("link up\n")},
      {"DIAG:TEST:DH #14wxyz\n", {}, "", {}, "/media/ram/test.bin", "wxyz"},
      {"DIAG:TEST:DH\n" + framed("pq"), {}, "", {}, "/media/ram/test.bin", "pq"},
      {"DIAG:TEST:DH?\n", {}, framed("pq")},
      {"DIAG:TEST:REP?\n", {}, ieee("all passed\n")},
      {"DIAG:TEST:REP? 1\n", {}, framed("all passed\n")},
      // The report takes no setting.
      {"DIAG:CONF\n", {}, "", {-113}},
      {"DIAG\n", {}, "", {-113}},
  });
}

// Without the implementations: the names come from the fixed paths, and the
// rows whose entries are missing fail with -113.
TEST_F(DiagCal, WithoutTheEntriesFixedFilesAndUndefinedHeaders) {
  stub({STUB(Device_loadCalibrationData)});
  root.write("/velmora/temp/calibration-check.csv", "check\n");
  table({
      {"DIAG:CAL:READ?\n", {}, framed("check\n")},
      {"DIAG:CAL:WRIT " + ieee(kCalibration) + "\n", {"/bin/write_vl", "loadCalibrationData", "/bin/protect_vl"}, "",
       {}, "/velmora/dev/calibration.csv", kCalibration},
      {"DIAG:CAL?\n", {}, "", {-113}},
      {"DIAG:CAL:TRAC?\n", {}, "", {-113}},
      {"DIAG:RUDV:SN?\n", {}, "", {-113}},
      {"DIAG:RUDV:TCG?\n", {}, "", {-113}},
      {"DIAG:RUDV:TEST\n", {}},
      {"DIAG:LUT:TEST 1,2\n", {}, "", {-113}},
      {"DIAG:LUT:READ?\n", {}, "", {-113}},
      {"DIAG:LUT:WRIT\n", {}, "", {-113}},
      {"DIAG:FW:UPD\n", {"/bin/write_root", "/bin/write_vl", "/root/janitor.sh not found"}, "", {-200}},
  });
}

// Each loader's failure is queued once, after the block; the load command
// itself reports nothing, and a failing read of the generator's table sends
// nothing.
TEST_F(DiagCal, LoaderFailuresAreQueuedByTheirCallbacks) {
  stubAll();
  const auto failing = +[](Device*) { return calls.push_back("load"), -241; };
  entries.set(Device_loadCalibrationData, failing);
  entries.set(Device_loadIlsVorCalibrationData, failing);
  entries.set(Device_storeCalibrationData, failing);
  entries.set(Device_readCalibrationData, failing);
  entries.set(Device_loadSynthesizerLut, +[](Device*, int*) { return calls.push_back("load"), -241; });
  for (const char* command : {"DIAG:CAL:WRIT\n", "DIAG:CAL:ILSV:WRIT\n", "DIAG:RUDV:TCS\n", "DIAG:LUT:WRIT\n"}) {
    calls.clear();
    EXPECT_EQ("", send(command + framed(kCalibration)));
    EXPECT_EQ(1, std::count(calls.begin(), calls.end(), "load")) << command;
    EXPECT_EQ(Codes{-241}, errors()) << command;
  }
  EXPECT_EQ("", send("DIAG:CAL:LOAD\n"));
  EXPECT_EQ(Codes{}, errors());
  EXPECT_EQ("", send("DIAG:RUDV:TCG?\n"));
  EXPECT_EQ(Codes{-241}, errors());
}

// With the handler registered the test block goes to it, not to the file,
// and its end is announced once.
TEST_F(DiagCal, TestBlockGoesToARegisteredHandler) {
  static std::string got;
  entries.set(Device_testReadBlockDataToHandler, +[](Device* d, unsigned count, unsigned, void* data) {
    EXPECT_NE(nullptr, d);
    got.append(static_cast<const char*>(data), count);
    return int(count);
  });
  entries.set(Device_testReadBlockDataToHandlerDone, +[](Device*) { return calls.push_back("done"), -230; });
  got.clear();
  table({
      {"DIAG:TEST:DH #16abcdef\n", {"done"}, "", {-230}},
      {"DIAG:TEST:DH\n" + framed("xyz"), {"done"}, "", {-230}},
  });
  EXPECT_EQ("abcdefxyz", got);
  EXPECT_FALSE(root.exists("/media/ram/test.bin"));
}

// The executor's hooks run once around each program message, their results
// queued in order with the units' own; a fresh start empties the queue.
TEST_F(DiagCal, MessageHooksQueueTheirResults) {
  entries.set(Device_prepare, +[](Device* d) { return calls.push_back("prepare"), d ? -221 : 0; });
  entries.set(Device_execute, +[](Device* d) { return calls.push_back("execute"), d ? -222 : 0; });
  calls.clear();
  EXPECT_EQ("0\n", send("DIAG:FW:STAT?;XYZ\n"));
  EXPECT_EQ((Strings{"prepare", "execute"}), calls);
  EXPECT_EQ((Codes{-221, -113, -222}), errors());
  entries.set(Device_prepare, +[](Device*) { return 0; });
  send("XYZ\n");
  scpi_parser_error(-350);
  scpi_parser_init(&context);
  EXPECT_EQ(Codes{}, errors());
}

// The report leaves as a block (with the IEEE header unless the unit has a
// parameter) and is gone afterwards; without a report file the query fails.
TEST_F(DiagCal, OptionsReportIsSentAndDeleted) {
  for (const char* query : {"DIAG?\n", "DIAG:CONF?\n", "DIAGNOSTIC:CONFIGURATION? 1\n"}) {
    const std::string got = send(query);
    EXPECT_EQ(Codes{}, errors()) << query;
    const bool header = std::strchr(query, '1') == nullptr;
    ASSERT_GT(got.size(), 20u) << query;
    const std::string body = header ? got.substr(2 + size_t(got[1] - '0')) : got.substr(8);
    EXPECT_EQ(header ? ieee(body) : framed(body), got) << query;
    EXPECT_NE(std::string::npos, body.find("<?xml")) << query;
    EXPECT_FALSE(root.exists(VL_XML_CONFIG_FILE)) << query;
  }
  // A DIAGnostic child is still matched before the report.
  EXPECT_EQ("0\n", send("DIAG:FW:STAT?\n"));
  // No room for the report: nothing is sent.
  ::rmdir(root.path("/media/ram").c_str());
  EXPECT_EQ("", send("DIAG?\n"));
  EXPECT_EQ(Codes{-113}, errors());
}

// The archive arrives behind lifted guards that are both restored, also when
// the transfer is abandoned; the installer's failure is reported; the status
// and log follow the update log.
TEST_F(DiagCal, FirmwareUpdateRestoresGuardsAndReportsTheInstaller) {
  script("/root/janitor.sh");
  calls.clear();
  EXPECT_EQ("", send("DIAG:FW:DATA\n" + le32(0) + le32(100) + "part"));
  EXPECT_TRUE(scpi_exec_receivingBlockData(link));
  scpi_exec_cancelBlockDataReceive(&link->rxBlock);
  EXPECT_EQ((Strings{"/bin/write_root", "/bin/write_vl", "/bin/write_root", "/bin/protect_vl", "/bin/protect_root"}),
            calls);
  EXPECT_EQ(Codes{-200}, errors()) << "a cut archive is reported";

  struct Case {
    int status;
    Codes codes;
  } cases[] = {{0, {}}, {1 << 8, {-200}}, {42 << 8, {-200}}, {kShellTimedOut, {-200}}, {-1, {-200}}};
  for (const Case& c : cases) {
    installerStatus = c.status;
    calls.clear();
    EXPECT_EQ("", send("DIAG:FW:UPD\n"));
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ("/root/janitor.sh found no archive", calls.back()) << "a cut archive is never installed";
    EXPECT_EQ(c.codes, errors()) << c.status;
  }

  EXPECT_EQ("0\n", send("DIAG:FW:STAT?\n"));
  root.write("/velmora/dev/fwupdate", "0: unpacked\n-1: flash failed\n");
  EXPECT_EQ("-1\n", send("DIAG:FW:STAT?\n"));
  EXPECT_EQ(ieee("0: unpacked\n-1: flash failed\n"), send("DIAG:FW:LOGF?\n"));
  EXPECT_EQ(Codes{}, errors());
}

// A block longer than the free space is refused and consumed: the old file
// stays, nothing is loaded, and the next command is matched.
TEST_F(DiagCal, OverlongUploadIsRefusedAndTheLinkStaysInStep) {
  stubAll();
  root.write("/velmora/dev/cal-new.csv", "old\n");
  scpi_exec_bd_setFreeSpaceProbe(tenBytesFree);
  const std::string big(40, 'z');
  for (const std::string& block : {" #240" + big, "\n" + framed(big)}) {
    calls.clear();
    EXPECT_EQ("0\n", send("DIAG:CAL:WRIT" + block + "\nDIAG:FW:STAT?\n"));
    EXPECT_EQ(Codes{-223}, errors());
    EXPECT_EQ("old\n", root.read("/velmora/dev/cal-new.csv"));
    EXPECT_EQ(0, std::count(calls.begin(), calls.end(), "loadCalibrationData"));
  }
}

}  // namespace
