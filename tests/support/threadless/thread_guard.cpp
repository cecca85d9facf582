// Linked into the test binaries without the "threads" label. The thread
// sanitizer build leaves those binaries out, so a thread started in one of them
// would never be checked for races: starting one fails the test instead.
#include <dlfcn.h>
#include <pthread.h>

#include <gtest/gtest.h>

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                              void* arg) noexcept {
  ADD_FAILURE() << "this test starts a thread: give its folder's tavo_test LABELS threads";
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const auto next = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  return next(thread, attr, start, arg);
}
