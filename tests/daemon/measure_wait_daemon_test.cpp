// A client's bounded wait for a measurement counts on the instrument's
// scaled clock like every other wait: a simulated run at time scale 10
// holds the executor a tenth of the bound in wall time.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/daemon/lan_daemon.h"

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

class MeasureWaitDaemon : public LanDaemon {};

// A run that cannot lock goes on for about 100 s of process time: each timed
// wait ends at its bound with the wait's time-out and leaves the run going,
// so the next one times out too.
TEST_F(MeasureWaitDaemon, TimedWaitOnARunThatCannotLockTakesATenthAtScale10) {
  root.write("/sim/dut.conf", "frequency 100000000\npower 0\nlock 0\n");
  ASSERT_NO_FATAL_FAILURE(start(0, {{"TAVO_TIME_SCALE", "10"}}));
  const int fd = connectClient(10);
  ASSERT_GE(fd, 0);
  ASSERT_EQ("1", ask(fd, "INIT;*OPC?"));
  const struct {
    const char* wait;
    double wall;
  } rows[] = {
      {"CALC:WAIT:AVER ALL,5000", 0.5},
      {"CALC:WAIT:AVER 100,5000", 0.5},
      {"CALC:WAIT:AVER ALL,2000", 0.2},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.wait);
    const auto t0 = Clock::now();
    ASSERT_TRUE(say(fd, std::string(r.wait) + "\n"));
    EXPECT_EQ("-393416,\"Execution error;Timeout\"", ask(fd, "SYST:ERR?"));
    const double took = since(t0);
    EXPECT_GT(took, r.wall - 0.2);
    EXPECT_LT(took, r.wall + 0.2);
    EXPECT_EQ("0,\"No error\"", ask(fd, "SYST:ERR?"));
  }
  EXPECT_EQ("1", ask(fd, "ABOR;*OPC?"));
  close(fd);
}

// The end of every run is logged with its code's text, as the error queue
// gives it; a mode without a procedure ends at once with the code it had.
TEST_F(MeasureWaitDaemon, EndOfARunIsLoggedWithTheCodesText) {
  ASSERT_NO_FATAL_FAILURE(start());
  const int fd = connectClient(10);
  ASSERT_GE(fd, 0);
  ASSERT_EQ("1", ask(fd, "CONF:MODE BB;:INIT;*OPC?"));
  EXPECT_TRUE(waitFor("---> measureFull has finished with error code (0,\"No error\").\n", 5000)) << out();
  close(fd);
}

}  // namespace
