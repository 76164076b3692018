#include "host/heap.h"

#include <malloc.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

// Room for what a start compiles, with some to spare: it is address space
// only until touched, and a page is backed only where memory is used.
constexpr size_t kHeapReserve = 32u << 20;
// Small enough to come from the heap, not from a mapping of its own.
constexpr size_t kProbeBlock = 64u << 10;
constexpr int kMaxProbeBlocks = 16;

void prepare_heap() {
#if defined(__GLIBC__) && defined(MADV_HUGEPAGE)
  // Every extension of the heap now grows it by the reserve, and a heap
  // emptied again keeps it, so the advised range is never given back.
  if (mallopt(M_TOP_PAD, kHeapReserve) != 1)
    return;
  uintptr_t start = reinterpret_cast<uintptr_t>(sbrk(0));
  void* blocks[kMaxProbeBlocks];
  int count = 0;
  while (count < kMaxProbeBlocks && reinterpret_cast<uintptr_t>(sbrk(0)) == start) {
    blocks[count] = malloc(kProbeBlock);
    if (!blocks[count])
      break;
    ++count;
  }
  for (int i = 0; i < count; ++i)
    free(blocks[i]);
  uintptr_t end = reinterpret_cast<uintptr_t>(sbrk(0));
  uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  start = (start + page - 1) & ~(page - 1);
  end &= ~(page - 1);
  // A refusal (no transparent huge pages in this kernel) changes nothing.
  if (end > start)
    madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#endif
}
