// ALG 3A-3C IF gain, attenuators, loop, tune routing, DUT tune, detectors and
// pulse threshold, checked against the board model.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/vlhooks.h"
#include "platform/clock.h"
#include "sim/chips/model_AD5293.h"
#include "sim/chips/model_AD5640.h"
#include "sim/chips/model_AD5643.h"
#include "sim/chips/model_AD5760.h"
#include "sim/chips/model_StepAttenuator.h"
#include "tests/boards_rf/alg3_fixture.h"

namespace {

// Same version numbers as start() takes.
constexpr int k3A = 6, k3B = 7, k3C = 8;

// The device layer's conversion of a 3x tune ADC code.
double tuneVolts(uint16_t n) { return (n * 4.096 / 16384 - 0.04) * 30 / 4.01 - 7.04; }
// One code step in volts: 4.096/16384 x 30/4.01 ≈ 0.00187 V.
constexpr double kTuneLsb = 4.096 / 16384 * 30 / 4.01;

// ---- IF gain ------------------------------------------------------------------------

struct GainCase {
  int version, mode;
  uint32_t gain;
  // The mixer frequency the model derives from this tune drives the filter choice. For example,
  // 150 MHz gives BP100M on 3C.
  int64_t mixer;  // set through a low-band frequency
  // The gain the driver reports back. It can differ from the request depending on version and
  // mode: 3A maps 20 to 24 in mode 2, and 3B maps 45 to 30 in mode 5.
  int ifGain;
  bool bit24, bit25;
  Alg3Filter filter;
};
// 3A's gain steps (0, 12, 20, 32, 44, 56) differ from 3B and 3C's (0 to 50 in steps of 10).
// Requests snap to those steps, so 3A turns 30 into 32 and 49 into 44.
const GainCase kGain[] = {
    {k3B, 0, 10, 50000000, 10, false, true, Alg3Filter::DC},  // above 6 dB: the DC path
    {k3B, 0, 0, 50000000, 0, false, false, Alg3Filter::KphiDC5M},
    {k3B, 5, 45, 50000000, 30, true, true, Alg3Filter::DC},
    {k3B, 0, 20, 50000000, 20, false, false, Alg3Filter::BP20M},
    {k3B, 0, 40, 100000000, 40, true, false, Alg3Filter::BP50M},
    {k3C, 0, 55, 150000000, 50, true, true, Alg3Filter::BP100M},
    {k3C, 3, 6, 50000000, 10, false, true, Alg3Filter::DC},
    {k3A, 0, 30, 10000000, 32, false, true, Alg3Filter::BP5M},
    {k3A, 0, 12, 10000000, 12, false, true, Alg3Filter::DC},
    {k3A, 0, 49, 80000000, 44, true, false, Alg3Filter::BP50M},
    {k3A, 2, 20, 10000000, 24, true, false, Alg3Filter::DC},
    {k3A, 7, 14, 10000000, 12, false, true, Alg3Filter::DC},
    {k3A, 5, 99, 10000000, 36, true, true, Alg3Filter::DC},
};

class Alg3Gain : public Alg3Test, public testing::WithParamInterface<GainCase> {};

TEST_P(Alg3Gain, GainStagesFilterAndTheDecodedGain) {
  const GainCase& c = GetParam();
  start(c.version);
  TAVO20G_ALG_setOperationMode(&boardA, c.mode);
  // The mode and the frequency are set before the gain, because the filter the gain selects
  // depends on both.
  tune(c.mixer);
  ASSERT_EQ(TAVO20G_ALG_setIFGain(&boardA, c.gain), 0);
  EXPECT_EQ(TAVO20G_ALG_getIFGain(&boardA), c.ifGain);
  EXPECT_EQ(bit(24), c.bit24);
  EXPECT_EQ(bit(25), c.bit25);
  const Alg3Path p = m3()->path();
  EXPECT_EQ(p.filter, c.filter);
  EXPECT_EQ(p.ifGainDb, c.ifGain);
}

INSTANTIATE_TEST_SUITE_P(Rows, Alg3Gain, testing::ValuesIn(kGain));

// At 12 dB, 3A is on IF mux path 1 with the DC filter. Asking for BP50M still sends one frame, but
// the path and the model's filter do not change.
TEST_F(Alg3Test, BandPassAtLowGainOnlyTakesTheMixerIf) {
  start(k3A);
  TAVO20G_ALG_setIFGain(&boardA, 12);
  ASSERT_EQ(TAVO20G_ALG_getIFMuxPath(&boardA), 1);
  bus.clearLog();
  EXPECT_EQ(TAVO20G_ALG_setIFMuxBP50M(&boardA), 0);
  EXPECT_EQ(registerWrites(), 1);
  EXPECT_EQ(TAVO20G_ALG_getIFMuxPath(&boardA), 1);
  EXPECT_EQ(m3()->path().filter, Alg3Filter::DC);
}

// In mode 4, path 0 is accepted with no frame, the baseband input gives the Baseband filter, and
// path 2 is refused.
TEST_F(Alg3Test, BasebandModeLeavesTheFilterAndInputSwitches) {
  start(k3B);
  TAVO20G_ALG_setOperationMode(&boardA, 4);
  bus.clearLog();
  EXPECT_EQ(TAVO20G_ALG_setIFMuxPath(&boardA, 0), 0);
  EXPECT_EQ(registerWrites(), 0);
  EXPECT_EQ(TAVO20G_ALG_setIFMuxBBIn(&boardA), 0);
  EXPECT_EQ(m3()->path().filter, Alg3Filter::Baseband);
  EXPECT_EQ(TAVO20G_ALG_setIFMuxPath(&boardA, 2), -224);
}

TEST(Alg3Texts, GainAndCapacitorLists) {
  const struct {
    uint32_t version;
    const char* gains;
    const char* caps;
  } cases[] = {
      {6, "0,12,20,32,44,56", "0.000000010,0.000000200,0.000000940,0.000003300"},
      {7, "0,10,20,30,40,50", "0.000000010,0.000000200,0.000000940,0.000003300"},
      {8, "0,10,20,30,40,50", "0.000000010,0.000000047,0.000002200,0.000009400"},
  };
  for (const auto& c : cases) {
    // A zeroed record with only the version set. Both list functions are called without any board
    // started.
    TAVO20G_ALG_3 st{};
    st.version = c.version;
    char text[128];
    // This call takes no buffer size, so text is made large enough for the longest list.
    ASSERT_EQ(TAVO20G_ALG_3_getIFGainList(&st, text), 0);
    EXPECT_STREQ(text, c.gains);
    ASSERT_EQ(TAVO20G_ALG_3_getLoopCListStr(&st, text, sizeof text), 0);
    EXPECT_STREQ(text, c.caps);
    // A room too small for the list is refused, never overrun.
    char small[16];
    // 16 bytes cannot hold any of the capacitor lists, so the call returns -400.
    EXPECT_EQ(TAVO20G_ALG_3_getLoopCListStr(&st, small, sizeof small), -400);
  }
}

// On 3C, mode 7 sets bits 3 and 6 and turns the UXN DC offset on, and mode 0 clears them again.
// Enabling loss-of-signal detection clears bit 46, which start-up set.
TEST_F(Alg3Test, TransientModeSwitchesThe3CCounterOffsets) {
  start(k3C);
  TAVO20G_ALG_setOperationMode(&boardA, 7);
  EXPECT_TRUE(bit(3));
  EXPECT_TRUE(bit(6));
  EXPECT_EQ(TAVO20G_ALG_3_isUxnDcOffsetEnabled(s()), 1);
  TAVO20G_ALG_setOperationMode(&boardA, 0);
  EXPECT_FALSE(bit(3));
  EXPECT_FALSE(bit(6));
  EXPECT_EQ(TAVO20G_ALG_3_enableLimAmpCntLosDetection(s()), 0);
  EXPECT_FALSE(bit(46));
  EXPECT_EQ(TAVO20G_ALG_3_isLimAmpCntLosDetectionEnabled(s()), 1);
}

// 3A refuses both counter options with -241 and sends nothing, and the DC-offset query reports 0.
TEST_F(Alg3Test, CounterOptionsAreMissingOn3A) {
  start(k3A);
  bus.clearLog();
  EXPECT_EQ(TAVO20G_ALG_3_enableUxnDcOffset(s()), -241);
  EXPECT_EQ(TAVO20G_ALG_3_disableLimAmpCntLosDetection(s()), -241);
  EXPECT_TRUE(transfers().empty());
  EXPECT_EQ(TAVO20G_ALG_3_isLimAmpCntDcOffsetEnabled(s()), 0);
}

// ---- pulse threshold -------------------------------------------------------------------

struct CalCall {
  // Arguments of the most recent calibration DAC hook call.
  double f, power;
  int preamp, path;
  // Number of hook calls since the count was last reset.
  int calls;
};
// Globals, because the hook is a plain function pointer with no context argument.
CalCall gCal;
double gCalAnswer;
double recordCal(double f, double power, int preamp, int path) {
  gCal = {f, power, preamp, path, gCal.calls + 1};
  return gCalAnswer;
}

struct PulseCase {
  int version;
  bool usb1;
  double answer;
  unsigned code;
};
// The hook's answer becomes a 14-bit code, truncated and held within 0..16383: 1234.7 gives 1234,
// -5 gives 0, 1e9 gives 16383, and NaN gives 0.
const PulseCase kPulse[] = {{k3A, false, 1234.7, 1234}, {k3B, false, 16383.0, 16383}, {k3C, true, 2222.2, 2222},
                            {k3A, false, -5.0, 0},      {k3C, false, 1e9, 16383},
                            {k3B, false, NAN, 0}};

class Alg3Pulse : public Alg3Test, public testing::WithParamInterface<PulseCase> {
 protected:
  // Resets the record and installs recordCal, keeping the hook that was there. TearDown puts it
  // back so later tests see the original hook.
  void SetUp() override {
    Alg3Test::SetUp();
    gCal = {};
    previous_ = vlhooks_setCalReadPowerCalDAC(recordCal);
  }
  void TearDown() override {
    vlhooks_setCalReadPowerCalDAC(previous_);
    Alg3Test::TearDown();
  }
  VlCalReadDacHook previous_ = nullptr;
};

TEST_P(Alg3Pulse, ThresholdFromTheCalibrationDac) {
  const PulseCase& c = GetParam();
  {
    start(c.version);
    if (c.usb1) TAVO20G_ALG_enablePreamplifierIndex(&boardA, 3);
    gCalAnswer = c.answer;
    // Reset after start() so the count covers only the enablePULSE call.
    gCal.calls = 0;
    ASSERT_EQ(TAVO20G_ALG_enablePULSE(&boardA, 1), 0);
    EXPECT_TRUE(bit(1));
    EXPECT_GE(gCal.calls, 1);
    // The query uses the 100 MHz start-up frequency, 0 dBm and path 0. The preamp argument is 1
    // only when USB1 was selected.
    EXPECT_EQ(gCal.f, 100e6);
    EXPECT_EQ(gCal.power, 0.0);
    EXPECT_EQ(gCal.preamp, c.usb1 ? 1 : 0);
    EXPECT_EQ(gCal.path, 0);
    // 3C writes the threshold to channel 1 of the AD5643. The other versions write it to the
    // AD5640 at offset 2.
    if (c.version == k3C)
      EXPECT_EQ(chip<AD5643Model>(0, 2)->dac(1), c.code);
    else
      EXPECT_EQ(chip<AD5640Model>(0, 2)->code(), c.code);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Alg3Pulse, testing::ValuesIn(kPulse));

// ---- attenuators (3C) ---------------------------------------------------------------------

TEST_F(Alg3Test, DutAttenuatorsOf3C) {
  start(k3C);
  // The simulated DUT delivers -3 dBm.
  root.write("/sim/dut.conf", "power -3\n");
  auto* dat31 = chip<StepAttenuatorModel>(0, 8);
  auto* hmc = chip<StepAttenuatorModel>(0, 9);
  ASSERT_TRUE(dat31 && hmc);

  // 100 is clamped to 63 steps on the low-band attenuator, giving 31.5 dB (63 half-dB steps).
  // Index 2 then reads back 62.
  EXPECT_EQ(TAVO20G_ALG_setDUTAttenuation(&boardA, 100), 0);
  EXPECT_EQ(TAVO20G_ALG_getDUTAttenuation(&boardA), 63);
  EXPECT_EQ(TAVO20G_ALG_getDUTAttenuationIndex(&boardA, 2), 62);
  EXPECT_EQ(dat31->steps(), 63u);  // the low band's attenuator
  // Bit 18 is set here and clears once index 1 is set to 0.
  EXPECT_TRUE(bit(18));
  EXPECT_DOUBLE_EQ(m3()->path().dutLevelDbm, -3 - 31.5);

  EXPECT_EQ(TAVO20G_ALG_setDUTAttenuationIndex(&boardA, 1, 0), 0);
  EXPECT_FALSE(bit(18));
  // 11 is read back as 10 and the HMC1018 model takes 5 steps. At 5 GHz the level becomes -3 - 5 =
  // -8 dBm.
  EXPECT_EQ(TAVO20G_ALG_setDUTAttenuationIndex(&boardA, 2, 11), 0);
  EXPECT_EQ(TAVO20G_ALG_getDUTAttenuationIndex(&boardA, 2), 10);
  tune(5000000000);
  EXPECT_EQ(hmc->steps(), 5u);
  EXPECT_DOUBLE_EQ(m3()->path().dutLevelDbm, -8.0);
  // The divider path does not pass the HMC1018: its recipe never programs
  // it, and the detector read leaves it at 31 dB there.
  tune(20000000000);
  EXPECT_DOUBLE_EQ(m3()->path().dutLevelDbm, -3.0);
  uint16_t code = 0;
  EXPECT_EQ(TAVO20G_ALG_getDutPowerAdcValue(&boardA, &code), 0);
  EXPECT_EQ(hmc->steps(), 31u);
  EXPECT_DOUBLE_EQ(m3()->path().dutLevelDbm, -3.0);
  tune(5000000000);
  EXPECT_EQ(hmc->steps(), 5u);
  EXPECT_DOUBLE_EQ(m3()->path().dutLevelDbm, -8.0);

  bus.clearLog();
  // Index 3 and index 0 are refused with -224 without any transfer.
  EXPECT_EQ(TAVO20G_ALG_setDUTAttenuationIndex(&boardA, 3, 1), -224);
  EXPECT_EQ(TAVO20G_ALG_getDUTAttenuationIndex(&boardA, 0), -224);
  EXPECT_TRUE(transfers().empty());
}

// ---- loop filter --------------------------------------------------------------------------

TEST_F(Alg3Test, LoopResistorsCapacitorsAndAcquisitionDriver) {
  start(k3B);
  const struct {
    int which;
    uint32_t ohms;
    int result;
    double modelOhms;
  } rs[] = {{1, 50000, 0, 50000}, {1, 50, 0, 97.65625}, {2, 200000, 0, 100000}, {3, 25000, 0, 25000},
            {2, 10, 0, 97.65625}};
  for (const auto& r : rs) {
    SCOPED_TRACE(r.ohms);
    int got = r.which == 1   ? TAVO20G_ALG_setLoopFilterR1(&boardA, r.ohms)
              : r.which == 2 ? TAVO20G_ALG_setLoopFilterR2(&boardA, r.ohms)
                             : TAVO20G_ALG_setLoopFilterR3(&boardA, r.ohms);
    EXPECT_EQ(got, r.result);
    const Alg3Path p = m3()->path();
    EXPECT_DOUBLE_EQ(r.which == 1 ? p.r1 : r.which == 2 ? p.r2 : p.r3, r.modelOhms);
  }
  bus.clearLog();
  // Just above 100 kΩ, R1 is refused with no transfer, whereas R2 above was clamped.
  EXPECT_EQ(TAVO20G_ALG_setLoopFilterR1(&boardA, 100001), -224);
  EXPECT_TRUE(transfers().empty());

  const struct {
    uint32_t number;
    double farads;
  } caps[] = {{1, 10e-9}, {2, 200e-9}, {3, 940e-9}, {4, 3.3e-6}, {0, 0.0}};
  for (const auto& c : caps) {
    EXPECT_EQ(TAVO20G_ALG_setLoopFilterCapArray(&boardA, c.number), 0);
    EXPECT_DOUBLE_EQ(m3()->path().capacitor, c.farads) << c.number;
  }
  EXPECT_EQ(TAVO20G_ALG_setLoopFilterCapArray(&boardA, 5), -224);

  AD5293Model* acq = chip<AD5293Model>(0, 4);
  // Channel 1 of the potentiometer at offset 4 runs opposite to the voltage: 2.5 V gives wiper
  // 512, and 0 V gives the top wiper, 1023.
  EXPECT_EQ(TAVO20G_ALG_setAcquisitionDriverVout(&boardA, 2.5), 0);
  EXPECT_EQ(acq->wiper(1), 512u);
  EXPECT_EQ(TAVO20G_ALG_setAcquisitionDriverVout(&boardA, 0.0), 0);  // 1024 is out of range
  EXPECT_EQ(acq->wiper(1), 1023u);
  EXPECT_EQ(TAVO20G_ALG_setAcquisitionShutdownMode(&boardA), 0);
  EXPECT_TRUE(acq->shutdown(0));
  EXPECT_EQ(TAVO20G_ALG_setAcquisitionNormalMode(&boardA), 0);
  EXPECT_FALSE(acq->shutdown(0));
}

// ---- clamps and limits ------------------------------------------------------------------------

struct ClampCase {
  int version;
  double pos, neg;
  unsigned wPos, wNeg;
};
// Each version maps volts to wipers differently. 3C is given its clamps in swapped order. Values
// beyond the range end at wiper 0 or 1023.
const ClampCase kClamp[] = {{k3A, 5.0, 0.0, 597, 775},   {k3B, 5.0, 0.0, 615, 786}, {k3C, -6.94, 21.0, 1023, 69},
                            {k3A, 21.8, -6.94, 0, 1023}, {k3B, 30.0, -10.0, 0, 1023}};

class Alg3Clamp : public Alg3Test, public testing::WithParamInterface<ClampCase> {};

TEST_P(Alg3Clamp, WipersPerVersion) {
  const ClampCase& c = GetParam();
  {
    start(c.version);
    EXPECT_EQ(TAVO20G_ALG_3_setClampVoltages(s(), c.pos, c.neg), 0);
    AD5293Model* clamp = chip<AD5293Model>(0, 3);
    EXPECT_EQ(clamp->wiper(0), c.wPos);
    EXPECT_EQ(clamp->wiper(1), c.wNeg);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Alg3Clamp, testing::ValuesIn(kClamp));

TEST_F(Alg3Test, LimitsRefuseCrossingAndPullTheTuneVoltages) {
  start(k3B);
  // Uses the internal load, so the internal supply limits below apply to the tune voltage.
  TAVO20G_ALG_setRefTuneLoadInt(&boardA);
  bus.clearLog();
  EXPECT_EQ(TAVO20G_ALG_setLoopSupplyNegVoltage(&boardA, 6.0), -224);  // VSS int above VDD int 5 V
  EXPECT_EQ(TAVO20G_ALG_setLoopSupplyVoltage(&boardA, 0.0), -224);     // VDD int not above VSS int 0 V
  EXPECT_EQ(TAVO20G_ALG_setLoopSupplyExtNegVoltage(&boardA, 5.0), -224);
  EXPECT_TRUE(transfers().empty());
  // The refused calls left the stored supplies at their start-up values of 0 V and 5 V.
  EXPECT_EQ(TAVO20G_ALG_getLoopSupplyNegVoltage(&boardA), 0.0);
  EXPECT_EQ(TAVO20G_ALG_getLoopSupplyVoltage(&boardA), 5.0);

  // The external supplies are clamped: 25 V becomes 21 V, and -9 V becomes -6.5 V.
  EXPECT_EQ(TAVO20G_ALG_setLoopSupplyExtVoltage(&boardA, 25.0), 0);
  EXPECT_EQ(TAVO20G_ALG_getLoopSupplyExtVoltage(&boardA), 21.0);
  EXPECT_EQ(TAVO20G_ALG_setLoopSupplyExtNegVoltage(&boardA, -9.0), 0);
  EXPECT_EQ(TAVO20G_ALG_getLoopSupplyExtNegVoltage(&boardA), -6.5);

  EXPECT_EQ(TAVO20G_ALG_setCalTuneVoltage(&boardA, 9.0), 0);  // limited to VDD int
  EXPECT_EQ(TAVO20G_ALG_getTuneVoltage(&boardA), 5.0);
  // Lowering VDD int to 3 V also pulls the stored tune voltage down to 3 V.
  EXPECT_EQ(TAVO20G_ALG_setLoopSupplyVoltage(&boardA, 3.0), 0);
  EXPECT_EQ(TAVO20G_ALG_getTuneVoltage(&boardA), 3.0);
  EXPECT_NEAR(m3()->path().clampPos, 3.0, 0.03);  // the refresh drove the new value
  EXPECT_EQ(TAVO20G_ALG_setLoopSupplyNegVoltage(&boardA, 1.0), 0);
  EXPECT_EQ(TAVO20G_ALG_setCalTuneVoltage(&boardA, -2.0), 0);
  // With VSS int raised to 1 V, a -2 V request is held at 1 V.
  EXPECT_EQ(TAVO20G_ALG_getTuneVoltage(&boardA), 1.0);
}

// ---- DUT tune ---------------------------------------------------------------------------------

TEST_F(Alg3Test, DutTuneCodesAtAndBeyondTheLimits) {
  start(k3C);
  AD5760Model* dac = chip<AD5760Model>(0, 7);
  const struct {
    bool store;  // through setDutTuneVoltage (limited to -5..21 V and stored)
    double volts;
    unsigned code;
    double stored;
  } cases[] = {
      {false, 0.0, 13132, 0},    {false, 21.0, 65499, 0},  {false, 25.0, 65499, 0}, {false, -5.25, 40, 0},
      {false, -6.0, 40, 0},      {false, NAN, 40, 0},      {true, 25.0, 65499, 21}, {true, -10.0, 664, -5},
      {true, 7.5, 31834, 7.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.volts);
    const int r = c.store ? TAVO20G_ALG_setDutTuneVoltage(&boardA, c.volts) : TAVO20G_ALG_setDutTuneVout(&boardA, c.volts);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(dac->output(), c.code);
    if (c.store) {
      EXPECT_EQ(TAVO20G_ALG_getDutTuneVoltage(&boardA), c.stored);
    }
  }
  // Nothing reaches the DUT until the output switch closes. After that the model sees the stored
  // 7.5 V to within one code.
  EXPECT_EQ(m3()->path().dutTuneVolts, 0.0);  // output switch open
  EXPECT_EQ(TAVO20G_ALG_enableDutTuneVoltage(&boardA), 0);
  EXPECT_NEAR(m3()->path().dutTuneVolts, 7.5, 26.3 / 65535);
}

// ---- tune routing refresh ------------------------------------------------------------------------

// What a refresh did on the bus, in order: the load/source bits each
// register frame changed ("+13", "-14", "=" for a frame changing none of
// 12-15 and 21), "clamp" for each clamp potentiometer frame.
class Alg3RefreshTest : public Alg3Test {
 protected:
  // Snapshots the latched image, clears the log and times the operation. It then replays the log
  // in order: frames to the register change the image, frames to slave base+3 count as clamp
  // frames, and frames to any other slave are dropped.
  std::vector<std::string> run(int (*op)(TAVO20G_ALG*), uint64_t* waitedNs) {
    Bytes image = m3()->image();
    bus.clearLog();
    const uint64_t t0 = platform_clock_ns();
    EXPECT_EQ(op(&boardA), 0);
    *waitedNs = platform_clock_ns() - t0;
    std::vector<std::string> out;
    for (const SpiLogEntry& e : transfers()) {
      if (e.slave == static_cast<int>(base(0)) + 3) {
        out.push_back("clamp");
      } else if (e.slave == static_cast<int>(base(0))) {
        // The wire carries the highest byte first, so the frame is reversed into image order.
        Bytes next(e.wire.rbegin(), e.wire.rend());
        std::string changes;
        for (unsigned n : {12u, 13u, 14u, 15u, 21u}) {
          bool was = (image[n / 8] >> (n % 8)) & 1, now = (next[n / 8] >> (n % 8)) & 1;
          if (was != now) changes += (now ? "+" : "-") + std::to_string(n);
        }
        out.push_back(changes.empty() ? "=" : changes);
        // Each frame is compared with the one before it, not with the image before the operation.
        image = next;
      }
    }
    return out;
  }
};

class Alg3Refresh : public Alg3RefreshTest, public testing::WithParamInterface<int> {};

using Seq = std::vector<std::string>;
// Nanoseconds per millisecond, the unit of the expected waits.
constexpr uint64_t kMs = 1000000;

TEST_P(Alg3Refresh, LoadTransitionsOf3BAnd3C) {
  {
    start(GetParam());
    // Start-up leaves the external high-current load recorded, none connected.
    EXPECT_EQ(s()->previousTuneLoad, 3);
    EXPECT_FALSE(bit(13) || bit(14) || bit(15));

    const struct {
      const char* what;
      int (*op)(TAVO20G_ALG*);
      Seq seq;
      uint64_t waited;
    } steps[] = {
        {"external to internal", TAVO20G_ALG_setRefTuneLoadInt,
         {"clamp", "clamp", "=", "=", "clamp", "clamp", "+14", "=", "clamp", "clamp"}, 30 * kMs},
        {"internal to external", TAVO20G_ALG_setRefTuneLoadExt,
         {"clamp", "clamp", "-14", "clamp", "clamp", "+13", "=", "clamp", "clamp"}, 30 * kMs},
        {"2 to 3", TAVO20G_ALG_setRefTuneLoadExtHC, {"-13", "+15", "=", "clamp", "clamp"}, 10 * kMs},
        {"3 to 2", TAVO20G_ALG_setRefTuneLoadExt, {"-15", "+13", "=", "clamp", "clamp"}, 10 * kMs},
        {"external to none", TAVO20G_ALG_setRefTuneLoadNone,
         {"clamp", "clamp", "-13", "=", "clamp", "clamp", "=", "clamp", "clamp"}, 30 * kMs},
        {"loop source", TAVO20G_ALG_setRefTuneSourceLoop, {"clamp", "clamp", "-12"}, 0},
        {"none to internal, loop", TAVO20G_ALG_setRefTuneLoadInt,
         {"clamp", "clamp", "=", "=", "+12", "clamp", "clamp", "-12", "+14", "clamp", "clamp", "="}, 50 * kMs},
    };
    // The steps share one board. Each expected sequence depends on the load and source the
    // previous step left.
    for (const auto& st : steps) {
      SCOPED_TRACE(st.what);
      uint64_t waited = 0;
      EXPECT_EQ(run(st.op, &waited), st.seq);
      EXPECT_EQ(waited, st.waited);
    }
    // The loop drives the internal load between its limits.
    const Alg3Path p = m3()->path();
    // After the last step the internal load (1) is fed from the loop, not from the clamps, and the
    // clamps sit at the 5 V and 0 V supplies.
    EXPECT_EQ(p.tuneLoad, 1);
    EXPECT_FALSE(p.tuneFromClamps);
    EXPECT_NEAR(p.clampPos, 5.0, 0.03);
    EXPECT_NEAR(p.clampNeg, 0.0, 0.03);
  }
}

INSTANTIATE_TEST_SUITE_P(Versions, Alg3Refresh, testing::Values(k3B, k3C));

// 3A does it in a single pass with no wait: bit 21 is cleared first and set again at the end. From
// start-up load 3, it also drops bit 15.
TEST_F(Alg3RefreshTest, SinglePassOf3A) {
  start(k3A);
  EXPECT_TRUE(bit(21));
  // Starts at 1 so that a run that never writes it cannot pass as zero.
  uint64_t waited = 1;
  EXPECT_EQ(run(TAVO20G_ALG_setRefTuneLoadInt, &waited),
            (Seq{"-21", "=", "clamp", "clamp", "+14", "=", "-15", "+21"}));  // start-up left load 3
  EXPECT_EQ(waited, 0u);
  EXPECT_EQ(run(TAVO20G_ALG_setRefTuneLoadNone, &waited), (Seq{"-21", "=", "clamp", "clamp", "-14", "=", "=", "+21"}));
}

// ---- reads ---------------------------------------------------------------------------------------

class Alg3Detector : public Alg3Test, public testing::WithParamInterface<int> {};

TEST_P(Alg3Detector, RoundTripOnBothBands) {
  const int v = GetParam();
  {
    start(v);
    // With 10 half-dB steps of attenuation (as on 3C), the detector reading still has to match the
    // power set in dut.conf.
    TAVO20G_ALG_setDUTAttenuation(&boardA, 10);
    const struct {
      int64_t f;
      double dBm;
    } cases[] = {{100000000, -10.0}, {25000000000, -40.0}, {1000000000, 12.5}, {5000000000, 3.0}};
    for (const auto& c : cases) {
      SCOPED_TRACE(c.f);
      root.write("/sim/dut.conf", "power " + std::to_string(c.dBm) + "\n");
      tune(c.f);
      uint16_t code = 0;
      ASSERT_EQ(TAVO20G_ALG_getDutPowerAdcValue(&boardA, &code), 0);
      EXPECT_NEAR(code, sim_alg3DetectorCode(c.dBm), 1);
      // Two codes of tolerance in dB: 2 x 5/16384 / 0.0195 ≈ 0.031 dB.
      EXPECT_NEAR(sim_alg3DetectorDbm(code), c.dBm, 2 * 5.0 / 16384 / 0.0195);
      EXPECT_FALSE(bit(41));  // the low-band read is over
    }
    if (v == k3C) {
      // The attenuators parked during the read come back.
      EXPECT_EQ(chip<StepAttenuatorModel>(0, 9)->steps(), 5u);
      tune(100000000);
      // Read only for its effect on the low-band attenuator, which must return to the 10 steps set
      // earlier. The result is not used.
      TAVO20G_ALG_getDutPowerAdcValue(&boardA, nullptr);
      EXPECT_EQ(chip<StepAttenuatorModel>(0, 8)->steps(), 10u);
    }
    // Without a DUT the code reads 0. It starts at 1 so the write can be seen.
    root.write("/sim/dut.conf", "present 0\n");
    uint16_t code = 1;
    TAVO20G_ALG_getDutPowerAdcValue(&boardA, &code);
    EXPECT_EQ(code, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Versions, Alg3Detector, testing::Values(k3A, k3C));

TEST_F(Alg3Test, ReferenceDetectorOf3A) {
  start(k3A);
  int16_t code = 0;
  ASSERT_EQ(TAVO20G_ALG_getRefPowerAdcValue(&boardA, &code), 0);
  // The reference detector reading matches the model's code for its fixed reference level, and bit
  // 56 is clear once the read ends.
  EXPECT_EQ(code, static_cast<int16_t>(sim_alg3DetectorCode(kAlg3ReferenceDbm)));
  EXPECT_FALSE(bit(56));
}

TEST_F(Alg3Test, TuneAdcChannelsReadBackTheModelVoltages) {
  start(k3B);
  TAVO20G_ALG_setRefTuneLoadInt(&boardA);
  TAVO20G_ALG_setLoopSupplyNegVoltage(&boardA, -2.0);
  TAVO20G_ALG_setCalTuneVoltage(&boardA, 2.5);
  TAVO20G_ALG_setDutTuneVoltage(&boardA, 7.5);
  TAVO20G_ALG_enableDutTuneVoltage(&boardA);
  const uint16_t fixed[8] = {0, 1111, 2222, 0, 0, 5555, 6666, 0};
  // The model holds channels 1, 2, 5 and 6 at fixed codes, so only channels 0, 3, 4 and 7 carry
  // voltages driven by the settings.
  for (unsigned c : {1u, 2u, 5u, 6u}) m3()->setFixedTuneChannel(c, fixed[c]);

  ASSERT_EQ(TAVO20G_ALG_3_readTuneADC(s()), 0);
  const uint16_t* r = s()->tuneAdcReadings;
  const double given[8] = {2.5, 0, 0, -2.0, 7.5, 0, 0, 2.5};  // clamps drive the line: it sits at the positive clamp
  for (unsigned c : {0u, 3u, 4u, 7u}) {
    SCOPED_TRACE(c);
    // Each driven channel must match the model within one code and the requested value within the
    // clamp step.
    EXPECT_NEAR(tuneVolts(r[c]), m3()->tuneChannelVolts(c), kTuneLsb);
    EXPECT_NEAR(tuneVolts(r[c]), given[c], 0.03 + kTuneLsb);  // clamp wiper steps
  }
  for (unsigned c : {1u, 2u, 5u, 6u}) EXPECT_EQ(r[c], fixed[c]) << c;

  TAVO20G_ALG_setRefTuneSourceLoop(&boardA);
  m3()->setLoopTuneVoltage(1.7);
  uint16_t code = 0;
  ASSERT_EQ(TAVO20G_ALG_getTuneAdcValue(&boardA, &code), 0);
  EXPECT_NEAR(tuneVolts(code), 1.7, kTuneLsb);
  // 9 V lies above the 5 V positive clamp, so the read shows 5 V.
  m3()->setLoopTuneVoltage(9.0);  // held by the positive clamp (VDD int 5 V)
  TAVO20G_ALG_getTuneAdcValue(&boardA, &code);
  EXPECT_NEAR(tuneVolts(code), 5.0, 0.03 + kTuneLsb);
}

}  // namespace
