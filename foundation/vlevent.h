// Auto-reset event: one waiter, any number of signalling threads; signals
// given while nobody waits are kept as one.
#pragma once
#include <pthread.h>

struct VlEvent {
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  int signalled;
};

void vl_event_init(VlEvent* event);
void vl_event_release(VlEvent* event);
void vl_event_signal(VlEvent* event);
void vl_event_wait(VlEvent* event);
