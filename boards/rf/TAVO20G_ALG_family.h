// The family interface behind the ALG entries: one table of operations per
// family, generated from the operation list. A family fills the slots of the
// operations it runs; the entry has already checked the version's
// capability and holds the ALG lock when the slot is called.
#pragma once

#include "boards/rf/TAVO20G_ALG.h"

struct AlgFamilyOps {
  int (*init)(TAVO20G_ALG* b, int boardB, uint32_t version);
#define ALG_OP(name, ret, fallback, cap, params, args) ret(*name) params;
#define ALG_VOP(name, params, args) void(*name) params;
#include "boards/rf/TAVO20G_ALG_ops.def"
#undef ALG_OP
#undef ALG_VOP
};

// The table of a version number's family (family 3 for numbers above 5).
const AlgFamilyOps* algFamilyOps(uint32_t version);
