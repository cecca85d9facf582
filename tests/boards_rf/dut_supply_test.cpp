#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <limits>

#include "boards/rf/TAVO_DUT_SUPPLY.h"
#include "sim/boards/model_DutSupply.h"
#include "sim/wiring.h"
#include "tests/boards_rf/rf_board_fixture.h"

namespace {

// The serial number alone selects the variant, giving the limits in VariantDecidesTheLimits.
constexpr const char* kSerial15V = "500-000300000-0000";
constexpr const char* kSerial5V2 = "500-000200000-0000";
constexpr const char* kSerialRelayOnly = "500-000500000-0000";

using Line = TAVO_DUT_SUPPLY_LINE;
// The brace initialisers in the tests fill exactly these five floats.
static_assert(sizeof(Line) == 5 * sizeof(float));

class DutSupplyTest : public RfBoardTest {
 protected:
  // Attaches a model of the variant and starts the board on the model's lines.
  void start(const char* sn, DutSupplyVariant v) {
    serial(sn);
    const SimBoardVersion* fitted = sim_fittedVersion(sim_dutSupplyWiring(), sn);
    ASSERT_NE(fitted, nullptr);
    ASSERT_EQ(sim_wireBoard(sim_dutSupplyWiring(), 0, fitted->version), 0);
    model = sim_dutSupply();
    ASSERT_NE(model, nullptr);
    const auto cal = sim_dutSupplyCalibration(v);
    // Copies the whole array, so every channel's lines come from the variant's calibration.
    std::memcpy(lines, cal.data(), sizeof lines);
    TAVO_DUT_SUPPLY_init(&rec, lines);
  }
  // Starts on hand-made lines, the same for both channels.
  void startWith(const Line& volts, const Line& l4, const Line& l5) {
    start(kSerial15V, DutSupplyVariant::Supply15V);
    for (int ch = 0; ch < 2; ++ch) {
      lines[ch * 6 + 0] = volts;
      lines[ch * 6 + 4] = l4;
      lines[ch * 6 + 5] = l5;
    }
  }

  DutSupplyModel* model = nullptr;
  Line lines[TAVO_DUT_SUPPLY_CHANNELS * TAVO_DUT_SUPPLY_LINES]{};
  TAVO_DUT_SUPPLY rec{};
};

TEST_F(DutSupplyTest, VariantDecidesTheLimits) {
  const struct {
    const char* sn;
    int result;
    double vmax, imax;
  } rows[] = {{kSerial15V, 1, 15.0, 1.5}, {kSerial5V2, 0, 5.2, 0.5}, {kSerialRelayOnly, 0, 0.0, 0.0}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.sn);
    serial(r.sn);
    EXPECT_EQ(TAVO_DUT_SUPPLY_init(&rec, lines), r.result);
    EXPECT_EQ(TAVO_DUT_SUPPLY_getVoltageMax(&rec), r.vmax);
    EXPECT_EQ(TAVO_DUT_SUPPLY_getCurrentMax(&rec), r.imax);
    EXPECT_EQ(TAVO_DUT_SUPPLY_readDutRelay(&rec), 1);
  }
}

// At 128 codes per volt, 2.5 V gives 320. 1 + 2/512 V gives 128.5, which rounds up to 129, while
// 128.375 gives 128 and 128.625 gives 129. -1 V clamps to 0 and 200 V to 16383. getVoltage returns
// the request, not the clamped value. Channel 2 uses dac[1].
TEST_F(DutSupplyTest, VoltageCodeRoundsHalfUpAndClampsToTheDacRange) {
  // 128 codes per volt, all values exact in single precision.
  startWith({0, 0, 0, 8, 1024}, {0, 0, 0, 1, 1}, {1, 0, 0, 1, 1});
  const struct {
    double volts;
    unsigned code;
  } rows[] = {{2.5, 320},          {1.0 + 2.0 / 512, 129}, {1.0 + 3.0 / 1024, 128}, {1.0 + 5.0 / 1024, 129},
              {-1.0, 0},           {200.0, 16383}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.volts);
    ASSERT_EQ(TAVO_DUT_SUPPLY_setVoltage(&rec, 2, r.volts), 0);
    EXPECT_EQ(model->dac[1]->code(), r.code);
    EXPECT_EQ(TAVO_DUT_SUPPLY_getVoltage(&rec, 2), r.volts);
  }
}

TEST_F(DutSupplyTest, ValuesWithoutACodeAreRefusedAndLeaveTheDac) {
  startWith({0, 0, 0, 8, 1024}, {0, 0, 0, 1, 1}, {1, 0, 0, 1, 1});
  ASSERT_EQ(TAVO_DUT_SUPPLY_setVoltage(&rec, 1, 2.5), 0);
  // A NaN, an infinite request, or a line whose two points share one voltage (which has no slope)
  // returns -224. Channel 1's DAC and its stored voltage stay at the earlier 2.5 V.
  EXPECT_EQ(TAVO_DUT_SUPPLY_setVoltage(&rec, 1, std::nan("")), -224);
  EXPECT_EQ(TAVO_DUT_SUPPLY_setVoltage(&rec, 1, std::numeric_limits<double>::infinity()), -224);
  lines[0] = {0, 3, 100, 3, 200};  // both points at one voltage
  EXPECT_EQ(TAVO_DUT_SUPPLY_setVoltage(&rec, 1, 4.0), -224);
  EXPECT_EQ(model->dac[0]->code(), 320u);
  EXPECT_EQ(TAVO_DUT_SUPPLY_getVoltage(&rec, 1), 2.5);
}

// On 5V2, channels 0 and 3 return -114, so only 1 and 2 are accepted. The relay-only board refuses
// every supply call with -241 and writes nothing to slaves 233-236. A zeroed record returns -241
// without writing to any slave from 0 to 511.
TEST_F(DutSupplyTest, RefusalsByVariantAndChannel) {
  start(kSerial5V2, DutSupplyVariant::Supply5V2);
  EXPECT_EQ(TAVO_DUT_SUPPLY_enable(&rec, 3), -114);
  EXPECT_EQ(TAVO_DUT_SUPPLY_setVoltage(&rec, 0, 1.0), -114);
  EXPECT_EQ(TAVO_DUT_SUPPLY_getVoltage(&rec, 3), 0.0);

  start(kSerialRelayOnly, DutSupplyVariant::Supply5V2);
  bus.clearLog();
  for (int ch : {1, 3}) {
    EXPECT_EQ(TAVO_DUT_SUPPLY_enable(&rec, ch), -241);
    EXPECT_EQ(TAVO_DUT_SUPPLY_setVoltage(&rec, ch, 1.0), -241);
    EXPECT_EQ(TAVO_DUT_SUPPLY_setCurrent(&rec, ch, 0.1), -241);
    EXPECT_EQ(TAVO_DUT_SUPPLY_setVoltageDac(&rec, ch, 100), -241);
    EXPECT_EQ(TAVO_DUT_SUPPLY_measureCurrent(&rec, ch), 0.0);
  }
  EXPECT_EQ(writesTo(233, 236), 0);
  EXPECT_EQ(TAVO_DUT_SUPPLY_setDutRelayLow(&rec), 0);  // the relay is there
  EXPECT_TRUE(model->relayLow());

  TAVO_DUT_SUPPLY bare{};
  bus.clearLog();
  EXPECT_EQ(TAVO_DUT_SUPPLY_enable(&bare, 1), -241);
  EXPECT_EQ(TAVO_DUT_SUPPLY_setDutRelayLow(&bare), -241);
  EXPECT_EQ(writesTo(0, 511), 0);
}

TEST_F(DutSupplyTest, CurrentBlendsTheTwoLinesBySetVoltage) {
  // Line 4 at 0 V: I = (a - 100) / 1000; line 5 at 10 V: I = (a - 300) / 1000.
  startWith({0, 0, 0, 20, 16000}, {0, 0, 100, 1, 1100}, {10, 0, 300, 1, 1300});
  const struct {
    double volts;
    float amps;
  } rows[] = {{0.0, 0.5f}, {2.5, 0.45f}, {5.0, 0.4f}, {10.0, 0.3f}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.volts);
    ASSERT_EQ(TAVO_DUT_SUPPLY_setVoltage(&rec, 1, r.volts), 0);
    EXPECT_NEAR(TAVO_DUT_SUPPY_currentFromAdc(&rec, 1, 600.0f), r.amps, 1e-6f);
  }
}

TEST_F(DutSupplyTest, NegativeCurrentMeasuresAsZero) {
  // Both current lines read (a - 5000)/1000. With 5 V across 100 Ω the ADC value converts to a
  // negative current, which measureCurrent reports as 0.
  startWith({0, 0, 0, 20, 16000}, {0, 0, 5000, 1, 6000}, {10, 0, 5000, 1, 6000});
  ASSERT_EQ(TAVO_DUT_SUPPLY_setVoltage(&rec, 1, 5.0), 0);
  ASSERT_EQ(TAVO_DUT_SUPPLY_enable(&rec, 1), 0);
  model->setLoad(1, 100.0);
  EXPECT_LT(TAVO_DUT_SUPPY_currentFromAdc(&rec, 1, float(TAVO_DUT_SUPPLY_getCurrentAdc(&rec, 1))), 0.0f);
  EXPECT_EQ(TAVO_DUT_SUPPLY_measureCurrent(&rec, 1), 0.0);
}

// Channel 2 reads adc[1]. With the source detached, every conversion returns 4000 except the two
// queued 16000s. The mean comes out at exactly 4000 only if both 16000s are left out, and one call
// takes 202 conversions.
TEST_F(DutSupplyTest, AdcMeanDropsTheFirstReading) {
  start(kSerial5V2, DutSupplyVariant::Supply5V2);
  model->adc[1]->setSource(nullptr);
  model->adc[1]->setValue(4000);
  model->adc[1]->queue({16000, 16000});  // the discarded reading's two conversions
  const int before = model->adc[1]->conversions();
  EXPECT_EQ(TAVO_DUT_SUPPLY_getCurrentAdc(&rec, 2), 4000.0);
  EXPECT_EQ(model->adc[1]->conversions() - before, 202);
}

TEST_F(DutSupplyTest, MeasuredCurrentIsVoltageOverLoadOnEachChannel) {
  const struct {
    const char* sn;
    DutSupplyVariant v;
    double volts[2], ohms[2];
  } rows[] = {{kSerial15V, DutSupplyVariant::Supply15V, {12.0, 3.3}, {10.0, 33.0}},
              {kSerial5V2, DutSupplyVariant::Supply5V2, {5.0, 1.8}, {12.0, 4.7}}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.sn);
    start(r.sn, r.v);
    const DutSupplyLaw law = sim_dutSupplyLaw(r.v);
    for (int ch = 1; ch <= 2; ++ch) {
      ASSERT_EQ(TAVO_DUT_SUPPLY_setVoltage(&rec, ch, r.volts[ch - 1]), 0);
      ASSERT_EQ(TAVO_DUT_SUPPLY_enable(&rec, ch), 0);
      model->setLoad(ch, r.ohms[ch - 1]);
    }
    EXPECT_TRUE(model->on(1) && model->on(2));
    for (int ch = 1; ch <= 2; ++ch) {
      EXPECT_NEAR(model->voltage(ch), r.volts[ch - 1], 2 * law.voltsPerCode);
      const double want = r.volts[ch - 1] / r.ohms[ch - 1];
      // One ADC code, plus the voltage's own code step through the load.
      const double tol = 1.0 / law.adcPerAmp + 2 * law.voltsPerCode / r.ohms[ch - 1];
      EXPECT_NEAR(TAVO_DUT_SUPPLY_measureCurrent(&rec, ch), want, tol) << "channel " << ch;
    }
    // Disabling channel 1 leaves channel 2 on, and an off channel measures 0 A.
    ASSERT_EQ(TAVO_DUT_SUPPLY_disable(&rec, 1), 0);
    EXPECT_FALSE(model->on(1));
    EXPECT_TRUE(model->on(2));
    EXPECT_EQ(TAVO_DUT_SUPPLY_measureCurrent(&rec, 1), 0.0);
  }
}

// setCurrent must change neither the voltage DAC code nor the output, and both stored set-points
// keep their values.
TEST_F(DutSupplyTest, CurrentLimitLeavesTheVoltageAlone) {
  start(kSerial15V, DutSupplyVariant::Supply15V);
  ASSERT_EQ(TAVO_DUT_SUPPLY_setVoltage(&rec, 1, 12.0), 0);
  ASSERT_EQ(TAVO_DUT_SUPPLY_enable(&rec, 1), 0);
  const unsigned code = model->dac[0]->code();
  const double volts = model->voltage(1);
  ASSERT_EQ(TAVO_DUT_SUPPLY_setCurrent(&rec, 1, 0.2), 0);
  EXPECT_EQ(model->dac[0]->code(), code);
  EXPECT_EQ(model->voltage(1), volts);
  EXPECT_EQ(TAVO_DUT_SUPPLY_getCurrent(&rec, 1), 0.2);
  EXPECT_EQ(TAVO_DUT_SUPPLY_getVoltage(&rec, 1), 12.0);
}

// Only channel 2 is enabled. Switching the relay rewrites the register that holds the enable bit,
// and channel 2 must stay on.
TEST_F(DutSupplyTest, RelayFollowsHighAndLow) {
  start(kSerial5V2, DutSupplyVariant::Supply5V2);
  ASSERT_EQ(TAVO_DUT_SUPPLY_enable(&rec, 2), 0);
  ASSERT_EQ(TAVO_DUT_SUPPLY_setDutRelayLow(&rec), 0);
  EXPECT_TRUE(model->relayLow());
  EXPECT_EQ(TAVO_DUT_SUPPLY_readDutRelay(&rec), 0);
  EXPECT_TRUE(model->on(2));  // the relay bit shares the register
  ASSERT_EQ(TAVO_DUT_SUPPLY_setDutRelayHigh(&rec), 0);
  EXPECT_FALSE(model->relayLow());
  EXPECT_EQ(TAVO_DUT_SUPPLY_readDutRelay(&rec), 1);
  EXPECT_FALSE(model->on(1));
}

TEST_F(DutSupplyTest, InverseLineReturnsTheValue) {
  const Line l{0, 1.0f, 1000.0f, 5.0f, 9000.0f};
  for (float v : {1.0f, 2.5f, 5.0f, 7.0f})
    EXPECT_NEAR(TAVO_DUT_SUPPLY_fromAdcDac(&l, TAVO_DUT_SUPPLY_toAdcDac(&l, v)), v, 1e-5f);
  // Along (1, 1000)-(5, 9000), 3 V gives 1000 + 2 × 2000 = 5000.
  EXPECT_EQ(TAVO_DUT_SUPPLY_toAdcDac(&l, 3.0f), 5000.0f);
}

// The setter alternates between 5 and 10 V, ending at i = 49 on 10 V. Every measurement must lie
// between 0 and just above 10 V / 10 Ω, and the final one must be 1.0 A.
TEST_F(DutSupplyTest, PublicEntriesSerialiseOnTheRecord) {
  start(kSerial15V, DutSupplyVariant::Supply15V);
  ASSERT_EQ(TAVO_DUT_SUPPLY_enable(&rec, 1), 0);
  model->setLoad(1, 10.0);
  std::thread setter([&] {
    for (int i = 0; i < 50; ++i) TAVO_DUT_SUPPLY_setVoltage(&rec, 1, i % 2 ? 10.0 : 5.0);
  });
  for (int i = 0; i < 5; ++i) {
    // Whatever voltage a measurement meets, it sees a current of a set voltage over the load.
    const double amps = TAVO_DUT_SUPPLY_measureCurrent(&rec, 1);
    EXPECT_GE(amps, 0.0);
    EXPECT_LE(amps, 1.01);
  }
  setter.join();
  EXPECT_NEAR(TAVO_DUT_SUPPLY_measureCurrent(&rec, 1), 1.0, 2e-3);
}

}  // namespace
