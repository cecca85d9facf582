// The mode switch and the settings that reach the hardware at once (the
// rest of the declarations are in measure/core/measure_config.h). Each takes the
// device record first and returns 0 or a negative error.
#pragma once

#include "measure/settings/pn_measure_round.h"

struct Device;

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

int config_enablePulse(Device* device);
int config_disablePulse(Device* device);

// Registers the entries of the mode switch and of these settings.
void registerModeFunctions(void);
