// ALG entries: the version's capabilities (absent features answer -241,
// -113 or 0 and change nothing), the operations of the record, and the block
// the two boards of an instrument share.
#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "boards/rf/TAVO20G_ALG_versions.h"
#include "sim/chips/model_AD5640.h"
#include "sim/chips/model_AD5760.h"
#include "tests/boards_rf/alg_fixture.h"

namespace {

// INT_MIN cannot equal 0, -241, -113 or any other return code the rows expect, so a row can mark a
// version to skip without clashing with a real answer.
constexpr int X = INT_MIN;  // the family runs the operation; its result is checked elsewhere
// -241 is one of the two answers an absent feature gives; an unbound record's setDutCntMux also
// returns it.
constexpr int M = -241;
// -113 is the other absent-feature answer; setCounterHF gives it on version 3.
constexpr int U = -113;

// Each row wraps one operation so that every entry has the same int(TAVO20G_ALG*) shape; the fixed
// arguments live in the lambda, and expected is indexed by the version number that the test gets
// as its parameter.
struct CapRow {
  const char* op;
  std::function<int(TAVO20G_ALG*)> call;
  int expected[ALG_VERSION_COUNT];  // 1B 1C 2A 2B 2C 2D 3A 3B 3C
};

// Truncates toward zero, so any voltage strictly between -1 and 1 reads as 0 and passes a row that
// expects 0.
int volts(double v) { return static_cast<int>(v); }
// Shared scratch outputs for the ADC getters; every row writes into them and no row checks their
// values.
uint16_t u16;
int16_t s16;

// The table is a function-local static, so it is built once, on the first call, and every test
// instance reuses it.
const std::vector<CapRow>& capRows() {
  static const std::vector<CapRow> rows = {
      {"setPrescalerAuto", TAVO20G_ALG_setPrescalerAuto, {M, M, M, 0, 0, 0, M, M, M}},
      {"setPrescalerManual", TAVO20G_ALG_setPrescalerManual, {M, M, M, 0, 0, 0, M, M, M}},
      {"setPrescalerThresholdFrequency", [](TAVO20G_ALG* b) { return TAVO20G_ALG_setPrescalerThresholdFrequency(b, 5000); },
       {0, 0, 0, 0, 0, 0, M, M, M}},
      {"setDUTAttenuation", [](TAVO20G_ALG* b) { return TAVO20G_ALG_setDUTAttenuation(b, 4); },
       {X, X, U, U, U, U, M, M, X}},
      {"getDUTAttenuation", TAVO20G_ALG_getDUTAttenuation, {0, 0, U, U, U, U, 0, 0, X}},
      {"setDUTAttenuationIndex", [](TAVO20G_ALG* b) { return TAVO20G_ALG_setDUTAttenuationIndex(b, 1, 2); },
       {M, M, M, M, M, M, M, M, X}},
      {"getDUTAttenuationIndex", [](TAVO20G_ALG* b) { return TAVO20G_ALG_getDUTAttenuationIndex(b, 1); },
       {0, 0, 0, 0, 0, 0, 0, 0, X}},
      {"isPreamplifierEnabled", TAVO20G_ALG_isPreamplifierEnabled, {0, 0, 0, 0, 0, 0, X, X, 0}},
      {"enablePreamplifierIndex", [](TAVO20G_ALG* b) { return TAVO20G_ALG_enablePreamplifierIndex(b, 1); },
       {M, M, M, M, M, M, 0, 0, X}},
      {"disablePreamplifierIndex", [](TAVO20G_ALG* b) { return TAVO20G_ALG_disablePreamplifierIndex(b, 1); },
       {M, M, M, M, M, M, 0, 0, X}},
      {"isPreamplifierIndexEnabled", [](TAVO20G_ALG* b) { return TAVO20G_ALG_isPreamplifierIndexEnabled(b, 1); },
       {0, 0, 0, 0, 0, 0, 0, 0, X}},
      {"enableLowIFMode", TAVO20G_ALG_enableLowIFMode, {M, M, M, M, M, M, X, X, X}},
      {"isLowIFModeEnabled", TAVO20G_ALG_isLowIFModeEnabled, {0, 0, 0, 0, 0, 0, X, X, X}},
      {"setDUT_RFinDiv", TAVO20G_ALG_setDUT_RFinDiv, {X, X, X, X, X, X, M, M, M}},
      {"enableFrequencyCounter", [](TAVO20G_ALG* b) { return TAVO20G_ALG_enableFrequencyCounter(b, 1e9); },
       {M, M, X, X, X, X, X, X, X}},
      {"disableFrequencyCounter", TAVO20G_ALG_disableFrequencyCounter, {M, M, X, X, X, X, X, X, X}},
      {"setDutCntMux", TAVO20G_ALG_setDutCntMux, {M, M, M, 0, 0, 0, M, M, M}},
      {"clearDutCntMux", TAVO20G_ALG_clearDutCntMux, {M, M, M, 0, 0, 0, M, M, M}},
      {"enableFMDiscriminator", TAVO20G_ALG_enableFMDiscriminator, {M, M, X, M, M, M, M, M, M}},
      {"isFMDiscriminatorEnabled", TAVO20G_ALG_isFMDiscriminatorEnabled, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"setRefExternalAttAMP", TAVO20G_ALG_setRefExternalAttAMP, {0, 0, 0, 0, 0, 0, M, M, M}},
      {"setRefExtAttenuation", [](TAVO20G_ALG* b) { return TAVO20G_ALG_setRefExtAttenuation(b, 3); },
       {0, 0, 0, 0, 0, 0, M, M, M}},
      {"setRefTuneSourceNone", TAVO20G_ALG_setRefTuneSourceNone, {X, X, X, X, X, X, M, M, M}},
      {"setRefTuneLoadIntExt", TAVO20G_ALG_setRefTuneLoadIntExt, {X, X, X, X, X, X, M, M, M}},
      {"setRefTuneLoadExtHC", TAVO20G_ALG_setRefTuneLoadExtHC, {M, M, M, M, M, M, X, X, X}},
      {"setCalibrationDriverVout", [](TAVO20G_ALG* b) { return TAVO20G_ALG_setCalibrationDriverVout(b, 1.0); },
       {X, X, X, X, X, X, M, M, M}},
      {"setLoopSupplyNegVoltage", [](TAVO20G_ALG* b) { return TAVO20G_ALG_setLoopSupplyNegVoltage(b, -5.0); },
       {M, M, M, M, M, M, X, X, X}},
      {"setLoopSupplyExtNegVoltage", [](TAVO20G_ALG* b) { return TAVO20G_ALG_setLoopSupplyExtNegVoltage(b, -5.0); },
       {M, M, M, M, M, M, X, X, X}},
      {"getLoopSupplyNegVoltage", [](TAVO20G_ALG* b) { return volts(TAVO20G_ALG_getLoopSupplyNegVoltage(b)); },
       {0, 0, 0, 0, 0, 0, X, X, X}},
      {"getLoopSupplyExtNegVoltage", [](TAVO20G_ALG* b) { return volts(TAVO20G_ALG_getLoopSupplyExtNegVoltage(b)); },
       {0, 0, 0, 0, 0, 0, X, X, X}},
      {"enableDutTuneVoltage", TAVO20G_ALG_enableDutTuneVoltage, {M, M, M, 0, 0, 0, X, X, X}},
      {"disableDutTuneVoltage", TAVO20G_ALG_disableDutTuneVoltage, {M, M, M, 0, 0, 0, X, X, X}},
      {"isDutTuneVoltageEnabled", TAVO20G_ALG_isDutTuneVoltageEnabled, {M, M, M, 0, 0, 0, X, X, X}},
      {"setDutTuneVout", [](TAVO20G_ALG* b) { return TAVO20G_ALG_setDutTuneVout(b, 1.0); },
       {M, M, M, 0, 0, 0, X, X, X}},
      {"getRefPowerAdcValue", [](TAVO20G_ALG* b) { return TAVO20G_ALG_getRefPowerAdcValue(b, &s16); },
       {M, M, X, M, M, M, X, M, M}},
      {"getTuneAdcValue", [](TAVO20G_ALG* b) { return TAVO20G_ALG_getTuneAdcValue(b, &u16); },
       {M, M, X, X, X, X, X, X, X}},
      {"getOffsetAdcValue", [](TAVO20G_ALG* b) { return TAVO20G_ALG_getOffsetAdcValue(b, &u16); },
       {M, M, X, M, M, M, M, M, M}},
      {"getDeviceStatus", TAVO20G_ALG_getDeviceStatus, {0, 0, 0, 0, 0, 0, X, X, X}},
  };
  return rows;
}

// Only these two answers bring the extra no-traffic and no-change checks; a row that expects 0 may
// still talk to the bus.
bool isAbsentAnswer(int a) { return a == M || a == U; }

// The parameter is the version index, from 0 up to ALG_VERSION_COUNT - 1.
class AlgCapabilities : public AlgTest, public testing::WithParamInterface<int> {};

TEST_P(AlgCapabilities, AbsentFeaturesAnswerAndChangeNothing) {
  const int v = GetParam();
  // Both boards are rebuilt and started once per version; all rows then run on that one started
  // pair, one after another.
  start(v);
  for (const CapRow& row : capRows()) {
    const int want = row.expected[v];
    // A row marked X takes no part for this version, so its call is never made.
    if (want == X) continue;
    SCOPED_TRACE(row.op);
    // The log is cleared before each row, so transfers() shows only this row's traffic and not the
    // traffic from start() or earlier rows.
    bus.clearLog();
    // model(0) is a dynamic_cast and gives null when the base address holds no AlgBoardModel; the
    // snapshot is then empty and the image check below is skipped.
    const Bytes before = model(0) ? model(0)->image() : Bytes{};
    EXPECT_EQ(row.call(&boardA), want);
    if (isAbsentAnswer(want)) {
      // An absent feature must not reach the bus at all, not even for a read.
      EXPECT_TRUE(transfers().empty());
      if (model(0)) {
        // Byte-for-byte equality with the snapshot taken before the call.
        EXPECT_EQ(model(0)->image(), before);
      }
    }
  }
}

// Range is half-open, so each version from 0 to ALG_VERSION_COUNT - 1 becomes exactly one test
// instance.
INSTANTIATE_TEST_SUITE_P(Versions, AlgCapabilities, testing::Range(0, static_cast<int>(ALG_VERSION_COUNT)),
                         [](const testing::TestParamInfo<int>& i) {
                           // Drops the first 12 characters of the version's name and uses the rest
                           // as the test-name suffix; the name must therefore be longer than 12
                           // characters.
                           return std::string(algVersionInfo(static_cast<uint32_t>(i.param))->name + 12);
                         });

// Version 3 takes any request and stores the next power of two, clamped to 1..8: 3 gives 4, 5
// gives 8, 0 gives 1 and 200 gives 8; setPrescaler returns 0 in every case.
TEST_F(AlgTest, PrescalerIsNormalisedOnFamily1) {
  start(3);
  const struct {
    int in, stored;
  } cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 4}, {4, 4}, {5, 8}, {8, 8}, {200, 8}};
  for (const auto& c : cases) {
    EXPECT_EQ(TAVO20G_ALG_setPrescaler(&boardA, c.in), 0);
    EXPECT_EQ(TAVO20G_ALG_getPrescaler(&boardA), c.stored) << c.in;
  }
}

TEST_F(AlgTest, Family1Limits) {
  start(0);
  // Limits are whole hertz: 1 MHz at the bottom and 30 GHz at the top.
  EXPECT_EQ(TAVO20G_ALG_getFrequencyMin(&boardA).whole, 1000000);
  EXPECT_EQ(TAVO20G_ALG_getFrequencyMax(&boardA).whole, 30000000000);
}

// Version 4, driven through board B: each switch must change only board B's model (model(1)), and
// the enabled flag must read back as 1 and then 0.
TEST_F(AlgTest, DutCounterMuxAndTuneOutputSwitchTheirBits) {
  start(4);
  EXPECT_EQ(TAVO20G_ALG_setDutCntMux(&boardB), 0);
  EXPECT_TRUE(model(1)->switches().counterMuxDut);
  // Board A's model must stay untouched by a call made on board B.
  EXPECT_FALSE(model(0)->switches().counterMuxDut);
  EXPECT_EQ(TAVO20G_ALG_enableDutTuneVoltage(&boardB), 0);
  EXPECT_EQ(TAVO20G_ALG_isDutTuneVoltageEnabled(&boardB), 1);
  EXPECT_TRUE(model(1)->switches().dutTuneOutput);
  EXPECT_EQ(TAVO20G_ALG_clearDutCntMux(&boardB), 0);
  EXPECT_EQ(TAVO20G_ALG_disableDutTuneVoltage(&boardB), 0);
  EXPECT_FALSE(model(1)->switches().counterMuxDut);
  EXPECT_FALSE(model(1)->switches().dutTuneOutput);
  EXPECT_EQ(TAVO20G_ALG_isDutTuneVoltageEnabled(&boardB), 0);
}

// Each reference selection on version 0 sets the model's reference switch; refInternal is 1 only
// for the internal reference.
TEST_F(AlgTest, ReferenceSelectionOn1B) {
  start(0);
  const struct {
    int (*select)(TAVO20G_ALG*);
    AlgSwitches::Ref ref;
    int internal;
  } cases[] = {{TAVO20G_ALG_setRefExternalAttAMP, AlgSwitches::Ref::ExternalAttAmp, 0},
               {TAVO20G_ALG_setRefInternal, AlgSwitches::Ref::Internal, 1},
               {TAVO20G_ALG_setRefExternalDirect, AlgSwitches::Ref::ExternalDirect, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.select(&boardA), 0);
    EXPECT_EQ(model(0)->switches().reference, c.ref);
    EXPECT_EQ(boardA.alg1.refInternal, c.internal);
  }
  // The amplified external input starts with the reference attenuator at 0 dB.
  EXPECT_EQ(TAVO20G_ALG_setRefExtAttenuation(&boardA, 10), 0);
  // The request is kept as the raw step count, 10, with no conversion.
  EXPECT_EQ(boardA.alg1.hmc624_ref_att.steps, 10);
  EXPECT_EQ(TAVO20G_ALG_setRefExternalAttAMP(&boardA), 0);
  EXPECT_EQ(boardA.alg1.hmc624_ref_att.steps, 0);
}

TEST_F(AlgTest, DutTuneDacCodes) {
  const struct {
    int version;
    double volts;
    unsigned code;
  } cases[] = {{3, 0.0, 0}, {3, 16.0, 10731}, {3, 22.0, 10731}, {3, -1.0, 0}, {3, 5.0, 3353},
               {5, 0.0, 13107}, {5, 21.0, 65535}, {5, 30.0, 65535}, {5, -6.0, 0}, {5, -5.25, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.volts);
    // A fresh start for each case, so a case never sees the previous case's DAC state.
    start(c.version);
    EXPECT_EQ(TAVO20G_ALG_setDutTuneVoltage(&boardA, c.volts), 0);
    EXPECT_DOUBLE_EQ(TAVO20G_ALG_getDutTuneVoltage(&boardA), c.volts);
    if (c.version == 5)
      EXPECT_EQ(chip<AD5760Model>(0, 8)->output(), c.code);
    else
      EXPECT_EQ(chip<AD5640Model>(0, 7)->code(), c.code);
  }
}

// After start the path reads 1. Writing only the shared block then changes what both boards
// answer, which shows that getIFMuxPath reads the shared block and not the board record.
TEST_F(AlgTest, BothBoardsReadTheSharedIfPath) {
  start(3);
  EXPECT_EQ(TAVO20G_ALG_getIFMuxPath(&boardA), 1);
  shared.selectedPath = 4;  // as board B's IF selection leaves it
  EXPECT_EQ(TAVO20G_ALG_getIFMuxPath(&boardA), 4);
  EXPECT_EQ(TAVO20G_ALG_getIFMuxPath(&boardB), 4);
}

// A second pair of records, bound to their own block before init, is started at version 5.
TEST_F(AlgTest, TwoInstrumentsKeepTheirOwnSharedValues) {
  start(3);
  TAVO20G_ALG_Shared other;
  TAVO20G_ALG c{}, d{};
  TAVO20G_ALG_bindShared(&c, &other);
  TAVO20G_ALG_bindShared(&d, &other);
  ASSERT_EQ(sim_wireBoard(sim_algWiring(), 0, 5), 0);
  ASSERT_EQ(sim_wireBoard(sim_algWiring(), 1, 5), 0);
  ASSERT_EQ(TAVO20G_ALG_init(&c, 0, 5), 0);
  ASSERT_EQ(TAVO20G_ALG_init(&d, 1, 5), 0);
  // init writes per-version values into the bound block: 13100 for version 5 here, while the
  // fixture's version-3 block holds 9900.
  EXPECT_EQ(other.threshold_freq_high, 13100u);
  EXPECT_EQ(shared.threshold_freq_high, 9900u);
  // The change on the second block must not reach the first, so board A still reads 1.
  other.selectedPath = 2;
  EXPECT_EQ(TAVO20G_ALG_getIFMuxPath(&boardA), 1);
  EXPECT_EQ(TAVO20G_ALG_getIFMuxPath(&d), 2);
}

// A record that never had a shared block bound: init fails with -200, later calls answer -241 or
// 0, printInfo still runs, and none of it puts anything on the bus.
TEST_F(AlgTest, AnUnboundBoardAnswersAsMissing) {
  TAVO20G_ALG loose{};
  ASSERT_EQ(sim_wireBoard(sim_algWiring(), 0, 3), 0);
  EXPECT_EQ(TAVO20G_ALG_init(&loose, 0, 3), -200);
  EXPECT_EQ(TAVO20G_ALG_setDutCntMux(&loose), -241);
  EXPECT_EQ(TAVO20G_ALG_getCounter(&loose), 0);
  TAVO20G_ALG_printInfo(&loose);
  EXPECT_TRUE(transfers().empty());
}

}  // namespace
