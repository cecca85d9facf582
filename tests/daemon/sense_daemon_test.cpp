// SENSe commands over TCP on the simulated instrument: mode switches reach
// the boards or are refused where the build lacks the hardware, and a failed
// DUT frequency search reports its error.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "tests/daemon/instrument_client.h"
#include "tests/support/fixture_serials.h"
#include "tests/support/tcp_client.h"

namespace {

using namespace std::chrono_literals;

class SenseDaemon : public InstrumentClientTest {
 protected:
  void start(const char* fixture, const std::string& dut) {
    ASSERT_NO_FATAL_FAILURE(startInstrument(serialOf(fixture), dut));
  }
  std::string ask(const std::string& query) {
    const std::string line = query + "\n";
    EXPECT_EQ(static_cast<ssize_t>(line.size()), send(client, line.data(), line.size(), MSG_NOSIGNAL));
    return readLine(client, pending);
  }
  // A setting, then the operation-complete query on a line of its own.
  void tell(const std::string& command) {
    const std::string line = command + "\n";
    ASSERT_EQ(static_cast<ssize_t>(line.size()), send(client, line.data(), line.size(), MSG_NOSIGNAL));
    ASSERT_EQ("1", ask("*OPC?")) << command;
  }
};

const char* const kDut = "# virtual DUT\nfrequency 1000000000.5\npower -3\n";

// The reference selection is read back from the IS board: the PN-type modes
// set it up, the baseband modes leave the board as it was.
TEST_F(SenseDaemon, ModeSwitchesReachTheBoards) {
  ASSERT_NO_FATAL_FAILURE(start("TAVO20G_newest", kDut));
  struct Case {
    const char* mode;
    const char* reference;
  } cases[] = {{"BN", "3"}, {"PN", "1"}, {"APN", "3"}, {"INTN", "1"}, {"AN", "1"}, {"FN", "1"}};
  for (const Case& c : cases) {
    tell("SENS:ROSC:INT 3");
    ASSERT_EQ("3", ask("SENS:ROSC:INT?"));
    tell(std::string("SENS:MODE ") + c.mode);
    EXPECT_EQ(c.mode, ask("SENS:MODE?"));
    EXPECT_EQ(c.reference, ask("SENS:ROSC:INT?")) << c.mode;
    EXPECT_EQ("0,\"No error\"", ask("SYST:ERR?")) << c.mode;
  }
}

// In mode PN the reference is set up on the boards before the record keeps it.
TEST_F(SenseDaemon, ReferenceWordsRoundTrip) {
  ASSERT_NO_FATAL_FAILURE(start("TAVO20G_newest", kDut));
  // This build has no high-sensitivity reference: refused, the last one stays.
  struct Case {
    const char* word;
    const char* error;
    const char* answer;
  } cases[] = {
      {"LN", "0,\"No error\"", "LN"},
      {"INT", "0,\"No error\"", "NORM"},
      {"HIGH", "-241,\"Hardware missing\"", "NORM"},
      {"LN", "0,\"No error\"", "LN"},
  };
  for (const Case& c : cases) {
    tell(std::string("SENS:PN:REF ") + c.word);
    EXPECT_EQ(c.error, ask("SYST:ERR?")) << c.word;
    EXPECT_EQ(c.answer, ask("SENS:PN:REF?")) << c.word;
  }
}

TEST_F(SenseDaemon, NoiseModesAreRefusedWithoutTheirHardware) {
  ASSERT_NO_FATAL_FAILURE(start("TAVO20G_oldest", kDut));
  tell("SENS:MODE BN");
  for (const char* mode : {"AN", "FN"}) {
    tell(std::string("SENS:MODE ") + mode);
    EXPECT_EQ("-241", ask("SYST:ERR?").substr(0, 4)) << mode;
    EXPECT_EQ("BN", ask("SENS:MODE?")) << mode;
  }
  EXPECT_EQ("0,\"No error\"", ask("SYST:ERR?"));
}

TEST_F(SenseDaemon, FailedFrequencySearchLeavesNoOverload) {
  ASSERT_NO_FATAL_FAILURE(start("TAVO20G_newest", "# virtual DUT\npresent 0\nfrequency 1e9\npower -3\n"));
  tell("SENS:FREQ:EXEC");
  const std::string error = ask("SYST:ERR?");
  EXPECT_NE("0,\"No error\"", error);
  EXPECT_EQ("0", ask("STAT:QUES:POW:COND?"));
}

}  // namespace
