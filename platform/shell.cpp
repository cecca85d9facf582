#include "platform/shell.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/fsroot.h"

extern char** environ;

namespace {
std::atomic<shell_runner_fn> g_runner{nullptr};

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
}  // namespace

int shell_spawn(const char* line) {
  if (!line) return -1;
  std::vector<std::string> env = child_environment();
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);

  // The daemon blocks its termination signals for the sigwait thread; the
  // shell must start with a clean mask and default dispositions.
  posix_spawnattr_t attr;
  if (posix_spawnattr_init(&attr) != 0) return -1;
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int s : {SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGPIPE, SIGCHLD, SIGUSR1, SIGUSR2}) sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  char sh[] = "sh", dash_c[] = "-c";
  std::string text(line);
  char* argv[] = {sh, dash_c, text.data(), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, "/bin/sh", nullptr, &attr, argv, envp.data());
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return -1;

  int status = 0;
  for (;;) {
    if (waitpid(pid, &status, 0) == pid) return status;
    if (errno != EINTR) return -1;
  }
}

int shell_run(const char* line) {
  shell_runner_fn r = g_runner.load();
  return r ? r(line) : shell_spawn(line);
}

shell_runner_fn shell_set_runner(shell_runner_fn runner) { return g_runner.exchange(runner); }
