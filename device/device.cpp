#include "device/device.h"

#include <cstdio>
#include <cstring>

#include "foundation/device_config.h"

namespace {
Device device;
}

char device_name[32] = "DEVICE";

Device* Device_create(void) {
  std::memset(&device, 0, sizeof device);
  return &device;
}

void Device_setName(void) {
  const char* name = nullptr;
  if (device_config_isTAVO8150())
    name = "MODEL K100";
  else if (device_config_isTAVO20G())
    name = "MODEL K200";
  else if (device_config_isTAVO33G())
    name = "MODEL K300";
  else if (device_config_isTAVO40G())
    name = "MODEL K400";
  if (name) std::snprintf(device_name, sizeof device_name, "%s", name);
}

char* Device_getNameBuffer(Device*) { return device_name; }
