// The simulated instrument: installs every simulated device with the platform
// so that the firmware finds its hardware, and assembles the hardware build
// that the root's serial number names (sim/wiring.h) with the virtual DUT of
// the root's "/sim/dut.conf" (sim/dut/dut.h). Used by tavod's main.
//
// Under a root other than "/", it leaves for tests to read "/sim/wiring", the
// bus's inventory, and gives a root without "/velmora/dev/calibration.csv"
// the factory calibration of its build (sim/calibration); a running daemon
// also keeps "/sim/dut.state", the DUT as the instrument sees it
// (sim_startDutMonitor).
#pragma once

#include "sim/bus/spibus.h"
#include "sim/bus/vlko.h"

// Idempotent. 0 on success; -1 when the DUT file or the flash knobs
// ("/sim/flash.conf") are refused (the message is in sim_installError()): the
// instrument must not start then.
int sim_install(void);
const char* sim_installError(void);
// Under a root other than "/": writes "/sim/dut.state" again whenever the DUT
// file is read anew, by a thread of its own that wakes on a change of the file
// (every 2 s at least), and every 50 ms of wall time while the DUT's carrier
// follows a VCO drive.
// Idempotent; the daemon starts it, unit tests need not.
void sim_startDutMonitor(void);
