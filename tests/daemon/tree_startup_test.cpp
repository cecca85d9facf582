// tavod runs its start-up settings file through the command tree: the
// answers of the file's queries appear on standard output.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "tempfs.h"

namespace {

class TreeStartup : public RootTest {
 protected:
  void TearDown() override {
    if (child > 0) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
    }
  }
  void start() {
    const char* build = std::getenv("TAVO_BUILD_DIR");
    ASSERT_NE(nullptr, build) << "TAVO_BUILD_DIR is set by ctest";
    std::string exe = std::string(build) + "/remote/tavod";
    std::string outPath = root.dir() + "/tavod.out";
    int in[2];
    ASSERT_EQ(0, pipe(in));
    child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      dup2(in[0], 0);
      int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, 1);
      dup2(out, 2);
      setenv("TAVO_ROOT", root.dir().c_str(), 1);
      execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    stdinWrite = in[1];
  }
  std::string out() const { return root.read("/tavod.out"); }
  bool waitFor(const std::string& text) {
    for (int i = 0; i < 1000; ++i) {
      if (out().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  pid_t child = -1;
  int stdinWrite = -1;
};

TEST_F(TreeStartup, SettingsFileQueriesAnswerOnStandardOutput) {
  root.write("/velmora/dev/sn", "260-4A851553A-1234\n");
  root.write("/velmora/cust/sav0", "XYZ 1\n*IDN?\n*IDN?;*OPT?\n");
  start();
  ASSERT_TRUE(waitFor("\"0\"\n")) << out();
  const std::string id = "Korvath Measurement Corporation,";
  std::string o = out();
  size_t first = o.find(id);
  ASSERT_NE(std::string::npos, first) << o;
  size_t end = o.find('\n', first);
  std::string line = o.substr(first, end - first);
  EXPECT_NE(std::string::npos, line.find(",260-4A851553A-1234,")) << line;
  EXPECT_NE(std::string::npos, o.find(line + "\n" + line + ";\"0\"\n")) << o;
}

}  // namespace
