// Baseband-noise results: getters of the common traces, and a start routine
// that resets the counts and the power bits and measures nothing.
#pragma once

struct Device;

int bn_measure_getSpectrumFreq(Device* device, void** data);
int bn_measure_getSpectrumData(Device* device, void** data);
int bn_measure_getSpectrumImagData(Device* device, void** data);
int bn_measure_getSpectrumPowerData(Device* device, void** data);
// 0, or -113 without status registers.
int bnMeasureFull(Device* device);

// The baseband getters' table entries (no procedure: BN runs nothing).
void registerBnMeasureFunctions(void);
