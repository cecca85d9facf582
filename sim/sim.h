// The simulated instrument: installs every simulated device with the platform
// so that the firmware finds its hardware. Used by tavod's main and tests.
#pragma once

#include "sim/spibus.h"
#include "sim/vlko.h"

// Idempotent. 0 on success.
int sim_install(void);
