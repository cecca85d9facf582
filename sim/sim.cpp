#include "sim/sim.h"

int sim_install(void) { return sim_install_vlko(); }
