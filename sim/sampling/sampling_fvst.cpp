/*
 * Keeps the FVST fault knobs, the trigger period and the fetch limit, in one mutex-guarded static,
 * and builds the capture's data words. Each word depends only on the channel and its index. The
 * data producer starts at the channel's fetched count before the board advances it, so consecutive
 * fetches continue one running sequence.
 */
#include "sim/sampling/sampling_fvst.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace {

struct Knobs {
  std::mutex m;
  uint64_t periodNs = 0;
  long fetchLimit = -1;
};

Knobs& knobs() {
  static Knobs k;
  return k;
}

void put32(std::vector<uint8_t>& out, uint32_t w) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(w >> (8 * i)));
}

}  // namespace

uint32_t sim_fvstWord(int channel, uint32_t index) {
  // Only the low 28 bits of the index survive. Example: channel 1 at index 0x10000005 gives
  // 0xB0000005.
  return (channel ? 0xB0000000u : 0xA0000000u) | (index & kSimFvstIndexMask);
}

bool sim_fvstListensTo(uint32_t triggerWord, SamplingTriggerInput input) {
  // The external bit takes precedence over the B bit, and A is the fallback.
  if (!(triggerWord & 0x008)) return false;
  if (triggerWord & 0x800) return input == SamplingTriggerInput::External;
  if (triggerWord & 0x080) return input == SamplingTriggerInput::B;
  return input == SamplingTriggerInput::A;
}

void sim_fvstSetPeriodicTrigger(double seconds) {
  std::lock_guard<std::mutex> g(knobs().m);
  knobs().periodNs = seconds > 0 ? uint64_t(std::llround(seconds * 1e9)) : 0;
}

uint64_t sim_fvstNextEdgeNs(uint64_t now) {
  std::lock_guard<std::mutex> g(knobs().m);
  const uint64_t p = knobs().periodNs;
  // Edges fall strictly after now. Example: with a period of 1e9 ns, both now = 2.5e9 and now =
  // 2e9 give 3e9.
  return p ? (now / p + 1) * p : 0;
}

void sim_fvstSetFetchLimit(long words) {
  std::lock_guard<std::mutex> g(knobs().m);
  knobs().fetchLimit = words;
}

uint32_t sim_fvstFetchWords(uint32_t n) {
  std::lock_guard<std::mutex> g(knobs().m);
  const long limit = knobs().fetchLimit;
  // A limit of 0 delivers no word.
  return limit < 0 ? n : std::min(n, uint32_t(limit));
}

void sim_fvstReset() {
  std::lock_guard<std::mutex> g(knobs().m);
  knobs().periodNs = 0;
  knobs().fetchLimit = -1;
}

SamplingProducer sim_fvstStatusProducer() {
  return [](const SamplingState&, const SamplingRequest&) {
    std::vector<uint8_t> out;
    put32(out, 1);
    return out;
  };
}

SamplingProducer sim_fvstDataProducer() {
  // Called before the fetch advances the channel's position.
  return [](const SamplingState& s, const SamplingRequest& r) {
    // Any nonzero index selects channel B. Bytes beyond a whole number of words are not filled.
    const int ch = r.index ? 1 : 0;
    const uint32_t first = s.fvstFetched[ch];
    std::vector<uint8_t> out;
    out.reserve(r.bytes);
    for (uint32_t i = 0; i < r.bytes / 4; ++i) put32(out, sim_fvstWord(ch, first + i));
    return out;
  };
}
