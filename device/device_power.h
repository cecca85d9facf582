// The DUT and REF power entries and the calibration corrections of the
// device table. The power entries return the address of the device record's
// field they have just written.
#pragma once

#include "foundation/vltypes.h"

struct Device;

// A failed detector reading.
inline constexpr float DEVICE_POWER_FAILED = -100.0f;

vlpow* getDUTPower(Device* device);
vlpow* quicklyGetDUTPower(Device* device);
vlpow* getDUTPowerRaw(Device* device);
vlpow* getREFPower(Device* device);
int calibrateTAVOGain(Device* device, int n, double* offsets, double* levels);
int calibrateTAVOFrequency(Device* device, double* frequency, double* uncorrected);

// Puts the power and correction entries into the device table.
void registerPowerFunctions(void);
