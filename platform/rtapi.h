// The real-time API the firmware calls (task, timer, event and RTDM device
// calls), provided on POSIX threads for a host without the real-time kernel.
// Written from what the firmware expects of these calls.
#pragma once
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

typedef uint64_t RTIME;

#define TM_INFINITE 0ull
#define TM_NONBLOCK (~0ull)
#define EV_ANY 0x1
#define EV_ALL 0x0
#define T_FPU 0x400      // task-creation mode bit used by the shadowing calls
#define T_PRIMARY 0x200  // primary-mode bit of rt_task_set_mode
#define T_WARNSW 0x40000 // warn on a switch to secondary mode

struct RT_TASK {
  int unused;
};

// Level-triggered bit mask; waiters block until a bit of their mask is set.
struct RT_EVENT {
  void* impl;
};

// Timer: monotonic process time in nanoseconds (see clock.h).
RTIME rt_timer_read(void);

// Tasks. rt_task_shadow marks the calling thread as a real-time task; only such
// threads may use rt_task_sleep_until (others get -1, -EPERM).
int rt_task_shadow(RT_TASK* task, const char* name, int prio, int mode);
int rt_task_set_mode(int clrmask, int setmask, int* mode_r);
int rt_task_sleep_until(RTIME date);
// Introspection for tests: is the calling thread shadowed / in primary mode?
int rt_task_is_shadowed(void);
int rt_task_in_primary(void);

// Events.
int rt_event_create(RT_EVENT* event, const char* name, unsigned long ivalue, int mode);
int rt_event_signal(RT_EVENT* event, unsigned long mask);
int rt_event_wait(RT_EVENT* event, unsigned long mask, unsigned long* mask_r, int mode, RTIME timeout);
int rt_event_clear(RT_EVENT* event, unsigned long mask, unsigned long* mask_r);
int rt_event_delete(RT_EVENT* event);

// RTDM devices (see rtdm.h for how a device registers).
int rt_dev_open(const char* path, int oflag, ...);
ssize_t rt_dev_read(int fd, void* buf, size_t nbyte);
ssize_t rt_dev_write(int fd, const void* buf, size_t nbyte);
int rt_dev_ioctl(int fd, int request, ...);
int rt_dev_close(int fd);
