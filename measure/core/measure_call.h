// Calls a device-table entry when it is registered, else answers the
// fallback: the engine runs on builds and in tests where some entries are
// not there.
#pragma once

#include <type_traits>

#include "foundation/device_fptrs.h"

template <class R, class... P, class... A>
inline R measure_call(R (*entry)(P...), std::type_identity_t<R> fallback, A... args) {
  return DEVICE_REGISTERED(entry) ? entry(args...) : fallback;
}
