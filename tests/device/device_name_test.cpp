/*
 * Checks that the model name follows the prefix of the serial number, and that the recovery setup
 * registers only the name entry yet still identifies the device.
 */
#include <gtest/gtest.h>

#include <string>

#include "device/device.h"
#include "foundation/device_config.h"
#include "foundation/device_fptrs.h"
#include "foundation/device_global.h"
#include "device/recovery_device.h"
#include "tests/support/tempfs.h"

class DeviceName : public RootTest {
 protected:
  Device* boot(const std::string& sn) {
    root.write("/velmora/dev/sn", sn + "\n");
    Device* d = Device_create();
    device_config_init();
    return d;
  }
};

TEST_F(DeviceName, ModelFollowsTheSerialNumber) {
  struct Case {
    const char* sn;
    const char* name;
  } cases[] = {
      {"240-339316F12-0001", "MODEL K100"}, {"220-339316F12-0001", "MODEL K200"},
      {"250-339316F12-0001", "MODEL K300"}, {"260-339316F12-0001", "MODEL K400"},
      {"2A0-339316F12-0001", "DEVICE"},
  };
  for (const Case& c : cases) {
    // The global name is reset first so that the unknown prefix 2A0 shows the default "DEVICE" and
    // not the previous case's name.
    std::snprintf(device_name, sizeof device_name, "DEVICE");
    Device* d = boot(c.sn);
    Device_setName();
    EXPECT_STREQ(Device_getNameBuffer(d), c.name) << c.sn;
  }
}

TEST_F(DeviceName, FallbackRegistersOnlyTheNameAndIdentifiesAsDevice) {
  Device* d = boot("220-339316F12-0001");
  ASSERT_FALSE(DEVICE_REGISTERED(Device_getName));
  ASSERT_EQ(recovery_device_init(d), 0);
  EXPECT_TRUE(DEVICE_REGISTERED(Device_getName));
  EXPECT_FALSE(DEVICE_REGISTERED(Device_clear));
  EXPECT_FALSE(DEVICE_REGISTERED(Device_getStatusRegisters));
  char text[IDENTIFICATION_STRING_SIZE];
  // The identification text joins the maker, the name DEVICE, the serial and the version with
  // commas.
  getIdentificationString(text, d);
  EXPECT_STREQ(text, "Korvath Measurement Corporation,DEVICE,220-339316F12-0001,0.4.136");
}
