#include "foundation/vlmem.h"

#include "foundation/printd.h"

alignas(8) char vlmemBuffer[15000000];
const int vlmemBufferSize = 15000000;
int vlmemAllocated = 0;

void* vlmemAlloc(size_t size) {
  // Compare in size_t first so a huge request cannot wrap the int total.
  if (size > size_t(vlmemBufferSize - vlmemAllocated)) return nullptr;
  void* block = vlmemBuffer + vlmemAllocated;
  vlmemAllocated += int(size);
  printd("vlmemAlloc(): allocated %d, free %d\n", vlmemAllocated, vlmemBufferSize - vlmemAllocated);
  return block;
}

int vlmemFree(void* block) {
  (void)block;
  return 0;
}
