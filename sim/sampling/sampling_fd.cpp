#include "sim/sampling/sampling_fd.h"
#include "sim/sampling/sampling_spectrum.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace {

constexpr double kFixedPhase = 0.05;  // rad, the deterministic residual's phase

void put_float(std::vector<uint8_t>& out, double v) {
  const uint32_t w = std::bit_cast<uint32_t>(float(v));
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(w >> (8 * i)));
}

int channelOf(const SamplingState& s) {
  if (s.channelOut[0] && s.channelOut[1]) return -1;
  if (s.channelOut[1]) return 0;
  if (s.channelOut[0]) return 1;
  return 2;
}

// A reproducible phase per seed, stage and point.
double seededPhase(uint64_t seed, int stage, int index) {
  uint64_t x = seed ^ (uint64_t(stage) << 32) ^ uint64_t(index) * 0x9E3779B97F4A7C15ull;
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdull;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ull;
  x ^= x >> 33;
  return double(x >> 11) / double(1ull << 53) * 2.0 * M_PI;
}

double dbToPower(double db) { return std::pow(10.0, db / 10.0); }

double signalDensity(const DutSettings& dut, const SamplingFdPointQuery& q) {
  if (!dut.present) return 0.0;
  switch (q.path) {
    case 'a':
      return dbToPower(3.0) * dbToPower(dut_profileAt(dut.am, q.frequency));
    case 'f': {
      if (q.frequency <= 0) return 0.0;
      const double fs0 = sim_fdStageRate(q.version, 0);
      return dbToPower(dut_profileAt(dut.pn, q.frequency) - 20.0 * std::log10(fs0 / q.frequency) + 9.03);
    }
    default: {
      double s = dbToPower(dut_profileAt(dut.pn, q.frequency));
      const double binsPerHz = 2.0 * double(q.points - 1) / q.rate;
      for (const DutPoint& spur : dut.spurs) {
        const double centre = std::round(spur.offset * binsPerHz);
        // The line's power spread over the window's noise bandwidth fs/N.
        if (std::fabs(double(q.index) - centre) <= 1.0) s += dbToPower(spur.level) * double(q.points) / q.rate;
      }
      return s;
    }
  }
}

}  // namespace

double sim_fdStageRate(int version, int stage) {
  const double base = version >= 3 ? 250e6 : 125e6;
  if (stage <= 0) return base;
  return base / (version >= 3 ? 20.0 : 10.0) / std::pow(10.0, stage - 1);
}

std::complex<double> sim_fdDutSpectrum(const DutSettings& dut, const SamplingFdPointQuery& q) {
  if (q.channel < 0) return {0.0, 0.0};
  double signal = signalDensity(dut, q);
  double residual = dbToPower(dut.residual);
  if (q.path == 0) {
    const double gain = sim_pnDetectorGain(q.gains, q.channel);
    const double p = double(q.gains.prescaler ? q.gains.prescaler : 1);
    signal *= gain * sim_pnLoopSuppression(q.gains, q.frequency);
    residual *= gain * p * p;
  }
  if (q.channel != 2) return {signal + residual, 0.0};
  const double r = residual / std::sqrt(double(std::max<uint32_t>(q.correlations, 1)));
  const double phase = dut.seed ? seededPhase(dut.seed, q.stage, q.index) : kFixedPhase;
  return {signal + r * std::cos(phase), r * std::sin(phase)};
}

namespace {

SamplingProducer producerWith(SamplingSpectrum spectrum, const SamplingPnGains& gains) {
  return [spectrum = std::move(spectrum), gains](const SamplingState& s, const SamplingRequest& r) {
    std::vector<uint8_t> out;
    const int stage = r.index;
    const int n = int(r.bytes / 8);
    if (stage < 0 || stage > 8 || n <= 0) return out;
    out.reserve(size_t(n) * 8);
    SamplingFdPointQuery q;
    q.version = s.version;
    q.stage = stage;
    q.points = n;
    q.rate = sim_fdStageRate(s.version, stage);
    q.channel = channelOf(s);
    q.path = s.path;
    q.correlations = uint32_t(s.stageCorrelations[stage]);
    q.gains = gains;
    for (int k = 0; k < n; ++k) {
      q.index = k;
      q.frequency = n > 1 ? double(k) * q.rate / (2.0 * double(n - 1)) : 0.0;
      const std::complex<double> v = spectrum(q);
      put_float(out, v.real());
      put_float(out, v.imag());
    }
    return out;
  };
}

}  // namespace

SamplingProducer sim_fdProducer(SamplingSpectrum spectrum) { return producerWith(std::move(spectrum), {}); }

SamplingProducer sim_fdDefaultProducer() {
  return [](const SamplingState& s, const SamplingRequest& r) {
    const DutSettings dut = sim_dut().settings();
    if (channelOf(s) == 1) {
      const double lo = sim_spectrumLoHz();
      return producerWith([&dut, lo](const SamplingFdPointQuery& q) { return sim_fdMixerSpectrum(dut, lo, q); }, {})(s, r);
    }
    const SamplingPnGains gains = s.path == 0 ? sim_pnGains() : SamplingPnGains{};
    return producerWith([&dut](const SamplingFdPointQuery& q) { return sim_fdDutSpectrum(dut, q); }, gains)(s, r);
  };
}
