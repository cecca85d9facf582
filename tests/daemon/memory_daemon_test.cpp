// OUTPut, DISPlay and the user memory on a running tavod, over TCP: the RF
// state is pushed to the fake panel after a setting from the client but not
// after one from the panel; without a panel the display cannot be switched;
// the user memory is measured and deleted below the instrument's root only.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "sim/links/fake_panel.h"
#include "tests/daemon/instrument_client.h"

namespace {

using namespace std::chrono_literals;

class MemoryDaemon : public InstrumentClientTest {
 protected:
  long pushedLines(const std::string& line) {
    const std::vector<std::string> lines = panel->lines(1);
    return std::count(lines.begin(), lines.end(), line);
  }
  // Polls until the query answers want (the panel's units run on their own link).
  std::string askUntil(const std::string& query, const std::string& want) {
    std::string now;
    for (int i = 0; i < 500 && (now = ask(query)) != want; ++i) std::this_thread::sleep_for(10ms);
    return now;
  }
};

const char* const kNoError = "0,\"No error\"";

TEST_F(MemoryDaemon, RfStateIsPushedToThePanelButNotBackToIt) {
  ASSERT_NO_FATAL_FAILURE(startWithPanel());
  const long onBefore = pushedLines("OUTP:STAT 1");
  const long offBefore = pushedLines("OUTP:STAT 0");

  say("OUTP ON\n");
  EXPECT_EQ("1", ask("OUTP?"));
  EXPECT_EQ(kNoError, ask("SYST:ERR?"));
  for (int i = 0; i < 500 && pushedLines("OUTP:STAT 1") == onBefore; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(onBefore + 1, pushedLines("OUTP:STAT 1"));

  panel->send(2, "OUTP OFF\n");
  ASSERT_EQ("0", askUntil("OUTP?", "0")) << "the panel's setting took effect";
  // A push of the panel's unit would come before the one of this later unit.
  say("OUTP1:STAT ON\n");
  for (int i = 0; i < 500 && pushedLines("OUTP:STAT 1") == onBefore + 1; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(onBefore + 2, pushedLines("OUTP:STAT 1"));
  EXPECT_EQ(offBefore, pushedLines("OUTP:STAT 0")) << "the panel's own setting came back to it";
  EXPECT_EQ(kNoError, ask("SYST:ERR?"));
}

TEST_F(MemoryDaemon, WithoutAPanelAndTheUserMemory) {
  root.write("/velmora/cust/sav0", std::string(10000, 'x'));
  root.write("/velmora/cust/list/l1", "1\n");
  root.write("/velmora/dev/keep", "kept\n");
  ASSERT_NO_FATAL_FAILURE(startInstrument(serialOf("TAVO20G_newest"), ""));

  say("DISP:ENAB OFF\n");
  EXPECT_EQ("-241,\"Hardware missing\"", ask("SYST:ERR?"));
  EXPECT_EQ("0", ask("DISP:ENAB?"));

  const std::string stats = ask("MEM:FILE:FREE?");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(stats, m, std::regex("([0-9]+),([0-9]+)"))) << stats;
  EXPECT_GE(std::stoll(m[1]), 10000) << "the used bytes hold the saved settings";
  EXPECT_GT(std::stoll(m[2]), 0);
  EXPECT_EQ(kNoError, ask("SYST:ERR?"));

  say("MEM:FILE:DEL:ALL\n");
  EXPECT_EQ(kNoError, ask("SYST:ERR?"));
  EXPECT_FALSE(root.exists("/velmora/cust/sav0"));
  EXPECT_FALSE(root.exists("/velmora/cust/list/l1"));
  EXPECT_TRUE(root.exists("/velmora/cust/list"));
  EXPECT_TRUE(root.exists("/velmora/cust/flatness"));
  EXPECT_EQ("kept\n", root.read("/velmora/dev/keep"));
}

}  // namespace
