// Kept files killed while they were being replaced: the next start of the
// instrument removes the temporaries those replacements left, by each kept
// file's own name, and never a client's file that merely looks alike.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/device_config.h"
#include "tests/daemon/lan_daemon.h"
#include "tests/support/kill_rewrite.h"

namespace {

// The names in an instrument folder that look like a replacement's
// temporary: ".<something>.tmp".
std::vector<std::string> temporariesIn(const TempRoot& root, const std::string& dir) {
  // Keeps names that start with a dot, end in ".tmp" and are longer than five characters, so
  // ".tmp" and "..tmp" are skipped. Entries are returned as the folder plus the name, without the
  // root, so they compare directly with the lists below. The walk does not go into subfolders, so
  // each folder is listed on its own.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(root.path(dir))) {
    const std::string n = e.path().filename().string();
    if (n.size() > 5 && n[0] == '.' && n.compare(n.size() - 4, 4, ".tmp") == 0) names.push_back(dir + "/" + n);
  }
  return names;
}

class KeptFilesDaemon : public LanDaemon {
 protected:
  // Records the working directory so TearDown can return to it. The daemon is started later from
  // /work and inherits it.
  void SetUp() override {
    char here[4096];
    ASSERT_NE(nullptr, getcwd(here, sizeof here));
    cwd = here;
    // The daemon's working directory, where the command listing goes.
    std::filesystem::create_directories(root.path("/work"));
    ASSERT_EQ(0, chdir(root.path("/work").c_str()));
  }
  void TearDown() override {
    LanDaemon::TearDown();
    EXPECT_EQ(0, chdir(cwd.c_str()));
  }
  std::string cwd;
};

TEST_F(KeptFilesDaemon, NextStartRemovesTheTemporariesOfKeptFilesCutByAKill) {
  // 30 kills while the serial numbers are rewritten, through the daemon's
  // own writer.
  static const char* const kChannel[2] = {"A", "CHANNEL-SERIAL-NUMBER-OF-LENGTH"};
  const std::string sn = kDefaultFixtureSerial;
  // Builds the serial line followed by one line per channel, such as "SNCH0-A". The value v picks
  // one of two channel names of different lengths, so the two versions of the file differ.
  const auto snAll = [&sn](int v) {
    std::string s = sn + "\n";
    for (int ch = 0; ch < DEVICE_CONFIG_CHANNELS; ++ch) s += "SNCH" + std::to_string(ch) + "-" + kChannel[v] + "\n";
    return s;
  };
  const KillFile snFile{root.path("/velmora/dev/sn"), sn, sn};
  const KillFile snAllFile{root.path("/velmora/dev/sn_all"), snAll(0), snAll(1)};
  // The rewrite goes through the daemon's own writer. It sets the global serial and channel names
  // and counts as a success only when device_config_writeSN returns 0.
  const KillCase serials{"serial numbers", {snFile, snAllFile}, [&sn](int v) {
                           std::strcpy(device_config_sn, sn.c_str());
                           for (auto& ch : device_config_channel) std::strcpy(ch, kChannel[v]);
                           return device_config_writeSN() == 0;
                         }};
  ASSERT_TRUE(survivesKills(serials, 30));
  // Without at least one temporary left by the kills, the removal check below would prove nothing.
  ASSERT_FALSE(temporariesIn(root, "/velmora/dev").empty()) << "the kills left no temporary to remove";

  // What kills of the other kept files' replacements leave.
  const std::vector<std::string> left = {
      "/velmora/dev/.gpib.4021-0.tmp",
      "/velmora/dev/.vcosensb.4021-3.tmp",
      "/velmora/dev/.bootdelay.17-2.tmp",
      "/velmora/dev/.calibration_date.csv.99-12.tmp",
      "/velmora/dev/.zevas_calibration.5-0.tmp",
      "/velmora/dev/.phsdelay2.5-1.tmp",
      "/velmora/dev/conf/.eth0_other_conf.812-7.tmp",
      "/velmora/dev/conf/.syst_comm_lan_conf.812-8.tmp",
      "/velmora/dev/conf/.eth0_static_conf.812-9.tmp",
      "/etc/network/.interfaces.812-10.tmp",
      "/etc/network/.configuration.812-11.tmp",
      "/velmora/cust/.model_name_ext.3-0.tmp",
      "/velmora/cust/.sav0.3-1.tmp",
      "/velmora/cust/.sav999.3-2.tmp",
      "/velmora/temp/.restart.sh.3-3.tmp",
      "/media/ram/.vl_framework_status.3-4.tmp",
      "/media/ram/.HW_options_configuration.xml.3-5.tmp",
      "/work/.SCPI_Commands.txt.3-6.tmp",
  };
  // A client's own files with names alike.
  std::vector<std::string> mine = {
      "/velmora/dev/.sn.mine.tmp",
      "/velmora/dev/.sn.12-3-4.tmp",
      "/velmora/dev/.sn_all.-3.tmp",
      "/velmora/dev/.snx.12-3.tmp",
      "/velmora/dev/.gpib2.12-3.tmp",
      "/velmora/cust/.sav07.1-2.tmp",
      "/velmora/cust/.sav.1-2.tmp",
      "/velmora/cust/.savings.1-2.tmp",
      "/velmora/cust/list/.sav1.1-2.tmp",
      "/velmora/cust/list/.table.csv.1-2.tmp",
      "/media/ram/.status.1-2.tmp",
  };
  for (const std::string& f : left) root.write(f, "left");
  for (const std::string& f : mine) root.write(f, "mine");
  // These two names miss the pattern: one lacks the leading dot and the other ends in ".old". They
  // must survive, but they never show up in the scan.
  for (const char* n : {"/velmora/dev/sn.12-3.tmp", "/velmora/dev/.sn.12-3.tmp.old"}) {
    root.write(n, "mine");
    mine.push_back(n);
  }

  ASSERT_NO_FATAL_FAILURE(start());
  std::vector<std::string> found;
  for (const char* dir : {"/velmora/dev", "/velmora/dev/conf", "/etc/network", "/velmora/cust", "/velmora/cust/list",
                          "/velmora/temp", "/media/ram", "/work"}) {
    const std::vector<std::string> t = temporariesIn(root, dir);
    found.insert(found.end(), t.begin(), t.end());
  }
  // Every temporary that remains must be a client look-alike from `mine`. So all the "left" files
  // and all the temporaries left by the kills are gone, while each look-alike stays and keeps its
  // content.
  std::vector<std::string> want;
  for (const std::string& f : mine)
    if (f.compare(f.size() - 4, 4, ".tmp") == 0 && f[f.rfind('/') + 1] == '.') want.push_back(f);
  std::sort(found.begin(), found.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(want, found);
  for (const std::string& f : mine) EXPECT_EQ("mine", root.read(f)) << f;
}

}  // namespace
