// The test binary's program hooks.
#include "drivers/driver_hooks.h"
#include "sim/sim.h"

// Issues the module's I/O update on the simulated bus, as the controller
// board does for the daemon.
int Device_ioupdate(void) { return sim_bus().ioUpdate(); }
