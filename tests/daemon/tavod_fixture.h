// tavod started as a child process on the fixture's temporary instrument
// root, its standard output and error in the root's /tavod.out.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/tempfs.h"

class TavodTest : public RootTest {
 protected:
  using Env = std::vector<std::pair<const char*, std::string>>;

  void TearDown() override { stopTavod(); }

  // Standard input is a pipe held open, so the daemon never sees a terminal
  // nor an end of input; or, where asked, /dev/null.
  void startTavod(const std::vector<std::string>& args, const Env& env = {}, bool stdinPipe = true) {
    const char* build = std::getenv("TAVO_BUILD_DIR");
    ASSERT_NE(nullptr, build) << "TAVO_BUILD_DIR is set by ctest";
    const std::string exe = std::string(build) + "/tavod/tavod";
    const std::string outPath = root.path("/tavod.out");
    std::vector<char*> argv{const_cast<char*>(exe.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int in[2] = {-1, -1};
    if (stdinPipe) {
      ASSERT_EQ(0, pipe(in));
    }
    child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      dup2(stdinPipe ? in[0] : open("/dev/null", O_RDONLY), 0);
      int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, 1);
      dup2(out, 2);
      setenv("TAVO_ROOT", root.dir().c_str(), 1);
      for (const auto& [name, value] : env) setenv(name, value.c_str(), 1);
      execv(exe.c_str(), argv.data());
      _exit(127);
    }
    if (stdinPipe) {
      close(in[0]);
      stdinWrite = in[1];
    }
  }

  void stopTavod() {
    if (child > 0) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
      child = -1;
    }
    if (stdinWrite >= 0) close(stdinWrite);
    stdinWrite = -1;
  }

  std::string out() const { return root.read("/tavod.out"); }

  bool waitFor(const std::string& text, int ms = 30000) {
    for (int i = 0; i < ms / 10; ++i) {
      if (out().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  pid_t child = -1;
  int stdinWrite = -1;
};
