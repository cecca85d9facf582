// The ALG front-end boards A and B: the board record and the entries through
// which the device layer reaches every board operation. Each entry checks the
// version's capability (absent features answer -241, -113 or 0 as the
// version descriptor says), then runs the family's operation.
//
// Shared block: the values boards A and B share (the IF multiplexer path of
// family 1, its upper band threshold, and the ALG lock) live in one
// TAVO20G_ALG_Shared per instrument, owned by the device record. Bind both
// records to it before TAVO20G_ALG_init; an unbound record answers every
// entry as if the operation were missing.
//
// Locking: every entry holds the shared recursive ALG lock for its whole run,
// so a change of the cached register image and its write are never split by
// the other thread calling either board. The lock is taken inside the
// device-access lock where both are held, and the SPI lock inside it.
#pragma once

#include <cstdint>
#include <mutex>

#include "boards/rf/TAVO20G_ALG_1.h"
#include "boards/rf/TAVO20G_ALG_3.h"
#include "foundation/vltypes.h"

struct TAVO20G_ALG_Shared {
  int selectedPath = 1;              // IF multiplexer path last selected (family 1)
  uint32_t threshold_freq_high = 0;  // MHz (family 1)
  std::recursive_mutex lock;
};

struct TAVO20G_ALG {
  uint32_t version;
  // The state of the version's family.
  union {
    TAVO20G_ALG_1 alg1;
    TAVO20G_ALG_3 alg3;
  };
  TAVO20G_ALG_Shared* shared;
};

// Binds a board record to its instrument's shared block (before init).
void TAVO20G_ALG_bindShared(TAVO20G_ALG* b, TAVO20G_ALG_Shared* shared);

// Prints "TAVO20G_ALG_init()\n", stores the version and starts the family's
// board (boardB 0 for board A, non-zero for board B). The family's result;
// -200 for an unbound record.
int TAVO20G_ALG_init(TAVO20G_ALG* b, int boardB, uint32_t version);

#define ALG_OP(name, ret, fallback, cap, params, args) ret TAVO20G_ALG_##name params;
#define ALG_VOP(name, params, args) void TAVO20G_ALG_##name params;
#include "boards/rf/TAVO20G_ALG_ops.def"
#undef ALG_OP
#undef ALG_VOP
