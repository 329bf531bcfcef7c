#include "platform/memory.hpp"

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
  // malloc_trim() gives back the free top of the main heap only; the heaps
  // of other threads would keep theirs. So the threads that allocate (the
  // event loops and the offload pool) share the one heap, though the loops
  // then wait for each other's allocations: with a heap per processor, 120
  // posts of 10 MiB left 264 MiB resident after the quiet period, against
  // 3.4 MiB with one.
  mallopt(M_ARENA_MAX, 1);
#endif
}

void ReleaseFreeMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace vintrale::platform
