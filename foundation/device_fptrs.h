// The device function table: one global function pointer per operation that
// upper layers ask of the instrument. Registrars store implementations at
// start-up; a caller tests an entry with DEVICE_REGISTERED before calling it
// and otherwise takes its own fallback (usually -113).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "foundation/vltypes.h"

struct Device;
struct DeviceStatusRegisters;
struct TestSetItem;

#define DEVICE_FPTR(name, result, params) extern result(*name) params;
#define DEVICE_FPTR_NULL(name, result, params) extern result(*name) params;
#include "foundation/device_fptrs.def"
#undef DEVICE_FPTR
#undef DEVICE_FPTR_NULL

// Calls that reached an unregistered entry; the command tree clears and
// reports it around each command. Any thread may call an entry.
extern std::atomic<int> Device_unregisteredFunctionCalls;

// The common body of every unregistered entry: prints the fatal line through
// printd, counts the call, returns 0.
int Device_unregisteredFunction(void);

// Stored into the source-index entries that no registrar took: 1, always.
int Device_default_getSourceIndex(Device* device);

// Gives the source-index entries their default where still unregistered.
// Runs after the device start-up, in normal and in fallback mode.
int Device_registerMandatoryFunctions(void);

namespace device_fptrs_detail {
// One default per distinct signature: calling a single untyped function
// through differently typed pointers would be undefined behaviour.
template <class F>
struct Unregistered;
template <class R, class... A>
struct Unregistered<R(A...)> {
  static R call(A...) {
    Device_unregisteredFunction();
    return R();
  }
};
}  // namespace device_fptrs_detail

// Registered: neither null nor the entry's unregistered default.
template <class R, class... A>
inline bool Device_isRegistered(R (*entry)(A...)) {
  return entry != nullptr && entry != &device_fptrs_detail::Unregistered<R(A...)>::call;
}

// Every caller tests an entry with this before it calls it.
#define DEVICE_REGISTERED(entry) Device_isRegistered(entry)
