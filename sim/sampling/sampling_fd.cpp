/*
 * Turns a "stage{i}f" fetch into N little-endian float32 (real, imaginary) pairs. producerWith
 * decodes the board state and the request into one SamplingFdPointQuery, then changes only the
 * index and frequency from point to point while it calls a spectrum function. sim_fdDutSpectrum is
 * the default spectrum: the DUT's profile and spur density for the path, plus the residual, scaled
 * for AM, FM or phase. On the cross-correlation channel the residual gets a seeded phase.
 * sim_fdDefaultProducer reads the DUT and the gains once per fetch and uses the mixer spectrum
 * instead when channel B is alone.
 */
#include "sim/sampling/sampling_fd.h"

#include "sim/sampling/sampling_amfm.h"
#include "sim/sampling/sampling_spectrum.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace {

// Narrows to float32 and writes its bit pattern lowest byte first, whatever the host's byte order.
void put_float(std::vector<uint8_t>& out, double v) {
  const uint32_t w = std::bit_cast<uint32_t>(float(v));
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(w >> (8 * i)));
}

// channelOut[i] set means that channel is out. Both out gives -1. A out leaves B only (1), B out
// leaves A only (0), and neither out gives the cross-correlation (2).
int channelOf(const SamplingState& s) {
  if (s.channelOut[0] && s.channelOut[1]) return -1;
  if (s.channelOut[1]) return 0;
  if (s.channelOut[0]) return 1;
  return 2;
}

// A reproducible phase per seed, stage, point and capture: seed 0 is one
// fixed sequence like any other.
double seededPhase(uint64_t seed, int stage, int index, uint64_t capture) {
  // The stage goes into the high word, and index and capture are each multiplied in before the
  // xor-shift and multiply rounds. The top 53 bits, scaled by 2^-53, give a fraction in [0, 1)
  // that becomes the phase in [0, 2 pi).
  uint64_t x = seed ^ (uint64_t(stage) << 32) ^ uint64_t(index) * 0x9E3779B97F4A7C15ull;
  x ^= capture * 0xD1B54A32D192ED03ull;
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdull;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ull;
  x ^= x >> 33;
  return double(x >> 11) / double(1ull << 53) * 2.0 * M_PI;
}

double dbToPower(double db) { return std::pow(10.0, db / 10.0); }

// Example: 512 points at 125e6 gives 2 x 511 / 125e6 = 8.176e-6 bins per Hz. A spur at 1 MHz has
// its centre at round(8.176) = 8, so bins 7, 8 and 9 each receive its power.
double signalDensity(const DutSettings& dut, const SamplingFdPointQuery& q) {
  if (!dut.present) return 0.0;
  switch (q.path) {
    case 'a':
      return dbToPower(dut_profileAt(dut.am, q.frequency));
    case 'f':
      return dbToPower(dut_profileAt(dut.pn, q.frequency));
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

// Example: version 3, stage 2 gives 250e6 / 20 / 10 = 1.25e6. Version 2, stage 1 gives 125e6 / 10
// = 12.5e6.
double sim_fdStageRate(int version, int stage) {
  const double base = version >= 3 ? 250e6 : 125e6;
  if (stage <= 0) return base;
  return base / (version >= 3 ? 20.0 : 10.0) / std::pow(10.0, stage - 1);
}

std::complex<double> sim_fdDutSpectrum(const DutSettings& dut, const SamplingFdPointQuery& q) {
  // With both channels out, both parts are zero.
  if (q.channel < 0) return {0.0, 0.0};
  double signal = signalDensity(dut, q);
  double residual = dbToPower(dut.residual);
  if (q.path == 'a') {
    // The residual is a density relative to the carrier, so it takes the same AM factor as the
    // signal.
    const double k = dbToPower(3.0) * q.amAmplitude * q.amAmplitude;
    signal *= k;
    residual *= k;
  } else if (q.path == 'f') {
    // Phase noise through the discriminator: x (f / fs_0)^2 / p^2, and the
    // board's stage gain the record's correction takes back.
    if (q.frequency <= 0) return {0.0, 0.0};
    const double fs0 = sim_fdStageRate(q.version, 0);
    // A prescaler of 0 counts as 1, and a stage correction of 0 or less counts as 1, so neither
    // can divide by zero.
    const double p = double(q.gains.prescaler ? q.gains.prescaler : 1);
    const double c = q.stageCorrection > 0 ? q.stageCorrection : 1.0;
    const double k = dbToPower(9.03) * (q.frequency / fs0) * (q.frequency / fs0) / (p * p) / c;
    signal *= k;
    residual *= k;
  } else if (q.path == 0) {
    // Only the signal passes the loop suppression. The residual arises behind the prescaler, so
    // multiplying by p^2 undoes the detector gain's division. Example: p = 4 divides by 16, and
    // the residual gets the 16 back.
    const double gain = sim_pnDetectorGain(q.gains, q.channel);
    const double p = double(q.gains.prescaler ? q.gains.prescaler : 1);
    signal *= gain * sim_pnLoopSuppression(q.gains, q.frequency);
    residual *= gain * p * p;
  }
  if (q.channel != 2) return {signal + residual, 0.0};
  // The channels' own noise is uncorrelated: its cross-spectrum, averaged
  // over the capture's FFTs, is residual / sqrt(n) at a phase of its own in
  // every capture, so that averaging captures shrinks it further.
  const double r = residual / std::sqrt(double(std::max<uint32_t>(q.correlations, 1)));
  const double phase = seededPhase(dut.seed, q.stage, q.index, q.capture);
  return {signal + r * std::cos(phase), r * std::sin(phase)};
}

namespace {

// An empty result comes back for a stage outside 0..8 or for fewer than 8 bytes. Any bytes past
// the last whole 8-byte point are dropped.
SamplingProducer producerWith(SamplingSpectrum spectrum, const SamplingPnGains& gains, double amAmplitude = 1.0) {
  return [spectrum = std::move(spectrum), gains, amAmplitude](const SamplingState& s, const SamplingRequest& r) {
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
    q.capture = s.stageCaptures[stage];
    q.gains = gains;
    q.amAmplitude = amAmplitude;
    // The stage correction is computed only on the FM path and stays 1 on the others.
    if (s.path == 'f') q.stageCorrection = sim_fmStageCorrection(s, stage);
    for (int k = 0; k < n; ++k) {
      q.index = k;
      // Example: 512 points at 125e6 put point 511 at 125e6 / 2 = 62.5e6. A single point lies at 0
      // Hz.
      q.frequency = n > 1 ? double(k) * q.rate / (2.0 * double(n - 1)) : 0.0;
      const std::complex<double> v = spectrum(q);
      put_float(out, v.real());
      put_float(out, v.imag());
    }
    return out;
  };
}

}  // namespace

// Default gains mean unit detectors, IF gain 0 dB, prescaler 1 and an open loop, with an AM
// amplitude of 1.
SamplingProducer sim_fdProducer(SamplingSpectrum spectrum) { return producerWith(std::move(spectrum), {}); }

SamplingProducer sim_fdDefaultProducer() {
  return [](const SamplingState& s, const SamplingRequest& r) {
    // The lambdas hold dut by reference. That holds only because each producer built here runs at
    // once, inside this call.
    const DutSettings dut = sim_dut().settings();
    if (channelOf(s) == 1) {
      const double lo = sim_spectrumLoHz();
      return producerWith([&dut, lo](const SamplingFdPointQuery& q) { return sim_fdMixerSpectrum(dut, lo, q); }, {})(s, r);
    }
    SamplingPnGains gains;
    // The phase path takes all the gains, FM only the prescaler, and AM the defaults plus the
    // smaller IF amplitude.
    if (s.path == 0) {
      gains = sim_pnGains();
    } else if (s.path == 'f') {
      gains.prescaler = sim_pnGains().prescaler;
    }
    const double am = s.path == 'a' ? sim_amIfAmplitudeMin() : 1.0;
    return producerWith([&dut](const SamplingFdPointQuery& q) { return sim_fdDutSpectrum(dut, q); }, gains, am)(s, r);
  };
}
