// The device layer's DUT-supply, tune-voltage, VCO-sensitivity and
// reference-oscillator entries.
#pragma once

// Stores their implementations into the table (start-up).
void registerSupplyFunctions(void);
