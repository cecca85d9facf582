/*
 * Checks the loop-filter design, the lock detection and the lock sequences of the phase-noise
 * measurement against a beat bench that runs on a virtual clock. designLoopA picks a capacitor and
 * the resistors for board A from the loop gain, the bandwidth and the damping. designLoopB reuses
 * A's natural frequency and capacitor for board B, and calcLoopParams derives the gain from Kphi
 * and the FM sensitivity and fills in both boards. LockBench tests must call start() first: it
 * turns on virtual time, installs the bench entries and sets up the 1 GHz PN record that the lock
 * routines read through configPNPtr. Timing checks read the virtual clock, so a lock that waits
 * tens of seconds finishes at once.
 */
#include <algorithm>
#include <cmath>

#include "measure/steps/measure_lock.h"
#include "measure/core/measure_config.h"
#include "tests/measure/beat_bench.h"

namespace {

constexpr const char* kAlg2ASerial = "220-333316A10-0001";
// Divides loop angular frequencies (rad/s) to give bandwidths in hertz, as in w / kTwoPi.
constexpr double kTwoPi = 2.0 * 3.14159265358979323846;

// The notes' worked designs on the "all others" capacitors.
TEST(LoopDesign, WorkedValues) {
  // Capacitors are numbered from 1 and the table from 0, so capacitor 4 is caps[3] (3.76e-6 F
  // here); wn = sqrt(K / (R1 C)) gives 3042.04 / (40000 x 3.76e-6) = 20226, sqrt 142.22 rad/s =
  // 22.635 Hz.
  const double* caps = loopCapacitors(3);  // 2B: "all others"
  // kA is the loop gain, bandwidth the request in hertz, capacitor the number designLoopA should
  // return and bwOut the bandwidth it reaches; in the first and third rows R1 sits at 40000 ohm
  // and the bandwidth reached is above the 10 Hz asked for.
  struct Row {
    double kA, bandwidth;
    int capacitor;
    double r1, r2, bwOut;
  } rows[] = {
      {3042.04, 10.0, 4, 40000.0, 2618.07, 22.635},
      {3042.04, 40.0, 4, 12808.46, 1481.50, 40.0},
      {304204.0, 10.0, 3, 40000.0, 523.61, 452.70},  // S = 1e5 Hz/V: capacitor 4 ends at R2 400
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.bandwidth);
    // Starts from -1 in every field so that a design which writes nothing cannot pass.
    LoopDesign a{-1, -1, -1, -1, -1};
    double w = 0;
    ASSERT_EQ(designLoopA(r.kA, r.bandwidth, 0.7, caps, &a, &w), r.capacitor);
    EXPECT_NEAR(a.r1, r.r1, 0.01 * 2);
    EXPECT_NEAR(a.r2, r.r2, 0.01 * 2);
    EXPECT_NEAR(w / kTwoPi, r.bwOut, 0.01);
    // R2 = 2 zeta / (wn C) sets the damping, e.g. 1.4 / (142.219 x 3.76e-6) = 2618.07 ohm.
    EXPECT_NEAR(a.zeta, 0.7, 1e-9);
  }
  LoopDesign a{}, b{};
  double w = 0;
  designLoopA(3042.04, 10.0, 0.7, caps, &a, &w);
  EXPECT_NEAR(a.wn, 142.219, 0.001);
  // Board B keeps A's wn and capacitor and solves R1 = K / (wn^2 C): 2736.78 / (20226 x 3.76e-6) =
  // 35986 ohm, while R2 comes out the same as A's.
  designLoopB(2736.78, w, 0.7, a.capacitor, caps, &b);
  EXPECT_NEAR(b.r1, 35986.08, 0.05);
  EXPECT_NEAR(b.r2, 2618.07, 0.01);
  EXPECT_NEAR(b.wn, a.wn, 1e-9);
  EXPECT_NEAR(b.zeta, 0.7, 1e-9);
}

TEST(LoopDesign, NoValidCapacitorLeavesBoardAAndKeepsBOnTheStoredOne) {
  const double* caps = loopCapacitors(3);
  LoopDesign a{1111, 2222, 2, 3, 0.5}, b{};
  double w = 0;
  // A loop gain this small wants R1 below 500 ohm on every capacitor.
  EXPECT_EQ(designLoopA(1e-3, 10.0, 0.7, caps, &a, &w), -1);
  // When no capacitor fits, designLoopA returns -1, leaves A's stored design as it was and still
  // sets w to the requested 2 pi x 10.
  EXPECT_DOUBLE_EQ(a.r1, 1111);
  EXPECT_EQ(a.capacitor, 2);
  EXPECT_DOUBLE_EQ(w, kTwoPi * 10.0);
  designLoopB(1e-3, w, 0.7, a.capacitor, caps, &b);
  EXPECT_EQ(b.capacitor, 2);
  // B falls back on A's stored capacitor 2, which is caps[1], and only R2 = 2 zeta / (w C) is
  // checked.
  EXPECT_NEAR(b.r2, 1.4 / (w * caps[1]), 1e-6);
  LoopDesign untouched{7, 7, 7, 7, 7};
  // A capacitor number of -1 makes designLoopB leave the design untouched.
  designLoopB(1.0, w, 0.7, -1, caps, &untouched);
  EXPECT_DOUBLE_EQ(untouched.r1, 7);
}

TEST(LoopDesign, CapacitorTablesByVersion) {
  EXPECT_DOUBLE_EQ(loopCapacitors(1)[0], 200e-9);  // 1C
  EXPECT_DOUBLE_EQ(loopCapacitors(6)[3], 3.3e-6);  // 3A
  EXPECT_DOUBLE_EQ(loopCapacitors(7)[1], 220e-9);  // 3B
  EXPECT_DOUBLE_EQ(loopCapacitors(8)[3], 9.4e-6);  // 3C
  EXPECT_DOUBLE_EQ(loopCapacitors(2)[3], 3.76e-6); // 2A
}

class LockBench : public MeasureTest {
 protected:
  // Must run before any lock call: it switches to virtual time, then installs the bench over the
  // started engine and fixes the PN record at 1 GHz with a 10 Hz loop.
  void start(const char* sn = kDefaultFixtureSerial) {
    platform_clock_use_virtual(true);
    startEngine(sn);
    bench.install(entries);
    measurement_mode = MEASUREMENT_MODE_PN;
    configPNPtr = &configPN;
    configPN.carrierFrequency = configPN.tunedFrequency = 1e9;
    configPN.kphiA = 19831.38;
    configPN.kphiB = 17841.52;
    configPN.referenceSelection = REFERENCE_STANDARD;
    configPN.autoLoopBandwidth = 0;
    configPN.loopBandwidth = 10.0;
    configPN.pulse = 0;
    meas_data.stopRequested = 0;
    // The capture settings the Kphi measurement leaves behind.
    bench.samples = 4000;
    bench.divider = 8;
  }
  // Puts the real clock back so that later tests do not inherit virtual time.
  void TearDown() override { platform_clock_use_virtual(false); }
  double seconds() const { return double(platform_clock_ns()) * 1e-9; }
  BeatBench bench;
};

TEST_F(LockBench, CalcLoopParamsUsesKphiAndTheFmSensitivity) {
  start();
  bench.fm = 1000.0;
  calcLoopParams(nullptr, 0, 10.0);
  // K = 19831 x 1.6 / 65536 x 1000 x 2 pi = 3042.04 on the 3C capacitors.
  const double c4 = 9.4e-6, k = 19831 * 1.6 / 65536 * 1000 * kTwoPi;
  EXPECT_EQ(meas_data.loopA.capacitor, 4);
  EXPECT_NEAR(meas_data.loopA.wn, std::sqrt(k / (meas_data.loopA.r1 * c4)), 1e-9);
  EXPECT_EQ(meas_data.loopB.capacitor, 4);
  // calcLoopParams writes the bandwidth it reached back into the record.
  EXPECT_NEAR(configPN.loopBandwidth, meas_data.loopA.wn / kTwoPi, 0.01);
}

TEST_F(LockBench, Alg2AFixedFilterOnStandardReferences) {
  start(kAlg2ASerial);
  configPN.autoLoopBandwidth = 1;
  struct Row {
    double f, r1, r2;
  } rows[] = {{4e9, 30000, 10000}, {20e6, 10000, 30000}};
  for (const Row& r : rows) {
    configPN.carrierFrequency = r.f;
    calcLoopParams(nullptr, 0, -1.0);
    for (const LoopDesign* l : {&meas_data.loopA, &meas_data.loopB}) {
      EXPECT_DOUBLE_EQ(l->r1, r.r1);
      EXPECT_DOUBLE_EQ(l->r2, r.r2);
      EXPECT_EQ(l->capacitor, 4);
    }
  }
}

TEST_F(LockBench, AutomaticBandwidthByReference) {
  start();
  configPN.autoLoopBandwidth = 1;
  configPN.carrierFrequency = 3e9;
  // Static, because the unary plus turns the lambda into a plain function pointer, which cannot
  // capture and so reads the value only from static storage.
  static int internal = 1;
  entries.set(Device_getInternalReferenceSelection, +[](Device*) { return internal; });
  struct Row {
    int selection, internal;
    double zeta;
  } rows[] = {{REFERENCE_STANDARD, 1, 0.7}, {REFERENCE_LOW_NOISE, 1, 0.5}, {REFERENCE_LOW_NOISE, 0, 0.7}};
  for (const Row& r : rows) {
    configPN.referenceSelection = r.selection;
    internal = r.internal;
    calcLoopParams(nullptr, 0, -1.0);
    EXPECT_NEAR(meas_data.loopA.zeta, r.zeta, 1e-9) << r.selection << " " << r.internal;
  }
}

TEST_F(LockBench, CheckLockQuadWindows) {
  start();
  bench.loopMode[0] = bench.loopMode[1] = 3;
  struct Row {
    double tuned;
    int noise;
    bool lockedA, lockedB;
  } rows[] = {{1e9, 300, true, true}, {1e9, 7000, false, false}, {100e6, 7000, true, true}, {100e6, 16000, false, false}};
  for (const Row& r : rows) {
    configPN.tunedFrequency = configPN.carrierFrequency = r.tuned;
    bench.lockedNoise = r.noise;
    int la = -1, lb = -1;
    checkLockQUAD(nullptr, &la, &lb, 0, 512);
    EXPECT_EQ(la, r.lockedA) << r.tuned << " " << r.noise;
    EXPECT_EQ(lb, r.lockedB) << r.tuned << " " << r.noise;
  }
  // An unlocked beat across the full range fails both.
  bench.loopMode[0] = bench.loopMode[1] = 1;
  int la = -1, lb = -1;
  checkLockQUAD(nullptr, &la, &lb, 0, 512);
  EXPECT_EQ(la, 0);
  EXPECT_EQ(lb, 0);
}

TEST_F(LockBench, ContinuousLockOnAPresentDut) {
  start();
  const double t0 = seconds();
  lock(nullptr);
  EXPECT_EQ(meas_data.lockStatus, 1);
  EXPECT_LT(seconds() - t0, 5.0);
  EXPECT_EQ(bench.loopMode[0], 3);
  EXPECT_EQ(bench.loopMode[1], 3);
  // Acquisition codes first (R1 x 0.1, R2 x 4), the designed values last.
  const LoopDesign& a = meas_data.loopA;
  // Scans the recorded writes newest first, each entry holding board, resistor and ohms, and
  // returns -1 when there is none.
  auto last = [&](int board, int which) {
    for (auto it = bench.resistances.rbegin(); it != bench.resistances.rend(); ++it)
      if ((*it)[0] == board && (*it)[1] == which) return (*it)[2];
    return -1;
  };
  EXPECT_EQ(last(0, 1), int(unsigned(a.r1)));
  EXPECT_EQ(last(0, 2), int(unsigned(a.r2)));
  EXPECT_EQ(last(1, 1), int(unsigned(meas_data.loopB.r1)));
  // The acquisition value R2 x 4 has to appear somewhere before the designed one.
  const bool acquired = std::any_of(bench.resistances.begin(), bench.resistances.end(), [&](auto& r) {
    return r[0] == 0 && r[1] == 2 && r[2] == int(unsigned(a.r2 * 4));
  });
  EXPECT_TRUE(acquired);
  EXPECT_EQ(bench.capacitor[0], a.capacitor);
}

TEST_F(LockBench, ContinuousLockGivesUpAfterThreeAttemptsOnVirtualTime) {
  start();
  bench.locks = false;
  const double t0 = seconds();
  lock(nullptr);
  EXPECT_EQ(meas_data.lockStatus, 0);
  // Three attempts of 20 s each on the virtual clock, and less than 5 s more in total.
  EXPECT_GE(seconds() - t0, 3 * 20.0);
  EXPECT_LT(seconds() - t0, 3 * 20.0 + 5.0);
  EXPECT_EQ(bench.loopCSelections, 6);  // three designs on two boards
}

TEST_F(LockBench, TuneVoltagesMovingAfterTheLockCountAsNoLock) {
  start();
  static int reads = 0;
  reads = 0;
  // Steady through the 1 + 5 + 5 lock checks, then a volt apart per reading.
  entries.set(Device_getIsTuneVoltage, +[](Device*) {
    // Each reading moves the virtual clock by 1 ms, so that the lock's waits end.
    platform_clock_advance(1'000'000);
    BeatBench& s = *BeatBench::self();
    if (!s.closed(s.board)) return s.tune[s.board];
    // && binds before ?:, so drift starts only after 11 captures; then (++reads / 2) % 2 makes
    // reads 2 and 3 read 1.2 V off, reads 4 and 5 steady, reads 6 and 7 off again, and so on.
    const double drift = s.captures >= 11 && (++reads / 2) % 2 ? 1.2 : 0.0;
    return s.lockedTune[s.board] + drift;
  });
  const double t0 = seconds();
  lock(nullptr);
  EXPECT_EQ(meas_data.lockStatus, 0);
  EXPECT_EQ(bench.captures, 12);  // 11 checks and the capture of the interruption
  EXPECT_LT(seconds() - t0, 5.0);
}

TEST_F(LockBench, StopRequestEndsTheContinuousLockAtOnce) {
  start();
  bench.locks = false;
  meas_data.stopRequested = 1;
  const double t0 = seconds();
  FAST_lock_NEW(nullptr);
  EXPECT_EQ(meas_data.lockStatus, 0);
  // With the stop flag set before the call, the routine returns well inside a second of virtual
  // time even though the bench never locks.
  EXPECT_LT(seconds() - t0, 1.0);
}

TEST_F(LockBench, PulsedLockLocksAndFailsWithinItsLimit) {
  start();
  configPN.pulse = 1;
  configPN.kphiA = configPN.kphiB = 0.05;
  // Fixes the random helper resistances, so that the pulsed lock takes the same path on every run.
  measure_seedLockRandom(7);
  lock(nullptr);
  EXPECT_EQ(meas_data.lockStatus, 1);
  EXPECT_GE(PEAKA, 10000);
  EXPECT_EQ(PEAKA, PEAKB);

  bench.locks = false;
  bench.loopMode[0] = bench.loopMode[1] = 1;
  const double t0 = seconds();
  PULSE_lock(nullptr);
  EXPECT_EQ(meas_data.lockStatus, 0);
  // A pulsed lock that never locks gives up between 30 and 32 s of virtual time.
  EXPECT_GE(seconds() - t0, 30.0);
  EXPECT_LT(seconds() - t0, 32.0);
  // The helper resistances come from the seeded source, 1500..31499 ohm.
  for (const auto& r : bench.resistances) {
    // Writes of exactly 10000 ohm to resistor 3 are left out of the range check.
    if (r[1] == 3 && r[2] != 10000) {
      EXPECT_TRUE(r[2] >= 1500 && r[2] < 31500) << r[2];
    }
  }
}

TEST_F(LockBench, PulsedLockWithoutALoopFilterEnds) {
  start();
  configPN.pulse = 1;
  configPN.kphiA = configPN.kphiB = 0.0;  // no loop gain: no capacitor fits
  meas_data.loopA.capacitor = -1;
  PULSE_lock(nullptr);
  EXPECT_EQ(meas_data.lockStatus, 0);
  // With no capacitor fitting, the stored -1 stays and the lock ends unlocked.
  EXPECT_EQ(meas_data.loopA.capacitor, -1);
}

TEST_F(LockBench, SeededRandomSourceRepeats) {
  measure_seedLockRandom(42);
  const uint32_t a = measure_lockRandom(), b = measure_lockRandom();
  measure_seedLockRandom(42);
  EXPECT_EQ(measure_lockRandom(), a);
  EXPECT_EQ(measure_lockRandom(), b);
  // The same seed replays the same sequence, and two consecutive draws differ.
  EXPECT_NE(a, b);
}

}  // namespace
