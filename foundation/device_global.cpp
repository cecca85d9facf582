#include "foundation/device_global.h"

#include <cstdio>

#include "foundation/device_config.h"
#include "foundation/device_config_options.h"
#include "foundation/device_fptrs.h"

double globalVlTime;
vlfreq globalVlFreq;

namespace {
constexpr char kManufacturer[32] = "Korvath Measurement Corporation";
}

// Builds the identification reply from the device name, the bracketed extension, the serial number
// and the firmware version. Any null piece becomes an empty field.
int getIdentificationString(char* text, Device* device) {
  const char* model = "undefined";
  // "undefined" stays when no name getter is registered or it returns null.
  if (DEVICE_REGISTERED(Device_getName)) {
    const char* name = Device_getName(device);
    if (name) model = name;
  }
  const char* ext = device_config_getModelNameExt_bracketed();
  const char* sn = device_config_getSN();
  const char* fw = device_config_getFWVersion();
  int n = std::snprintf(text, IDENTIFICATION_STRING_SIZE, "%s,%s%s,%s,%s", kManufacturer, model, ext ? ext : "",
                        sn ? sn : "", fw ? fw : "");
  // snprintf returns the length it wanted. Clamping gives the characters actually stored: a wanted
  // 170 becomes 159.
  if (n >= IDENTIFICATION_STRING_SIZE) n = IDENTIFICATION_STRING_SIZE - 1;
  return n;
}
