/*
 * Simulates the sampling board's frequency counters: each producer turns the board state into the
 * bytes of one delivering command (the ADC counter reading, the gated count, the counter status
 * word, a counter block), and the sim_counter* functions are the test knobs. All knobs live in one
 * function-static Knobs guarded by its mutex, and sim_counterReset restores the defaults. An input
 * frequency is taken from a scripted value first, then from the DUT through the ALG board model
 * found at the channel's address, then from the plain knob. The status and block producers share
 * the fetched-block count, which restarts whenever a new "freqac" changes cntrStart.
 */
#include "sim/sampling/sampling_counter.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <deque>
#include <mutex>
#include <utility>

#include "foundation/vltypes.h"
#include "platform/clock.h"
#include "sim/boards/model_ALG.h"
#include "sim/boards/model_ALG3.h"
#include "sim/chips/model_ShiftRegisterIn.h"
#include "sim/dut/dut.h"
#include "sim/wiring.h"

namespace {

// Addresses looked up with sim_chipAt for channel A (index 0) and B (index 1).
constexpr unsigned kAlgBase[2] = {160, 176};
// Period of the count clock; a counter record spans cntrTicks + 2 of these ticks.
constexpr double kTickNs = 4.0;
// Record numbering uses values 1..65535 per word, so indices advance in steps of kPairSpan - 1.
constexpr uint32_t kPairSpan = 65536;

struct Knobs {
  std::mutex m;
  double inputHz[2] = {0, 0};
  // Atomic because sim_counterInputHz and sim_counterRoutedHz read these without taking m.
  std::atomic<double> scriptedHz[2] = {-1.0, -1.0};  // read under the lock and without it
  // -1 never reports overflow; otherwise status bit 1 is set once this many blocks have been
  // fetched.
  long overflowAfter = -1;
  uint64_t runStart = 0;  // the "freqac" the counts below belong to
  long fetched = 0;
  std::deque<std::pair<double, double>> script;
  uint64_t scriptedStart = 0;  // the "freqae" the current scripted pair belongs to
  bool scripted = false;
  std::pair<double, double> current{0, 0};
};

constexpr unsigned kDutRelayBoard = 232;
constexpr unsigned kDutRelayLowBit = 7;

Knobs& knobs() {
  static Knobs k;
  return k;
}

void put32(std::vector<uint8_t>& out, uint32_t w) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(w >> (8 * i)));
}

// Blocks of the run ready by now (the caller holds the knob lock).
uint64_t blocksReady(const SamplingState& s) {
  if (!s.cntrRunning || s.cntrRecords == 0) return 0;
  // A block holds cntrRecords records of (cntrTicks + 2) ticks each; with 10 records and 248 ticks
  // that is 10 * 250 * 4 = 10000 ns, so 1 ms after "freqac" 100 blocks are ready.
  const double periodNs = double(s.cntrRecords) * (double(s.cntrTicks) + 2.0) * kTickNs;
  return uint64_t(double(platform_clock_ns() - s.cntrStart) / periodNs);
}

// A new "freqac" starts the fetch count again.
void followRun(Knobs& k, const SamplingState& s) {
  // cntrStart identifies the run, so the first status or block call after a new "freqac" zeroes
  // the count.
  if (k.runStart != s.cntrStart) {
    k.runStart = s.cntrStart;
    k.fetched = 0;
  }
}

// The scripted pair of the reading that started at `start`, if any.
bool scriptedPair(uint64_t start, double f[2]) {
  Knobs& k = knobs();
  std::lock_guard<std::mutex> g(k.m);
  // The first call for a new reading pops one scripted pair; later calls for the same start return
  // that same pair, so repeated reads of one reading stay consistent.
  if (start != k.scriptedStart) {
    k.scriptedStart = start;
    // Once the script runs out, the next new reading falls back to the routed frequencies.
    k.scripted = !k.script.empty();
    if (k.scripted) {
      k.current = k.script.front();
      k.script.pop_front();
    }
  }
  if (!k.scripted) return false;
  f[0] = k.current.first;
  f[1] = k.current.second;
  return true;
}

// Reciprocal counting over `seconds`: whole input periods, and the clock
// periods they took.
void reciprocal(double f, double fs, double seconds, uint64_t* sig, uint64_t* cnt) {
  *sig = *cnt = 0;
  // Zero, negative or NaN frequencies and durations count nothing.
  if (!(f > 0) || !(seconds > 0)) return;
  *sig = uint64_t(std::floor(f * seconds));
  *cnt = uint64_t(std::llround(double(*sig) * fs / f));
}

bool overflowed(const Knobs& k) { return k.overflowAfter >= 0 && k.fetched >= k.overflowAfter; }

}  // namespace

void sim_counterSetInputHz(int channel, double hz) {
  std::lock_guard<std::mutex> g(knobs().m);
  knobs().inputHz[channel ? 1 : 0] = hz;
}

void sim_counterScriptHz(int channel, double hz) { knobs().scriptedHz[channel ? 1 : 0] = hz; }

// A scripted value wins even with no DUT; an Alg3 model converts the DUT frequency itself, an
// AlgBoardModel reports its counterHz, and without either board the knob applies.
double sim_counterInputHz(int channel) {
  const double scripted = knobs().scriptedHz[channel ? 1 : 0];
  if (scripted >= 0) return scripted;
  const DutSettings dut = sim_dut().settings();
  if (!dut.present) return 0.0;
  const unsigned base = kAlgBase[channel ? 1 : 0];
  if (auto* m3 = sim_chipAt<Alg3BoardModel>(base)) {
    double f = 0;
    vlfreq2double(&dut.frequency, &f);
    return m3->counterInput(f);
  }
  if (auto* m = sim_chipAt<AlgBoardModel>(base)) return m->signal().counterHz;
  std::lock_guard<std::mutex> g(knobs().m);
  return knobs().inputHz[channel ? 1 : 0];
}

double sim_counterRoutedHz(int channel, double fs) {
  // A scripted reading stands for whatever the routing would give.
  if (const double scripted = knobs().scriptedHz[channel ? 1 : 0]; scripted >= 0) return scripted;
  const unsigned base = kAlgBase[channel ? 1 : 0];
  const AlgBoardModel* m = sim_chipAt<AlgBoardModel>(base);
  if (!m) {
    std::lock_guard<std::mutex> g(knobs().m);
    return knobs().inputHz[channel ? 1 : 0];
  }
  const DutSettings dut = sim_dut().settings();
  if (!dut.present) return 0.0;
  const AlgCounterPath c = m->counterPath();
  // An unpowered counter path, or one with no valid divider, delivers no signal.
  if (!c.powered || !(c.divide > 0)) return 0.0;
  // Without a relay board nothing chooses the input: both carry the DUT.
  if (!c.relayIndependent)
    if (const auto* relay = sim_chipAt<ShiftRegisterInModel>(kDutRelayBoard))
      if (relay->bit(kDutRelayLowBit) != c.tapsLowBand) return 0.0;
  // Too weak a DUT after the path's gain gives no count.
  if (dut.power + c.gainDb < kSimCounterSensitivityDbm) return 0.0;
  double f = 0;
  vlfreq2double(&dut.frequency, &f);
  f /= c.divide;
  // The divided frequency counts only between kSimCounterMinHz and half the sample rate; anything
  // else reads as 0.
  return f >= kSimCounterMinHz && f <= fs / 2 ? f : 0.0;
}

void sim_counterScriptAdc(double hzA, double hzB) {
  std::lock_guard<std::mutex> g(knobs().m);
  knobs().script.emplace_back(hzA, hzB);
}

size_t sim_counterScriptLeft() {
  std::lock_guard<std::mutex> g(knobs().m);
  return knobs().script.size();
}

void sim_counterSetOverflowAfter(long blocks) {
  std::lock_guard<std::mutex> g(knobs().m);
  knobs().overflowAfter = blocks;
}

void sim_counterReset() {
  Knobs& k = knobs();
  std::lock_guard<std::mutex> g(k.m);
  k.inputHz[0] = k.inputHz[1] = 0;
  k.scriptedHz[0] = k.scriptedHz[1] = -1.0;
  k.overflowAfter = -1;
  k.runStart = 0;
  k.fetched = 0;
  k.script.clear();
  k.scripted = false;
  k.scriptedStart = 0;
}

long sim_counterBlocksFetched() {
  std::lock_guard<std::mutex> g(knobs().m);
  return knobs().fetched;
}

// Inverts the record numbering of the block producer, taking each value from the ratio's upper 16
// bits: record 70000 has vA 4466 and vB 2, and (4466 - 1) + (2 - 1) * 65535 gives 70000 back.
uint64_t sim_counterRecordIndex(uint32_t ratioA, uint32_t ratioB) {
  return uint64_t((ratioA >> 16) - 1) + uint64_t((ratioB >> 16) - 1) * (kPairSpan - 1);
}

SamplingProducer sim_counterAdcProducer() {
  return [](const SamplingState& s, const SamplingRequest&) {
    uint64_t sig[2] = {}, cnt[2] = {};
    if (s.adcCounting) {
      // The elapsed time includes kSimAdcCounterReadoutNs, so a read is counted as of the end of
      // its readout.
      const double elapsed = double(platform_clock_ns() + kSimAdcCounterReadoutNs - s.adcCountStart) / 1e9;
      double f[2];
      if (!scriptedPair(s.adcCountStart, f))
        for (int ch = 0; ch < 2; ++ch) f[ch] = sim_counterRoutedHz(ch, s.baseFs);
      for (int ch = 0; ch < 2; ++ch) {
        reciprocal(f[ch], s.baseFs, elapsed, &sig[ch], &cnt[ch]);
        // The reply carries 32-bit counts, so longer runs wrap.
        sig[ch] &= 0xFFFFFFFFu;
        cnt[ch] &= 0xFFFFFFFFu;
      }
    }
    char text[64] = {};
    snprintf(text, sizeof text, "*%u,%u,%u,%u", unsigned(sig[0]), unsigned(cnt[0]), unsigned(sig[1]),
             unsigned(cnt[1]));
    return std::vector<uint8_t>(text, text + sizeof text);
  };
}

SamplingProducer sim_counterGatedProducer() {
  return [](const SamplingState& s, const SamplingRequest&) {
    // Before completion the board still answers, with nothing counted.
    const bool complete = s.gate0End && platform_clock_ns() >= s.gate0End;
    // Behind a 1B/1C board the gated counter is the search's counter.
    const AlgBoardModel* m = sim_chipAt<AlgBoardModel>(kAlgBase[0]);
    // Version 1 or lower of the board at channel A's address routes the gated counter like the
    // search counter; other boards use the plain input frequency.
    const bool routed = m && m->version() <= 1;
    const double f = !complete ? 0.0 : routed ? sim_counterRoutedHz(0, s.baseFs) : sim_counterInputHz(0);
    // Counted at twice the base sample frequency: whole input periods within
    // the gate, and the clock periods those periods took.
    uint64_t sig = 0, cnt = 0;
    // Counting at 2 * baseFs, gate0 ticks last gate0 / (2 * baseFs) s: with baseFs 125e6, gate0
    // 250e6 and 1 MHz in, sig is 1000000 and cnt is 250000000.
    reciprocal(f, 2.0 * s.baseFs, double(s.gate0) / (2.0 * s.baseFs), &sig, &cnt);
    // A finished gate with no signal still reports its full length in clock ticks.
    if (!(f > 0) && complete) cnt = s.gate0;  // nothing counted: the whole gate went by
    char text[64] = {};
    snprintf(text, sizeof text, "%x %x>", unsigned(sig & 0xFFFFFFFFu), unsigned(cnt & 0xFFFFFFFFu));
    return std::vector<uint8_t>(text, text + 63);
  };
}

SamplingProducer sim_counterStatusProducer() {
  return [](const SamplingState& s, const SamplingRequest&) {
    Knobs& k = knobs();
    std::lock_guard<std::mutex> g(k.m);
    followRun(k, s);
    uint32_t status = 0;
    // Bit 0 means another block producer call will deliver a block right now.
    if (s.cntrRunning && blocksReady(s) > uint64_t(k.fetched)) status |= 0x1;
    if (s.cntrRunning && overflowed(k)) status |= 0x2;
    std::vector<uint8_t> out;
    put32(out, status);
    return out;
  };
}

SamplingProducer sim_counterBlockProducer() {
  return [](const SamplingState& s, const SamplingRequest&) {
    std::vector<uint8_t> out;
    Knobs& k = knobs();
    std::lock_guard<std::mutex> g(k.m);
    followRun(k, s);
    // No block ready yet, or the run stopped: the command delivers zero bytes and the fetch count
    // stays.
    if (!s.cntrRunning || blocksReady(s) <= uint64_t(k.fetched)) return out;
    const double f[2] = {sim_counterInputHz(0), sim_counterInputHz(1)};
    const uint32_t count = s.cntrTicks + 2;  // 4 ns ticks at the 250 MHz count clock
    // Blocks are consecutive, so block k holds records k * cntrRecords onward.
    const uint64_t first = uint64_t(k.fetched) * s.cntrRecords;
    for (uint64_t i = first; i < first + s.cntrRecords; ++i) {
      // Each record is nine little-endian words: per channel the whole input periods and the clock
      // ticks, then vA - 65536, vA, vB - 65536, vB (the subtractions wrap in 32 bits), then 0.
      const uint32_t vA = uint32_t(i % (kPairSpan - 1)) + 1;
      const uint32_t vB = uint32_t(i / (kPairSpan - 1)) + 1;
      for (int ch = 0; ch < 2; ++ch) {
        put32(out, uint32_t(std::floor(f[ch] * double(count) * kTickNs * 1e-9)));
        put32(out, count);
      }
      put32(out, vA - kPairSpan);
      put32(out, vA);
      put32(out, vB - kPairSpan);
      put32(out, vB);
      put32(out, 0);
    }
    // Counting only delivered blocks keeps the status bit and the overflow knob in step with what
    // the firmware has read.
    ++k.fetched;
    return out;
  };
}
