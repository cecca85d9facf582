#include "foundation/vlhooks.h"

#include <atomic>

namespace {
std::atomic<VlIoupdateHook> g_ioupdate{nullptr};
std::atomic<VlErrorHandlerHook> g_errorHandler{nullptr};
}  // namespace

VlIoupdateHook vlhooks_setIoupdate(VlIoupdateHook hook) { return g_ioupdate.exchange(hook); }

int Device_ioupdate(void) {
  VlIoupdateHook hook = g_ioupdate.load();
  return hook ? hook() : -1;
}

VlErrorHandlerHook vlhooks_setErrorHandler(VlErrorHandlerHook hook) { return g_errorHandler.exchange(hook); }

int globalErrorHandler(int code, const char* message) {
  VlErrorHandlerHook hook = g_errorHandler.load();
  return hook ? hook(code, message) : code;
}
