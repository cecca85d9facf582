// Files that commands of the tree rewrite (*SAV settings, the firmware
// restart script) killed at random moments of their rewrite: always the
// whole old or the whole new content.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "foundation/device_fptrs.h"
#include "foundation/status_registers.h"
#include "platform/shell.h"
#include "tests/scpi_tree/tree_fakes.h"
#include "tests/scpi_tree/tree_link.h"
#include "tests/support/entry_overrides.h"
#include "tests/support/kill_rewrite.h"

namespace {

DeviceStatusRegisters registers;
const char* storedList = nullptr;

// Nothing the commands start runs: only their files are under test.
int noShell(const char*) { return 0; }
int noExec(const char* const*) { return 0; }

// The KillTmpdir base comes first, so that the root is made on the RAM file
// system.
class TreeFilesKilled : private KillTmpdir, public TreeTest {
 protected:
  void SetUp() override {
    TreeTest::SetUp();
    deviceStatusRegistersInit(&registers);
    entries.set(Device_getStatusRegisters, +[](Device*) { return &registers; });
    entries.set(Device_getStoredScpiParameters, +[](Device*) { return storedList; });
    shell_set_runner(noShell);
    shell_set_exec_runner(noExec);
  }
  void TearDown() override {
    shell_set_runner(nullptr);
    shell_set_exec_runner(nullptr);
    TreeTest::TearDown();
  }
  EntryOverrides entries;
};

TEST_F(TreeFilesKilled, SavedSettingsAreAlwaysWhole) {
  static const char* const lists[2] = {"*ESE\n", "*ESE\n*SRE\n*ESE\n*SRE\n*ESE\n"};
  send("*ESE 12;*SRE 48\n");
  const KillCase c{"*SAV 3",
                   {{root.path("/velmora/cust/sav3"), ":*ESE 12\n\n", ":*ESE 12\n:*SRE 48\n:*ESE 12\n:*SRE 48\n:*ESE 12\n\n"}},
                   [this](int v) {
                     storedList = lists[v];
                     send("*SAV 3\n");
                     return errors().empty();
                   }};
  EXPECT_TRUE(survivesKills(c));
}

// The script's text is always the same: a cut or empty script is what a kill
// of an in-place rewrite would show.
TEST_F(TreeFilesKilled, RestartScriptIsAlwaysWhole) {
  // The command refuses to run in a simulated root without the stand-in.
  root.write("/bin/killall", "#!/bin/sh\nexit 0\n");
  chmod(root.path("/bin/killall").c_str(), 0755);
  const std::string script = "killall tavod &\nsleep 5 && nohup tavod &\n";
  const KillCase c{"SYST:REST:FW",
                   {{root.path("/velmora/temp/restart.sh"), script, script}},
                   [this](int) {
                     send("SYST:REST:FW\n");
                     return errors().empty();
                   }};
  EXPECT_TRUE(survivesKills(c));
}

}  // namespace
