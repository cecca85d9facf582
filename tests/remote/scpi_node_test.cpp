/*
 * Exercises the scpi_node handlers, each taking an error pointer, the unit's kind, the parameter
 * text, an answer buffer with its size and a length pointer, plus a device and its getter, limit
 * and setter entries. Every entry here reads or records the shared Fake instance, so the tests
 * check what a setter received or what a query answered. The run helper copies the parameters into
 * writable storage, calls the handler and checks that any reported length equals the answer's
 * length. Device_* entries stand for table entries that were never registered, which the handlers
 * answer with -113 or treat as missing limits. The last group drives scpi_node_status_registers on
 * a fresh register set and a zeroed link.
 */
#include "remote/scpi_node.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "remote/scpi_analyse.h"

namespace {

// ---- A fake device: limits and the last value a setter received -----------
struct Fake {
  // dSet starts as NaN, so a test can tell that no setter ran.
  double dValue = 2.5, dMin = 0, dMax = 10, dSet = NAN;
  // iSet and uSet start at 12345 as a value no case sets.
  int iValue = -7, iMin = -100, iMax = 100, iSet = 12345;
  unsigned uValue = 42, uMin = 5, uMax = 1000, uSet = 12345;
  float fValue = 0.25f, fMin = -1, fMax = 1, fSet = NAN;
  // lastIndex records the index passed to indexed entries; every setter returns setResult as its
  // error; setCalls and minCalls show whether the setter and the minimum were reached.
  int lastIndex = -1, setResult = 0, setCalls = 0, minCalls = 0;
  double time = 1e-3, timeMin = 1e-6, timeMax = 10;
  double angle = 1.5, angleMin = -3, angleMax = 3;
  // A vlfreq is whole hertz and a 64-bit binary fraction, so 12.5 Hz is {12, 1 << 63}.
  vlfreq freq{1000000000, 0}, freqMin{10, 0}, freqMax{20000000000, 0};
  vlpow pow = -10, powMin = -30, powMax = 20;
  double tSet = NAN;
  // whole -1 marks "frequency setter not called".
  vlfreq fqSet{-1, 0};
  vlpow pSet = NAN;
  int flag = 1, enables = 0, disables = 0;
  std::string text = "hello", textSet;
  // textLength -1 marks "text setter not called"; getS returns getterResult.
  int textLength = -1, getterResult = 0;
};
Fake fake;
// The entries ignore their Device argument and use fake directly.
Device* const dev = reinterpret_cast<Device*>(&fake);

double getD(Device*) { return fake.dValue; }
// Counts calls, so a test can prove the minimum was never read.
double minD(Device*) { return ++fake.minCalls, fake.dMin; }
double maxD(Device*) { return fake.dMax; }
int setD(Device*, double v) { return fake.setCalls++, fake.dSet = v, fake.setResult; }
double getDI(Device*, int i) { return fake.lastIndex = i, fake.dValue; }
double minDI(Device*, int i) { return fake.lastIndex = i, fake.dMin; }
double maxDI(Device*, int i) { return fake.lastIndex = i, fake.dMax; }
int setDI(Device*, int i, double v) { return fake.lastIndex = i, fake.dSet = v, fake.setResult; }
float getF(Device*) { return fake.fValue; }
float minF(Device*) { return fake.fMin; }
float maxF(Device*) { return fake.fMax; }
int setF(Device*, float v) { return fake.fSet = v, fake.setResult; }
float getFI(Device*, int i) { return fake.lastIndex = i, fake.fValue; }
float minFI(Device*, int) { return fake.fMin; }
float maxFI(Device*, int) { return fake.fMax; }
int setFI(Device*, int i, float v) { return fake.lastIndex = i, fake.fSet = v, fake.setResult; }
int getI(Device*) { return fake.iValue; }
int minI(Device*) { return fake.iMin; }
int maxI(Device*) { return fake.iMax; }
int setI(Device*, int v) { return fake.iSet = v, fake.setResult; }
uint32_t getU(Device*) { return fake.uValue; }
uint32_t minU(Device*) { return fake.uMin; }
uint32_t maxU(Device*) { return fake.uMax; }
int setU(Device*, uint32_t v) { return fake.uSet = v, fake.setResult; }
uint32_t getUI(Device*, int i) { return fake.lastIndex = i, fake.uValue; }
uint32_t minUI(Device*, int) { return fake.uMin; }
uint32_t maxUI(Device*, int) { return fake.uMax; }
int setUI(Device*, int i, uint32_t v) { return fake.lastIndex = i, fake.uSet = v, fake.setResult; }

// ---- Calling a handler ------------------------------------------------------
struct Call {
  // Starts at -113 like a handler's caller, so a handler that touches nothing reports an undefined
  // header; length -1 means no length was written.
  int error = -113;
  std::string answer;
  int length = -1;
};

// The parameters are copied into a vector because handlers take a writable char*; size is what the
// handler is told, not the 2048 bytes it really has, so a small size tests a full answer buffer.
template <class Handler>
Call run(int kind, const char* parameters, Handler handler, int size = 128) {
  Call c;
  std::vector<char> text(parameters, parameters + strlen(parameters) + 1);
  char answer[2048] = "";
  handler(&c.error, kind, text.data(), answer, size, &c.length);
  c.answer = answer;
  // Only when a length was written must it match the text actually in the answer.
  if (c.length >= 0) {
    EXPECT_EQ(c.length, static_cast<int>(c.answer.size()));
  }
  return c;
}

// Shorthands for the two kinds most tests use.
constexpr int Q = SCPI_KIND_QUERY;
constexpr int S = SCPI_KIND_SETTING;

// Binds the entries so the result has the six-argument form run calls.
auto dbl(double (*g)(Device*), double (*mn)(Device*), double (*mx)(Device*), int (*s)(Device*, double)) {
  return [=](int* e, int k, char* t, char* a, int z, int* l) { scpi_node_double(e, k, t, a, z, l, dev, g, mn, mx, s); };
}

// ---- Double: the family's reference member ---------------------------------
TEST(NodeDouble, Queries) {
  auto h = dbl(getD, minD, maxD, setD);
  const struct {
    const char* parameters;
    int error;
    const char* answer;
  } cases[] = {
      {"", 0, "2.500000000"},
      {"MIN", 0, "0.000000000"},
      {"minimum", 0, "0.000000000"},
      {"MAXimum  ", 0, "10.000000000"},
      {"5", -113, ""},       // any other parameter
      {"MINI", -113, ""},
      {"MIN,MAX", -108, ""}, // counted before the words are looked at
  };
  // "MIN,MAX" gives -108 because the parameters are counted before any word is matched; "5" and
  // "MINI" match no word and give -113.
  for (const auto& c : cases) {
    const Call r = run(Q, c.parameters, h);
    EXPECT_EQ(r.error, c.error) << c.parameters;
    EXPECT_EQ(r.answer, c.answer) << c.parameters;
  }
}

TEST(NodeDouble, QueryWithUnregisteredEntriesLeavesUndefinedHeader) {
  // Table entries as they start: unregistered default, and a null entry.
  auto h = dbl(Device_getLfgAmplitude, Device_getAlcControllerSensitivity, Device_getLfgAmplitude, setD);
  for (const char* p : {"", "MIN", "MAX"}) {
    const Call r = run(Q, p, h);
    EXPECT_EQ(r.error, -113) << p;
    EXPECT_EQ(r.answer, "") << p;
  }
  // The registered-entry answer does not fit: -400 with length 0.
  const Call r = run(Q, "", dbl(getD, minD, maxD, setD), 5);
  EXPECT_EQ(r.error, -400);
  EXPECT_EQ(r.length, 0);
}

TEST(NodeDouble, SettingsAreLimitedSilently) {
  auto h = dbl(getD, minD, maxD, setD);
  const struct {
    const char* parameters;
    int error;
    double set;
  } cases[] = {
      {"1E37", 0, 10}, {"-4", 0, 0}, {"7.25", 0, 7.25}, {"MIN", 0, 0}, {"max", 0, 10},
      {"1E38", -222, NAN},  // refused by the conversion
      {"abc", -224, NAN},   {"", -109, NAN}, {"1,2", -108, NAN},
  };
  for (const auto& c : cases) {
    // Reset before each case, so a case that must not reach the setter shows NaN.
    fake.dSet = NAN;
    const Call r = run(S, c.parameters, h);
    EXPECT_EQ(r.error, c.error) << c.parameters;
    if (std::isnan(c.set)) {
      EXPECT_TRUE(std::isnan(fake.dSet)) << c.parameters;
    } else {
      EXPECT_EQ(fake.dSet, c.set) << c.parameters;
    }
    EXPECT_EQ(r.answer, "");
  }
}

// Unregistered limit entries mean no limiting at all, so -1E30 reaches the setter unchanged.
TEST(NodeDouble, SettingWithoutLimitEntriesPassesAnyFiniteValue) {
  auto h = dbl(getD, Device_getLfgAmplitude, Device_getAlcControllerSensitivity, setD);
  EXPECT_EQ(run(S, "-1E30", h).error, 0);
  EXPECT_EQ(fake.dSet, -1e30);
  // MIN without a registered minimum is no number.
  EXPECT_EQ(run(S, "MIN", h).error, -224);
}

TEST(NodeDouble, SetterResultIsTheErrorAndUnregisteredSetterDoesNothing) {
  fake.setResult = -241;
  EXPECT_EQ(run(S, "3", dbl(getD, minD, maxD, setD)).error, -241);
  fake.setResult = 0;
  fake.setCalls = 0;
  fake.minCalls = 0;
  // An unregistered setter gives -113 before any limit is read: neither the setter nor the minimum
  // is called.
  const Call r = run(S, "3", dbl(getD, minD, maxD, Device_setLfgAmplitude));
  EXPECT_EQ(r.error, -113);
  EXPECT_EQ(fake.setCalls, 0);
  EXPECT_EQ(fake.minCalls, 0);
  // Other kinds do nothing.
  const Call other = run(SCPI_KIND_MORE, "3", dbl(getD, minD, maxD, setD));
  EXPECT_EQ(other.error, -113);
  EXPECT_EQ(fake.setCalls, 0);
}

// ---- The other by-value members: limits, words, index, answer form ---------
TEST(NodeValues, EveryMemberLimitsParsesAndAnswers) {
  fake.lastIndex = -1;
  auto idbl = [](int* e, int k, char* t, char* a, int z, int* l) {
    scpi_node_index_double(e, k, t, a, z, l, dev, 3, getDI, minDI, maxDI, setDI);
  };
  auto unit = [](int* e, int k, char* t, char* a, int z, int* l) {
    scpi_node_dblunit(e, k, t, a, z, l, dev, &unitFrequency, getD, minD, maxD, setD);
  };
  auto flt = [](int* e, int k, char* t, char* a, int z, int* l) {
    scpi_node_float(e, k, t, a, z, l, dev, getF, minF, maxF, setF);
  };
  auto iflt = [](int* e, int k, char* t, char* a, int z, int* l) {
    scpi_node_index_float(e, k, t, a, z, l, dev, 4, getFI, minFI, maxFI, setFI);
  };
  auto i32 = [](int* e, int k, char* t, char* a, int z, int* l) {
    scpi_node_int32(e, k, t, a, z, l, dev, getI, minI, maxI, setI);
  };
  auto in = [](int* e, int k, char* t, char* a, int z, int* l) {
    scpi_node_int(e, k, t, a, z, l, dev, getI, minI, maxI, setI);
  };
  auto u32 = [](int* e, int k, char* t, char* a, int z, int* l) {
    scpi_node_uint32(e, k, t, a, z, l, dev, getU, minU, maxU, setU);
  };
  auto iu32 = [](int* e, int k, char* t, char* a, int z, int* l) {
    scpi_node_index_uint32(e, k, t, a, z, l, dev, 6, getUI, minUI, maxUI, setUI);
  };

  EXPECT_EQ(run(Q, "", idbl).answer, "2.500000000");
  EXPECT_EQ(fake.lastIndex, 3);
  EXPECT_EQ(run(S, "11", idbl).error, 0);
  EXPECT_EQ(fake.dSet, 10);

  // 2 kHz is 2000 and limited to dMax 10; 0.005 kHz is 5 and passes; an unknown unit gives -131.
  EXPECT_EQ(run(S, "2 kHz", unit).error, 0);
  EXPECT_EQ(fake.dSet, 10);  // 2000 Hz, limited
  EXPECT_EQ(run(S, "0.005 kHz", unit).error, 0);
  EXPECT_DOUBLE_EQ(fake.dSet, 5);
  EXPECT_EQ(run(S, "5 parsec", unit).error, -131);

  EXPECT_EQ(run(Q, "", flt).answer, "0.250000000");
  EXPECT_EQ(run(Q, "MIN", flt).answer, "-1.000000000");
  EXPECT_EQ(run(S, "-7", flt).error, 0);
  EXPECT_EQ(fake.fSet, -1.0f);
  EXPECT_EQ(run(S, "0.5", iflt).error, 0);
  EXPECT_EQ(fake.fSet, 0.5f);
  EXPECT_EQ(fake.lastIndex, 4);
  // 1E30 as a float setting is limited to fMax 1.
  EXPECT_EQ(run(S, "1E30", iflt).error, 0);
  EXPECT_EQ(fake.fSet, 1.0f);

  EXPECT_EQ(run(Q, "", i32).answer, "-7");
  EXPECT_EQ(run(Q, "MAX", in).answer, "100");
  EXPECT_EQ(run(S, "-101", i32).error, 0);
  EXPECT_EQ(fake.iSet, -100);
  // 99.6 rounds to 100, the maximum, rather than truncating to 99.
  EXPECT_EQ(run(S, "99.6", in).error, 0);
  EXPECT_EQ(fake.iSet, 100);

  // 4000000000 is above the int32 range and must still answer as an unsigned number.
  fake.uValue = 4000000000u;
  EXPECT_EQ(run(Q, "", u32).answer, "4000000000");
  EXPECT_EQ(run(S, "2", u32).error, 0);
  // 2 is below uMin 5, so 5 is set.
  EXPECT_EQ(fake.uSet, 5u);
  EXPECT_EQ(run(S, "MAX", iu32).error, 0);
  EXPECT_EQ(fake.uSet, 1000u);
  EXPECT_EQ(fake.lastIndex, 6);
}

TEST(NodeValues, UnsignedWithoutLimitsTakesNegativeAsZero) {
  auto h = [](int* e, int k, char* t, char* a, int z, int* l) {
    // The same unregistered entry serves as both limits: a negative value becomes 0 and the full
    // uint32 range passes.
    scpi_node_uint32(e, k, t, a, z, l, dev, getU, Device_getCounterMinimum, Device_getCounterMinimum, setU);
  };
  EXPECT_EQ(run(S, "-5", h).error, 0);
  EXPECT_EQ(fake.uSet, 0u);
  EXPECT_EQ(run(S, "4294967295", h).error, 0);
  EXPECT_EQ(fake.uSet, 4294967295u);
}

// ---- Members passing pointers ----------------------------------------------
vlfreq* getFq(Device*) { return &fake.freq; }
vlfreq* minFq(Device*) { return &fake.freqMin; }
vlfreq* maxFq(Device*) { return &fake.freqMax; }
vlfreq* nullFq(Device*) { return nullptr; }
int setFq(Device*, const vlfreq* v) { return fake.fqSet = *v, fake.setResult; }
// A computing getter: both limits come back in one shared slot.
vlfreq sharedSlot;
vlfreq* minShared(Device*) { return sharedSlot = fake.freqMin, &sharedSlot; }
vlfreq* maxShared(Device*) { return sharedSlot = fake.freqMax, &sharedSlot; }

// The entries are template arguments, so each instantiation is a plain function run can call.
template <auto G, auto Mn, auto Mx, auto St>
void freqNode(int* e, int k, char* t, char* a, int z, int* l) {
  scpi_node_freq(e, k, t, a, z, l, dev, G, Mn, Mx, St);
}

TEST(NodeFreq, ExactAnswersAndLimits) {
  auto h = freqNode<getFq, minFq, maxFq, setFq>;
  // Frequencies answer exactly, with 20 fraction digits.
  EXPECT_EQ(run(Q, "MAX", h).answer, "20000000000.00000000000000000000");
  EXPECT_EQ(run(Q, "", h).answer, "1000000000.00000000000000000000");
  EXPECT_EQ(run(Q, "5", h).error, -113);
  const struct {
    const char* parameters;
    int64_t whole;
  } cases[] = {{"1.5 GHz", 1500000000}, {"3", 10}, {"25GHz", 20000000000}, {"MIN", 10}};
  for (const auto& c : cases) {
    EXPECT_EQ(run(S, c.parameters, h).error, 0) << c.parameters;
    EXPECT_EQ(fake.fqSet.whole, c.whole) << c.parameters;
    EXPECT_EQ(fake.fqSet.frac, 0u) << c.parameters;
  }
  // Exact: a fraction of a hertz survives.
  EXPECT_EQ(run(S, "12.5", h).error, 0);
  EXPECT_EQ(fake.fqSet.whole, 12);
  EXPECT_EQ(fake.fqSet.frac, 1ull << 63);
}

TEST(NodeFreq, LimitsFromOneSharedSlotAreBothKept) {
  auto h = freqNode<getFq, minShared, maxShared, setFq>;
  EXPECT_EQ(run(S, "3", h).error, 0);
  EXPECT_EQ(fake.fqSet.whole, 10);
  EXPECT_EQ(run(S, "1 GHz", h).error, 0);
  EXPECT_EQ(fake.fqSet.whole, 1000000000);
}

TEST(NodeFreq, NullPointersCountAsUnregisteredOrFailTheAnswer) {
  // Null limit pointers count as unregistered, so a MIN query gives -113 and settings are not
  // limited; a null value from the getter fails the plain query with -400.
  auto h = freqNode<nullFq, nullFq, nullFq, setFq>;
  EXPECT_EQ(run(Q, "MIN", h).error, -113);
  EXPECT_EQ(run(Q, "", h).error, -400);  // null value from the getter
  // No limits at all.
  EXPECT_EQ(run(S, "9000 GHz", h).error, 0);
  EXPECT_EQ(fake.fqSet.whole, 9000000000000);
  EXPECT_EQ(run(S, "5", h).error, 0);
  EXPECT_EQ(fake.fqSet.whole, 5);
  // MIN with no minimum fails with a negative error and leaves the previous 5 Hz in place.
  EXPECT_LT(run(S, "MIN", h).error, 0);
  EXPECT_EQ(fake.fqSet.whole, 5);
}

double* getT(Device*) { return &fake.time; }
double* minT(Device*) { return &fake.timeMin; }
double* maxT(Device*) { return &fake.timeMax; }
double* nullT(Device*) { return nullptr; }
int setT(Device*, const double* v) { return fake.tSet = *v, fake.setResult; }
double* getA(Device*) { return &fake.angle; }
double* minA(Device*) { return &fake.angleMin; }
double* maxA(Device*) { return &fake.angleMax; }

TEST(NodeTimeAngle, TimeIsLimitedAngleOnlyAnswersItsLimits) {
  auto t = [](int* e, int k, char* x, char* a, int z, int* l) {
    scpi_node_time(e, k, x, a, z, l, dev, getT, minT, maxT, setT);
  };
  auto tNull = [](int* e, int k, char* x, char* a, int z, int* l) {
    // A null getter and an unregistered minimum: the query answers "0.0", and settings have no
    // floor but keep the 10 s ceiling.
    scpi_node_time(e, k, x, a, z, l, dev, nullT, Device_getCounterTimeout, maxT, setT);
  };
  auto an = [](int* e, int k, char* x, char* a, int z, int* l) {
    scpi_node_angle(e, k, x, a, z, l, dev, getA, minA, maxA, setT);
  };
  EXPECT_EQ(run(Q, "", t).answer, "1.000000E-03");
  EXPECT_EQ(run(Q, "", tNull).answer, "0.0");
  EXPECT_EQ(run(S, "5 ms", t).error, 0);
  EXPECT_DOUBLE_EQ(fake.tSet, 5e-3);
  // 1 ns is raised to the 1e-6 minimum; 11 is lowered to the 10 maximum.
  EXPECT_EQ(run(S, "1 ns", t).error, 0);
  EXPECT_EQ(fake.tSet, 1e-6);
  EXPECT_EQ(run(S, "11", t).error, 0);
  EXPECT_EQ(fake.tSet, 10);
  EXPECT_EQ(run(S, "1 ns", tNull).error, 0);  // unregistered minimum: no floor
  EXPECT_DOUBLE_EQ(fake.tSet, 1e-9);

  EXPECT_EQ(run(Q, "", an).answer, "1.500000000");
  EXPECT_EQ(run(Q, "MAX", an).answer, "3.000000000");
  // Angle settings are not limited: 10 passes although the maximum is 3; the limits only answer
  // MIN and MAX, so MIN sets -3, and 180 deg arrives as pi.
  EXPECT_EQ(run(S, "10", an).error, 0);
  EXPECT_EQ(fake.tSet, 10);  // not limited
  EXPECT_EQ(run(S, "180 deg", an).error, 0);
  EXPECT_DOUBLE_EQ(fake.tSet, M_PI);
  EXPECT_EQ(run(S, "MIN", an).error, 0);
  EXPECT_EQ(fake.tSet, -3);
}

vlpow* getP(Device*) { return &fake.pow; }
vlpow* minP(Device*) { return &fake.powMin; }
vlpow* maxP(Device*) { return &fake.powMax; }
vlpow* nullP(Device*) { return nullptr; }
int setP(Device*, const vlpow* v) { return fake.pSet = *v, fake.setResult; }

TEST(NodePow, UnitFlagsAndLimits) {
  auto remote = [](int* e, int k, char* x, char* a, int z, int* l) {
    // Flag 0 reads the number in the remote power unit; flag 8 takes it as it stands.
    scpi_node_pow(e, k, x, a, z, l, dev, 0, getP, minP, maxP, setP);
  };
  auto panel = [](int* e, int k, char* x, char* a, int z, int* l) {
    scpi_node_pow(e, k, x, a, z, l, dev, 8, getP, minP, maxP, setP);
  };
  auto nullGet = [](int* e, int k, char* x, char* a, int z, int* l) {
    scpi_node_pow(e, k, x, a, z, l, dev, 0, nullP, minP, maxP, setP);
  };
  EXPECT_EQ(run(Q, "", remote).answer, "-10.000000");
  // A null value from the getter answers "0".
  EXPECT_EQ(run(Q, "", nullGet).answer, "0");
  EXPECT_EQ(run(S, "-50", remote).error, 0);
  EXPECT_EQ(fake.pSet, -30.0f);
  EXPECT_EQ(run(S, "MAX", remote).error, 0);
  EXPECT_EQ(fake.pSet, 20.0f);

  ASSERT_EQ(scpi_unit_setPowerUnit("W"), 0);
  // With the unit set to W, 0.001 W reaches the setter as about 0 through the remote node, while
  // the node with flag 8 passes 0.001 unchanged.
  EXPECT_EQ(run(S, "0.001", remote).error, 0);
  EXPECT_NEAR(fake.pSet, 0.0f, 1e-5);
  EXPECT_EQ(run(S, "0.001", panel).error, 0);
  EXPECT_NEAR(fake.pSet, 0.001f, 1e-6);
  // Puts the power unit back to dBm so later handlers do not read in watts.
  ASSERT_EQ(scpi_unit_setPowerUnit("dBm"), 0);
}

// ---- Flags -----------------------------------------------------------------
int getB(Device*) { return fake.flag; }
// Counts enables and returns setResult; the indexed switches below always return 0.
int onB(Device*) { return ++fake.enables, fake.setResult; }
int offB(Device*) { return ++fake.disables, fake.setResult; }
int getBI(Device*, int i) { return fake.lastIndex = i, fake.flag; }
int onBI(Device*, int i) { return fake.lastIndex = i, ++fake.enables, 0; }
int offBI(Device*, int i) { return fake.lastIndex = i, ++fake.disables, 0; }

TEST(NodeBool, QueryAndSettings) {
  auto h = [](int* e, int k, char* x, char* a, int z, int* l) { scpi_node_bool(e, k, x, a, z, l, dev, getB, onB, offB); };
  EXPECT_EQ(run(Q, "", h).answer, "1");
  // A query with a parameter gives -108 and no answer.
  const Call extra = run(Q, "1", h);
  EXPECT_EQ(extra.error, -108);
  EXPECT_EQ(extra.answer, "");
  const struct {
    const char* parameters;
    int enables, disables, error;
  } cases[] = {{"2", 1, 0, 0},   {"OFF", 0, 1, 0}, {"on", 1, 0, 0}, {"0.4", 0, 1, 0},
               {"1.6", 1, 0, 0}, {"0", 0, 1, 0},   {"", 0, 0, -109}, {"maybe", 0, 0, -224}};
  for (const auto& c : cases) {
    fake.enables = fake.disables = 0;
    const Call r = run(S, c.parameters, h);
    EXPECT_EQ(r.error, c.error) << c.parameters;
    EXPECT_EQ(fake.enables, c.enables) << c.parameters;
    EXPECT_EQ(fake.disables, c.disables) << c.parameters;
  }
  fake.setResult = -200;
  EXPECT_EQ(run(S, "ON", h).error, -200);
  fake.setResult = 0;
}

TEST(NodeBool, NeedsBothSwitchesAndPassesTheIndex) {
  fake.enables = fake.disables = 0;
  auto half = [](int* e, int k, char* x, char* a, int z, int* l) {
    // The getter and the off switch are unregistered, so both setting and query give -113 and the
    // registered on switch is never called.
    scpi_node_bool(e, k, x, a, z, l, dev, Device_isRfEnabled, onB, Device_disableRf);
  };
  EXPECT_EQ(run(S, "ON", half).error, -113);
  EXPECT_EQ(run(Q, "", half).error, -113);
  EXPECT_EQ(fake.enables, 0);
  auto idx = [](int* e, int k, char* x, char* a, int z, int* l) {
    scpi_node_index_bool(e, k, x, a, z, l, dev, 2, getBI, onBI, offBI);
  };
  EXPECT_EQ(run(S, "OFF", idx).error, 0);
  EXPECT_EQ(fake.disables, 1);
  EXPECT_EQ(fake.lastIndex, 2);
  fake.flag = 0;
  EXPECT_EQ(run(Q, "", idx).answer, "0");
}

// ---- Text ------------------------------------------------------------------
int getS(Device*, char* buffer, int* length) {
  // Writes at most SCPI_NODE_STRING_MAX bytes including the terminator and reports the full text
  // length.
  snprintf(buffer, SCPI_NODE_STRING_MAX, "%s", fake.text.c_str());
  *length = static_cast<int>(fake.text.size());
  return fake.getterResult;
}
int getSNoNul(Device*, char* buffer, int*) {
  // Fills the whole buffer with no terminator; the query still answers SCPI_NODE_STRING_MAX - 1
  // bytes.
  memset(buffer, 'x', SCPI_NODE_STRING_MAX);
  return 0;
}
int setS(Device*, const char* text, int length) {
  fake.textSet = text;
  fake.textLength = length;
  return fake.setResult;
}

TEST(NodeString, QueryAndSetting) {
  auto h = [](int* e, int k, char* x, char* a, int z, int* l) { scpi_node_string(e, k, x, a, z, l, dev, getS, setS); };
  EXPECT_EQ(run(Q, "", h).answer, "hello");
  fake.getterResult = -1;
  // A failing getter answers "none" without an error.
  const Call failed = run(Q, "", h);
  EXPECT_EQ(failed.answer, "none");
  EXPECT_EQ(failed.error, 0);
  fake.getterResult = 0;

  const struct {
    const char* parameters;
    int error;
    const char* text;
    int length;
  } cases[] = {
      {"  \"a, b\"  x", 0, "\"a, b\"  x", 9},
      {"   ", 0, "", 0},
      {"", -109, "-", -1},
  };
  for (const auto& c : cases) {
    fake.textSet = "-";
    fake.textLength = -1;
    EXPECT_EQ(run(S, c.parameters, h).error, c.error) << c.parameters;
    EXPECT_EQ(fake.textSet, c.text);
    EXPECT_EQ(fake.textLength, c.length);
  }
  int error = -113, length = 0;
  char answer[8];
  // Null parameter text gives -109 as well.
  scpi_node_string(&error, S, nullptr, answer, sizeof answer, &length, dev, getS, setS);
  EXPECT_EQ(error, -109);
}

TEST(NodeString, TextsAreBounded) {
  auto h = [](int* e, int k, char* x, char* a, int z, int* l) { scpi_node_string(e, k, x, a, z, l, dev, getS, setS); };
  const std::string longText(3000, 'y');
  // A 3000-byte setting reaches the setter cut to SCPI_NODE_STRING_MAX bytes.
  EXPECT_EQ(run(S, longText.c_str(), h).error, 0);
  EXPECT_EQ(fake.textLength, SCPI_NODE_STRING_MAX);
  EXPECT_EQ(fake.textSet, std::string(SCPI_NODE_STRING_MAX, 'y'));
  auto noNul = [](int* e, int k, char* x, char* a, int z, int* l) {
    scpi_node_string(e, k, x, a, z, l, dev, getSNoNul, setS);
  };
  const Call r = run(Q, "", noNul, 2048);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(r.answer, std::string(SCPI_NODE_STRING_MAX - 1, 'x'));
  auto none = [](int* e, int k, char* x, char* a, int z, int* l) {
    scpi_node_string(e, k, x, a, z, l, dev, Device_getTraceableCalibrationString,
                     Device_setTraceableCalibrationString);
  };
  EXPECT_EQ(run(Q, "", none).error, -113);
  EXPECT_EQ(run(S, "x", none).error, -113);
}

// ---- STATus sub-keywords ----------------------------------------------------
class StatusNodeTest : public ::testing::Test {
 protected:
  // A zeroed link whose pathCursor points at its own storedPath.
  void SetUp() override {
    deviceStatusRegistersInit(&regs);
    memset(&link, 0, sizeof link);
    link.pathCursor = link.storedPath;
  }
  // header: the text after the register's keyword; kind its ending.
  int status(const char* header, int kind, StatusRegister* reg = nullptr) {
    std::vector<char> text(header, header + strlen(header) + 1);
    char buffer[64] = "";
    error = -113;
    length = 0;
    const int matched = scpi_node_status_registers(&error, kind, text.data(), buffer, sizeof buffer, &length, &link,
                                                   reg ? reg : &regs.questionable);
    answer = buffer;
    return matched;
  }
  DeviceStatusRegisters regs;
  ScpiLink link;
  int error = 0, length = 0;
  std::string answer;
};

TEST_F(StatusNodeTest, FiltersAndEnableKeepSixteenBits) {
  // 65537 is 0x10001, so keeping 16 bits leaves 1.
  EXPECT_EQ(status("ENABle 65537", SCPI_KIND_MORE), 1);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(regs.questionable.enable, 1);
  EXPECT_EQ(status("ENAB?", SCPI_KIND_MORE), 1);
  EXPECT_EQ(answer, "1");
  // Short and long forms and any case work for PTR and NTR.
  EXPECT_EQ(status("PTR 12", SCPI_KIND_MORE), 1);
  EXPECT_EQ(status("NTRansition 8", SCPI_KIND_MORE), 1);
  EXPECT_EQ(regs.questionable.positiveTransition, 12);
  EXPECT_EQ(regs.questionable.negativeTransition, 8);
  EXPECT_EQ(status("ptransition?", SCPI_KIND_MORE), 1);
  EXPECT_EQ(answer, "12");
  EXPECT_EQ(status("NTR?", SCPI_KIND_MORE), 1);
  EXPECT_EQ(answer, "8");
  // A missing value gives -109 and a non-number -224; both leave enable unchanged.
  EXPECT_EQ(status("ENAB", SCPI_KIND_MORE), 1);
  EXPECT_EQ(error, -109);
  EXPECT_EQ(status("ENAB x", SCPI_KIND_MORE), 1);
  EXPECT_EQ(error, -224);
  EXPECT_EQ(regs.questionable.enable, 1);
}

TEST_F(StatusNodeTest, EventIsReadAndClearedConditionIsNot) {
  // With every positive transition enabled, setting TOO_LOW also latches it into the event
  // register.
  statusregister_setPositiveTransition(&regs.questionablePower, 0xFFFF);
  statusregister_setCondition(&regs.questionablePower, QUES_POWER_TOO_LOW);
  StatusRegister* pow = &regs.questionablePower;
  // COND? answers twice with the same 2: reading the condition clears nothing.
  EXPECT_EQ(status("COND?", SCPI_KIND_MORE, pow), 1);
  EXPECT_EQ(answer, "2");
  EXPECT_EQ(status("COND?", SCPI_KIND_MORE, pow), 1);
  EXPECT_EQ(answer, "2");
  // STATus:QUEStionable:POWer? is the event query.
  EXPECT_EQ(status("", SCPI_KIND_QUERY, pow), 1);
  EXPECT_EQ(answer, "2");
  EXPECT_EQ(status("EVENt?", SCPI_KIND_MORE, pow), 1);
  EXPECT_EQ(answer, "0");
  statusregister_clearCondition(pow, QUES_POWER_TOO_LOW);
  statusregister_setCondition(pow, QUES_POWER_TOO_HIGH);
  // After swapping bits, the event holds only the newly set TOO_HIGH, answered as 1, and reading
  // clears it.
  EXPECT_EQ(status("EVEN?", SCPI_KIND_MORE, pow), 1);
  EXPECT_EQ(answer, "1");
  EXPECT_EQ(regs.questionablePower.event, 0);
}

TEST_F(StatusNodeTest, ConditionQueryAnswersEvenWithAParameter) {
  regs.questionable.condition = 8;
  // The extra parameter is reported with -108, yet the condition 8 is still answered.
  EXPECT_EQ(status("COND? 1", SCPI_KIND_MORE), 1);
  EXPECT_EQ(error, -108);
  EXPECT_EQ(answer, "8");
  // A CONDition setting matches but does nothing.
  EXPECT_EQ(status("COND 3", SCPI_KIND_MORE), 1);
  EXPECT_EQ(error, -113);
  EXPECT_EQ(regs.questionable.condition, 8);
}

TEST_F(StatusNodeTest, NothingMatched) {
  // An unknown sub-keyword returns 0 and leaves -113; a null register also returns 0.
  EXPECT_EQ(status("FOO?", SCPI_KIND_MORE), 0);
  EXPECT_EQ(error, -113);
  int e = -113, l = 0;
  char text[] = "COND?";
  char buffer[8];
  EXPECT_EQ(scpi_node_status_registers(&e, SCPI_KIND_MORE, text, buffer, sizeof buffer, &l, &link, nullptr), 0);
}

}  // namespace
