// tavod started as a process on a temporary instrument root: start-up,
// the start-up settings file, fallback mode, and the ends by signal.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/daemon/tavod_fixture.h"

namespace {

// Each test starts its own daemon through the fixture with no extra environment, so standard input
// stays a held-open pipe; the helpers below read the status file and reap the process.
class Tavod : public TavodTest {
 protected:
  void start(std::vector<std::string> args) { startTavod(args); }

  std::string status() const { return root.read("/media/ram/vl_framework_status"); }

  // Waits for the end; returns the wait status.
  int finish(int ms = 30000) {
    // Polls waitpid with WNOHANG every 10 ms for ms/10 tries; the default 30000 gives 3000 tries,
    // about 30 s.
    int st = 0;
    for (int i = 0; i < ms / 10; ++i) {
      pid_t r = waitpid(child, &st, WNOHANG);
      // Clearing child and closing the pipe here lets TearDown's stopTavod skip both, so a reaped
      // pid is never signalled and the pipe is not closed twice.
      if (r == child) {
        child = -1;
        close(stdinWrite);
        stdinWrite = -1;
        return st;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The child is left set, so TearDown still kills and reaps the process that did not end.
    ADD_FAILURE() << "tavod did not end; output:\n" << out();
    return -1;
  }
};

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(Tavod, RunsTheSettingsFileAndEndsWithExitSuccessOnSigterm) {
  // Longer than the file link's 128-byte buffer: the executor must cut it.
  root.write("/velmora/cust/sav0", std::string(200, 'A') + "\n");
  // "-v" turns on the printed messages that waitFor and the later checks depend on.
  start({"-v"});
  ASSERT_TRUE(waitFor("Device is running!")) << out();
  EXPECT_EQ("running\n", status());
  std::string o = out();
  EXPECT_TRUE(has(o, "verbose mode\n"));
  EXPECT_TRUE(has(o, "cbufFull\n")) << "sav0 did not reach the executor:\n" << o;
  // If either text were missing, find would return npos and the order check would be meaningless,
  // but the check above already catches a missing "cbufFull".
  EXPECT_LT(o.find("Init console link"), o.find("cbufFull"));
  EXPECT_EQ("*TST? selftest report\r\n1;0\r\n", root.read("/media/ram/selftest.txt"));
  EXPECT_TRUE(root.exists("/velmora/cust/list"));
  EXPECT_TRUE(root.exists("/velmora/cust/flatness"));

  // SIGTERM is an orderly end: exit code 0 and the status "exit_success".
  ASSERT_EQ(0, kill(child, SIGTERM));
  int st = finish();
  ASSERT_TRUE(WIFEXITED(st)) << out();
  EXPECT_EQ(0, WEXITSTATUS(st)) << out();
  EXPECT_EQ("exit_success\n", status());
  EXPECT_TRUE(has(out(), "SIGINT or SIGTERM"));
}

TEST_F(Tavod, FallbackModeSkipsTheSettingsFile) {
  root.write("/velmora/cust/sav0", std::string(200, 'A') + "\n");
  start({"-f"});
  ASSERT_TRUE(waitFor("loadDefaultSettings(): skipped (fallback mode)\n")) << out();
  EXPECT_TRUE(has(out(), "fallback mode\n"));
  ASSERT_EQ(0, kill(child, SIGINT));
  int st = finish();
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(0, WEXITSTATUS(st));
  EXPECT_EQ("exit_success\n", status());
}

TEST_F(Tavod, TwoArgumentsOrALongerOptionStartWithoutOption) {
  for (auto args : {std::vector<std::string>{"-v", "-f"}, std::vector<std::string>{"-fx"}}) {
    // Emptying the status file first keeps the previous run's "exit_success" from passing for this
    // one.
    root.write("/media/ram/vl_framework_status", "");
    start(args);
    // Without "-v" nothing is printed; the self-test report marks the start.
    // Generous: an instrumented start on a loaded host can take many seconds.
    for (int i = 0; i < 6000 && !root.exists("/media/ram/selftest.txt"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Gives the daemon 300 ms after the self-test report appears, so the signal comes once
    // start-up is done.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(0, kill(child, SIGTERM));
    int st = finish();
    ASSERT_TRUE(WIFEXITED(st));
    std::string o = out();
    EXPECT_FALSE(has(o, "fallback mode")) << args[0];
    EXPECT_FALSE(has(o, "verbose mode")) << args[0];
    EXPECT_EQ("exit_success\n", status()) << args[0];
    // Removing the report makes the next run wait for its own.
    std::remove(root.path("/media/ram/selftest.txt").c_str());
  }
}

TEST_F(Tavod, IgnoredSignalsKeepItRunningAndOtherSignalsEndWithFailure) {
  start({"-v"});
  ASSERT_TRUE(waitFor("Device is running!")) << out();
  // Each of these signals is only logged; waitFor looks for the per-signal line in the whole
  // output.
  for (int s : {SIGPIPE, SIGIO, SIGVTALRM, SIGXCPU}) {
    ASSERT_EQ(0, kill(child, s));
    ASSERT_TRUE(waitFor("Got signal " + std::to_string(s) + "\n"));
  }
  EXPECT_TRUE(waitFor("SIGXCPU: real time task has been switched to secondary mode!\n"));
  // With WNOHANG, waitpid returns 0 while the child is still alive.
  EXPECT_EQ(0, waitpid(child, nullptr, WNOHANG));
  EXPECT_EQ("running\n", status());

  // SIGHUP ends with an exit, not a signal, but only "exit_failure" is checked, not the code.
  ASSERT_EQ(0, kill(child, SIGHUP));
  int st = finish();
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ("exit_failure\n", status());
}

TEST_F(Tavod, SegfaultWritesItsStatusAndCrashLog) {
  start({"-v"});
  ASSERT_TRUE(waitFor("Device is running!")) << out();
  ASSERT_EQ(0, kill(child, SIGSEGV));
  int st = finish();
  // A segfault must end the process by the signal itself, even after writing the status and the
  // crash log.
  ASSERT_TRUE(WIFSIGNALED(st)) << "a crash must not end as success";
  EXPECT_EQ(SIGSEGV, WTERMSIG(st));
  EXPECT_EQ("segfault\n", status());
  EXPECT_TRUE(has(root.read("/velmora/segv"), "\nSegmentation violation Velmora device firmware\n"));
}

}  // namespace
