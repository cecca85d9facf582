// The measurement thread on top of the engine: one run per start, the
// procedure of the mode that is active when it wakes; and the engine's start,
// which registers everything, sets up the settings and starts the thread.
#pragma once

struct Device;

// Installs the engine's side of the device-to-measurement hooks (init, stop,
// wait for the end). tavod's start-up calls it before Device_init.
void measure_install(void);

// The engine's implementation behind the hook measure_init
// (foundation/vlhooks.h), which the device layer calls: registration and
// settings initialisation, then the thread (once per process); a later call
// resets the settings. 0.
int measureEngine_init(Device* device);
int startMeasurementThread(Device* device);
