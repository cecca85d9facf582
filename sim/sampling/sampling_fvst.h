// The simulated board's triggered two-channel capture (FVST).
//   - "dmafs" arms with the trigger word last sent ("dmaft%d"): without bit
//     0x008 (immediate source, or continuous mode) the capture has ended at
//     once; with it, the capture waits for a trigger at the input the word
//     names (0x800 external, 0x080 channel B, else channel A), injected by a
//     test (SamplingBoard::injectTrigger) or, on the external input, by the
//     periodic trigger below. A single capture disarms itself when it ends;
//     continuous mode (0x020) stays armed until "dmafi".
//   - "dmafr" delivers its 4 bytes (the little-endian word 1) only once the
//     capture has ended.
//   - "dmaf{a|b}d{n}" delivers the next n words of that channel counted from
//     the capture start. A word is the channel's tag in the top four bits
//     (0xA, 0xB) and its running index in the low 28, so a block can be
//     checked word for word.
//   - "dmafi" disarms.
#pragma once
#include <cstdint>

#include "sim/sampling/sampling_board.h"

inline constexpr uint32_t kSimFvstIndexMask = 0x0FFFFFFF;

// The word channel 0 (A) or 1 (B) holds at index i of its capture.
uint32_t sim_fvstWord(int channel, uint32_t index);
// Whether a capture armed with this trigger word waits for that input.
bool sim_fvstListensTo(uint32_t triggerWord, SamplingTriggerInput input);

// Periodic trigger at the external input, edges at whole multiples of the
// period on the process clock (the production test's 1 Hz); 0 switches it off.
void sim_fvstSetPeriodicTrigger(double seconds);
// The first edge after now, 0 without a periodic trigger.
uint64_t sim_fvstNextEdgeNs(uint64_t now);
// Fault: a fetch delivers at most this many words and then ends its transfer
// (the board's DMA stops early); -1 no limit.
void sim_fvstSetFetchLimit(long words);
// Words a fetch of n delivers under the limit.
uint32_t sim_fvstFetchWords(uint32_t n);
// Back to no periodic trigger and no limit.
void sim_fvstReset();

SamplingProducer sim_fvstStatusProducer();
SamplingProducer sim_fvstDataProducer();
