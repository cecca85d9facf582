#include "tests/support/kill_rewrite.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

namespace {

constexpr int kRewrites = 200;
constexpr int kRunBoundMs = 20000;

bool readWhole(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream s;
  s << in.rdbuf();
  *text = s.str();
  return true;
}

// Empty when every file holds one of its contents; else what is wrong.
std::string check(const KillCase& c) {
  for (const KillFile& f : c.files) {
    std::string text;
    if (!readWhole(f.path, &text)) return f.path + " is missing";
    if (text != f.first && text != f.second)
      return f.path + " holds " + std::to_string(text.size()) + " bytes \"" + text.substr(0, 80) + "\"";
  }
  return {};
}

// The child's whole life: a byte to the parent when it starts, the rewrites,
// their duration to the parent, and out without the test framework.
[[noreturn]] void rewrite(const KillCase& c, int report) {
  const char start = 's';
  if (write(report, &start, 1) != 1) _exit(2);
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kRewrites; ++i)
    if (!c.write(i % 2 == 0 ? 1 : 0)) _exit(1);
  const long ns = long(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count());
  if (write(report, &ns, sizeof ns) != sizeof ns) _exit(2);
  _exit(0);
}

// A child under way (its start byte read); -1 when none could be started.
pid_t spawn(const KillCase& c, int* report) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    rewrite(c, fds[1]);
  }
  close(fds[1]);
  char start = 0;
  if (pid < 0 || read(fds[0], &start, 1) != 1) {
    close(fds[0]);
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    return -1;
  }
  *report = fds[0];
  return pid;
}

}  // namespace

::testing::AssertionResult survivesKills(const KillCase& c, int kills) {
  if (!c.write(0)) return ::testing::AssertionFailure() << c.name << ": the first write failed";
  if (const std::string bad = check(c); !bad.empty())
    return ::testing::AssertionFailure() << c.name << " after the first write: " << bad;

  // Undisturbed runs tell how long the rewrites take, and that they work.
  long spanNs = 0;
  for (int run = 0; run < 3; ++run) {
    int report = -1;
    const pid_t pid = spawn(c, &report);
    if (pid < 0) return ::testing::AssertionFailure() << "no child";
    long ns = 0;
    // A child that hangs (a lock held by a thread that fork left behind)
    // fails the case instead of the run.
    pollfd ready{report, POLLIN, 0};
    const bool told = poll(&ready, 1, kRunBoundMs) == 1 && read(report, &ns, sizeof ns) == sizeof ns;
    close(report);
    if (!told) kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!told || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
      return ::testing::AssertionFailure() << c.name << ": a rewrite failed in the child (status " << status << ")";
    if (run == 0 || ns < spanNs) spanNs = ns;
  }
  for (const KillFile& f : c.files) {
    std::string text;
    if (!readWhole(f.path, &text) || text != f.first)
      return ::testing::AssertionFailure() << c.name << ": " << f.path << " does not hold the last content written";
  }

  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  std::uniform_int_distribution<long> moment(0, spanNs > 1 ? spanNs - 1 : 1);
  int landed = 0;
  for (int k = 0; k < kills; ++k) {
    int report = -1;
    const pid_t pid = spawn(c, &report);
    if (pid < 0) return ::testing::AssertionFailure() << "no child";
    const long ns = moment(random);
    timespec wait{ns / 1000000000L, ns % 1000000000L};
    while (nanosleep(&wait, &wait) != 0) {
    }
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    close(report);
    if (WIFSIGNALED(status)) ++landed;
    if (const std::string bad = check(c); !bad.empty())
      return ::testing::AssertionFailure() << c.name << ", kill " << k << " after " << ns / 1000 << " us of "
                                           << spanNs / 1000 << " (seed " << seed << "): " << bad;
  }
  // Kills that all came after the child's end would have tried nothing.
  if (landed < kills / 2)
    return ::testing::AssertionFailure() << c.name << ": only " << landed << " of " << kills
                                         << " kills hit the rewrites";
  return ::testing::AssertionSuccess();
}

KillTmpdir::KillTmpdir() {
  if (const char* t = std::getenv("TMPDIR")) {
    had_ = true;
    old_ = t;
  }
  struct stat st {};
  if (stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && access("/dev/shm", W_OK) == 0)
    setenv("TMPDIR", "/dev/shm", 1);
}

KillTmpdir::~KillTmpdir() {
  if (had_)
    setenv("TMPDIR", old_.c_str(), 1);
  else
    unsetenv("TMPDIR");
}
