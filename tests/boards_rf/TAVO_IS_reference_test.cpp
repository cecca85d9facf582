// IS reference modes, RF switching, power-down and power-up, and the checks
// of the "ref" loop, against the board model on the virtual clock.
#include <string>

#include "foundation/printd.h"
#include "tests/boards_rf/is_fixture.h"

namespace {

// Checks the IS reference-mode setters, ref out, lock acquisition, phase-lock checks, readiness
// and RF switching against the board model. It also covers full and fast power-down, power-up and
// the 1B reset, timing each step on platform_clock_ns and reading debug text from the fixture's
// RAM file. Table tests run each row on a fresh model from start(0, version), and loop tests
// restart the model for every version. script() feeds ADC readings, queuing a discarded zero
// conversion before each value. Debug capture is switched on per case and cleared again in
// TearDown.
constexpr double kLoTolerance = 0.01;
// platform_clock_ns counts nanoseconds, so kMs turns millisecond expectations into nanoseconds, as
// in 400 * kMs.
constexpr uint64_t kMs = 1000000;

// The 1B DDS has a 32-bit word (0.7 Hz steps at 3 GHz).
double loTolerance(uint32_t version) { return version == TAVO_IS_1B ? 1.0 : kLoTolerance; }

class IsReferenceTest : public IsBoardTest {
 protected:
  // debugEnabled is a global; clearing it before the base teardown stops a test that fails between
  // captureDebug and its own reset from printing into the next test.
  void TearDown() override {
    debugEnabled = 0;
    IsBoardTest::TearDown();
  }
  // Debug output into the RAM file of the test's root.
  void captureDebug() {
    debugEnabled = 1;
    debugTarget = 1;
  }
  std::string debugText() const {
    // A missing file reads as an empty string, so a call that printed nothing compares equal to
    // "".
    return root.exists("/media/ram/debug.txt") ? root.read("/media/ram/debug.txt") : std::string();
  }
  static bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
  // Each reading is two conversions; the second counts.
  static void script(AD7940Model* adc, std::initializer_list<int64_t> readings) {
    std::vector<int64_t> values;
    for (int64_t r : readings) {
      // Queues a zero for the discarded conversion and then the reading, so {7000, 7099} queues 0,
      // 7000, 0, 7099.
      values.push_back(0);
      values.push_back(r);
    }
    // Each value goes into the model's queue as a batch of one.
    for (int64_t v : values) adc->queue({v});
  }
};

using ModeOp = int (*)(TAVO_IS*);

// ---- Mode recipes -------------------------------------------------------------------

struct ModeRow {
  const char* name;
  uint32_t version;
  ModeOp op;
  int rc;
  int mode;  // record and model after the call; on a refusal the start-up mode 1
  // The bits the model's image must show set and cleared after a successful call; they are not
  // checked on a refusal.
  std::set<unsigned> set, clear;
};

void PrintTo(const ModeRow& r, std::ostream* os) { *os << r.name; }

// One setter is tried on several versions. The 10 MHz × 100 setter reaches mode 0 on 2A, 2C and 2E
// but is refused on 3A and 1B, while 1B reaches mode 0 only through
// TAVO_IS_setInternalReference10x10MHz. Refusals return -241 and keep mode 1.
const ModeRow kModes[] = {
    {"2A_mode0", TAVO_IS_2A, TAVO_IS_2A_setInternalReference10MhzX100, 0, 0, {0, 12, 18, 3}, {21, 20, 2, 11, 19}},
    {"2C_mode0", TAVO_IS_2C, TAVO_IS_2A_setInternalReference10MhzX100, 0, 0, {0, 12, 10, 18, 3}, {4, 21, 20, 2, 11, 19}},
    {"2E_mode0", TAVO_IS_2E, TAVO_IS_2A_setInternalReference10MhzX100, 0, 0, {0, 12, 10, 18, 3}, {4, 21, 2, 11, 19}},
    {"3A_mode0", TAVO_IS_3A, TAVO_IS_2A_setInternalReference10MhzX100, -241, 1, {}, {}},
    {"1B_mode0_family", TAVO_IS_1B, TAVO_IS_2A_setInternalReference10MhzX100, -241, 1, {}, {}},
    {"2B_mode2", TAVO_IS_2B, TAVO_IS_2A_setInternalReference1Ghz, 0, 2, {20}, {0, 12, 21, 18, 3, 2, 11, 19}},
    {"2C_mode2", TAVO_IS_2C, TAVO_IS_2A_setInternalReference1Ghz, 0, 2, {20}, {0, 12, 10, 4, 21, 18, 3, 2, 11, 19}},
    {"2D_mode2", TAVO_IS_2D, TAVO_IS_2A_setInternalReference1Ghz, -241, 1, {}, {}},
    {"2A_mode3", TAVO_IS_2A, TAVO_IS_2A_setInternalReference100MhzPllX10, 0, 3, {12, 21, 19, 18, 3, 2}, {20, 11, 0}},
    {"2D_mode3", TAVO_IS_2D, TAVO_IS_2A_setInternalReference100MhzPllX10, 0, 3, {12, 10, 21, 19, 18, 3, 2},
     {4, 11, 0}},
    {"3B_mode3", TAVO_IS_3B, TAVO_IS_2A_setInternalReference100MhzPllX10, 0, 3, {12, 10, 21, 23, 19, 18, 3, 2},
     {4, 11}},
    {"1B_mode3", TAVO_IS_1B, TAVO_IS_2A_setInternalReference100MhzPllX10, -241, 1, {}, {}},
    {"2B_mode4", TAVO_IS_2B, TAVO_IS_2C_setInternalReferenceEXT10Mhz, -241, 1, {}, {}},
    {"2C_mode4", TAVO_IS_2C, TAVO_IS_2C_setInternalReferenceEXT10Mhz, 0, 4, {21, 12, 2, 19, 18, 4}, {20, 10, 11, 3, 0}},
    {"3C_mode4", TAVO_IS_3C, TAVO_IS_2C_setInternalReferenceEXT10Mhz, 0, 4, {21, 23, 12, 2, 19, 18, 4}, {10, 11, 3}},
    {"1B_10x10", TAVO_IS_1B, TAVO_IS_setInternalReference10x10MHz, 0, 0, {3, 10, 6, 11}, {5}},
    {"2C_10x10", TAVO_IS_2C, TAVO_IS_setInternalReference10x10MHz, -241, 1, {}, {}},
};

class IsModeRecipes : public IsReferenceTest, public testing::WithParamInterface<ModeRow> {};

TEST_P(IsModeRecipes, BitsModeAndRefusals) {
  const ModeRow& c = GetParam();
  IsBoardModel* m = start(0, c.version);
  TAVO_IS& r = record(0, c.version);
  // Every model starts in mode 1, which the refusal rows expect to keep.
  ASSERT_EQ(m->state().referenceMode, 1);
  bus.clearLog();
  EXPECT_EQ(c.op(&r), c.rc);
  EXPECT_EQ(r.referenceMode, c.mode);
  EXPECT_EQ(m->state().referenceMode, c.mode);
  // A refusal must put no write on the bus, and its bit lists are empty, so the bit checks are
  // skipped.
  if (c.rc != 0) {
    EXPECT_TRUE(bus.log(VLKO_WRITE).empty());
    return;
  }
  for (unsigned b : c.set) EXPECT_TRUE(m->bit(b)) << "bit " << b;
  for (unsigned b : c.clear) EXPECT_FALSE(m->bit(b)) << "bit " << b;
  // Every write must stay on slaves 96..103.
  for (int slave : writtenSlaves()) {
    EXPECT_GE(slave, 96);
    EXPECT_LT(slave, 104);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, IsModeRecipes, testing::ValuesIn(kModes),
                         [](const auto& info) { return std::string(info.param.name); });

// The first switch to mode 3 costs 400 ms and the first switch to mode 4 costs 500 ms on the
// virtual clock. Repeating the same mode returns 0 with no bus write, no time and no debug text.
// Debug output is captured only for the repeat and is switched off again before the next version.
TEST_F(IsReferenceTest, ModesThreeAndFourTakeTheirTimeOnceAndNothingTheSecondTime) {
  struct Case {
    uint32_t version;
    ModeOp op;
    uint64_t ms;
  };
  for (const Case& c : {Case{TAVO_IS_2C, TAVO_IS_2A_setInternalReference100MhzPllX10, 400},
                        Case{TAVO_IS_3A, TAVO_IS_2A_setInternalReference100MhzPllX10, 400},
                        Case{TAVO_IS_2D, TAVO_IS_2C_setInternalReferenceEXT10Mhz, 500},
                        Case{TAVO_IS_3B, TAVO_IS_2C_setInternalReferenceEXT10Mhz, 500}}) {
    SCOPED_TRACE(TAVO_IS_versionName(c.version));
    start(0, c.version);
    TAVO_IS& r = record(0, c.version);
    uint64_t t0 = platform_clock_ns();
    ASSERT_EQ(c.op(&r), 0);
    EXPECT_EQ(platform_clock_ns() - t0, c.ms * kMs);
    captureDebug();
    bus.clearLog();
    t0 = platform_clock_ns();
    EXPECT_EQ(c.op(&r), 0);
    EXPECT_TRUE(bus.log(VLKO_WRITE).empty());
    EXPECT_EQ(platform_clock_ns(), t0);
    EXPECT_EQ(debugText(), "");
    debugEnabled = 0;
  }
}

// Ref out, turned on once on 2E, stays on through four mode changes; disabling it clears both the
// model and refOutOn. On 2D the call returns -241, keeps refOutOn at 0 and writes nothing.
TEST_F(IsReferenceTest, RefOutputSurvivesEveryModeOn2E) {
  IsBoardModel* m = start(0, TAVO_IS_2E);
  TAVO_IS& r = record(0, TAVO_IS_2E);
  ASSERT_EQ(TAVO_IS_enableRefOut(&r), 0);
  EXPECT_TRUE(m->state().refOut);
  EXPECT_EQ(TAVO_IS_isRefOutEnabled(&r), 1);
  for (ModeOp op : {TAVO_IS_2A_setInternalReference10MhzX100, TAVO_IS_2A_setInternalReference100MhzPllX10,
                    TAVO_IS_2C_setInternalReferenceEXT10Mhz, TAVO_IS_2A_setInternalReference100MhzX10}) {
    ASSERT_EQ(op(&r), 0);
    EXPECT_TRUE(m->state().refOut) << "mode " << r.referenceMode;
  }
  ASSERT_EQ(TAVO_IS_disableRefOut(&r), 0);
  EXPECT_FALSE(m->state().refOut);
  EXPECT_EQ(r.refOutOn, 0);

  start(0, TAVO_IS_2D);
  bus.clearLog();
  EXPECT_EQ(TAVO_IS_enableRefOut(&record(0, TAVO_IS_2D)), -241);
  EXPECT_EQ(record(0, TAVO_IS_2D).refOutOn, 0);
  EXPECT_TRUE(bus.log(VLKO_WRITE).empty());
}

// ---- Lock acquisition ------------------------------------------------------------------

TEST_F(IsReferenceTest, LockAcquisitionDrivesTheVersionsConverterAndReportsTheVerdict) {
  // Each case runs a mode setter with the model's reference loop either healthy or forced
  // unlocked, then looks for its verdict line in the debug file. Healthy verdicts are matched only
  // up to "ADC ", while unlocked ones must read 16383.
  struct Case {
    uint32_t version;
    ModeOp op;
    bool fault;
    const char* verdict;
  };
  const Case cases[] = {
      {TAVO_IS_2B, TAVO_IS_2A_setInternalReference100MhzPllX10, false, "PllX10(): VCO locked, ADC "},
      {TAVO_IS_2B, TAVO_IS_2A_setInternalReference100MhzPllX10, true, "PllX10(): VCO unlocked, ADC 16383"},
      {TAVO_IS_3A, TAVO_IS_2A_setInternalReference100MhzPllX10, false, "PllX10(): VCO locked, ADC "},
      {TAVO_IS_3A, TAVO_IS_2A_setInternalReference100MhzPllX10, true, "PllX10(): VCO unlocked, ADC 16383"},
      {TAVO_IS_2E, TAVO_IS_2C_setInternalReferenceEXT10Mhz, false, "OCXO locked, ADC "},
      {TAVO_IS_3C, TAVO_IS_2C_setInternalReferenceEXT10Mhz, true, "OXCO unlocked, ADC 16383"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(TAVO_IS_versionName(c.version)) + (c.fault ? " faulted" : " healthy"));
    // The file is emptied for each case because debugText reads all of it.
    root.write("/media/ram/debug.txt", "");
    IsBoardModel* m = start(0, c.version);
    // Set before the call so that lock acquisition meets the forced state.
    m->setReferenceUnlocked(c.fault);
    bus.clearLog();
    captureDebug();
    ASSERT_EQ(c.op(&record(0, c.version)), 0);
    // Switched off at once so that nothing later in the case adds to the text.
    debugEnabled = 0;
    const std::string text = debugText();
    EXPECT_TRUE(contains(text, c.verdict)) << text;
    if (!c.fault) {
      EXPECT_FALSE(contains(text, "unlocked")) << text;
    }
    // The forcing DAC ends released at the high code.
    if (c.version >= TAVO_IS_3A) {
      EXPECT_EQ(m->dualDac()->dac(1), 9000u);
      EXPECT_NE(m->dualDac()->powerDown(1), 0u);
      EXPECT_EQ(m->dualDac()->dac(0), 8192u);  // the tuning channel untouched
    } else {
      EXPECT_EQ(m->refDac()->code(), 9000u);
      EXPECT_EQ(m->refDac()->powerDown(), 3u);
    }
    // Writes may go only to slaves 96 and above.
    for (int slave : writtenSlaves()) EXPECT_GE(slave, 96);
  }
  // Mode 4 prints the tune line after each of the three steps.
  const std::string text = debugText();
  // The file holds only the last case, 3C forced unlocked in mode 4, because each case empties the
  // file first.
  EXPECT_TRUE(contains(text, "LOW Vtune VCO Loop: 7400")) << text;
  EXPECT_TRUE(contains(text, "High Vtune VCO Loop: 9000")) << text;
  EXPECT_TRUE(contains(text, "): Vtune VCO Loop: 16383")) << text;
}

TEST_F(IsReferenceTest, LockAcquisitionVerdictFromScriptedReadings) {
  struct Case {
    int64_t first, second, third;
    const char* verdict;
  };
  // The rows sit on edges. A first reading of 101 with a second of 15999 gives locked, while a
  // first of 100 or a second of 16000 gives unlocked. The verdict line prints the third reading.
  const Case cases[] = {
      {101, 15999, 7001, "VCO locked, ADC 7001\n"},
      {100, 8000, 7002, "VCO unlocked, ADC 7002\n"},
      {8000, 16000, 7003, "VCO unlocked, ADC 7003\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.verdict);
    root.write("/media/ram/debug.txt", "");
    IsBoardModel* m = start(0, TAVO_IS_2C);
    // Three readings of two conversions each, taken while 2C enters mode 3.
    script(m->refAdc(), {c.first, c.second, c.third});
    captureDebug();
    ASSERT_EQ(TAVO_IS_2A_setInternalReference100MhzPllX10(&record(0, TAVO_IS_2C)), 0);
    debugEnabled = 0;
    const std::string text = debugText();
    EXPECT_TRUE(contains(text, std::string("PllX10(): ") + c.verdict)) << text;
  }
}

// ---- Phase-lock check --------------------------------------------------------------------

struct CheckRow {
  const char* name;
  int64_t a0, a1, a2, a3;
  int locked;
};

void PrintTo(const CheckRow& r, std::ostream* os) { *os << r.name; }

// Each difference is taken against a3. In example_locked, d0 = |8000 − 8040| = 40, d1 = |8100 −
// 8040| = 60 and d2 = |7990 − 8040| = 50. The edge rows set the limits at 50 for d0, 90 for d1 and
// d2, and 400..16150 inclusive for a3.
const CheckRow kChecks[] = {
    {"example_locked", 8000, 8100, 7990, 8040, 1},   // d0 40, d1 60, d2 50
    {"d1_over", 8000, 8140, 7990, 8040, 0},          // d1 100 > 90
    {"d1_at_edge", 8000, 8130, 7990, 8040, 1},       // d1 90
    {"d2_over", 8000, 8100, 7949, 8040, 0},          // d2 91
    {"d0_at_edge", 7990, 8040, 8040, 8040, 1},       // d0 50
    {"d0_over", 7989, 8040, 8040, 8040, 0},          // d0 51
    {"a3_low_edge", 400, 400, 400, 400, 1},
    {"a3_below", 399, 399, 399, 399, 0},
    {"a3_high_edge", 16150, 16150, 16150, 16150, 1},
    {"a3_above", 16151, 16151, 16151, 16151, 0},
};

class IsPhaseLockCheck : public IsReferenceTest, public testing::WithParamInterface<CheckRow> {};

TEST_P(IsPhaseLockCheck, VerdictFromFourReadings) {
  const CheckRow& c = GetParam();
  // Each row runs on both 2C and 3B.
  for (uint32_t v : {TAVO_IS_2C, TAVO_IS_3B}) {
    IsBoardModel* m = start(0, v);
    TAVO_IS& r = record(0, v);
    // Preset to the opposite verdict so the check must write the flag itself.
    r.referencePhaseLocked = 1 - c.locked;
    script(m->refAdc(), {c.a0, c.a1, c.a2, c.a3});
    const int before = m->refAdc()->conversions();
    const uint64_t t0 = platform_clock_ns();
    ASSERT_EQ(TAVO_IS_2C_checkInternalReferencePhaseLock(&r), 0);
    EXPECT_EQ(r.referencePhaseLocked, c.locked) << TAVO_IS_versionName(v);
    // Four readings of two conversions each, over 1200 ms of virtual time.
    EXPECT_EQ(m->refAdc()->conversions() - before, 8);
    EXPECT_EQ(platform_clock_ns() - t0, 1200 * kMs);
  }
}

INSTANTIATE_TEST_SUITE_P(Readings, IsPhaseLockCheck, testing::ValuesIn(kChecks),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(IsReferenceTest, PhaseLockedOnlyInModesThreeAndFourFrom2CAndFollowsTheLoop) {
  for (uint32_t v : {TAVO_IS_2C, TAVO_IS_2E, TAVO_IS_3B}) {
    SCOPED_TRACE(TAVO_IS_versionName(v));
    IsBoardModel* m = start(0, v);
    TAVO_IS& r = record(0, v);
    // Mode 1: no check at all.
    const int idle = m->refAdc()->conversions();
    EXPECT_EQ(TAVO_IS_2C_isInternalReferencePhaseLocked(&r), 0);
    EXPECT_EQ(m->refAdc()->conversions(), idle);
    ASSERT_EQ(TAVO_IS_2A_setInternalReference100MhzPllX10(&r), 0);
    EXPECT_EQ(TAVO_IS_2C_isInternalReferencePhaseLocked(&r), 1);
    // Forcing the model's loop unlocked in mode 3 makes the query return 0 and also clears the
    // record's referencePhaseLocked.
    m->setReferenceUnlocked(true);
    EXPECT_EQ(TAVO_IS_2C_isInternalReferencePhaseLocked(&r), 0);
    EXPECT_EQ(r.referencePhaseLocked, 0);
    m->setReferenceUnlocked(false);
    ASSERT_EQ(TAVO_IS_2C_setInternalReferenceEXT10Mhz(&r), 0);
    EXPECT_EQ(TAVO_IS_2C_isInternalReferencePhaseLocked(&r), 1);
  }
  // Before 2C: no check, even in mode 3.
  IsBoardModel* m = start(0, TAVO_IS_2B);
  TAVO_IS& r = record(0, TAVO_IS_2B);
  ASSERT_EQ(TAVO_IS_2A_setInternalReference100MhzPllX10(&r), 0);
  const int idle = m->refAdc()->conversions();
  EXPECT_EQ(TAVO_IS_2C_isInternalReferencePhaseLocked(&r), 0);
  EXPECT_EQ(TAVO_IS_2C_checkInternalReferencePhaseLock(&r), -241);
  EXPECT_EQ(m->refAdc()->conversions(), idle);
}

// ---- Readiness ---------------------------------------------------------------------------------

TEST_F(IsReferenceTest, ReadinessFromTwoReadingsASecondApart) {
  struct Case {
    int64_t before, now;
    int ready;
  };
  // The shown pairs are ready when both readings lie in 6001..9499 and differ by less than 100:
  // 7000 to 7099 and 7100 to 7001 are ready, while 7000 to 7100 and 7100 to 7000 are not. Steady
  // readings of 9500, 6000 or 0 are not ready either. Each query costs 1000 ms of virtual time.
  const Case cases[] = {
      {7000, 7099, 1}, {7000, 7100, 0}, {9500, 9500, 0}, {9499, 9499, 1}, {6001, 6001, 1},
      {6000, 6000, 0}, {7100, 7001, 1}, {7100, 7000, 0}, {0, 0, 0},
  };
  IsBoardModel* m = start(0, TAVO_IS_2C);
  TAVO_IS& r = record(0, TAVO_IS_2C);
  // Mode 0 is entered first, and readiness takes two ADC readings in this mode.
  ASSERT_EQ(TAVO_IS_2A_setInternalReference10MhzX100(&r), 0);
  for (const Case& c : cases) {
    script(m->refAdc(), {c.before, c.now});
    const uint64_t t0 = platform_clock_ns();
    EXPECT_EQ(TAVO_IS_isInternalReferenceReady(&r), c.ready) << c.before << " -> " << c.now;
    EXPECT_EQ(platform_clock_ns() - t0, 1000 * kMs);
  }
}

TEST_F(IsReferenceTest, ReadinessByModeWithTheModel) {
  IsBoardModel* m = start(0, TAVO_IS_3A);
  TAVO_IS& r = record(0, TAVO_IS_3A);
  // Modes 1 and 4 are ready at once, without a reading.
  const int idle = m->refAdc()->conversions();
  EXPECT_EQ(TAVO_IS_isInternalReferenceReady(&r), 1);
  // Mode 4 reads the ADC while switching, so the count rises. The following query adds no reading,
  // even with the loop forced unlocked.
  ASSERT_EQ(TAVO_IS_2C_setInternalReferenceEXT10Mhz(&r), 0);
  const int afterMode4 = m->refAdc()->conversions();
  ASSERT_GT(afterMode4, idle);
  m->setReferenceUnlocked(true);
  EXPECT_EQ(TAVO_IS_isInternalReferenceReady(&r), 1);
  EXPECT_EQ(m->refAdc()->conversions(), afterMode4);
  m->setReferenceUnlocked(false);
  // Mode 3: the healthy loop is ready, a loop left at the rail is not.
  ASSERT_EQ(TAVO_IS_2A_setInternalReference100MhzPllX10(&r), 0);
  EXPECT_EQ(TAVO_IS_isInternalReferenceReady(&r), 1);
  m->setReferenceUnlocked(true);
  EXPECT_EQ(TAVO_IS_isInternalReferenceReady(&r), 0);
}

// ---- RF switching ---------------------------------------------------------------------------

TEST_F(IsReferenceTest, RfBitsFollowThePathState) {
  struct Case {
    uint32_t version;
    int path;
    std::set<unsigned> bits;
  };
  // Path states 3 and 4 light two outputs: on 2C, path 3 lights bits 16 and 5, and path 4 lights
  // bits 16 and 14. From 2D on, bit 1 takes the place of bit 16, so 2D path 3 lights bits 1 and 5.
  const Case cases[] = {
      {TAVO_IS_2A, 0, {16}},    {TAVO_IS_2C, 1, {5}},     {TAVO_IS_2C, 2, {14}},    {TAVO_IS_2C, 3, {16, 5}},
      {TAVO_IS_2C, 4, {16, 14}}, {TAVO_IS_2D, 0, {1}},     {TAVO_IS_2D, 3, {1, 5}},  {TAVO_IS_2E, 4, {1, 14}},
      {TAVO_IS_3B, 2, {14}},
  };
  const std::set<unsigned> rfBits{1, 5, 14, 16};
  auto rfOf = [&](IsBoardModel* m) {
    std::set<unsigned> out;
    for (unsigned b : rfBits)
      if (m->bit(b)) out.insert(b);
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(TAVO_IS_versionName(c.version)) + " path " + std::to_string(c.path));
    IsBoardModel* m = start(0, c.version);
    TAVO_IS& r = record(0, c.version);
    ASSERT_EQ(TAVO_IS_2A_disableRfAllBands(&r), 0);
    ASSERT_TRUE(rfOf(m).empty() || c.version >= TAVO_IS_2D);  // bit 16 is the loop's DDS from 2D
    // pathState is set directly, without tuning, so only the switch logic decides the bits.
    r.pathState = c.path;
    // These are the RF bits still set after disabling, less the path's own bits. Enable must add
    // exactly c.bits to them, and disable must take exactly those away again.
    const std::set<unsigned> others = [&] {
      std::set<unsigned> o = rfOf(m);
      for (unsigned b : c.bits) o.erase(b);
      return o;
    }();
    ASSERT_EQ(TAVO_IS_2A_enableRf(&r), 0);
    EXPECT_EQ(r.rfOn, 1);
    std::set<unsigned> want = c.bits;
    want.insert(others.begin(), others.end());
    EXPECT_EQ(rfOf(m), want);
    ASSERT_EQ(TAVO_IS_2A_disableRf(&r), 0);
    EXPECT_EQ(r.rfOn, 0);
    EXPECT_EQ(rfOf(m), others);
  }
}

TEST_F(IsReferenceTest, RfSwitchingMovesTheModelsLo) {
  IsBoardModel* m = start(0, TAVO_IS_2D);
  TAVO_IS& r = record(0, TAVO_IS_2D);
  const vlfreq f = hz(6000000000);
  ASSERT_EQ(TAVO_IS_setFrequency(&r, &f, 0), 0);
  EXPECT_EQ(m->loFrequency(), 0.0);  // RF off since start-up
  ASSERT_EQ(TAVO_IS_2A_enableRf(&r), 0);
  EXPECT_NEAR(m->loFrequency(), 6e9, kLoTolerance);
  // disableRfAllBands removes the LO and also clears rfOn.
  ASSERT_EQ(TAVO_IS_2A_disableRfAllBands(&r), 0);
  EXPECT_EQ(m->loFrequency(), 0.0);
  EXPECT_EQ(r.rfOn, 0);
  ASSERT_EQ(TAVO_IS_2A_enableRf(&r), 0);
  // After enableRf followed by disableRf, the LO reads 0 again.
  ASSERT_EQ(TAVO_IS_2A_disableRf(&r), 0);
  EXPECT_EQ(m->loFrequency(), 0.0);
}

TEST_F(IsReferenceTest, UnknownPathStateOr1BSwitchesNothingAndKeepsTheFlag) {
  start(0, TAVO_IS_2C);
  TAVO_IS& r = record(0, TAVO_IS_2C);
  // Path states -1 and 5 lie outside 0..4, so enable and disable both return -224, leave rfOn as
  // it was and write nothing.
  for (int path : {-1, 5}) {
    r.pathState = path;
    bus.clearLog();
    EXPECT_EQ(TAVO_IS_2A_enableRf(&r), -224);
    EXPECT_EQ(r.rfOn, 0);
    r.rfOn = 1;
    EXPECT_EQ(TAVO_IS_2A_disableRf(&r), -224);
    EXPECT_EQ(r.rfOn, 1);
    r.rfOn = 0;
    EXPECT_TRUE(bus.log(VLKO_WRITE).empty());
  }
  // 1B refuses both calls with -241.
  start(0, TAVO_IS_1B);
  TAVO_IS& b = record(0, TAVO_IS_1B);
  bus.clearLog();
  EXPECT_EQ(TAVO_IS_2A_enableRf(&b), -241);
  EXPECT_EQ(TAVO_IS_2A_disableRfAllBands(&b), -241);
  EXPECT_TRUE(bus.log(VLKO_WRITE).empty());
  EXPECT_EQ(b.rfOn, 0);
}

// ---- Power -------------------------------------------------------------------------------------

struct PowerRow {
  const char* name;
  uint32_t version;
  int64_t f;
  std::set<unsigned> cleared;
};

void PrintTo(const PowerRow& r, std::ostream* os) { *os << r.name; }

// The bits each version's full power-down must clear; the 1B row needs only two.
const PowerRow kPowerDowns[] = {
    {"2A", TAVO_IS_2A, 5000000000, {16, 5, 14, 21, 12, 8, 9, 1, 23, 22, 7}},
    {"2C", TAVO_IS_2C, 5000000000, {16, 5, 14, 21, 12, 7}},
    {"2E", TAVO_IS_2E, 6000000000, {8, 9, 1, 5, 14, 16, 23, 18, 19, 12, 0, 4, 3, 11, 2, 10, 21, 7}},
    {"3B", TAVO_IS_3B, 2000000000, {8, 9, 1, 5, 14, 16, 23, 12, 18, 19, 4, 20, 3, 11, 2, 31, 10, 21, 7}},
    {"1B", TAVO_IS_1B, 100000000, {10, 5}},
};

class IsFullPowerDown : public IsReferenceTest, public testing::WithParamInterface<PowerRow> {};

TEST_P(IsFullPowerDown, ImageChipsAndLo) {
  const PowerRow& c = GetParam();
  IsBoardModel* m = start(0, c.version);
  TAVO_IS& r = record(0, c.version);
  // rfOn is set so the tune gives a non-zero LO, which the power-down must then remove.
  r.rfOn = 1;
  const vlfreq f = hz(c.f);
  ASSERT_EQ(TAVO_IS_setFrequency(&r, &f, 0), 0);
  // 1B is compared within 1 Hz, and the other versions within 0.01 Hz.
  ASSERT_NEAR(m->loFrequency(), static_cast<double>(c.f), loTolerance(c.version));
  ASSERT_EQ(TAVO_IS_fullPowerDown(&r), 0);
  for (unsigned b : c.cleared) EXPECT_FALSE(m->bit(b)) << "bit " << b;
  EXPECT_EQ(m->loFrequency(), 0.0);
  // From 2C on, the power-down leaves the dividers M, N and R at 1.
  if (c.version >= TAVO_IS_2C) {
    const IsBoardModel::State s = m->state();
    EXPECT_EQ(s.m, 1u);
    EXPECT_EQ(s.n, 1u);
    EXPECT_EQ(s.r, 1u);
  }
  // Only the chip models the board has are checked.
  if (m->ad9912()) {
    EXPECT_TRUE(m->ad9912()->poweredDown());
  }
  if (m->adf5355()) {
    EXPECT_TRUE(m->adf5355()->poweredDown());
  }
  if (m->ad9164()) {
    EXPECT_EQ(m->ad9164()->ftw(), 0u);
  }
  if (m->ad9914()) {
    EXPECT_TRUE(m->ad9914()->poweredDown());
  }
  // The record keeps what power-up needs.
  EXPECT_EQ(r.frequency.whole, c.f);
  EXPECT_EQ(r.rfOn, 1);
}

INSTANTIATE_TEST_SUITE_P(Versions, IsFullPowerDown, testing::ValuesIn(kPowerDowns),
                         [](const auto& info) { return std::string(info.param.name); });

struct CycleRow {
  const char* name;
  uint32_t version;
  ModeOp mode;  // null: the start-up mode 1
  int64_t f;
  bool refOut;
};

void PrintTo(const CycleRow& r, std::ostream* os) { *os << r.name; }

// The 2D rows straddle the 2.5 GHz split the test uses for the low-band flag: 3 GHz passes 0 and 2
// GHz passes 1. The 1B rows are not tuned and keep their start-up LO.
const CycleRow kCycles[] = {
    {"2A_mode0", TAVO_IS_2A, TAVO_IS_2A_setInternalReference10MhzX100, 3000000000, false},
    {"2B_mode2", TAVO_IS_2B, TAVO_IS_2A_setInternalReference1Ghz, 2000000000, false},
    {"2B_mode3", TAVO_IS_2B, TAVO_IS_2A_setInternalReference100MhzPllX10, 5000000000, false},
    {"2C_mode1", TAVO_IS_2C, nullptr, 5000000000, false},
    {"2C_mode4", TAVO_IS_2C, TAVO_IS_2C_setInternalReferenceEXT10Mhz, 3000000000, false},
    {"2D_mode3_above", TAVO_IS_2D, TAVO_IS_2A_setInternalReference100MhzPllX10, 3000000000, false},
    {"2D_mode4_below", TAVO_IS_2D, TAVO_IS_2C_setInternalReferenceEXT10Mhz, 2000000000, false},
    {"2E_mode0_refout", TAVO_IS_2E, TAVO_IS_2A_setInternalReference10MhzX100, 12000000000, true},
    {"3A_mode3", TAVO_IS_3A, TAVO_IS_2A_setInternalReference100MhzPllX10, 3000000000, false},
    {"3B_mode4_refout", TAVO_IS_3B, TAVO_IS_2C_setInternalReferenceEXT10Mhz, 2000000000, true},
    {"3C_mode1", TAVO_IS_3C, nullptr, 12500000000, true},
    {"1B_mode0", TAVO_IS_1B, TAVO_IS_setInternalReference10x10MHz, 100000000, false},
    {"1B_mode1", TAVO_IS_1B, nullptr, 100000000, false},
};

class IsPowerCycle : public IsReferenceTest, public testing::WithParamInterface<CycleRow> {};

// What the OCXO off/on cycle of the device layer does to a tuned board.
TEST_P(IsPowerCycle, PowerUpRestoresRegisterModeAndLo) {
  const CycleRow& c = GetParam();
  IsBoardModel* m = start(0, c.version);
  TAVO_IS& r = record(0, c.version);
  // 2500 pairs with the 2500000000 Hz split used for the low-band flag below.
  TAVO_IS_2A_setInternalRefThresholdFrequency(&r, 2500);
  r.rfOn = 1;
  if (c.mode) {
    ASSERT_EQ(c.mode(&r), 0);
  }
  if (c.refOut) {
    ASSERT_EQ(TAVO_IS_enableRefOut(&r), 0);
  }
  // The device layer's flag: low band at and below the threshold.
  const vlfreq f = hz(c.f);
  // 1B keeps the LO it has after start-up, which a later test reads as 100 MHz.
  if (c.version != TAVO_IS_1B) {
    ASSERT_EQ(TAVO_IS_setFrequency(&r, &f, c.f <= 2500000000 ? 1 : 0), 0);
  }
  // Image, mode, path and LO are captured after tuning, so power-up must restore all four.
  const std::vector<uint8_t> image = m->image();
  const int mode = r.referenceMode;
  const int path = r.pathState;
  const double lo = m->loFrequency();
  ASSERT_NEAR(lo, static_cast<double>(c.f), loTolerance(c.version));

  ASSERT_EQ(TAVO_IS_fullPowerDown(&r), 0);
  ASSERT_EQ(m->loFrequency(), 0.0);
  ASSERT_EQ(TAVO_IS_powerUp(&r), 0);
  // bitsOf compares which bits are set, so the image must come back bit for bit.
  EXPECT_EQ(bitsOf(m->image()), bitsOf(image));
  EXPECT_EQ(r.referenceMode, mode);
  EXPECT_EQ(m->state().referenceMode, mode);
  EXPECT_EQ(r.pathState, path);
  // Compared against the LO read before power-down, not the request, so 0.01 Hz holds on 1B too.
  EXPECT_NEAR(m->loFrequency(), lo, kLoTolerance);
  EXPECT_EQ(r.frequency.whole, c.f);
  if (c.refOut) {
    EXPECT_TRUE(m->state().refOut);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, IsPowerCycle, testing::ValuesIn(kCycles),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(IsReferenceTest, PowerUpPassesTheLockFailureOn) {
  IsBoardModel* m = start(0, TAVO_IS_2A);
  TAVO_IS& r = record(0, TAVO_IS_2A);
  r.rfOn = 1;
  const vlfreq f = hz(5000000000);
  ASSERT_EQ(TAVO_IS_setFrequency(&r, &f, 0), 0);
  ASSERT_EQ(TAVO_IS_fullPowerDown(&r), 0);
  // Forced after the power-down, so the relock during power-up is what fails and returns -200.
  m->setVcoUnlocked(true);
  EXPECT_EQ(TAVO_IS_powerUp(&r), -200);
}

TEST_F(IsReferenceTest, FastPowerDownsRemoveTheLoAndPowerUpBringsItBack) {
  // 3x: the RF of the device layer is switched by power.
  IsBoardModel* m = start(0, TAVO_IS_3A);
  TAVO_IS& r = record(0, TAVO_IS_3A);
  const vlfreq f = hz(3000000000);
  ASSERT_EQ(TAVO_IS_setFrequency(&r, &f, 0), 0);
  ASSERT_NEAR(m->loFrequency(), 3e9, kLoTolerance);
  ASSERT_EQ(TAVO_IS_3A_fastPowerDown(&r), 0);
  EXPECT_EQ(m->loFrequency(), 0.0);
  // The listed bits must be cleared by the 3A fast power-down.
  for (unsigned b : {8u, 9u, 1u, 5u, 14u, 16u, 7u}) EXPECT_FALSE(m->bit(b)) << "bit " << b;
  ASSERT_EQ(TAVO_IS_powerUp(&r), 0);
  EXPECT_NEAR(m->loFrequency(), 3e9, kLoTolerance);

  IsBoardModel* b = start(0, TAVO_IS_1B);
  TAVO_IS& rb = record(0, TAVO_IS_1B);
  // 1B starts with an LO of 100 MHz.
  ASSERT_NEAR(b->loFrequency(), 100e6, 1.0);
  ASSERT_EQ(TAVO_IS_fastPowerDown(&rb), 0);
  EXPECT_EQ(b->loFrequency(), 0.0);
  ASSERT_EQ(TAVO_IS_powerUp(&rb), 0);
  EXPECT_NEAR(b->loFrequency(), 100e6, 1.0);

  // Each only where its chips are.
  start(0, TAVO_IS_2D);
  // 2D refuses all three calls with -241 and writes nothing.
  bus.clearLog();
  EXPECT_EQ(TAVO_IS_3A_fastPowerDown(&record(0, TAVO_IS_2D)), -241);
  EXPECT_EQ(TAVO_IS_fastPowerDown(&record(0, TAVO_IS_2D)), -241);
  EXPECT_EQ(TAVO_IS_reset(&record(0, TAVO_IS_2D)), -241);
  EXPECT_TRUE(bus.log(VLKO_WRITE).empty());
}

// Resets 1B after mode 0 and a 2 GHz tune. The reset must take at least 2000 ms of virtual time,
// return both record and model to mode 1, and set both the LO and the stored frequency to 100 MHz.
TEST_F(IsReferenceTest, ResetRestarts1BAt100MHzInMode1) {
  IsBoardModel* m = start(0, TAVO_IS_1B);
  TAVO_IS& r = record(0, TAVO_IS_1B);
  ASSERT_EQ(TAVO_IS_setInternalReference10x10MHz(&r), 0);
  const vlfreq f = hz(2000000000);
  ASSERT_EQ(TAVO_IS_setFrequency(&r, &f, 1), 0);
  ASSERT_NEAR(m->loFrequency(), 2e9, 1.0);
  const uint64_t t0 = platform_clock_ns();
  ASSERT_EQ(TAVO_IS_reset(&r), 0);
  EXPECT_GE(platform_clock_ns() - t0, 2000 * kMs);
  EXPECT_EQ(r.referenceMode, 1);
  EXPECT_EQ(m->state().referenceMode, 1);
  EXPECT_FALSE(m->bit(2));  // the DDS let out of reset
  EXPECT_NEAR(m->loFrequency(), 100e6, 1.0);
  EXPECT_EQ(r.frequency.whole, 100000000);
}

}  // namespace
