/*
 * Checks the comma-separated identification text that getIdentificationString builds from the
 * registered device name, the model-name extension, the serial and the firmware version. boot
 * writes the serial file, and optionally the extension and an update log, and then runs
 * device_config_init, so each test reads a fresh configuration. Without a registered
 * Device_getName the model field reads "undefined", the extension is appended in brackets, and an
 * update log present at start gives version "0.0.1".
 */
#include <gtest/gtest.h>

#include <string>

#include "foundation/device_config.h"
#include "foundation/device_config_options.h"
#include "foundation/device_fptrs.h"
#include "foundation/device_global.h"
#include "tests/support/tempfs.h"

namespace {
char g_name[32] = "MODEL K200";
char* testName(Device*) { return g_name; }

// The count returned must equal the length written.
std::string ident() {
  char text[IDENTIFICATION_STRING_SIZE];
  const int n = getIdentificationString(text, nullptr);
  EXPECT_EQ(n, int(std::string(text).size()));
  return text;
}
}  // namespace

class Identification : public RootTest {
 protected:
  void boot(const std::string& sn, const std::string& ext = "", bool fwlog = false) {
    root.write("/velmora/dev/sn", sn + "\n");
    if (!ext.empty()) root.write("/velmora/cust/model_name_ext", ext + "\n");
    if (fwlog) root.write("/velmora/dev/fwupdate", "0: ok\n");
    device_config_init();
  }
};

TEST_F(Identification, UnregisteredNameReadsUndefined) {
  boot("220-339316F12-0001");
  EXPECT_EQ(ident(), "Korvath Measurement Corporation,undefined,220-339316F12-0001,0.4.136");
}

TEST_F(Identification, RegisteredNameWithBracketedExtension) {
  boot("220-339316F12-0001", "OPT");
  Device_getName = testName;
  EXPECT_EQ(ident(), "Korvath Measurement Corporation,MODEL K200[OPT],220-339316F12-0001,0.4.136");
}

TEST_F(Identification, UpdateLogPresentAtStartGivesRecoveryVersion) {
  boot("220-339316F12-0001", "", true);
  Device_getName = testName;
  EXPECT_EQ(ident(), "Korvath Measurement Corporation,MODEL K200,220-339316F12-0001,0.0.1");
}
