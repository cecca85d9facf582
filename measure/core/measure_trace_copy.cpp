// The copying form of the trace getters. A getter hands out the live result
// array, which the measurement thread rewrites at the end of every average;
// a block sent from it after the unit could mix two averages. The copy is
// taken while the results lock is held, so it is one version of the trace.
#include <pthread.h>

#include <cstdlib>
#include <cstring>

#include "foundation/device_fptrs.h"
#include "measure/core/measure_data.h"
#include "measure/core/measure_trace_copy.h"

namespace {

int copyTrace(Device* device, int (*getter)(Device*, void**), void** copy) {
  if (copy) *copy = nullptr;
  if (!copy || !DEVICE_REGISTERED(getter)) return -1;
  pthread_mutex_lock(&meas_data.resultsLock);
  void* live = nullptr;
  const int bytes = getter(device, &live);
  void* snapshot = nullptr;
  if (bytes > 0 && live) {
    snapshot = std::malloc(size_t(bytes));
    if (snapshot) std::memcpy(snapshot, live, size_t(bytes));
  }
  pthread_mutex_unlock(&meas_data.resultsLock);
  if (bytes <= 0 || !live) return 0;
  if (!snapshot) return -1;
  *copy = snapshot;
  return bytes;
}

}  // namespace

void registerTraceCopyFunctions(void) { Automeasure_copyTrace = copyTrace; }
