/*
 * Turns a thread's requested stack size into one the host accepts. The minimum is the largest of
 * three values: a host floor (1 MiB under an address or thread sanitizer, else 128 KiB), the
 * system's reported minimum and PTHREAD_STACK_MIN. Sizes are rounded up to whole pages.
 */
#include "platform/threads.h"

#include <limits.h>
#include <pthread.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TAVO_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TAVO_SANITIZED 1
#endif
#endif

namespace {
// 64-bit frames of the C library (stdio, resolver) need more than the
// instrument's 16 KiB; sanitizer redzones need far more.
#ifdef TAVO_SANITIZED
constexpr std::size_t kHostMinimum = 1024 * 1024;
#else
constexpr std::size_t kHostMinimum = 128 * 1024;
#endif
}  // namespace

std::size_t platform_thread_stack_min(void) {
  std::size_t m = kHostMinimum;
  const long sys = sysconf(_SC_THREAD_STACK_MIN);
  if (sys > 0 && std::size_t(sys) > m) m = std::size_t(sys);
  if (std::size_t(PTHREAD_STACK_MIN) > m) m = std::size_t(PTHREAD_STACK_MIN);
  return m;
}

std::size_t platform_thread_stack_size(std::size_t requested) {
  std::size_t s = requested < platform_thread_stack_min() ? platform_thread_stack_min() : requested;
  // A page size that sysconf cannot report falls back to 4096 bytes.
  long page = sysconf(_SC_PAGESIZE);
  if (page <= 0) page = 4096;
  const std::size_t p = std::size_t(page);
  // Rounds up to a multiple of the page size. With 4096-byte pages a request of 200000 becomes 49
  // pages, 200704 bytes.
  return (s + p - 1) / p * p;
}
