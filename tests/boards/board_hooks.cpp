// The test binary's program hooks.
#include "foundation/vlhooks.h"
#include "sim/sim.h"

namespace {

// Issues the module's I/O update on the simulated bus, as the controller
// board does for the daemon.
int simIoupdate(void) { return sim_bus().ioUpdate(); }

const bool installed = (vlhooks_setIoupdate(simIoupdate), true);

}  // namespace
