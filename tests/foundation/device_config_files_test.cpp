/*
 * Exercises the device_config functions that keep settings as files under a temporary root: the
 * GPIB address, boot delay, VCO sensitivity, model name extension, raw string and binary helpers,
 * numbered value files and calibration text. The fixture puts write_vl and protect_vl scripts into
 * the root's /bin, and each appends its own name to /guard.log. A test can therefore compare that
 * log to see how many times a store lifted and restored the guard, and in what order. Tests that
 * depend on the board write a serial number first and call device_config_readSN so the library
 * sees it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/device_config.h"
#include "tests/support/tempfs.h"

namespace {

// Guard scripts that log their calls into the root, so the order of lifting
// and restoring the guard around a write is visible.
class FilesTest : public RootTest {
 protected:
  void SetUp() override {
    // dirname of $0 is the root's /bin, so "/.." puts guard.log at the root, where guardLog reads
    // it; chmod 0755 makes the scripts executable.
    for (const char* s : {"write_vl", "protect_vl"}) {
      const std::string p = "/bin/" + std::string(s);
      root.write(p, "#!/bin/sh\necho " + std::string(s) + " >> \"$(dirname \"$0\")/../guard.log\"\n");
      ::chmod(root.path(p).c_str(), 0755);
    }
  }
  std::string guardLog() const { return root.read("/guard.log"); }
  void serial(const char* sn) {
    // The serial is written without a line feed, and device_config_readSN runs after the write so
    // the new number takes effect.
    root.write("/velmora/dev/sn", sn);
    device_config_readSN();
  }
};

constexpr const char* kWithGpib = "220-335316D12-0001";
constexpr const char* kWithoutGpib = "540-2014249A0-0042";

TEST_F(FilesTest, GpibOperationsNeedAGpibBoard) {
  // With this serial both calls return -113, no gpib file appears and the guard is never lifted.
  serial(kWithoutGpib);
  char text[16] = "";
  EXPECT_EQ(device_config_getGPIBaddr(text, sizeof text), -113);
  EXPECT_EQ(device_config_setGPIBaddr("7"), -113);
  EXPECT_FALSE(root.exists("/velmora/dev/gpib"));
  EXPECT_EQ(guardLog(), "");
}

TEST_F(FilesTest, GpibAddressDefaultsToOneAndIsStoredWithALineFeed) {
  serial(kWithGpib);
  char text[16] = "";
  EXPECT_EQ(device_config_getGPIBaddr(text, sizeof text), 0);
  EXPECT_STREQ(text, "1");
  // An empty file reads as the default "1", the same as a missing one.
  root.write("/velmora/dev/gpib", "");
  EXPECT_EQ(device_config_getGPIBaddr(text, sizeof text), 0);
  EXPECT_STREQ(text, "1");
  EXPECT_EQ(device_config_setGPIBaddr("12"), 0);
  EXPECT_EQ(root.read("/velmora/dev/gpib"), "12\n");
  EXPECT_EQ(guardLog(), "write_vl\nprotect_vl\n");
  EXPECT_EQ(device_config_getGPIBaddr(text, sizeof text), 0);
  EXPECT_STREQ(text, "12");
  char small[2];
  // "12" does not fit in two bytes, so the buffer gets one character and the terminator.
  EXPECT_EQ(device_config_getGPIBaddr(small, sizeof small), 0);
  EXPECT_STREQ(small, "1");
}

TEST_F(FilesTest, BootDelayIsReadWithinZeroToSixtySeconds) {
  struct Case {
    const char* file;
    double expected;
  };
  // Above 60, below 0, nan and non-numeric text all read as 0 with status 0, while "60" is kept as
  // the upper bound.
  for (const Case& c : std::vector<Case>{{"12.5", 12.5}, {"75", 0}, {"60", 60}, {"0", 0}, {"-1", 0}, {"nan", 0},
                                         {"abc", 0}, {"7.000000", 7}}) {
    root.write("/velmora/dev/bootdelay", c.file);
    double v = -1;
    EXPECT_EQ(device_config_loadBootDelay(&v), 0) << c.file;
    EXPECT_EQ(v, c.expected) << c.file;
  }
  std::remove(root.path("/velmora/dev/bootdelay").c_str());
  double v = -1;
  // A missing file gives -200 and still sets the output to 0.
  EXPECT_EQ(device_config_loadBootDelay(&v), -200);
  EXPECT_EQ(v, 0);
}

TEST_F(FilesTest, BootDelayIsStoredAsFixedPointText) {
  // Out-of-range values, -3 here and 61 below, are stored as 0.000000, and each store adds one
  // write_vl, protect_vl pair.
  EXPECT_EQ(device_config_storeBootDelay(-3), 0);
  EXPECT_EQ(root.read("/velmora/dev/bootdelay"), "0.000000");
  EXPECT_EQ(device_config_storeBootDelay(12.5), 0);
  EXPECT_EQ(root.read("/velmora/dev/bootdelay"), "12.500000");
  EXPECT_EQ(device_config_storeBootDelay(61), 0);
  EXPECT_EQ(root.read("/velmora/dev/bootdelay"), "0.000000");
  EXPECT_EQ(guardLog(), "write_vl\nprotect_vl\nwrite_vl\nprotect_vl\nwrite_vl\nprotect_vl\n");
}

TEST_F(FilesTest, VcoSensitivityPerBoard) {
  double v = 0;
  EXPECT_EQ(device_config_getVcoSensitivity(&v, 0), -200);
  EXPECT_EQ(device_config_setVcoSensitivity(1.25e6, 0), 0);
  // Board 0 maps to vcosensa and board 1 to vcosensb; the reads below show that board 7 gets the
  // vcosensb value.
  EXPECT_EQ(device_config_setVcoSensitivity(-2.5, 1), 0);
  EXPECT_EQ(root.read("/velmora/dev/vcosensa"), "1250000.000000\n");
  EXPECT_EQ(root.read("/velmora/dev/vcosensb"), "-2.500000\n");
  EXPECT_EQ(device_config_getVcoSensitivity(&v, 0), 0);
  EXPECT_EQ(v, 1.25e6);
  EXPECT_EQ(device_config_getVcoSensitivity(&v, 7), 0);
  EXPECT_EQ(v, -2.5);
  // A file without a number is no reading; the caller keeps its own value.
  root.write("/velmora/dev/vcosensa", "garbage\n");
  v = 42;
  EXPECT_EQ(device_config_getVcoSensitivity(&v, 0), -200);
  EXPECT_EQ(v, 42);
}

TEST_F(FilesTest, ModelNameExtensionKeepsThirteenCharacters) {
  EXPECT_STREQ(device_config_getModelNameExt_bracketed(), "");
  // 20 characters are cut to 13, and the stored form adds brackets, making 15 characters.
  EXPECT_EQ(device_config_setModelNameExt("ABCDEFGHIJKLMNOPQRST"), 0);
  EXPECT_STREQ(device_config_getModelNameExt_bracketed(), "[ABCDEFGHIJKLM]");
  EXPECT_STREQ(device_config_getModelNameExt(), "ABCDEFGHIJKLM");
  EXPECT_EQ(device_config_storeModelNameExt(), 0);
  EXPECT_EQ(root.read("/velmora/cust/model_name_ext"), "[ABCDEFGHIJKLM]");
  EXPECT_EQ(device_config_loadModelNameExt(), 0);
  // The stored form is read back cut to 14 characters; the bracket is added.
  EXPECT_STREQ(device_config_modelNameExt, "[ABCDEFGHIJKLM");
  EXPECT_STREQ(device_config_getModelNameExt_bracketed(), "[ABCDEFGHIJKLM]");
  EXPECT_STREQ(device_config_getModelNameExt(), "ABCDEFGHIJKLM");
}

TEST_F(FilesTest, ModelNameExtensionWithoutTextIsEmpty) {
  struct Case {
    const char* file;
    const char* bracketed;
    const char* text;
  };
  // "[", "[]" and an empty file all mean no extension; a trailing line feed is dropped, and a
  // missing closing bracket is tolerated.
  for (const Case& c : std::vector<Case>{{"[]", "", ""}, {"[", "", ""}, {"", "", ""}, {"[X]\n", "[X]", "X"},
                                         {"[LAB\n", "[LAB]", "LAB"}}) {
    root.write("/velmora/cust/model_name_ext", c.file);
    device_config_loadModelNameExt();
    EXPECT_STREQ(device_config_getModelNameExt_bracketed(), c.bracketed) << c.file;
    EXPECT_STREQ(device_config_getModelNameExt(), c.text) << c.file;
  }
  EXPECT_EQ(device_config_setModelNameExt(""), 0);
  EXPECT_STREQ(device_config_getModelNameExt_bracketed(), "");
  std::remove(root.path("/velmora/cust/model_name_ext").c_str());
  device_config_loadModelNameExt();
  EXPECT_STREQ(device_config_modelNameExt, "");
}

TEST_F(FilesTest, StringHelpersReadAtMostTheBufferAndRestoreTheGuard) {
  EXPECT_EQ(device_config_storeString("/velmora/dev/x", "hello world"), 0);
  EXPECT_EQ(root.read("/velmora/dev/x"), "hello world");
  char buf[6];
  std::memset(buf, 'Z', sizeof buf);
  EXPECT_EQ(device_config_loadString("/velmora/dev/x", buf, sizeof buf), 0);
  // A 6-byte buffer holds five characters and the terminator.
  EXPECT_STREQ(buf, "hello");
  EXPECT_EQ(device_config_loadString("/velmora/dev/missing", buf, sizeof buf), -200);
  EXPECT_EQ(device_config_storeString("/velmora/nodir/x", "a"), -200);
  // Two guard pairs: one for the successful store and one for the store into a missing directory,
  // so the guard comes back even after a failed write; loads never touch it.
  EXPECT_EQ(guardLog(), "write_vl\nprotect_vl\nwrite_vl\nprotect_vl\n");
}

TEST_F(FilesTest, BinaryHelpersNeedTheExactLength) {
  const unsigned char data[5] = {1, 2, 0, 4, 5};
  EXPECT_EQ(device_config_storeBinary("/velmora/dev/b", data, sizeof data), 0);
  EXPECT_EQ(root.read("/velmora/dev/b"), std::string("\x01\x02\x00\x04\x05", 5));
  unsigned char back[5] = {};
  EXPECT_EQ(device_config_loadBinary("/velmora/dev/b", back, sizeof back), 0);
  EXPECT_EQ(std::memcmp(back, data, sizeof data), 0);
  unsigned char more[6] = {};
  // Reading six bytes from a 5-byte file fails, so the file length must match exactly.
  EXPECT_EQ(device_config_loadBinary("/velmora/dev/b", more, sizeof more), -200);
  EXPECT_EQ(device_config_loadBinary("/velmora/dev/none", back, sizeof back), -200);
}

TEST_F(FilesTest, ValueFilesAreNumberedAsTheirFamilyWants) {
  EXPECT_EQ(device_config_storeFmOffsetCorrection(1.5f, 0), 0);
  EXPECT_TRUE(root.exists("/velmora/dev/ac_ext_fm_offset0"));
  EXPECT_EQ(device_config_storeRfVcoTuneLimit(2.25, 3), 0);
  // Values are stored as raw bytes: a double gives 8 bytes and a float gives 4.
  EXPECT_EQ(root.read("/velmora/dev/rfvcotunelimit3").size(), 8u);
  EXPECT_EQ(device_config_storeDDSClockPhase(0.5f, 0), 0);
  // The DDS clock phase file carries no index suffix for index 0, unlike ac_ext_fm_offset0.
  EXPECT_TRUE(root.exists("/velmora/dev/ddsclockphase"));
  EXPECT_EQ(device_config_storeVcoTuning(3.0f, 2), 0);
  EXPECT_EQ(root.read("/velmora/dev/vcotuning2").size(), 4u);
  float f = 0;
  double d = 0;
  EXPECT_EQ(device_config_loadFmOffsetCorrection(&f, 0), 0);
  EXPECT_EQ(f, 1.5f);
  EXPECT_EQ(device_config_loadRfVcoTuneLimit(&d, 3), 0);
  EXPECT_EQ(d, 2.25);
  EXPECT_EQ(device_config_loadDDSClockPhase(&f, 0), 0);
  EXPECT_EQ(f, 0.5f);
  // No phase delay file was ever stored, so the load fails.
  EXPECT_EQ(device_config_loadPhsDelay(&f, 1), -200);
}

TEST_F(FilesTest, CalibrationTextIsRefusedWhenItDoesNotFit) {
  char buf[8];
  size_t len = 99;
  // A missing file gives -200 and resets len to 0.
  EXPECT_EQ(device_config_loadZEVASCalibration(buf, sizeof buf, &len), -200);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(device_config_storeZEVASCalibration("1234567"), 0);
  EXPECT_EQ(device_config_loadZEVASCalibration(buf, sizeof buf, &len), 0);
  EXPECT_STREQ(buf, "1234567");
  EXPECT_EQ(len, 7u);
  // Eight characters need nine bytes with the terminator, so the store succeeds but the load into
  // buf is refused.
  EXPECT_EQ(device_config_storeZEVASCalibration("12345678"), 0);
  EXPECT_EQ(device_config_loadZEVASCalibration(buf, sizeof buf, &len), -200);
}

}  // namespace
