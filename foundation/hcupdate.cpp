/*
 * Defines every front-panel push from the def list. Each push packs its parameters into
 * HcupdateArgs with designated initializers, so fields it does not name are zero, and hands them
 * with its id to the current sink. The same list, in the same order, builds the name table, so
 * kNames[id] matches each id. The sink is atomic, so it can be exchanged from any thread while
 * pushes load it.
 */
#include "foundation/hcupdate.h"
#include "foundation/scpi_errors.h"

#include <array>
#include <atomic>

namespace {
std::atomic<HcupdateSink> g_sink{nullptr};

int push(HcupdateId id, const HcupdateArgs& args, int unset) {
  // Loaded once per push, so a push always uses a single sink, even if the sink is exchanged at
  // the same moment.
  HcupdateSink sink = g_sink.load();
  return sink ? sink(id, &args) : unset;
}

constexpr std::array<const char*, HCUPDATE_COUNT> kNames = {
#define HCUPDATE(name, unset, params, args) #name,
#define HCUPDATE_DEVICE(name) #name,
#define HCUPDATE_VOID(name) #name,
#include "foundation/hcupdate.def"
#undef HCUPDATE
#undef HCUPDATE_DEVICE
#undef HCUPDATE_VOID
};
}  // namespace

HcupdateSink hcupdate_setSink(HcupdateSink sink) { return g_sink.exchange(sink); }

const char* hcupdate_name(HcupdateId id) {
  // A negative id or one at or past the count gives "" instead of indexing the table.
  return (id >= 0 && id < HCUPDATE_COUNT) ? kNames[static_cast<size_t>(id)] : "";
}

#define HCUPDATE_FIELDS(...) __VA_ARGS__
#define HCUPDATE(name, unset, params, args)   \
  int name params {                           \
    const HcupdateArgs a{HCUPDATE_FIELDS args}; \
    return push(HCUPDATE_ID_##name, a, unset); \
  }
#define HCUPDATE_DEVICE(name) HCUPDATE(name, 0, (Device * device), (.device = device))
#define HCUPDATE_VOID(name) HCUPDATE(name, 0, (void), ())
#include "foundation/hcupdate.def"
#undef HCUPDATE
#undef HCUPDATE_DEVICE
#undef HCUPDATE_VOID
#undef HCUPDATE_FIELDS
