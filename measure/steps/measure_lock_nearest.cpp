// A loop design that keeps the natural frequency closest to the target when
// no capacitor meets it within the resistor range.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "foundation/device_config_versions.h"
#include "foundation/printd.h"
#include "measure/core/measure_config.h"
#include "measure/steps/measure_lock.h"

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr double kZeta = 0.7;

// Clamps a resistance to LOOP_R_MIN..LOOP_R_MAX, 500 to 40,400 ohm.
double held(double ohms) { return std::clamp(ohms, LOOP_R_MIN, LOOP_R_MAX); }

// R1 for the target, then R2 for the natural frequency R1 gives.
void candidate(double k, double w, double z, double c, LoopDesign* l) {
  // Unclamped, R1 = K/(w²C) makes wn equal w; for example K=1e6, w=6283 and C=1 µF give R1 ≈
  // 25,330 ohm and wn = 6283. Once clamped, wn moves off the target.
  l->r1 = held(k / (w * w * c));
  l->wn = std::sqrt(k / (l->r1 * c));
  // In the same example, 2·0.7/(6283·1e-6) ≈ 223 ohm is raised to 500, so zeta is recomputed from
  // the held R2 and comes to about 1.57.
  l->r2 = held(2.0 * z / (l->wn * c));
  l->zeta = 0.5 * l->wn * l->r2 * c;
}

}  // namespace

int update_optim_wn(double candidate, double target, double* best) {
  // A negative *best means nothing is taken yet. The comparison is strict, so on a tie the earlier
  // candidate, the higher capacitor index, stays.
  if (*best >= 0.0 && !(std::fabs(candidate - target) < std::fabs(*best - target))) return 0;
  *best = candidate;
  return 1;
}

int designLoopNearest(double k, double bandwidth, double z, const double caps[4], LoopDesign* a) {
  // A zero, negative or NaN gain or bandwidth returns 0 and leaves *a as it was.
  if (!(k > 0.0) || !(bandwidth > 0.0)) return 0;
  const double w = kTwoPi * bandwidth;
  double best = -1.0;
  for (int i = 4; i >= 1; --i) {
    LoopDesign l{};
    candidate(k, w, z, caps[i - 1], &l);
    if (update_optim_wn(l.wn, w, &best)) {
      *a = l;
      a->capacitor = i;
    }
  }
  // The first candidate, index 4, is always taken because best starts negative, so a non-zero
  // index 1..4 comes back here.
  return a->capacitor;
}

void designLoopNearestB(double k, double wn, double z, int capacitor, const double caps[4], LoopDesign* b) {
  // An index outside 1..4, or a gain or wn that is not positive, leaves *b as it was.
  if (capacitor < 1 || capacitor > 4 || !(k > 0.0) || !(wn > 0.0)) return;
  candidate(k, wn, z, caps[capacitor - 1], b);
  b->capacitor = capacitor;
}

void calcLoopParams_new(Device* d, int, double bandwidth) {
  PnMeasurementConfig& c = *configPNPtr;
  const double* caps = loopCapacitors(device_config_algVersionCode());
  double kA, kB, sA;
  loopGains(d, &kA, &kB, &sA);
  const double target = bandwidth > 0.0 ? bandwidth : c.loopBandwidth;
  LoopDesign a = meas_data.loopA;
  if (designLoopNearest(kA, target, kZeta, caps, &a) == 0) {
    printd("calcLoopParams_new: no design (K=%.2f BW=%.2f Hz)\n", kA, target);
    return;
  }
  meas_data.loopA = a;
  designLoopNearestB(kB, a.wn, kZeta, a.capacitor, caps, &meas_data.loopB);
  // The automatic case stores the natural frequency board A actually reached, in Hz, so the record
  // holds what the design delivers.
  if (bandwidth <= 0.0) c.loopBandwidth = a.wn / kTwoPi;
  printd("calcLoopParams_new: C=%d R1=%.2f R2=%.2f wn=%.3f zeta=%.3f (target %.2f Hz)\n", a.capacitor, a.r1, a.r2,
         a.wn, a.zeta, target);
}
