// Helpers shared by the modules of the ALG family 3 (start-up and frequency,
// IF, tune and detectors).
#pragma once

#include <cstdint>
#include <initializer_list>

#include "boards/rf/TAVO20G_ALG_3.h"
#include "boards/rf/rf_recipe.h"

namespace alg3 {

inline constexpr uint32_t V3A = 6, V3B = 7, V3C = 8;

inline bool is3A(const TAVO20G_ALG_3* s) { return s->version == V3A; }
inline bool is3B(const TAVO20G_ALG_3* s) { return s->version == V3B; }
inline bool is3C(const TAVO20G_ALG_3* s) { return s->version == V3C; }

// The family's bit recipes (boards/rf/rf_recipe.h): each bit step is one
// write of the whole register.
using Op = rf::Step;
using rf::C;
using rf::S;

void put(TAVO20G_ALG_3* s, unsigned bit, bool on);
void run(TAVO20G_ALG_3* s, std::initializer_list<Op> ops);

}  // namespace alg3
