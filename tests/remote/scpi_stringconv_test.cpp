/*
 * Exercises the SCPI text conversion routines. The parsers turn command text into frequencies,
 * doubles, integers, booleans, times, angles, ratios, power levels and quoted strings, and the
 * formatters write such values back into caller buffers. Most tests run a table of inputs with the
 * expected status and value. Each input is copied into a writable std::string, because the parsers
 * take char* and the suffix parser cuts the text. Outputs are preset to sentinels so that a write
 * on error is caught. The selected power unit is global state, and tests that change it leave the
 * change for any later test in the process.
 */
#include "remote/scpi_stringconv.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <string>
#include <vector>

namespace {

// Expected radians for the degree cases, since 180 deg must come out as pi.
constexpr double kPi = 3.14159265358979323846;

// ---- Frequencies -------------------------------------------------------------

struct FreqCase {
  // Input text, parsed as written.
  const char* text;
  // Expected status: 0 on success, otherwise the negative code the parser must return.
  int result;
  // Integer part, rounded toward minus infinity, so -0.25 has whole -1.
  int64_t whole;
  // Fraction in units of 2^-64, so whole + frac/2^64 is the value; -0.25 is -1 +
  // 0xc000000000000000/2^64 = -1 + 0.75.
  uint64_t frac;
};

class FreqParse : public ::testing::TestWithParam<FreqCase> {};

TEST_P(FreqParse, ExactValueOrError) {
  const FreqCase& c = GetParam();
  std::string text = c.text;
  // Sentinel values that the error branch expects to find unchanged.
  vlfreq f{-7, 7};
  EXPECT_EQ(scpi_str2vl_freq(text.data(), &f), c.result) << c.text;
  if (c.result == 0) {
    EXPECT_EQ(f.whole, c.whole) << c.text;
    EXPECT_EQ(f.frac, c.frac) << c.text;
  } else {
    EXPECT_EQ(f.whole, -7) << "output written on error: " << c.text;
    EXPECT_EQ(f.frac, 7u);
  }
}

// 500 ones with E-490 put the point after the tenth digit, so the value is 1111111111.111…; the
// fraction 1/9 is 0x1c71c71c71c71c71… and comes out one step higher.
const std::string kManyOnes(500, '1');
const std::string kLongMantissa = kManyOnes + "E-490";  // 10 digits before the point
// The single 1 sits 301 places after the point, far below 2^-64, so the expected fraction is zero.
const std::string kTinyFraction = "0." + std::string(300, '0') + "1";
// This is 10^400, far beyond the largest vlfreq, so the expected status is -222.
const std::string kHugeMantissa = "1" + std::string(400, '0');

// Worked bound: .99999999999999999996 plus 3E-20 is 1 - 1E-20, which times 2^64 is 2^64 - 0.18 and
// floors to UINT64_MAX. Adding 3E-20 to .97 reaches exactly 1, which carries into the integer part
// and overflows. For 0.1: 0.1·2^64 = …161.6, plus 0.55 gives …162.15, which floors to 0x…9a.
INSTANTIATE_TEST_SUITE_P(
    Table, FreqParse,
    ::testing::Values(
        // A tenth lands one step above floor(2^64/10): the added 3E-20 rounds up.
        FreqCase{"0.1", 0, 0, 0x199999999999999aULL},
        FreqCase{"100000000.1", 0, 100000000, 0x199999999999999aULL},
        FreqCase{"123456789.123456789", 0, 123456789, 0x1f9add3739635f31ULL},
        FreqCase{"0.5", 0, 0, 0x8000000000000000ULL},
        FreqCase{"-0.25", 0, -1, 0xc000000000000000ULL},
        FreqCase{"-1", 0, -1, 0},
        // Unit suffixes, any case; "m" is mega for frequencies.
        FreqCase{"1.5 GHz", 0, 1500000000, 0}, FreqCase{"1500 MHz", 0, 1500000000, 0},
        FreqCase{"1.5E9", 0, 1500000000, 0}, FreqCase{"1500000 kHz", 0, 1500000000, 0},
        FreqCase{"1.5gh", 0, 1500000000, 0}, FreqCase{"1500 mhz", 0, 1500000000, 0},
        FreqCase{"1500MH", 0, 1500000000, 0}, FreqCase{"1500 MAHz", 0, 1500000000, 0},
        FreqCase{"1 hz  ", 0, 1, 0}, FreqCase{"1E-3 kHz", 0, 1, 0}, FreqCase{"+.5e1", 0, 5, 0},
        FreqCase{"000012.50", 0, 12, 0x8000000000000000ULL},
        // The largest frequency a vlfreq holds, and just beyond it.
        FreqCase{"9223372036854775807", 0, INT64_MAX, 0},
        FreqCase{"9223372036854775807.99999999999999999996", 0, INT64_MAX, UINT64_MAX},
        FreqCase{"9223372036854775807.99999999999999999997", -222, 0, 0},
        FreqCase{"9223372036854775808", -222, 0, 0}, FreqCase{"-9223372036854775808", -222, 0, 0},
        FreqCase{"9.9E37", -222, 0, 0}, FreqCase{"1E38", -222, 0, 0},
        // Digits beyond the canonical room move the point but are dropped.
        FreqCase{kLongMantissa.c_str(), 0, 1111111111, 0x1c71c71c71c71c72ULL},
        FreqCase{kTinyFraction.c_str(), 0, 0, 0}, FreqCase{kHugeMantissa.c_str(), -222, 0, 0},
        // Malformed texts and unknown suffixes.
        FreqCase{"5.", -131, 0, 0}, FreqCase{"1 XHz", -131, 0, 0}, FreqCase{"abc", -131, 0, 0},
        FreqCase{"1e", -131, 0, 0}, FreqCase{"1.2E3.5", -224, 0, 0}, FreqCase{"1e2e3", -224, 0, 0},
        FreqCase{"1E2E3", -224, 0, 0}, FreqCase{"", -224, 0, 0}, FreqCase{"Hz", -224, 0, 0},
        FreqCase{"1,5", -224, 0, 0}, FreqCase{"--5", -224, 0, 0}, FreqCase{"1..5", -224, 0, 0},
        FreqCase{"1 2", -224, 0, 0}, FreqCase{"E5", -224, 0, 0}));

// The formatter prints 20 fractional digits and truncates them: 1/2^64 = 5.42E-20 prints as …05,
// and UINT64_MAX/2^64 = 0.9999999999999999999458 prints as …94, not …95.
TEST(FreqText, ExactDecimalAnswers) {
  struct {
    vlfreq value;
    const char* text;
  } cases[] = {
      {{100000000, 0x199999999999999aULL}, "100000000.10000000000000000002"},
      {{123456789, 0x1f9add3739635f31ULL}, "123456789.12345678899999999999"},
      {{-1, 0xc000000000000000ULL}, "-0.25000000000000000000"},
      {{INT64_MIN, 0}, "-9223372036854775808.00000000000000000000"},
      {{INT64_MAX, UINT64_MAX}, "9223372036854775807.99999999999999999994"},
      {{0, 1}, "0.00000000000000000005"},
  };
  for (const auto& c : cases) {
    char buf[64];
    int len = -1;
    // The returned length must equal strlen of the text, without the NUL.
    ASSERT_EQ(scpi_vl_freq2str(&c.value, buf, sizeof buf, &len), 0);
    EXPECT_STREQ(buf, c.text);
    EXPECT_EQ(len, static_cast<int>(strlen(c.text)));
  }
}

TEST(FreqText, RoundTripOfParsedValue) {
  std::string text = "100000000.1 Hz";
  vlfreq f{};
  ASSERT_EQ(scpi_str2vl_freq(text.data(), &f), 0);
  char buf[64];
  ASSERT_EQ(scpi_vl_freq2str(&f, buf, sizeof buf, nullptr), 0);
  // A parsed tenth is the nearest binary step above 0.1, so it never prints back as a plain .1.
  EXPECT_STREQ(buf, "100000000.10000000000000000002");
}

TEST(FreqText, RoomAndNullChecks) {
  // With 20 fractional digits, one integer digit and the point, the text is 22 characters long.
  vlfreq f{1, 0};  // "1.00000000000000000000": 22 characters
  char buf[64];
  int len = -1;
  // 22 bytes leave no room for the terminating NUL. The call is refused and len is reset to 0.
  EXPECT_EQ(scpi_vl_freq2str(&f, buf, 22, &len), -400);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(scpi_vl_freq2str(&f, buf, 23, &len), 0);
  EXPECT_EQ(len, 22);
  // A null value is refused with the same code as a short buffer.
  EXPECT_EQ(scpi_vl_freq2str(nullptr, buf, sizeof buf, &len), -400);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(scpi_vl_freq2str(&f, nullptr, 64, &len), -400);
}

// ---- Doubles, canonical range ------------------------------------------------

struct DoubleCase {
  // Input text. It is a std::string so that long digit runs can be built by concatenation.
  std::string text;
  int result;
  // Expected value, compared with EXPECT_DOUBLE_EQ and read only when result is 0.
  double value;
};

class DoubleParse : public ::testing::TestWithParam<DoubleCase> {};

TEST_P(DoubleParse, ValueOrError) {
  // Copied rather than bound by reference, because the parser needs non-const data().
  DoubleCase c = GetParam();
  double d = -12345;
  EXPECT_EQ(scpi_str2double(c.text.data(), &d), c.result) << GetParam().text;
  if (c.result == 0) {
    EXPECT_DOUBLE_EQ(d, c.value) << GetParam().text;
  } else {
    EXPECT_EQ(d, -12345);
  }
}

// A value above 9.9E37 is out of range. The 29th significant digit still takes part in that check,
// but the 30th is dropped. Exponent underflow gives 0 rather than an error. A trailing space, and
// a space before E, are accepted. A leading space is rejected.
INSTANTIATE_TEST_SUITE_P(
    Table, DoubleParse,
    ::testing::Values(
        DoubleCase{"1.5", 0, 1.5}, DoubleCase{"-2.5E-3", 0, -0.0025}, DoubleCase{"1e3", 0, 1000},
        DoubleCase{"+.5", 0, 0.5}, DoubleCase{"007", 0, 7}, DoubleCase{"0.000", 0, 0},
        DoubleCase{"12 ", 0, 12}, DoubleCase{"1 E2", 0, 100},
        // Range of the canonical string: up to 9.9E37.
        DoubleCase{"9.9E37", 0, 9.9e37}, DoubleCase{"-9.9E37", 0, -9.9e37}, DoubleCase{"99E36", 0, 9.9e37},
        DoubleCase{"9.89999E37", 0, 9.89999e37}, DoubleCase{"1E37", 0, 1e37},
        DoubleCase{"9.95E37", -222, 0}, DoubleCase{"1E38", -222, 0}, DoubleCase{"-1E38", -222, 0},
        DoubleCase{"9.9" + std::string(26, '0') + "1E37", -222, 0},  // 29th digit counts
        DoubleCase{"9.9" + std::string(27, '0') + "1E37", 0, 9.9e37},  // 30th does not
        DoubleCase{"1E99999999999", -222, 0}, DoubleCase{"1E-99999999999", 0, 0},
        DoubleCase{"0E50", 0, 0}, DoubleCase{"1E-50", 0, 0},
        // Malformed.
        DoubleCase{"", -224, 0}, DoubleCase{"   ", -224, 0}, DoubleCase{".", -224, 0},
        DoubleCase{"-", -224, 0}, DoubleCase{"1.5x", -224, 0}, DoubleCase{"0x10", -224, 0},
        DoubleCase{"1 2", -224, 0}, DoubleCase{"1.2E3.5", -224, 0}, DoubleCase{"1e2e3", -224, 0},
        DoubleCase{"1E2E3", -224, 0}, DoubleCase{"1Ex", -224, 0}, DoubleCase{"e5", -224, 0},
        DoubleCase{" 5", -224, 0}));

// scpi_str2stddecstr writes a sign, then the digits with the point shifted by the exponent and the
// unit prefix, so 1.5 kHz becomes +1500.0…. A leading zero is omitted, as in "+.001". The
// remaining places are filled with zeros. The dB units report a kind and a log power: -3 for dBm
// and -6 for dBuV.
TEST(Canonical, PointMovedNotMultiplied) {
  struct {
    const char* text;
    UnitTable* table;
    const char* canonical;
    int kind;
    int logPower;
  } cases[] = {
      {"1.5", nullptr, "+1.50000000000000000000000000000000000000", 0, 0},
      {"0.001", nullptr, "+.00100000000000000000000000000000000000", 0, 0},
      {"-12.5E1", nullptr, "-125.0000000000000000000000000000000000000", 0, 0},
      {"1.5 kHz", &unitFrequency, "+1500.00000000000000000000000000000000000", UNIT_LINEAR, 0},
      {"10 dBm", &unitPower, "+10.000000000000000000000000000000000000000", UNIT_DBW, -3},
      {"3 dBuV", &unitPower, "+3.0000000000000000000000000000000000000000", UNIT_DBV, -6},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    // One byte beyond SCPI_STDSTR_LEN holds the NUL.
    char canonical[SCPI_STDSTR_LEN + 1];
    int kind = -1, logPower = -1;
    ASSERT_EQ(scpi_str2stddecstr(text.data(), canonical, &kind, c.table, &logPower, 0), 0) << c.text;
    std::string expected = c.canonical;
    // The canonical text always fills SCPI_STDSTR_LEN characters, so each short expectation is
    // padded with '0' before the comparison.
    expected.resize(SCPI_STDSTR_LEN, '0');
    EXPECT_EQ(std::string(canonical), expected) << c.text;
    EXPECT_EQ(kind, c.kind) << c.text;
    EXPECT_EQ(logPower, c.logPower) << c.text;
  }
}

// ---- Integers and booleans ---------------------------------------------------

TEST(IntParse, RoundingSaturationAndErrors) {
  struct {
    const char* text;
    int result;
    int value;
  } cases[] = {
      {"2.5", 0, 3},         {"-2.5", 0, -3},        {"2.4", 0, 2},     {"-2.4", 0, -2},
      {"0.5", 0, 1},         {"-0.5", 0, -1},        {"0.49", 0, 0},    {"1E3", 0, 1000},
      {"2147483647", 0, INT_MAX}, {"-2147483648", 0, INT_MIN}, {"2147483647.5", 0, INT_MAX},
      {"2147483648", 0, INT_MAX}, {"-2147483649", 0, INT_MIN}, {"1E20", 0, INT_MAX},
      {"abc", -224, 0},      {"12.5.1", -224, 0},    {"", -224, 0},     {"1E38", -222, 0},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    int v = -77;
    EXPECT_EQ(scpi_str2int(text.data(), &v), c.result) << c.text;
    // On error the sentinel -77 must survive.
    EXPECT_EQ(v, c.result ? -77 : c.value) << c.text;
  }
}

// Halves round up. Any negative value, even -0.6, gives 0. Values past UINT_MAX saturate.
TEST(UintParse, HalfUpNegativeIsZero) {
  struct {
    const char* text;
    int result;
    unsigned value;
  } cases[] = {
      {"2.5", 0, 3}, {"2.4", 0, 2}, {"-5", 0, 0}, {"-0.6", 0, 0}, {"4294967295", 0, UINT_MAX},
      {"4294967296", 0, UINT_MAX}, {"1E2", 0, 100}, {"x", -224, 0},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    unsigned v = 77;
    EXPECT_EQ(scpi_str2uint(text.data(), &v), c.result) << c.text;
    EXPECT_EQ(v, c.result ? 77u : c.value) << c.text;
  }
}

// ON and OFF match in any case, with trailing space allowed. A number is rounded half up and any
// nonzero result means 1, so 0.4 gives 0 and 0.5 gives 1. Partial or longer words are rejected.
TEST(BoolParse, WordsAndNumbers) {
  struct {
    const char* text;
    int result;
    int value;
  } cases[] = {
      {"ON", 0, 1}, {"on ", 0, 1}, {"OFF", 0, 0}, {"off", 0, 0}, {"2", 0, 1},
      {"0", 0, 0},  {"0.4", 0, 0}, {"0.5", 0, 1}, {"ONE", -224, 0}, {"OF", -224, 0},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    int v = 77;
    EXPECT_EQ(scpi_str2bool(text.data(), &v), c.result) << c.text;
    EXPECT_EQ(v, c.result ? 77 : c.value) << c.text;
  }
}

TEST(FloatParse, Value) {
  std::string text = "0.1";
  float f = 0;
  ASSERT_EQ(scpi_str2float(text.data(), &f), 0);
  // Compared exactly, so the parse must land on the same float as the literal 0.1f.
  EXPECT_EQ(f, 0.1f);
}

// ---- Times, angles, ratios ---------------------------------------------------

TEST(UnitParse, TimeAngleRatio) {
  struct {
    // A shared signature lets one table drive the time, angle and ratio parsers.
    int (*parse)(char*, double*);
    const char* text;
    int result;
    double value;
  } cases[] = {
      {scpi_str2vl_time, "1 ms", 0, 1e-3},   {scpi_str2vl_time, "1 MS", 0, 1e-3},  // milli, not mega
      {scpi_str2vl_time, "5ns", 0, 5e-9},    {scpi_str2vl_time, "2 US", 0, 2e-6},
      {scpi_str2vl_time, "3 fs", 0, 3e-15},  {scpi_str2vl_time, "4 ps", 0, 4e-12},
      {scpi_str2vl_time, "1.5", 0, 1.5},     {scpi_str2vl_time, "1.5 S", 0, 1.5},
      {scpi_str2vl_time, "1 min", -131, 0},  {scpi_str2vl_angle, "180 deg", 0, kPi},
      {scpi_str2vl_angle, "90DEG", 0, kPi / 2}, {scpi_str2vl_angle, "1 rad", 0, 1},
      {scpi_str2vl_angle, "2", 0, 2},        {scpi_str2vl_angle, "1 grad", -131, 0},
      {scpi_str2ratio, "5 PCT", 0, 0.05},    {scpi_str2ratio, "3 ppm", 0, 3e-6},
      {scpi_str2ratio, "0.5", 0, 0.5},       {scpi_str2ratio, "1 dB", -131, 0},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    double v = -99;
    EXPECT_EQ(c.parse(text.data(), &v), c.result) << c.text;
    if (c.result == 0) {
      // The tolerance is relative, because the degree results pass through a multiplication by
      // pi/180.
      EXPECT_NEAR(v, c.value, std::fabs(c.value) * 1e-15) << c.text;
    }
  }
  std::string text = "1 rad";
  // A null output pointer gives -200 even for valid text.
  EXPECT_EQ(scpi_str2vl_angle(text.data(), nullptr), -200);
}

// ---- Power -------------------------------------------------------------------

TEST(PowerParse, UnitsToDbm) {
  struct {
    const char* text;
    int flags;
    int result;
    // Expected level in dBm.
    double dBm;
  } cases[] = {
      {"0.5 mW", 0, 0, -3.0103},    {"107 dBuV", 0, 0, 0.0103},  {"-10 dBmW", 0, 0, -10},
      {"-10 DM", 0, 0, -10},        {"-10 dbm", 0, 0, -10},      {"-10", 0, 0, -10},
      {"1 W", 0, 0, 30},            {"1 MW", 0, 0, 0},  // milliwatt: case is ignored
      {"1 V", 0, 0, 13.0103},       {"1 A", 0, 0, 46.9897},      {"2 uA", 0, 0, -66.9897},
      {"0 dBW", 0, 0, 30},          {"0 dB", 0, 0, 30},          {"0 dBuW", 0, 0, -30},
      {"0 dBV", 0, 0, 13.0103},     {"0 dBmV", 0, 0, -46.9897},  {"0 dBA", 0, 0, 46.9897},
      {"0 dBuA", 0, 0, -73.0103},   {"-1 W", 0, -222, 0},        {"0 W", 0, -222, 0},
      {"1 dBx", 0, -131, 0},        {"1..2", 0, -224, 0},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    // Sentinel that the error branch checks stays unchanged.
    vlpow p = 1234;
    EXPECT_EQ(scpi_str2vl_pow(text.data(), &p, c.flags), c.result) << c.text;
    if (c.result == 0) {
      EXPECT_NEAR(p, c.dBm, 1e-3) << c.text;
    } else {
      EXPECT_EQ(p, 1234) << c.text;
    }
  }
}

TEST(PowerUnit, SelectionRules) {
  // Either a buffer or a pointer out-parameter can receive the unit name. Here only the buffer is
  // given.
  char name[8] = {};
  EXPECT_EQ(scpi_unit_getPowerUnit(name, nullptr), 0);
  EXPECT_STREQ(name, "dBmW");

  // Linear milli and micro units, and unknown names, are refused with -131, and the selection
  // stays at dBmW.
  for (const char* refused : {"mW", "uW", "mV", "uV", "mA", "uA", "xyz"}) EXPECT_EQ(scpi_unit_setPowerUnit(refused), -131) << refused;
  EXPECT_STREQ((scpi_unit_getPowerUnit(name, nullptr), name), "dBmW");

  EXPECT_EQ(scpi_unit_setPowerUnit("dBm"), 0);  // alias selects its entry
  EXPECT_STREQ((scpi_unit_getPowerUnit(name, nullptr), name), "dBmW");
  EXPECT_EQ(scpi_unit_setPowerUnit("W"), 0);
  const char* pointer = nullptr;
  scpi_unit_getPowerUnit(nullptr, &pointer);
  EXPECT_STREQ(pointer, "W");
  EXPECT_EQ(scpi_unit_setPowerUnit("DBUV"), 0);
  EXPECT_STREQ((scpi_unit_getPowerUnit(name, nullptr), name), "dBuV");
  // An empty name keeps the current unit rather than resetting it.
  EXPECT_EQ(scpi_unit_setPowerUnit(""), 0);  // keeps the current unit
  EXPECT_STREQ((scpi_unit_getPowerUnit(name, nullptr), name), "dBuV");
}

// With dBuV selected, a bare number is read in dBuV and answers are written in dBuV. Because the
// unit stays selected, later tests see it.
TEST(PowerUnit, SelectedUnitAppliesToParseAndAnswer) {
  ASSERT_EQ(scpi_unit_setPowerUnit("dBuV"), 0);
  std::string text = "107";
  vlpow p = 0;
  ASSERT_EQ(scpi_str2vl_pow(text.data(), &p, 0), 0);
  EXPECT_NEAR(p, 0.0103, 1e-3);
  text = "107";
  // SCPI_UNIT_NO_SELECTED ignores the selected unit and reads the number as dBm.
  ASSERT_EQ(scpi_str2vl_pow(text.data(), &p, SCPI_UNIT_NO_SELECTED), 0);  // front panel: always dBm
  EXPECT_NEAR(p, 107, 1e-4);

  char buf[32];
  int len = 0;
  vlpow zero = 0;
  ASSERT_EQ(scpi_vl_pow2str(&zero, buf, sizeof buf, &len), 0);
  // 0 dBm converts to 106.9897 dBuV, written with six decimals.
  EXPECT_STREQ(buf, "106.989700");
  ASSERT_EQ(scpi_vl_pow2strf(&zero, buf, sizeof buf, &len, 13), 0);  // dBm as is, two digits
  EXPECT_STREQ(buf, "0.00");
  // A null value still succeeds and writes "0".
  ASSERT_EQ(scpi_vl_pow2str(nullptr, buf, sizeof buf, &len), 0);
  EXPECT_STREQ(buf, "0");

  ASSERT_EQ(scpi_unit_setPowerUnit("W"), 0);
  vlpow thirty = 30;
  // 30 dBm is 1 W, printed with two decimals.
  ASSERT_EQ(scpi_vl_pow2strf(&thirty, buf, sizeof buf, &len, SCPI_FMT_POW_2DIGITS), 0);
  EXPECT_STREQ(buf, "1.00");
}

// scpi_vl_pow_unit_dev2user converts a device level in dBm into the selected unit. For example, 0
// dBm in dBuA is 0 - (46.9897 - 120) = 73.0103.
TEST(PowerUnit, DeviceToUserConversions) {
  struct {
    const char* unit;
    float dBm;
    double user;
  } cases[] = {
      {"dBmW", -10, -10}, {"dBW", 0, -30}, {"dBuW", 0, 30}, {"W", 30, 1}, {"V", 13.0103f, 1},
      {"A", 46.9897f, 1}, {"dBV", 0, -13.0103}, {"dBmV", 0, 46.9897}, {"dBA", 0, -46.9897}, {"dBuA", 0, 73.0103},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(scpi_unit_setPowerUnit(c.unit), 0) << c.unit;
    vlpow out = 0;
    EXPECT_EQ(scpi_vl_pow_unit_dev2user(c.dBm, &out), 0) << c.unit;
    EXPECT_NEAR(out, c.user, 1e-4) << c.unit;
  }
  ASSERT_EQ(scpi_unit_setPowerUnit("W"), 0);
  vlpow out = 0;
  // FLT_MAX dBm in watts exceeds the range and gives -222.
  EXPECT_EQ(scpi_vl_pow_unit_dev2user(FLT_MAX, &out), -222);
}

// ---- Formatters and strings --------------------------------------------------

TEST(Formatters, TextsAndRoom) {
  // Fixed format writes nine decimals. Format 0 writes six-digit scientific notation.
  // scpi_double2str writes the fixed form, which for 1.5 is 11 characters.
  char buf[64];
  int len = -1;
  EXPECT_EQ(scpi_double2strf(1.5, buf, sizeof buf, &len, SCPI_FMT_FIXED), 0);
  EXPECT_STREQ(buf, "1.500000000");
  EXPECT_EQ(scpi_double2strf(1.5, buf, sizeof buf, &len, 0), 0);
  EXPECT_STREQ(buf, "1.500000E+00");
  // An answer needing exactly the room does not fit.
  EXPECT_EQ(scpi_double2str(1.5, buf, 11, &len), -400);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(scpi_double2str(1.5, buf, 12, &len), 0);
  EXPECT_EQ(len, 11);
  EXPECT_EQ(scpi_double2str(1.5, buf, 11, nullptr), -400);  // no length place
  EXPECT_EQ(scpi_float2str(0.5f, buf, sizeof buf, &len), 0);
  EXPECT_STREQ(buf, "0.500000000");

  double t = 1e-3;
  EXPECT_EQ(scpi_vl_time2str(&t, buf, sizeof buf, &len), 0);
  EXPECT_STREQ(buf, "1.000000E-03");
  EXPECT_EQ(scpi_vl_time2strf(&t, buf, sizeof buf, &len, SCPI_FMT_FIXED), 0);
  EXPECT_STREQ(buf, "0.001000000");
  // Time formatting of a null value succeeds with "0.0", while angle formatting of a null value
  // returns -400.
  EXPECT_EQ(scpi_vl_time2str(nullptr, buf, sizeof buf, &len), 0);
  EXPECT_STREQ(buf, "0.0");
  double a = 0.25;
  EXPECT_EQ(scpi_vl_angle2str(&a, buf, sizeof buf, &len), 0);
  EXPECT_STREQ(buf, "0.250000000");
  EXPECT_EQ(scpi_vl_angle2strf(&a, buf, sizeof buf, &len, 0), 0);
  EXPECT_STREQ(buf, "2.500000E-01");
  EXPECT_EQ(scpi_vl_angle2str(nullptr, buf, sizeof buf, &len), -400);
  EXPECT_EQ(len, 0);

  EXPECT_EQ(scpi_int2str(-5, buf, sizeof buf, &len), 0);
  EXPECT_STREQ(buf, "-5");
  EXPECT_EQ(scpi_bool2str(1, buf, sizeof buf, &len), 0);
  EXPECT_STREQ(buf, "1");
  EXPECT_EQ(scpi_uint2str(UINT_MAX, buf, sizeof buf, &len), 0);
  EXPECT_STREQ(buf, "4294967295");
  EXPECT_EQ(scpi_buffer2str("abc", buf, sizeof buf, &len), 0);
  EXPECT_STREQ(buf, "abc");
  // The text is written inside double quotes, so "abc" needs 5 characters plus the NUL, and a
  // buffer of 5 is refused.
  EXPECT_EQ(scpi_chararray2str("abc", buf, sizeof buf, &len), 0);
  EXPECT_STREQ(buf, "\"abc\"");
  EXPECT_EQ(len, 5);
  EXPECT_EQ(scpi_chararray2str("abc", buf, 5, &len), -400);
  EXPECT_EQ(len, 0);
}

// Elements are joined with ", " in the chosen format. The buffer limit applies to the whole
// answer.
TEST(Formatters, DoubleArrayHeldToRoom) {
  const double values[] = {1, 2, 3};
  const char* text = "1.000000000, 2.000000000, 3.000000000";
  char buf[64];
  int len = -1;
  ASSERT_EQ(scpi_doubleArray2strf(3, values, buf, sizeof buf, &len, SCPI_FMT_FIXED), 0);
  EXPECT_STREQ(buf, text);
  EXPECT_EQ(len, static_cast<int>(strlen(text)));
  ASSERT_EQ(scpi_doubleArray2strf(2, values, buf, sizeof buf, &len, 0), 0);
  EXPECT_STREQ(buf, "1.000000E+00, 2.000000E+00");
  // Room for all but the terminating NUL: refused as a whole.
  char small[64];
  // Every byte is filled with 'x' so that any write past the stated room can be detected.
  memset(small, 'x', sizeof small);
  EXPECT_EQ(scpi_doubleArray2strf(3, values, small, static_cast<int>(strlen(text)), &len, SCPI_FMT_FIXED), -400);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(small[strlen(text)], 'x') << "wrote past the room";
  // A count of zero succeeds with an empty answer.
  EXPECT_EQ(scpi_doubleArray2strf(0, values, buf, sizeof buf, &len, 1), 0);
  EXPECT_EQ(len, 0);
}

// Spaces around the quotes are allowed and "" gives an empty string. Only the outer pair of quotes
// is removed, so an inner quote stays. A missing closing quote, or no quotes at all, gives -224.
TEST(CharArray, QuotedText) {
  struct {
    const char* text;
    int result;
    const char* value;
  } cases[] = {
      {"\"abc\"", 0, "abc"}, {"  \"a,b\"  ", 0, "a,b"}, {"\"\"", 0, ""}, {"\"a\"b\"", 0, "a\"b"},
      {"\"abc", -224, nullptr}, {"abc", -224, nullptr}, {"", -224, nullptr},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    char* out = nullptr;
    EXPECT_EQ(scpi_str2chararray(text.data(), &out), c.result) << c.text;
    if (c.result == 0) {
      EXPECT_STREQ(out, c.value);
    }
  }
}

// scpi_parseSuffix resolves an alias to its table entry, such as GH to GHz or dm to dBmW, and cuts
// the text where the suffix starts, keeping the space before it. With no suffix it returns the
// table's default entry: Hz for frequency and an empty name for ratio.
TEST(Suffix, ParseCutsAndResolvesAliases) {
  struct {
    UnitTable* table;
    const char* text;
    int flags;
    int result;
    const char* entry;
    const char* rest;
  } cases[] = {
      {&unitFrequency, "1 GH ", 0, 0, "GHz", "1 "},  {&unitPower, "5 dm", 0, 0, "dBmW", "5 "},
      {&unitPower, "5 DB", 0, 0, "dBW", "5 "},       {&unitFrequency, "7", 0, 0, "Hz", "7"},
      {&unitFrequency, "7 a/b", 0, -131, nullptr, nullptr},
      {&unitRatio, "7", 0, 0, "", "7"},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    const UnitEntry* e = nullptr;
    EXPECT_EQ(scpi_parseSuffix(text.data(), c.table, c.flags, &e), c.result) << c.text;
    if (c.result) continue;
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->name, c.entry) << c.text;
    EXPECT_STREQ(text.c_str(), c.rest) << c.text;
  }
  // The match ignores case but needs the whole name, so the alias MH does not match MHz here.
  EXPECT_TRUE(scpi_isSuffix("mhz", "MHz"));
  EXPECT_FALSE(scpi_isSuffix("MH", "MHz"));
}

}  // namespace
