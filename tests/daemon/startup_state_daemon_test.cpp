// The state a fresh tavod leaves the instrument in on every fixture build:
// the default 100 MHz, RF off, whatever the measurement engine's reset did
// on the way.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <string>

#include "tests/daemon/instrument_client.h"
#include "tests/support/fixture_serials.h"
#include "tests/support/tcp_client.h"

namespace {

class StartupState : public InstrumentClientTest, public testing::WithParamInterface<FixtureSerial> {
 protected:
  std::string ask(const std::string& query) {
    const std::string line = query + "\n";
    EXPECT_EQ(static_cast<ssize_t>(line.size()), send(client, line.data(), line.size(), MSG_NOSIGNAL));
    return readLine(client, pending);
  }
};

TEST_P(StartupState, TunedToOneHundredMegahertzWithRfOff) {
  ASSERT_NO_FATAL_FAILURE(startInstrument(GetParam().sn, ""));
  EXPECT_EQ("100000000.00000000000000000000", ask("FREQ?"));
  EXPECT_EQ("0", ask("OUTP?"));
}

// Every build the firmware tells apart; an unknown model runs in fallback
// mode without the device table.
std::vector<FixtureSerial> knownBuilds() {
  std::vector<FixtureSerial> builds;
  for (const FixtureSerial& f : fixtureSerials())
    if (std::string(f.name) != "unknown_model") builds.push_back(f);
  return builds;
}

INSTANTIATE_TEST_SUITE_P(Builds, StartupState, testing::ValuesIn(knownBuilds()),
                         [](const testing::TestParamInfo<FixtureSerial>& i) { return std::string(i.param.name); });

}  // namespace
