// The mode switch and the settings that reach the hardware at once (the
// rest of the declarations are in measure/measure_config.h). Each takes the
// device record first and returns 0 or a negative error.
#pragma once

#include "foundation/vltypes.h"

struct Device;

// A frequency in whole hertz (truncated, zero fraction); values no vlfreq
// holds, and NaN, give 0.
vlfreq config_wholeHertz(double hz);

// Frequencies and offsets in Hz. The setters store first, then apply in the
// modes the record belongs to.
int configHW_setFrequency(Device* device, double frequency);
int config_setFrequency(Device* device, double frequency);
int configPN_setFrequency(Device* device, double frequency);
int configAN_setFrequency(Device* device, double frequency);
int configFN_setFrequency(Device* device, double frequency);

int configVCO_setReference(Device* device, int selection);

int configHW_setSpotFrequency(Device* device, double offset);
int configPN_setSpotFrequency(Device* device, double offset);
int configVCO_setSpotFrequency(Device* device, double offset);

double config_getMaxIFgain(Device* device);
double configPN_getReferenceSens(Device* device, int board);

int config_enablePulse(Device* device);
int config_disablePulse(Device* device);

// Registers the entries of the mode switch and of these settings.
void registerModeFunctions(void);
