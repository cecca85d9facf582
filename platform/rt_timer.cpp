#include "clock.h"
#include "rtapi.h"

RTIME rt_timer_read(void) { return platform_clock_ns(); }
