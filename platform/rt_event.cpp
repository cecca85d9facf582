// Events: a level-triggered bit mask. Signalling ORs bits in and wakes every
// waiter; waiting never clears; only rt_event_clear does.
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/clock.h"
#include "platform/rtapi.h"

namespace {
struct EventImpl {
  std::mutex mutex;
  std::condition_variable cond;
  unsigned long value = 0;
};

EventImpl* impl_of(RT_EVENT* ev) { return ev ? static_cast<EventImpl*>(ev->impl) : nullptr; }

// With EV_ANY one bit of mask is enough; otherwise every bit is needed. For example, with value
// 0b0101 and mask 0b0110, ANY holds and ALL does not.
bool satisfied(unsigned long value, unsigned long mask, int mode) {
  return (mode & EV_ANY) ? (value & mask) != 0 : (value & mask) == mask;
}
}  // namespace

int rt_event_create(RT_EVENT* event, const char* name, unsigned long ivalue, int mode) {
  (void)name;
  (void)mode;
  if (!event) return -EINVAL;
  auto* e = new EventImpl;
  e->value = ivalue;
  event->impl = e;
  return 0;
}

int rt_event_signal(RT_EVENT* event, unsigned long mask) {
  EventImpl* e = impl_of(event);
  if (!e) return -EINVAL;
  {
    std::lock_guard<std::mutex> lock(e->mutex);
    e->value |= mask;
  }
  // Notified after the lock is released; each waiter then rechecks its own mask.
  e->cond.notify_all();
  return 0;
}

int rt_event_wait(RT_EVENT* event, unsigned long mask, unsigned long* mask_r, int mode, RTIME timeout) {
  EventImpl* e = impl_of(event);
  if (!e) return -EINVAL;
  std::unique_lock<std::mutex> lock(e->mutex);
  int rc = 0;
  // A zero mask returns at once with rc 0 and the current value.
  if (mask == 0) {
    // Nothing to wait for.
  } else if (timeout == TM_INFINITE) {
    // TM_INFINITE is 0, so it is tested before any timed case.
    e->cond.wait(lock, [&] { return satisfied(e->value, mask, mode); });
  } else if (!satisfied(e->value, mask, mode)) {
    if (timeout == TM_NONBLOCK) {
      rc = -EWOULDBLOCK;
    } else if (platform_clock_is_virtual()) {
      // A virtual wait passes its whole time at once.
      platform_clock_advance(timeout);
      rc = -ETIMEDOUT;
    } else {
      // Converts process time to wall time; for example, a 10 ms timeout at scale 100 waits 100 µs
      // of wall time.
      const auto wall = std::chrono::nanoseconds(uint64_t(double(timeout) / platform_time_scale()));
      if (!e->cond.wait_for(lock, wall, [&] { return satisfied(e->value, mask, mode); })) rc = -ETIMEDOUT;
    }
  }
  // The value is reported whether the wait succeeded or timed out.
  if (mask_r) *mask_r = e->value;
  return rc;
}

int rt_event_clear(RT_EVENT* event, unsigned long mask, unsigned long* mask_r) {
  EventImpl* e = impl_of(event);
  if (!e) return -EINVAL;
  std::lock_guard<std::mutex> lock(e->mutex);
  // Reports the value as it was before the bits are cleared.
  if (mask_r) *mask_r = e->value;
  e->value &= ~mask;
  return 0;
}

int rt_event_delete(RT_EVENT* event) {
  EventImpl* e = impl_of(event);
  if (!e) return -EINVAL;
  // The caller guarantees no thread still waits on the event.
  delete e;
  event->impl = nullptr;
  return 0;
}
