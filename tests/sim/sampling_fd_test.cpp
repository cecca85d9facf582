// The simulated board's stage spectrum from the virtual DUT.
#include <gtest/gtest.h>

#include <cmath>

#include "sim/sampling/sampling_fd.h"

namespace {

SamplingFdPointQuery at(double f, int channel, char path, uint32_t n) {
  SamplingFdPointQuery q;
  q.version = 1;
  q.stage = 4;
  q.points = 512;
  q.rate = 12500;
  q.index = int(std::lround(f * 2 * 511 / q.rate));
  q.frequency = f;
  q.channel = channel;
  q.path = path;
  q.correlations = n;
  return q;
}

TEST(SamplingFdSpectrum, PathChannelAndCorrelationsShapeTheDutSpectrum) {
  const DutSettings dut;  // L(1 kHz) = -100 dBc/Hz, M = -150, residual -170
  const double fm = std::pow(10.0, 0.903) * std::pow(1e3 / 125e6, 2);  // discriminator at 1 kHz
  struct Case {
    int channel;
    char path;
    uint32_t n;
    double signal, residual;  // the cross-spectrum's residual is this far from the signal, at some phase
  };
  const Case cases[] = {
      {2, 0, 100, 1e-10, 1e-18},  // the residual falls by sqrt(n)
      {2, 0, 0, 1e-10, 1e-17},    // no correlations taken as one
      {0, 0, 100, 1e-10, 1e-17},  // one channel keeps its whole noise, real
      {1, 0, 100, 1e-10, 1e-17},
      // AM and FM: the residual is relative to the carrier like the signal.
      {2, 'a', 1, 1.9952623e-15, 1.9952623e-17},
      // FM: -100 - 20 log10(125 MHz / 1 kHz) + 9.03 dB
      {2, 'f', 10000, 1e-10 * fm, 1e-19 * fm},
      {-1, 0, 1, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.channel << " " << int(k.path) << " " << k.n);
    const std::complex<double> v = sim_fdDutSpectrum(dut, at(1e3, k.channel, k.path, k.n));
    if (k.channel == 2) {
      EXPECT_NEAR(std::abs(v - k.signal), k.residual, k.residual * 1e-4);
      EXPECT_NE(0.0, v.imag());
    } else {
      EXPECT_NEAR(v.real(), k.signal + k.residual, (k.signal + k.residual) * 1e-4);
      EXPECT_EQ(0.0, v.imag());
    }
  }
}

// The channels' uncorrelated noise is drawn afresh for every capture (seed 0
// included), so the mean of M captures shrinks about as sqrt(M), as the
// residual's share of a longer correlation does on the real instrument.
TEST(SamplingFdSpectrum, EveryCaptureDrawsItsOwnResidualSoAveragingShrinksIt) {
  for (uint64_t seed : {uint64_t(0), uint64_t(7)}) {
    SCOPED_TRACE(seed);
    DutSettings dut;
    dut.seed = seed;
    dut.present = false;  // the residual alone, 1e-17 per capture of one FFT
    SamplingFdPointQuery q = at(1e3, 2, 0, 1);
    for (int M : {1, 100, 10000}) {
      double power = 0;  // mean over points of |mean over captures|^2
      constexpr int kPoints = 64;
      for (int k = 0; k < kPoints; ++k) {
        q.index = 100 + k;
        std::complex<double> sum = 0;
        for (int c = 1; c <= M; ++c) {
          q.capture = uint64_t(c);
          sum += sim_fdDutSpectrum(dut, q);
        }
        power += std::norm(sum / double(M)) / kPoints;
      }
      // 10 log10 of the mean power falls by 10 log10(M) within 1.5 dB.
      EXPECT_NEAR(10 * std::log10(power / 1e-34), -10 * std::log10(M), 1.5) << M << " captures";
    }
    q.capture = 3;
    EXPECT_EQ(sim_fdDutSpectrum(dut, q), sim_fdDutSpectrum(dut, q)) << "reproducible";
  }
}

// The carrier level of the AM autoscaling, the prescaler and the stage
// scaling of the FM path enter as the engine's conversions take them out.
TEST(SamplingFdSpectrum, AmAmplitudePrescalerAndStageCorrectionScaleTheSignal) {
  DutSettings dut;
  dut.residual = -300;
  SamplingFdPointQuery q = at(1e3, 2, 'a', 1);
  q.amAmplitude = 0.3;
  // M = -150 dBc/Hz and a = 0.3: 10^0.3 x 0.09 x 1e-15.
  EXPECT_NEAR(sim_fdDutSpectrum(dut, q).real(), 1.795736e-16, 1e-21);
  q = at(1e3, 2, 'f', 1);
  const double plain = sim_fdDutSpectrum(dut, q).real();
  q.gains.prescaler = 4;
  q.stageCorrection = 1.0 / 256;
  EXPECT_NEAR(sim_fdDutSpectrum(dut, q).real(), plain * 256 / 16, plain * 1e-9);
}

TEST(SamplingFdSpectrum, NoCarrierSpursAndSeedsBehaveAsTheDutSays) {
  DutSettings dut;
  dut.present = false;
  EXPECT_NEAR(sim_fdDutSpectrum(dut, at(1e3, 0, 0, 1)).real(), 1e-17, 1e-22);
  dut.present = true;
  dut.spurs = {{1000.0, -80.0}};
  // 1 kHz lies at bin 81.76 -> 82; the line covers bins 81..83 at the
  // density 1e-8 / (12500 / 512), its power over the window's bandwidth.
  for (int bin : {81, 82, 83, 84}) {
    SamplingFdPointQuery q = at(1e3, 0, 0, 1);
    q.index = bin;
    const double line = bin == 84 ? 0.0 : 1e-8 * 512 / 12500;
    EXPECT_NEAR(sim_fdDutSpectrum(dut, q).real(), line + 1e-10 + 1e-17, 1e-15) << bin;
  }
  dut.spurs.clear();
  dut.seed = 7;
  SamplingFdPointQuery q = at(1e3, 2, 0, 1);
  const std::complex<double> a = sim_fdDutSpectrum(dut, q);
  q.index += 1;
  const std::complex<double> b = sim_fdDutSpectrum(dut, q);
  EXPECT_NE(a.imag(), b.imag()) << "a random phase per point";
  EXPECT_NEAR(std::abs(a - 1e-10), 1e-17, 1e-22);
  EXPECT_EQ(sim_fdDutSpectrum(dut, q), b) << "reproducible for one seed";
}

}  // namespace
