#include "sim/sampling/sampling_beat.h"

#include <cmath>
#include <memory>
#include <numbers>

#include "sim/boards/beat_physics.h"
#include "sim/sampling/sampling_pn.h"

SamplingAnalogInput sim_beatInput(int channel) {
  auto held = std::make_shared<SimChannelBeat>();
  return [channel, held](uint64_t n, double fs) {
    if (n == 0) *held = sim_channelBeat(channel);
    const SimChannelBeat& b = *held;
    if (!b.valid) return 0.0;
    if (b.locked)  // residual phase error: a few hundred counts
      return kSimLockedNoiseCounts * 1.6 / 65536.0 * std::sin(0.37 * double(n) + channel);
    return b.amplitude * std::sin(2.0 * std::numbers::pi * b.beatHz * double(n) / fs + 0.3 + channel);
  };
}

SimBeat sim_physicsBeat() {
  SimBeat r;
  for (int c = 0; c < 2; ++c) {
    const SimChannelBeat b = sim_channelBeat(c);
    if (!b.valid || !(b.amplitude > 0.0)) continue;
    r.amplitude[c] = b.amplitude * 65536.0 / 1.6 / std::pow(10.0, b.ifGainDb / 20.0);
    r.sensitivity[c] = b.sensitivity;
  }
  return r;
}
