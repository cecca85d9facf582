// The phase-noise cross-spectrum through the instrument's gains and loop.
#include <gtest/gtest.h>

#include <cmath>

#include "sim/sampling/sampling_fd.h"
#include "sim/sampling/sampling_pn.h"

namespace {

// The worked example: beats of 19831 and 17841 counts, IF gain 48 dB,
// prescaler 1, reference sensitivity 1000 Hz/V, capacitor 4 of the common
// table (3.76 uF), R1 = 40000, R2 = 2618 ohm.
SamplingPnGains workedGains(unsigned prescaler) {
  SamplingPnGains g;
  g.kA = 19831 * 1.6 / 65536;
  g.kB = 17841 * 1.6 / 65536;
  g.ifGainDb = 48;
  g.prescaler = prescaler;
  const double k = g.kA * 1000 * 2 * M_PI;
  EXPECT_TRUE(sim_pnLoop(k, 40000, 2618, sim_pnFamily1Capacitor(4, 4), &g.wn, &g.zeta));
  return g;
}

SamplingFdPointQuery phasePoint(double f, const SamplingPnGains& g) {
  SamplingFdPointQuery q;
  q.version = 3;
  q.stage = 5;
  q.points = 512;
  q.rate = 1250;
  q.frequency = f;
  q.index = int(std::lround(f * 2 * 511 / q.rate));
  q.channel = 2;
  q.correlations = 10;
  q.gains = g;
  return q;
}

TEST(SamplingPnPhysics, WorkedLoopHasTheDesignedBandwidthAndDamping) {
  const SamplingPnGains g = workedGains(1);
  EXPECT_NEAR(g.wn, 142.22, 0.01);
  EXPECT_NEAR(g.zeta, 0.70, 0.001);
  double wn = 0, zeta = 0;
  EXPECT_FALSE(sim_pnLoop(3042.0, 40000, 2618, 0.0, &wn, &zeta)) << "no capacitor switched in";
  EXPECT_FALSE(sim_pnLoop(0.0, 40000, 2618, 3.76e-6, &wn, &zeta)) << "no beat";
  EXPECT_EQ(wn, 0.0);
}

TEST(SamplingPnPhysics, CapacitorTablesFollowTheBoardVersion) {
  struct Case {
    int version, index;
    double farads;
  } const cases[] = {{1, 1, 200e-9}, {1, 4, 3.76e-6}, {5, 4, 3.3e-6}, {0, 4, 3.76e-6},
                     {3, 2, 200e-9}, {4, 0, 0.0},     {2, 5, 0.0}};
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(sim_pnFamily1Capacitor(c.version, c.index), c.farads) << c.version << " " << c.index;
}

// The point values of the worked example, default DUT profile (-20 dB per
// decade through -100 dBc/Hz at 1 kHz).
TEST(SamplingPnPhysics, PointValuesCarryDetectorsIfGainPrescalerAndLoop) {
  const DutSettings dut;
  struct Case {
    double f;
    unsigned p;
    double re;
  } const cases[] = {
      {10, 1, 4.920065e-04}, {100, 1, 1.329824e-04}, {1e3, 1, 1.330617e-06}, {1e4, 1, 1.330722e-08},
      // the prescaler divides the DUT's phase deviation by p
      {1e3, 4, 1.330617e-06 / 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.f);
    const std::complex<double> v = sim_fdDutSpectrum(dut, phasePoint(c.f, workedGains(c.p)));
    EXPECT_NEAR(v.real(), c.re, c.re * 2e-4);
    EXPECT_GT(std::fabs(v.imag()), 0.0);
    EXPECT_LT(std::fabs(v.imag()), c.re * 1e-3) << "the residual lies far below the DUT";
  }
}

TEST(SamplingPnPhysics, ResidualScalesWithTheDetectorsAndFallsWithAveraging) {
  DutSettings dut;
  dut.present = false;
  const SamplingPnGains g = workedGains(1);
  SamplingFdPointQuery q = phasePoint(1e5, g);
  const double gain = g.kA * g.kB * std::pow(10.0, 4.8);
  q.correlations = 100;
  EXPECT_NEAR(std::abs(sim_fdDutSpectrum(dut, q)), 1e-17 * gain / 10, 1e-17 * gain * 1e-6);
  // A single channel sees its own detector twice and all of its noise.
  q.channel = 0;
  EXPECT_NEAR(sim_fdDutSpectrum(dut, q).real(), 1e-17 * g.kA * g.kA * std::pow(10.0, 4.8), 1e-20);
}

TEST(SamplingPnPhysics, LoopSuppressionIsTheErrorFunctionAndOpenLoopPassesAll) {
  SamplingPnGains g;
  EXPECT_EQ(sim_pnLoopSuppression(g, 1.0), 1.0);
  g.wn = 2 * M_PI * 10;
  g.zeta = 0.7;
  // 10 log10 H of the deembedding vectors, H = 1 / |E|^2
  struct Case {
    double f, db;
  } const cases[] = {{1, 39.9987}, {5, 12.2634}, {10, 2.9226}, {20, 0.2222}, {100, -0.0013}};
  for (const Case& c : cases) EXPECT_NEAR(-10 * std::log10(sim_pnLoopSuppression(g, c.f)), c.db, 1e-4) << c.f;
  EXPECT_EQ(sim_pnLoopSuppression(g, 0.0), 0.0);
}

TEST(SamplingPnPhysics, GainsWithoutBoardsOrBeatAreUnitAndOpen) {
  SimBeatSource old = sim_pnSetBeatSource(nullptr);
  const SamplingPnGains g = sim_pnGains();
  EXPECT_EQ(g.kA, 1.0);
  EXPECT_EQ(g.kB, 1.0);
  EXPECT_EQ(g.ifGainDb, 0.0);
  EXPECT_EQ(g.prescaler, 1u);
  EXPECT_EQ(g.wn, 0.0);
  // A beat without a programmed loop: detectors known, loop open.
  sim_pnSetBeatSource([] {
    SimBeat b;
    b.amplitude[0] = 20000;
    b.amplitude[1] = 10000;
    b.sensitivity[0] = b.sensitivity[1] = 1000;
    return b;
  });
  const SamplingPnGains h = sim_pnGains();
  EXPECT_DOUBLE_EQ(h.kA, 20000 * 1.6 / 65536);
  EXPECT_DOUBLE_EQ(h.kB, 10000 * 1.6 / 65536);
  EXPECT_EQ(h.wn, 0.0);
  sim_pnSetBeatSource(old);
}

}  // namespace
