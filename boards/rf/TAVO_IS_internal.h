// Shared by the TAVO_IS module files only.
#pragma once

#include <initializer_list>
#include <mutex>
#include <span>

#include "boards/rf/TAVO_IS.h"
#include "boards/rf/rf_recipe.h"
#include "foundation/scpi_errors.h"

namespace tavo_is {

inline constexpr int kBadArgument = -224;

using Guard = std::lock_guard<std::recursive_mutex>;

// Versions from a given one on (2C and later = atLeast(rec, TAVO_IS_2C)).
inline bool atLeast(const TAVO_IS* rec, uint32_t v) { return rec->version >= v && rec->version < TAVO_IS_VERSIONS; }
inline bool is3x(const TAVO_IS* rec) { return rec->version >= TAVO_IS_3A && rec->version <= TAVO_IS_3C; }
inline bool is2x(const TAVO_IS* rec) { return rec->version >= TAVO_IS_2A && rec->version <= TAVO_IS_2E; }

// The one check before a chip record is used: false (with a debug line) when
// the version's start-up did not set that chip up.
bool chipReady(const TAVO_IS* rec, TAVO_IS_Chip chip, const char* caller);

// Bit changes of the preset image; the next TAVO_IS_applyPreset writes them.
void setBit(TAVO_IS* rec, uint32_t bit);
void clearBit(TAVO_IS* rec, uint32_t bit);
// A bit recipe (boards/rf/rf_recipe.h) on the preset image.
void run(TAVO_IS* rec, rf::Recipe steps);
inline void run(TAVO_IS* rec, std::initializer_list<rf::Step> steps) {
  run(rec, rf::Recipe(steps.begin(), steps.size()));
}
using rf::C;
using rf::S;

// Routings whose steps differ by version: each step names the versions it
// applies to as a mask of version bits.
inline constexpr uint32_t kAnyVersion = ~0u;  // every version, known or not
constexpr uint32_t onlyVersion(uint32_t v) { return 1u << v; }
constexpr uint32_t upToVersion(uint32_t v) { return (2u << v) - 1; }
constexpr uint32_t fromVersion(uint32_t v) { return ((1u << TAVO_IS_VERSIONS) - 1) & ~((1u << v) - 1); }
struct VersionStep {
  uint32_t versions;
  rf::Step step;
};
// The steps of `routing` that apply to the record's version, in order.
void run(TAVO_IS* rec, std::span<const VersionStep> routing);
// An output's RF bit: set only while the RF is on.
void rfSet(TAVO_IS* rec, uint32_t bit);
// SRI_setBit n, I/O update, SRI_clearBit n, I/O update.
void pulseBit(TAVO_IS* rec, uint32_t bit);

// The frequency plans of the PLL boards (TAVO_IS_plans.cpp); the caller holds
// the record's lock and has stored the frequency.
int planA(TAVO_IS* rec, const vlfreq* f, int lowBand);
int planC(TAVO_IS* rec, const vlfreq* f, int lowBand);
int planD(TAVO_IS* rec, const vlfreq* f, int lowBand);
int planE(TAVO_IS* rec, const vlfreq* f);
int planF(TAVO_IS* rec, const vlfreq* f, int lowBand);

// The integer-mode searches (TAVO_IS_integer.cpp): true when they programmed
// the board, false when the caller's fractional plan is to follow.
bool integerPlanC(TAVO_IS* rec, const vlfreq* f, int lowBand);
bool integerPlanD(TAVO_IS* rec, const vlfreq* f, int lowBand);
bool integerPlanF(TAVO_IS* rec, const vlfreq* f, int lowBand);

// The record's reference mode applied again even where the mode operation
// would return early (TAVO_IS_reference.cpp); the caller holds the lock.
int restoreReference(TAVO_IS* rec);
// Feedback, reference and VCO dividers parked at 1 (TAVO_IS_plans.cpp).
void parkDividers(TAVO_IS* rec);
// Routes the output through path 1 or path 2 with their RF bits and records
// the path (TAVO_IS_plans.cpp).
void selectUpperPath(TAVO_IS* rec, int path);
// The VCO loop's tune reading.
inline unsigned vcoReading(TAVO_IS* rec) { return AD7940_getValue(&rec->ad7940_vco); }

}  // namespace tavo_is
