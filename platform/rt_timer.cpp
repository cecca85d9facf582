/*
 * Reads the timer from the process clock, so it follows the time scale and virtual mode.
 */
#include "platform/clock.h"
#include "platform/rtapi.h"

RTIME rt_timer_read(void) { return platform_clock_ns(); }
