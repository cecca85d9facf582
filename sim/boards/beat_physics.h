// The mixer output of each ALG channel as the sampling board's ADC sees it:
// the virtual DUT's carrier (through the board's divider) against the LO of
// the channel's IS board, whose reference is pulled by the ALG board's tune
// line at the IS model's own sensitivity. Computed only from the decoded
// boards and the virtual DUT.
//
// Open loop (the clamps drive the tune line): a beat at
// |f_mixer - (f_LO + S (V - 7.2 V))|, V the clamp voltage. Closed loop (the
// loop drives the line): with a carrier present, `lock 1`, a capacitor
// switched in and the settling point 7.2 V + (f_mixer - f_LO) / S inside
// the clamps, the loop locks there and the mixer output sits at mid-scale
// with small noise; otherwise the line rails at the positive clamp.
// Family-3 boards (3A-3C) as above; family-1 boards (1B-2D) tune from the
// calibration driver when it is the source, and their loop settles within
// 0 V..the loop supply, railing at the supply when it cannot lock. Other
// channels read 0 V.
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
