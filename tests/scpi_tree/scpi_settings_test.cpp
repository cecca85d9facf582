// Settings files written, recalled and deleted through the daemon's tree,
// with real files below the test root.
#include <gtest/gtest.h>

#include "foundation/device_fptrs.h"
#include "foundation/status_registers.h"
#include "remote/scpi_settings.h"
#include "tests/support/entry_overrides.h"
#include "tests/scpi_tree/tree_fakes.h"
#include "tests/scpi_tree/tree_link.h"

namespace {

// Shared with the entry lambdas, which are captureless and so cannot reach fixture members; SetUp
// re-initializes it for every test, and the last test relies on ESE being 0 after that.
DeviceStatusRegisters registers;
// The stored-parameter entry reads this pointer at call time, so the list given to storeList must
// outlive the test; string literals do.
const char* storedList = nullptr;

class Settings : public TreeTest {
 protected:
  void SetUp() override {
    TreeTest::SetUp();
    deviceStatusRegistersInit(&registers);
    // Every test gets the status-register entry, so *ESE and *SRE work through the tree from the
    // start.
    entries.set(Device_getStatusRegisters, +[](Device*) { return &registers; });
  }
  void storeList(const char* list) {
    storedList = list;
    // The stored-parameter entry exists only after this call;
    // SaveIsRefusedWithoutAStoredParameterList depends on a test that never calls it having none.
    entries.set(Device_getStoredScpiParameters, +[](Device*) { return storedList; });
  }
  int ese() const { return registers.standardEvent.enable; }
  int sre() const { return registers.serviceRequestEnable; }

  EntryOverrides entries;
};

TEST_F(Settings, RecallRunsOnlyWholeLinesAndDropsTheirAnswersAndErrors) {
  // A recalled line is one unit. The over-long line starts like a good one,
  // and its tail past the 69th character is a command of its own: neither
  // part may run.
  const std::string longLine = "*ESE 2" + std::string(63, ' ') + "*ESE 16";
  // 4 + 64 + 1 = 69 characters, one more than recall runs, so SRE must stay 32.
  const std::string exactly69 = "*SRE" + std::string(64, ' ') + "1";
  ASSERT_EQ(69u, exactly69.size());
  // 4 + 63 + 1 = 68 characters, the longest line that still runs; no later whole line sets ESE, so
  // ESE ends at 4.
  const std::string maxLine = "*ESE" + std::string(63, ' ') + "4";
  ASSERT_EQ(68u, maxLine.size());
  // In order: the longest runnable line, an empty line, a good *SRE, the 76-character line, the
  // 69-character line, a query whose answer must vanish, a bad value whose error must vanish, and
  // an unterminated tail.
  root.write("/velmora/cust/sav7",
             maxLine + "\n\n*SRE 32\n" + longLine + "\n" + exactly69 + "\n*ESE?\n*ESE X\n*ESE 64");

  EXPECT_EQ("", send("*RCL 7\n"));
  EXPECT_EQ(4, ese()) << "the last line has no newline";
  EXPECT_EQ(32, sre());
  EXPECT_EQ(Codes{}, errors());
}

TEST_F(Settings, RecallOfAMissingFileIsNoError) {
  // A nonzero start value shows that recalling a missing file leaves SRE alone.
  registers.serviceRequestEnable = 3;
  EXPECT_EQ("", send("*RCL 5\n"));
  EXPECT_EQ(Codes{}, errors());
  EXPECT_EQ(3, sre());
}

TEST_F(Settings, RecallKeepsTheFileLinksHeaderPathAndStopsAtARecallOfItself) {
  // Absolute lines, as *SAV writes them, empty the stored path.
  root.write("/velmora/cust/sav1", ":*RCL 1\n:*ESE 8\n");
  // A header path "SOUR:" with the cursor two characters in; recall must restore both exactly.
  std::strcpy(link_file.storedPath, "SOUR:");
  link_file.pathCursor = link_file.storedPath + 2;
  // The file's first line recalls file 1 itself; that line must stop there without recursing, and
  // the second line still runs.
  EXPECT_EQ("", send("*RCL 1\n"));
  EXPECT_EQ(8, ese());
  EXPECT_STREQ("SOUR:", link_file.storedPath);
  EXPECT_EQ(link_file.storedPath + 2, link_file.pathCursor);
  EXPECT_EQ(Codes{}, errors());
}

TEST_F(Settings, SaveIsRefusedWithoutAStoredParameterList) {
  EXPECT_EQ("", send("*SAV 3\n"));
  EXPECT_EQ(Codes{-113}, errors());
  EXPECT_FALSE(root.exists("/velmora/cust/sav3"));
}

TEST_F(Settings, SaveWritesOneLineAHeaderAndRecallRestoresThem) {
  // The third header names nothing in the tree, so its query fails during the save.
  storeList("*ESE\n*SRE\nNO:SUCH:THING\n");
  EXPECT_EQ("", send("*ESE 12;*SRE 48;*SAV 3\n"));
  EXPECT_EQ(Codes{}, errors()) << "the failing header's error is not queued";
  // Each header is written absolute with its answer after one blank; the failing header gets
  // nothing after the blank, and the file ends with an empty line.
  EXPECT_EQ(":*ESE 12\n:*SRE 48\n:NO:SUCH:THING \n\n", root.read("/velmora/cust/sav3"));

  // Both registers are zeroed in the same message as the recall, so the values read next can only
  // come from the file.
  send("*ESE 0;*SRE 0;*RCL 3\n");
  EXPECT_EQ(12, ese());
  EXPECT_EQ(48, sre());
  EXPECT_EQ(Codes{}, errors());
}

TEST_F(Settings, DeleteRemovesTheFileAndAMissingOneIsNoError) {
  root.write("/velmora/cust/sav9", "*ESE 1\n");
  EXPECT_EQ("", send("*SDS 9\n"));
  EXPECT_FALSE(root.exists("/velmora/cust/sav9"));
  // The file is already gone, and deleting it again queues nothing.
  EXPECT_EQ("", send("*SDS 9\n"));
  EXPECT_EQ(Codes{}, errors());
}

// The functions themselves, whoever calls them: no path outside sav0..sav999.
TEST_F(Settings, NumbersOutsideTheFolderAreRefusedByEveryOperation) {
  // A list is stored, so only the number check can stop the store.
  storeList("*ESE\n");
  // Out-of-range files exist: any operation that accepted the number would recall or delete them,
  // and ESE would become 1.
  root.write("/velmora/cust/sav-1", "*ESE 1\n");
  root.write("/velmora/cust/sav1000", "*ESE 1\n");
  // -2147483647 - 1 is the smallest int, written this way so the literal does not overflow.
  for (int n : {-1, 1000, -2147483647 - 1}) {
    // Direct calls bypass the parser, so the range check must be in the functions themselves; each
    // returns -113.
    EXPECT_EQ(-113, scpi_settings_store(&own, n)) << n;
    EXPECT_EQ(-113, scpi_settings_recall(&own, n)) << n;
    EXPECT_EQ(-113, scpi_settings_delete(&own, n)) << n;
  }
  EXPECT_TRUE(root.exists("/velmora/cust/sav-1"));
  EXPECT_TRUE(root.exists("/velmora/cust/sav1000"));
  EXPECT_EQ(0, ese());
}

}  // namespace
