// The auto-reset event object.
#include "foundation/vlevent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

TEST(VlEventObject, SignalsBeforeAWaitCountAsOne) {
  VlEvent ev;
  vl_event_init(&ev);
  vl_event_signal(&ev);
  vl_event_signal(&ev);
  // The two signals collapse into one, so this wait takes it and the next wait has to block.
  vl_event_wait(&ev);  // passes at once

  std::atomic<bool> passed{false};
  std::thread waiter([&] {
    vl_event_wait(&ev);
    passed = true;
  });
  // After 100 ms the waiter must still be blocked; only the signal that follows lets it pass.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(passed.load());
  vl_event_signal(&ev);
  waiter.join();
  EXPECT_TRUE(passed.load());
  vl_event_release(&ev);
}

}  // namespace
