// Entries typed int behind the uint32 handler. The handler takes an absent
// entry as not named, so an unregistered entry is handed over as null
// (`ifRegistered`).
#pragma once
#include <cstdint>

#include "foundation/device_fptrs.h"

template <auto* E>
uint32_t asUnsigned(Device* d) {
  return static_cast<uint32_t>((*E)(d));
}
template <auto* E>
int fromUnsigned(Device* d, uint32_t v) {
  return (*E)(d, static_cast<int>(v));
}
template <auto* E>
uint32_t asUnsignedAt(Device* d, int i) {
  return static_cast<uint32_t>((*E)(d, i));
}
template <auto* E>
int fromUnsignedAt(Device* d, int i, uint32_t v) {
  return (*E)(d, i, static_cast<int>(v));
}
template <auto* E, class F>
F ifRegistered(F adapter) {
  return DEVICE_REGISTERED(*E) ? adapter : nullptr;
}
