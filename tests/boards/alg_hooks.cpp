// The test binary's program hooks: the I/O update goes to the simulated bus,
// as the controller board does for the daemon.
#include "foundation/vlhooks.h"
#include "sim/sim.h"

namespace {

int simIoupdate(void) { return sim_bus().ioUpdate(); }

const bool installed = (vlhooks_setIoupdate(simIoupdate), true);

}  // namespace
