#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>
#include <string>
#include <vector>

#include "platform/fsroot.h"
#include "platform/shell.h"
#include "tests/support/tempfs.h"

namespace {
void writeScript(const TempRoot& root, const std::string& abs, const std::string& body) {
  root.write(abs, "#!/bin/sh\n" + body + "\n");
  chmod(root.path(abs).c_str(), 0755);
}

std::vector<std::string> g_recorded;
int recorder(const char* line) {
  g_recorded.emplace_back(line);
  return 42;
}
}  // namespace

using Shell = RootTest;

TEST_F(Shell, ReturnsTheRawWaitStatus) {
  EXPECT_EQ(shell_spawn("exit 0"), 0);
  EXPECT_EQ(shell_spawn("exit 3"), 768);
  EXPECT_EQ(shell_spawn("true; false"), 256);
  EXPECT_EQ(shell_spawn(nullptr), -1);
}

TEST_F(Shell, RootBinFoldersComeFirstOnPath) {
  // A stand-in named like a host tool must win over the host's own.
  writeScript(root, "/bin/du", "exit 7");
  writeScript(root, "/usr/sbin/tavo_probe", "exit 9");
  EXPECT_EQ(shell_spawn("du ."), 7 << 8);
  EXPECT_EQ(shell_spawn("tavo_probe"), 9 << 8);
  // Host tools are still found behind them.
  EXPECT_EQ(shell_spawn("echo x | grep -q x"), 0);
}

TEST(ShellNoRoot, HostPathOnlyUnderTheIdentityRoot) {
  fsroot_set("/");
  EXPECT_EQ(shell_spawn("true"), 0);
}

TEST(ShellSignals, ChildStartsWithACleanSignalMask) {
  // The daemon blocks termination signals for its sigwait thread; the shell
  // must not inherit that, or "kill" of a child would never land.
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, &old), 0);
  const int st = shell_spawn("kill -TERM $$; exit 0");
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ASSERT_TRUE(WIFSIGNALED(st)) << st;
  EXPECT_EQ(WTERMSIG(st), SIGTERM);
}

TEST_F(Shell, RecorderReplacesTheRunnerUntilRestored) {
  EXPECT_EQ(shell_set_runner(recorder), nullptr);
  const std::string line = "touch " + root.path("/media/ram/x");
  EXPECT_EQ(shell_run(line.c_str()), 42);
  EXPECT_FALSE(root.exists("/media/ram/x"));
  ASSERT_EQ(g_recorded.size(), 1u);
  EXPECT_EQ(g_recorded[0], line);
  EXPECT_EQ(shell_set_runner(nullptr), recorder);
  EXPECT_EQ(shell_run(line.c_str()), 0);
  EXPECT_TRUE(root.exists("/media/ram/x"));
}
