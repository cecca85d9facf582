// Characterisation of a voltage-controlled oscillator under test: its tune
// input stepped through the DUT tune output, and per point its frequency,
// tuning sensitivity, power, supply current, supply pushing and spot noise.
#pragma once

struct Device;

// The sweep: 0 (also after a stop) or -131272 when the DUT frequency cannot
// be found; stored as the run's result code.
int vcoMeasureFull(Device* device);
// Supply pushing (Hz/V) at supply voltage `supplyVolts`, from a 5 % step
// down; 0 when the supply is not above 0 V.
double testKPush(Device* device, double supplyVolts);
// Fills the first `points` result values with their "not measured" marks
// and clears the result code.
void prepareVCOOutputArrays(int points);
// The default wait (us) after a tune step is ten times this delay.
double vco_measure_defaultTuneDelay(unsigned algVersion);

// Getters: the array in *data, max(1, published points) x 4 bytes.
int vco_measure_getVoltage(Device* device, void** data);
int vco_measure_getVCOFrequency(Device* device, void** data);
int vco_measure_getVCOPower(Device* device, void** data);
int vco_measure_getKVCO(Device* device, void** data);
int vco_measure_getKPush(Device* device, void** data);
int vco_measure_getISupply(Device* device, void** data);
// Offsets 1..8; any other n gives a null array and 0 bytes.
int vco_measure_getPNOffset(Device* device, void** data, int n);
int vco_measure_getIteration(Device* device);
int vco_measure_waitForMeasurement(Device* device, int wantEnd);
int vco_measure_timedWaitForMeasurement(Device* device, int wantEnd, int timeoutMs);

// The VCO procedure and the VCO getters' table entries.
void registerVcoMeasureFunctions(void);
