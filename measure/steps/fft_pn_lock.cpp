// The time-sample pipeline's lock: a quadrature acquisition on a fast loop,
// then the measuring loop.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "foundation/device_config_versions.h"
#include "foundation/device_fptrs.h"
#include "foundation/printd.h"
#include "foundation/vlstuff.h"
#include "measure/dsp/fft_pn.h"
#include "measure/core/measure_call.h"
#include "measure/core/measure_config.h"
#include "measure/core/measure_data.h"
#include "measure/steps/measure_lock.h"

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr int kPollMs = 20;
constexpr int kLockTimeoutMs = 2000;
constexpr int kCheckSamples = 512;
constexpr int kClosedLoop = 4;

void selectBoard(Device* d, int board) {
  measure_call(board == 0 ? Device_selectPhaseNoiseAlgBoardA : Device_selectPhaseNoiseAlgBoardB, -1, d);
}

// Both boards on their loop of meas_data, closed; board A selected after.
void programLoops(Device* d) {
  // Board B goes first so the last selectBoard call is board A's.
  for (int board : {1, 0}) {
    const LoopDesign& l = board == 0 ? meas_data.loopA : meas_data.loopB;
    selectBoard(d, board);
    measure_call(Device_selectLoopC, -1, d, l.capacitor);
    // Negative resistances clamp to 0, and fractions are truncated before the value reaches the
    // device.
    measure_call(Device_setResistance, -1, d, 1, int(unsigned(std::max(l.r1, 0.0))));
    measure_call(Device_setResistance, -1, d, 2, int(unsigned(std::max(l.r2, 0.0))));
    measure_call(Device_selectPnLoopMode, -1, d, kClosedLoop);
  }
}

}  // namespace

int pn_measure_tavo8100_calcQuadParams(Device* d, double* fnA, double* fnB) {
  const PnMeasurementConfig& c = *configPNPtr;
  const double* caps = loopCapacitors(device_config_algVersionCode());
  double kA, kB, sA;
  loopGains(d, &kA, &kB, &sA);
  // Loop A is designed for four times the configured bandwidth, or for 40 when none is set, with
  // damping 0.7. Loop B then reuses A's capacitor and resulting w, and is designed only when A
  // yields a positive capacitor.
  const double bandwidth = 4.0 * (c.loopBandwidth > 0.0 ? c.loopBandwidth : 10.0);
  double w;
  const int capacitor = designLoopA(kA, bandwidth, 0.7, caps, &meas_data.loopA, &w);
  if (capacitor > 0) designLoopB(kB, w, 0.7, capacitor, caps, &meas_data.loopB);
  // The natural frequencies are converted from rad/s to Hz by dividing by 2π.
  if (fnA) *fnA = meas_data.loopA.wn / kTwoPi;
  if (fnB) *fnB = meas_data.loopB.wn / kTwoPi;
  return capacitor;
}

int pn_measure_tavo8100_calcPllParams(Device* d) {
  const PnMeasurementConfig& c = *configPNPtr;
  // -1 asks calcLoopParams for an automatic bandwidth. The returned capacitor of loop A is what
  // callers test as success (> 0).
  calcLoopParams(d, 0, c.autoLoopBandwidth ? -1.0 : c.loopBandwidth);
  return meas_data.loopA.capacitor;
}

// The loop checks the stop request before each lock check and needs both loops locked. Time is
// counted in poll steps, not wall time, so 2000 ms allows up to 101 checks.
int pn_measure_tavo8100_waitForLock(Device* d, int timeoutMs) {
  for (int waited = 0;; waited += kPollMs) {
    if (meas_data.stopRequested.load()) return 0;
    int lockedA = 0, lockedB = 0;
    checkLockQUAD(d, &lockedA, &lockedB, 0, kCheckSamples);
    if (lockedA && lockedB) return 1;
    if (waited >= timeoutMs) return 0;
    vlstuff_delay_us(kPollMs * 1000);
  }
}

int pn_measure_tavo8100_lockInQUAD(Device* d) {
  double fnA = 0.0, fnB = 0.0;
  int locked = 0;
  if (pn_measure_tavo8100_calcQuadParams(d, &fnA, &fnB) > 0) {
    programLoops(d);
    locked = pn_measure_tavo8100_waitForLock(d, kLockTimeoutMs);
  }
  printd("  QUAD %slocked! (fnA=%.1fHz, fnB=%.1fHz)\n", locked ? "" : "not ", fnA, fnB);
  return locked;
}

int pn_measure_tavo8100_lockInPLL(Device* d) {
  int locked = 0;
  if (pn_measure_tavo8100_calcPllParams(d) > 0) {
    programLoops(d);
    locked = pn_measure_tavo8100_waitForLock(d, kLockTimeoutMs);
  }
  printd("  PLL %slocked!\n", locked ? "" : "not ");
  return locked;
}

int pn_measure_tavo8100_lock(Device* d) {
  // && short-circuits, so the PLL stage runs only after a QUAD lock. lockStatus is stored either
  // way.
  const int locked = pn_measure_tavo8100_lockInQUAD(d) && pn_measure_tavo8100_lockInPLL(d);
  meas_data.lockStatus = locked;
  return locked;
}
