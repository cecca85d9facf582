// The console link on standard input and output, sharing the input with a
// board test menu through the standard-input guard.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "foundation/stdin_guard.h"
#include "platform/pthread_guard.h"
#include "remote/scpi_execute.h"
#include "remote/scpi_parser.h"
#include "remote/vlconsole.h"
#include "tests/support/tempfs.h"

namespace {

std::vector<std::string> g_units;  // executor thread; read after the answer arrived

int unitParser(ScpiLink*, char* unit, char* answer, int, int, int) {
  g_units.push_back(unit);
  if (std::strcmp(unit, "*IDN?") != 0) return 0;
  std::memcpy(answer, "TAVO,1", 6);
  return 6;
}

class Executor {
 public:
  explicit Executor(ScpiLink* head) : thread_([this, head] {
      while (!stop_) scpi_execute(head, nullptr, 250);
    }) {}
  ~Executor() {
    stop_ = true;
    scpi_link_doHandle(nullptr);
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Standard input from a pipe the test writes, standard output into a file.
class ConsoleTest : public RootTest {
 protected:
  void SetUp() override {
    scpi_link_initAll(&head);
    ASSERT_EQ(0, scpi_link_init(&head, &link, 1024, 1024, "Console"));
    scpi_parser_setUnitParser(unitParser);
    int in[2];
    ASSERT_EQ(0, pipe(in));
    savedIn = dup(STDIN_FILENO);
    dup2(in[0], STDIN_FILENO);
    close(in[0]);
    input = in[1];
    outPath = root.path("/console.out");
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(out, 0);
    fflush(stdout);
    savedOut = dup(STDOUT_FILENO);
    dup2(out, STDOUT_FILENO);
    close(out);
  }
  void TearDown() override {
    if (input >= 0) close(input);
    dup2(savedIn, STDIN_FILENO);
    dup2(savedOut, STDOUT_FILENO);
    close(savedIn);
    close(savedOut);
    scpi_link_destroy(&link);
  }
  void type(const std::string& text) {
    ASSERT_EQ(static_cast<ssize_t>(text.size()), write(input, text.data(), text.size()));
  }
  void endInput() {
    if (input >= 0) close(input);
    input = -1;
  }
  std::string output() { return root.read("/console.out"); }
  bool waitForOutput(const std::string& text) {
    for (int i = 0; i < 500; ++i) {
      if (output() == text) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  ScpiLink head{}, link{};
  int input = -1, savedIn = -1, savedOut = -1;
  std::string outPath;
};

TEST_F(ConsoleTest, LinesGoToTheGuardHolderAndOtherwiseToTheConsoleWhichEndsAtEndOfInput) {
  Executor executor(&head);
  // Ended by the end of input, also when an assertion leaves early.
  struct Console {
    int& input;
    std::thread thread;
    ~Console() {
      if (input >= 0) close(input);
      input = -1;
      thread.join();
    }
  } console{input, std::thread([this] { Vlconsole_run(&link); })};
  std::string menuLine;
  {
    StdinGuard menu;
    type("MENU 1\n");
    // Leave the console every chance to take the line if it ignored the guard.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    pollfd p{STDIN_FILENO, POLLIN, 0};
    ASSERT_EQ(1, poll(&p, 1, 2000)) << "the console took the menu's line";
    char line[32];
    ASSERT_EQ(6, stdin_guard_readLine(line, sizeof line));
    menuLine = line;
    // Written while the menu still holds input: waits for the console.
    type("*IDN?\n");
  }
  EXPECT_EQ("MENU 1", menuLine);
  EXPECT_TRUE(waitForOutput("TAVO,1\n")) << output();
  endInput();
  console.thread.join();  // the end of input ends the console thread
  console.thread = std::thread([] {});
  EXPECT_EQ(std::vector<std::string>{"*IDN?"}, g_units);
}

TEST_F(ConsoleTest, MenuLineReadTakesOneLineAndLeavesTheRest) {
  type("12,5\nrest");
  close(input);
  input = -1;
  StdinGuard menu;
  char line[4];
  EXPECT_EQ(3, stdin_guard_readLine(line, sizeof line));  // cut to the room
  EXPECT_STREQ("12,", line);
  char rest[8];
  EXPECT_EQ(4, stdin_guard_readLine(rest, sizeof rest));  // the last line without newline
  EXPECT_STREQ("rest", rest);
  EXPECT_EQ(-1, stdin_guard_readLine(rest, sizeof rest));
}

}  // namespace
