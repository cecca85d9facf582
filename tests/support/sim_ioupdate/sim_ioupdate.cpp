// The program hooks of a test binary that drives the simulated bus (added by
// tests/CMakeLists.txt to the binaries that need them).
#include "foundation/vlhooks.h"
#include "sim/sim.h"

namespace {

// Issues the module's I/O update on the simulated bus, as the controller
// board does for the daemon.
int simIoupdate(void) { return sim_bus().ioUpdate(); }

const bool installed = (vlhooks_setIoupdate(simIoupdate), true);

}  // namespace
