/*
 * Runs every board entry declared in TAVO20G_ALG_ops.def. Each entry takes the shared ALG lock
 * through AlgEntry and checks the operation's capability in the version descriptor. It then calls
 * the matching member of the family table that algFamilyOps picks. A fixed answer is returned in
 * the entry's type; otherwise the entry's fallback is returned.
 */
#include "boards/rf/TAVO20G_ALG.h"
#include "foundation/scpi_errors.h"

#include <type_traits>

#include "boards/rf/TAVO20G_ALG_family.h"
#include "boards/rf/TAVO20G_ALG_versions.h"
#include "foundation/printd.h"

namespace {

// What an entry runs under: the ALG lock, and the family when the version
// has the operation's feature.
class AlgEntry {
 public:
  // The lock is taken only when the record and its shared block exist; otherwise owns_lock stays
  // false and family() reports nothing.
  explicit AlgEntry(TAVO20G_ALG* b) : b_(b) {
    if (b_ && b_->shared) lock_ = std::unique_lock<std::recursive_mutex>(b_->shared->lock);
  }
  // The family table, or null: *answer is then the version's fixed answer,
  // or stays as it was when the record is unbound or has no version.
  const AlgFamilyOps* family(AlgCap cap, int* answer) const {
    if (!lock_.owns_lock()) return nullptr;
    const AlgVersionInfo* info = algVersionInfo(b_->version);
    if (!info) return nullptr;
    // For example, answers[cap] of -241 makes an int entry return -241 and a vlfreq entry return
    // {-241, 0}; only ALG_PRESENT lets the call through.
    int16_t a = info->answers[static_cast<size_t>(cap)];
    if (a != ALG_PRESENT) {
      *answer = a;
      return nullptr;
    }
    return algFamilyOps(b_->version);
  }

 private:
  TAVO20G_ALG* b_;
  std::unique_lock<std::recursive_mutex> lock_;
};

constexpr int kNoAnswer = 1;  // never a fixed answer (ALG_PRESENT)

template <class R>
R algAnswer(int a) {
  if constexpr (std::is_same_v<R, vlfreq>)
    return vlfreq{a, 0};
  else
    return static_cast<R>(a);
}

}  // namespace

const AlgFamilyOps* algFamilyOps(uint32_t version) {
  // Any family other than 3, unknown versions included, gets the family-1 table, whose init then
  // rejects versions that are not family 1.
  return algFamilyOf(version) == 3 ? &TAVO20G_ALG_3_ops : &TAVO20G_ALG_1_ops;
}

void TAVO20G_ALG_bindShared(TAVO20G_ALG* b, TAVO20G_ALG_Shared* shared) { b->shared = shared; }

int TAVO20G_ALG_init(TAVO20G_ALG* b, int boardB, uint32_t version) {
  if (!b || !b->shared) return kScpiExecutionError;
  std::lock_guard<std::recursive_mutex> lock(b->shared->lock);
  printd("TAVO20G_ALG_init()\n");
  b->version = version;
  const AlgFamilyOps* ops = algFamilyOps(version);
  return ops->init ? ops->init(b, boardB, version) : kScpiHardwareMissing;
}

// The entry object lives until the function returns, so the lock covers the family call; a present
// capability with a null table member still ends in the fallback, since answer stays kNoAnswer.
#define ALG_OP(name, ret, fallback, cap, params, args)              \
  ret TAVO20G_ALG_##name params {                                   \
    AlgEntry entry(b);                                              \
    int answer = kNoAnswer;                                         \
    const AlgFamilyOps* ops = entry.family(AlgCap::cap, &answer);   \
    if (ops && ops->name) return ops->name args;                    \
    return answer != kNoAnswer ? algAnswer<ret>(answer) : fallback; \
  }
#define ALG_VOP(name, params, args)                                   \
  void TAVO20G_ALG_##name params {                                    \
    AlgEntry entry(b);                                                \
    int answer = kNoAnswer;                                           \
    const AlgFamilyOps* ops = entry.family(AlgCap::ALWAYS, &answer); \
    if (ops && ops->name) ops->name args;                             \
  }
#include "boards/rf/TAVO20G_ALG_ops.def"
#undef ALG_OP
#undef ALG_VOP
