/*
 * Holds the process-wide file-system root and prefixes absolute paths with it. One mutex guards
 * the root and its loaded flag, and every accessor runs load_locked under it, so TAVO_ROOT is read
 * once unless fsroot_set has already fixed the root.
 */
#include "platform/fsroot.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {
std::mutex g_mutex;
std::string g_root;
bool g_loaded = false;

// Strips every trailing slash, so "/" and "" both become "" and "/sim/" becomes "/sim".
std::string normalise(std::string_view r) {
  std::string s(r);
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

void load_locked() {
  if (g_loaded) return;
  const char* env = std::getenv("TAVO_ROOT");
  g_root = normalise(env ? env : "");
  g_loaded = true;
}
}  // namespace

const std::string& fsroot_get() {
  std::lock_guard<std::mutex> lock(g_mutex);
  load_locked();
  return g_root;
}

void fsroot_set(std::string_view root) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_root = normalise(root);
  g_loaded = true;
}

std::string fsroot_path(std::string_view path) {
  std::lock_guard<std::mutex> lock(g_mutex);
  load_locked();
  if (path.empty() || path.front() != '/' || g_root.empty()) return std::string(path);
  // Already mapped (a path handed back by an earlier call).
  if (path.size() >= g_root.size() && path.substr(0, g_root.size()) == g_root &&
      (path.size() == g_root.size() || path[g_root.size()] == '/'))
    return std::string(path);
  // With root "/sim": "/dev/usbtmc" becomes "/sim/dev/usbtmc", and "/sim/x" is returned as is.
  return g_root + std::string(path);
}

char* fsroot_path_buf(const char* path, char* buf, std::size_t n) {
  if (n == 0) return buf;
  std::string p = fsroot_path(path ? path : "");
  // Cuts to n-1 bytes so the terminator fits.
  std::size_t len = p.size() < n - 1 ? p.size() : n - 1;
  std::memcpy(buf, p.data(), len);
  buf[len] = '\0';
  return buf;
}

bool fsroot_lockMemoryWanted() {
#if defined(__SANITIZE_ADDRESS__)
  return false;
#else
  return fsroot_get().empty();
#endif
}
