// What stands between the virtual DUT's phase noise and the sampling board's
// cross-spectrum: the two phase detectors, the IF gain, the prescaler and the
// phase-locked loop of channel A. The spectrum's real part on the phase path
// is
//   10^(L(f)/10) x kA x kB x 10^(g/10) / p^2 x |E(j 2 pi f)|^2
//   |E(jw)|^2 = w^4 / (w^4 + 2 (2 zeta^2 - 1) wn^2 w^2 + wn^4)
// and the loop comes from the loop the firmware programmed:
//   K = kA x S x 2 pi, wn = sqrt(K / (R1 C)), zeta = wn R2 C / 2.
//
// Everything is decoded from the ALG board models (IF gain, prescaler, R1,
// R2, capacitor) except the beat itself: its amplitude and the reference's
// tuning sensitivity belong to the beat physics, which hands them over
// through sim_pnSetBeatSource (by default the beat physics). Without a beat
// the detectors count as 1 V/rad and the loop as open.
#pragma once
#include <functional>

struct SamplingPnGains {
  double kA = 1.0;  // V/rad: the open-loop beat amplitude of channel A, A x 1.6 / 65536
  double kB = 1.0;
  double ifGainDb = 0.0;  // the IF gain the ALG boards decode (mean of A and B in dB)
  unsigned prescaler = 1;
  double wn = 0.0;  // loop A, rad/s; 0: no closed loop
  double zeta = 0.0;
};

// The beat the time-domain physics produces, per channel (0 A, 1 B): its
// amplitude in ADC counts (peak) with the IF gain at 0 dB, and the tuning
// sensitivity in Hz/V of the reference the board locks.
struct SimBeat {
  double amplitude[2] = {0.0, 0.0};
  double sensitivity[2] = {0.0, 0.0};
};
using SimBeatSource = std::function<SimBeat()>;
// Replaces the beat source; returns the former one (null: the physics).
SimBeatSource sim_pnSetBeatSource(SimBeatSource source);
// The source in force without another: the mixer beats of the ALG boards
// (sim/boards/beat_physics.h) with the IF gain taken out; 0 for a channel
// without a beat.
SimBeat sim_physicsBeat();

// The gains now, from the ALG boards on the bus and the beat source.
SamplingPnGains sim_pnGains();
// The capacitance of capacitor index 1..4 of a family-1 ALG board version
// (model numbering: 0 1B, 1 1C, 2-5 2A-2D); 0 for another index.
double sim_pnFamily1Capacitor(int version, int index);
// wn and zeta of a loop of gain K = kphi (V/rad) x S (Hz/V) x 2 pi, with R1
// and R2 in ohm and C in farads; false (nothing written) when a part is
// missing.
bool sim_pnLoop(double k, double r1, double r2, double c, double* wn, double* zeta);
// |E(j 2 pi f)|^2 of the gains' loop; 1 when the loop is open.
double sim_pnLoopSuppression(const SamplingPnGains& g, double f);
// The power gain from the DUT's phase to the cross-spectrum, channel 2 (A
// with B), 0 (A only) or 1 (B only), loop suppression excluded.
double sim_pnDetectorGain(const SamplingPnGains& g, int channel);
