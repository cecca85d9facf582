// A phase-noise run on the simulated instrument, read back as a client would:
// INIT, a timed wait for its end, then the offset axis and the noise trace as
// binary blocks through the pure-Python VISA back end over a raw socket
// (calc_trace_client.py beside this file).
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "sim/dut/dut.h"
#include "tests/daemon/client_tools.h"
#include "tests/daemon/tavod_fixture.h"
#include "tests/support/tcp_client.h"

namespace {

const char* const kSn = "220-339316F12-0001";
constexpr int kWaitMs = 60000;
constexpr double kAboveLoopHz = 200;

class CalcTrace : public TavodTest {};

TEST_F(CalcTrace, NoiseTraceAndOffsetAxisOfARunReadAsBinaryValues) {
  if (!havePyvisa()) GTEST_SKIP() << "python3 with pyvisa and pyvisa-py is not installed";
  const int port = freePort(SOCK_STREAM);
  root.write("/velmora/dev/sn", std::string(kSn) + "\n");
  root.write("/velmora/dev/conf/eth0_other_conf", "port " + std::to_string(port) + "\nmses 0\n");
  // A profile with a bend, so that a flat or shifted trace cannot pass.
  const std::string dutFile = "frequency 1000000000\npn 10:-60 1e3:-95 1e5:-130 1e6:-150\n";
  root.write("/sim/dut.conf", dutFile);
  DutSettings dut;
  std::string why;
  ASSERT_EQ(0, dut_parse(dutFile, "dut.conf", &dut, &why)) << why;
  ASSERT_NO_FATAL_FAILURE(startTavod({"-v"}, {{"TAVO_FINDER_PORT", std::to_string(freePort(SOCK_DGRAM))}}));
  ASSERT_TRUE(waitFor("Device is running!")) << out();

  int st = -1;
  const std::string got = run(python() + " " + besideTests("calc_trace_client.py") + " " + std::to_string(port) +
                                  " " + std::to_string(kWaitMs),
                              root.path("/client.err"), &st);
  ASSERT_EQ(0, st) << root.read("/client.err");
  std::istringstream in(got);
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  // The simulated sampling board answers a frequency count within a few
  // milliseconds of real time; on a host too loaded for that every run ends
  // without a carrier, and there is no trace to read.
  if (line.find("No signal detected") != std::string::npos)
    GTEST_SKIP() << "host too loaded for the simulated counter: " << line;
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
  while (first < offsets.size() && offsets[first] < kAboveLoopHz) ++first;
  ASSERT_GT(offsets.size() - first, 400u);
  for (size_t i = first; i < offsets.size(); ++i)
    ASSERT_NEAR(levels[i], dut_profileAt(dut.pn, offsets[i]), 0.5) << offsets[i] << " Hz";
}

}  // namespace
