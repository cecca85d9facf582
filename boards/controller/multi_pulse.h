// Pulse trains of up to three pulses, played by the FS FPGA's sweep timer.
// Pulse 1 is the internal pulse (width and period of the pulse modulator);
// pulses 2 and 3 follow with their delays from the start of pulse 1.
#pragma once

#include "boards/controller/VLCONT.h"

// 1 with the FS option while pulse 2 or pulse 3 is on.
int multi_pulse_isMultiPulse(VLCONT* board);
// The active flag with the FS option, else 0.
int multi_pulse_isMultiPulseActive(VLCONT* board);
int multi_pulse_start(VLCONT* board);
int multi_pulse_stop(VLCONT* board);
