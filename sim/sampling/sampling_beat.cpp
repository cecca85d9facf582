#include "sim/sampling/sampling_beat.h"

#include <fftw3.h>

#include <cmath>
#include <memory>
#include <mutex>
#include <numbers>
#include <vector>

#include "sim/boards/beat_physics.h"
#include "sim/dut/dut.h"
#include "sim/sampling/sampling_pn.h"

namespace {

struct Capture {
  uint64_t id = 0;
  size_t samples = 0;
  uint64_t step = 1;
  double baseFs = 0.0;
};

// One capture's noise: the DUT phase in rad after the prescaler, and the
// residual of each channel relative to its beat amplitude.
struct Noise {
  uint64_t id = 0;
  std::vector<float> phase;
  std::vector<float> residual[2];
};

std::mutex noiseLock;
Capture capture;
std::shared_ptr<const Noise> noise[2];  // [0] open loop, [1] closed loop

uint64_t mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Standard normal draws of one stream.
struct Normal {
  uint64_t state;
  double spare = 0.0;
  bool haveSpare = false;
  double unit() { return (double(mix(state++) >> 11) + 1.0) / 9007199254740992.0; }
  double next() {
    if (haveSpare) return haveSpare = false, spare;
    const double r = std::sqrt(-2.0 * std::log(unit())), a = 2.0 * std::numbers::pi * unit();
    spare = r * std::sin(a);
    haveSpare = true;
    return r * std::cos(a);
  }
};

struct FftwFree {
  void operator()(void* p) const { fftw_free(p); }
};

// phi of one-sided density 10^(L/10) (times |E|^2 closed), synthesised in
// the frequency domain over m samples at `rate`.
std::vector<float> drawPhase(const DutSettings& dut, const SamplingPnGains& g, bool closed, size_t m, double rate,
                             Normal& n) {
  std::vector<float> out(m, 0.0f);
  if (m < 4) return out;
  const size_t bins = m / 2 + 1;
  std::unique_ptr<fftw_complex[], FftwFree> z(static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * bins)));
  std::unique_ptr<double[], FftwFree> x(static_cast<double*>(fftw_malloc(sizeof(double) * m)));
  if (!z || !x) return out;
  z[0][0] = z[0][1] = 0.0;
  for (size_t k = 1; k < bins; ++k) {
    const double f = double(k) * rate / double(m);
    double s = std::pow(10.0, dut_profileAt(dut.pn, f) / 10.0);
    if (closed) s *= sim_pnLoopSuppression(g, f);
    // E|Z_k|^2 = S M rate / 2 gives the density S back from the record.
    const double sigma = std::sqrt(s * double(m) * rate / 4.0);
    z[k][0] = sigma * n.next();
    z[k][1] = sigma * n.next();
  }
  if (m % 2 == 0) z[bins - 1][1] = 0.0;
  {
    // The planner is not reentrant.
    static std::mutex planLock;
    std::lock_guard<std::mutex> l(planLock);
    fftw_plan plan = fftw_plan_dft_c2r_1d(int(m), z.get(), x.get(), FFTW_ESTIMATE);
    if (!plan) return out;
    fftw_execute(plan);
    fftw_destroy_plan(plan);
  }
  const double p = double(g.prescaler ? g.prescaler : 1);
  for (size_t i = 0; i < m; ++i) out[i] = float(x[i] / double(m) / p);
  return out;
}

std::shared_ptr<const Noise> noiseFor(bool closed) {
  std::lock_guard<std::mutex> l(noiseLock);
  std::shared_ptr<const Noise>& slot = noise[closed ? 1 : 0];
  if (slot && slot->id == capture.id) return slot;
  const DutSettings dut = sim_dut().settings();
  auto made = std::make_shared<Noise>();
  made->id = capture.id;
  const size_t m = capture.samples;
  const double rate = capture.baseFs / double(capture.step ? capture.step : 1);
  if (dut.present && m > 0 && rate > 0.0) {
    Normal n{mix(dut.seed ^ mix(capture.id * 2 + (closed ? 1 : 0)))};
    made->phase = drawPhase(dut, sim_pnGains(), closed, m, rate, n);
    const double r = std::sqrt(std::pow(10.0, dut.residual / 10.0) * rate / 2.0);
    for (auto& channel : made->residual) {
      channel.resize(m);
      for (float& v : channel) v = float(r * n.next());
    }
  }
  slot = made;
  return slot;
}

}  // namespace

void sim_beatCaptureBegins(size_t samples, uint64_t step, double baseFs) {
  std::lock_guard<std::mutex> l(noiseLock);
  ++capture.id;
  capture.samples = samples;
  capture.step = step ? step : 1;
  capture.baseFs = baseFs;
  noise[0].reset();
  noise[1].reset();
}

void sim_beatCaptureEnds() {
  // A capture's draws (megabytes for a long one) are not kept past it: the
  // daemon's memory would carry the largest capture ever taken.
  std::lock_guard<std::mutex> l(noiseLock);
  noise[0].reset();
  noise[1].reset();
}

SamplingAnalogInput sim_beatInput(int channel) {
  // The noise is owned by its slot from the first sample of a capture (n
  // 0) to the capture's end; samples are only asked for in between.
  struct Held {
    SimChannelBeat beat;
    const Noise* noise = nullptr;
    uint64_t step = 1;
  };
  auto held = std::make_shared<Held>();
  return [channel, held](uint64_t n, double fs) {
    if (n == 0) {
      held->beat = sim_channelBeat(channel);
      held->noise = held->beat.valid ? noiseFor(held->beat.locked).get() : nullptr;
      std::lock_guard<std::mutex> l(noiseLock);
      held->step = capture.step;
    }
    const SimChannelBeat& b = held->beat;
    if (!b.valid) return 0.0;
    const size_t i = size_t(n / held->step);
    double phase = 0.0, residual = 0.0;
    if (const Noise* z = held->noise; z && i < z->phase.size()) {
      phase = z->phase[i];
      residual = z->residual[channel ? 1 : 0][i];
    }
    if (b.locked) return b.amplitude * (phase + residual);
    if (b.beatHz > 0.5 * fs) return b.amplitude * residual;  // beyond the anti-alias filter
    return b.amplitude * (std::sin(2.0 * std::numbers::pi * b.beatHz * double(n) / fs + 0.3 + channel + phase) + residual);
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
