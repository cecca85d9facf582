// The bit recipes of the RF boards' control registers, one type for every
// board: a recipe is a constant list of steps (a bit set or cleared, a bit of
// the version's named-bit table, or a wait) that the board runs in order.
// What a bit step does is the board's: the ALG boards write the whole
// register at every step, the IS boards change the preset image that their
// next apply writes.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>

#include "foundation/vlstuff.h"

namespace rf {

struct Step {
  enum Kind : uint8_t {
    SET,          // bit number `arg`
    CLEAR,
    SET_ENTRY,    // the bit of named-bit table entry `arg` (boards with such a table)
    CLEAR_ENTRY,
    WAIT_US,      // wait `arg` microseconds
  };
  Kind kind;
  uint32_t arg;
};

constexpr Step S(uint32_t bit) { return {Step::SET, bit}; }
constexpr Step C(uint32_t bit) { return {Step::CLEAR, bit}; }
constexpr Step W(uint32_t us) { return {Step::WAIT_US, us}; }

using Recipe = std::span<const Step>;

// Runs `steps` in order: put(bit, on) for each bit step, with entry steps
// resolved by entryBit(entry).
template <class Put, class EntryBit>
void run(Recipe steps, Put put, EntryBit entryBit) {
  for (const Step& step : steps) {
    switch (step.kind) {
      case Step::SET: put(step.arg, true); break;
      case Step::CLEAR: put(step.arg, false); break;
      case Step::SET_ENTRY: put(entryBit(step.arg), true); break;
      case Step::CLEAR_ENTRY: put(entryBit(step.arg), false); break;
      case Step::WAIT_US: vlstuff_delay_us(step.arg); break;
    }
  }
}

// A board without a named-bit table: its recipes have no entry steps.
template <class Put>
void run(Recipe steps, Put put) {
  run(steps, put, [](uint32_t bit) { return bit; });
}

}  // namespace rf
