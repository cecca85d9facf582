// Loop design and the continuous and pulsed lock procedures.
#include "measure/steps/measure_lock.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>

#include "foundation/device_config_versions.h"
#include "foundation/printd.h"
#include "foundation/vlstuff.h"
#include "measure/steps/measure_beat.h"
#include "measure/core/measure_call.h"
#include "measure/core/measure_config.h"
#include "platform/clock.h"

namespace {

// Converts hertz to radians per second in the loop design and in the reported bandwidths.
constexpr double TWO_PI = 2.0 * std::numbers::pi;

// Loop capacitors in farads; a design's capacitor number i selects entry i - 1.
constexpr double kCaps1C[4] = {200e-9, 940e-9, 1.88e-6, 3.76e-6};
constexpr double kCaps2D3A[4] = {10e-9, 200e-9, 940e-9, 3.3e-6};
constexpr double kCaps3B[4] = {10e-9, 220e-9, 1e-6, 3.3e-6};
constexpr double kCaps3C[4] = {10e-9, 47e-9, 2.2e-6, 9.4e-6};
constexpr double kCapsOthers[4] = {10e-9, 200e-9, 940e-9, 3.76e-6};

// xorshift state; it must never be 0, because a zero state yields only zeros.
uint32_t rngState = 1;

void selectA(Device* d) { measure_call(Device_selectPhaseNoiseAlgBoardA, -1, d); }
void selectB(Device* d) { measure_call(Device_selectPhaseNoiseAlgBoardB, -1, d); }
void selectBoard(Device* d, int board) { board == 0 ? selectA(d) : selectB(d); }
void waitMs(uint32_t ms) { vlstuff_delay_us(ms * 1000); }
// Seconds from the platform's nanosecond clock, used for the lock deadlines.
double nowS() { return double(platform_clock_ns()) * 1e-9; }
bool stopRequested() { return meas_data.stopRequested.load() != 0; }

LoopDesign& loopOf(int board) { return board == 0 ? meas_data.loopA : meas_data.loopB; }

// Potentiometer codes are the ohms truncated to an unsigned integer. The
// helper's R3 grows by a tenth at every turn of a lock that never comes:
// beyond the integer's range it saturates instead of converting out of range.
void setR(Device* d, int which, double ohms) {
  const double code = ohms > 0.0 ? std::min(ohms, double(std::numeric_limits<uint32_t>::max())) : 0.0;
  measure_call(Device_setResistance, -1, d, which, int(unsigned(code)));
}
void loopMode(Device* d, int mode) { measure_call(Device_selectPnLoopMode, -1, d, mode); }

double fmSensitivity(Device* d) { return measure_call(Device_getFmSensitivity, 0.0, d); }

}  // namespace

// Kphi and the tuning sensitivity as the loop gain of each board.
void loopGains(Device* d, double* kA, double* kB, double* sA) {
  // With an external reference, the measured referenceSensitivityA/B are used; otherwise each
  // board's FM sensitivity is queried and board A is left selected.
  const PnMeasurementConfig& c = *configPNPtr;
  double sB;
  if (c.referenceSelection == REFERENCE_EXTERNAL) {
    *sA = c.referenceSensitivityA;
    sB = c.referenceSensitivityB;
  } else {
    selectA(d);
    *sA = fmSensitivity(d);
    selectB(d);
    sB = fmSensitivity(d);
    selectA(d);
  }
  // Pulse mode takes kphi as a gain in volts. Continuous mode treats it as counts: negatives
  // become 0, fractions are dropped, and the result is scaled by 1.6/65536 V. Example: 4096 counts
  // is 0.1 V, and with 1000 per volt, K = 0.1 × 1000 × 2π ≈ 628.3.
  if (c.pulse) {
    *kA = c.kphiA * *sA * TWO_PI;
    *kB = c.kphiB * sB * TWO_PI;
  } else {
    const double vpc = 1.6 / 65536.0;
    *kA = double(unsigned(std::max(c.kphiA, 0.0))) * vpc * *sA * TWO_PI;
    *kB = double(unsigned(std::max(c.kphiB, 0.0))) * vpc * sB * TWO_PI;
  }
}

// Keyed by the algorithm version code; codes not listed share one table.
const double* loopCapacitors(uint32_t v) {
  switch (v) {
    case 1:
      return kCaps1C;
    case 5:
    case 6:
      return kCaps2D3A;
    case 7:
      return kCaps3B;
    case 8:
      return kCaps3C;
    default:
      return kCapsOthers;
  }
}

// Tries capacitors from the largest down. R1 = K/(ω²C) and R2 = 2ζ/(ωC). When R1 exceeds the
// limit, ω is raised by sqrt(R1/limit), which puts R1 exactly at the limit. Example: K 628.3, 10
// Hz, C 3.76 µF give ω 62.83, R1 ≈ 42327 and R2 ≈ 5926; then wn = 62.83 and ζ = 0.7 again.
int designLoopA(double k, double bandwidth, double z, const double caps[4], LoopDesign* a, double* omega) {
  double w = TWO_PI * bandwidth;
  for (int i = 4; i >= 1; --i) {
    const double c = caps[i - 1];
    w = TWO_PI * bandwidth;
    double r1 = k / (w * w * c), r2;
    if (r1 > LOOP_R1_LIMIT) {
      w *= std::sqrt(r1 / LOOP_R1_LIMIT);
      r2 = 2 * z / (w * c);
      // R2 falls as 1/ω, so scaling ω by R2/limit puts R2 at the limit, and R1 is recomputed at
      // the new ω.
      if (r2 > LOOP_R1_LIMIT) {
        w = w * r2 / LOOP_R1_LIMIT;
        r2 = 2 * z / (w * c);
      }
      r1 = k / (w * w * c);
    } else {
      r2 = 2 * z / (w * c);
    }
    if (r2 > LOOP_R1_LIMIT && r2 < 80000.0) {
      w *= std::sqrt(r1 / LOOP_R1_LIMIT);
      r1 = k / (w * w * c);
      if (r1 > 400.0 && r1 < 800.0) {
        w *= std::sqrt(r1 / 800.0);
        r1 = k / (w * w * c);
      }
      r2 = 2 * z / (w * c);
    }
    // An R2 between 200 and 400 ohms is raised to 400.
    if (r2 > 200.0 && r2 < 400.0) r2 = 400.0;
    // The first capacitor whose R1 and R2 both fit the range is kept. When none fits, *a is left
    // unchanged and -1 is returned with the requested ω.
    if (r1 >= LOOP_R_MIN && r1 <= LOOP_R_MAX && r2 >= LOOP_R_MIN && r2 <= LOOP_R_MAX) {
      a->r1 = r1;
      a->r2 = r2;
      a->capacitor = i;
      a->wn = std::sqrt(k / (r1 * c));
      a->zeta = 0.5 * a->wn * r2 * c;
      *omega = w;
      return i;
    }
  }
  *omega = TWO_PI * bandwidth;
  return -1;
}

// Uses A's ω and capacitor with B's own gain. It does nothing when the capacitor index lies
// outside 1..4.
void designLoopB(double k, double w, double z, int capacitor, const double caps[4], LoopDesign* b) {
  if (capacitor < 1 || capacitor > 4) return;
  const double c = caps[capacitor - 1];
  b->r1 = k / (w * w * c);
  b->r2 = 2 * z / (w * c);
  b->capacitor = capacitor;
  b->wn = std::sqrt(k / (b->r1 * c));
  b->zeta = 0.5 * b->wn * b->r2 * c;
}

void calcLoopParams(Device* d, int, double bandwidth) {
  PnMeasurementConfig& c = *configPNPtr;
  const uint32_t version = device_config_algVersionCode();
  const double* caps = loopCapacitors(version);
  double kA, kB, sA;
  loopGains(d, &kA, &kB, &sA);
  const double f = c.carrierFrequency;

  // Algorithm 2A with the standard reference and automatic bandwidth uses fixed resistors on
  // capacitor 4, and reports A's natural frequency as the bandwidth.
  if (version == kAlg2A && c.autoLoopBandwidth && c.referenceSelection == REFERENCE_STANDARD && bandwidth <= 0) {
    const double r1 = f >= 3.2e9 ? 30000.0 : 10000.0;
    const double r2 = f < 30e6 ? 30000.0 : 10000.0;
    for (int b = 0; b < 2; ++b) {
      LoopDesign& l = loopOf(b);
      l.r1 = r1;
      l.r2 = r2;
      l.capacitor = 4;
      l.wn = std::sqrt((b == 0 ? kA : kB) / (r1 * caps[3]));
      l.zeta = 0.5 * r2 * caps[3] * l.wn;
    }
    c.loopBandwidth = meas_data.loopA.wn / TWO_PI;
    printd("calcLoopParams (ANALOG 2A   AUTO): R1=%.0f R2=%.0f C=4 wnA=%.3f wnB=%.3f BW=%.3f Hz\n", r1, r2,
           meas_data.loopA.wn, meas_data.loopB.wn, c.loopBandwidth);
    return;
  }

  double target, z;
  if (c.pulse) {
    // Example: sA 1000 gives sqrt(628) ≈ 25.1 Hz. A positive bandwidth argument replaces it.
    target = std::sqrt(sA * 6.28 / 10.0);
    if (bandwidth > 0) target = bandwidth;
    z = c.referenceSelection == REFERENCE_LOW_NOISE ? 1.2 : 2.0;
  } else if (bandwidth > 0) {
    target = bandwidth;
    z = 0.7;
    printd("calcLoopParams: USER SET board A BW=%.2f Hz\n", target);
    printd("calcLoopParams: USER SET board B BW=%.2f Hz\n", target);
  } else {
    // Automatic targets: 40 Hz at 5 GHz and above, 10 Hz below that, 5 Hz below 50 MHz. Low noise
    // then sets 4 Hz with ζ 0.5; internal selection 2 multiplies the target by 4, and selection 0
    // resets it to 10 Hz with ζ 0.7.
    target = 40.0;
    if (f < 5e9) target = 10.0;
    if (f < 1.3e9) target = 10.0;
    if (f < 50e6) target = 5.0;
    z = 0.7;
    if (c.referenceSelection == REFERENCE_LOW_NOISE) target = 4.0, z = 0.5;
    const int internal = measure_call(Device_getInternalReferenceSelection, 1, d);
    if (internal == 2) target *= 4.0;
    if (internal == 0) target = 10.0, z = 0.7;
  }
  c.loopBandwidth = target;

  double w;
  LoopDesign& a = meas_data.loopA;
  if (designLoopA(kA, target, z, caps, &a, &w) > 0) {
    meas_data.loopB.capacitor = a.capacitor;
    // The reported bandwidth becomes the ω design A actually used, which is above the target
    // whenever a resistor was limited.
    c.loopBandwidth = w / TWO_PI;
    printd("calcLoopParams: VALID A: C=%d R1=%.2f R2=%.2f wn=%.3f zeta=%.3f BW=%.3f Hz\n", a.capacitor, a.r1, a.r2,
           a.wn, a.zeta, c.loopBandwidth);
  } else {
    printd("calcLoopParams: NOT VALID Parameters (K=%.2f BW=%.2f Hz)\n", kA, target);
  }
  // When A fails, B still receives the requested ω and whatever capacitor loopA already holds.
  designLoopB(kB, w, z, a.capacitor, caps, &meas_data.loopB);
  printd("calcLoopParams: B: C=%d R1=%.2f R2=%.2f wn=%.3f zeta=%.3f\n", meas_data.loopB.capacitor,
         meas_data.loopB.r1, meas_data.loopB.r2, meas_data.loopB.wn, meas_data.loopB.zeta);
}

// -100 is the fallback when a read fails. B is read first, so board A is left selected.
void getTune(Device* d, double* tuneA, double* tuneB) {
  selectB(d);
  *tuneB = measure_call(Device_getIsTuneVoltage, -100.0, d);
  selectA(d);
  *tuneA = measure_call(Device_getIsTuneVoltage, -100.0, d);
}

// A board counts as locked when every sample stays strictly inside lower..upper and its spread
// stays below the limit; the scan stops early once both boards fail. Example at or above 200 MHz:
// samples must lie within 24000..40000 and the spread must stay under 12000. keep reuses the
// settings already in force.
void checkLockQUAD(Device* d, int* lockedA, int* lockedB, int keep, int samples) {
  const PnMeasurementConfig& c = *configPNPtr;
  const bool high = c.tunedFrequency >= 200e6;
  const int lower = high ? 24000 : 15000, upper = high ? 40000 : 50000, limit = high ? 12000 : 30000;
  const int divider = c.autoLoopBandwidth ? 2048 : 512;
  uint16_t* a = nullptr;
  uint16_t* b = nullptr;
  const int n = keep ? getTimeSamplesPREC(d, &a, &b, samples, divider, 2) : getTimeSamples(d, &a, &b, samples, divider, 2);
  *lockedA = *lockedB = 0;
  if (n <= 0 || !a || !b) {
    printd("checkLockQUAD: no samples\n");
    return;
  }
  if (c.carrierFrequency < 80e6) {
    measure_beatLowPass(a, n);
    measure_beatLowPass(b, n);
  }
  int minA = 65535, maxA = 0, minB = 65535, maxB = 0;
  bool okA = true, okB = true;
  for (int i = 0; i < n && (okA || okB); ++i) {
    if (okA) {
      minA = std::min(minA, int(a[i])), maxA = std::max(maxA, int(a[i]));
      okA = maxA < upper && minA > lower && maxA - minA < limit;
    }
    if (okB) {
      minB = std::min(minB, int(b[i])), maxB = std::max(maxB, int(b[i]));
      okB = maxB < upper && minB > lower && maxB - minB < limit;
    }
  }
  if (okA && okB) {
    const int ppA = maxA - minA, ppB = maxB - minB;
    const double q = ppB > 0 ? double(ppA) / ppB : (ppA > 0 ? 1e9 : 1.0);
    // A spread more than twice the other board's rejects a board, unless its own spread is under
    // 3000.
    okA = q < 2.0 || ppA < 3000;
    okB = q > 0.5 || ppB < 3000;
  }
  *lockedA = okA, *lockedB = okB;
  if (okA && okB)
    printd("checkLockQUAD: BOTH LOCKED minA=%d maxA=%d minB=%d maxB=%d\n", minA, maxA, minB, maxB);
  else
    printd("checkLockQUAD: %s%sminA=%d maxA=%d minB=%d maxB=%d\n", okA ? "" : "A NOT LOCKED ",
           okB ? "" : "B NOT LOCKED ", minA, maxA, minB, maxB);
}

namespace {

// The helper voltage last set on a board, compared before changing it, and the board's R3 in ohms.
struct BoardLoop {
  double helper = 0.0;  // V
  double r3 = 0.0;      // ohm
};

void setHelper(Device* d, int board, BoardLoop& l, double volts) {
  selectBoard(d, board);
  l.helper = volts;
  measure_call(Device_setLockhelperVoltage, -1, d, float(volts));
}

// Resistor codes on one board; board A selected again afterwards.
void programLoop(Device* d, int board, double r1Code, double r2Code) {
  selectBoard(d, board);
  setR(d, 1, r1Code);
  setR(d, 2, r2Code);
  selectA(d);
}

// Runs up to count checks, each after gapMs. It stops false at the first check where a board is
// unlocked, leaving *la and *lb from that check.
bool quickChecks(Device* d, int count, uint32_t gapMs, int* la, int* lb) {
  for (int k = 0; k < count; ++k) {
    waitMs(gapMs);
    checkLockQUAD(d, la, lb, 1, 512);
    if (!*la || !*lb) return false;
  }
  return true;
}

}  // namespace

// Makes up to 3 attempts, each of up to 45000 passes or 20 s. Boards first acquire with a wide
// loop (R1 × 0.1, R2 × 4), helper mode 4 and a helper voltage. Once both tunes are ready and
// checks hold, the designed resistors are loaded and checked again. A failed attempt raises the
// bandwidth by 2% and halves R3.
void FAST_lock_NEW(Device* d) {
  PnMeasurementConfig& c = *configPNPtr;
  double userBw = -1.0;
  if (!c.autoLoopBandwidth) {
    userBw = c.loopBandwidth;
    printd("FAST_lock_NEW: AUTO LOOPBW OFF ! set BW=%.1f \n", userBw);
  }
  measure_call(Device_setLnaGain, -1, d, 10);
  waitMs(20);
  const double tMin = c.autoFrequency ? 3.2 : 1.0, tMax = c.autoFrequency ? 11.2 : 14.0;
  const bool lowNoise = c.referenceSelection == REFERENCE_LOW_NOISE;
  BoardLoop loops[2];
  loops[0].r3 = loops[1].r3 = lowNoise ? 10000.0 : 5000.0;
  meas_data.lockStatus = 0;

  // The helper drives a board that is far from its centre.
  auto helperOn = [&](int b) {
    const LoopDesign& l = loopOf(b);
    selectBoard(d, b);
    if (lowNoise) {
      setR(d, 1, l.r1 * 0.25);
    } else {
      setR(d, 1, l.r1 * 0.1);
      setR(d, 2, l.r2 * 4);
    }
    loopMode(d, 4);
    selectA(d);
  };

  bool lockedA = false, lockedB = false;
  for (int attempt = 0; attempt < 3; ++attempt) {
    calcLoopParams(d, 0, userBw);
    for (int b = 0; b < 2; ++b) {
      selectBoard(d, b);
      loopMode(d, 3);
      setR(d, 3, loops[b].r3);
    }
    double tA, tB;
    getTune(d, &tA, &tB);
    for (int b = 0; b < 2; ++b) {
      const LoopDesign& l = loopOf(b);
      // The helper starts at 2 V below TUNE_CENTRE and at 3 V otherwise.
      setHelper(d, b, loops[b], (b == 0 ? tA : tB) < TUNE_CENTRE ? 2.0 : 3.0);
      measure_call(Device_selectLoopC, -1, d, l.capacitor);
      programLoop(d, b, l.r1 * 0.1, l.r2 * 4);
    }
    if (lowNoise)
      for (int b = 0; b < 2; ++b) programLoop(d, b, loopOf(b).r1 * 0.25, loopOf(b).r2);
    waitMs(1);
    printd("---> FAST_lock_NEW():  AT START  tuneA=%.1f   tuneB=%.1f TUNECENTER=%.1f  TUNEMIN=%.1f  TUNEMAX=%.1f\n",
           tA, tB, TUNE_CENTRE, tMin, tMax);

    lockedA = lockedB = false;
    const double deadline = nowS() + 20.0;
    for (int pass = 0; !(lockedA && lockedB) && pass < 45000 && nowS() < deadline; ++pass) {
      if (stopRequested()) {
        meas_data.lockStatus = 0;
        printd("FAST_lock_NEW: stopped\n");
        // A stop returns at once, skipping the final tune check.
        return;
      }
      getTune(d, &tA, &tB);
      if (pass % 500 == 0) printd("FAST_lock_NEW: pass %d tuneA=%.2f tuneB=%.2f\n", pass, tA, tB);
      auto inRange = [](double t) { return std::fabs(t - TUNE_CENTRE) < TUNE_IN_RANGE; };
      bool readyA, readyB;
      auto evaluate = [&] {
        // A board is ready when its tune is near the centre, or when the other board is locked and
        // the two tunes are within 0.25 V.
        readyA = inRange(tA) || (lockedB && std::fabs(tA - tB) < 0.25);
        readyB = inRange(tB) || (lockedA && std::fabs(tA - tB) < 0.25);
      };
      evaluate();
      const bool ready[2] = {readyA, readyB}, locked[2] = {lockedA, lockedB};
      for (int b = 0; b < 2; ++b) {
        if (!ready[b] && !locked[b]) {
          selectBoard(d, b);
          setR(d, 1, loopOf(b).r1 * 0.1);
          loopMode(d, 4);
        } else {
          selectBoard(d, b);
          loopMode(d, 3);
        }
      }
      selectA(d);
      if (readyA || readyB) {
        waitMs(20);
        getTune(d, &tA, &tB);
        evaluate();
        if (readyA && readyB) {
          waitMs(20);
          getTune(d, &tA, &tB);
          printd("checking QuadLock tuneA=%.2f tuneB=%.2f\n", tA, tB);
          int la = 0, lb = 0;
          // Checks repeat up to 5 times while both boards are unlocked, and stop as soon as either
          // board locks.
          for (int k = 0; k < 5 && !la && !lb; ++k) {
            if (k) waitMs(20);
            checkLockQUAD(d, &la, &lb, 1, 512);
          }
          if (la && lb && quickChecks(d, 5, 20, &la, &lb)) {
            // The designed R1 and R2 replace the acquisition values only after six consecutive
            // good checks. The checks after the 300 ms wait decide the final lock state.
            for (int b = 0; b < 2; ++b) programLoop(d, b, loopOf(b).r1, loopOf(b).r2);
            waitMs(300);
            quickChecks(d, 5, 100, &la, &lb);
          }
          lockedA = la, lockedB = lb;
          for (int b = 0; b < 2; ++b)
            if (!(b == 0 ? lockedA : lockedB)) helperOn(b);
          if (!lockedA || !lockedB) waitMs(20);
        }
      }
      // Steer the helper toward the centre.
      const double tune[2] = {tA, tB};
      for (int b = 0; b < 2; ++b) {
        // A tune above tMax raises R3 by a tenth and switches the helper to 3 V; one below tMin
        // switches it to 2 V. The helper comparison stops a repeat on every pass.
        if (tune[b] > tMax && loops[b].helper != 3.0) {
          loops[b].r3 *= 1.1;
          selectBoard(d, b);
          setR(d, 3, loops[b].r3);
          setHelper(d, b, loops[b], 3.0);
        } else if (tune[b] < tMin && loops[b].helper != 2.0) {
          setHelper(d, b, loops[b], 2.0);
        }
      }
      selectA(d);
    }
    if (lockedA && lockedB) {
      meas_data.lockStatus = 1;
      break;
    }
    meas_data.lockStatus = 0;
    // Example: an automatic 10 Hz becomes 10.2 Hz, then 10.404 Hz on the next failure.
    userBw = (userBw >= 0 ? userBw : c.loopBandwidth) * 1.02;
    printd("FAST_lock_NEW: attempt %d failed, next BW=%.2f Hz\n", attempt + 1, userBw);
    loops[0].r3 /= 2;
    loops[1].r3 /= 2;
  }

  if (!c.autoLoopBandwidth) waitMs(100);
  double a1, b1, a2, b2;
  getTune(d, &a1, &b1);
  printd("FAST_lock_NEW: tuneA=%.3f tuneB=%.3f\n", a1, b1);
  getTune(d, &a2, &b2);
  printd("FAST_lock_NEW: tuneA=%.3f tuneB=%.3f\n", a2, b2);
  // int() drops the fraction, so only a change of 1 V or more between the two reads clears the
  // lock status.
  if (int(a2 - a1) != 0 || int(b2 - b1) != 0) {
    meas_data.lockStatus = 0;
    printd("    -> interrupting, because tune voltages have changed\n");
    uint16_t *pa = nullptr, *pb = nullptr;
    getTimeSamples(d, &pa, &pb, 512, 512, 2);
  }
  printd(meas_data.lockStatus ? "   > completed with LOCK\n" : "   > EXIT WITH NO LOCK\n");
}

double tuneA = 0.0, tuneB = 0.0;
int PEAKA = 0, PEAKB = 0;

// *lockedA and *lockedB on entry choose which channels to test. Over up to 5 captures a channel
// stays locked only while every spread is below 40000. Only the first capture is fresh, and only
// when keep is 0.
void checkLockPULSE(Device* d, int* lockedA, int* lockedB, int keep, int samples, int plot) {
  const PnMeasurementConfig& c = *configPNPtr;
  bool la = *lockedA != 0, lb = *lockedB != 0;
  for (int pass = 0; pass < 5 && (la || lb); ++pass) {
    uint16_t *a = nullptr, *b = nullptr;
    const int n = (pass == 0 && !keep) ? getTimeSamples(d, &a, &b, samples, 512, 2)
                                       : getTimeSamplesPREC(d, &a, &b, samples, 512, 2);
    if (n <= 0 || !a || !b) {
      la = lb = false;
      break;
    }
    if (c.carrierFrequency < 30e6) {
      measure_beatLowPass(a, n);
      measure_beatLowPass(b, n);
    }
    const auto [lA, hA] = std::minmax_element(a, a + n);
    const auto [lB, hB] = std::minmax_element(b, b + n);
    const bool passA = int(*hA) - int(*lA) < 40000, passB = int(*hB) - int(*lB) < 40000;
    if (plot) printd("checkLockPULSE: pass %d spreadA=%d spreadB=%d\n", pass, *hA - *lA, *hB - *lB);
    // On the last pass, when exactly one channel passes, it must also stay within 1000..64000,
    // unless kphiA is below 0.001.
    if (pass == 4 && passA != passB) {
      // One channel failed the last pass: the other must sit well inside.
      const bool kOther = c.kphiA < 0.001;
      if (passA) la = la && (kOther || (*hA < 64000 && *lA > 1000));
      if (passB) lb = lb && (kOther || (*hB < 64000 && *lB > 1000));
    }
    la = la && passA;
    lb = lb && passB;
    if (la || lb) waitMs(50);
    if (la && lb) waitMs(150);
  }
  *lockedA = la, *lockedB = lb;
}

void PULSE_lock(Device* d) {
  PnMeasurementConfig& c = *configPNPtr;
  printd("PULSE_lock: STARTING\n");
  meas_data.lockStatus = 0;
  measure_call(Device_setLnaGain, -1, d, 10);
  waitMs(20);
  uint16_t *a = nullptr, *b = nullptr;
  const int n = getTimeSamples(d, &a, &b, 16384, 64, 2);
  PEAKA = PEAKB = 0;
  if (n > 0 && a && b) {
    PEAKA = *std::max_element(a, a + n);
    PEAKB = *std::max_element(b, b + n);
  }
  // Both peaks take the larger of the two peaks and 10000. Example: 30000 and 41000 both give
  // 41000, and a failed capture gives 10000.
  PEAKA = PEAKB = std::max({PEAKA, PEAKB, 10000});

  double userBw = -1.0;
  if (!c.autoLoopBandwidth) {
    userBw = c.loopBandwidth;
    printd("PULSE_lock: Auto LOOPBW OFF ! set BW=%.1f \n", userBw);
  }
  double centre[2] = {7.5, 7.5}, lower[2] = {5.5, 5.5}, upper[2] = {9.5, 9.5};
  // The time limit is 35 s when kphiA is below 0.025 and 30 s otherwise. The first lock found
  // restarts the clock with 40 s.
  double limit = c.kphiA < 0.025 ? 35.0 : 30.0;
  double start = nowS();

  // The design is deterministic: one more try, then the lock ends unlocked
  // instead of spinning where no stop request could end it.
  calcLoopParams(d, 0, userBw);
  if (meas_data.loopA.capacitor == -1 && !stopRequested()) calcLoopParams(d, 0, userBw);
  if (meas_data.loopA.capacitor == -1 || stopRequested()) {
    printd("PULSE_lock(): no loop filter\n");
    printd("   > EXIT WITH NO LOCK\n");
    return;
  }

  BoardLoop loops[2];
  getTune(d, &tuneA, &tuneB);
  for (int bd = 0; bd < 2; ++bd) {
    const LoopDesign& l = loopOf(bd);
    setHelper(d, bd, loops[bd], (bd == 0 ? tuneA : tuneB) < 9.5 ? 2.1 : 2.9);
    measure_call(Device_selectLoopC, -1, d, l.capacitor);
    setR(d, 1, l.r1);
    setR(d, 2, l.r2);
    loops[bd].r3 = 10000.0;
    setR(d, 3, loops[bd].r3);
    loopMode(d, 4);
  }
  selectA(d);
  waitMs(1);

  bool locked[2] = {false, false}, raised = false, keep = false;
  int lockCount[2] = {0, 0};
  double entered[2] = {-1.0, -1.0};
  while (!(locked[0] && locked[1]) && nowS() - start < limit) {
    if (stopRequested()) {
      printd("PULSE_lock() (%0.2f s): stopped by user\n", nowS() - start);
      meas_data.lockStatus = 0;
      return;
    }
    getTune(d, &tuneA, &tuneB);
    const double tune[2] = {tuneA, tuneB};
    bool ready[2];
    for (int bd = 0; bd < 2; ++bd) {
      const bool inBand = std::fabs(tune[bd] - centre[bd]) < 1.0;
      if (!inBand)
        entered[bd] = -1.0;
      else if (entered[bd] < 0)
        entered[bd] = nowS();
      // A board is ready only during its first 3 s inside ±1 V of its centre; after that, an
      // unlocked board returns to helper mode 4.
      ready[bd] = inBand && nowS() - entered[bd] < 3.0;
      if (!locked[bd]) {
        selectBoard(d, bd);
        loopMode(d, ready[bd] ? 3 : 4);
      }
    }
    selectA(d);
    const bool check = (ready[0] && (ready[1] || locked[1])) || (ready[1] && (ready[0] || locked[0]));
    if (check) {
      waitMs(100);
      int la = 1, lb = 1;
      checkLockPULSE(d, &la, &lb, keep, 10000, 0);
      const int found[2] = {la, lb};
      for (int bd = 0; bd < 2; ++bd) {
        if (found[bd]) {
          ++lockCount[bd];
          locked[bd] = true;
          // A locked board's centre moves to its current tune, and its helper band narrows to ±0.5
          // V.
          centre[bd] = tune[bd];
          lower[bd] = centre[bd] - 0.5, upper[bd] = centre[bd] + 0.5;
          keep = true;
          if (!raised) {
            raised = true;
            limit = 40.0;
            start = nowS();
          }
        } else {
          locked[bd] = false;
          selectBoard(d, bd);
          loopMode(d, 4);
        }
      }
      selectA(d);
      waitMs(100);
    }
    for (int bd = 0; bd < 2; ++bd) {
      const char name = bd == 0 ? 'A' : 'B';
      if (tune[bd] > upper[bd] && loops[bd].helper != 2.9) {
        // R3 is drawn from 1500 to 31499 ohms on each helper switch; the sequence follows
        // measure_seedLockRandom.
        loops[bd].r3 = 1500.0 + double(measure_lockRandom() % 30000);
        selectBoard(d, bd);
        setR(d, 3, loops[bd].r3);
        setHelper(d, bd, loops[bd], 2.9);
        printd("PULSE_lock(): tune=%.2f R3=%.0f %c down\n", tune[bd], loops[bd].r3, name);
      } else if (tune[bd] < lower[bd] && loops[bd].helper != 2.1) {
        loops[bd].r3 = 1500.0 + double(measure_lockRandom() % 30000);
        selectBoard(d, bd);
        setR(d, 3, loops[bd].r3);
        setHelper(d, bd, loops[bd], 2.1);
        printd("PULSE_lock(): tune=%.2f R3=%.0f %c up\n", tune[bd], loops[bd].r3, name);
      }
    }
    selectA(d);
  }
  meas_data.lockStatus = locked[0] && locked[1];
  if (!meas_data.lockStatus) printd("PULSE_lock():  No Lock. Increasing BW  \n");
  printd("PULSE_lock():  Ended  with tuneA=%.1f   tuneB=%.1f   ", tuneA, tuneB);
  printd(meas_data.lockStatus ? "   > completed with LOCK\n" : "   > EXIT WITH NO LOCK\n");
}

void lock(Device* d) {
  if (configPNPtr->pulse)
    PULSE_lock(d);
  else
    FAST_lock_NEW(d);
}

// A zero seed is replaced by 1, because xorshift never leaves the zero state.
void measure_seedLockRandom(uint32_t seed) { rngState = seed ? seed : 1; }

uint32_t measure_lockRandom(void) {
  // xorshift32: small, seedable, and the same sequence on every host.
  uint32_t x = rngState;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  rngState = x;
  return x;
}
