/*
 * Derives the phase path's gains. boardGains reads the IF gain, prescaler and loop parts from an
 * ALG3 model, or failing that a family-1 ALG model, at a wiring base. sim_pnGains combines
 * channels A and B with the beat from the replaceable beat source. sim_pnLoop,
 * sim_pnLoopSuppression and sim_pnDetectorGain turn the result into the factors the
 * frequency-domain spectrum applies. The beat source is shared and guarded by sourceLock; it is
 * copied under the lock and called outside it.
 */
#include "sim/sampling/sampling_pn.h"

#include <cmath>
#include <mutex>
#include <numbers>

#include "sim/boards/model_ALG.h"
#include "sim/boards/model_ALG3.h"
#include "sim/wiring.h"

namespace {

std::mutex sourceLock;
SimBeatSource beatSource;

constexpr double kVoltsPerCount = 1.6 / 65536.0;

struct BoardGains {
  bool fitted = false;
  double ifGainDb = 0.0;
  unsigned prescaler = 1;
  double r1 = 0.0, r2 = 0.0, c = 0.0;
};

// With no model at the base, fitted stays false, the prescaler 1 and the loop parts 0, so no loop
// can be built from it.
BoardGains boardGains(unsigned base) {
  BoardGains b;
  if (auto* m3 = sim_chipAt<Alg3BoardModel>(base)) {
    const Alg3Path p = m3->path();
    b.fitted = true;
    b.ifGainDb = p.ifGainDb;
    b.prescaler = p.uxnRatio ? p.uxnRatio : 1;
    b.r1 = p.r1;
    b.r2 = p.r2;
    b.c = p.capacitor;
  } else if (auto* m1 = sim_chipAt<AlgBoardModel>(base)) {
    const AlgPathState p = m1->pathState();
    b.fitted = true;
    b.ifGainDb = p.ifGainDb;
    b.prescaler = m1->signal().prescaler ? m1->signal().prescaler : 1;
    b.r1 = p.r1;
    b.r2 = p.r2;
    b.c = sim_pnFamily1Capacitor(m1->version(), p.capacitor);
  }
  return b;
}

}  // namespace

SimBeatSource sim_pnSetBeatSource(SimBeatSource source) {
  std::lock_guard<std::mutex> g(sourceLock);
  SimBeatSource old = std::move(beatSource);
  beatSource = std::move(source);
  return old;
}

double sim_pnFamily1Capacitor(int version, int index) {
  static constexpr double k1C[4] = {200e-9, 940e-9, 1.88e-6, 3.76e-6};
  static constexpr double k2D[4] = {10e-9, 200e-9, 940e-9, 3.3e-6};
  static constexpr double kOther[4] = {10e-9, 200e-9, 940e-9, 3.76e-6};
  // Version 1 and version 5 have their own tables, and every other version shares the third. An
  // index of 0 gives 0 capacitance, so sim_pnLoop reports a missing part.
  if (index < 1 || index > 4) return 0.0;
  const double* t = version == 1 ? k1C : version == 5 ? k2D : kOther;
  return t[index - 1];
}

// Negated comparisons also refuse NaN. Example: K = 1e6, R1 = 1e3 and C = 1e-6 give wn =
// sqrt(1e9), about 31623 rad/s; with R2 = 100, zeta is about 1.58.
bool sim_pnLoop(double k, double r1, double r2, double c, double* wn, double* zeta) {
  if (!(k > 0.0 && r1 > 0.0 && r2 > 0.0 && c > 0.0)) return false;
  *wn = std::sqrt(k / (r1 * c));
  *zeta = 0.5 * *wn * r2 * c;
  return true;
}

double sim_pnLoopSuppression(const SamplingPnGains& g, double f) {
  if (!(g.wn > 0.0)) return 1.0;
  if (!(f > 0.0)) return 0.0;  // a closed loop takes out all of the DC
  const double w2 = std::pow(2.0 * std::numbers::pi * f, 2);
  const double wn2 = g.wn * g.wn;
  // Example: with zeta = 1/sqrt(2) the middle term vanishes, so at f = wn / (2 pi) the result is
  // wn^4 / (2 wn^4) = 1/2.
  return w2 * w2 / (w2 * w2 + 2.0 * (2.0 * g.zeta * g.zeta - 1.0) * wn2 * w2 + wn2 * wn2);
}

double sim_pnDetectorGain(const SamplingPnGains& g, int channel) {
  // Any channel other than 0 or 1 uses the product kA x kB. A prescaler of 0 counts as 1.
  const double k2 = channel == 0 ? g.kA * g.kA : channel == 1 ? g.kB * g.kB : g.kA * g.kB;
  const double p = double(g.prescaler ? g.prescaler : 1);
  return k2 * std::pow(10.0, g.ifGainDb / 10.0) / (p * p);
}

SamplingPnGains sim_pnGains() {
  SamplingPnGains g;
  const std::vector<unsigned>& bases = sim_algWiring().bases;
  const BoardGains a = boardGains(bases[0]);
  const BoardGains b = bases.size() > 1 ? boardGains(bases[1]) : BoardGains{};
  // The IF gain is the mean when both boards are fitted and A's alone when only A is. It stays 0
  // dB when A is missing, even if B is fitted. The prescaler and the loop come from A only.
  if (a.fitted && b.fitted)
    g.ifGainDb = 0.5 * (a.ifGainDb + b.ifGainDb);  // the cross-spectrum sees each channel's voltage gain once
  else if (a.fitted)
    g.ifGainDb = a.ifGainDb;
  if (a.fitted) g.prescaler = a.prescaler;
  SimBeatSource source;
  {
    std::lock_guard<std::mutex> l(sourceLock);
    source = beatSource;
  }
  const SimBeat beat = source ? source() : sim_physicsBeat();
  // Without a beat on either channel the detectors stay at 1 V/rad and the loop open, though the
  // IF gain and prescaler are already set.
  if (!(beat.amplitude[0] > 0.0) || !(beat.amplitude[1] > 0.0)) return g;
  g.kA = beat.amplitude[0] * kVoltsPerCount;
  g.kB = beat.amplitude[1] * kVoltsPerCount;
  // The loop gain uses channel A's amplitude and sensitivity only.
  const double k = g.kA * beat.sensitivity[0] * 2.0 * std::numbers::pi;
  if (!sim_pnLoop(k, a.r1, a.r2, a.c, &g.wn, &g.zeta)) g.wn = g.zeta = 0.0;
  return g;
}
