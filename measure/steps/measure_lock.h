// Loop design of both ALG loops and the lock procedures of the phase-noise
// measurement. Runs in the measurement thread; a stop request ends a lock at
// once with lockStatus 0.
#pragma once

#include <cstdint>

#include "measure/core/measure_data.h"

struct Device;

constexpr double LOOP_R_MIN = 500.0;     // ohm
constexpr double LOOP_R_MAX = 40400.0;   // ohm
constexpr double LOOP_R1_LIMIT = 40000.0;
constexpr double TUNE_CENTRE = 7.2;      // V
constexpr double TUNE_IN_RANGE = 1.0;    // V around the centre
constexpr int ERR_LOCK_FAILED = -262344;

// Loop capacitors (F, index 1..4 at [0..3]) of an ALG version code.
const double* loopCapacitors(uint32_t algVersion);

// The loop of board A for a target bandwidth (Hz) and damping: the first
// capacitor from 4 down to 1 whose resistors lie in 500..40,400 ohm. The
// index (1..4) or -1 when none does; then *a is untouched and *omega is
// 2 pi bandwidth. *omega: the loop's final angular frequency.
int designLoopA(double kA, double bandwidth, double zeta, const double caps[4], LoopDesign* a, double* omega);
// Board B on the given capacitor with board A's omega and damping.
void designLoopB(double kB, double omega, double zeta, int capacitor, const double caps[4], LoopDesign* b);

// Designs both loops into meas_data; bandwidth > 0 is a user bandwidth,
// else the automatic one (then written to the active record).
void calcLoopParams(Device* device, int unused, double bandwidth);
void getTune(Device* device, double* tuneA, double* tuneB);
void checkLockQUAD(Device* device, int* lockedA, int* lockedB, int keepSettings, int samples);
void checkLockPULSE(Device* device, int* lockedA, int* lockedB, int keepSettings, int samples, int plot);
void FAST_lock_NEW(Device* device);
void PULSE_lock(Device* device);
// The pulsed or the continuous lock; the result in meas_data.lockStatus.
void lock(Device* device);

// The pulsed lock's helper resistances come from this source (seeded 1).
void measure_seedLockRandom(uint32_t seed);
uint32_t measure_lockRandom(void);

// Last tune voltages and pulse peaks of the pulsed lock.
extern double tuneA, tuneB;
extern int PEAKA, PEAKB;

// The loop gains K (Kphi x sensitivity x 2 pi) of board A and B and board
// A's sensitivity (Hz/V), as the loop design uses them.
void loopGains(Device* device, double* kA, double* kB, double* sA);

// ---- The nearest-natural-frequency design (measure_lock_nearest.cpp) -------
// Nothing in the daemon calls it. Each capacitor is a candidate: R1 and R2
// for the target, each held to 500..40,400 ohm, give its natural frequency;
// the candidate closest to the target wins.
//
// Takes `candidate` into *best when it lies closer to `target` than *best
// (a negative *best: none yet). 1 when taken, else 0.
int update_optim_wn(double candidate, double target, double* best);
// Board A's loop for gain k, bandwidth (Hz) and damping z on the nearest
// candidate: its capacitor index 1..4 (0 when k or the bandwidth is not
// positive; *a then untouched).
int designLoopNearest(double k, double bandwidth, double z, const double caps[4], LoopDesign* a);
// Board B on capacitor index `capacitor` for board A's natural frequency wn,
// its resistors held to the same range.
void designLoopNearestB(double k, double wn, double z, int capacitor, const double caps[4], LoopDesign* b);
// Both loops into meas_data at damping 0.7: the user bandwidth when > 0,
// else the active record's loopBandwidth, which then takes board A's
// natural frequency.
void calcLoopParams_new(Device* device, int unused, double bandwidth);
