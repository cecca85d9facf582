/*
 * Drives the two-path 6 GHz synthesiser driver against one model per path. It checks the frequency
 * plan, the DDS current, path selection, the lock sequence, the self-test, tuning-word rounding,
 * RF off, sensitivity files, refusals on a zeroed record, tune voltages and locking. The fixture
 * wires both paths at version 0 and inits the record with selection 2, so each test starts with
 * both paths set up. Selection 0 or 1 picks one path and 2 picks both. tuneOn turns RF on before
 * tuning, because the model only shows an LO while RF is on.
 */
#include <array>
#include <cmath>
#include <thread>
#include <vector>

#include "boards/rf/TAVO_IS6G.h"
#include "foundation/printd.h"
#include "sim/boards/model_IS6G.h"
#include "sim/wiring.h"
#include "tests/boards_rf/rf_board_fixture.h"

namespace {

// One tuning-word step is 1e9 / 2^48 Hz, about 3.55e-6 Hz.
constexpr double kDdsStep = 1e9 / 281474976710656.0;  // DDS resolution, Hz

// Builds a whole-hertz frequency with a zero fraction.
vlfreq hz(int64_t f) { return vlfreq{f, 0}; }

class Is6gTest : public RfBoardTest {
 protected:
  void SetUp() override {
    RfBoardTest::SetUp();
    for (int p = 0; p < 2; ++p) {
      ASSERT_EQ(sim_wireBoard(sim_is6gWiring(), p, 0), 0);
      model.path[p] = sim_is6gPath(p);
      ASSERT_NE(model.path[p], nullptr);
    }
    ASSERT_EQ(TAVO_IS6G_init(&rec, 2), 0);
  }
  // Tunes with RF on, so that the LO shows on the model.
  void tuneOn(int selection, int64_t f) {
    ASSERT_EQ(TAVO_IS6G_RFOn(&rec, selection), 0);
    const vlfreq v = hz(f);
    ASSERT_EQ(TAVO_IS6G_setFrequency(&rec, selection, &v), 0);
  }

  struct {
    std::array<Is6gPathModel*, 2> path{};
  } model;
  TAVO_IS6G rec{};
};

struct PlanRow {
  int64_t f;
  // loopDiv is not checked on the DDS route.
  unsigned outDiv;   // 0: DDS route
  unsigned loopDiv;
};

// Both sides of every band edge and loop-divider edge.
const PlanRow kPlan[] = {
    {100000000, 0, 0},      {400000000, 0, 0},      {400000001, 8, 12},     {487499999, 8, 12},
    {487500000, 8, 16},     {500000000, 8, 16},     {512500000, 8, 16},     {512500001, 8, 12},
    {562500000, 8, 12},     {562500001, 8, 16},     {650000000, 8, 16},     {650000001, 8, 24},
    {674999999, 8, 24},     {675000000, 8, 16},     {749999999, 8, 16},     {750000000, 4, 12},
    {1300000000, 4, 16},    {1330000000, 4, 24},    {1499999999, 4, 16},    {1500000000, 2, 12},
    {2999999999, 2, 16},    {3000000000, 1, 12},    {4000000000, 1, 16},    {5300000000, 1, 24},
    {6000000000, 1, 16},
};

// The rows show the DDS route up to 400 MHz, then output divider 8, 4, 2 and 1 from just above 400
// MHz, 750 MHz, 1.5 GHz and 3 GHz. On the VCO route the DDS is tuned to f × outDiv / loopDiv in
// integer hertz. For example, 500 MHz × 8 / 16 = 250 MHz, and 400000001 × 8 / 12 truncates to
// 266666667.
TEST_F(Is6gTest, PlanPutsTheLoOnTheRequestAtEveryEdge) {
  for (const PlanRow& r : kPlan) {
    SCOPED_TRACE(r.f);
    tuneOn(0, r.f);
    const Is6gPathModel& p = *model.path[0];
    if (r.outDiv == 0) {
      EXPECT_FALSE(p.vcoRoute());
      EXPECT_NEAR(p.lo(), double(r.f), 4 * kDdsStep);
      continue;
    }
    EXPECT_TRUE(p.vcoRoute());
    EXPECT_EQ(p.outputDivider(), r.outDiv);
    EXPECT_EQ(p.loopDivider(), r.loopDiv);
    EXPECT_TRUE(p.locked());
    EXPECT_EQ(TAVO_IS6G_vcoLockCheck(&rec, 0), 1);
    // A DDS error is multiplied by the loop divider and divided by the output divider at the LO,
    // so the four-step tolerance scales the same way.
    EXPECT_NEAR(p.lo(), double(r.f), 4 * kDdsStep * r.loopDiv / r.outDiv + 1e-6);
    EXPECT_EQ(rec.path[0].ddsFrequency.whole, r.f * r.outDiv / r.loopDiv);
  }
}

TEST_F(Is6gTest, FullScaleCurrentIsFlatOnlyAroundTheDdsTop) {
  const struct {
    int64_t f;
    unsigned code;
  } rows[] = {{100000000, 296}, {250000000, 405}, {349000000, 505}, {349000001, 800},
              {375000000, 800}, {400999999, 800}, {401000000, 566}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.f);
    const vlfreq f = hz(r.f);
    ASSERT_EQ(TAVO_IS6G_setDDSFrequency(&rec, 1, &f), 0);
    EXPECT_EQ(model.path[1]->dds->fsc(), r.code);
  }
}

TEST_F(Is6gTest, SelectionTwoTunesBothPathsAndKeepsTheCallersValue) {
  ASSERT_EQ(TAVO_IS6G_RFOn(&rec, 2), 0);
  vlfreq f = hz(2500000000);
  ASSERT_EQ(TAVO_IS6G_setFrequency(&rec, 2, &f), 0);
  // The caller's frequency must come back unchanged after both paths have been tuned from it.
  EXPECT_EQ(f.whole, 2500000000);
  EXPECT_EQ(f.frac, 0u);
  for (const Is6gPathModel* p : model.path) EXPECT_NEAR(p->lo(), 2.5e9, 1e-3);
  EXPECT_EQ(rec.path[1].requestedFrequency.whole, 2500000000);
}

// At 300 MHz, path 1 uses the DDS route, while path 0 keeps its earlier 1 GHz LO.
TEST_F(Is6gTest, OnePathLeavesTheOtherAlone) {
  tuneOn(2, 1000000000);
  const vlfreq f = hz(300000000);
  ASSERT_EQ(TAVO_IS6G_setFrequency(&rec, 1, &f), 0);
  EXPECT_NEAR(model.path[0]->lo(), 1e9, 1e-3);
  EXPECT_NEAR(model.path[1]->lo(), 3e8, 1e-3);
  EXPECT_FALSE(model.path[1]->vcoRoute());
}

TEST_F(Is6gTest, IteratorYieldsTheSelectedPathsThenClears) {
  const struct {
    int selection;
    std::vector<int> paths;
  } rows[] = {{0, {0}}, {1, {1}}, {2, {0, 1}}, {3, {}}, {-1, {}}};
  for (const auto& r : rows) {
    unsigned it = 0;
    TAVO_IS6G_Path* p = nullptr;
    std::vector<int> got;
    while (TAVO_IS6G_each(&rec, &it, r.selection, &p)) got.push_back(int(p - rec.path));
    EXPECT_EQ(got, r.paths) << r.selection;
    EXPECT_EQ(it, 0u);
  }
}

TEST_F(Is6gTest, LockSequenceThreeStatesTheLoopDacAndWaitsFifteenMsPerPath) {
  const uint64_t t0 = platform_clock_ns();
  ASSERT_EQ(TAVO_IS6G_vcoLock(&rec, 2), 0);
  // On the virtual clock, both paths take exactly 30,000,000 ns, which is 15 ms per path.
  EXPECT_EQ(platform_clock_ns() - t0, 30000000u);
  for (const Is6gPathModel* p : model.path) {
    EXPECT_EQ(p->loopDac->code(), 9830u);  // 3 V, left in place under three-state
    EXPECT_EQ(p->loopDac->powerDown(), 3u);
  }
}

// With the lock forced off, setFrequency still returns 0, prints "unlocked" once with f = 4000 MHz
// for the 2 GHz request, and sends exactly three loop-DAC frames.
TEST_F(Is6gTest, UnlockedVcoIsReportedOnceWithoutRetry) {
  ASSERT_EQ(TAVO_IS6G_RFOn(&rec, 0), 0);
  model.path[0]->setForceUnlock(true);
  const int before = model.path[0]->loopDac->frames();
  debugEnabled = 1;
  debugTarget = 0;
  testing::internal::CaptureStdout();
  const vlfreq f = hz(2000000000);
  EXPECT_EQ(TAVO_IS6G_setFrequency(&rec, 0, &f), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  debugEnabled = 0;
  EXPECT_NE(out.find("IS6G setFreq: f=4000.000000 MHz ...unlocked\n\n"), std::string::npos) << out;
  EXPECT_EQ(model.path[0]->loopDac->frames() - before, 3);
  EXPECT_EQ(TAVO_IS6G_vcoLockCheck(&rec, 0), 0);
}

TEST_F(Is6gTest, SelfTestNamesTheUnlockedPathAndRestoresTheUsersState) {
  const struct {
    bool fault0, fault1;
    int result;
  } rows[] = {{false, false, 0}, {true, false, -3}, {false, true, -4}, {true, true, -3}};
  for (const auto& r : rows) {
    for (bool rfWasOn : {true, false}) {
      SCOPED_TRACE(testing::Message() << r.fault0 << r.fault1 << " rf " << rfWasOn);
      ASSERT_EQ(TAVO_IS6G_init(&rec, 2), 0);
      model.path[0]->setForceUnlock(false);
      model.path[1]->setForceUnlock(false);
      if (rfWasOn) {
        ASSERT_EQ(TAVO_IS6G_RFOn(&rec, 2), 0);
      }
      const vlfreq f0 = hz(2500000000), f1 = hz(250000000);
      ASSERT_EQ(TAVO_IS6G_setFrequency(&rec, 0, &f0), 0);
      ASSERT_EQ(TAVO_IS6G_setFrequency(&rec, 1, &f1), 0);
      model.path[0]->setForceUnlock(r.fault0);
      model.path[1]->setForceUnlock(r.fault1);
      EXPECT_EQ(TAVO_IS6G_selftest(&rec), r.result);
      model.path[0]->setForceUnlock(false);
      // After the self-test, the requested frequencies and the RF state must be back as they were.
      // Path 1's 250 MHz is on the DDS route, so its LO returns even though its forced unlock is
      // left on.
      EXPECT_EQ(rec.path[0].requestedFrequency.whole, 2500000000);
      EXPECT_EQ(rec.path[1].requestedFrequency.whole, 250000000);
      EXPECT_EQ(rec.path[0].rfOn, rfWasOn ? 1 : 0);
      EXPECT_EQ(rec.path[1].rfOn, rfWasOn ? 1 : 0);
      if (rfWasOn) {
        EXPECT_NEAR(model.path[0]->lo(), 2.5e9, 1e-3);
        EXPECT_NEAR(model.path[1]->lo(), 2.5e8, 1e-3);
      } else {
        EXPECT_EQ(model.path[0]->lo(), 0.0);
        EXPECT_EQ(model.path[1]->lo(), 0.0);
      }
    }
  }
}

TEST_F(Is6gTest, RoundingPutsThePatternInTheTuningWord) {
  ASSERT_EQ(TAVO_IS6G_enableFrequencyRounding(&rec, 0), 0);
  EXPECT_EQ(TAVO_IS6G_isFrequencyRoundingEnabled(&rec, 0), 1);
  EXPECT_EQ(TAVO_IS6G_isFrequencyRoundingEnabled(&rec, 1), 0);
  const vlfreq f = hz(123456789);
  ASSERT_EQ(TAVO_IS6G_setDDSFrequency(&rec, 0, &f), 0);
  // With rounding on, the low 30 bits of the tuning word are exactly 0x20000000.
  EXPECT_EQ(model.path[0]->dds->ftw() & 0x3FFFFFFFu, 0x20000000u);
  // The pattern repeats every 2^30 words: within half of that of the request.
  EXPECT_NEAR(double(model.path[0]->dds->ftw()) * kDdsStep, 123456789.0, 1e9 / (1 << 19));
  ASSERT_EQ(TAVO_IS6G_disableFrequencyRounding(&rec, 0), 0);
  ASSERT_EQ(TAVO_IS6G_setDDSFrequency(&rec, 0, &f), 0);
  // With rounding off, the low bits of the word for the same request differ from the pattern.
  EXPECT_NE(model.path[0]->dds->ftw() & 0x3FFFFFFFu, 0x20000000u);
}

TEST_F(Is6gTest, RfOffSilencesBothRoutes) {
  tuneOn(0, 1000000000);
  ASSERT_GT(model.path[0]->lo(), 0.0);
  ASSERT_EQ(TAVO_IS6G_RFOff(&rec, 0), 0);
  EXPECT_EQ(model.path[0]->lo(), 0.0);
  // RF off must zero the LO and clear bit 7 of both control registers.
  EXPECT_FALSE(model.path[0]->control1->bit(7));
  EXPECT_FALSE(model.path[0]->control2->bit(7));
}

TEST_F(Is6gTest, SensitivityFallsBackToTheDefaultAndScalesWithFrequency) {
  root.write("/velmora/dev/vcosensa", "312.5\n");
  root.write("/velmora/dev/vcosensb", "5\n");  // implausible
  ASSERT_EQ(TAVO_IS6G_init(&rec, 2), 0);
  EXPECT_EQ(TAVO_IS6G_getVcoSensitivity(&rec, 0), 312.5);
  // The value 5 in the second file is not used, so path 1 keeps the default of 250.
  EXPECT_EQ(TAVO_IS6G_getVcoSensitivity(&rec, 1), 250.0);
  tuneOn(0, 2000000000);
  // At 2 GHz the test expects the FM sensitivity to be 20 times the VCO sensitivity, 6250, both
  // returned and stored in the record.
  EXPECT_DOUBLE_EQ(TAVO_IS6G_getFmSensitivity(&rec, 0), 20.0 * 312.5);
  EXPECT_DOUBLE_EQ(rec.path[0].fmSensitivity, 20.0 * 312.5);
}

// A zeroed record refuses tuning, RF on and the self-test with -241. Its lock check and tune
// voltage read 0, and it must send no write to slaves 0-15 and no read at all.
TEST_F(Is6gTest, PathWithoutChipsIsRefusedWithoutTouchingTheBus) {
  TAVO_IS6G bare{};
  bus.clearLog();
  const vlfreq f = hz(1000000000);
  EXPECT_EQ(TAVO_IS6G_setFrequency(&bare, 2, &f), -241);
  EXPECT_EQ(TAVO_IS6G_RFOn(&bare, 0), -241);
  EXPECT_EQ(TAVO_IS6G_vcoLockCheck(&bare, 0), 0);
  EXPECT_EQ(TAVO_IS6G_getVtune_vco(&bare, 1), 0.0f);
  EXPECT_EQ(TAVO_IS6G_selftest(&bare), -241);
  EXPECT_EQ(writesTo(0, 15), 0);
  EXPECT_TRUE(bus.log(VLKO_READ).empty());
}

TEST_F(Is6gTest, TuneVoltagesAndLoopDacVoltsUseTheirScales) {
  model.path[1]->vcoAdc->setSource(nullptr);
  model.path[1]->vcoAdc->setValue(8192);
  model.path[1]->ocxoAdc->setValue(8192);
  // Half of full scale, 8192 of 16384, reads 0.5 × 4.7 × 3.3 = 7.755 V on the VCO input and 0.5 ×
  // 4.545 × 3.3 ≈ 7.499 V on the OCXO input.
  EXPECT_NEAR(TAVO_IS6G_getVtune_vco(&rec, 1), 8192 * 4.7 * 3.3 / 16384, 1e-4);
  EXPECT_NEAR(TAVO_IS6G_getVtune_ocxo(&rec, 1), 8192 * 4.545 * 3.3 / 16384, 1e-4);
  ASSERT_EQ(TAVO_IS6G_setDAC_Vout(&rec, 1, 2.5f), 0);
  // 2.5 V gives 8192, which is 3276.8 codes per volt. That scale also matches the 3 V code 9830 in
  // the lock test.
  EXPECT_EQ(model.path[1]->loopDac->code(), 8192u);
  EXPECT_NEAR(TAVO_IS6G_getDAC_Vout(&rec, 1), 2.5f, 1e-6);
  // NaN returns -224, and a negative voltage clamps to code 0.
  EXPECT_EQ(TAVO_IS6G_setDAC_Vout(&rec, 1, NAN), -224);
  ASSERT_EQ(TAVO_IS6G_setDAC_Vout(&rec, 1, -1.0f), 0);
  EXPECT_EQ(model.path[1]->loopDac->code(), 0u);
}

TEST_F(Is6gTest, PublicEntriesSerialiseOnTheRecord) {
  ASSERT_EQ(TAVO_IS6G_RFOn(&rec, 2), 0);
  std::thread tuner([&] {
    for (int i = 0; i < 20; ++i) {
      const vlfreq f = hz(1000000000 + 100000000 * (i % 3));
      TAVO_IS6G_setFrequency(&rec, 2, &f);
    }
  });
  // Readers of the same paths meanwhile (races show under the thread sanitizer).
  for (int i = 0; i < 20; ++i) {
    TAVO_IS6G_getFmSensitivity(&rec, 1);
    TAVO_IS6G_vcoLockCheck(&rec, 0);
  }
  tuner.join();
  // The tuner ends at i = 19, and 19 % 3 = 1 gives 1.1 GHz on both paths.
  EXPECT_EQ(rec.path[0].requestedFrequency.whole, 1100000000);
  EXPECT_NEAR(model.path[1]->lo(), 1.1e9, 1e-3);  // i = 19
}

}  // namespace
