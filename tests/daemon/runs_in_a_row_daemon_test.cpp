// Phase-noise runs one after another in one daemon, on every family of LO
// and front-end boards: a run leaves its loops closed, and the next one must
// find, lock and measure the carrier again as the first did.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/time.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "sim/dut/dut.h"
#include "tests/daemon/instrument_client.h"

namespace {

constexpr int kScale = 10;
// The client's bound on a run: two minutes of wall time in the instrument's
// milliseconds.
constexpr int kWaitMs = 120000 * kScale;
const char* const kDut = "pn 10:-60 1e3:-95 1e5:-130 1e6:-150\npower 0\n";

struct RowCase {
  const char* name;
  const char* build;  // tests/support/fixture_serials.h
  double carrier;     // Hz
  bool searched;      // false: above the search's reach, set by hand
};

// One row per family of boards, each at a carrier where a second run once
// failed (the loops remembered nothing, or no LO fed the channels, or the
// counter rounded the carrier away).
const RowCase kRows[] = {
    {"Alg2bIs2a", "TAVO20G_IS2A", 7.8e9, true},
    {"Alg2aIs2c", "TAVO20G_IS2C", 5.2e9, true},
    {"Alg2aIs2cByHand", "TAVO20G_IS2C", 26.5e9, false},
    {"Alg2dIs2d", "TAVO20G_IS2D", 12.0e9, true},
    {"Alg3aIs3a", "TAVO33G", 6.5e9, true},
    {"Alg1cIs1b", "TAVO20G_oldest", 4.5e9, true},
    {"Synth6g", "TAVO40G_IS6G", 3.3e9, true},
    {"Synth6gDivided", "TAVO40G_IS6G", 38e9, true},
    {"Alg3cIs3c", "TAVO20G_newest", 1.0e9, true},
};

void PrintTo(const RowCase& c, std::ostream* os) { *os << c.build << " at " << c.carrier / 1e9 << " GHz"; }

class RunsInARow : public InstrumentClientTest, public testing::WithParamInterface<RowCase> {
 protected:
  void tell(const std::string& command) {
    say(command + "\n");
    ASSERT_EQ("1", ask("*OPC?")) << command;
  }
  // Exactly n bytes, those already received first.
  std::string bytes(size_t n) {
    while (pending.size() < n) {
      char buf[4096];
      const ssize_t got = recv(client, buf, sizeof buf, 0);
      if (got <= 0) break;
      pending.append(buf, size_t(got));
    }
    const std::string out = pending.substr(0, n);
    pending.erase(0, out.size());
    return out;
  }
  // A definite-length block of little-endian floats (no newline behind it).
  std::vector<float> block(const std::string& query) {
    say(query + "\n");
    const std::string head = bytes(2);
    if (head.size() != 2 || head[0] != '#' || head[1] < '1' || head[1] > '9') return {};
    const size_t length = std::strtoul(bytes(size_t(head[1] - '0')).c_str(), nullptr, 10);
    const std::string data = bytes(length);
    std::vector<float> out(data.size() / sizeof(float));
    std::memcpy(out.data(), data.data(), out.size() * sizeof(float));
    return out;
  }
};

TEST_P(RunsInARow, EveryRunMeasuresTheDutsProfile) {
  const RowCase& c = GetParam();
  char dut[160];
  std::snprintf(dut, sizeof dut, "frequency %.1f\n%s", c.carrier, kDut);
  DutSettings settings;
  std::string why;
  ASSERT_EQ(0, dut_parse(dut, "dut.conf", &settings, &why)) << why;
  ASSERT_NO_FATAL_FAILURE(
      startInstrument(serialOf(c.build), dut, {{"TAVO_TIME_SCALE", std::to_string(kScale)}}));
  if (c.searched) {
    tell("SENS:FREQ:EXEC");
  } else {
    tell("SENS:FREQ:AUTO OFF");
    tell("SENS:FREQ " + std::to_string(c.carrier));
  }
  ASSERT_EQ("0,\"No error\"", ask("SYST:ERR?"));
  timeval tv{kWaitMs / kScale / 1000 + 30, 0};
  setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    say("INIT\n");
    say("CALC:WAIT:AVER ALL," + std::to_string(kWaitMs) + "\n");
    ASSERT_EQ("0,\"No error\"", ask("SYST:ERR?"));
    const std::vector<float> axis = block("CALC:PN:TRAC:FREQ?");
    const std::vector<float> trace = block("CALC:PN:TRAC:NOIS?");
    ASSERT_EQ(axis.size(), trace.size());
    size_t compared = 0;
    for (size_t i = 0; i < axis.size(); ++i) {
      if (axis[i] < 1e3 || axis[i] > 1e6) continue;
      ++compared;
      ASSERT_NEAR(trace[i], dut_profileAt(settings.pn, axis[i]), 0.5) << axis[i] << " Hz";
    }
    ASSERT_GT(compared, 100u);
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, RunsInARow, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<RowCase>& i) { return i.param.name; });

}  // namespace
