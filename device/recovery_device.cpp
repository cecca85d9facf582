/*
 * Points the device table's name entry at the device's own name buffer; init registers nothing
 * else.
 */
#include "device/recovery_device.h"

#include "device/device.h"
#include "foundation/device_fptrs.h"

char* recovery_getName(Device* device) { return Device_getNameBuffer(device); }

void recovery_registerDeviceFunctions(void) { Device_getName = recovery_getName; }

int recovery_device_init(Device*) {
  recovery_registerDeviceFunctions();
  return 0;
}
