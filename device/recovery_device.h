// Fallback-mode start-up (daemon option "-f"): only the name entry is
// registered, so the instrument answers its identification and nothing else.
#pragma once

struct Device;

int recovery_device_init(Device* device);
char* recovery_getName(Device* device);
void recovery_registerDeviceFunctions(void);
