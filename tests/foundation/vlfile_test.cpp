// Files replaced whole: failures keep the old file and leave no temporary,
// the new file keeps the old one's mode and owner, and the kept files of this
// layer survive a kill at any moment of their rewrite.
#include "foundation/vlfile.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/device_config.h"
#include "tests/support/kill_rewrite.h"
#include "tests/support/tempfs.h"

namespace fs = std::filesystem;

namespace {

// Every name in the folder of an instrument path.
std::vector<std::string> namesIn(const TempRoot& root, const std::string& dir) {
  std::vector<std::string> names;
  // The names are sorted so they can be compared with a sorted list, whatever order the directory
  // yields.
  for (const auto& e : fs::directory_iterator(root.path(dir))) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

int writeThroughStream(const std::string& path, const std::string& text) {
  VlFileReplace out(path);
  // A null stream means the replacement could not even be started, and the helper reports -1 just
  // as the buffer writer does.
  if (!out.file()) return -1;
  std::fputs(text.c_str(), out.file());
  return out.commit();
}

int writeAtOnce(const std::string& path, const std::string& text) {
  return vlfile_replace(path.c_str(), text.data(), text.size());
}

struct Writer {
  const char* name;
  int (*write)(const std::string& path, const std::string& text);
};
// Each test runs its checks through both ways of replacing a file, naming the one that failed.
const Writer kWriters[] = {{"buffer", writeAtOnce}, {"stream", writeThroughStream}};

using FileReplace = RootTest;

TEST_F(FileReplace, NewContentReplacesTheOldAndNothingElseStays) {
  for (const Writer& w : kWriters) {
    // The old content is longer, so any tail of it left after the new text would show up in the
    // read.
    root.write("/media/ram/f", "an old content that is longer than the new one\n");
    ASSERT_EQ(0, w.write(root.path("/media/ram/f"), "new\n")) << w.name;
    EXPECT_EQ("new\n", root.read("/media/ram/f")) << w.name;
    // Only "f" may be left in the folder, so no temporary survives a successful replacement.
    EXPECT_EQ(std::vector<std::string>{"f"}, namesIn(root, "/media/ram")) << w.name;
    // Empty content still creates the file; it is removed afterwards so the next writer starts
    // from "f" alone.
    ASSERT_EQ(0, w.write(root.path("/media/ram/g"), "")) << w.name;
    EXPECT_TRUE(root.exists("/media/ram/g"));
    EXPECT_EQ("", root.read("/media/ram/g"));
    fs::remove(root.path("/media/ram/g"));
  }
}

// A folder in the file's place cannot be replaced, and a missing folder
// cannot take the temporary: the caller hears of it, and nothing is left.
TEST_F(FileReplace, FailureKeepsTheOldAndLeavesNoTemporary) {
  for (const Writer& w : kWriters) {
    fs::create_directories(root.path("/media/ram/dir/inner"));
    // The target is a folder, so the call must fail while the folder and its contents stay as they
    // were.
    EXPECT_EQ(-1, w.write(root.path("/media/ram/dir"), "text")) << w.name;
    EXPECT_TRUE(fs::is_directory(root.path("/media/ram/dir/inner"))) << w.name;
    EXPECT_EQ(std::vector<std::string>{"dir"}, namesIn(root, "/media/ram")) << w.name;

    errno = 0;
    EXPECT_EQ(-1, w.write(root.path("/media/ram/none/f"), "text")) << w.name;
    // A missing parent folder gives -1 with ENOENT.
    EXPECT_EQ(ENOENT, errno) << w.name;
    fs::remove_all(root.path("/media/ram/dir"));
  }
}

// A write that the file system refuses (here: past the process's file size
// limit) keeps the old file whole.
TEST_F(FileReplace, RefusedWriteKeepsTheOldFile) {
  for (const Writer& w : kWriters) {
    root.write("/media/ram/f", "old\n");
    // Buffered output is flushed before forking so the child does not print it a second time.
    std::fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // With SIGXFSZ ignored, writing past the limit fails with EFBIG instead of killing the
      // child.
      std::signal(SIGXFSZ, SIG_IGN);
      const rlimit small{100, 100};
      setrlimit(RLIMIT_FSIZE, &small);
      const int rc = w.write(root.path("/media/ram/f"), std::string(100000, 'x'));
      // _exit leaves the child without running the parent's exit handlers, and its status tells
      // the parent whether it saw -1 with EFBIG.
      _exit(rc == -1 && errno == EFBIG ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << w.name << ": -1 with EFBIG expected";
    // The parent checks the file after the child is gone: the old content is whole and no
    // temporary is left.
    EXPECT_EQ("old\n", root.read("/media/ram/f")) << w.name;
    EXPECT_EQ(std::vector<std::string>{"f"}, namesIn(root, "/media/ram")) << w.name;
  }
}

TEST_F(FileReplace, StreamLeftWithoutCommitChangesNothing) {
  root.write("/media/ram/f", "old\n");
  {
    VlFileReplace out(root.path("/media/ram/f"));
    ASSERT_NE(nullptr, out.file());
    std::fputs("half of a new", out.file());
    // The partial text is flushed so it has really reached the temporary before the object is
    // destroyed without commit.
    std::fflush(out.file());
  }
  EXPECT_EQ("old\n", root.read("/media/ram/f"));
  EXPECT_EQ(std::vector<std::string>{"f"}, namesIn(root, "/media/ram"));
}

TEST_F(FileReplace, ModeAndOwnerOfTheOldFileStay) {
  const std::string f = root.path("/media/ram/f");
  // The umask is fixed to 022 so the mode of a new file is known, 0666 & ~022 being 0644, and the
  // old umask is put back afterwards.
  const mode_t mask = umask(022);
  ASSERT_EQ(0, writeAtOnce(f, "a"));
  struct stat st {};
  ASSERT_EQ(0, stat(f.c_str(), &st));
  EXPECT_EQ(0644u, st.st_mode & 07777) << "a new file: 0666 less the umask";
  umask(mask);

  ASSERT_EQ(0, chmod(f.c_str(), 0600));
  // Changing the owner needs root, so the owner is set and checked only when running as root.
  if (geteuid() == 0) {
    ASSERT_EQ(0, chown(f.c_str(), 4321, 4322));
  }
  for (const Writer& w : kWriters) {
    ASSERT_EQ(0, w.write(f, "b")) << w.name;
    ASSERT_EQ(0, stat(f.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 07777) << w.name;
    if (geteuid() == 0) {
      EXPECT_EQ(4321u, st.st_uid) << w.name;
      EXPECT_EQ(4322u, st.st_gid) << w.name;
    }
  }
  {
    // An explicit mode passed to the stream overrides the mode kept from the old file.
    VlFileReplace out(f, 0644);
    ASSERT_NE(nullptr, out.file());
    ASSERT_EQ(0, out.commit());
  }
  ASSERT_EQ(0, stat(f.c_str(), &st));
  EXPECT_EQ(0644u, st.st_mode & 07777) << "a mode asked for wins";
}

// A name at the file system's limit still gets a temporary beside it.
TEST_F(FileReplace, LongestNameIsReplacedToo) {
  // 255 bytes is the usual longest file name, so a temporary that adds to the name cannot simply
  // sit beside it under a longer one.
  const std::string name = "/media/ram/" + std::string(255, 'n');
  for (const Writer& w : kWriters) {
    ASSERT_EQ(0, w.write(root.path(name), w.name)) << w.name;
    EXPECT_EQ(w.name, root.read(name));
  }
  // After both writers only the one file remains in the folder.
  EXPECT_EQ(1u, namesIn(root, "/media/ram").size());
}

// Only what a killed replacement of that very file leaves is taken away.
TEST_F(FileReplace, LeftoversAreTheTemporariesOfThatFileOnly) {
  // A leftover is "." plus the file's name plus "." then two digit groups joined by "-" and
  // ".tmp"; each kept name breaks that in one way: no dot in front, no numbers, an empty, signed
  // or non-digit group, a third group, a further suffix, or another file's name.
  const std::vector<std::string> left = {".cal.csv.12-0.tmp", ".cal.csv.99999-123.tmp"};
  const std::vector<std::string> kept = {"cal.csv",          "cal.csv.part",        ".cal.csv.tmp",
                                         ".cal.csv.1-.tmp",  ".cal.csv.-1.tmp",     ".cal.csv.1-2-3.tmp",
                                         ".cal.csv.a-1.tmp", ".cal.csv.1-2.tmp.old", ".other.csv.1-2.tmp",
                                         "x.cal.csv.1-2.tmp"};
  for (const auto& n : left) root.write("/velmora/cust/cal/" + n, "left");
  for (const auto& n : kept) root.write("/velmora/cust/cal/" + n, "kept");
  const std::string path = root.path("/velmora/cust/cal/cal.csv");
  // Counting deletes nothing: the removal that follows still finds and removes the same two.
  EXPECT_EQ(2, vlfile_countLeftovers(path.c_str()));
  EXPECT_EQ(2, vlfile_removeLeftovers(path.c_str()));
  std::vector<std::string> want = kept;
  std::sort(want.begin(), want.end());
  EXPECT_EQ(want, namesIn(root, "/velmora/cust/cal"));
  EXPECT_EQ(0, vlfile_countLeftovers(path.c_str()));
}

// A numbered family's: its files are the base followed by a number as "%d"
// writes it.
TEST_F(FileReplace, NumberedLeftoversAreThoseOfTheFamilysFilesOnly) {
  // Only a base followed by plain digits counts, as sav0, sav17 and sav999 show; a leading zero,
  // no number, a trailing letter, a minus sign or a longer word are kept.
  const std::vector<std::string> left = {".sav0.12-0.tmp", ".sav17.1-2.tmp", ".sav999.99999-123.tmp"};
  const std::vector<std::string> kept = {"sav1",           ".sav.1-2.tmp",  ".sav07.1-2.tmp",   ".sav1x.1-2.tmp",
                                         ".sav-1.1-2.tmp", ".savings.1-2.tmp", ".sav1.1-2-3.tmp", ".sav1.1-.tmp",
                                         "sav1.1-2.tmp",   ".sav1.1-2.tmp.old", ".xsav1.1-2.tmp"};
  for (const auto& n : left) root.write("/velmora/cust/" + n, "left");
  for (const auto& n : kept) root.write("/velmora/cust/" + n, "kept");
  const std::string base = root.path("/velmora/cust/sav");
  EXPECT_EQ(3, vlfile_countNumberedLeftovers(base.c_str()));
  EXPECT_EQ(3, vlfile_removeNumberedLeftovers(base.c_str()));
  std::vector<std::string> want = kept;
  std::sort(want.begin(), want.end());
  EXPECT_EQ(want, namesIn(root, "/velmora/cust"));
}

// ---- Killed while rewriting -----------------------------------------------------

constexpr const char* kSn[2] = {"220-335316D12-0001", "220-335316D12-0001-LONGER-TAIL"};
// The second variant of each text is longer, so a rewrite that grows or shrinks the file both
// leave something to catch.
constexpr const char* kChannel[2] = {"A", "CHANNEL-SERIAL-NUMBER-OF-LENGTH"};

// Builds the expected content of sn_all: the device serial line, then one "SNCH<channel>-<text>"
// line per channel.
std::string snAll(int v) {
  std::string s = std::string(kSn[v]) + "\n";
  for (int ch = 0; ch < DEVICE_CONFIG_CHANNELS; ++ch) s += "SNCH" + std::to_string(ch) + "-" + kChannel[v] + "\n";
  return s;
}

class KilledRewrite : public ::testing::Test {
 protected:
  KillTmpdir tmpfs;
  TempRoot root;
};

// Each case names the files one write step touches with their two possible contents, and a step
// that writes variant 0 or 1 and reports success; survivesKills takes it from there.
TEST_F(KilledRewrite, DeviceConfigurationFilesAreAlwaysWhole) {
  static const std::string blob[2] = {std::string(4, '\1'), std::string(400, '\2')};
  // The longer stored text ends in a newline and the short one does not, so the stored file must
  // hold the text exactly as given.
  static const std::string zevas[2] = {"z", std::string(300, 'z') + "\n"};
  std::strcpy(device_config_sn, "220-335316D12-0001");  // a build with GPIB
  const std::vector<KillCase> cases = {
      {"serial numbers",
       {{root.path("/velmora/dev/sn"), kSn[0], kSn[1]}, {root.path("/velmora/dev/sn_all"), snAll(0), snAll(1)}},
       [](int v) {
         // The serial step rewrites two files at once, and survivesKills is given both.
         std::strcpy(device_config_sn, kSn[v]);
         for (auto& ch : device_config_channel) std::strcpy(ch, kChannel[v]);
         return device_config_writeSN() == 0;
       }},
      {"LAN port and sessions",
       {{root.path("/velmora/dev/conf/eth0_other_conf"), "port 18\nmses 0\n", "port 65000\nmses 0\n"}},
       [](int v) { return device_config_writePort(v ? 65000 : 18) == 0; }},
      {"GPIB address",
       {{root.path("/velmora/dev/gpib"), "7\n", "7 and a much longer text after it\n"}},
       [](int v) { return device_config_setGPIBaddr(v ? "7 and a much longer text after it" : "7") == 0; }},
      {"VCO sensitivity",
       {{root.path("/velmora/dev/vcosensb"), "1.000000\n", "123456789.500000\n"}},
       [](int v) { return device_config_setVcoSensitivity(v ? 123456789.5 : 1.0, 1) == 0; }},
      {"stored text",
       {{root.path("/velmora/dev/zevas_calibration"), zevas[0], zevas[1]}},
       [](int v) { return device_config_storeZEVASCalibration(zevas[v].c_str()) == 0; }},
      {"stored value",
       {{root.path("/velmora/dev/blob"), blob[0], blob[1]}},
       [](int v) { return device_config_storeBinary("/velmora/dev/blob", blob[v].data(), blob[v].size()) == 0; }},
  };
  for (const KillCase& c : cases) EXPECT_TRUE(survivesKills(c));
}

}  // namespace
