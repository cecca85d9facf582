// The analyzer's tuning to a whole megahertz near the carrier, which the
// mode switch and the phase-noise sequence share, and the whole-hertz
// frequency the tuning entries take.
#pragma once

#include "foundation/vltypes.h"

struct Device;

// A frequency in whole hertz (truncated, zero fraction); values no vlfreq
// holds, and NaN, give 0.
vlfreq config_wholeHertz(double hz);

// Tune voltage (V) the reference loop needs to pull the analyzer from the
// tuned frequency to the carrier; written by pn_measure_roundFrequency.
extern double DELTAV;

// Chooses the active record's tunedFrequency: the whole megahertz next to
// carrierFrequency when the loop can pull that far (prescaler x 2, or x 1
// with the high-sensitivity references, times the tuning sensitivity),
// else the carrier itself; stores and returns it, and tunes the analyzer
// unless it already sits within one sensitivity step of it. With RF off on
// the internal reference the tuned frequency stays and is set again.
double pn_measure_roundFrequency(Device* device);
