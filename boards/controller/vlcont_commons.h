// The controller board's entries of the device function table: LEDs, fan,
// pins, boot delay, operation complete, the FCP bit outputs and writers. Each adapter
// finds the board through Device_getVlcontPtr; without it the board adapters
// answer -113 (the fan DAC -1.0).
#pragma once

struct Device;
struct VLCONT;

// Registers the entries; 0. Called at the end of VLCONT_init.
int vlcont_commons_init(void);
// Stores the entries; the FS-option predicate's value.
int vlcont_commons_registerDeviceFunctions(void);
// The board, or null while Device_getVlcontPtr is not registered.
VLCONT* vlcont_commons_getVlcontPtr(Device* device);
