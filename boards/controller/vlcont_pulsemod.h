// The pulse modulator's device-table adapters: 53 entries over the
// controller board's pulse operations (boards/controller/VLCONT_pulm.h).
// The analyzer neither starts nor registers them. Every adapter takes the
// device record first; the board comes from Device_getPulseModPtr, else
// Device_getVlcontPtr. The device-side hooks (Device_*OnBoard, the
// notifications, Device_getSource/Device_setSource) run only when registered.
#pragma once

#include "boards/controller/VLCONT.h"

struct Device;

// The board, or null.
VLCONT* VlcontPulsemod_getVlcontPtr(Device* device);
int VlcontPulsemod_notify(Device* device);
// -221 for the modulation states that exclude pulse modulation (entry is the
// address of a table entry, e.g. &Device_isAmEnabled), else 0.
int vlcont_pulsemod_checkConflict(Device* device, const void* entry);
int VlcontPulsemod_init(Device* device, int registerFunctions);
int pulsemod_init(Device* device, VLCONT* board, int registerFunctions);
int VlcontPulsemod_free(Device* device);
// Stores the 53 entries unless registerFunctions is 0; returns it.
int VlcontPulsemod_registerDeviceFunctions(int registerFunctions);

// Internal generator limits of this build (seconds).
double VlcontPulsemod_shortestWidth(void);
double VlcontPulsemod_longestWidth(void);
