// The programs that tavod runs (the file-system write guards, the firmware
// installer, the firmware restart's script): on a root whose path holds shell
// text they run by their paths and nothing else runs; a failing or overlong
// installer is reported; SIGTERM leaves none of them behind.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/daemon/lan_daemon.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void script(const std::string& path, const std::string& body) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  chmod(path.c_str(), 0755);
}

std::set<std::string> entries(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// The live (not zombie) processes of a process group.
std::vector<pid_t> groupMembers(pid_t pgid) {
  std::vector<pid_t> found;
  DIR* d = opendir("/proc");
  if (!d) return found;
  while (dirent* e = readdir(d)) {
    const pid_t pid = pid_t(std::atol(e->d_name));
    if (pid <= 0) continue;
    const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long ppid = 0, pgrp = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %ld %ld", &state, &ppid, &pgrp) == 3 && pgrp == pgid &&
        state != 'Z' && state != 'X')
      found.push_back(pid);
  }
  closedir(d);
  return found;
}

// The process group of a process (0 when it is gone).
pid_t groupOf(pid_t pid) {
  const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  char state = 0;
  long ppid = 0, pgrp = 0;
  if (close == std::string::npos || std::sscanf(stat.c_str() + close + 1, " %c %ld %ld", &state, &ppid, &pgrp) != 3)
    return 0;
  return pid_t(pgrp);
}

// No live member within 2 s.
bool groupEnds(pid_t pgid) {
  for (int i = 0; i < 200 && !groupMembers(pgid).empty(); ++i) std::this_thread::sleep_for(10ms);
  return groupMembers(pgid).empty();
}

pid_t pidFrom(const std::string& file, int ms = 5000) {
  for (int i = 0; i < ms / 10; ++i) {
    const long v = std::atol(slurp(file).c_str());
    if (v > 0) return pid_t(v);
    std::this_thread::sleep_for(10ms);
  }
  return 0;
}

class ChildProcesses : public LanDaemon {
 protected:
  void TearDown() override {
    if (!cwd.empty()) fs::current_path(cwd);
    LanDaemon::TearDown();
  }

  // The daemon on its own root (not the fixture's), with the stand-ins of
  // the platform's programs: each writes its name to the root's log, finding
  // the root from its own path, so that no stand-in holds the root as text.
  void startOn(const std::string& dir, Env env = {}) {
    for (const char* sub : {"velmora/dev/conf", "velmora/cust", "velmora/temp", "media/ram", "root", "dev", "sim",
                            "lock", "etc/network"})
      fs::create_directories(dir + "/" + sub);
    const std::string log = "\"$(dirname \"$0\")/../media/ram/ran.log\"";
    for (const char* g : {"write_vl", "protect_vl", "write_root", "protect_root"})
      script(dir + "/bin/" + g, std::string("echo ") + g + " >> " + log);
    for (const char* p : {"killall", "nohup"}) script(dir + "/bin/" + p, std::string("echo ") + p + " \"$*\" >> " + log);
    // The restart script's pause, without the wait.
    script(dir + "/bin/sleep", "exit 0");
    installer(dir, 0);
    port = freePort(SOCK_STREAM);
    std::ofstream(dir + "/velmora/dev/sn") << kDefaultFixtureSerial << "\n";
    std::ofstream(dir + "/velmora/dev/conf/eth0_other_conf") << "port " << port << "\nmses 0\n";
    env.emplace_back("TAVO_ROOT", dir);
    env.emplace_back("TAVO_FINDER_PORT", std::to_string(freePort(SOCK_DGRAM)));
    ASSERT_NO_FATAL_FAILURE(startTavod({"-v"}, env));
    ASSERT_TRUE(waitFor("Device is running!")) << out();
  }

  // The installer logs the archive it finds and ends with the status.
  static void installer(const std::string& dir, int status) {
    script(dir + "/root/janitor.sh", "d=\"$(dirname \"$0\")\"\necho \"janitor $(cat \"$d/zadidadirovevi.tar\")\" >> "
                                     "\"$d/../media/ram/ran.log\"\nexit " + std::to_string(status));
  }

  std::string cwd;
};

// Roots whose paths split, end or substitute a shell line at a blank, a
// quote, ";", "$()" or backquotes. Decoys wait at the split points, and the
// daemon's working folder is the one where a substitution would create "x".
TEST_F(ChildProcesses, RootPathWithShellTextRunsNothingOutsideTheRoot) {
  const std::string outer = root.dir() + "/host";
  const std::string decoyLog = root.dir() + "/decoys.log";
  fs::create_directories(outer);
  for (const std::string& decoy : {outer + "/a", outer + "/a bc"})
    script(decoy, "echo \"$0 $*\" >> '" + decoyLog + "'");
  cwd = fs::current_path();
  fs::current_path(outer);
  std::set<std::string> expected = entries(outer);

  for (const std::string name : {"a b'c;d$(touch x)", "a b;c$(touch x)", "a`touch x`b c"}) {
    SCOPED_TRACE(name);
    const std::string dir = outer + "/" + name + "/root";
    ASSERT_NO_FATAL_FAILURE(startOn(dir));
    expected.insert(name);
    const int fd = connectClient();
    ASSERT_GE(fd, 0);
    // The archive arrives behind the four guards; the installer finds it.
    ASSERT_TRUE(say(fd, "DIAG:FW:DATA #15hello\n"));
    EXPECT_EQ("0,\"No error\"", ask(fd, "SYST:ERR?"));
    EXPECT_EQ("0,\"No error\"", ask(fd, "DIAG:FW:UPD;:SYST:ERR?"));
    installer(dir, 3);
    EXPECT_EQ("-200,\"Execution error\"", ask(fd, "DIAG:FW:UPD;:SYST:ERR?")) << "a failing installer is reported";
    fs::remove(dir + "/root/janitor.sh");
    EXPECT_EQ("-200,\"Execution error\"", ask(fd, "DIAG:FW:UPD;:SYST:ERR?")) << "so is a missing one";
    EXPECT_EQ("0,\"No error\"", ask(fd, "SYST:REST:FW;:SYST:ERR?"));
    const std::string log = dir + "/media/ram/ran.log";
    std::string ran;
    const auto both = [&] {
      ran = slurp(log);
      return ran.find("nohup") != std::string::npos && ran.find("killall") != std::string::npos;
    };
    for (int i = 0; i < 500 && !both(); ++i) std::this_thread::sleep_for(10ms);
    close(fd);
    const std::string guardsAndInstaller =
        "write_root\nwrite_vl\nwrite_root\nprotect_vl\nprotect_root\n"  // DIAG:FW:DATA
        "write_root\nwrite_vl\njanitor hello\n"                         // DIAG:FW:UPD
        "write_root\nwrite_vl\njanitor hello\n"                         // failing
        "write_root\nwrite_vl\n";                                       // missing
    EXPECT_EQ(guardsAndInstaller, ran.substr(0, guardsAndInstaller.size()));
    // The restart's two background jobs, in either order.
    const std::string restart = ran.substr(std::min(ran.size(), guardsAndInstaller.size()));
    EXPECT_TRUE(restart == "killall tavod\nnohup tavod\n" || restart == "nohup tavod\nkillall tavod\n") << restart;
    EXPECT_EQ(0, waitpid(child, nullptr, WNOHANG)) << "only the stand-ins were told";
    stopTavod();
    EXPECT_EQ("", slurp(decoyLog));
    EXPECT_EQ(expected, entries(outer)) << "nothing new beside the roots";
    EXPECT_EQ((std::set<std::string>{"root"}), entries(outer + "/" + name));
  }
}

// SIGTERM during a long installer: the daemon ends within its bound, and the
// installer's whole process group (the script and its sleeps) with it.
TEST_F(ChildProcesses, SigtermDuringTheInstallerLeavesNoChildRunning) {
  const std::string pids = root.path("/media/ram/installer.pid");
  script(root.path("/root/janitor.sh"), "echo $$ > '" + pids + "'\nsleep 60 &\nsleep 60\n");
  start();
  const int fd = connectClient();
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(say(fd, "DIAG:FW:UPD\n"));
  const pid_t installer = pidFrom(pids);
  ASSERT_GT(installer, 0);
  const pid_t group = groupOf(installer);
  ASSERT_GT(group, 0);
  ASSERT_NE(getpgrp(), group);
  for (int i = 0; i < 200 && groupMembers(group).size() < 3; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_GE(groupMembers(group).size(), 3u) << "the script and its two sleeps";
  const auto t0 = Clock::now();
  kill(child, SIGTERM);
  int status = -1;
  pid_t r = 0;
  for (int i = 0; i < 300 && (r = waitpid(child, &status, WNOHANG)) == 0; ++i) std::this_thread::sleep_for(10ms);
  const double took = since(t0);
  ASSERT_EQ(child, r) << "still running after 3 s";
  child = -1;
  close(fd);
  EXPECT_LT(took, 2.0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ("exit_success\n", root.read("/media/ram/vl_framework_status"));
  EXPECT_TRUE(groupEnds(group)) << groupMembers(group).size() << " left";
}

// An installer that outlives its bound is killed with its group and reported
// (at a time scale of 1000 the half hour is 1.8 s).
TEST_F(ChildProcesses, InstallerOutlivingItsBoundIsKilledAndReported) {
  const std::string pids = root.path("/media/ram/installer.pid");
  script(root.path("/root/janitor.sh"), "echo $$ > '" + pids + "'\nsleep 60 &\nsleep 60\n");
  start(0, {{"TAVO_TIME_SCALE", "1000"}});
  const int fd = connectClient(10);
  ASSERT_GE(fd, 0);
  const auto t0 = Clock::now();
  EXPECT_EQ("-200,\"Execution error\"", ask(fd, "DIAG:FW:UPD;:SYST:ERR?"));
  const double took = since(t0);
  EXPECT_GT(took, 1.5);
  EXPECT_LT(took, 5.0);
  const pid_t installer = pidFrom(pids, 100);
  ASSERT_GT(installer, 0);
  EXPECT_TRUE(groupEnds(installer)) << "the script leads its group, and it is gone";
  EXPECT_NE(std::string::npos, ask(fd, "*IDN?").find(',')) << "the executor is free again";
  close(fd);
}

}  // namespace
