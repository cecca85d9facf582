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
  const double c = std::cos(0.05), s = std::sin(0.05);
  const double fm = std::pow(10.0, 0.903) * std::pow(1e3 / 125e6, 2);  // discriminator at 1 kHz
  struct Case {
    int channel;
    char path;
    uint32_t n;
    double re, im;
  };
  const Case cases[] = {
      {2, 0, 100, 1e-10 + 1e-18 * c, 1e-18 * s},    // the residual falls by sqrt(n)
      {2, 0, 0, 1e-10 + 1e-17 * c, 1e-17 * s},      // no correlations taken as one
      {0, 0, 100, 1e-10 + 1e-17, 0},                // one channel keeps its whole noise
      {1, 0, 100, 1e-10 + 1e-17, 0},
      // AM and FM: the residual is relative to the carrier like the signal.
      {2, 'a', 1, 1.9952623e-15 + 1.9952623e-17 * c, 1.9952623e-17 * s},
      // FM: -100 - 20 log10(125 MHz / 1 kHz) + 9.03 dB
      {2, 'f', 10000, 5.1187e-20 + 1e-19 * fm * c, 1e-19 * fm * s},
      {-1, 0, 1, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.channel << " " << int(k.path) << " " << k.n);
    const std::complex<double> v = sim_fdDutSpectrum(dut, at(1e3, k.channel, k.path, k.n));
    EXPECT_NEAR(v.real(), k.re, k.re * 1e-4);
    EXPECT_NEAR(v.imag(), k.im, k.im * 1e-6);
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
