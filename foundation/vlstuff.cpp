#include "foundation/vlstuff.h"
#include "foundation/scpi_errors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>

#include "platform/clock.h"
#include "platform/fsroot.h"
#include "foundation/printd.h"
#include "foundation/vlfile.h"
#include "platform/shell.h"
#include "platform/threads.h"
#include "foundation/vlspi.h"

// ---- Shell commands -------------------------------------------------------

int sused_max = 0;

namespace {
constexpr std::size_t kMaxCommand = 510;
// Serialises every command line. The orderly exit runs on the sigwait thread,
// not in a signal handler, so it takes this lock like any other caller.
std::mutex g_systemMutex;
}  // namespace

int vlstuffSystem(const char* command) {
  if (!command) return -1;
  if (std::strlen(command) > kMaxCommand) {
    printd("vlstuffSystem() error: command too long\n");
    return kScpiExecutionError;
  }
  std::lock_guard<std::mutex> lock(g_systemMutex);
  // The runner spawns without a stack of ours, so sused_max stays 0.
  return shell_run(command);
}

int vlstuffExec(const char* const argv[]) {
  if (!argv || !argv[0]) return -1;
  std::lock_guard<std::mutex> lock(g_systemMutex);
  return shell_exec(argv);
}

int vlstuffSystemChild(void* command) {
  execl("/bin/sh", "sh", "-c", static_cast<const char*>(command), static_cast<char*>(nullptr));
  return -1;
}

int vlstuffTTYMessage(const char* text) {
  if (!text) return -1;
  const int fd = open(fsroot_path("/dev/ttyS0").c_str(), O_WRONLY | O_APPEND | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  std::string line(text);
  line += '\n';
  const ssize_t n = write(fd, line.data(), line.size());
  close(fd);
  return n == ssize_t(line.size()) ? 0 : -1;
}

// ---- File-system write guards ---------------------------------------------

namespace {
constexpr const char* kFrame = "#######################################################################\n";

int runGuard(const char* script, const char* message) {
  const std::string path = fsroot_path(script);
  if (access(path.c_str(), X_OK) != 0) return -1;
  printd("\n");
  printd("%s", kFrame);
  printd("%s", message);
  printd("%s", kFrame);
  printd("\n");
  // By its path, never as shell text: the root's path may hold any character.
  const char* const argv[] = {path.c_str(), nullptr};
  return vlstuffExec(argv);
}

bool startsWith(const char* s, const char* prefix) { return s && std::strncmp(s, prefix, std::strlen(prefix)) == 0; }
}  // namespace

int vlstuffWriteVl(void) {
  return runGuard("/bin/write_vl", "# vlstuffWriteVl(): Velmora file system is now writeable (vulnerable) #\n");
}
int vlstuffProtectVl(void) {
  return runGuard("/bin/protect_vl", "# vlstuffProtectVl(): Velmora file system is now read-only (safe)     #\n");
}
int vlstuffWriteRoot(void) {
  return runGuard("/bin/write_root", "# vlstuffWriteRoot(): Root file system is now writeable (vulnerable)  #\n");
}
int vlstuffProtectRoot(void) {
  return runGuard("/bin/protect_root", "# vlstuffProtectRoot(): Root file system is now read-only (safe)      #\n");
}

int vlstuffIsTempFile(const char* path) {
  return startsWith(path, "/media/ram/") || startsWith(path, "/velmora/temp/") ? 1 : 0;
}
int vlstuffIsVlFile(const char* path) { return !vlstuffIsTempFile(path) && startsWith(path, "/velmora/") ? 1 : 0; }
int vlstuffIsRootFile(const char* path) {
  return !vlstuffIsTempFile(path) && !startsWith(path, "/velmora/") ? 1 : 0;
}

int vlstuff_removeLeftovers(const char* const* paths, int count, int numbered) {
  auto leftovers = [numbered](const std::string& host, bool remove) {
    const char* p = host.c_str();
    if (numbered) return remove ? vlfile_removeNumberedLeftovers(p) : vlfile_countNumberedLeftovers(p);
    return remove ? vlfile_removeLeftovers(p) : vlfile_countLeftovers(p);
  };
  int removed = 0;
  for (int i = 0; i < count; ++i) {
    const std::string host = fsroot_path(paths[i]);
    if (leftovers(host, false) == 0) continue;
    const bool vl = vlstuffIsVlFile(paths[i]) != 0;
    const bool rootFile = vlstuffIsRootFile(paths[i]) != 0;
    if (vl) vlstuffWriteVl();
    if (rootFile) vlstuffWriteRoot();
    removed += leftovers(host, true);
    if (vl) vlstuffProtectVl();
    if (rootFile) vlstuffProtectRoot();
  }
  return removed;
}

int vlstuff_deleteUserMemory(void) {
  vlstuffWriteVl();
  // In process: the root's path never goes into a shell line. remove_all
  // takes symbolic links away without following them.
  std::error_code ec;
  std::filesystem::remove_all(fsroot_path("/velmora/cust"), ec);
  if (ec) printd("vlstuff_deleteUserMemory(): %s\n", ec.message().c_str());
  // Not world-writable: the settings file run at start-up lives here.
  for (const char* d : {"/velmora/cust", "/velmora/cust/list", "/velmora/cust/flatness"})
    mkdir(fsroot_path(d).c_str(), 0755);
  vlstuffProtectVl();
  return 0;
}

// ---- Threads --------------------------------------------------------------

int vlstuffPthreadCreate(pthread_t* thread, void* (*start_routine)(void*), void* arg, size_t stacksize) {
  pthread_attr_t attr;
  int err = pthread_attr_init(&attr);
  if (err != 0) {
    // Nothing to release.
    printd("vlstuffPthreadCreate() error: init attr failed (%d)\n", err);
    return 0;
  }
  err = pthread_attr_setstacksize(&attr, platform_thread_stack_size(stacksize));
  if (err != 0) {
    printd("vlstuffPthreadCreate() error: set stacksize failed (%d)\n", err);
  } else {
    err = pthread_create(thread, &attr, start_routine, arg);
    if (err != 0) printd("vlstuffPthreadCreate() error: create thread failed (%d)\n", err);
  }
  err = pthread_attr_destroy(&attr);
  if (err != 0) {
    printd("vlstuffPthreadCreate() error: destroy attr failed (%d)\n", err);
    return kScpiExecutionError;
  }
  return 0;
}

// ---- Real-time clock and waits --------------------------------------------

RTIME vl_abstime(void) { return rt_timer_read(); }
uint64_t vl_abstime_ms(void) { return rt_timer_read() / 1000000ull; }
uint64_t vl_abstime_us(void) { return rt_timer_read() / 1000ull; }
double vl_abstime2vl_time(RTIME ns) { return double(ns) * 1e-9; }

void vl_abstime_setnew(RTIME* deadline, uint32_t microseconds) {
  // 64-bit product: a 32-bit one wraps above 4.29 s.
  *deadline = rt_timer_read() + uint64_t(microseconds) * 1000ull;
}

void vl_abstime_setmin(RTIME* deadline, uint32_t microseconds) {
  const RTIME t = rt_timer_read() + uint64_t(microseconds) * 1000ull;
  if (t > *deadline) *deadline = t;
}

int vl_abstime_waitTaskBody(RTIME deadline) { return rt_task_sleep_until(deadline); }

int vl_abstime_wait(RTIME deadline) {
  const int rc = rt_task_sleep_until(deadline);
  if (rc != -1) return rc;
  // Not a real-time task: sleep in steps until the clock has got there.
  for (;;) {
    const RTIME now = rt_timer_read();
    if (now >= deadline) return 0;
    const RTIME rest = deadline - now;
    timespec req{time_t(rest / 1000000000ull), long(rest % 1000000000ull)};
    timespec rem{};
    while (platform_nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
  }
}

int vlstuff_delay_us(uint32_t microseconds) {
  RTIME deadline;
  vl_abstime_setnew(&deadline, microseconds);
  return vl_abstime_wait(deadline);
}

int vlstuff_delay_us_spi(uint32_t microseconds) {
  if (microseconds == 0) return 0;
  // Taken by an active capture: the batch carries the delay instead.
  const int rc = vlspi_doCapture(VLSPI_MARKER_DELAY, microseconds, 0, nullptr);
  if (rc != 0) return rc;
  return vlstuff_delay_us(microseconds);
}

uint64_t vl_tic_time = 0;

uint64_t vl_tic(void) {
  vl_tic_time = vl_abstime_us();
  return vl_tic_time;
}
uint64_t vl_toc(void) { return vl_abstime_us() - vl_tic_time; }
uint64_t vl_toc_tic(void) {
  const uint64_t now = vl_abstime_us();
  const uint64_t d = now - vl_tic_time;
  vl_tic_time = now;
  return d;
}

// ---- Deferred calls -------------------------------------------------------

VlDeferredCall deferredCalls[2] = {};

int vlstuff_deferredCall(vlstuff_deferredFunction function, int32_t argument, uint32_t delay_us) {
  if (delay_us == 0) {
    if (function) function(argument);
    printd("vlstuff_deferredCall(): executed immediate call, returning 0\n");
    return 0;
  }
  for (auto& slot : deferredCalls) {
    if (slot.function && slot.function == function && slot.argument == argument) {
      // The repeat takes the new delay.
      printd("vlstuff_deferredCall(): updating queued call\n");
      slot.remaining_us = delay_us;
      printd("vlstuff_deferredCall(): queued or updated deferred call, returning 0\n");
      return 0;
    }
  }
  for (auto& slot : deferredCalls) {
    if (!slot.function) {
      printd("vlstuff_deferredCall(): queuing deferred call\n");
      slot = VlDeferredCall{function, argument, delay_us};
      printd("vlstuff_deferredCall(): queued or updated deferred call, returning 0\n");
      return 0;
    }
  }
  printd("vlstuff_deferredCall(): can't queue deferred call, returning VL_E_OUT_OF_MEMORY\n");
  return kScpiOutOfMemory;
}

int vlstuff_executeDeferredCallsImmediately(void) {
  printd("vlstuff_executeDeferredCallsImmediately()\n");
  for (auto& slot : deferredCalls) {
    if (!slot.function) continue;
    const VlDeferredCall c = slot;
    slot = VlDeferredCall{};
    c.function(c.argument);
  }
  return 0;
}

// ---- Memory reports -------------------------------------------------------

int vlstuff_printMemoryUsage(unsigned long* virtualSize, unsigned long* lockedKb) {
  unsigned long vsize = 0, locked = 0;
  // Kernel files, not instrument files: never mapped below the root.
  if (FILE* f = std::fopen("/proc/self/stat", "r")) {
    char buf[1024];
    const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = '\0';
    // The command field may hold blanks and brackets: fields resume after the last ')'.
    if (const char* p = std::strrchr(buf, ')')) {
      std::sscanf(p + 1,
                  " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %*u %lu",
                  &vsize);
    }
  }
  if (FILE* f = std::fopen("/proc/meminfo", "r")) {
    char word[128];
    while (std::fscanf(f, "%127s ", word) == 1) {
      if (std::strcmp(word, "Mlocked:") == 0) {
        std::fscanf(f, "%lu", &locked);
        break;
      }
    }
    std::fclose(f);
  }
  if (virtualSize) *virtualSize = vsize;
  if (lockedKb) *lockedKb = locked;
  return 0;
}

namespace {

// What du -s counts: the allocated 512-byte blocks of the folder and of
// everything below it, symbolic links not followed. -1 when the folder
// cannot be read.
long long allocatedBlocks(const std::string& dir) {
  namespace fs = std::filesystem;
  struct stat st {};
  if (lstat(dir.c_str(), &st) != 0) return -1;
  long long blocks = st.st_blocks;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    if (lstat(it->path().c_str(), &st) == 0) blocks += st.st_blocks;
  }
  return ec ? -1 : blocks;
}

}  // namespace

int vlstuff_getUserMemoryStats(long long* freeBytes, long long* usedBytes) {
  // In process (no path in a shell line), with the figures du -s and df
  // gave: used in whole KiB, free as the bytes available to the daemon.
  const long long blocks = allocatedBlocks(fsroot_path("/velmora/cust"));
  if (blocks < 0) return kScpiExecutionError;
  if (usedBytes) *usedBytes = (blocks + 1) / 2 * 1024;
  struct statvfs fs {};
  if (statvfs(fsroot_path("/velmora").c_str(), &fs) != 0) return kScpiExecutionError;
  if (freeBytes) *freeBytes = static_cast<long long>(fs.f_bavail) * static_cast<long long>(fs.f_frsize);
  return 0;
}
