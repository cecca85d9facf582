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

#include "tests/daemon/tavod_fixture.h"

namespace {

class TreeStartup : public TavodTest {
 protected:
  void start() { startTavod({}); }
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
