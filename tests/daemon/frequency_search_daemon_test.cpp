// SENSe:FREQuency:EXECute over TCP on the simulated instrument: the search
// counts the virtual DUT through the boards' dividers and prescalers and
// leaves its carrier in the active record.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "tests/daemon/instrument_client.h"
#include "tests/support/fixture_serials.h"
#include "tests/support/tcp_client.h"

namespace {

using namespace std::chrono_literals;

struct SearchCase {
  const char* build;
  double carrier;
};

class FrequencySearchDaemon : public InstrumentClientTest, public testing::WithParamInterface<SearchCase> {
 protected:
  void start(const char* fixture, const std::string& dut) {
    // The frequency search's counter reads last a few milliseconds of
    // instrument time: at the default scale of 100 a loaded host misses them
    // in wall time, so this run is only ten times fast.
    ASSERT_NO_FATAL_FAILURE(startInstrument(serialOf(fixture), dut, {{"TAVO_TIME_SCALE", "10"}}));
  }
  std::string ask(const std::string& query) {
    const std::string line = query + "\n";
    EXPECT_EQ(static_cast<ssize_t>(line.size()), send(client, line.data(), line.size(), MSG_NOSIGNAL));
    return readLine(client, pending);
  }
  void tell(const std::string& command) {
    const std::string line = command + "\n";
    ASSERT_EQ(static_cast<ssize_t>(line.size()), send(client, line.data(), line.size(), MSG_NOSIGNAL));
    ASSERT_EQ("1", ask("*OPC?")) << command;
  }
};

// The record starts far from the DUT, so only a real count can bring it there.
TEST_P(FrequencySearchDaemon, FindsTheVirtualDutsCarrier) {
  const SearchCase& c = GetParam();
  char dut[128];
  std::snprintf(dut, sizeof dut, "# virtual DUT\nfrequency %.1f\npower -3\n", c.carrier);
  ASSERT_NO_FATAL_FAILURE(start(c.build, dut));
  tell("SENS:MODE PN");
  tell("SENS:FREQ 100000000");
  ASSERT_EQ("0,\"No error\"", ask("SYST:ERR?"));
  ASSERT_EQ(100e6, std::strtod(ask("SENS:FREQ?").c_str(), nullptr));
  tell("SENS:FREQ:EXEC");
  EXPECT_EQ("0,\"No error\"", ask("SYST:ERR?"));
  const double found = std::strtod(ask("SENS:FREQ?").c_str(), nullptr);
  // A reciprocal count over the shortest gate the search uses (10 ms at the
  // board's 125 MHz count clock) is good to about one part in 1e6.
  EXPECT_NEAR(found, c.carrier, c.carrier * 1e-6);
  EXPECT_EQ("0", ask("STAT:QUES:POW:COND?"));
}

INSTANTIATE_TEST_SUITE_P(Builds, FrequencySearchDaemon,
                         testing::Values(SearchCase{"TAVO20G_newest", 1000000000.5},
                                         SearchCase{"TAVO20G_IS2D", 3712345678.0}),
                         [](const auto& info) { return std::string(info.param.build); });

}  // namespace
