/*
 * Checks the vlstuff helpers through their visible effects: the shell runner and its length limit,
 * the scripts that make the Velmora and root file systems writeable or read-only, path classes,
 * deleting and measuring user memory, threads with a given stack, waits on the real and virtual
 * clock, deferred-call slots, printd switches and memory reports. RootTest fixtures supply `root`,
 * which maps absolute paths such as /bin/write_vl or /media/ram to a temporary tree, so scripts
 * and files are placed there. StdoutDebug turns debug output to standard output and starts a gtest
 * capture; its take() must be called once to end that capture before another one starts.
 */
#include "foundation/vlstuff.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/fsroot.h"
#include "foundation/printd.h"
#include "platform/shell.h"
#include "tests/support/tempfs.h"
#include "foundation/vlspi.h"

namespace {
// The guard functions skip a script that is absent or not executable, so the script gets a shebang
// line and mode 0755.
void writeScript(const TempRoot& root, const std::string& abs, const std::string& body) {
  root.write(abs, "#!/bin/sh\n" + body + "\n");
  chmod(root.path(abs).c_str(), 0755);
}

// Debug output to standard output, captured.
struct StdoutDebug {
  // Target 0 is standard output, as the Printd test shows, so every printd line lands in the
  // capture.
  StdoutDebug() {
    debugEnabled = 1;
    debugTarget = 0;
    testing::internal::CaptureStdout();
  }
  std::string take() {
    // Flushes the stdio buffer first, otherwise printed text may not yet have reached the captured
    // descriptor when gtest reads it back.
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
  }
};

// The expected guard banner: an empty line, a line of 71 hashes, the message (which carries its
// own newline), the hash line again and an empty line. The guard messages in kGuards are padded to
// the same width.
std::string frame(const char* message) {
  const std::string f = "#######################################################################\n";
  return "\n" + f + message + f + "\n";
}
}  // namespace

// ---- Shell ------------------------------------------------------------------

using VlstuffSystem = RootTest;

TEST_F(VlstuffSystem, LengthLimitIs510) {
  const std::string mark = root.path("/media/ram/ran");
  // The trailing "#" turns the padding into a shell comment, so the 510-character line is still
  // just a touch of the mark file.
  std::string line = "touch " + mark + " #";
  line.resize(510, 'x');
  StdoutDebug dbg;
  EXPECT_EQ(vlstuffSystem(line.c_str()), 0);
  EXPECT_TRUE(root.exists("/media/ram/ran"));
  // The mark is removed so that, after the 511-character call, its absence shows the command was
  // rejected without running.
  std::remove(mark.c_str());
  line += 'x';
  // One character over the limit gives -200, runs nothing and prints exactly one debug line.
  EXPECT_EQ(vlstuffSystem(line.c_str()), -200);
  EXPECT_FALSE(root.exists("/media/ram/ran"));
  EXPECT_EQ(dbg.take(), "vlstuffSystem() error: command too long\n");
}

TEST_F(VlstuffSystem, ReturnsWaitStatus) {
  // The raw wait status comes back, not the exit code: exit 3 gives 3 << 8 = 768, and a null
  // command gives -1.
  EXPECT_EQ(vlstuffSystem("exit 3"), 768);
  EXPECT_EQ(vlstuffSystem("exit 0"), 0);
  EXPECT_EQ(vlstuffSystem(nullptr), -1);
}

// Four threads each run five commands at once with exit codes i + j from 0 to 7; all 20 must
// return their own status (i + j) << 8, so no call may see another's result.
TEST_F(VlstuffSystem, ConcurrentCallsAllComplete) {
  std::vector<std::thread> ts;
  std::atomic<int> ok{0};
  for (int i = 0; i < 4; ++i)
    ts.emplace_back([&, i] {
      for (int j = 0; j < 5; ++j)
        if (vlstuffSystem(("exit " + std::to_string(i + j)).c_str()) == ((i + j) << 8)) ++ok;
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(ok.load(), 20);
}

TEST(VlstuffSystemChild, ReplacesTheChildByTheShell) {
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // In the child, vlstuffSystemChild must replace the process image with the shell. If it
  // returned, _exit(99) would end the child with status 99 << 8 instead of 5 << 8; _exit also
  // skips the child's copy of gtest's exit handlers.
  if (pid == 0) {
    char cmd[] = "exit 5";
    vlstuffSystemChild(cmd);
    _exit(99);
  }
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  EXPECT_EQ(st, 5 << 8);
}

TEST_F(VlstuffSystem, TtyMessageGoesToTheConsoleDevice) {
  // With no /dev/ttyS0 below the root the message fails with -1; once the file exists, each
  // message is appended with a newline.
  EXPECT_EQ(vlstuffTTYMessage("boot"), -1);  // no console below this root
  root.write("/dev/ttyS0", "");
  EXPECT_EQ(vlstuffTTYMessage("boot"), 0);
  EXPECT_EQ(vlstuffTTYMessage("ok"), 0);
  EXPECT_EQ(root.read("/dev/ttyS0"), "boot\nok\n");
}

// ---- Write guards -------------------------------------------------------------

struct Guard {
  // The guard function under test, the script it runs and the banner it must print; the order of
  // kGuards is the order the log expects in PresentScriptRunsBetweenFramedBanners.
  int (*fn)(void);
  const char* script;
  const char* message;
};
const Guard kGuards[] = {
    {vlstuffWriteVl, "/bin/write_vl", "# vlstuffWriteVl(): Velmora file system is now writeable (vulnerable) #\n"},
    {vlstuffProtectVl, "/bin/protect_vl", "# vlstuffProtectVl(): Velmora file system is now read-only (safe)     #\n"},
    {vlstuffWriteRoot, "/bin/write_root", "# vlstuffWriteRoot(): Root file system is now writeable (vulnerable)  #\n"},
    {vlstuffProtectRoot, "/bin/protect_root", "# vlstuffProtectRoot(): Root file system is now read-only (safe)      #\n"},
};

using WriteGuard = RootTest;

// An absent script and a mode-0644 script both give -1 and print nothing.
TEST_F(WriteGuard, AbsentOrNotExecutableScriptIsSkippedSilently) {
  for (const Guard& g : kGuards) {
    StdoutDebug dbg;
    EXPECT_EQ(g.fn(), -1) << g.script;
    root.write(g.script, "#!/bin/sh\nexit 0\n");  // present but not executable
    chmod(root.path(g.script).c_str(), 0644);
    EXPECT_EQ(g.fn(), -1) << g.script;
    EXPECT_EQ(dbg.take(), "") << g.script;
  }
}

TEST_F(WriteGuard, PresentScriptRunsBetweenFramedBanners) {
  const std::string log = root.path("/media/ram/guard.log");
  for (const Guard& g : kGuards) {
    // Each script appends its own path to a shared log and exits 2, so the guard must return the
    // wait status 2 << 8 = 512 and print its framed banner.
    writeScript(root, g.script, std::string("echo ") + g.script + " >> " + log + "; exit 2");
    StdoutDebug dbg;
    EXPECT_EQ(g.fn(), 2 << 8) << g.script;
    EXPECT_EQ(dbg.take(), frame(g.message));
  }
  EXPECT_EQ(root.read("/media/ram/guard.log"), "/bin/write_vl\n/bin/protect_vl\n/bin/write_root\n/bin/protect_root\n");
}

// Each path falls into exactly one class. A prefix needs its trailing slash: "/velmora/temp" is a
// Velmora file, while "/velmora" and "/media/ramx" fall to the root file system.
TEST(PathClass, PrefixesChooseTheGuard) {
  struct Case {
    const char* path;
    int temp, vl, rootfs;
  } cases[] = {
      {"/media/ram/debug.txt", 1, 0, 0},    {"/velmora/temp/x", 1, 0, 0}, {"/velmora/dev/sn", 0, 1, 0},
      {"/velmora/cust/sav0", 0, 1, 0},      {"/velmora/temp", 0, 1, 0},   {"/velmora", 0, 0, 1},
      {"/etc/network/interfaces", 0, 0, 1}, {"/media/ramx", 0, 0, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vlstuffIsTempFile(c.path), c.temp) << c.path;
    EXPECT_EQ(vlstuffIsVlFile(c.path), c.vl) << c.path;
    EXPECT_EQ(vlstuffIsRootFile(c.path), c.rootfs) << c.path;
  }
}

// umask is cleared during the call so that folders created with default permissions would come out
// 0777. The test therefore shows the three folders are given 0755 explicitly. The log shows
// write_vl runs before the delete and protect_vl after it.
TEST_F(WriteGuard, DeleteUserMemoryRecreatesFoldersNotWorldWritable) {
  const std::string log = root.path("/media/ram/guard.log");
  writeScript(root, "/bin/write_vl", "echo write >> " + log);
  writeScript(root, "/bin/protect_vl", "echo protect >> " + log);
  root.write("/velmora/cust/sav0", "*RST\n");
  root.write("/velmora/cust/list/l1", "1\n");
  const mode_t old = umask(0);
  EXPECT_EQ(vlstuff_deleteUserMemory(), 0);
  // The saved umask is put back at once so later tests create files as usual.
  umask(old);
  EXPECT_FALSE(root.exists("/velmora/cust/sav0"));
  EXPECT_FALSE(root.exists("/velmora/cust/list/l1"));
  for (const char* d : {"/velmora/cust", "/velmora/cust/list", "/velmora/cust/flatness"}) {
    struct stat st {};
    ASSERT_EQ(stat(root.path(d).c_str(), &st), 0) << d;
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0755u) << d;
  }
  EXPECT_EQ(root.read("/media/ram/guard.log"), "write\nprotect\n");
}

// ---- Threads ------------------------------------------------------------------

namespace {
// The stack size seen inside the started thread, read by the test after the join.
std::atomic<size_t> g_seenStack{0};
void* reportStack(void* arg) {
  pthread_attr_t a;
  // pthread_getattr_np is a GNU extension that fills the attributes of a running thread, including
  // the stack it really got.
  pthread_getattr_np(pthread_self(), &a);
  size_t s = 0;
  pthread_attr_getstacksize(&a, &s);
  pthread_attr_destroy(&a);
  g_seenStack = s;
  // The argument is returned unchanged so the join can show that vlstuffPthreadCreate passed the
  // pointer through.
  return arg;
}
}  // namespace

TEST(PthreadCreate, StartsWithAtLeastTheAskedStack) {
  pthread_t t;
  int token = 7;
  // 0x4000 asks for 16384 bytes of stack. The thread may get more but not less, and the join must
  // hand back &token.
  ASSERT_EQ(vlstuffPthreadCreate(&t, reportStack, &token, 0x4000), 0);
  void* ret = nullptr;
  pthread_join(t, &ret);
  EXPECT_EQ(ret, &token);
  EXPECT_GE(g_seenStack.load(), size_t(0x4000));
}

// ---- Clock and waits ------------------------------------------------------------

TEST(Waits, FiveSecondsOnTheVirtualClockAreNotCutShort) {
  // The virtual clock starts at 1 s, kept in nanoseconds. A 5,000,000 us delay moves it by 5e9 ns,
  // to 6e9 on the plain thread and then to 11e9 on the real-time task.
  platform_clock_use_virtual(true, 1000000000ull);
  // Plain thread (nanosleep fallback), then a real-time task (sleep until).
  vlstuff_delay_us(5000000);
  EXPECT_EQ(vl_abstime(), 6000000000ull);
  std::thread([] {
    rt_task_shadow(nullptr, nullptr, 0, T_FPU);
    EXPECT_EQ(vlstuff_delay_us(5000000), 0);
  }).join();
  EXPECT_EQ(vl_abstime(), 11000000000ull);
  RTIME d = 0;
  // setnew sets the deadline to now plus the given microseconds in nanoseconds. 4294967295 us is
  // 4294967295000 ns, which must be computed without 32-bit overflow.
  vl_abstime_setnew(&d, 0xFFFFFFFFu);
  EXPECT_EQ(d, 11000000000ull + 4294967295000ull);
}

TEST(Waits, ClockUnitsAndSetmin) {
  // 7123456789 ns reads as 7123 ms and 7123456 us, and 2500000000 ns converts to 2.5 s.
  platform_clock_use_virtual(true, 7123456789ull);
  EXPECT_EQ(vl_abstime_ms(), 7123u);
  EXPECT_EQ(vl_abstime_us(), 7123456u);
  EXPECT_DOUBLE_EQ(vl_abstime2vl_time(2500000000ull), 2.5);
  RTIME d = 9000000000ull;
  // setmin only moves a deadline later: now + 1 ms is 7124456789 ns, below 9e9, so d stays. Now +
  // 3 s is 10123456789 ns, which replaces it.
  vl_abstime_setmin(&d, 1000);  // now + 1 ms is earlier: unchanged
  EXPECT_EQ(d, 9000000000ull);
  vl_abstime_setmin(&d, 3000000);
  EXPECT_EQ(d, 10123456789ull);
}

TEST(Waits, RealTimeTaskGetsThePastDeadlineAsIs) {
  // Once shadowed as a real-time task, a deadline 1 ns in the past gives -110 from both waits. In
  // a new thread that is not a real-time task, waitTaskBody gives -1.
  rt_task_shadow(nullptr, nullptr, 0, T_FPU);
  EXPECT_EQ(vl_abstime_wait(vl_abstime() - 1), -110);
  EXPECT_EQ(vl_abstime_waitTaskBody(vl_abstime() - 1), -110);
  std::thread([] { EXPECT_EQ(vl_abstime_waitTaskBody(vl_abstime() + 1000), -1); }).join();
}

// On the real clock, both the plain-thread path and the real-time path must take at least the
// asked 30 ms.
TEST(Waits, RealClockWaitsTheFullTimeOnBothPaths) {
  using clk = std::chrono::steady_clock;
  auto t0 = clk::now();
  vlstuff_delay_us(30000);
  EXPECT_GE(clk::now() - t0, std::chrono::microseconds(30000));
  std::thread([] {
    rt_task_shadow(nullptr, nullptr, 0, T_FPU);
    const auto t1 = clk::now();
    vlstuff_delay_us(30000);
    EXPECT_GE(clk::now() - t1, std::chrono::microseconds(30000));
  }).join();
  t0 = clk::now();
  // Zero delays must return at once; 200 ms is a loose upper bound.
  vlstuff_delay_us(0);
  vlstuff_delay_us_spi(0);
  EXPECT_LT(clk::now() - t0, std::chrono::milliseconds(200));
}

TEST(Waits, PlainThreadWaitsFullyThoughSignalsInterrupt) {
  struct sigaction sa {};
  sa.sa_handler = [](int) {};
  sigemptyset(&sa.sa_mask);
  // Without SA_RESTART each SIGUSR1 breaks nanosleep with EINTR, so the delay only lasts the full
  // 100 ms if it resumes with the time left.
  sa.sa_flags = 0;  // no restart: nanosleep returns EINTR
  sigaction(SIGUSR1, &sa, nullptr);
  std::atomic<bool> done{false};
  const pthread_t waiter = pthread_self();
  // Signals the waiting main thread every 5 ms until the measurement is done. done is set only
  // after the time is taken, so signals arrive throughout the delay.
  std::thread pest([&] {
    while (!done) {
      pthread_kill(waiter, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  const auto t0 = std::chrono::steady_clock::now();
  vlstuff_delay_us(100000);
  const auto took = std::chrono::steady_clock::now() - t0;
  done = true;
  pest.join();
  EXPECT_GE(took, std::chrono::microseconds(100000));
}

TEST(Waits, SpiDelayIsTakenByAnActiveCapture) {
  platform_clock_use_virtual(true, 1000000000ull);
  // Without a capture, a zero SPI delay leaves the virtual clock at 1 s, and 1500 us moves it by
  // 1,500,000 ns.
  EXPECT_EQ(vlstuff_delay_us_spi(0), 0);
  EXPECT_EQ(vl_abstime(), 1000000000ull);
  EXPECT_EQ(vlstuff_delay_us_spi(1500), 0);  // no capture: it waits
  EXPECT_EQ(vl_abstime(), 1001500000ull);
  alignas(4) uint32_t batch[16] = {};
  // With a capture started on a 16-word batch, the SPI delay returns nonzero and leaves the clock
  // alone. Instead it writes words into the batch, and the test checks three of them, with word 1
  // holding the 2500 us.
  ASSERT_EQ(vlspi_startCapture(batch, sizeof batch, 0), 0);
  EXPECT_NE(vlstuff_delay_us_spi(2500), 0);
  EXPECT_EQ(vl_abstime(), 1001500000ull);  // the batch carries the delay instead
  EXPECT_EQ(batch[0], 259u);
  EXPECT_EQ(batch[1], 2500u);
  EXPECT_EQ(batch[3], 256u);
}

TEST(Stopwatch, TicToc) {
  platform_clock_use_virtual(true, 2000000000ull);
  // Tic and toc count in microseconds: 2e9 ns reads as 2000000, and an advance of 1500000 ns shows
  // as 1500. vl_toc leaves the start point in place, vl_toc_tic restarts it, so the next toc
  // counts only the 250 us after that.
  EXPECT_EQ(vl_tic(), 2000000u);
  platform_clock_advance(1500000);
  EXPECT_EQ(vl_toc(), 1500u);
  EXPECT_EQ(vl_toc_tic(), 1500u);
  platform_clock_advance(250000);
  EXPECT_EQ(vl_toc(), 250u);
}

// ---- Deferred calls -------------------------------------------------------------

namespace {
// Records each deferred call as (1 for callA or 2 for callB, argument) in the order the calls run.
std::vector<std::pair<int, int32_t>> g_calls;
void callA(int32_t a) { g_calls.emplace_back(1, a); }
void callB(int32_t a) { g_calls.emplace_back(2, a); }
}  // namespace

TEST(DeferredCall, ImmediateCallRunsAtOnce) {
  StdoutDebug dbg;
  // A zero delay runs the call before returning and leaves slot 0 empty.
  EXPECT_EQ(vlstuff_deferredCall(callA, 5, 0), 0);
  EXPECT_EQ(g_calls, (std::vector<std::pair<int, int32_t>>{{1, 5}}));
  EXPECT_EQ(deferredCalls[0].function, nullptr);
  EXPECT_EQ(dbg.take(), "vlstuff_deferredCall(): executed immediate call, returning 0\n");
}

TEST(DeferredCall, TwoSlotsThenOutOfMemory) {
  StdoutDebug dbg;
  // A queued call is keyed by function and argument. callA(1) and callA(2) take slots 0 and 1;
  // repeating callA(1) only replaces its remaining time with 3000 us. callB(1) finds no free slot
  // and gets -321.
  EXPECT_EQ(vlstuff_deferredCall(callA, 1, 1000), 0);
  EXPECT_EQ(vlstuff_deferredCall(callA, 2, 2000), 0);  // same function, other argument: a new call
  EXPECT_EQ(vlstuff_deferredCall(callA, 1, 3000), 0);  // repeat: updated in place
  EXPECT_EQ(vlstuff_deferredCall(callB, 1, 4000), -321);
  const std::string out = dbg.take();
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ(deferredCalls[0].function, callA);
  EXPECT_EQ(deferredCalls[0].argument, 1);
  EXPECT_EQ(deferredCalls[0].remaining_us, 3000u);
  EXPECT_EQ(deferredCalls[1].argument, 2);
  EXPECT_EQ(deferredCalls[1].remaining_us, 2000u);
  EXPECT_EQ(out,
            "vlstuff_deferredCall(): queuing deferred call\n"
            "vlstuff_deferredCall(): queued or updated deferred call, returning 0\n"
            "vlstuff_deferredCall(): queuing deferred call\n"
            "vlstuff_deferredCall(): queued or updated deferred call, returning 0\n"
            "vlstuff_deferredCall(): updating queued call\n"
            "vlstuff_deferredCall(): queued or updated deferred call, returning 0\n"
            "vlstuff_deferredCall(): can't queue deferred call, returning VL_E_OUT_OF_MEMORY\n");
  // Running the queue at once calls slot 0 then slot 1 and clears both slots, so the next call
  // takes slot 0 again.
  EXPECT_EQ(vlstuff_executeDeferredCallsImmediately(), 0);
  EXPECT_EQ(g_calls, (std::vector<std::pair<int, int32_t>>{{1, 1}, {1, 2}}));
  EXPECT_EQ(deferredCalls[0].function, nullptr);
  EXPECT_EQ(deferredCalls[1].function, nullptr);
  // Freed slots: slot 0 is taken first again.
  EXPECT_EQ(vlstuff_deferredCall(callB, 9, 10), 0);
  EXPECT_EQ(deferredCalls[0].function, callB);
}

// ---- Debug print ------------------------------------------------------------------

using Printd = RootTest;

TEST_F(Printd, Switches) {
  // Debug output starts off with target 1, the file /media/ram/debug.txt below the root.
  EXPECT_EQ(debugEnabled, 0);
  EXPECT_EQ(debugTarget, 1);
  platform_clock_use_virtual(true, 4321000000ull);
  testing::internal::CaptureStdout();
  // While disabled, printd writes nowhere and returns 0; target 2 also returns 0.
  EXPECT_EQ(printd("off %d\n", 1), 0);  // disabled: nothing anywhere
  debugEnabled = 1;
  debugTarget = 2;
  EXPECT_EQ(printd("two\n"), 0);
  debugTarget = 0;
  // On standard output the return is the printed length: "out 42\n" is 7.
  EXPECT_EQ(printd("out %d\n", 42), 7);
  debugTarget = 1;
  // The file line gets a "(4321)" prefix from the virtual time in milliseconds, but the return
  // value counts only the message: 7 for "file x\n" and 6 for "again\n".
  EXPECT_EQ(printd("file %s\n", "x"), 7);
  EXPECT_EQ(printd("again\n"), 6);
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "out 42\n");
  EXPECT_EQ(root.read("/media/ram/debug.txt"), "(4321)file x\n(4321)again\n");
  std::filesystem::remove_all(root.path("/media/ram"));
  // Once /media/ram is removed the file cannot be opened, and printd gives -1.
  EXPECT_EQ(printd("lost\n"), -1);
  debugEnabled = 0;
}

// ---- Memory reports ---------------------------------------------------------------

TEST(MemoryUsage, ReadsVirtualSizeAndLockedMemory) {
  // locked starts at 99 so the test can see it is overwritten. The first statm field is the
  // program size in pages, and the 64 MiB margin covers growth between the two readings.
  unsigned long vsize = 0, locked = 99;
  std::ifstream statm("/proc/self/statm");
  unsigned long pages = 0;
  statm >> pages;
  EXPECT_EQ(vlstuff_printMemoryUsage(&vsize, &locked), 0);
  const unsigned long fromStatm = pages * static_cast<unsigned long>(sysconf(_SC_PAGESIZE));
  EXPECT_GT(vsize, 0u);
  EXPECT_NEAR(double(vsize), double(fromStatm), 64.0 * 1024 * 1024);
  // Mlocked was found and read (0 on most hosts, but never left untouched).
  std::ifstream meminfo("/proc/meminfo");
  std::string word;
  unsigned long expectLocked = 0;
  // Mlocked in /proc/meminfo is in kB, and the reported value must be within 1024 of it.
  while (meminfo >> word)
    if (word == "Mlocked:") {
      meminfo >> expectLocked;
      break;
    }
  EXPECT_NEAR(double(locked), double(expectLocked), 1024.0);
  // Both outputs may be null; the report still returns 0.
  EXPECT_EQ(vlstuff_printMemoryUsage(nullptr, nullptr), 0);
}

using UserMemory = RootTest;

TEST_F(UserMemory, MeasuresWithDuAndDf) {
  // A 200 KiB file must show up in the used bytes, which come in whole KiB, while the free bytes
  // must be near statvfs's f_bavail times f_frsize.
  root.write("/velmora/cust/sav0", std::string(200 * 1024, 'x'));
  long long freeB = -1, used = -1;
  ASSERT_EQ(vlstuff_getUserMemoryStats(&freeB, &used), 0);
  EXPECT_GE(used, 200 * 1024);
  EXPECT_EQ(used % 1024, 0);
  struct statvfs vfs {};
  ASSERT_EQ(statvfs(root.path("/velmora").c_str(), &vfs), 0);
  const double avail = double(vfs.f_bavail) * double(vfs.f_frsize);
  EXPECT_NEAR(double(freeB), avail, 256.0 * 1024 * 1024);
}

namespace {
std::vector<std::string> g_lines;
int recordingShell(const char* line) {
  g_lines.emplace_back(line);
  return 0;
}
}  // namespace

// The figures du -s gives for the folder, measured in process: no shell line
// at all, and the same used bytes as the tool reports.
TEST_F(UserMemory, FiguresAreThoseOfDuWithoutAShellLine) {
  root.write("/velmora/cust/sav0", std::string(5000, 'x'));
  root.write("/velmora/cust/list/l1", std::string(70000, 'y'));
  std::string du;
  if (FILE* p = popen(("du -s '" + root.path("/velmora/cust") + "' 2>/dev/null").c_str(), "r")) {
    char buf[256] = "";
    if (std::fgets(buf, sizeof buf, p)) du = buf;
    pclose(p);
  }
  g_lines.clear();
  shell_set_runner(recordingShell);
  long long freeB = 0, used = 0;
  ASSERT_EQ(vlstuff_getUserMemoryStats(&freeB, &used), 0);
  shell_set_runner(nullptr);
  // gtest builds the failure message only when the check fails, so front() is reached only when a
  // line was recorded.
  EXPECT_TRUE(g_lines.empty()) << g_lines.front();
  // du may be missing on the host. When it is present, its first number is read as KiB and must
  // equal the used bytes exactly.
  if (!du.empty()) {
    EXPECT_EQ(used, std::stoll(du) * 1024);
  }
  struct statvfs vfs {};
  ASSERT_EQ(statvfs(root.path("/velmora").c_str(), &vfs), 0);
  EXPECT_NEAR(double(freeB), double(vfs.f_bavail) * double(vfs.f_frsize), 64.0 * 1024 * 1024);
}

TEST_F(UserMemory, MissingFolderIsAnError) {
  // Without /velmora/cust, the figures fail with -200.
  std::filesystem::remove_all(root.path("/velmora/cust"));
  long long freeB = 0, used = 0;
  EXPECT_EQ(vlstuff_getUserMemoryStats(&freeB, &used), -200);
}

// A root whose path holds blanks, quotes, ";" and "$()": the delete and the
// figures act below it only, as on a plain root, and no command runs.
TEST_F(UserMemory, RootPathWithShellTextActsBelowTheRootOnly) {
  const std::string outer = root.path("/host");
  // The folder name holds blanks, quotes, ";" and "$()". A command built from it without quoting
  // could run touch, or could delete outer/my at the first blank.
  const std::string hostile = outer + "/my root 'q' \"d\"; touch pwned; $(touch pwned2)";
  std::filesystem::create_directories(hostile + "/velmora/cust/list");
  std::filesystem::create_directories(outer + "/my");  // what an unquoted rm would hit
  std::ofstream(outer + "/my/keep") << "k";
  std::ofstream(hostile + "/velmora/cust/sav0") << std::string(3000, 'x');
  const std::string saved = fsroot_get();
  // The file-system root is switched to the odd path for both calls and put back before the
  // results are checked.
  fsroot_set(hostile);
  long long freeB = 0, used = 0;
  EXPECT_EQ(vlstuff_getUserMemoryStats(&freeB, &used), 0);
  EXPECT_GE(used, 3000);
  EXPECT_GT(freeB, 0);
  EXPECT_EQ(vlstuff_deleteUserMemory(), 0);
  fsroot_set(saved);
  EXPECT_FALSE(std::filesystem::exists(hostile + "/velmora/cust/sav0"));
  EXPECT_TRUE(std::filesystem::is_directory(hostile + "/velmora/cust/list"));
  EXPECT_TRUE(std::filesystem::exists(outer + "/my/keep"));
  // Neither injected touch may have left a file, in the working folder or next to the root.
  for (const char* made : {"pwned", "pwned2"}) {
    EXPECT_FALSE(std::filesystem::exists(made));
    EXPECT_FALSE(std::filesystem::exists(outer + "/" + made));
  }
}
