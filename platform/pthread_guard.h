// Scoped hold of a pthread mutex, so that every return path lets go of it.
#pragma once
#include <pthread.h>

class PthreadGuard {
 public:
  explicit PthreadGuard(pthread_mutex_t* m) : m_(m) { pthread_mutex_lock(m_); }
  ~PthreadGuard() { pthread_mutex_unlock(m_); }
  PthreadGuard(const PthreadGuard&) = delete;
  PthreadGuard& operator=(const PthreadGuard&) = delete;

 private:
  pthread_mutex_t* m_;
};
