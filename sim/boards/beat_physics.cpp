#include "sim/boards/beat_physics.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <numbers>

#include "platform/clock.h"
#include "sim/boards/model_ALG.h"
#include "sim/boards/model_ALG3.h"
#include "sim/boards/model_IS.h"
#include "sim/boards/model_IS6G.h"
#include "sim/chips/model_AD5293.h"
#include "sim/dut/dut.h"
#include "sim/sampling/sampling_pn.h"
#include "sim/wiring.h"

namespace {

constexpr unsigned kAlgBase[2] = {160, 176};
// The acquisition driver's reference: below it the helper raises the line.
constexpr double kHelperReference = 2.5;
std::atomic<double> amplitudeFactor[2] = {1.0, 1.0};

// The LO a channel mixes with and the Hz/V its tune line pulls it by.
struct LoSource {
  double hz = 0.0;
  double sensitivity = 0.0;
};

LoSource loOf(int board) {
  if (const IsBoardModel* is = sim_isBoard(board)) return {is->loFrequency(), is->referenceSensitivity()};
  // The 6 GHz synthesizer board: path n is channel n's LO, pulled through
  // its reference like the IS boards'.
  if (const Is6gPathModel* path = sim_is6gPath(board)) {
    const double lo = path->lo();
    return {lo, lo / 100e6 * kSimReferenceHzPerVolt};
  }
  return {};
}

// What one evaluation of a channel's loop needs, all decoded from the boards.
struct LoopInputs {
  bool closed = false;     // the loop drives the line
  double openVolts = 0.0;  // the line while it does not
  double low = 0.0, high = 0.0;  // where the line can go
  bool canLock = false;    // a carrier, `lock 1` and a capacitor
  double settle = 0.0;     // V where the loop locks
  double sensitivity = 0.0;
  double kphi = 0.0;       // V/rad, the IF gain taken out as the known answer does
  double r1 = 0.0, r2 = 0.0, c = 0.0;
  bool helper = false;     // the acquisition driver feeds the integrator
  double helperVolts = kHelperReference;
};

// A closed loop's memory: locked or not, and where its line is.
struct LoopState {
  bool started = false;
  bool closed = false;
  bool locked = false;
  double line = kSimTuneCentre;
  uint64_t pullFromNs = 0;  // the loop was closed, or thrown out of lock
};

std::mutex stateLock;
LoopState loops[2];

// Lock-in range in Hz and pull-in time in seconds of a type-2 loop.
void loopLaw(const LoopInputs& in, double* lockInHz, double* pullInPerHz2) {
  double wn = 0.0, zeta = 0.0;
  *lockInHz = 0.0;
  *pullInPerHz2 = std::numeric_limits<double>::infinity();
  if (!sim_pnLoop(in.kphi * in.sensitivity * 2.0 * std::numbers::pi, in.r1, in.r2, in.c, &wn, &zeta)) return;
  *lockInHz = 2.0 * zeta * wn / (2.0 * std::numbers::pi);
  if (zeta > 0.0 && wn > 0.0)
    *pullInPerHz2 = std::pow(2.0 * std::numbers::pi, 2) / (2.0 * zeta * wn * wn * wn);
}

// Moves the loop to `now` and returns its state.
LoopState evolve(int board, const LoopInputs& in, uint64_t now) {
  std::lock_guard<std::mutex> g(stateLock);
  LoopState& s = loops[board];
  if (!s.started) {
    s.started = true;
    s.pullFromNs = now;
  }
  if (!in.closed) {
    s.closed = s.locked = false;
    s.line = in.openVolts;
    return s;
  }
  if (!s.closed) {
    s.closed = true;
    s.locked = false;
    s.pullFromNs = now;
  }
  if (!in.canLock) {
    // Nothing to lock to: the integrator runs to its rail.
    s.locked = false;
    s.line = in.high;
    s.pullFromNs = now;
    return s;
  }
  const bool reachable = in.settle >= in.low && in.settle <= in.high;
  double lockInHz, pullInPerHz2;
  loopLaw(in, &lockInHz, &pullInPerHz2);
  if (s.locked) {
    if (reachable && std::fabs(in.settle - s.line) * in.sensitivity <= lockInHz) {
      s.line = in.settle;
      return s;
    }
    // A step beyond the lock-in range: the line stays, the beat is the step.
    s.locked = false;
    s.pullFromNs = now;
  }
  if (in.helper && in.helperVolts != kHelperReference) {
    // The helper drives the line hard toward one rail; the loop catches the
    // settling point on the way.
    const double rail = in.helperVolts < kHelperReference ? in.high : in.low;
    if (reachable && (in.settle - s.line) * (in.settle - rail) <= 0.0) {
      s.locked = true;
      s.line = in.settle;
      return s;
    }
    s.line = rail;
  }
  if (reachable) {
    const double offHz = std::fabs(in.settle - s.line) * in.sensitivity;
    const double waited = double(now - s.pullFromNs) * 1e-9;
    if (offHz <= lockInHz || waited >= offHz * offHz * pullInPerHz2) {
      s.locked = true;
      s.line = in.settle;
    }
  }
  return s;
}

double helperVolts(const AD5293Model* acq) {
  return acq ? 5.0 * (1024.0 - acq->wiper(1)) / 1024.0 : kHelperReference;
}

// What both families share: the loop's settling point, gain and helper
// (the acquisition pots at `acquisition`), then the loop moved to now and
// the beat it leaves.
SimChannelBeat settleLoop(int board, SimChannelBeat r, LoopInputs in, const LoSource& lo, double fMix,
                          const DutSettings& s, bool capacitorIn, unsigned acquisition) {
  in.canLock = s.present && s.lock && capacitorIn;
  in.settle = kSimTuneCentre + (fMix - lo.hz) / lo.sensitivity;
  in.sensitivity = lo.sensitivity;
  in.kphi = s.present ? r.amplitude / std::pow(10.0, r.ifGainDb / 20.0) : 0.0;
  const AD5293Model* acq = sim_chipAt<AD5293Model>(acquisition);
  in.helper = acq && !acq->shutdown(0);
  in.helperVolts = helperVolts(acq);
  const LoopState st = evolve(board, in, platform_clock_ns());
  r.locked = st.locked;
  r.tuneVolts = st.line;
  if (s.present && !r.locked) r.beatHz = std::fabs(fMix - (lo.hz + lo.sensitivity * (r.tuneVolts - kSimTuneCentre)));
  return r;
}

// A family-1 board (1B-2D): the internal reference's tune line is the
// loop's while the loop is switched to it, else the calibration driver's
// output (pot 5); the loop's line stays inside 0 V..its supply (pot 6).
SimChannelBeat family1Beat(int board, const AlgBoardModel& alg, const LoSource& lo) {
  SimChannelBeat r;
  if (lo.hz <= 0) return r;
  r.valid = true;
  const AlgSwitches sw = alg.switches();
  const AlgPathState p = alg.pathState();
  const AlgSignal sig = alg.signal();
  r.sensitivity = lo.sensitivity;
  const bool oneBC = alg.version() <= 1;
  const DutSettings s = sim_dut().settings();
  r.ifGainDb = p.ifGainDb;
  const double gain = p.ifGainDb + (p.preamplifier ? kSimPreampDb : 0.0);
  const double counts = kSimFamily1BeatCountsAt0dBm * std::pow(10.0, (p.dutLevelDbm + gain) / 20.0);
  r.amplitude = amplitudeFactor[board] * counts * 1.6 / 65536.0;

  LoopInputs in;
  in.closed = oneBC ? sw.tuneSourceLoop : sw.tuneLoopInt;
  in.openVolts = alg.calibrationDriverVolts();
  in.low = 0.0;
  in.high = alg.loopSupplyVolts();
  in.r1 = p.r1;
  in.r2 = p.r2;
  in.c = sim_pnFamily1Capacitor(alg.version(), p.capacitor);
  return settleLoop(board, r, in, lo, sig.mixerHz, s, p.capacitor > 0, kAlgBase[board] + (oneBC ? 9 : 4));
}

}  // namespace

SimChannelBeat sim_channelBeat(int board) {
  SimChannelBeat r;
  if (board < 0 || board > 1) return r;
  const LoSource lo = loOf(board);
  Alg3BoardModel* alg = sim_chipAt<Alg3BoardModel>(kAlgBase[board]);
  if (!alg && lo.hz > 0)
    if (const AlgBoardModel* one = sim_chipAt<AlgBoardModel>(kAlgBase[board]); one && one->version() <= 5)
      return family1Beat(board, *one, lo);
  if (!alg || !(lo.hz > 0)) return r;
  r.valid = true;
  Dut& dut = sim_dut();
  const DutSettings s = dut.settings();
  const Alg3Path p = alg->path();
  const double fDut = double(s.frequency.whole) + std::ldexp(double(s.frequency.frac), -64);
  const double fMix = alg->mixerFrequency(fDut);
  r.sensitivity = lo.sensitivity;
  r.ifGainDb = p.ifGainDb;
  double gain = p.ifGainDb;
  for (bool on : {p.lsb1, p.lsb2, p.usb1, p.usb2Div1, p.preamp})
    if (on) gain += kSimPreampDb;
  const double counts = kSimBeatCountsAt0dBm * std::pow(10.0, (p.dutLevelDbm + gain) / 20.0);
  r.amplitude = amplitudeFactor[board] * counts * 1.6 / 65536.0;

  LoopInputs in;
  in.closed = !p.tuneFromClamps;
  in.openVolts = p.clampPos;
  in.low = std::min(p.clampNeg, p.clampPos);
  in.high = std::max(p.clampNeg, p.clampPos);
  in.r1 = p.r1;
  in.r2 = p.r2;
  in.c = p.capacitor;
  return settleLoop(board, r, in, lo, fMix, s, p.capacitor > 0, kAlgBase[board] + 4);
}

double sim_channelTuneVolts(int board) {
  if (board < 0 || board > 1) return 0.0;
  const SimChannelBeat beat = sim_channelBeat(board);
  if (beat.valid) return beat.tuneVolts;
  const AlgBoardModel* one = sim_chipAt<AlgBoardModel>(kAlgBase[board]);
  if (!one || one->version() > 5) return 0.0;
  const AlgSwitches sw = one->switches();
  const bool fromCalibration = one->version() <= 1 ? !sw.tuneSourceLoop : !sw.tuneLoopInt;
  return fromCalibration ? one->calibrationDriverVolts() : one->loopSupplyVolts();
}

double sim_setBeatAmplitudeFactor(int board, double factor) {
  if (board < 0 || board > 1) return 0.0;
  return amplitudeFactor[board].exchange(factor);
}
