/*
 * Exercises the real-time task, timer and event layer on the host. A thread must be shadowed
 * before it sleeps or changes mode, and shadowing belongs to one thread. Sleeps and timed waits
 * follow the virtual clock when it is on, events keep their bits until cleared, and thread stack
 * sizes are raised to the host minimum and rounded to 4096 bytes.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/clock.h"
#include "platform/rtapi.h"
#include "platform/threads.h"

TEST(RtTask, SleepIsRefusedForAThreadNeverShadowed) {
  int rc = 0, shadowed = 1;
  std::thread t([&] {
    shadowed = rt_task_is_shadowed();
    rc = rt_task_sleep_until(rt_timer_read() + 1000000);
  });
  t.join();
  EXPECT_EQ(shadowed, 0);
  // On Linux EPERM is 1, so both checks expect the same value.
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(rc, -EPERM);
}

TEST(RtTask, ShadowIsPerThread) {
  EXPECT_EQ(rt_task_shadow(nullptr, nullptr, 0, T_FPU), 0);
  EXPECT_EQ(rt_task_is_shadowed(), 1);
  EXPECT_EQ(rt_task_shadow(nullptr, nullptr, 0, T_FPU), -EBUSY);  // already a task: harmless
  EXPECT_EQ(rt_task_is_shadowed(), 1);
  int other = -1;
  std::thread([&] { other = rt_task_is_shadowed(); }).join();
  EXPECT_EQ(other, 0);
}

TEST(RtTask, ModeRecordsPrimary) {
  int mode = 0;
  // The arguments are the bits to clear, the bits to set and where the prior mode goes; an
  // unshadowed thread is refused.
  EXPECT_EQ(rt_task_set_mode(0, T_PRIMARY | T_WARNSW, &mode), -EPERM);
  EXPECT_EQ(rt_task_in_primary(), 0);
  rt_task_shadow(nullptr, nullptr, 0, T_FPU);
  EXPECT_EQ(rt_task_set_mode(T_PRIMARY | T_WARNSW, 0, nullptr), 0);
  EXPECT_EQ(rt_task_in_primary(), 0);
  // Setting T_PRIMARY reports the prior mode without it, and only then does rt_task_in_primary
  // answer 1.
  EXPECT_EQ(rt_task_set_mode(0, T_PRIMARY | T_WARNSW, &mode), 0);
  EXPECT_EQ(mode & T_PRIMARY, 0);
  EXPECT_EQ(rt_task_in_primary(), 1);
}

TEST(RtTask, SleepUntilOnTheVirtualClock) {
  platform_clock_use_virtual(true, 1000000000ull);
  rt_task_shadow(nullptr, nullptr, 0, T_FPU);
  EXPECT_EQ(rt_task_sleep_until(6000000000ull), 0);
  EXPECT_EQ(rt_timer_read(), 6000000000ull);
  // A deadline already passed answers -ETIMEDOUT without moving the clock back.
  EXPECT_EQ(rt_task_sleep_until(5000000000ull), -ETIMEDOUT);
  EXPECT_EQ(rt_timer_read(), 6000000000ull);
}

TEST(RtTask, SleepUntilOnTheRealClockReachesTheDeadline) {
  rt_task_shadow(nullptr, nullptr, 0, T_FPU);
  const RTIME deadline = rt_timer_read() + 30000000;  // 30 ms
  EXPECT_EQ(rt_task_sleep_until(deadline), 0);
  EXPECT_GE(rt_timer_read(), deadline);
}

TEST(RtTask, TimerIsMonotonicAndNeverZero) {
  const RTIME a = rt_timer_read();
  const RTIME b = rt_timer_read();
  EXPECT_GT(a, 0u);
  EXPECT_GE(b, a);
}

TEST(RtEvent, LevelTriggeredAndNotClearedByWaiting) {
  RT_EVENT ev{};
  ASSERT_EQ(rt_event_create(&ev, nullptr, 0, 0), 0);
  unsigned long got = 0;
  // Nothing is signalled yet, so a nonblocking wait fails at once.
  EXPECT_EQ(rt_event_wait(&ev, 0x3, &got, EV_ANY, TM_NONBLOCK), -EWOULDBLOCK);
  EXPECT_EQ(rt_event_signal(&ev, 0x2), 0);
  // Signalled before the wait: the bit is still there, twice.
  EXPECT_EQ(rt_event_wait(&ev, 0x3, &got, EV_ANY, TM_INFINITE), 0);
  EXPECT_EQ(got, 0x2u);
  EXPECT_EQ(rt_event_wait(&ev, 0x3, &got, EV_ANY, TM_INFINITE), 0);
  // All bits asked for: one is missing.
  EXPECT_EQ(rt_event_wait(&ev, 0x3, &got, EV_ALL, TM_NONBLOCK), -EWOULDBLOCK);
  unsigned long old = 0;
  EXPECT_EQ(rt_event_clear(&ev, 0x2, &old), 0);
  EXPECT_EQ(old, 0x2u);
  EXPECT_EQ(rt_event_wait(&ev, 0x3, &got, EV_ANY, TM_NONBLOCK), -EWOULDBLOCK);
  EXPECT_EQ(rt_event_delete(&ev), 0);
  EXPECT_EQ(rt_event_signal(&ev, 1), -EINVAL);
}

TEST(RtEvent, WaiterBlocksUntilAnotherThreadSignals) {
  RT_EVENT ev{};
  ASSERT_EQ(rt_event_create(&ev, nullptr, 0, 0), 0);
  std::atomic<bool> signalled{false}, woke{false};
  unsigned long got = 0;
  std::thread waiter([&] {
    EXPECT_EQ(rt_event_wait(&ev, 0x4, &got, EV_ANY, TM_INFINITE), 0);
    EXPECT_TRUE(signalled.load());
    woke = true;
  });
  // Bits accumulate: the waiter's result at the end holds this 0x1 along with its own 0x4.
  rt_event_signal(&ev, 0x1);  // not a bit the waiter wants
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(woke.load());
  signalled = true;
  rt_event_signal(&ev, 0x4);
  waiter.join();
  EXPECT_EQ(got, 0x5u);
  rt_event_delete(&ev);
}

TEST(RtEvent, TimedWaitTimesOutInProcessTime) {
  RT_EVENT ev{};
  rt_event_create(&ev, nullptr, 0, 0);
  platform_clock_use_virtual(true, 1000000000ull);
  unsigned long got = 0;
  // The timeout is relative: from 1 s, a 2 s wait times out with the virtual clock at 3 s.
  EXPECT_EQ(rt_event_wait(&ev, 1, &got, EV_ANY, 2000000000ull), -ETIMEDOUT);
  EXPECT_EQ(rt_timer_read(), 3000000000ull);
  platform_clock_use_virtual(false);
  const auto t0 = std::chrono::steady_clock::now();
  // On the real clock a 20 ms timeout is checked against 19 ms, so the check accepts 1 ms less.
  EXPECT_EQ(rt_event_wait(&ev, 1, &got, EV_ANY, 20000000ull), -ETIMEDOUT);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(19));
  rt_event_delete(&ev);
}

TEST(Threads, StackIsRaisedToTheHostMinimumOnly) {
  const std::size_t min = platform_thread_stack_min();
  EXPECT_GE(min, std::size_t(PTHREAD_STACK_MIN));
  // A request below the minimum gets the same size as asking for the minimum itself.
  EXPECT_EQ(platform_thread_stack_size(0x4000), platform_thread_stack_size(min));
  EXPECT_GE(platform_thread_stack_size(0x4000), min);
  const std::size_t big = 8u << 20;
  EXPECT_EQ(platform_thread_stack_size(big), big);
  // One byte above 8 MiB is rounded up to a multiple of 4096.
  EXPECT_EQ(platform_thread_stack_size(big + 1) % 4096, 0u);
  EXPECT_GT(platform_thread_stack_size(big + 1), big);
}
