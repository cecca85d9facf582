#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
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

// ---- Programs by their path, bounded waits, the orderly exit ------------------

namespace {
using Clock = std::chrono::steady_clock;
double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Running: present and neither a zombie nor dead (a killed grandchild may
// wait as a zombie for a parent that never reaps).
bool alive(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' && stat[close + 2] != 'X';
}

// A pid a child wrote into a file, once it is there (0 after 5 s).
pid_t pidFrom(const std::string& file) {
  for (int i = 0; i < 500; ++i) {
    std::ifstream f(file);
    long v = 0;
    if (f >> v && v > 0) return pid_t(v);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

// Gone within a second.
bool ends(pid_t pid) {
  for (int i = 0; i < 100 && alive(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return !alive(pid);
}

std::vector<std::vector<std::string>> g_execs;
int execRecorder(const char* const argv[]) {
  g_execs.emplace_back();
  for (const char* const* a = argv; *a; ++a) g_execs.back().emplace_back(*a);
  return 7;
}
}  // namespace

// The path and the arguments reach the program as they are: nothing in them
// is read by a shell, so no decoy at a split point runs and no command
// substitution happens.
TEST_F(Shell, ProgramRunsByItsPathWithArgumentsNoShellReadsThem) {
  const std::string outer = root.path("/host");
  const std::string dir = outer + "/a b'c;d$(touch x)";
  std::filesystem::create_directories(dir);
  const std::string marks = root.path("/media/ram/decoys");
  for (const std::string& decoy : {outer + "/a", outer + "/a bc"}) {
    std::ofstream(decoy) << "#!/bin/sh\necho \"$0\" >> '" << marks << "'\n";
    chmod(decoy.c_str(), 0755);
  }
  const std::string program = dir + "/prog";
  const std::string args = root.path("/media/ram/args");
  std::ofstream(program) << "#!/bin/sh\nfor a in \"$0\" \"$@\"; do echo \"$a\"; done > '" << args << "'\nexit 4\n";
  chmod(program.c_str(), 0755);
  const std::string here = std::filesystem::current_path();
  std::filesystem::current_path(outer);

  const char* const argv[] = {program.c_str(), "$(touch y)", "two words", "", nullptr};
  EXPECT_EQ(shell_exec_spawn(argv), 4 << 8);
  EXPECT_EQ(root.read("/media/ram/args"), program + "\n$(touch y)\ntwo words\n\n");
  EXPECT_FALSE(root.exists("/media/ram/decoys"));
  EXPECT_FALSE(std::filesystem::exists(outer + "/x"));
  EXPECT_FALSE(std::filesystem::exists(outer + "/y"));
  std::filesystem::current_path(here);
}

// A script without an interpreter line runs as the shell ran it, with the
// root's stand-ins first on PATH; a missing program is an error.
TEST_F(Shell, ScriptWithoutInterpreterLineRunsUnderTheShell) {
  writeScript(root, "/bin/tavo_probe", "exit 9");
  root.write("/velmora/temp/plain.sh", "tavo_probe\n");
  chmod(root.path("/velmora/temp/plain.sh").c_str(), 0755);
  const std::string plain = root.path("/velmora/temp/plain.sh");
  const char* const argv[] = {plain.c_str(), nullptr};
  EXPECT_EQ(shell_exec_spawn(argv), 9 << 8);
  const std::string missing = root.path("/bin/none");
  const char* const none[] = {missing.c_str(), nullptr};
  EXPECT_EQ(shell_exec_spawn(none), -1);
  const char* const empty[] = {nullptr};
  EXPECT_EQ(shell_exec_spawn(empty), -1);
  EXPECT_EQ(shell_exec_spawn(nullptr), -1);
}

TEST_F(Shell, EachChildLeadsAProcessGroupOfItsOwn) {
  EXPECT_EQ(shell_spawn("test \"$(cut -d' ' -f5 /proc/$$/stat)\" = $$"), 0);
  EXPECT_NE(shell_spawn("test \"$(cut -d' ' -f5 /proc/$$/stat)\" = \"$(cut -d' ' -f5 /proc/$PPID/stat)\""), 0);
}

TEST_F(Shell, ExecRecorderReplacesTheRunnerUntilRestored) {
  const std::string mark = root.path("/media/ram/x");
  const char* const argv[] = {"/usr/bin/touch", mark.c_str(), nullptr};
  EXPECT_EQ(shell_set_exec_runner(execRecorder), nullptr);
  EXPECT_EQ(shell_exec(argv), 7);
  EXPECT_FALSE(root.exists("/media/ram/x"));
  EXPECT_EQ(g_execs, (std::vector<std::vector<std::string>>{{"/usr/bin/touch", mark}}));
  EXPECT_EQ(shell_set_exec_runner(nullptr), execRecorder);
  EXPECT_EQ(shell_exec(argv), 0);
  EXPECT_TRUE(root.exists("/media/ram/x"));
}

// A child that outlives its bound is killed with everything it started, and
// the wait answers the time-out; the bound is process time (a time scale of
// 10 makes 3 s of it 0.3 s of wall time).
TEST_F(Shell, ChildOutlivingTheBoundIsKilledWithItsGroup) {
  platform_set_time_scale(10);
  const std::string bg = root.path("/media/ram/bg");
  writeScript(root, "/bin/long", "sleep 30 & echo $! > '" + bg + "'; sleep 30; exit 0");
  const std::string program = root.path("/bin/long");
  const char* const argv[] = {program.c_str(), nullptr};
  const std::string line = "sleep 30 & echo $! > '" + bg + "'; sleep 30; exit 0";
  for (int form = 0; form < 2; ++form) {
    std::remove(bg.c_str());
    const auto t0 = Clock::now();
    const int r = form == 0 ? shell_spawn_within(line.c_str(), 3000000000ull)
                            : shell_exec_spawn_within(argv, 3000000000ull);
    const double took = since(t0);
    EXPECT_EQ(r, kShellTimedOut) << form;
    EXPECT_GT(took, 0.25) << form;
    EXPECT_LT(took, 1.5) << form;
    const pid_t sleeper = pidFrom(bg);
    ASSERT_GT(sleeper, 0) << form;
    EXPECT_TRUE(ends(sleeper)) << form << ": the background job outlived the time-out";
  }
  // Within the bound the status is the child's.
  EXPECT_EQ(shell_spawn_within("sleep 0.05; exit 3", 3000000000ull), 3 << 8);
  // The virtual clock of unit tests stands still while a child runs: the
  // child's own time counts.
  platform_clock_use_virtual(true);
  const auto t0 = Clock::now();
  EXPECT_EQ(shell_spawn_within("sleep 30", 3000000000ull), kShellTimedOut);
  EXPECT_LT(since(t0), 1.5);
  platform_clock_use_virtual(false);
  platform_set_time_scale(1);
}

// Standard output only, cut at size - 1 and always ended; the root's
// stand-ins answer first; what the child writes after the cut meets a closed
// pipe and ends it.
TEST_F(Shell, ReadGivesTheOutputCutAtSizeLessOne) {
  writeScript(root, "/bin/ifconfig", "echo 'eth0  HWaddr 00:11:22:33:44:55'");
  struct Case {
    const char* line;
    size_t size;
    const char* text;
    int status;
  };
  const Case cases[] = {
      {"printf abcdef", 32, "abcdef", 0},
      {"printf abcdef", 4, "abc", 0},
      {"printf abcdef; exit 3", 7, "abcdef", 3 << 8},
      {"echo x", 1, "", -1},  // the pipe may close before the write
      {"echo err >&2; echo out", 32, "out\n", 0},
      {"ifconfig eth0 | sed -n 's/.*HWaddr //p'", 32, "00:11:22:33:44:55\n", 0},
      {"yes", 10, "y\ny\ny\ny\ny", SIGPIPE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    char out[32];
    std::memset(out, 'z', sizeof out);
    const auto t0 = Clock::now();
    const int st = shell_read(c.line, out, c.size);
    EXPECT_LT(since(t0), 2.0);
    EXPECT_STREQ(out, c.text);
    // The shell reports a child ended by SIGPIPE as its own status 141.
    if (c.status == SIGPIPE) {
      EXPECT_TRUE((WIFSIGNALED(st) && WTERMSIG(st) == SIGPIPE) || st == (128 + SIGPIPE) << 8) << st;
    } else if (c.status >= 0) {
      EXPECT_EQ(st, c.status);
    }
  }
  char out[8] = "z";
  EXPECT_EQ(shell_read(nullptr, out, sizeof out), -1);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(shell_read("echo x", nullptr, 8), -1);
}

// The bound covers the read and the wait together: a grandchild that holds
// the pipe open, or a child that closed it and lives on, ends at the bound
// with its group, the output read so far kept.
TEST_F(Shell, ReadOfAChildThatNeverEndsStopsAtTheBound) {
  platform_set_time_scale(10);
  const std::string bg = root.path("/media/ram/bg");
  const std::string lines[] = {
      "echo part; sleep 30 & echo $! > '" + bg + "'; sleep 30",
      "echo part; exec >&-; sleep 30 & echo $! > '" + bg + "'; sleep 30",
  };
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    std::remove(bg.c_str());
    char out[32];
    const auto t0 = Clock::now();
    EXPECT_EQ(shell_read_within(line.c_str(), out, sizeof out, 3000000000ull), kShellTimedOut);
    const double took = since(t0);
    EXPECT_GT(took, 0.25);
    EXPECT_LT(took, 1.5);
    EXPECT_STREQ(out, "part\n");
    const pid_t sleeper = pidFrom(bg);
    ASSERT_GT(sleeper, 0);
    EXPECT_TRUE(ends(sleeper));
  }
  platform_set_time_scale(1);
}

// The orderly exit: a child being waited for gets SIGTERM, one that ignores it
// SIGKILL after the grace, each with its whole group; the waiting caller gets
// its answer; a child that already ended keeps its background jobs; nothing
// starts afterwards.
TEST_F(Shell, EndingTheChildrenTerminatesTheirGroupsAndRefusesNewOnes) {
  const std::string bgDone = root.path("/media/ram/bg-done");
  ASSERT_EQ(shell_spawn(("sleep 30 > /dev/null 2>&1 & echo $! > '" + bgDone + "'").c_str()), 0);
  const pid_t leftBehind = pidFrom(bgDone);
  ASSERT_GT(leftBehind, 0);

  struct Case {
    const char* name;
    std::string line;
    std::string bg;
    bool reads = false;
    int result = 0;
  } cases[] = {
      {"plain", "", root.path("/media/ram/bg-plain")},
      {"ignores SIGTERM", "trap '' TERM; ", root.path("/media/ram/bg-trap")},
      {"output read", "", root.path("/media/ram/bg-read"), true},
  };
  std::vector<std::thread> waiters;
  for (Case& c : cases) {
    c.line += "sleep 30 & echo $! > '" + c.bg + "'; while :; do sleep 1; done";
    waiters.emplace_back([&c] {
      char out[16];
      c.result = c.reads ? shell_read(c.line.c_str(), out, sizeof out) : shell_spawn(c.line.c_str());
    });
  }
  std::vector<pid_t> sleepers;
  for (const Case& c : cases) sleepers.push_back(pidFrom(c.bg));
  const auto t0 = Clock::now();
  shell_end_children(200);
  const double took = since(t0);
  for (auto& t : waiters) t.join();
  EXPECT_GT(took, 0.15) << "the group that ignores SIGTERM got its grace";
  EXPECT_LT(took, 1.0);
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(cases[i].result, -1) << cases[i].name;
    ASSERT_GT(sleepers[i], 0) << cases[i].name;
    EXPECT_TRUE(ends(sleepers[i])) << cases[i].name;
  }
  EXPECT_TRUE(alive(leftBehind));
  kill(leftBehind, SIGKILL);
  EXPECT_EQ(shell_spawn("exit 0"), -1);
  const char* const argv[] = {"/bin/true", nullptr};
  EXPECT_EQ(shell_exec_spawn(argv), -1);
  char out[8] = "z";
  EXPECT_EQ(shell_read("echo x", out, sizeof out), -1);
  EXPECT_STREQ(out, "");
}
