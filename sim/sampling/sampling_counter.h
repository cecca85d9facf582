// The simulated board's frequency counters.
//   - ADC counters ("freqae" .. "freqad"): per channel the count periods grow
//     at fs per second from "freqae" while an input is present, the signal
//     periods are floor(f_in x count / fs); "freqag" delivers the text
//     "*%u,%u,%u,%u" (A signal, A count, B signal, B count) in 64 bytes.
//   - gated counter 0 ("freq0{gate}"): complete gate / fs seconds after its
//     start; "freq0r" answers "%x %x>" with the whole signal periods within
//     gate / (2 fs) seconds and the periods of the 2 fs count clock they
//     took (the gate itself while nothing was counted).
//   - continuous counter ("freqac{ticks}:{n}"): one block of n records every
//     n x (ticks + 2) x 4 ns; "freqat" gives 4 bytes (bit 0 a block is
//     ready, bit 1 overflow), "freqap" the oldest ready block as n records of
//     36 bytes. Records carry their index since the start in the sample
//     pairs: A (v_A - 65536, v_A), B (v_B - 65536, v_B) with
//     v_A = index % 65535 + 1 and v_B = index / 65535 + 1, so the ratio
//     words are v << 16 and loss or duplication shows.
// f_in: the virtual DUT's frequency through the channel's ALG board model
// (A: the board at 160, B: at 176), or the test's frequency where no model is
// attached; 0 without a DUT (counts do not advance, the gate never completes).
//
// The ADC counters (and gated counter 0 behind a 1B/1C board) count like a
// reciprocal counter: a whole number of input periods against the count
// clock, exact to one clock period. They see the DUT only through the
// board's counter path as its frames set it (AlgCounterPath): the path
// powered, its tap on the input the DUT relay (bit 7 at 232) puts the carrier
// on, at least kSimCounterSensitivityDbm at the tap (preamplifier and
// attenuators counted), and the divided frequency inside
// [kSimCounterMinHz, fs / 2], fs the board's base sample frequency (125 MHz
// on 250 MHz boards). Otherwise the channel counts nothing. The upper edge is
// what makes a divider ladder climb: a 1 GHz carrier needs 16 behind a
// prescaler of 1.
#pragma once
#include <cstddef>
#include <cstdint>

#include "sim/sampling/sampling_board.h"

// The ADC counters' text becomes readable this long after "freqag"; it
// holds the counts at that moment.
inline constexpr uint64_t kSimAdcCounterReadoutNs = 1000000;

// The frequency at a channel's ADC input where no ALG model is attached.
void sim_counterSetInputHz(int channel, double hz);
// Scripts what a channel's counters read, over the ALG model and the DUT;
// a negative frequency ends the script.
void sim_counterScriptHz(int channel, double hz);
// The frequency the counters see at a channel now, before the routing rules.
double sim_counterInputHz(int channel);

inline constexpr double kSimCounterMinHz = 100e3;
inline constexpr double kSimCounterSensitivityDbm = -40.0;
// What the ADC counter of a channel counts now (0: nothing), with the
// routing rules above; the channel's script while one is set, the test's
// frequency where no ALG model is attached.
double sim_counterRoutedHz(int channel, double fs);
// Scripted readings: each "freqae" takes the next pair (channel A, channel B
// input in Hz, 0 counting nothing) instead of the physics, until the queue is
// empty.
void sim_counterScriptAdc(double hzA, double hzB);
size_t sim_counterScriptLeft();
// Overflow knob: after this many delivered blocks the status reports an
// overflow; -1 never.
void sim_counterSetOverflowAfter(long blocks);
// Back to no test frequency, no script and no overflow.
void sim_counterReset();
// Blocks fetched with "freqap" since the last "freqac".
long sim_counterBlocksFetched();

// The record index a firmware record's ratio words carry.
uint64_t sim_counterRecordIndex(uint32_t ratioA, uint32_t ratioB);

SamplingProducer sim_counterAdcProducer();
SamplingProducer sim_counterGatedProducer();
SamplingProducer sim_counterStatusProducer();
SamplingProducer sim_counterBlockProducer();
