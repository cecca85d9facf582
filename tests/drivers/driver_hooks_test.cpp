// The test binary's program hooks.
#include "driver_hooks.h"
#include "sim.h"

// Issues the module's I/O update on the simulated bus, as the controller
// board does for the daemon.
int Device_ioupdate(void) { return sim_bus().ioUpdate(); }
