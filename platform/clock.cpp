/*
 * Provides a monotonic nanosecond clock in one of two modes. In the scaled mode, wall time since
 * start-up is multiplied by a factor taken from TAVO_TIME_SCALE or platform_set_time_scale. In the
 * virtual mode, time moves only when code advances it, sleeps until a deadline or calls
 * platform_nanosleep. The sleep functions divide by the same factor to turn clock time into wall
 * time, so sleeps match clock readings. All state is atomic, and the scale is read from the
 * environment on first use and then cached.
 */
#include "platform/clock.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace {
// A negative value means the environment has not been read yet.
std::atomic<double> g_scale{-1.0};
std::atomic<bool> g_virtual{false};
std::atomic<uint64_t> g_virtual_ns{0};

uint64_t wall_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

// Scaled time counts from the first read so the product cannot overflow.
const uint64_t g_epoch = wall_ns();

double load_scale() {
  double s = g_scale.load();
  if (s > 0) return s;
  const char* env = std::getenv("TAVO_TIME_SCALE");
  double v = env ? std::strtod(env, nullptr) : 1.0;
  // A missing value, an unparsable one (strtod gives 0), NaN or anything below 1e-3 falls back to
  // 1.0.
  if (!(v >= 1e-3)) v = 1.0;
  g_scale.store(v);
  return v;
}
}  // namespace

double platform_time_scale() { return load_scale(); }

void platform_set_time_scale(double scale) { g_scale.store(scale >= 1e-3 ? scale : 1.0); }

uint64_t platform_clock_ns() {
  if (g_virtual.load()) return g_virtual_ns.load();
  const double s = load_scale();
  const uint64_t since = wall_ns() - g_epoch;
  // Offset by one second so that no reading is ever 0.
  if (s == 1.0) return since + 1000000000ull;
  // For example, scale 2 and 3 s since start give 7e9.
  return uint64_t(double(since) * s) + 1000000000ull;
}

void platform_clock_use_virtual(bool on, uint64_t start_ns) {
  if (on) g_virtual_ns.store(start_ns);
  g_virtual.store(on);
}

bool platform_clock_is_virtual() { return g_virtual.load(); }

void platform_clock_advance(uint64_t ns) { g_virtual_ns.fetch_add(ns); }

int platform_sleep_until_ns(uint64_t deadline_ns) {
  if (g_virtual.load()) {
    uint64_t now = g_virtual_ns.load();
    // This only moves time forward: if another thread has already passed the deadline, the value
    // stays as it is.
    while (now < deadline_ns && !g_virtual_ns.compare_exchange_weak(now, deadline_ns)) {
    }
    return 0;
  }
  const uint64_t now = platform_clock_ns();
  if (now >= deadline_ns) return 0;
  // Scaled time is turned into wall time; at scale 2, one clock second sleeps 0.5 s.
  const double wall = double(deadline_ns - now) / load_scale();
  timespec req{time_t(wall / 1e9), long(wall - double(time_t(wall / 1e9)) * 1e9)};
  // Only an interrupted sleep reports EINTR, so the caller can retry; any other failure returns 0.
  if (nanosleep(&req, nullptr) != 0 && errno == EINTR) return EINTR;
  return 0;
}

int platform_nanosleep(const struct timespec* req, struct timespec* rem) {
  const uint64_t ns = uint64_t(req->tv_sec) * 1000000000ull + uint64_t(req->tv_nsec);
  if (g_virtual.load()) {
    // The whole request passes at once, so nothing remains.
    g_virtual_ns.fetch_add(ns);
    if (rem) *rem = timespec{0, 0};
    return 0;
  }
  const double s = load_scale();
  const double wall = double(ns) / s;
  timespec w{time_t(wall / 1e9), long(wall - double(time_t(wall / 1e9)) * 1e9)};
  timespec wrem{};
  const int r = nanosleep(&w, &wrem);
  if (rem) {
    // The unslept wall remainder is turned back into scaled nanoseconds.
    const double left = (double(wrem.tv_sec) * 1e9 + double(wrem.tv_nsec)) * s;
    rem->tv_sec = time_t(left / 1e9);
    rem->tv_nsec = long(left - double(rem->tv_sec) * 1e9);
  }
  return r;
}
