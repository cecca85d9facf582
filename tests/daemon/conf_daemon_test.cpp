// CONFigure and MEASure over TCP on the simulated instrument: the short set-up
// read back through SENSe, the mode words, the board selection, and a
// filtered capture followed by a streamed block and its valid count.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/daemon/instrument_client.h"
#include "tests/support/fixture_serials.h"
#include "tests/support/tcp_client.h"

namespace {

using namespace std::chrono_literals;

const char* const kDut = "# virtual DUT\nfrequency 1000000000\npower -3\n";
const char* const kNoError = "0,\"No error\"";

class ConfDaemon : public InstrumentClientTest {
 protected:
  void start(const char* fixture) {
    ASSERT_NO_FATAL_FAILURE(startInstrument(serialOf(fixture), kDut));
  }
  void put(const std::string& text) {
    const std::string line = text + "\n";
    ASSERT_EQ(static_cast<ssize_t>(line.size()), send(client, line.data(), line.size(), MSG_NOSIGNAL));
  }
  std::string ask(const std::string& query) {
    put(query);
    return readLine(client, pending);
  }
  // A setting, then the error it left.
  std::string tell(const std::string& command) {
    put(command);
    return ask("SYST:ERR?");
  }
  // Exactly n bytes, or fewer when the daemon stopped sending.
  std::string readBytes(size_t n) {
    while (pending.size() < n) {
      char buf[4096];
      const ssize_t got = recv(client, buf, sizeof buf, 0);
      if (got <= 0) break;
      pending.append(buf, static_cast<size_t>(got));
    }
    std::string out = pending.substr(0, n);
    pending.erase(0, out.size());
    return out;
  }
};

TEST_F(ConfDaemon, ShortSetUpReadsBackThroughSense) {
  ASSERT_NO_FATAL_FAILURE(start("TAVO20G_newest"));
  const struct {
    const char* setting;
    const char* query;
    const char* answer;
  } cases[] = {
      {"CONF:FREQ:STAR 100", "SENS:PN:FREQ:STAR?", "100.000000000"},
      {"CONF:FREQ:STOP 1E6", "SENS:PN:FREQ:STOP?", "1000000.000000000"},
      {"CONF:FREQ:SPOT 1E4", "SENS:PN:FREQ:SPOT?", "10000.000000000"},
      {"CONF:MEAS:PPD 7", "SENS:PN:PPD?", "7"},
      {"CONF:MEAS:ITER 3", "SENS:PN:AVER?", "3"},
      {"CONF:ATT 10", "SENS:PN:ATT?", "10.000000000"},
      {"CONF:ATT:AUTO OFF", "SENS:PN:ATT:AUTO?", "0"},
      {"CONF:PN:LOOP:AUTO OFF", "SENS:PN:LOB:AUTO?", "0"},
      {"CONF:MODE BB", "SENS:MODE?", "BN"},
      {"CONF:MODE PN", "SENS:MODE?", "PN"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kNoError, tell(c.setting)) << c.setting;
    EXPECT_EQ(c.answer, ask(c.query)) << c.setting;
  }
  // Setter-only leaves have no query; SENSe's other modes are not CONFigure's.
  EXPECT_EQ("-113,\"Undefined header\"", tell("CONF:FREQ:STAR?"));
  EXPECT_EQ("-113,\"Undefined header\"", tell("CONF:MODE VCO"));
  EXPECT_EQ("PN", ask("SENS:MODE?"));
  EXPECT_EQ("A", ask("CONF:NOIS:BOAR?"));
}

TEST_F(ConfDaemon, FilteredCaptureThenStreamedBlockAndItsValidCount) {
  ASSERT_NO_FATAL_FAILURE(start("TAVO20G_newest"));
  EXPECT_EQ(kNoError, tell("CONF:NOIS:SAMP 256;CHAN 2;DIV 1"));
  EXPECT_EQ(kNoError, tell("MEAS:NOIS:FILT"));
  put("MEAS:NOIS?");
  // 256 samples of both channels as one definite-length block.
  ASSERT_EQ("#41024", readBytes(6));
  EXPECT_EQ(1024u, readBytes(1024).size());
  EXPECT_EQ("1024", ask("MEAS:NOIS:VAL?"));
  EXPECT_EQ(kNoError, ask("SYST:ERR?"));
  // No DUT frequency measurement in this build.
  EXPECT_EQ("-113,\"Undefined header\"", tell("MEAS:FREQ?"));
}

}  // namespace
