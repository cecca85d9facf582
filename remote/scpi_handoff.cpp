/*
 * Implements the hand-off's waits: a processor count cached from the thread's affinity, a
 * process-wide flag for whether the executor is awake, futex sleep and wake on a word, and a
 * bounded spin that backs off after spins that ran out. scpi_handoff_spin reads the cached count
 * before it spins, and passIsIdle reads the link fields that the executor's pass works on.
 */
#include "remote/scpi_handoff.h"

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <ctime>

#include "remote/scpi_link.h"

namespace {

std::atomic<int> processors{1};
// Starts far in the past, so the first call always reads the affinity; INT64_MIN itself would
// overflow in now minus this.
std::atomic<int64_t> processorsReadMs{INT64_MIN / 2};
std::atomic<bool> executorAwake{true};

constexpr int64_t kRereadMs = 100;
// After a spin that ran out, the next 1, 3, 7 ... 63 waits sleep at once.
constexpr int kMaxFailures = 6;

// Milliseconds on the coarse monotonic clock, which is fine enough for a reread every 100 ms.
int64_t coarseMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
  __asm__ __volatile__("yield");
#endif
}

}  // namespace

int scpi_handoff_processors(void) {
  const int64_t now = coarseMs();
  // Relaxed order: two threads may both reread at once, and each just stores a fresh count. When
  // sched_getaffinity fails the count is 1, which turns spinning off.
  if (now - processorsReadMs.load(std::memory_order_relaxed) >= kRereadMs) {
    cpu_set_t set;
    CPU_ZERO(&set);
    const int n = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    processors.store(n, std::memory_order_relaxed);
    processorsReadMs.store(now, std::memory_order_relaxed);
  }
  return processors.load(std::memory_order_relaxed);
}

void scpi_handoff_setExecutorAwake(bool awake) { executorAwake.store(awake, std::memory_order_seq_cst); }
bool scpi_handoff_isExecutorAwake(void) { return executorAwake.load(std::memory_order_seq_cst); }

void scpi_handoff_sleep(int* word, int expected, const struct timespec* timeout) {
  syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, expected, timeout, nullptr, 0);
}

void scpi_handoff_wake(int* word, int count) { syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0); }

bool scpi_handoff_spin(ScpiSpin* spin, bool (*done)(const void*), const void* arg) {
  // Tested before the skip, so a condition that already holds returns true even while waits are
  // being skipped.
  if (done(arg)) return true;
  if (spin->skip > 0) {
    --spin->skip;
    return false;
  }
  if (spin->maxUs <= 0 || scpi_handoff_processors() < 2) return false;
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (unsigned i = 1;; ++i) {
    if (done(arg)) {
      spin->failures = 0;
      return true;
    }
    cpuRelax();
    // The clock is read only every 64 rounds, which keeps the loop itself cheap.
    if (i % 64 == 0) {
      timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      const long us = (now.tv_sec - start.tv_sec) * 1000000L + (now.tv_nsec - start.tv_nsec) / 1000L;
      if (us >= spin->maxUs) break;
    }
  }
  // A condition that came true during the last stretch still counts as a success.
  if (done(arg)) {
    spin->failures = 0;
    return true;
  }
  // Example: the first spin that runs out gives failures 1 and skip 1, so one wait sleeps at once;
  // the next gives 2 and 3; from six failures on, 63 waits sleep.
  spin->failures = std::min(spin->failures + 1, kMaxFailures);
  spin->skip = (1 << spin->failures) - 1;
  return false;
}

// Only handleRequest needs an acquire load; the caller's bufferMutex orders the other fields.
bool scpi_handoff_passIsIdle(const ScpiLink* link) {
  return __atomic_load_n(&link->handleRequest, __ATOMIC_ACQUIRE) == 0 && link->clearRequest == 0 &&
         link->pendingEvent == 0 && link->cmdFill == 0 && !(link->rxBlock.flags & BD_FLAG_ACTIVE) &&
         !(link->txBlock.flags & BD_FLAG_ACTIVE) && link->contParser == nullptr && link->carryCount == 0 &&
         link->resumePos < 0 && link->ansMore == 0;
}
