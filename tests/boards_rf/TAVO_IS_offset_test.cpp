// IS frequency offset and LO-option tuning against the board model: the
// model's LO is the stored frequency plus the offset, the stored frequency
// stays.
#include <cmath>
#include <string>

#include "tests/boards_rf/is_fixture.h"

namespace {

// Checks the TAVO_IS frequency-offset and LO-option calls against a board model from the
// IsBoardTest fixture. IsOffsetTest::tuned first programs the board through TAVO_IS_setFrequency,
// so every offset call acts on a tuned record and model. The table test then compares three
// things: the model's LO against frequency plus offset, the stored frequency, and the lit RF path.
// Other tests cover fractional-hertz targets, the loop resistance on 3A and 3B, a VCO lock failure
// on 2B, versions where the call does nothing, a target below zero, and the LO option.
// kLoTolerance is the allowed LO error in hertz.
constexpr double kLoTolerance = 0.01;

class IsOffsetTest : public IsBoardTest {
 protected:
  // Tuned as the device layer tunes a board: RF on, low band below 2 GHz.
  IsBoardModel* tuned(uint32_t version, int64_t f) {
    // start(0, version) gives the model for slot 0, and record(0, version) returns a reference to
    // its driver record, so the edits to r below are what the driver sees.
    IsBoardModel* m = start(0, version);
    TAVO_IS& r = record(0, version);
    // rfOn is set before tuning so the chosen path carries RF and the model shows an LO; in the
    // reference tests a board tuned with rfOn 0 reads an LO of 0.
    r.rfOn = 1;
    const vlfreq fr = hz(f);
    // The low-band flag is 1 only below 2 GHz: 400010000 Hz passes 1 and 5000000000 passes 0. This
    // uses EXPECT rather than ASSERT because gtest's ASSERT cannot be used in a helper that
    // returns a value.
    EXPECT_EQ(TAVO_IS_setFrequency(&r, &fr, f < 2000000000 ? 1 : 0), 0);
    return m;
  }
  // Collects the indices 0..2 whose RF flag is set in the model's state, or an empty set when no
  // path carries RF. Comparing whole sets catches both a missing path and an extra one.
  static std::set<int> rfPaths(IsBoardModel* m) {
    std::set<int> out;
    const IsBoardModel::State s = m->state();
    for (int p = 0; p < 3; ++p)
      if (s.rf[p]) out.insert(p);
    return out;
  }
};

struct OffsetRow {
  const char* name;
  uint32_t version;
  int64_t f;
  int32_t offset;
  int path;  // -1: the path the frequency plan left
};

void PrintTo(const OffsetRow& r, std::ostream* os) { *os << r.name; }

// Each row sits just across a path edge, and its offset moves the LO back over that edge, so the
// expected path follows the LO, not the stored frequency. For example, 2C_400M_dds stores
// 400010000 and ends at 399990000 on path 0, while 2C_400M_pll stores 399990000 and ends at
// 400010000 on path 1. Rows with path -1 expect the path that tuning left.
const OffsetRow kOffsets[] = {
    // 2A/2B through the frequency plan.
    {"2A_5G_up", TAVO_IS_2A, 5000000000, 12000, 1},
    {"2B_6G9_across", TAVO_IS_2B, 6899995000, 10000, 2},
    {"2A_400M_down", TAVO_IS_2A, 400010000, -20000, 0},
    // 2C: the DDS up to 400 MHz, the upper path above 5 GHz.
    {"2C_5G_below_edge", TAVO_IS_2C, 4999990000, -12000, 1},
    {"2C_5G_above_edge", TAVO_IS_2C, 5000020000, -12000, 2},
    {"2C_4G5_lower", TAVO_IS_2C, 4500000000, 3000, 1},
    {"2C_400M_dds", TAVO_IS_2C, 400010000, -20000, 0},
    {"2C_400M_pll", TAVO_IS_2C, 399990000, 20000, 1},
    // 2D/2E: DDS up to 225 MHz, path 0 up to 1.3 GHz, path 1 up to 4.5 GHz.
    {"2D_225M_dds", TAVO_IS_2D, 225010000, -20000, 0},
    {"2D_225M_pll", TAVO_IS_2D, 224990000, 20000, 0},
    {"2D_1G3_path0", TAVO_IS_2D, 1300010000, -20000, 0},
    {"2D_1G3_path1", TAVO_IS_2D, 1299990000, 20000, 1},
    {"2E_4G5_path1", TAVO_IS_2E, 4500010000, -20000, 1},
    {"2E_4G5_path2", TAVO_IS_2E, 4499990000, 20000, 2},
    // 3A: DDS up to 1.3 GHz, path 1 up to 4.5 GHz.
    {"3A_1G3_dds", TAVO_IS_3A, 1300010000, -20000, 0},
    {"3A_1G3_pll", TAVO_IS_3A, 1299990000, 20000, 1},
    {"3A_4G5_path2", TAVO_IS_3A, 4499990000, 20000, 2},
    {"3A_12G_down", TAVO_IS_3A, 12000000000, -7, 2},
    // 3B: the loop from 90 MHz on, on the path the plan left.
    {"3B_100M_keeps_path", TAVO_IS_3B, 100000000, 1234, -1},
    {"3B_2G_keeps_path", TAVO_IS_3B, 2000000000, 5000, -1},
    {"3B_500M_keeps_path", TAVO_IS_3B, 500000000, -3000, -1},
    {"3B_80M_dds", TAVO_IS_3B, 80000000, 1000, 0},
    {"3B_90M_dds", TAVO_IS_3B, 90000500, -1000, 0},
    {"3B_90M_pll", TAVO_IS_3B, 89999500, 1000, -1},
};

class IsOffsetVectors : public IsOffsetTest, public testing::WithParamInterface<OffsetRow> {};

TEST_P(IsOffsetVectors, LoMovesStoredFrequencyStays) {
  const OffsetRow& c = GetParam();
  IsBoardModel* m = tuned(c.version, c.f);
  TAVO_IS& r = record(0, c.version);
  const std::set<int> pathsBefore = rfPaths(m);
  // Taken before the offset so that rows with path -1 can require both the record and the model to
  // be unchanged.
  const int pathStateBefore = r.pathState;
  ASSERT_EQ(TAVO_IS_setFrequencyOffset(&r, c.offset), 0);
  // The stored frequency keeps the tuned value: for 2A_5G_up it stays 5000000000 while the model's
  // LO reads 5000012000.
  EXPECT_EQ(r.frequency.whole, c.f);
  EXPECT_EQ(r.frequency.frac, 0u);
  EXPECT_NEAR(m->loFrequency(), static_cast<double>(c.f + c.offset), kLoTolerance);
  if (c.path >= 0) {
    EXPECT_EQ(r.pathState, c.path);
    EXPECT_EQ(rfPaths(m), std::set<int>{c.path});
  } else {
    EXPECT_EQ(r.pathState, pathStateBefore);
    EXPECT_EQ(rfPaths(m), pathsBefore);
  }
  // A second offset starts from the stored frequency again.
  ASSERT_EQ(TAVO_IS_setFrequencyOffset(&r, c.offset), 0);
  // Had the offset been added to the last LO, 2A_5G_up would read 5000024000 here instead of
  // 5000012000.
  EXPECT_NEAR(m->loFrequency(), static_cast<double>(c.f + c.offset), kLoTolerance);
}

// Test names come from each row's name field, so every name must be unique and hold only letters,
// digits and underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(Edges, IsOffsetVectors, testing::ValuesIn(kOffsets),
                         [](const auto& info) { return std::string(info.param.name); });

// Runs on 2C and 3A at 3 GHz. With the fraction set to .75 Hz after tuning, an offset of 100 gives
// an LO of exactly 3000000100 Hz: the fraction is dropped from the target, yet the record's
// fraction is left as it was.
TEST_F(IsOffsetTest, TargetIsTruncatedToWholeHertz) {
  for (uint32_t v : {TAVO_IS_2C, TAVO_IS_3A}) {
    IsBoardModel* m = tuned(v, 3000000000);
    TAVO_IS& r = record(0, v);
    r.frequency.frac = 0xC000000000000000ull;  // .75 Hz
    ASSERT_EQ(TAVO_IS_setFrequencyOffset(&r, 100), 0);
    EXPECT_NEAR(m->loFrequency(), 3000000100.0, kLoTolerance) << TAVO_IS_versionName(v);
    EXPECT_EQ(r.frequency.frac, 0xC000000000000000ull);
  }
}

// On 3A the potentiometer reads the same before and after a 12 kHz offset. On 3B the plan at 2 GHz
// sets 500, and the offset keeps N at 4 but changes the reading to 200.
TEST_F(IsOffsetTest, TheLoopResistanceStaysOn3AAndTakesThe3AValuesOn3B) {
  tuned(TAVO_IS_3A, 2000000000);
  TAVO_IS& a = record(0, TAVO_IS_3A);
  const int32_t before = TAVO_IS_2D_getResistancePllPotentiometer(&a);
  ASSERT_EQ(TAVO_IS_setFrequencyOffset(&a, 12000), 0);
  EXPECT_EQ(TAVO_IS_2D_getResistancePllPotentiometer(&a), before);

  IsBoardModel* m = tuned(TAVO_IS_3B, 2000000000);  // plan F: N 4, 500 ohms
  TAVO_IS& b = record(0, TAVO_IS_3B);
  ASSERT_EQ(TAVO_IS_2D_getResistancePllPotentiometer(&b), 500);
  ASSERT_EQ(TAVO_IS_setFrequencyOffset(&b, 12000), 0);
  EXPECT_EQ(m->state().n, 4u);
  EXPECT_EQ(TAVO_IS_2D_getResistancePllPotentiometer(&b), 200);
}

// With the model's VCO forced unlocked after tuning, the offset returns -200 and the record still
// holds 5000000000.
TEST_F(IsOffsetTest, TwoABPassTheLockFailureOnAndKeepTheFrequency) {
  IsBoardModel* m = tuned(TAVO_IS_2B, 5000000000);
  TAVO_IS& r = record(0, TAVO_IS_2B);
  m->setVcoUnlocked(true);
  EXPECT_EQ(TAVO_IS_setFrequencyOffset(&r, 12000), -200);
  EXPECT_EQ(r.frequency.whole, 5000000000);
}

// 1B and 3C return 0 but put no write on the bus, so the LO and the stored frequency stay. On 2D
// at 1 MHz, an offset of -1000001 would give a target of -1 Hz; the call returns -224 before any
// write.
TEST_F(IsOffsetTest, NothingOn1BAnd3CAndNothingBelowZeroHertz) {
  for (uint32_t v : {TAVO_IS_1B, TAVO_IS_3C}) {
    IsBoardModel* m = tuned(v, 100000000);
    TAVO_IS& r = record(0, v);
    const double lo = m->loFrequency();
    bus.clearLog();
    EXPECT_EQ(TAVO_IS_setFrequencyOffset(&r, 12000), 0);
    EXPECT_TRUE(bus.log(VLKO_WRITE).empty()) << TAVO_IS_versionName(v);
    EXPECT_EQ(m->loFrequency(), lo);
    EXPECT_EQ(r.frequency.whole, 100000000);
  }
  tuned(TAVO_IS_2D, 1000000);
  TAVO_IS& r = record(0, TAVO_IS_2D);
  bus.clearLog();
  EXPECT_EQ(TAVO_IS_setFrequencyOffset(&r, -1000001), -224);
  EXPECT_TRUE(bus.log(VLKO_WRITE).empty());
  EXPECT_EQ(r.frequency.whole, 1000000);
}

// ---- LO option -------------------------------------------------------------------------------------

TEST_F(IsOffsetTest, LoOptionOn3BIsFractionalEvenWithIntegerModeOn) {
  struct Case {
    int64_t f;
    int path;
    int32_t loopR;  // 0: the DDS path, not checked
  };
  for (const Case& c : {Case{5000000000, 2, 500}, Case{2000000000, 1, 500}, Case{12500000000, 2, 500},
                        Case{500000000, 0, 0}}) {
    SCOPED_TRACE(c.f);
    IsBoardModel* m = start(0, TAVO_IS_3B);
    TAVO_IS& r = record(0, TAVO_IS_3B);
    r.rfOn = 1;
    // Integer mode, bandState 0 and ifPlanned 150e6 are set before the call so the test sees which
    // of them it overwrites. bandState becomes 1 and ifPlanned becomes -1, while the integer-mode
    // flag stays 1 and the model reports no fixed reference.
    TAVO_IS_enableIntegerMode(&r);
    r.bandState = 0;
    r.ifPlanned = 150e6;
    const vlfreq f = hz(c.f);
    ASSERT_EQ(TAVO_IS_setFrequencyOptionLO(&r, &f, 0), 0);
    EXPECT_EQ(r.frequency.whole, c.f);
    EXPECT_FALSE(m->state().fixedReference);
    EXPECT_EQ(r.bandState, 1);
    EXPECT_EQ(r.ifPlanned, -1.0);
    EXPECT_EQ(r.pathState, c.path);
    EXPECT_NEAR(m->loFrequency(), static_cast<double>(c.f), kLoTolerance);
    if (c.loopR) {
      // The PLL cases also expect the reference divider R at 1 and a loop resistance of 500 in
      // every 3B case shown.
      EXPECT_EQ(m->state().r, 1u);
      EXPECT_EQ(TAVO_IS_2D_getResistancePllPotentiometer(&r), c.loopR);
    }
    EXPECT_EQ(TAVO_IS_isIntegerModeEnabled(&r), 1);
  }
}

// 2D, 3A and 3C return 0 and store 7 GHz in the record, but no bus write reaches the model.
TEST_F(IsOffsetTest, LoOptionOnOtherVersionsOnlyStoresTheFrequency) {
  for (uint32_t v : {TAVO_IS_2D, TAVO_IS_3A, TAVO_IS_3C}) {
    start(0, v);
    TAVO_IS& r = record(0, v);
    bus.clearLog();
    const vlfreq f = hz(7000000000);
    EXPECT_EQ(TAVO_IS_setFrequencyOptionLO(&r, &f, 1), 0);
    EXPECT_EQ(r.frequency.whole, 7000000000);
    EXPECT_TRUE(bus.log(VLKO_WRITE).empty()) << TAVO_IS_versionName(v);
  }
}

}  // namespace
