#include "tests/support/kill_rewrite.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

namespace {

// Rewrites of the undisturbed run: 1, 0, 1.
constexpr int kCheckRewrites = 3;
// A child that has not signalled by then, or is still rewriting (its parent
// gone), ends.
constexpr int kRunBoundMs = 20000;
// The least span the kill moment is drawn from: a few timer slacks.
constexpr long kLeastSpanNs = 200000;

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

// The child's whole life, out without the test framework: the first rewrite
// (version 1), a byte to the parent, then alternating rewrites, `count` in
// all, or with a negative count until it is killed.
[[noreturn]] void rewrite(const KillCase& c, int report, int count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRunBoundMs);
  if (!c.write(1)) _exit(1);
  const char started = 's';
  if (write(report, &started, 1) != 1) _exit(2);
  for (int i = 1; count < 0 || i < count; ++i) {
    if (!c.write(i % 2 == 0 ? 1 : 0)) _exit(1);
    if (std::chrono::steady_clock::now() > deadline) _exit(3);
  }
  _exit(0);
}

// A child that has done its first rewrite; -1 when none got that far (the
// child, if any, is gone then).
pid_t spawn(const KillCase& c, int count) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    rewrite(c, fds[1], count);
  }
  close(fds[1]);
  char started = 0;
  pollfd ready{fds[0], POLLIN, 0};
  const bool ok = pid > 0 && poll(&ready, 1, kRunBoundMs) == 1 && read(fds[0], &started, 1) == 1;
  close(fds[0]);
  if (ok) return pid;
  if (pid > 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  return -1;
}

}  // namespace

::testing::AssertionResult survivesKills(const KillCase& c, int kills) {
  if (!c.write(0)) return ::testing::AssertionFailure() << c.name << ": the first write failed";
  if (const std::string bad = check(c); !bad.empty())
    return ::testing::AssertionFailure() << c.name << " after the first write: " << bad;

  // An undisturbed run: the rewrites work in a child, end on the last
  // content written, and tell the span the kill moment is drawn from (only
  // the spread of the moments within a rewrite depends on it, never whether
  // a kill lands while the child rewrites).
  const pid_t checked = spawn(c, kCheckRewrites);
  if (checked < 0) return ::testing::AssertionFailure() << c.name << ": no child did its first rewrite";
  const auto t0 = std::chrono::steady_clock::now();
  int status = 0;
  waitpid(checked, &status, 0);
  const long spanNs = std::max(
      kLeastSpanNs, long(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0)
                             .count()));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return ::testing::AssertionFailure() << c.name << ": a rewrite failed in the child (status " << status << ")";
  for (const KillFile& f : c.files) {
    std::string text;
    if (!readWhole(f.path, &text) || text != f.second)
      return ::testing::AssertionFailure() << c.name << ": " << f.path << " does not hold the last content written";
  }

  // Each child rewrites until it is killed, and is killed only once it has
  // begun: every kill lands while it rewrites, however loaded the machine.
  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  std::uniform_int_distribution<long> moment(0, spanNs - 1);
  for (int k = 0; k < kills; ++k) {
    const pid_t pid = spawn(c, -1);
    if (pid < 0) return ::testing::AssertionFailure() << c.name << ": no child did its first rewrite";
    const long ns = moment(random);
    timespec wait{ns / 1000000000L, ns % 1000000000L};
    while (nanosleep(&wait, &wait) != 0) {
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL)
      return ::testing::AssertionFailure() << c.name << ", kill " << k << ": the child ended before it (status "
                                           << status << ")";
    if (const std::string bad = check(c); !bad.empty())
      return ::testing::AssertionFailure() << c.name << ", kill " << k << " after " << ns / 1000 << " us of "
                                           << spanNs / 1000 << " (seed " << seed << "): " << bad;
  }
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
