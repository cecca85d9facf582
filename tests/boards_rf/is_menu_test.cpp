// The synthesizer boards' service menus driven with scripted input against
// the simulated boards: titles and exit, register bits, setters that reach
// the models, the low-band flag of "1,x", and the 6 GHz menu's path choice.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "boards/rf/TAVO_IS_menu.h"
#include "sim/boards/model_IS6G.h"
#include "tests/boards_rf/is_fixture.h"
#include "tests/support/menu_capture.h"

namespace {

class IsMenuTest : public IsBoardTest {
 protected:
  // Feeds the script to the board menu through menu_capture and returns everything it printed. The
  // menu must return 0, including when input runs out.
  std::string run(TAVO_IS& rec, const std::string& input) {
    int rc = -1;
    std::string text = menu_capture(input, [&](const BoardMenuIo* io) { return TAVO_IS_test(&rec, io); }, &rc);
    EXPECT_EQ(rc, 0);
    return text;
  }
  // Counts every write frame sent to the model's register slave.
  int registerWrites(const IsBoardModel* m) const {
    int n = 0;
    for (const SpiLogEntry& e : bus.log(VLKO_WRITE)) n += e.slave == int(m->base());
    return n;
  }
};

// clear and set are the menu command numbers for this version: 5 and 6 on 1B, and 2 and 3 on the
// others.
struct VersionCase {
  uint32_t version;
  const char* title;
  unsigned bit;  // a bit the menu may set on this version
  const char* clear;
  const char* set;
};

// 1B and 2A share the generic title, and 3A and 3C share the 3AB menu.
const VersionCase kVersions[] = {
    {TAVO_IS_1B, "TAVO_IS_test() - TAVO_IS test parser\n", 3, "5", "6"},
    {TAVO_IS_2A, "TAVO_IS_test() - TAVO_IS test parser\n", 21, "2", "3"},
    {TAVO_IS_2C, "TAVO_IS_2C_test() - TAVO_IS test parser\n", 40, "2", "3"},
    {TAVO_IS_2D, "TAVO_IS_2D_test() - TAVO_IS test parser\n", 40, "2", "3"},
    {TAVO_IS_2E, "TAVO_IS_2E_test() - TAVO_IS test parser\n", 40, "2", "3"},
    {TAVO_IS_3A, "TAVO_IS_3AB_test() - TAVO_IS test parser\n", 50, "2", "3"},
    {TAVO_IS_3C, "TAVO_IS_3AB_test() - TAVO_IS test parser\n", 50, "2", "3"},
};

TEST_F(IsMenuTest, EachVersionSetsAndClearsARegisterBitWithOneWrite) {
  for (const VersionCase& c : kVersions) {
    SCOPED_TRACE(TAVO_IS_versionName(c.version));
    IsBoardModel* m = start(0, c.version);
    TAVO_IS& rec = record(0, c.version);
    const std::string b = std::to_string(c.bit);
    bus.clearLog();
    // The script "set,bit" followed by "0" must send exactly one register frame, print the title
    // twice and print the exit line once.
    std::string text = run(rec, std::string(c.set) + "," + b + "\n0\n");
    EXPECT_TRUE(m->bit(c.bit));
    EXPECT_EQ(registerWrites(m), 1);
    EXPECT_EQ(menu_count(text, c.title), 2);
    EXPECT_EQ(menu_count(text, "\nExit test parser\n"), 1);
    text = run(rec, std::string(c.clear) + "," + b + "\n0\n");
    EXPECT_FALSE(m->bit(c.bit));
  }
}

// 2A refuses bit 24, 2C bit 48 and 3A bit 56, while bits 21, 40 and 50 are accepted above.
// 4294967299 is 2^32 + 3, so cutting it to 32 bits would give command 3 (set bit). The test
// requires that nothing is written.
TEST_F(IsMenuTest, BitsBeyondTheRegisterAndOddLinesSendNothing) {
  const struct {
    uint32_t version;
    const char* input;
  } cases[] = {
      {TAVO_IS_2A, "3,24\n"}, {TAVO_IS_2C, "3,48\n"}, {TAVO_IS_3A, "3,56\n"}, {TAVO_IS_2C, "3,-1\n"},
      {TAVO_IS_2C, "abc\n\n"},  // unparsable and empty lines do nothing
      {TAVO_IS_2C, "4294967299,5\n"},  // a command beyond the command range is ignored
      {TAVO_IS_2C, "15\n16\n"},        // "not implemented"
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    start(0, c.version);
    bus.clearLog();
    run(record(0, c.version), std::string(c.input) + "0\n");
    EXPECT_TRUE(bus.log(VLKO_WRITE).empty());
  }
}

TEST_F(IsMenuTest, InputEndingWithoutExitLeavesCleanly) {
  start(0, TAVO_IS_2D);
  // Without a closing "0" the menu still prints the exit line once. Command 24 prints an "Ohm"
  // reading.
  const std::string text = run(record(0, TAVO_IS_2D), "24\n");
  EXPECT_EQ(menu_count(text, "\nExit test parser\n"), 1);
  EXPECT_EQ(menu_count(text, "TAVO_IS_2D_test() - TAVO_IS test parser\n"), 2);
  EXPECT_NE(text.find(" Ohm\n"), std::string::npos);
}

TEST_F(IsMenuTest, FrequencyCommandTakesTheLowBandFlagFromTheThreshold) {
  // On 2C the plan sets register bit 6 for the low band.
  IsBoardModel* m = start(0, TAVO_IS_2C);
  TAVO_IS& rec = record(0, TAVO_IS_2C);
  // With a threshold of 2500, the cases put the low-band boundary at 2,500,000,000 Hz: 2499999999
  // Hz sets bit 6, and 2500000000 Hz clears it.
  ASSERT_EQ(TAVO_IS_2A_setInternalRefThresholdFrequency(&rec, 2500), 0);
  const struct {
    const char* hz;
    bool low;
  } cases[] = {{"2000000000", true}, {"2499999999", true}, {"2500000000", false}, {"3000000000", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hz);
    const std::string text = run(rec, std::string("1,") + c.hz + "\n0\n");
    EXPECT_NE(text.find("Set board output frequency"), std::string::npos);
    EXPECT_EQ(m->bit(6), c.low);
    EXPECT_EQ(rec.frequency.whole, std::strtoll(c.hz, nullptr, 10));
  }
}

// Command 11 sets output divider A on 2A but n on 2C. Command 8 switches the DDS divider on 1B.
// Commands 29 and 30 set and read the reference output on 2E, and on 2D they do nothing.
TEST_F(IsMenuTest, SettersReachTheBoard) {
  {
    IsBoardModel* m = start(0, TAVO_IS_2A);
    run(record(0, TAVO_IS_2A), "11,4\n0\n");
    EXPECT_EQ(m->state().outputDividerA, 4u);
  }
  {
    IsBoardModel* m = start(0, TAVO_IS_2C);
    run(record(0, TAVO_IS_2C), "11,37\n0\n");
    EXPECT_EQ(m->state().n, 37u);
  }
  {
    IsBoardModel* m = start(0, TAVO_IS_1B);
    run(record(0, TAVO_IS_1B), "8,1\n0\n");
    EXPECT_TRUE(m->state().ddsDivider);
    run(record(0, TAVO_IS_1B), "8,0\n0\n");
    EXPECT_FALSE(m->state().ddsDivider);
  }
  {
    IsBoardModel* m = start(0, TAVO_IS_2E);
    TAVO_IS& rec = record(0, TAVO_IS_2E);
    std::string text = run(rec, "29,1\n30\n0\n");
    EXPECT_TRUE(m->state().refOut);
    EXPECT_NE(text.find("Get reference output state: 1\n"), std::string::npos);
    // 2D has no reference output commands.
    IsBoardModel* d = start(0, TAVO_IS_2D);
    bus.clearLog();
    text = run(record(0, TAVO_IS_2D), "29,1\n30\n0\n");
    EXPECT_FALSE(d->state().refOut);
    EXPECT_EQ(text.find("Get reference output state"), std::string::npos);
  }
}

// ---- 6 GHz board

class Is6gMenuTest : public IsBoardTest {
 protected:
  void SetUp() override {
    IsBoardTest::SetUp();
    for (int p = 0; p < 2; ++p) {
      ASSERT_EQ(sim_wireBoard(sim_is6gWiring(), p, 0), 0);
      path[p] = sim_is6gPath(p);
      ASSERT_NE(path[p], nullptr);
    }
    ASSERT_EQ(TAVO_IS6G_init(&rec, 2), 0);
  }
  std::string run(const std::string& input) {
    int rc = -1;
    std::string text = menu_capture(input, [&](const BoardMenuIo* io) { return TAVO_IS6G_test(&rec, io); }, &rc);
    EXPECT_EQ(rc, 0);
    return text;
  }
  Is6gPathModel* path[2] = {};
  TAVO_IS6G rec{};
};

TEST_F(Is6gMenuTest, DividersActOnTheSelectedPathOnly) {
  const unsigned loop0 = path[0]->loopDivider(), out0 = path[0]->outputDivider();
  // The script "1, 1" selects path 1, so the later divider commands must change path 1 only and
  // leave path 0's starting dividers in place.
  const std::string text = run("1\n1\n9\n24\n11\n4\n10\n12\n-1\n");
  EXPECT_EQ(path[1]->loopDivider(), 24u);
  EXPECT_EQ(path[1]->outputDivider(), 4u);
  EXPECT_EQ(path[0]->loopDivider(), loop0);
  EXPECT_EQ(path[0]->outputDivider(), out0);
  EXPECT_NE(text.find("Loop Frequency Divider Ratio = 24\n"), std::string::npos);
  EXPECT_NE(text.find("Output Frequency Divider Ratio = 4\n"), std::string::npos);
}

TEST_F(Is6gMenuTest, ChoicesOutsideTheirSetsChangeNothing) {
  // Board 7 is refused with an error. Loop ratio 20 and output ratio 3 are not applied, so the
  // loop ratio still prints as 12.
  const std::string text = run("1\n7\n9\n20\n11\n3\n10\n-1\n");
  EXPECT_NE(text.find("\nERROR Enter correct Board Number!\n"), std::string::npos);
  EXPECT_NE(text.find("Loop Frequency Divider Ratio = 12\n"), std::string::npos);
}

TEST_F(Is6gMenuTest, ExtensionAndOutputBitsAndTheEndOfInput) {
  // Command 7 with 1 puts path 0 on the VCO route and leaves path 1 alone. The second script
  // clears the route and ends without "-1", yet run still expects a return of 0.
  run("7\n1\n8\n1\n-1\n");
  EXPECT_TRUE(path[0]->vcoRoute());
  EXPECT_FALSE(path[1]->vcoRoute());
  run("7\n0\n");  // ends without -1
  EXPECT_FALSE(path[0]->vcoRoute());
}

TEST_F(Is6gMenuTest, OutputFrequencyOnTheSelectedPath) {
  // After this script, path 0 must sit at 2 GHz and path 1 must show no LO.
  run("17\n1\n18\n2000000000\n-1\n");
  EXPECT_NEAR(path[0]->lo(), 2e9, 1.0);
  EXPECT_EQ(path[1]->lo(), 0.0);
}

}  // namespace
