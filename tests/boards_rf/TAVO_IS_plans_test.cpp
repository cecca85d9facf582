// IS frequency plans against the board model: the model's LO comes from the
// latched chips and divider fields, so a wrong scaling in a plan shows here.
#include <cmath>
#include <string>

#include "drivers/AD7940.h"
#include "tests/boards_rf/is_fixture.h"

namespace {

// Tunes IS boards through TAVO_IS_setFrequency and checks the model's LO and lit RF path, the loop
// dividers M, N and R, and the 2A/2B output dividers. It also checks the DDS tuning word, the
// divider-field bits in the image and the loop potentiometer. A table covers chosen plan points,
// and a sweep crosses each version's range at log-spaced frequencies. Further tests time the 2A/2B
// band select and lock check on the virtual clock, force inconsistent dividers, and exercise the
// divider setters with their refusals, the 12 kHz DDS offset and the AD9164 phase steps. Each case
// starts a fresh model for slot 0 and edits the record from record(0, version).
constexpr double kLoTolerance = 0.01;  // Hz: a few DDS steps times the loop's multiplication

// Bits of the image within [first, last].
std::set<unsigned> bitsIn(const std::vector<uint8_t>& image, unsigned first, unsigned last) {
  std::set<unsigned> out;
  // Bit n is read from byte n/8 at position n%8, counted from the least significant bit; for
  // example, bit 29 is bit 5 of byte 3. The loop stops at the end of the image, so a window past
  // it returns only the bits present.
  for (unsigned n = first; n <= last && n / 8 < image.size(); ++n)
    if ((image[n / 8] >> (n % 8)) & 1) out.insert(n);
  return out;
}

// Reads the word from the AD9912 model when the board has one, otherwise from the AD9164 model.
uint64_t wireWord(IsBoardModel* m) { return m->ad9912() ? m->ad9912()->ftw() : m->ad9164()->ftw(); }

class IsPlanTest : public IsBoardTest {
 protected:
  // Starts a board with RF on, as the device layer tunes it.
  TAVO_IS& rfOn(uint32_t version, IsBoardModel** model) {
    *model = start(0, version);
    TAVO_IS& r = record(0, version);
    r.rfOn = 1;
    return r;
  }
  // Only the record's path carries RF, and the LO there is the request.
  static void expectOnlyPath(IsBoardModel* m, int path) {
    const IsBoardModel::State s = m->state();
    // Each of the three flags must equal (p == path), so a wrong path, an extra lit path or no lit
    // path all fail.
    for (int p = 0; p < 3; ++p) EXPECT_EQ(s.rf[p], p == path) << "path bit " << p;
  }
};

// ---- Vector table -------------------------------------------------------------------------

struct PlanRow {
  const char* name;
  uint32_t version;
  int64_t f;
  int lowBand;
  int path;
  unsigned m, n;              // 2C and later (R is 1 on every fractional plan); 0: DDS path, dividers parked
  unsigned a, b, d;           // 2A/2B output dividers and ADF5355 divider; 0: not checked
  uint64_t ftw;               // word on the wire; 0: not checked
  std::set<unsigned> fields;  // divider-field bits; empty: not checked
  int32_t loopR;              // 0: not checked
};

void PrintTo(const PlanRow& r, std::ostream* os) { *os << r.name; }

// A zero in a, ftw, fields or loopR skips that check, and m and n are compared only from 2C on.
// Neighbouring rows pin the edges. 2B_6G9 stays on path 1 with output divider A 8, while one hertz
// more moves to path 2 with A 4. 2C_4G15 is on path 2 and one hertz below it is on path 1, both
// with M 4 and N 52.
const PlanRow kRows[] = {
    // Plan A.
    {"2A_5G", TAVO_IS_2A, 5000000000, 1, 1, 0, 0, 4, 4, 1, 0x500000000000ull, {}, 0},
    {"2A_600M", TAVO_IS_2A, 600000000, 1, 1, 0, 0, 1, 2, 8, 0x4CCCCCCCCCCCull, {}, 0},
    {"2B_6G9", TAVO_IS_2B, 6900000000, 0, 1, 0, 0, 8, 3, 1, 0, {}, 0},
    {"2B_6G9plus1", TAVO_IS_2B, 6900000001, 0, 2, 0, 0, 4, 3, 1, 0, {}, 0},
    {"2A_400M_dds", TAVO_IS_2A, 400000000, 1, 0, 0, 0, 0, 0, 0, 0, {}, 0},
    // Plan C.
    {"2C_1G_lowband", TAVO_IS_2C, 1000000000, 1, 1, 16, 52, 0, 0, 0, 0x4EC4EC4EC4ECull, {29, 35, 37, 38, 47}, 0},
    {"2C_5G", TAVO_IS_2C, 5000000000, 0, 2, 4, 65, 0, 0, 0, 0, {}, 0},
    {"2C_4G15", TAVO_IS_2C, 4150000000, 0, 2, 4, 52, 0, 0, 0, 0, {}, 0},
    {"2C_4G15minus1", TAVO_IS_2C, 4149999999, 0, 1, 4, 52, 0, 0, 0, 0, {}, 0},
    {"2C_225M_dds", TAVO_IS_2C, 225000000, 0, 0, 1, 1, 0, 0, 0, 0, {}, 0},
    // Plan D.
    {"2D_6G", TAVO_IS_2D, 6000000000, 0, 2, 2, 39, 0, 0, 0, 0x4EC4EC4EC4ECull, {26, 33, 34, 35, 38, 47}, 100},
    {"2E_3G_lowband", TAVO_IS_2E, 3000000000, 1, 0, 4, 39, 0, 0, 0, 0, {}, 100},
    {"2D_4G5", TAVO_IS_2D, 4500000000, 0, 2, 4, 58, 0, 0, 0, 0, {}, 100},
    {"2D_100M_dds", TAVO_IS_2D, 100000000, 0, 0, 1, 1, 0, 0, 0, 0, {}, 100},
    // Plan E.
    {"3A_2G", TAVO_IS_3A, 2000000000, 0, 1, 8, 7, 0, 0, 0, 0xC30C30C30C30ull, {36, 41, 42, 43, 55}, 120},
    {"3A_12G", TAVO_IS_3A, 12000000000, 0, 2, 1, 5, 0, 0, 0, 0, {}, 200},
    {"3A_1G_dds", TAVO_IS_3A, 1000000000, 0, 0, 1, 1, 0, 0, 0, 0, {}, 0},
    // Plan F.
    {"3B_12G5", TAVO_IS_3B, 12500000000, 0, 2, 1, 3, 0, 0, 0, 0xB1C71C71C71Cull, {33, 41, 42, 55}, 500},
    {"3B_100M", TAVO_IS_3B, 100000000, 0, 0, 127, 3, 0, 0, 0, 0xB49F49F49F49ull, {}, 500},
    {"3B_2G", TAVO_IS_3B, 2000000000, 0, 1, 10, 4, 0, 0, 0, 0xD55555555555ull, {}, 500},
    {"3B_500M_dds", TAVO_IS_3B, 500000000, 0, 0, 1, 1, 0, 0, 0, 0, {}, 0},
    // 3C: plan F on its own AD9164 (6 GHz clock) and the table it loaded.
    {"3C_12G5", TAVO_IS_3C, 12500000000, 0, 2, 1, 39, 0, 0, 0, 0, {}, 900},
};

class IsPlanVectors : public IsPlanTest, public testing::WithParamInterface<PlanRow> {};

TEST_P(IsPlanVectors, DividersPathAndWordOnTheWire) {
  const PlanRow& c = GetParam();
  IsBoardModel* m = nullptr;
  TAVO_IS& r = rfOn(c.version, &m);
  const vlfreq f = hz(c.f);
  // ASSERT, so no check runs on a board whose tuning failed.
  ASSERT_EQ(TAVO_IS_setFrequency(&r, &f, c.lowBand), 0);
  EXPECT_EQ(r.frequency.whole, c.f);
  EXPECT_EQ(r.pathState, c.path);
  expectOnlyPath(m, c.path);
  EXPECT_NEAR(m->loFrequency(), static_cast<double>(c.f), kLoTolerance);
  const IsBoardModel::State s = m->state();
  // The version comparisons assume the constants grow in the order 2A, 2B, 2C, 2D, 2E, 3A, 3B, 3C,
  // as the field comment's "2C and later" reads.
  if (c.version >= TAVO_IS_2C) {
    EXPECT_EQ(s.m, c.m);
    EXPECT_EQ(s.n, c.n);
    EXPECT_EQ(s.r, 1u);
    // The loop must report lock exactly when N is above 1. DDS rows park the dividers at 1, so
    // 2C_225M_dds, with M 1 and N 1, expects no lock.
    EXPECT_EQ(m->loopLocked(), c.n > 1);
  }
  if (c.a) {
    EXPECT_EQ(s.outputDividerA, c.a);
    EXPECT_EQ(s.outputDividerB, c.b);
    // Only 2A/2B rows set a. For example, 2A_600M expects A 1, B 2 and an ADF5355 divider of 8,
    // with the loop locked.
    EXPECT_EQ(m->adf5355()->outputDivider(), c.d);
    EXPECT_TRUE(m->loopLocked());
  }
  if (c.ftw) {
    // Printing in hex shows the word in the same form the table writes it.
    EXPECT_EQ(wireWord(m), c.ftw) << std::hex << wireWord(m);
  }
  if (!c.fields.empty()) {
    // The window is 23 bits: 33..55 from 3A on and 25..47 before. 2C_1G_lowband's bits 29..47 and
    // 3A_2G's bits 36..55 fall inside it.
    const unsigned first = c.version >= TAVO_IS_3A ? 33 : 25;
    EXPECT_EQ(bitsIn(m->image(), first, first + 22), c.fields);
  }
  if (c.loopR) {
    EXPECT_EQ(TAVO_IS_2D_getResistancePllPotentiometer(&r), c.loopR);
  }
  // From 2D on, every plan leaves bandState at 1 and ifPlanned at -1.
  if (c.version >= TAVO_IS_2D) {
    EXPECT_EQ(r.bandState, 1);
    EXPECT_EQ(r.ifPlanned, -1.0);
  }
  // Nothing left the board's slaves.
  for (int slave : writtenSlaves()) {
    EXPECT_GE(slave, 96);
    EXPECT_LT(slave, 104);
  }
}

INSTANTIATE_TEST_SUITE_P(Plans, IsPlanVectors, testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(IsPlanTest, PlanASelectsTheVcoBandAboveTheTarget) {
  IsBoardModel* m = nullptr;
  TAVO_IS& r = rfOn(TAVO_IS_2A, &m);
  const vlfreq f = hz(5000000000);
  ASSERT_EQ(TAVO_IS_setFrequency(&r, &f, 1), 0);
  EXPECT_NEAR(m->adf5355()->vco(10e6), 5.115e9, 10.0);  // 10 MHz / 2^24 steps, truncated
  EXPECT_FALSE(m->adf5355()->poweredDown());
  EXPECT_EQ(m->adf5355()->rfAPower(), 3u);
  // The plan records a PFD frequency of 312.5 MHz, the same value the lock-check test reads as the
  // model's DDS frequency on 2B.
  EXPECT_EQ(r.pfdFrequency, 312.5e6);
  // Low-band flag 1 clears bit 6 on 2A/2B (2C sets it).
  EXPECT_FALSE(m->bit(6));
}

// ---- Sweep over each version's range --------------------------------------------------------

struct SweepCase {
  uint32_t version;
  double low, high;
};

class IsPlanSweep : public IsPlanTest, public testing::WithParamInterface<SweepCase> {};

TEST_P(IsPlanSweep, ModelLoEqualsTheRequestOnTheChosenPathOnly) {
  const SweepCase& c = GetParam();
  IsBoardModel* m = nullptr;
  TAVO_IS& r = rfOn(c.version, &m);
  // The loop runs i from 0 to 97 inclusive, giving 98 points.
  constexpr int kPoints = 97;
  for (int i = 0; i <= kPoints; ++i) {
    // Log-spaced, plus an odd number of hertz so fractions of the clocks show.
    const int64_t fw = static_cast<int64_t>(c.low * std::pow(c.high / c.low, double(i) / kPoints)) + 7 * i;
    const vlfreq f = hz(fw);
    // ASSERT stops the sweep at the first refused frequency, which the message names.
    ASSERT_EQ(TAVO_IS_setFrequency(&r, &f, 0), 0) << fw;
    EXPECT_NEAR(m->loFrequency(), static_cast<double>(fw), kLoTolerance) << fw;
    // pathState must lie in 0..2 before it indexes expectOnlyPath.
    ASSERT_GE(r.pathState, 0);
    ASSERT_LE(r.pathState, 2);
    // The trace comes after the LO check, which streams fw itself, so the trace labels only the
    // path checks.
    SCOPED_TRACE(fw);
    expectOnlyPath(m, r.pathState);
  }
}

// 2A and 2B are swept from 10 MHz to 13.5 GHz and later versions to 20 GHz; each instance is named
// by TAVO_IS_versionName.
INSTANTIATE_TEST_SUITE_P(Versions, IsPlanSweep,
                         testing::Values(SweepCase{TAVO_IS_2A, 10e6, 13.5e9}, SweepCase{TAVO_IS_2B, 10e6, 13.5e9},
                                         SweepCase{TAVO_IS_2C, 10e6, 20e9}, SweepCase{TAVO_IS_2D, 10e6, 20e9},
                                         SweepCase{TAVO_IS_2E, 10e6, 20e9}, SweepCase{TAVO_IS_3A, 10e6, 20e9},
                                         SweepCase{TAVO_IS_3B, 10e6, 20e9}, SweepCase{TAVO_IS_3C, 10e6, 20e9}),
                         [](const auto& info) { return std::string(TAVO_IS_versionName(info.param.version)); });

// ---- 2A/2B lock check -----------------------------------------------------------------------

TEST_F(IsPlanTest, PlanALockCheckTakesTheSameStepsLockedOrNot) {
  // The locked run and the unlocked run must cost the same virtual time and ADC conversions, so
  // the lock failure shows only in the return value.
  for (bool fault : {false, true}) {
    IsBoardModel* m = nullptr;
    TAVO_IS& r = rfOn(TAVO_IS_2B, &m);
    m->setVcoUnlocked(fault);
    const int before = m->vcoAdc()->conversions();
    const uint64_t t0 = platform_clock_ns();
    const vlfreq f = hz(5000000000);
    EXPECT_EQ(TAVO_IS_setFrequency(&r, &f, 0), fault ? -200 : 0);
    // 1 ms after power-down, 1 ms forced low, 10 ms band select, three 1 ms tune steps.
    EXPECT_EQ(platform_clock_ns() - t0, 15000000u) << fault;
    EXPECT_EQ(m->vcoAdc()->conversions() - before, 4) << fault;  // two readings of two conversions
    // The board stays programmed as far as it got.
    EXPECT_EQ(m->state().outputDividerA, 4u);
    EXPECT_NEAR(m->ddsFrequency(), 312.5e6, 1e-3);
  }
}

TEST_F(IsPlanTest, DividerInconsistentWithTheLoUnlocksTheVco) {
  IsBoardModel* m = nullptr;
  TAVO_IS& r = rfOn(TAVO_IS_2A, &m);
  const vlfreq f = hz(5000000000);
  ASSERT_EQ(TAVO_IS_setFrequency(&r, &f, 0), 0);
  ASSERT_TRUE(m->loopLocked());
  // A wrong output divider puts the loop's VCO far from the selected band.
  ASSERT_EQ(TAVO_IS_2A_setOutputDividerA(&r, 2), 0);
  // Changing A from 4 to 2 after a locked tune makes the model drop lock, so the record's AD7940
  // reading and the LO both read 0.
  EXPECT_FALSE(m->loopLocked());
  EXPECT_EQ(AD7940_getValue(&r.ad7940_vco), 0);
  EXPECT_EQ(m->loFrequency(), 0.0);

  // A reference divider of 2 left in the ADF5355's image halves its band
  // select: the plan's own check catches it.
  TAVO_IS& r2 = rfOn(TAVO_IS_2B, &m);
  // Clears the 10-bit field at bits 15..24 of reg[4] and writes 2 into it before tuning, so the
  // plan runs with that value.
  r2.adf5355.reg[4] = (r2.adf5355.reg[4] & ~(0x3FFu << 15)) | (2u << 15);
  EXPECT_EQ(TAVO_IS_setFrequency(&r2, &f, 0), -200);
  EXPECT_FALSE(m->loopLocked());
  // Writing 1 back into the same field lets the same 5 GHz tune succeed, which shows this field
  // alone caused the -200.
  r2.adf5355.reg[4] = (r2.adf5355.reg[4] & ~(0x3FFu << 15)) | (1u << 15);
  EXPECT_EQ(TAVO_IS_setFrequency(&r2, &f, 0), 0);
}

// ---- Divider operations --------------------------------------------------------------------

TEST_F(IsPlanTest, DividerFieldsClampAndRefuseBefore2C) {
  struct Case {
    uint32_t version;
    int (*set)(TAVO_IS*, uint32_t);
    uint32_t value;
    int rc;
    unsigned IsBoardModel::State::*field;
    unsigned expected;
  };
  using S = IsBoardModel::State;
  // Values outside a field's range are clamped: 0 for the RF VCO divider reads back as M 1, and
  // 200 for the feedback divider reads back as N 127, while 127 is kept as is. The 2B and 1B rows
  // return -241 and must write nothing. field points to the State member to read back.
  const Case cases[] = {
      {TAVO_IS_2C, TAVO_IS_2C_setRfVcoDivider, 0, 0, &S::m, 1},
      {TAVO_IS_2C, TAVO_IS_2C_setPfdDdsDivider, 6, 0, &S::r, 6},
      {TAVO_IS_3A, TAVO_IS_2C_setPfdFeedbackDivider, 200, 0, &S::n, 127},
      {TAVO_IS_3C, TAVO_IS_2C_setPfdDdsDivider, 127, 0, &S::r, 127},
      {TAVO_IS_2B, TAVO_IS_2C_setRfVcoDivider, 4, -241, nullptr, 0},
      {TAVO_IS_1B, TAVO_IS_2C_setPfdDdsDivider, 4, -241, nullptr, 0},
  };
  for (const Case& c : cases) {
    IsBoardModel* m = start(0, c.version);
    TAVO_IS& r = record(0, c.version);
    bus.clearLog();
    EXPECT_EQ(c.set(&r, c.value), c.rc) << TAVO_IS_versionName(c.version);
    // A null field marks a refusal row, which is checked by its empty write log instead.
    if (c.field)
      EXPECT_EQ(m->state().*c.field, c.expected) << TAVO_IS_versionName(c.version);
    else
      EXPECT_TRUE(bus.log(VLKO_WRITE).empty());
  }
}

// A takes 1, 2, 4 or 8, and B takes 1 to 4; 3 for A and 5 or 0 for B return -224. All 16 pairs are
// written and read back, so setting B must leave A in place. On 2C the call returns -241.
TEST_F(IsPlanTest, OutputDividersTakeOnlyTheirValuesAndOnly2AB) {
  IsBoardModel* m = start(0, TAVO_IS_2B);
  TAVO_IS& r = record(0, TAVO_IS_2B);
  EXPECT_EQ(TAVO_IS_2A_setOutputDividerA(&r, 3), -224);
  EXPECT_EQ(TAVO_IS_2A_setOutputDividerB(&r, 5), -224);
  EXPECT_EQ(TAVO_IS_2A_setOutputDividerB(&r, 0), -224);
  for (uint32_t a : {1u, 2u, 4u, 8u})
    for (uint32_t b : {1u, 2u, 3u, 4u}) {
      ASSERT_EQ(TAVO_IS_2A_setOutputDividerA(&r, a), 0);
      ASSERT_EQ(TAVO_IS_2A_setOutputDividerB(&r, b), 0);
      EXPECT_EQ(m->state().outputDividerA, a);
      EXPECT_EQ(m->state().outputDividerB, b);
    }
  start(0, TAVO_IS_2C);
  EXPECT_EQ(TAVO_IS_2A_setOutputDividerA(&record(0, TAVO_IS_2C), 2), -241);
}

// ---- DDS offset and phase -------------------------------------------------------------------

TEST_F(IsPlanTest, DdsOffsetMovesTwelveKilohertz) {
  // Tuned at 50 MHz, offset(1) puts the LO at 50012000 Hz, and after two calls with 0 it reads
  // 49988000 Hz. On 1B the call returns 0 with no bus write.
  for (uint32_t v : {TAVO_IS_2D, TAVO_IS_3B}) {
    IsBoardModel* m = nullptr;
    TAVO_IS& r = rfOn(v, &m);
    const vlfreq f = hz(50000000);
    ASSERT_EQ(TAVO_IS_setFrequency(&r, &f, 0), 0);
    ASSERT_EQ(TAVO_IS_offsetDdsOutputFrequency(&r, 1), 0);
    EXPECT_NEAR(m->loFrequency(), 50012000.0, kLoTolerance) << TAVO_IS_versionName(v);
    ASSERT_EQ(TAVO_IS_offsetDdsOutputFrequency(&r, 0), 0);
    ASSERT_EQ(TAVO_IS_offsetDdsOutputFrequency(&r, 0), 0);
    EXPECT_NEAR(m->loFrequency(), 49988000.0, kLoTolerance) << TAVO_IS_versionName(v);
  }
  start(0, TAVO_IS_1B);
  bus.clearLog();
  EXPECT_EQ(TAVO_IS_offsetDdsOutputFrequency(&record(0, TAVO_IS_1B), 1), 0);
  EXPECT_TRUE(bus.log(VLKO_WRITE).empty());
}

TEST_F(IsPlanTest, SetPhaseStepsAtMostPiOverSixAndEndsOnTheTarget) {
  IsBoardModel* m = nullptr;
  TAVO_IS& r = rfOn(TAVO_IS_3B, &m);
  const vlfreq f = hz(500000000);  // DDS path: NCO frequency = board frequency
  ASSERT_EQ(TAVO_IS_setFrequency(&r, &f, 0), 0);
  constexpr double kPi = 3.14159265358979323846;
  // 6.2 appears twice so the second call targets the phase already held, and 2π + 1 must wrap to
  // 1.0 through fmod.
  for (double target : {3.0, 0.1, 6.2, 6.2, 2.0 * kPi + 1.0}) {
    m->ad9164()->clearWriteLog();
    ASSERT_EQ(TAVO_IS_setPhase(&r, target), 0);
    std::vector<unsigned> codes;
    unsigned code = 0, seen = 0;
    // Writes to 0x11C and 0x11D are paired into one 16-bit code, with 0x11C as the low byte and
    // 0x11D shifted up by 8; writes to other registers are skipped.
    for (const auto& w : m->ad9164()->writeLog()) {
      if (w.first != 0x11C && w.first != 0x11D) continue;
      code |= w.first == 0x11C ? w.second : unsigned(w.second) << 8;
      if (++seen == 2) {
        codes.push_back(code);
        code = seen = 0;
      }
    }
    ASSERT_FALSE(codes.empty());
    // Steps of at most π/6 need at most 12 steps for a full turn, which is 13 codes counting the
    // first.
    EXPECT_LE(codes.size(), 13u);
    // Scales the target to 16 bits: 3.0 rad gives 3.0 × 65536 / 2π ≈ 31291, and the model's phase
    // may differ by 1.
    const unsigned want = static_cast<unsigned>(std::fmod(target, 2 * kPi) * 65536.0 / (2 * kPi));
    EXPECT_NEAR(double(m->ad9164()->phase()), double(want), 1.0) << target;
    for (size_t i = 1; i < codes.size(); ++i) {
      // The step is taken mod 65536 and the shorter way round, so going from 65500 to 100 counts
      // as 136, not 65400. The limit 65536/12 + 1 = 5462 is π/6 plus one code.
      const unsigned step = (codes[i] - codes[i - 1]) & 0xFFFF;
      EXPECT_LE(std::min(step, 65536u - step), 65536u / 12 + 1) << target;
    }
  }
  start(0, TAVO_IS_2D);
  // On 2D, setPhase returns -241.
  EXPECT_EQ(TAVO_IS_setPhase(&record(0, TAVO_IS_2D), 1.0), -241);
}

}  // namespace
