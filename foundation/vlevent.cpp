/*
 * Auto-reset event built on a mutex, a condition variable and a flag. Signal sets the flag under
 * the mutex and wakes the waiter; wait sleeps until the flag is set, then clears it under the same
 * mutex.
 */
#include "foundation/vlevent.h"

#include "platform/pthread_guard.h"

void vl_event_init(VlEvent* event) {
  event->signalled = 0;
  pthread_mutex_init(&event->mutex, nullptr);
  pthread_cond_init(&event->cond, nullptr);
}

void vl_event_release(VlEvent* event) {
  pthread_cond_destroy(&event->cond);
  pthread_mutex_destroy(&event->mutex);
}

void vl_event_signal(VlEvent* event) {
  PthreadGuard lock(&event->mutex);
  event->signalled = 1;
  pthread_cond_signal(&event->cond);
}

void vl_event_wait(VlEvent* event) {
  PthreadGuard lock(&event->mutex);
  while (!event->signalled) pthread_cond_wait(&event->cond, &event->mutex);
  event->signalled = 0;
}
