// The process clock. All real-time reads and waits of the firmware go through
// it so that a simulated run can be shortened by a time scale
// (TAVO_TIME_SCALE, default 1: process time runs that many times faster than
// wall time) and unit tests can use a virtual clock in which a wait advances
// time at once.
#pragma once
#include <cstdint>
#include <ctime>

// Monotonic process time in nanoseconds (scaled, or virtual).
uint64_t platform_clock_ns();
// The time scale in force (>= 1e-3).
double platform_time_scale();
void platform_set_time_scale(double scale);
// Virtual clock: while on, platform_clock_ns() only moves by waits and by
// platform_clock_advance().
void platform_clock_use_virtual(bool on, uint64_t start_ns = 1000000000ull);
bool platform_clock_is_virtual();
void platform_clock_advance(uint64_t ns);
// Waits until the process clock has reached deadline_ns. Returns 0, or EINTR
// when a signal interrupted the wall-time sleep (the caller loops).
int platform_sleep_until_ns(uint64_t deadline_ns);
// nanosleep() in process time: the request is divided by the time scale.
int platform_nanosleep(const struct timespec* req, struct timespec* rem);
