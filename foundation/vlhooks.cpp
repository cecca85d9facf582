/*
 * Implements the upward hooks. Each hook listed in vlhooks.def expands, through the VLHOOK macros,
 * into an atomic function-pointer slot, a setter that exchanges it and a call that answers with a
 * fallback when the slot is empty. The exit hook of a real-time thread is the one slot kept apart:
 * a hook and a cookie, guarded by a mutex.
 */
#include "foundation/vlhooks.h"

#include <atomic>
#include <mutex>
#include <type_traits>

#include "foundation/scpi_errors.h"

namespace {
// Guards the hook and cookie together, so a caller never pairs one hook with another hook's
// cookie.
std::mutex g_exitMutex;
RtThreadExitHook g_rtThreadExit = nullptr;
void* g_rtThreadExitCookie = nullptr;
}  // namespace

// Each hook: its slot, a setter that hands back the hook it replaced, and the
// call.
#define VLHOOK(result, call, params, args, unset, Hook, setter)                          \
  static_assert(std::is_same_v<Hook, result(*) params>, #call " does not match " #Hook); \
  namespace {                                                                            \
  std::atomic<Hook> g_##call{nullptr};                                                   \
  }                                                                                      \
  Hook setter(Hook hook) { return g_##call.exchange(hook); }                             \
  result call params {                                                                   \
    Hook hook = g_##call.load();                                                         \
    return hook ? hook args : (unset);                                                   \
  }
// Both macros load the slot once into a local, so a setter racing between the test and the call
// cannot make it call null. The static_assert stops the build when a listed signature differs from
// its hook type. In the void form, an empty slot makes the call do nothing.
#define VLHOOK_VOID(call, params, args, Hook, setter)                                  \
  static_assert(std::is_same_v<Hook, void(*) params>, #call " does not match " #Hook); \
  namespace {                                                                          \
  std::atomic<Hook> g_##call{nullptr};                                                 \
  }                                                                                    \
  Hook setter(Hook hook) { return g_##call.exchange(hook); }                           \
  void call params {                                                                   \
    if (Hook hook = g_##call.load()) hook args;                                        \
  }
#include "foundation/vlhooks.def"
#undef VLHOOK
#undef VLHOOK_VOID

void vlhooks_setRtThreadExit(RtThreadExitHook rt_thread_exit, void* rt_thread_exit_cookie) {
  std::lock_guard<std::mutex> lock(g_exitMutex);
  g_rtThreadExit = rt_thread_exit;
  // Clearing the cookie with the hook leaves no stale cookie in an empty slot.
  g_rtThreadExitCookie = rt_thread_exit ? rt_thread_exit_cookie : nullptr;
}

int vlhooks_callRtThreadExit(void) {
  RtThreadExitHook hook;
  void* cookie;
  {
    std::lock_guard<std::mutex> lock(g_exitMutex);
    hook = g_rtThreadExit;
    cookie = g_rtThreadExitCookie;
  }
  // The pair is copied under the lock and called after its release. Calling it under the lock
  // would deadlock a hook that calls vlhooks_setRtThreadExit, since std::mutex is not recursive.
  if (!hook) return 0;
  hook(cookie);
  return 1;
}
