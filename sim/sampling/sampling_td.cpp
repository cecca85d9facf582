/*
 * Produces the board's raw time-domain capture. Each 32-bit word holds one 16-bit code per
 * channel, taken either from the ADC's fixed test pattern or from coding the channel's analog
 * input at sample n of baseFs, with n stepping by the divider. Test signals are pure functions of
 * n, so repeated reads return the same bytes.
 */
#include "sim/sampling/sampling_td.h"

#include "sim/sampling/sampling_beat.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

uint64_t mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Uniform in (0, 1].
double unit(uint64_t x) { return (double(x >> 11) + 1.0) / 9007199254740992.0; }

// Box-Muller from two hashed uniforms. unit never returns 0, so the log stays finite.
double gaussian(uint64_t seed, uint64_t n) {
  const uint64_t h = mix(seed ^ mix(n));
  return std::sqrt(-2.0 * std::log(unit(h))) * std::cos(2.0 * std::numbers::pi * unit(mix(h)));
}

}  // namespace

SamplingAnalogInput sampling_testSignal(const SamplingSignal& s) {
  return [s](uint64_t n, double fs) {
    double v = s.dc;
    if (s.amplitude != 0) v += s.amplitude * std::sin(2.0 * std::numbers::pi * s.frequency * double(n) / fs + s.phase);
    if (s.noise != 0) v += s.noise * gaussian(s.seed, n);
    return v;
  };
}

uint16_t sampling_adcCode(double volts, bool twosComplement) {
  const double lsb = SAMPLING_FULL_SCALE_VPP / 65536.0;
  const long code = std::clamp(std::lround(volts / lsb), -32768L, 32767L);
  // One LSB is 1.6/65536 V. For example, 0.4 V codes to 16384. 0 V gives 0 in two's complement and
  // 32768 in offset binary. -1 V clips to -32768, which is 0 in offset binary.
  return twosComplement ? uint16_t(int16_t(code)) : uint16_t(code + 32768);
}

void SamplingBoard::setAnalogInput(int channel, SamplingAnalogInput input) {
  std::lock_guard<std::mutex> g(m_);
  inputs_[channel ? 1 : 0] = std::move(input);
}

std::vector<uint8_t> SamplingBoard::timeDomainLocked(const SamplingState& s, const SamplingRequest& r) {
  std::vector<uint8_t> out;
  if (!chips_) return out;
  // Version 3 converts each channel in its own AD9467; the older boards in
  // the two halves of one AD9268 with one register set.
  const AD9268Model* adc[2] = {&ad9268(), &ad9268()};
  if (s.version >= 3) adc[0] = &ad9467(0), adc[1] = &ad9467(1);
  // Every test mode is a constant or alternates with the sample's parity, and
  // ignores the input: read the registers once, not per sample.
  bool fixed[2];
  bool twos[2];
  uint16_t pattern[2][2];
  for (int c = 0; c < 2; ++c) {
    // A channel counts as fixed when two probes that differ only in the second argument agree.
    // Sample n then takes the probe whose first argument is n's parity.
    fixed[c] = adc[c]->sample(0, 0) == adc[c]->sample(0, 1);
    pattern[c][0] = adc[c]->sample(0, 0);
    pattern[c][1] = adc[c]->sample(1, 0);
    twos[c] = adc[c]->twosComplement();
  }
  // A divider below 1 counts as 1. A divider of 3 reads input samples 0, 3, 6, and so on.
  const uint64_t step = uint64_t(std::max(s.tdDivider, 1));
  // Bytes beyond a multiple of 4 in the request are not returned.
  const size_t words = r.bytes / 4;
  sim_beatCaptureBegins(words, step, s.baseFs);
  out.resize(words * 4);
  for (size_t i = 0; i < words; ++i) {
    const uint64_t n = uint64_t(i) * step;
    uint32_t w = 0;
    for (int c = 0; c < 2; ++c) {
      const uint16_t v = fixed[c] ? pattern[c][n & 1]
                                  : sampling_adcCode(inputs_[c] ? inputs_[c](n, s.baseFs) : 0.0, twos[c]);
      // Channel A fills the low half and B the high half. A channel without an input reads 0 V.
      w |= uint32_t(v) << (16 * c);
    }
    for (int k = 0; k < 4; ++k) out[4 * i + size_t(k)] = uint8_t(w >> (8 * k));
  }
  sim_beatCaptureEnds();
  return out;
}
