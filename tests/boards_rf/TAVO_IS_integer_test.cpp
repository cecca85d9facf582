// Integer-mode plans against the board model: the model forms the LO from
// the fixed reference and the latched divider fields and reports the DDS as
// the second LO, so a plan whose registers miss the request fails here.
#include <cmath>
#include <string>

#include "drivers/AD7940.h"
#include "tests/boards_rf/is_fixture.h"

namespace {

enum class Outcome { Integer, DualIf, Fractional };
enum class Prior { Fresh, AfterFractional };

constexpr double kSecondLoTolerance = 1.0;  // Hz: whole-hertz DDS plus its word resolution
constexpr double kFractionalTolerance = 0.01;

double fixedReference(uint32_t version) { return version == TAVO_IS_2C ? 1e9 : (version == TAVO_IS_3B ? 6e9 : 3e9); }

std::set<unsigned> bitsIn(const std::vector<uint8_t>& image, unsigned first, unsigned last) {
  std::set<unsigned> out;
  for (unsigned n = first; n <= last && n / 8 < image.size(); ++n)
    if ((image[n / 8] >> (n % 8)) & 1) out.insert(n);
  return out;
}

class IsIntegerTest : public IsBoardTest {
 protected:
  // A board with RF on and integer mode enabled, fresh or after one
  // fractional setting (which leaves band state 1).
  TAVO_IS& prepare(uint32_t version, Prior prior, IsBoardModel** model) {
    *model = start(0, version);
    TAVO_IS& r = record(0, version);
    r.rfOn = 1;
    if (prior == Prior::AfterFractional) {
      const vlfreq f = hz(3000000000);
      EXPECT_EQ(TAVO_IS_setFrequency(&r, &f, 0), 0);
    }
    TAVO_IS_enableIntegerMode(&r);
    return r;
  }

  // RF bits of the path states: 3 and 4 add the path-0 bit for the DDS.
  static void expectPathBits(IsBoardModel* m, int path) {
    static constexpr bool kRf[5][3] = {
        {true, false, false}, {false, true, false}, {false, false, true}, {true, true, false}, {true, false, true}};
    const IsBoardModel::State s = m->state();
    for (int p = 0; p < 3; ++p) EXPECT_EQ(s.rf[p], kRf[path][p]) << "path bit " << p;
  }

  // The outcome as the model sees it: the loop on the fixed reference with
  // or without the DDS as second LO, or the DDS-referenced fractional loop.
  static Outcome modelOutcome(IsBoardModel* m) {
    if (!m->state().fixedReference) return Outcome::Fractional;
    return m->secondLoFrequency() > 0.0 ? Outcome::DualIf : Outcome::Integer;
  }
};

// ---- Vector table --------------------------------------------------------------------------

struct IntRow {
  const char* name;
  uint32_t version;
  int64_t f;
  int lowBand;
  Prior prior;
  double ifRequested;  // 0: none
  bool dutIsF;         // the DUT frequency is set to f first (2C evaluates it)
  Outcome outcome;
  int path;
  int bandState;              // -1: not checked (2C leaves it alone when the DUT differs)
  unsigned r, n, m;           // integer outcomes
  double secondLo;            // DUALIF / low-IF: the DDS, also the planned IF on 2D/2E/3B
  uint64_t ftw;               // 0: not checked
  std::set<unsigned> fields;  // divider-field bits; empty: not checked
  double ifRequestedAfter;    // 0: not checked
  int32_t loopR;              // 0: not checked
};

void PrintTo(const IntRow& r, std::ostream* os) { *os << r.name; }

constexpr auto F = Outcome::Fractional;
constexpr auto I = Outcome::Integer;
constexpr auto D = Outcome::DualIf;
constexpr auto Fresh = Prior::Fresh;
constexpr auto After = Prior::AfterFractional;

// clang-format off
const IntRow kRows[] = {
    // 2D/2E: the dual-IF candidate needs band state 1 or 2 and the high band.
    {"2D_5G_after", TAVO_IS_2D, 5000000000, 0, After, 0, false, D, 4, 2, 2, 7, 2, 250e6, 0x400000000000ull,
     {26, 33, 34, 35, 46}, 0, 100},
    {"2D_5G_fresh", TAVO_IS_2D, 5000000000, 0, Fresh, 0, false, F, 2, 1, 0, 0, 0, 0, 0, {}, 0},
    {"2D_5G_lowband_after", TAVO_IS_2D, 5000000000, 1, After, 0, false, F, 0, 1, 0, 0, 0, 0, 0, {}, 0},
    {"2D_1G_lowband_fresh", TAVO_IS_2D, 1000000000, 1, Fresh, 0, false, I, 0, 0, 1, 4, 12, 0, 0, {}, 0},
    {"2D_1G_highband_after", TAVO_IS_2D, 1000000000, 0, After, 0, false, I, 1, 0, 1, 4, 12, 0, 0, {}, 0, 100},
    {"2D_1G000003_within", TAVO_IS_2D, 1000003000, 0, Fresh, 0, false, I, 1, 0, 1, 4, 12, 0, 0, {}, 0},
    {"2E_2G_after", TAVO_IS_2E, 2000000000, 0, After, 0, false, D, 3, 2, 1, 5, 7, 15e9 / 7 - 2e9, 0, {}, 0},
    {"2E_12G_no_candidate", TAVO_IS_2E, 12000000000, 0, After, 0, false, F, 2, 1, 0, 0, 0, 0, 0, {}, 0},
    {"2D_5G_ifRequested140M", TAVO_IS_2D, 5000000000, 0, After, 140e6, false, F, 2, 1, 0, 0, 0, 0, 0, {}, 150e6},
    {"2D_5G_ifRequested150M", TAVO_IS_2D, 5000000000, 0, After, 150e6, false, F, 2, 1, 0, 0, 0, 0, 0, {}, 150e6},
    {"2D_5G_ifRequested300M", TAVO_IS_2D, 5000000000, 0, After, 300e6, false, F, 2, 1, 0, 0, 0, 0, 0, {}, 300e6},
    // 2C: exact and low-IF plans; the DUT frequency decides the band state.
    {"2C_2G_dut", TAVO_IS_2C, 2000000000, 0, Fresh, 0, true, I, 1, 0, 1, 10, 5, 0, 0, {25, 27, 34, 36, 47}, 0},
    {"2C_2G_no_dut_fresh", TAVO_IS_2C, 2000000000, 0, Fresh, 0, false, F, 1, -1, 0, 0, 0, 0, 0, {}, 0},
    {"2C_5G_dut", TAVO_IS_2C, 5000000000, 0, Fresh, 0, true, I, 2, 0, 1, 10, 2, 0, 0, {}, 0},
    {"2C_5G_dut_lowband", TAVO_IS_2C, 5000000000, 1, Fresh, 0, true, I, 1, 0, 1, 10, 2, 0, 0, {}, 0},
    {"2C_1G55_dut", TAVO_IS_2C, 1550000000, 0, Fresh, 0, true, D, 3, 2, 1, 10, 6, 116666666, 0, {}, 0},
    {"2C_12G345_dut", TAVO_IS_2C, 12345000000, 0, After, 0, true, D, 4, 2, 2, 25, 1, 155e6, 0, {}, 0},
    {"2C_1G55_dut_lowband", TAVO_IS_2C, 1550000000, 1, Fresh, 0, true, F, 1, 1, 0, 0, 0, 0, 0, {}, 0},
    // 3B: 6 GHz reference, R up to 3.
    {"3B_1G_fresh", TAVO_IS_3B, 1000000000, 0, Fresh, 0, false, I, 0, 0, 1, 3, 18, 0, 0, {34, 37, 41, 42, 55}, 0, 300},
    {"3B_1G000001_within", TAVO_IS_3B, 1000001000, 0, Fresh, 0, false, I, 0, 0, 1, 3, 18, 0, 0, {}, 0},
    {"3B_2G_after", TAVO_IS_3B, 2000000000, 0, After, 0, false, D, 3, 2, 1, 3, 8, 250e6, 0, {}, 0, 300},
    {"3B_6G25_after", TAVO_IS_3B, 6250000000, 0, After, 0, false, D, 4, 2, 1, 3, 3, 250e6, 0, {}, 0, 300},
    {"3B_700M_fresh", TAVO_IS_3B, 700000000, 0, Fresh, 0, false, I, 0, 0, 3, 7, 20, 0, 0, {}, 0, 100},
    {"3B_2G9082_after", TAVO_IS_3B, 2908200000, 0, After, 0, false, D, 3, 2, 3, 8, 6, 2908.2e6 - 16e9 / 6, 0, {}, 0, 100},
    {"3B_2G_fresh", TAVO_IS_3B, 2000000000, 0, Fresh, 0, false, F, 1, 1, 0, 0, 0, 0, 0, {}, 0},
    {"3B_2G_lowband_after", TAVO_IS_3B, 2000000000, 1, After, 0, false, F, 1, 1, 0, 0, 0, 0, 0, {}, 0},
    {"3B_5G_no_candidate", TAVO_IS_3B, 5000000000, 0, After, 0, false, F, 2, 1, 0, 0, 0, 0, 0, {}, 0},
    // 3C has no integer plans.
    {"3C_1G_fresh", TAVO_IS_3C, 1000000000, 0, Fresh, 0, false, F, 0, 1, 0, 0, 0, 0, 0, {}, 0},
};
// clang-format on

class IsIntegerVectors : public IsIntegerTest, public testing::WithParamInterface<IntRow> {};

TEST_P(IsIntegerVectors, OutcomeDividersAndTheModelsLo) {
  const IntRow& c = GetParam();
  IsBoardModel* m = nullptr;
  TAVO_IS& r = prepare(c.version, c.prior, &m);
  const vlfreq f = hz(c.f);
  if (c.dutIsF) TAVO_IS_setDUTFrequency(&r, &f);
  if (c.ifRequested > 0) TAVO_IS_setIF(&r, c.ifRequested);
  ASSERT_EQ(TAVO_IS_setFrequency(&r, &f, c.lowBand), 0);

  EXPECT_EQ(modelOutcome(m), c.outcome);
  EXPECT_EQ(r.pathState, c.path);
  expectPathBits(m, c.path);
  if (c.bandState >= 0) {
    EXPECT_EQ(r.bandState, c.bandState);
  }
  const IsBoardModel::State s = m->state();
  const double F = static_cast<double>(c.f);
  const bool planIf = c.version != TAVO_IS_2C;  // 2C keeps no planned IF
  switch (c.outcome) {
    case Outcome::Integer:
      EXPECT_EQ(s.r, c.r);
      EXPECT_EQ(s.n, c.n);
      EXPECT_EQ(s.m, c.m);
      EXPECT_NEAR(m->loFrequency(), fixedReference(c.version) / c.r * c.n / c.m, 1e-3);
      EXPECT_LT(std::fabs(m->loFrequency() - F) / F * 1e6, 4.2);
      EXPECT_EQ(m->secondLoFrequency(), 0.0);
      if (planIf) {
        EXPECT_EQ(r.ifPlanned, -1.0);
      }
      EXPECT_EQ(TAVO_IS_usesLowbandMixer(&r), 0);
      EXPECT_EQ(TAVO_IS_isIntegerModeLowIFModeActive(&r), 0);
      break;
    case Outcome::DualIf:
      EXPECT_EQ(s.r, c.r);
      EXPECT_EQ(s.n, c.n);
      EXPECT_EQ(s.m, c.m);
      EXPECT_NEAR(m->pllFrequency(), fixedReference(c.version) / c.r * c.n / c.m, 1e-3);
      EXPECT_NEAR(m->secondLoFrequency(), c.secondLo, kSecondLoTolerance);
      // The IF the instrument sees: the two LOs bracket the request.
      EXPECT_NEAR(std::fabs(m->loFrequency() - F), m->secondLoFrequency(), kSecondLoTolerance);
      if (planIf) {
        EXPECT_NEAR(r.ifPlanned, c.secondLo, 1e-3);
      }
      EXPECT_EQ(r.ddsAssistedInteger, 1);
      EXPECT_EQ(TAVO_IS_usesLowbandMixer(&r), 1);
      EXPECT_EQ(TAVO_IS_isIntegerModeLowIFModeActive(&r), 1);
      break;
    case Outcome::Fractional:
      EXPECT_EQ(s.r, 1u);
      EXPECT_NEAR(m->loFrequency(), F, kFractionalTolerance);
      EXPECT_EQ(m->secondLoFrequency(), 0.0);
      if (planIf) {
        EXPECT_EQ(r.ifPlanned, -1.0);
      }
      EXPECT_EQ(TAVO_IS_isIntegerModeLowIFModeActive(&r), 0);
      break;
  }
  if (c.ftw) {
    const uint64_t word = m->ad9912() ? m->ad9912()->ftw() : m->ad9164()->ftw();
    EXPECT_EQ(word, c.ftw) << std::hex << word;
  }
  if (!c.fields.empty()) {
    const unsigned first = c.version >= TAVO_IS_3A ? 33 : 25;
    EXPECT_EQ(bitsIn(m->image(), first, first + 22), c.fields);
  }
  if (c.loopR) {
    EXPECT_EQ(TAVO_IS_2D_getResistancePllPotentiometer(&r), c.loopR);
  }
  if (c.ifRequestedAfter > 0) {
    EXPECT_EQ(r.ifRequested, c.ifRequestedAfter);
  }
  if (c.outcome == Outcome::Integer && c.version != TAVO_IS_3B) {
    EXPECT_TRUE(m->ad9912()->poweredDown());  // the DDS has no part in an integer plan
  }
}

INSTANTIATE_TEST_SUITE_P(Plans, IsIntegerVectors, testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(IsIntegerTest, ReferenceMode3TightensTheTolerance) {
  struct Case {
    uint32_t version;
    int64_t f;
  };
  // 3 ppm on 2D and 1 ppm on 3B pass the usual 4.2 ppm, not 2.0 or 0.5.
  for (const Case& c : {Case{TAVO_IS_2D, 1000003000}, Case{TAVO_IS_3B, 1000001000}}) {
    IsBoardModel* m = nullptr;
    TAVO_IS& r = prepare(c.version, Prior::Fresh, &m);
    r.referenceMode = 3;
    const vlfreq f = hz(c.f);
    ASSERT_EQ(TAVO_IS_setFrequency(&r, &f, 0), 0);
    EXPECT_EQ(modelOutcome(m), Outcome::Fractional) << TAVO_IS_versionName(c.version);
    EXPECT_NEAR(m->loFrequency(), static_cast<double>(c.f), kFractionalTolerance);
  }
}

// ---- Hysteresis ------------------------------------------------------------------------------

struct Step {
  int64_t f;
  int lowBand;
  Outcome outcome;
  unsigned r, n, m;  // integer outcomes
  int bandState;
};

struct Sequence {
  const char* name;
  uint32_t version;
  std::vector<Step> steps;
};

void PrintTo(const Sequence& s, std::ostream* os) { *os << s.name; }

const Sequence kSequences[] = {
    // 118.5 MHz lies inside the window only while the planned IF is below
    // 119.5 MHz; from a planned 250 MHz the search moves on to 214.8 MHz.
    {"lower_edge",
     TAVO_IS_2D,
     {{6118500000, 0, D, 1, 4, 2, 2}, {5000000000, 0, D, 2, 7, 2, 2}, {6118500000, 0, D, 3, 19, 3, 2}}},
    // 260.5 MHz only from a planned IF above 259.5 MHz.
    {"upper_edge",
     TAVO_IS_2E,
     {{6260500000, 0, D, 2, 13, 3, 2}, {6259800000, 0, D, 1, 4, 2, 2}, {6260500000, 0, D, 1, 4, 2, 2}}},
    // DUALIF only from band states 1 and 2: an integer plan (band 0) first
    // returns to fractional, and so does the low band.
    {"band_state",
     TAVO_IS_2D,
     {{1000000000, 0, I, 1, 4, 12, 0},
      {5000000000, 0, F, 0, 0, 0, 1},
      {5000000000, 0, D, 2, 7, 2, 2},
      {5000000000, 0, D, 2, 7, 2, 2},
      {5000000000, 1, F, 0, 0, 0, 1},
      {5000000000, 0, D, 2, 7, 2, 2}}},
    {"band_state_3B",
     TAVO_IS_3B,
     {{1000000000, 0, I, 1, 3, 18, 0},
      {2000000000, 0, F, 0, 0, 0, 1},
      {2000000000, 0, D, 1, 3, 8, 2},
      {5000000000, 0, F, 0, 0, 0, 1},
      {6250000000, 0, D, 1, 3, 3, 2}}},
};

class IsIntegerHysteresis : public IsIntegerTest, public testing::WithParamInterface<Sequence> {};

TEST_P(IsIntegerHysteresis, OutcomeFollowsThePreviousPlan) {
  const Sequence& seq = GetParam();
  IsBoardModel* m = nullptr;
  TAVO_IS& r = prepare(seq.version, Prior::AfterFractional, &m);
  int i = 0;
  for (const Step& st : seq.steps) {
    SCOPED_TRACE(testing::Message() << "step " << i++ << " f " << st.f);
    const vlfreq f = hz(st.f);
    const uint64_t t0 = platform_clock_ns();
    ASSERT_EQ(TAVO_IS_setFrequency(&r, &f, st.lowBand), 0);
    // Integer plans settle for 10 ms, and so does a return to fractional.
    EXPECT_EQ(platform_clock_ns() - t0, 10000000u);
    EXPECT_EQ(modelOutcome(m), st.outcome);
    EXPECT_EQ(r.bandState, st.bandState);
    const IsBoardModel::State s = m->state();
    const double F = static_cast<double>(st.f);
    if (st.outcome == Outcome::Fractional) {
      EXPECT_EQ(r.ifPlanned, -1.0);
      EXPECT_NEAR(m->loFrequency(), F, kFractionalTolerance);
      continue;
    }
    EXPECT_EQ(s.r, st.r);
    EXPECT_EQ(s.n, st.n);
    EXPECT_EQ(s.m, st.m);
    if (st.outcome == Outcome::DualIf) {
      EXPECT_NEAR(r.ifPlanned, std::fabs(F - fixedReference(seq.version) / st.r * st.n / st.m), 1e-3);
      EXPECT_NEAR(m->secondLoFrequency(), r.ifPlanned, kSecondLoTolerance);
    } else {
      EXPECT_EQ(r.ifPlanned, -1.0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sequences, IsIntegerHysteresis, testing::ValuesIn(kSequences),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Sweep -----------------------------------------------------------------------------------

class IsIntegerSweep : public IsIntegerTest, public testing::WithParamInterface<uint32_t> {};

// Whatever plan each setting takes, the two LOs the model forms from the
// registers reach the request.
TEST_P(IsIntegerSweep, TheModelsLosReachEveryRequest) {
  const uint32_t v = GetParam();
  IsBoardModel* m = nullptr;
  TAVO_IS& r = prepare(v, Prior::AfterFractional, &m);
  constexpr int kPoints = 131;
  int integer = 0, dual = 0;
  for (int i = 0; i <= kPoints; ++i) {
    const int64_t fw = static_cast<int64_t>(80e6 * std::pow(20e9 / 80e6, double(i) / kPoints)) + 3 * i;
    SCOPED_TRACE(fw);
    const vlfreq f = hz(fw);
    TAVO_IS_setDUTFrequency(&r, &f);
    ASSERT_EQ(TAVO_IS_setFrequency(&r, &f, 0), 0);
    const double F = static_cast<double>(fw);
    expectPathBits(m, r.pathState);
    switch (modelOutcome(m)) {
      case Outcome::Integer:
        ++integer;
        EXPECT_LT(std::fabs(m->loFrequency() - F) / F * 1e6, 10.0);
        break;
      case Outcome::DualIf:
        ++dual;
        EXPECT_NEAR(std::fabs(m->loFrequency() - F), m->secondLoFrequency(), kSecondLoTolerance);
        EXPECT_GT(m->secondLoFrequency(), 105e6);
        EXPECT_LT(m->secondLoFrequency(), 270e6);
        break;
      case Outcome::Fractional:
        EXPECT_NEAR(m->loFrequency(), F, kFractionalTolerance);
        break;
    }
  }
  // The sweep reaches the integer-mode plans at all.
  EXPECT_GT(integer + dual, 0);
  EXPECT_GT(dual, 0);
}

INSTANTIATE_TEST_SUITE_P(Versions, IsIntegerSweep, testing::Values(TAVO_IS_2C, TAVO_IS_2D, TAVO_IS_2E, TAVO_IS_3B),
                         [](const auto& info) { return std::string(TAVO_IS_versionName(info.param)); });

// ---- Lock consistency -----------------------------------------------------------------------

TEST_F(IsIntegerTest, DividerInconsistentWithThePlanUnlocksTheVco) {
  struct Case {
    uint32_t version;
    int64_t f;
    int (*spoil)(TAVO_IS*, uint32_t);
    uint32_t value;
  };
  const Case cases[] = {
      {TAVO_IS_2D, 1000000000, TAVO_IS_2C_setPfdFeedbackDivider, 3},  // 9 GHz VCO
      {TAVO_IS_2D, 5000000000, TAVO_IS_2C_setPfdDdsDivider, 1},       // 21 GHz VCO
      {TAVO_IS_3B, 2000000000, TAVO_IS_2C_setPfdDdsDivider, 3},       // 6 GHz VCO
  };
  for (const Case& c : cases) {
    IsBoardModel* m = nullptr;
    TAVO_IS& r = prepare(c.version, Prior::AfterFractional, &m);
    const vlfreq f = hz(c.f);
    ASSERT_EQ(TAVO_IS_setFrequency(&r, &f, 0), 0);
    ASSERT_TRUE(m->state().fixedReference);
    ASSERT_TRUE(m->loopLocked());
    EXPECT_GT(AD7940_getValue(&r.ad7940_vco), 100);
    ASSERT_EQ(c.spoil(&r, c.value), 0);
    EXPECT_FALSE(m->loopLocked()) << TAVO_IS_versionName(c.version);
    EXPECT_EQ(AD7940_getValue(&r.ad7940_vco), 0);
    EXPECT_EQ(m->loFrequency(), 0.0);
    EXPECT_EQ(m->secondLoFrequency(), 0.0);
  }
}

}  // namespace
