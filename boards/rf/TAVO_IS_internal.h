// Shared by the TAVO_IS module files only.
#pragma once

#include <initializer_list>
#include <mutex>
#include <span>

#include "boards/rf/TAVO_IS.h"
#include "boards/rf/rf_recipe.h"
#include "foundation/scpi_errors.h"

namespace tavo_is {

inline constexpr int kBadArgument = kScpiIllegalParameterValue;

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
// Shift-register bits of the PLL boards' outputs and loop, named by what they
// switch. Several carry another duty on 1B and 2A/2B (noted where they do).
namespace bit {
// Path 0's output from 2D on (2A/2B: the x8 stage of output divider A).
inline constexpr uint32_t kPath0Rf = 1;
inline constexpr uint32_t kLowerPathRf = 5;
inline constexpr uint32_t kUpperPathRf = 14;
// Before 2D the DDS, which is path 0's output too; from 2D its feed to the loop.
inline constexpr uint32_t kDds = 16;
// Before 2D: the DDS feeds the loop instead of path 0. From 2D: path 0
// carries the DDS instead of the loop.
inline constexpr uint32_t kDdsRoute = 13;
inline constexpr uint32_t kPllOn = 7;
// The loop's output to one PLL path: set is the upper path from 2C on and
// the lower path on 2A/2B.
inline constexpr uint32_t kPathSelect = 15;
// The band filter; its sense differs by version.
inline constexpr uint32_t kBandSelect = 6;
// The stages behind path 0/1 and behind path 2, from 2D on (2A/2B: the x2
// and x4 stages of output divider A).
inline constexpr uint32_t kLowerStage = 8;
inline constexpr uint32_t kUpperStage = 9;
// From 2C the loop takes the fixed reference instead of the DDS (2A/2B: the
// x3 stage of output divider B).
inline constexpr uint32_t kFixedReference = 22;
// 2D/2E: switched with kFixedReference (2A/2B: the x2 stage of output
// divider B; a reference line on 3x).
inline constexpr uint32_t kFixedReference2D = 23;
// 3B: path 0 takes the loop's output instead of the DDS (a reference line up
// to 2E).
inline constexpr uint32_t kPath0Loop3B = 0;
// 2A/2B: held from the start of a loop plan until the ADF5355 has picked its
// band (a reference line from 2C).
inline constexpr uint32_t kLoopHold2AB = 10;
// From 2E the reference output (a reference line before 2D).
inline constexpr uint32_t kRefOut = 20;
// 2A/2B: the stages of output dividers A (x2, x4, x8) and B (x2, x3).
inline constexpr uint32_t kDividerAx2 = 8, kDividerAx4 = 9, kDividerAx8 = 1;
inline constexpr uint32_t kDividerBx2 = 23, kDividerBx3 = 22;
}  // namespace bit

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
// Routes the loop's output through path 1 or path 2 as the record's version
// switches them, with their RF bits, and records the path (TAVO_IS_plans.cpp).
void selectUpperPath(TAVO_IS* rec, int path);
// The VCO loop's tune reading.
inline unsigned vcoReading(TAVO_IS* rec) { return AD7940_getValue(&rec->ad7940_vco); }

}  // namespace tavo_is
