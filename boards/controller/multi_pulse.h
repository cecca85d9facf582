// Pulse trains of up to three pulses, played by the FS FPGA's sweep timer.
// Pulse 1 is the internal pulse (width and period of the pulse modulator);
// pulses 2 and 3 follow with their delays from the start of pulse 1.
#pragma once

#include <cstdint>

#include "boards/controller/VLCONT.h"

// 1 with the FS option while pulse 2 or pulse 3 is on.
int multi_pulse_isMultiPulse(VLCONT* board);
// The active flag with the FS option, else 0.
int multi_pulse_isMultiPulseActive(VLCONT* board);
int multi_pulse_start(VLCONT* board);
int multi_pulse_stop(VLCONT* board);

// ---- Device entries (found through VlcontPulsemod_getVlcontPtr) -------------
struct Device;

// -200 without board, -241 without the FS option; sets the train defaults
// and registers the entries.
int multi_pulse_init(Device* device);
// Stores the 16 entries when the build has pulse trains; returns that.
int multi_pulse_registerDeviceFunctions(void);

// index 0 names pulse 2, index 1 pulse 3. Getters give globalVlTime at 0.0
// (flags 0) for another index or without board; setters -113 then.
double* multi_pulse_getPulseWidth(Device* device, uint32_t index);
double* multi_pulse_getPulseDelay(Device* device, uint32_t index);
int multi_pulse_isPulseEnabled(Device* device, uint32_t index);
int multi_pulse_setPulseWidth(Device* device, uint32_t index, const double* value);
int multi_pulse_setPulseDelay(Device* device, uint32_t index, const double* value);
// Enabling a pulse enables the earlier ones, disabling one the later ones.
int multi_pulse_enablePulse(Device* device, uint32_t index);
int multi_pulse_disablePulse(Device* device, uint32_t index);

double* multi_pulse_getPulseWidth2(Device* device);
double* multi_pulse_getPulseWidth3(Device* device);
double* multi_pulse_getPulseDelay2(Device* device);
double* multi_pulse_getPulseDelay3(Device* device);
int multi_pulse_isPulse2Enabled(Device* device);
int multi_pulse_isPulse3Enabled(Device* device);
int multi_pulse_setPulseWidth2(Device* device, const double* value);
int multi_pulse_setPulseWidth3(Device* device, const double* value);
int multi_pulse_setPulseDelay2(Device* device, const double* value);
int multi_pulse_setPulseDelay3(Device* device, const double* value);
int multi_pulse_enablePulse2(Device* device);
int multi_pulse_enablePulse3(Device* device);
int multi_pulse_disablePulse2(Device* device);
int multi_pulse_disablePulse3(Device* device);

// In globalVlTime.
double* multi_pulse_getMinimumPulseDelay(Device* device);
double* multi_pulse_getMaximumPulseDelay(Device* device);
