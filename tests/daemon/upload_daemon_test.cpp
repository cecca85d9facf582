// Block uploads over TCP that never complete, never were blocks or belong to
// a client that is gone: the instrument answers the next client at once, and
// the target files hold what they held before. A calibration upload killed
// at any point, or one that is no calibration, keeps the old calibration.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/daemon/lan_daemon.h"

namespace {

using namespace std::chrono_literals;

std::string le32(uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s += char((v >> (8 * i)) & 0xFF);
  return s;
}
std::string ieee(const std::string& bytes) {
  const std::string n = std::to_string(bytes.size());
  return "#" + std::to_string(n.size()) + n + bytes;
}

constexpr const char* kArchive = "/root/zadidadirovevi.tar";
constexpr const char* kTestBlock = "/media/ram/test.bin";
constexpr const char* kCalibration = "/velmora/dev/calibration.csv";

class UploadDaemon : public LanDaemon {
 protected:
  void seed() {
    root.write(kArchive, "old archive");
    root.write(kTestBlock, "old test block");
  }
};

// Each client sends its bytes and leaves; the next one is answered and the
// files are as before (or, for a whole definite-length block, its bytes).
TEST_F(UploadDaemon, AbandonedOrMalformedReceptionsNeverLeaveTheServerDeaf) {
  struct Case {
    std::string bytes;
    const char* file;
    std::string after;  // empty: as before
  } cases[] = {
      {"DIAG:FW:DATA #15hello", kArchive, "hello"},
      {"DIAG:FW:DATA\n", kArchive, ""},
      {"DIAG:FW:DATA\n" + le32(0) + le32(100) + "cut archive", kArchive, ""},
      {"DIAG:FW:DATA #3100" + std::string(40, 'a'), kArchive, ""},
      {"DIAG:CAL:WRIT\n*IDN?\n", kCalibration, ""},
      {"DIAG:CAL:WRIT #3260" + std::string(100, '1'), kCalibration, ""},
      {"DIAG:TEST:DH\n*IDN?\n", kTestBlock, ""},
      {"DIAG:TEST:DH #800100000" + std::string(3000, 'x'), kTestBlock, ""},
  };
  seed();
  start();
  for (const Case& c : cases) {
    const std::string before = root.read(c.file);
    const int fd = connectClient();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(say(fd, c.bytes));
    std::this_thread::sleep_for(50ms);
    close(fd);
    EXPECT_TRUE(answersAnewWithin2s()) << c.bytes.substr(0, 40);
    EXPECT_EQ(c.after.empty() ? before : c.after, root.read(c.file)) << c.bytes.substr(0, 40);
    EXPECT_FALSE(root.exists(std::string(c.file) + ".part")) << c.bytes.substr(0, 40);
  }
  // The text after a bare keyword is no framing: it is refused at once, and
  // the sender's next query is answered on the same connection.
  const int fd = connectClient();
  ASSERT_TRUE(say(fd, "DIAG:TEST:DH\n"));
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(say(fd, "*IDN?\n"));
  EXPECT_NE(std::string::npos, ask(fd, "*IDN?").find(','));
  close(fd);
}

// Multi-session: another client's bytes end the first client's reception
// instead of going into its file; the first client is answered again too.
TEST_F(UploadDaemon, AnotherClientsBytesNeverGoIntoAnUpload) {
  seed();
  start(1);
  const int a = connectClient();
  ASSERT_GE(a, 0);
  ASSERT_TRUE(say(a, "DIAG:TEST:DH #3100" + std::string(10, 'a')));
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(answersAnewWithin2s());
  EXPECT_EQ("old test block", root.read(kTestBlock));
  EXPECT_NE(std::string::npos, ask(a, "*IDN?").find(','));
  close(a);
}

// Single session with a read time-out: a silent uploader is taken over once
// it has run out, and its reception ends with it.
TEST_F(UploadDaemon, TimedOutUploaderIsReplacedAndItsReceptionEnds) {
  seed();
  start(0, {{"TAVO_TIME_SCALE", "100"}});
  const int a = connectClient();
  ASSERT_GE(a, 0);
  EXPECT_EQ("0,\"No error\"", ask(a, "SYST:COMM:LAN:RTMO 20;:SYST:ERR?"));
  ASSERT_TRUE(say(a, "DIAG:TEST:DH #3100" + std::string(10, 'a')));
  EXPECT_TRUE(answersAnewWithin2s());
  EXPECT_EQ("old test block", root.read(kTestBlock));
  close(a);
}

// Killed at any point of an upload, in each of its forms, the daemon leaves
// the old calibration or, once the block was whole, the new one: never a cut
// or missing file.
TEST_F(UploadDaemon, KillDuringACalibrationUploadNeverCutsTheCalibration) {
  const std::string fresh = "33001;a;a;a;a;a;a;a;1.5\n";
  struct Form {
    const char* name;
    std::string (*wrap)(const std::string&);
  } forms[] = {
      {"ieee", [](const std::string& d) { return "DIAG:CAL:WRIT " + ieee(d); }},
      {"binary", [](const std::string& d) { return "DIAG:CAL:WRIT\n" + le32(0) + le32(uint32_t(d.size())) + d; }},
      {"legacy", nullptr},
  };
  for (const Form& form : forms) {
    for (const size_t cut : {size_t{0}, fresh.size() / 3, fresh.size() - 1, fresh.size()}) {
      const std::string trace = std::string(form.name) + " cut at " + std::to_string(cut);
      start();
      const std::string before = root.read(kCalibration);
      ASSERT_FALSE(before.empty());
      const int fd = connectClient();
      ASSERT_GE(fd, 0);
      if (form.wrap) {
        const std::string all = form.wrap(fresh);
        ASSERT_TRUE(say(fd, all.substr(0, all.size() - fresh.size() + cut)));
      } else {
        ASSERT_TRUE(say(fd, "tcs/\n"));
        std::this_thread::sleep_for(100ms);
        ASSERT_TRUE(say(fd, fresh.substr(0, cut) + (cut == fresh.size() ? "/" : "")));
      }
      std::this_thread::sleep_for(150ms);
      stopTavod();  // SIGKILL
      close(fd);
      const std::string after = root.read(kCalibration);
      if (cut < fresh.size()) {
        EXPECT_EQ(before, after) << trace;
      } else {
        EXPECT_TRUE(after == before || after == fresh || after == fresh + "\n") << trace << ": " << after;
      }
    }
  }
}

// Names in an instrument folder that hold `part` ("x.part", or a temporary
// of it).
std::vector<std::string> partNames(const TempRoot& root, const char* dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(root.path(dir))) {
    const std::string n = e.path().filename().string();
    if (n.find(".part") != std::string::npos) names.push_back(n);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Killed during an upload, the daemon leaves its copy of the upload behind;
// the next start removes it, and never a client's file that merely ends in
// ".part".
TEST_F(UploadDaemon, NextStartRemovesTheCopiesOfUploadsCutByAKill) {
  root.write("/velmora/dev/notes.part", "mine");
  root.write("/velmora/cust/flatness/table.part", "mine too");
  root.write("/root/zadidadirovevi.tar.partial", "and this");
  seed();
  struct Upload {
    const char* name;
    std::string bytes;
    const char* dir;  // where the copy goes
  } uploads[] = {
      {"calibration block", "DIAG:CAL:WRIT #3100" + std::string(40, '1'), "/velmora/dev"},
      {"firmware archive", "DIAG:FW:DATA\n" + le32(0) + le32(100) + "cut archive", "/root"},
      {"legacy calibration", "tcs/\n", "/velmora/dev"},
  };
  // The legacy transfer gives up after 10 s of silence (0.1 s at the tests'
  // usual scale): the kill must come first.
  const Env slower{{"TAVO_TIME_SCALE", "10"}};
  start(0, slower);
  for (const Upload& u : uploads) {
    const std::vector<std::string> before = partNames(root, u.dir);
    const int fd = connectClient();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(say(fd, u.bytes));
    if (u.bytes == "tcs/\n") {
      std::this_thread::sleep_for(100ms);
      ASSERT_TRUE(say(fd, "33001;a;a"));  // and no end mark
    }
    std::this_thread::sleep_for(150ms);
    stopTavod();  // SIGKILL
    close(fd);
    ASSERT_GT(partNames(root, u.dir).size(), before.size()) << u.name << ": the kill left no copy to remove";
    // The last run's output must not pass for the next one's start.
    std::filesystem::remove(root.path("/tavod.out"));
    start(0, slower);
    EXPECT_EQ(before, partNames(root, u.dir)) << u.name;
  }
  EXPECT_EQ(std::vector<std::string>{"notes.part"}, partNames(root, "/velmora/dev"));
  EXPECT_EQ("mine", root.read("/velmora/dev/notes.part"));
  EXPECT_EQ("mine too", root.read("/velmora/cust/flatness/table.part"));
  EXPECT_EQ("and this", root.read("/root/zadidadirovevi.tar.partial"));
  EXPECT_EQ("old archive", root.read(kArchive));
}

// 260 bytes that are no calibration: the old file stays, nothing is loaded,
// and the error is queued instead of "No error".
TEST_F(UploadDaemon, UploadThatIsNoCalibrationKeepsTheOldOneAndIsReported) {
  start();
  const std::string before = root.read(kCalibration);
  const std::string check = root.read("/velmora/temp/calibration-check.csv");
  const int fd = connectClient();
  ASSERT_GE(fd, 0);
  for (const std::string& upload : {"DIAG:CAL:WRIT " + ieee(std::string(259, 'z') + "\n"),
                                    "DIAG:CAL:WRIT\n" + le32(0) + le32(12) + "33002;1;2;3\n"}) {
    ASSERT_TRUE(say(fd, upload));
    EXPECT_EQ("-200,\"Execution error\"", ask(fd, "SYST:ERR?"));
    EXPECT_EQ("0,\"No error\"", ask(fd, "SYST:ERR?"));
    EXPECT_EQ(before, root.read(kCalibration));
    EXPECT_EQ(check, root.read("/velmora/temp/calibration-check.csv")) << "nothing was loaded";
  }
  close(fd);
}

}  // namespace
