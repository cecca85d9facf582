// The mixer output of each ALG channel as the sampling board's ADC sees it:
// the virtual DUT's carrier (through the board's divider) against the LO of
// the channel's IS board (or path n of the 6 GHz synthesizer board), whose
// reference is pulled by the ALG board's tune line at S Hz/V. Computed only
// from the decoded boards, the virtual DUT and the process clock.
//
// Open loop (the clamps, or on family-1 boards the calibration driver, drive
// the line): a beat at |f_mixer - (f_LO + S (V - 7.2 V))|.
// Closed loop: a type-2 loop that remembers its lock. Without a carrier,
// with `lock 0` or without a capacitor its line rails at the top. Otherwise
// it locks where its settling point 7.2 V + (f_mixer - f_LO) / S lies, if
// that is inside the line's range (the clamps; 0 V..the loop supply on
// family-1 boards): at once when the beat at the line's voltage is inside
// its lock-in range (2 zeta wn), after (2 pi df)^2 / (2 zeta wn^3) of process
// time since it was closed or thrown out, or as soon as the lock helper (the
// acquisition driver while not shut down, away from its 2.5 V reference)
// drives the line across the settling point on its way to the rail the
// helper's voltage points to. wn and zeta are those of the loop the firmware
// programmed (R1, R2, C) with the phase-detector constant of the known
// answer. Locked, the line follows the settling point by steps inside the
// lock-in range; a larger step throws it out of lock, the line staying where
// it was and the beat being the step. Other channels read 0 V.
#pragma once

// Centre of the reference's tune range, V.
inline constexpr double kSimTuneCentre = 7.2;
// Beat amplitude at the ADC for 0 dBm at the mixer and 0 dB of gain, counts.
inline constexpr double kSimBeatCountsAt0dBm = 20000.0;
// The same for the family-1 boards, whose preamplifier stays on up to a
// few dBm.
inline constexpr double kSimFamily1BeatCountsAt0dBm = 6000.0;
// Gain of each 3C preamplifier stage, of the 3A/3B DUT preamplifier and
// of the family-1 preamplifier, dB.
inline constexpr double kSimPreampDb = 10.0;

struct SimChannelBeat {
  bool valid = false;      // an ALG board with an LO
  bool locked = false;
  double amplitude = 0.0;  // V peak (before clipping)
  double ifGainDb = 0.0;   // the IF gain inside `amplitude`
  double sensitivity = 0.0;  // Hz/V of the reference the line tunes
  double beatHz = 0.0;
  double tuneVolts = 0.0;  // the reference tune line
};

// Board 0 (channel A) or 1 (channel B).
SimChannelBeat sim_channelBeat(int board);
// The reference tune line of a channel, V. Without an LO there is nothing
// to lock to: the line sits where its source drives it (a family-1 loop
// rails at its supply, the calibration driver gives its own output).
double sim_channelTuneVolts(int board);

// Knob: scales the beat amplitude of one channel (board 0 or 1), as an
// unequal mixer or IF path would; 1.0 by default. Returns the former factor.
double sim_setBeatAmplitudeFactor(int board, double factor);
