// Environment every daemon started by these tests inherits.
#include <cstdlib>

namespace {
// The daemons watch no real interface: a host address seen at start-up would
// reload the LAN settings and reset the TCP server in the middle of a test.
const int watchNoInterface = setenv("TAVO_IFACE", "tavo-none", 0);
// The instrument's own waits (start-up, lock waits, resets) cost milliseconds.
// A test that needs another scale passes TAVO_TIME_SCALE to startTavod.
const int fastInstrument = setenv("TAVO_TIME_SCALE", "100", 0);
}  // namespace
