#include "platform/shell.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/fsroot.h"

extern char** environ;

namespace {
std::atomic<shell_runner_fn> g_runner{nullptr};
std::atomic<shell_exec_fn> g_execRunner{nullptr};

// The children not yet reaped. A child is reaped only under this lock, so
// the orderly exit never signals a process group whose id is free again.
std::mutex g_childMutex;
std::vector<pid_t> g_children;
bool g_closing = false;

// The environment for the child: ours, with PATH led by the root's bin folders.
std::vector<std::string> child_environment() {
  std::vector<std::string> env;
  const std::string& root = fsroot_get();
  std::string path;
  for (char** e = environ; e && *e; ++e) {
    if (std::strncmp(*e, "PATH=", 5) == 0)
      path = *e + 5;
    else
      env.emplace_back(*e);
  }
  if (path.empty()) path = "/usr/local/bin:/usr/bin:/bin:/usr/local/sbin:/usr/sbin:/sbin";
  if (!root.empty()) {
    std::string own;
    for (const char* d : {"/bin", "/sbin", "/usr/bin", "/usr/sbin"}) own += root + d + ":";
    path = own + path;
  }
  env.push_back("PATH=" + path);
  return env;
}

struct SpawnAttr {
  posix_spawnattr_t attr;
  bool ok;
  SpawnAttr() : ok(posix_spawnattr_init(&attr) == 0) {
    if (!ok) return;
    // The daemon blocks its termination signals for the sigwait thread; the
    // child must start with a clean mask and default dispositions. Its own
    // process group lets a time-out and the orderly exit end everything it
    // started.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int s : {SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGPIPE, SIGCHLD, SIGUSR1, SIGUSR2}) sigaddset(&defaults, s);
    ok = posix_spawnattr_setsigmask(&attr, &none) == 0 && posix_spawnattr_setsigdefault(&attr, &defaults) == 0 &&
         posix_spawnattr_setpgroup(&attr, 0) == 0 &&
         posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP) == 0;
  }
  ~SpawnAttr() {
    if (ok) posix_spawnattr_destroy(&attr);
  }
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;
};

// Starts the program and registers it; 0 or an errno value.
int start(const char* path, const std::vector<std::string>& args, pid_t* pid,
          const posix_spawn_file_actions_t* actions = nullptr) {
  std::vector<std::string> env = child_environment();
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> text(args);
  std::vector<char*> argv;
  argv.reserve(text.size() + 1);
  for (auto& s : text) argv.push_back(s.data());
  argv.push_back(nullptr);
  SpawnAttr a;
  if (!a.ok) return EINVAL;
  std::lock_guard<std::mutex> lock(g_childMutex);
  if (g_closing) return ECANCELED;
  const int rc = posix_spawn(pid, path, actions, &a.attr, argv.data(), envp.data());
  if (rc == 0) g_children.push_back(*pid);
  return rc;
}

// Whether the child has ended (it stays a zombie, not reaped).
bool ended(pid_t pid) {
  siginfo_t info{};
  if (waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno != EINTR;
  return info.si_pid == pid;
}

uint64_t wall_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

// Process time for the bound. The virtual clock of unit tests moves only by
// the waits of the code under test, not by a child's real run: there the
// child's wall time, scaled, counts instead.
uint64_t process_ns() {
  if (!platform_clock_is_virtual()) return platform_clock_ns();
  static const uint64_t epoch = wall_ns();
  return uint64_t(double(wall_ns() - epoch) * platform_time_scale());
}

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return int(syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

// Waits until the child has ended or the deadline (process time) has
// passed; whether it has ended.
bool wait_until(pid_t pid, uint64_t deadline_ns) {
  // Woken at the child's end where the kernel offers it; else short polls.
  const int fd = open_pidfd(pid);
  long step_us = 200;
  bool done = false;
  for (;;) {
    if ((done = ended(pid))) break;
    const uint64_t now = process_ns();
    if (now >= deadline_ns) break;
    // In wall time, at most a second at once (the scale may change).
    const double wall_ms = std::min(1000.0, double(deadline_ns - now) / platform_time_scale() / 1e6);
    if (fd >= 0) {
      pollfd p{fd, POLLIN, 0};
      poll(&p, 1, int(std::ceil(wall_ms)));
    } else {
      const long us = std::min(step_us, long(wall_ms * 1000.0) + 1);
      timespec t{us / 1000000, (us % 1000000) * 1000L};
      nanosleep(&t, nullptr);
      step_us = std::min(step_us * 2, 20000L);
    }
  }
  if (fd >= 0) close(fd);
  return done;
}

int finish(pid_t pid, uint64_t bound_ns) {
  const uint64_t bound = std::min<uint64_t>(bound_ns, UINT64_MAX / 4);
  const bool inTime = wait_until(pid, process_ns() + bound);
  bool done = inTime;
  if (!inTime) {
    {
      std::lock_guard<std::mutex> lock(g_childMutex);
      if (!g_closing) kill(-pid, SIGKILL);
    }
    // SIGKILL ends it at once unless the kernel holds it; a second at most.
    const uint64_t until = wall_ns() + 1000000000ull;
    while (!(done = ended(pid)) && wall_ns() < until) {
      timespec t{0, 2000000L};
      nanosleep(&t, nullptr);
    }
  }
  std::lock_guard<std::mutex> lock(g_childMutex);
  // During the orderly exit the child stays unreaped: its group id is then
  // still the exit's to signal. One that outlived even SIGKILL stays
  // registered for the exit too.
  if (g_closing) return -1;
  if (!done) return kShellTimedOut;
  int status = 0;
  const pid_t r = waitpid(pid, &status, WNOHANG);
  g_children.erase(std::remove(g_children.begin(), g_children.end(), pid), g_children.end());
  if (r != pid) return -1;
  return inTime ? status : kShellTimedOut;
}
}  // namespace

int shell_spawn_within(const char* line, uint64_t bound_ns) {
  if (!line) return -1;
  pid_t pid = -1;
  if (start("/bin/sh", {"sh", "-c", line}, &pid) != 0) return -1;
  return finish(pid, bound_ns);
}

int shell_spawn(const char* line) { return shell_spawn_within(line, kShellChildBoundNs); }

int shell_run(const char* line) {
  shell_runner_fn r = g_runner.load();
  return r ? r(line) : shell_spawn(line);
}

shell_runner_fn shell_set_runner(shell_runner_fn runner) { return g_runner.exchange(runner); }

namespace {
struct Fd {
  int fd = -1;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
};

struct FileActions {
  posix_spawn_file_actions_t fa;
  bool ok;
  FileActions() : ok(posix_spawn_file_actions_init(&fa) == 0) {}
  ~FileActions() {
    if (ok) posix_spawn_file_actions_destroy(&fa);
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
};
}  // namespace

int shell_read_within(const char* line, char* out, size_t size, uint64_t bound_ns) {
  if (!out || size == 0) return -1;
  out[0] = '\0';
  if (!line) return -1;
  // Both ends close on exec: no other child started meanwhile holds the pipe
  // open; the dup2 gives this child its standard output without the flag.
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  Fd in{fds[0]}, outEnd{fds[1]};
  FileActions fa;
  if (!fa.ok || posix_spawn_file_actions_adddup2(&fa.fa, outEnd.fd, STDOUT_FILENO) != 0) return -1;
  pid_t pid = -1;
  if (start("/bin/sh", {"sh", "-c", line}, &pid, &fa.fa) != 0) return -1;
  outEnd.reset();

  const uint64_t deadline = process_ns() + std::min<uint64_t>(bound_ns, UINT64_MAX / 4);
  size_t got = 0;
  while (got + 1 < size) {
    const uint64_t now = process_ns();
    if (now >= deadline) break;
    const double wall_ms = std::min(1000.0, double(deadline - now) / platform_time_scale() / 1e6);
    pollfd p{in.fd, POLLIN, 0};
    const int r = poll(&p, 1, int(std::ceil(wall_ms)));
    if (r < 0 && errno != EINTR) break;
    if (r <= 0) continue;
    const ssize_t n = read(in.fd, out + got, size - 1 - got);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    got += size_t(n);
  }
  out[got] = '\0';
  // What the child still writes now meets a closed pipe and ends it.
  in.reset();
  const uint64_t now = process_ns();
  return finish(pid, deadline > now ? deadline - now : 0);
}

int shell_read(const char* line, char* out, size_t size) {
  return shell_read_within(line, out, size, kShellChildBoundNs);
}

int shell_exec_spawn_within(const char* const argv[], uint64_t bound_ns) {
  if (!argv || !argv[0]) return -1;
  std::vector<std::string> args;
  for (const char* const* a = argv; *a; ++a) args.emplace_back(*a);
  pid_t pid = -1;
  int rc = start(argv[0], args, &pid);
  if (rc == ENOEXEC) {
    args.insert(args.begin(), "sh");
    rc = start("/bin/sh", args, &pid);
  }
  if (rc != 0) return -1;
  return finish(pid, bound_ns);
}

int shell_exec_spawn(const char* const argv[]) { return shell_exec_spawn_within(argv, kShellChildBoundNs); }

int shell_exec(const char* const argv[]) {
  shell_exec_fn r = g_execRunner.load();
  return r ? r(argv) : shell_exec_spawn(argv);
}

shell_exec_fn shell_set_exec_runner(shell_exec_fn runner) { return g_execRunner.exchange(runner); }

void shell_end_children(long grace_ms) {
  std::vector<pid_t> told;
  {
    std::lock_guard<std::mutex> lock(g_childMutex);
    g_closing = true;
    for (pid_t pid : g_children) {
      if (ended(pid)) continue;
      kill(-pid, SIGTERM);
      told.push_back(pid);
    }
  }
  if (told.empty()) return;
  const uint64_t until = wall_ns() + uint64_t(std::max(0L, grace_ms)) * 1000000ull;
  for (;;) {
    bool all = true;
    for (pid_t pid : told) all = all && ended(pid);
    if (all || wall_ns() >= until) break;
    timespec t{0, 1000000L};
    nanosleep(&t, nullptr);
  }
  // Whatever of the groups is left, also what ignored SIGTERM. The leaders
  // are not reaped while closing, so each group id is still theirs.
  std::lock_guard<std::mutex> lock(g_childMutex);
  for (pid_t pid : told) kill(-pid, SIGKILL);
}
