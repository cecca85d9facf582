// Tasks on POSIX threads: shadowing only marks the calling thread, and the
// primary-mode bit is recorded so tests can see where blocking calls run.
#include <cerrno>

#include "platform/clock.h"
#include "platform/rtapi.h"

namespace {
thread_local bool t_shadowed = false;
thread_local int t_mode = 0;
}  // namespace

int rt_task_shadow(RT_TASK* task, const char* name, int prio, int mode) {
  (void)task;
  (void)name;
  (void)prio;
  if (t_shadowed) return -EBUSY;
  t_shadowed = true;
  // A shadowed task starts in primary mode.
  t_mode = mode | T_PRIMARY;
  return 0;
}

int rt_task_set_mode(int clrmask, int setmask, int* mode_r) {
  if (!t_shadowed) return -EPERM;
  if (mode_r) *mode_r = t_mode;
  t_mode = (t_mode & ~clrmask) | setmask;
  return 0;
}

int rt_task_sleep_until(RTIME date) {
  if (!t_shadowed) return -EPERM;
  if (platform_clock_ns() >= date) return -ETIMEDOUT;
  // Signals do not unblock a real-time sleep: resume until the deadline.
  while (platform_clock_ns() < date) platform_sleep_until_ns(date);
  return 0;
}

int rt_task_is_shadowed(void) { return t_shadowed ? 1 : 0; }

int rt_task_in_primary(void) { return t_shadowed && (t_mode & T_PRIMARY) ? 1 : 0; }
