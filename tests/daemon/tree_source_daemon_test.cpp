// The SOURce settings of a running tavod on the simulated instrument, asked
// over TCP, with the fake front panel watching the pushes.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/daemon/instrument_client.h"

namespace {

using namespace std::chrono_literals;

class SourceDaemon : public InstrumentClientTest {
 protected:
  void start() { startWithPanel(); }
  // Reads and empties the whole error queue, so each check sees only the errors since the last
  // one.
  std::string errors() { return ask("SYST:ERR:ALL?"); }
};

const char* const kNoError = "0,\"No error\"";

TEST_F(SourceDaemon, FrequencyIsClampedReadBackExactlyAndPushedOnceToThePanel) {
  ASSERT_NO_FATAL_FAILURE(start());
  // The limits are read from the instrument, so the test needs only min < max rather than fixed
  // values.
  const std::string max = ask("FREQ? MAX");
  const std::string min = ask("FREQ? MIN");
  ASSERT_LT(std::atof(min.c_str()), std::atof(max.c_str())) << min << " " << max;
  // Counts FREQ pushes so far, so only the three settings below are counted.
  const long before = pushed("FREQ");

  // 1000 GHz is above the maximum: it is clamped to max without queuing an error.
  say("FREQ 1000 GHz\n");
  EXPECT_EQ(max, ask("FREQ?"));
  say("SOUR:FREQ:CW MIN\n");
  EXPECT_EQ(min, ask("SOURCE1:FREQ?"));
  // 1000.000001 MHz is 1000000001 Hz, read back exactly with 20 decimals.
  say("FREQ 1000.000001 MHz\n");
  EXPECT_EQ("1000000001.00000000000000000000", ask("FREQ:CW?"));
  EXPECT_EQ(kNoError, errors());
  // Waits up to 500 × 10 ms = 5 s for three pushes, then requires exactly three, no more.
  for (int i = 0; i < 500 && pushed("FREQ") < before + 3; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(before + 3, pushed("FREQ"));

  // Source suffix 2 is refused as an undefined header and leaves the frequency as it was.
  say("SOUR2:FREQ 2 GHz\n");
  EXPECT_EQ("1000000001.00000000000000000000", ask("FREQ?"));
  EXPECT_EQ("-113,\"Undefined header\"", errors());
  EXPECT_EQ(before + 3, pushed("FREQ")) << "a refused unit pushes nothing";
}

TEST_F(SourceDaemon, PowerReferenceSupplyAndSourceIndexOnTheInstrument) {
  ASSERT_NO_FATAL_FAILURE(start());
  // The virtual DUT sends 0 dBm at 1 GHz.
  say("FREQ 1 GHz\n");
  const std::string power = ask("POW?");
  EXPECT_NEAR(0.0, std::atof(power.c_str()), 3.0) << power;
  // Setting POW is refused with -113, although the query answers.
  say("POW -10\n");
  EXPECT_EQ("-113,\"Undefined header\"", errors());

  EXPECT_EQ("0,INT,EXT,EXTA", ask("ROSC:SOUR:AVAI?"));
  EXPECT_EQ("INT", ask("ROSC:SOUR?"));
  EXPECT_EQ(kNoError, errors());

  say("SUPP2:VOLT 12\n");
  EXPECT_EQ(12.0, std::atof(ask("SUPP2:VOLT?").c_str()));
  EXPECT_EQ(kNoError, errors());
  say("SUPP:VOLT 12\n");
  // Only the suffixed SUPP2 form is accepted, so the bare form must queue an error.
  EXPECT_NE(kNoError, errors()) << "without a suffix the output is not named";

  EXPECT_EQ("1", ask("SEL?"));
  say("SEL 1\n");
  EXPECT_EQ("-113,\"Undefined header\"", errors());
}

}  // namespace
