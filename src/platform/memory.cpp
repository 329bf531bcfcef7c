#include "platform/memory.hpp"

#include "platform/cpu/processors.hpp"

#include <cstddef>  // any standard header: tells whether this is glibc
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace vintrale::platform {

void TuneAllocator() {
#if defined(__GLIBC__)
  // Setting either also turns off glibc's own adjustment of both, which
  // would otherwise lower the trim threshold again after small requests.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);  // the largest glibc accepts
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  // Each event loop allocates for its requests: with one heap for all, the
  // loops waited for each other's allocations (a sixth of their time on
  // eight cores). So there is a heap for each processor, and one more;
  // threads beyond that (the offload pool, the writer) share them.
  mallopt(M_ARENA_MAX, static_cast<int>(UsableProcessors()) + 1);
#endif
}

void ReleaseFreeMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace vintrale::platform
