// The sampling board's service commands of the DIAGnostic root on a running
// tavod over TCP: the continuous counter's records as a raw block, the
// triggered two-channel capture read from both channels, and the wait for a
// sample transfer.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "sim/sampling/sampling_counter.h"
#include "sim/sampling/sampling_fvst.h"
#include "tests/daemon/instrument_client.h"
#include "tests/support/fixture_serials.h"
#include "tests/support/tcp_client.h"

namespace {

using namespace std::chrono_literals;

class DiagDaemon : public InstrumentClientTest {
 protected:
  void start(const std::string& dut) {
    // The frequency search's counter reads last a few milliseconds of
    // instrument time: at the default scale of 100 a loaded host misses them
    // in wall time, so this run is only ten times fast.
    ASSERT_NO_FATAL_FAILURE(startInstrument(kDefaultFixtureSerial, dut, {{"TAVO_TIME_SCALE", "10"}}));
  }
  void say(const std::string& command) {
    const std::string line = command + "\n";
    ASSERT_EQ(static_cast<ssize_t>(line.size()), send(client, line.data(), line.size(), MSG_NOSIGNAL));
  }
  std::string ask(const std::string& query) {
    say(query);
    return readLine(client, pending);
  }
  // Exactly n bytes, those already received first; fewer on a time-out.
  std::string bytes(size_t n) {
    std::string got = pending.substr(0, std::min(n, pending.size()));
    pending.erase(0, got.size());
    char buf[4096];
    while (got.size() < n) {
      const ssize_t r = recv(client, buf, std::min(sizeof buf, n - got.size()), 0);
      if (r <= 0) break;
      got.append(buf, size_t(r));
    }
    return got;
  }
  static uint32_t le32(const std::string& s, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | uint8_t(s[at + size_t(i)]);
    return v;
  }
  // A raw block: the binary framing with no header bytes of its own.
  std::string rawBlock(const std::string& query) {
    say(query);
    const std::string frame = bytes(8);
    if (frame.size() != 8) {
      ADD_FAILURE() << query << ": no frame";
      return {};
    }
    EXPECT_EQ(0u, le32(frame, 0)) << query;
    const uint32_t length = le32(frame, 4);
    const std::string data = bytes(length);
    EXPECT_EQ(length, data.size()) << query;
    return data;
  }
  std::string errors() { return ask("SYST:ERR:ALL?"); }

};

const char* const kNoError = "0,\"No error\"";

// After the firmware's own frequency search has set the counter path, the
// stream holds whole records in order whose counts are those of the DUT's
// carrier behind one of the board's dividers, the same on both channels.
TEST_F(DiagDaemon, CounterRecordsFollowTheVirtualDut) {
  constexpr double kDutHz = 100e6;
  ASSERT_NO_FATAL_FAILURE(start("frequency 100000000\npower 0\n"));
  say("SENS:FREQ:EXEC");
  ASSERT_EQ(kNoError, errors());
  say("DIAG:CNTR:GATE 0.001");
  say("DIAG:CNTR:STAR?");
  EXPECT_EQ(kNoError, errors());
  unsigned long waiting = 0;
  for (int i = 0; i < 500 && waiting < 32 * 100; ++i) {
    std::this_thread::sleep_for(10ms);
    waiting = std::stoul(ask("DIAG:CNTR:BYTE?"));
  }
  ASSERT_GE(waiting, 32u * 100) << "the counter delivers records";
  EXPECT_EQ(0u, waiting % 32);
  const std::string data = rawBlock("DIAG:CNTR:READ?");
  say("DIAG:CNTR:STOP");
  EXPECT_EQ(kNoError, errors());
  ASSERT_GE(data.size(), waiting);
  ASSERT_EQ(0u, data.size() % 32) << "whole records only";
  // A 1 ms gate: 250,000 ticks of 4 ns, plus the two the board adds.
  constexpr uint32_t kCount = 250001;
  uint32_t divider = 0;
  for (uint32_t d : {1u, 4u, 16u, 64u, 256u, 512u})
    if (le32(data, 0) == uint32_t(std::floor(kDutHz / d * kCount * 4e-9))) divider = d;
  ASSERT_NE(0u, divider) << "first record counts " << le32(data, 0) << " periods";
  const uint32_t periods = le32(data, 0);
  for (size_t at = 0, n = 0; at < data.size(); at += 32, ++n) {
    uint32_t r[8];
    for (int i = 0; i < 8; ++i) r[i] = le32(data, at + 4 * size_t(i));
    ASSERT_EQ(periods, r[0]) << "record " << n;
    ASSERT_EQ(kCount, r[1]) << "record " << n;
    ASSERT_EQ(periods, r[3]) << "record " << n;
    ASSERT_EQ(kCount, r[4]) << "record " << n;
    ASSERT_EQ(n, sim_counterRecordIndex(r[2], r[5])) << "records in order, none lost";
  }
}

// Both channels of an immediately triggered capture, each word as the
// simulated board produced it; the wait answers 1 for that transfer and 0
// for one still waiting for an external trigger that never comes.
TEST_F(DiagDaemon, TriggeredCaptureReadFromBothChannelsAndItsCompletion) {
  ASSERT_NO_FATAL_FAILURE(start("frequency 100000000\npower 0\n"));
  say("DIAG:FVST:SAMP:A 600");
  say("DIAG:FVST:SAMP:B 250");
  say("DIAG:FVST:DIV:B 3");
  say("DIAG:FVST:TRIG IMM");
  EXPECT_EQ("IMM", ask("DIAG:FVST:TRIG?"));
  EXPECT_EQ("600", ask("DIAG:FVST:SAMP:A?"));
  say("DIAG:FVST:CAPT");
  EXPECT_EQ("1", ask("DIAG:COMP? 5 s"));
  struct Channel {
    const char* query;
    uint32_t samples;
  };
  for (const Channel& c : {Channel{"DIAG:FVST:READ:A?", 600}, Channel{"DIAG:FVST:READ:B?", 250}}) {
    const int channel = c.query[std::strlen(c.query) - 2] - 'A';
    const std::string data = rawBlock(c.query);
    ASSERT_EQ(4 * c.samples, data.size()) << c.query;
    for (uint32_t i = 0; i < c.samples; ++i) ASSERT_EQ(sim_fvstWord(channel, i), le32(data, 4 * i)) << c.query << i;
  }
  EXPECT_EQ(kNoError, errors());

  say("DIAG:FVST:TRIG EXT");
  say("DIAG:FVST:CAPT");
  EXPECT_EQ("0", ask("DIAG:COMP? 50 ms"));
  EXPECT_EQ(kNoError, errors());
}

// A stage suffix reaches the sampling board as given: the last stage is
// stored, a stage past the board's nine is refused by the board itself.
TEST_F(DiagDaemon, FrequencyDomainStageSuffixIsTheBoardsToRefuse) {
  ASSERT_NO_FATAL_FAILURE(start("frequency 100000000\npower 0\n"));
  say("DIAG:PN:FD8:CORR 5");
  EXPECT_EQ("5", ask("DIAG:PN:FD8:CORR?"));
  EXPECT_EQ(kNoError, errors());
  for (const char* stage : {"9", "12"}) {
    say(std::string("DIAG:PN:FD") + stage + ":CORR 5");
    EXPECT_EQ("-222,\"Data out of range\"", errors()) << stage;
  }
}

// A refused value leaves the setting as it was: the query answers what was
// set before, not a limit the client never asked for (a capture count at its
// maximum would hold the executor for seconds at the next read-out).
TEST_F(DiagDaemon, RefusedValueLeavesTheSettingAsItWas) {
  ASSERT_NO_FATAL_FAILURE(start("frequency 100000000\npower 0\n"));
  struct Case {
    const char* setting;
    const char* refused;
    const char* error;
    const char* query;
    const char* before;
  } cases[] = {
      {"DIAG:FVST:SAMP:B 1000", "DIAG:FVST:SAMP:B 4294967296", "-222,\"Data out of range\"", "DIAG:FVST:SAMP:B?",
       "1000"},
      {"DIAG:FVST:SAMP:A 600", "DIAG:FVST:SAMP:A 536870912", "-222,\"Data out of range\"", "DIAG:FVST:SAMP:A?",
       "600"},
      {"DIAG:CNTR:GATE 0.001", "DIAG:CNTR:GATE 0.1", "-224,\"Illegal parameter value\"", "DIAG:CNTR:GATE?",
       nullptr},
      {"DIAG:CNTR:GATE 0.001", "DIAG:CNTR:GATE 0.00001", "-224,\"Illegal parameter value\"", "DIAG:CNTR:GATE?",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refused);
    say(c.setting);
    const std::string before = ask(c.query);
    ASSERT_EQ(kNoError, errors());
    if (c.before) {
      EXPECT_EQ(c.before, before);
    }
    say(c.refused);
    EXPECT_EQ(c.error, errors());
    EXPECT_EQ(before, ask(c.query));
  }
  const double gate = std::stod(ask("DIAG:CNTR:GATE?"));
  EXPECT_NEAR(0.001, gate, 1e-8) << "the gate set, as the board counts it";
}

}  // namespace
