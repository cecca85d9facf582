#include "foundation/stdin_guard.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

namespace {

pthread_mutex_t g_guard = PTHREAD_MUTEX_INITIALIZER;

// 1 readable (or at its end: the read tells), 0 nothing waiting, -1 no input.
int waiting(int timeoutMs) {
  for (;;) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    const int r = poll(&p, 1, timeoutMs);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || (r > 0 && (p.revents & POLLNVAL))) return -1;
    return r > 0 ? 1 : 0;
  }
}

}  // namespace

void stdin_guard_lock(void) { pthread_mutex_lock(&g_guard); }

void stdin_guard_unlock(void) { pthread_mutex_unlock(&g_guard); }

int stdin_guard_readLine(char* buffer, size_t size) {
  if (size == 0) return -1;
  size_t n = 0;
  bool any = false;
  for (;;) {
    char c;
    const ssize_t r = read(STDIN_FILENO, &c, 1);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      if (!any) return -1;
      break;
    }
    any = true;
    if (c == '\n') break;
    if (n + 1 < size) buffer[n++] = c;
  }
  buffer[n] = '\0';
  return static_cast<int>(n);
}

long stdin_guard_readWhenFree(char* buffer, size_t size) {
  for (;;) {
    const int w = waiting(-1);
    if (w < 0) return -1;
    if (w == 0) continue;
    // A menu may hold the guard and take what woke us: look again once it is ours.
    StdinGuard hold;
    const int still = waiting(0);
    if (still < 0) return -1;
    if (still == 0) continue;
    for (;;) {
      const ssize_t r = read(STDIN_FILENO, buffer, size);
      if (r < 0 && errno == EINTR) continue;
      return static_cast<long>(r);
    }
  }
}
