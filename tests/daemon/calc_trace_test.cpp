// A phase-noise run on the simulated instrument, read back as a client would:
// INIT, a timed wait for its end, then the offset axis and the noise trace as
// binary blocks through the pure-Python VISA back end over a raw socket
// (calc_trace_client.py beside this file).
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "sim/dut/dut.h"
#include "tests/daemon/client_tools.h"
#include "tests/daemon/tavod_fixture.h"
#include "tests/support/tcp_client.h"

namespace {

const char* const kSn = "220-339316F12-0001";
// The client's bound on the run: a minute of wall time, in the instrument's
// milliseconds (its clock runs TAVO_TIME_SCALE times faster).
constexpr double kWaitWallMs = 60000;
int waitMs() {
  const char* scale = std::getenv("TAVO_TIME_SCALE");
  const double ms = kWaitWallMs * (scale ? std::atof(scale) : 1.0);
  return ms < 1.0 ? int(kWaitWallMs) : ms > 2e9 ? 2000000000 : int(ms);
}
constexpr double kAboveLoopHz = 200;

// Busy loops on every core for as long as it lives: the simulated
// instrument runs on the daemon's clock, so a saturated host changes how long
// a run takes, never what it measures.
class BusyHost {
 public:
  explicit BusyHost(bool on) {
    const long cores = on ? sysconf(_SC_NPROCESSORS_ONLN) : 0;
    for (long i = 0; i < cores; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        volatile unsigned long spin = 0;
        for (;;) spin = spin + 1;
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  ~BusyHost() {
    for (pid_t pid : pids_) kill(pid, SIGKILL);
    for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
  }
  BusyHost(const BusyHost&) = delete;
  BusyHost& operator=(const BusyHost&) = delete;

 private:
  std::vector<pid_t> pids_;
};

struct TraceCase {
  const char* name;
  const char* frequency;  // Hz, as the DUT file has it
  bool busy;
};

// 1 GHz on an idle and on a saturated host; the divider path of the ALG 3C
// from 18.1 GHz to the top of the build's range, each a new carrier searched
// first as a user would.
const TraceCase kCases[] = {
    {"Idle", "1000000000", false},      {"Saturated", "1000000000", true}, {"At18G5", "18500000000", false},
    {"At20G", "20000000000", false},    {"At22G5", "22500000000", false}, {"At26G5", "26500000000", false},
    {"At5G", "5000000000", false},
};

class CalcTrace : public TavodTest, public testing::WithParamInterface<TraceCase> {};

TEST_P(CalcTrace, NoiseTraceAndOffsetAxisOfARunReadAsBinaryValues) {
  if (!havePyvisa()) GTEST_SKIP() << "python3 with pyvisa and pyvisa-py is not installed";
  const int port = freePort(SOCK_STREAM);
  root.write("/velmora/dev/sn", std::string(kSn) + "\n");
  root.write("/velmora/dev/conf/eth0_other_conf", "port " + std::to_string(port) + "\nmses 0\n");
  // A profile with a bend, so that a flat or shifted trace cannot pass.
  const std::string dutFile = std::string("frequency ") + GetParam().frequency + "\npn 10:-60 1e3:-95 1e5:-130 1e6:-150\n";
  root.write("/sim/dut.conf", dutFile);
  DutSettings dut;
  std::string why;
  ASSERT_EQ(0, dut_parse(dutFile, "dut.conf", &dut, &why)) << why;
  ASSERT_NO_FATAL_FAILURE(startTavod({"-v"}, {{"TAVO_FINDER_PORT", std::to_string(freePort(SOCK_DGRAM))}}));
  ASSERT_TRUE(waitFor("Device is running!")) << out();

  int st = -1;
  const bool highBand = std::stod(GetParam().frequency) > 18e9;
  BusyHost busy(GetParam().busy);
  const std::string got = run(python() + " " + besideTests("calc_trace_client.py") + " " + std::to_string(port) +
                                  " " + std::to_string(waitMs()) + (highBand ? " search" : ""),
                              root.path("/client.err"), &st);
  ASSERT_EQ(0, st) << root.read("/client.err");
  std::istringstream in(got);
  std::string line;
  if (highBand) {
    ASSERT_TRUE(std::getline(in, line));
    ASSERT_EQ("search: 0,\"No error\"", line) << got.substr(0, 400);
  }
  ASSERT_TRUE(std::getline(in, line));
  ASSERT_EQ("wait: 0,\"No error\"", line) << got.substr(0, 400);
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_EQ("then: 0,\"No error\"", line);
  ASSERT_TRUE(std::getline(in, line));
  size_t axisPoints = 0, tracePoints = 0;
  ASSERT_EQ(2, std::sscanf(line.c_str(), "points: %zu %zu", &axisPoints, &tracePoints)) << line;
  EXPECT_EQ(axisPoints, tracePoints);
  ASSERT_GT(axisPoints, 400u);
  std::vector<double> offsets, levels;
  for (double f, l; in >> f >> l;) {
    offsets.push_back(f);
    levels.push_back(l);
  }
  ASSERT_EQ(axisPoints, offsets.size());
  for (size_t i = 1; i < offsets.size(); ++i) ASSERT_LT(offsets[i - 1], offsets[i]) << i;
  // The DUT's profile at its absolute level, away from the loop's bandwidth
  // (tens of hertz here), within the acquisition-level tolerance.
  size_t first = 0;
  // The divider path's loop is wider: there the profile holds from 1 kHz.
  const double above = highBand ? 1e3 : kAboveLoopHz;
  while (first < offsets.size() && offsets[first] < above) ++first;
  ASSERT_GT(offsets.size() - first, 400u);
  for (size_t i = first; i < offsets.size(); ++i)
    ASSERT_NEAR(levels[i], dut_profileAt(dut.pn, offsets[i]), 0.5) << offsets[i] << " Hz";
  // No constant gain error: the factory calibration takes out what the
  // detector-gain measurement misreads, at every carrier and on either path.
  double sum = 0.0;
  size_t n = 0;
  for (size_t i = 0; i < offsets.size(); ++i)
    if (offsets[i] >= 1e3) {
      sum += levels[i] - dut_profileAt(dut.pn, offsets[i]);
      ++n;
    }
  ASSERT_GT(n, 400u);
  EXPECT_NEAR(sum / double(n), 0.0, 0.1);
}

INSTANTIATE_TEST_SUITE_P(Carriers, CalcTrace, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<TraceCase>& i) { return i.param.name; });

}  // namespace
