#include "sim/boards/beat_physics.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "sim/boards/model_ALG.h"
#include "sim/boards/model_ALG3.h"
#include "sim/boards/model_IS.h"
#include "sim/dut/dut.h"
#include "sim/wiring.h"

namespace {

constexpr unsigned kAlgBase[2] = {160, 176};
std::atomic<double> amplitudeFactor[2] = {1.0, 1.0};

// A family-1 board (1B-2D): the internal reference's tune line is the
// loop's while the loop is switched to it, else the calibration driver's
// output (pot 5);
// the loop settles inside the range of its supply (pot 6).
SimChannelBeat family1Beat(int board, const AlgBoardModel& alg, const IsBoardModel& is) {
  SimChannelBeat r;
  const double lo = is.loFrequency();
  if (lo <= 0) return r;
  r.valid = true;
  const AlgSwitches sw = alg.switches();
  const AlgPathState p = alg.pathState();
  const AlgSignal sig = alg.signal();
  const double sens = is.referenceSensitivity();
  r.sensitivity = sens;
  const bool oneBC = alg.version() <= 1;
  const bool fromCalibration = oneBC ? !sw.tuneSourceLoop : !sw.tuneLoopInt;
  const double supply = alg.loopSupplyVolts();
  const double fMix = sig.mixerHz;
  const DutSettings s = sim_dut().settings();
  if (fromCalibration) {
    r.tuneVolts = alg.calibrationDriverVolts();
  } else {
    const double settle = kSimTuneCentre + (fMix - lo) / sens;
    r.locked = s.present && s.lock && p.capacitor > 0 && settle >= 0.0 && settle <= supply;
    r.tuneVolts = r.locked ? settle : supply;
  }
  if (!s.present) return r;
  r.beatHz = r.locked ? 0.0 : std::fabs(fMix - (lo + sens * (r.tuneVolts - kSimTuneCentre)));
  r.ifGainDb = p.ifGainDb;
  const double gain = p.ifGainDb + (p.preamplifier ? kSimPreampDb : 0.0);
  const double counts = kSimFamily1BeatCountsAt0dBm * std::pow(10.0, (p.dutLevelDbm + gain) / 20.0);
  r.amplitude = amplitudeFactor[board] * counts * 1.6 / 65536.0;
  return r;
}

}  // namespace

SimChannelBeat sim_channelBeat(int board) {
  SimChannelBeat r;
  if (board < 0 || board > 1) return r;
  IsBoardModel* is = sim_isBoard(board);
  Alg3BoardModel* alg = sim_chipAt<Alg3BoardModel>(kAlgBase[board]);
  if (!alg && is)
    if (const AlgBoardModel* one = sim_chipAt<AlgBoardModel>(kAlgBase[board]); one && one->version() <= 5)
      return family1Beat(board, *one, *is);
  if (!alg || !is) return r;
  const double lo = is->loFrequency();
  if (lo <= 0) return r;
  r.valid = true;
  const DutReading reading;
  Dut& dut = sim_dut();
  const DutSettings s = dut.settings();
  const Alg3Path p = alg->path();
  const double fDut = double(s.frequency.whole) + std::ldexp(double(s.frequency.frac), -64);
  const double fMix = alg->mixerFrequency(fDut);
  const double sens = is->referenceSensitivity();
  r.sensitivity = sens;
  const double hi = std::max(p.clampNeg, p.clampPos), lowClamp = std::min(p.clampNeg, p.clampPos);
  if (p.tuneFromClamps) {
    r.tuneVolts = p.clampPos;
  } else {
    const double settle = kSimTuneCentre + (fMix - lo) / sens;
    r.locked = s.present && s.lock && p.capacitor > 0 && settle >= lowClamp && settle <= hi;
    r.tuneVolts = r.locked ? settle : hi;
  }
  if (!s.present) return r;
  r.beatHz = r.locked ? 0.0 : std::fabs(fMix - (lo + sens * (r.tuneVolts - kSimTuneCentre)));
  r.ifGainDb = p.ifGainDb;
  double gain = p.ifGainDb;
  for (bool on : {p.lsb1, p.lsb2, p.usb1, p.usb2Div1, p.preamp})
    if (on) gain += kSimPreampDb;
  const double counts = kSimBeatCountsAt0dBm * std::pow(10.0, (p.dutLevelDbm + gain) / 20.0);
  r.amplitude = amplitudeFactor[board] * counts * 1.6 / 65536.0;
  return r;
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
