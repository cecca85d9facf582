/*
 * Defines every device table entry from the def list. DEVICE_FPTR entries start at the
 * Unregistered default of their signature and DEVICE_FPTR_NULL entries start at null;
 * DEVICE_REGISTERED treats both as unregistered.
 */
#include "foundation/device_fptrs.h"

#include "foundation/printd.h"

using device_fptrs_detail::Unregistered;

#define DEVICE_FPTR(name, result, params) result(*name) params = &Unregistered<result params>::call;
#define DEVICE_FPTR_NULL(name, result, params) result(*name) params = nullptr;
#include "foundation/device_fptrs.def"
#undef DEVICE_FPTR
#undef DEVICE_FPTR_NULL

std::atomic<int> Device_unregisteredFunctionCalls{0};

int Device_unregisteredFunction(void) {
  printd("FATAL: Calling an unregistered device function!");
  printd("\n");
  Device_unregisteredFunctionCalls++;
  return 0;
}

int Device_default_getSourceIndex(Device*) { return 1; }

int Device_registerMandatoryFunctions(void) {
  // All three source-index entries share the function returning 1, so an unregistered device has a
  // single source, 1.
  if (!DEVICE_REGISTERED(Device_getDefaultSourceIndex)) Device_getDefaultSourceIndex = Device_default_getSourceIndex;
  if (!DEVICE_REGISTERED(Device_getSourceIndexMin)) Device_getSourceIndexMin = Device_default_getSourceIndex;
  if (!DEVICE_REGISTERED(Device_getSourceIndexMax)) Device_getSourceIndexMax = Device_default_getSourceIndex;
  return 0;
}
