// A static arena for the large buffers served once at start-up. Blocks are
// never freed and follow each other without padding.
#pragma once
#include <cstddef>

extern char vlmemBuffer[];
extern const int vlmemBufferSize;  // 15,000,000
extern int vlmemAllocated;

// The next block, or null (nothing changes) when it does not fit.
void* vlmemAlloc(size_t size);
// Does nothing; returns 0.
int vlmemFree(void* block);
