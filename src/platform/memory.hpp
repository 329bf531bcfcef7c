// How the process uses the C library's heap.
//
// Handling a post near the 10 MiB limit takes some 30 MiB of buffers (the
// body, its decoded form, the link list). Fresh pages for them cost more
// than the work itself: with every such buffer mapped anew, decoding and
// extracting a 10 MiB form ran at less than half its speed on warm memory;
// and with glibc's default thresholds, concurrent posts of some dozen KiB
// each kept shrinking and regrowing the heaps, about 20 page faults per
// 64 KiB post. So the heaps keep what they grew to while posts keep coming,
// and the caller hands it back with ReleaseFreeMemory once they have
// stopped.
#pragma once

namespace vintrale::platform {

// Call once at start, before any thread starts. With glibc: every thread
// allocates from the one main heap (ReleaseFreeMemory can empty only that
// one whole), buffers up to 32 MiB come from it rather than from mappings of
// their own, and it keeps up to 64 MiB of free memory at its top. Elsewhere
// nothing changes.
void TuneAllocator();

// Gives the heap's free memory back to the system, as far as whole pages
// allow. Safe from any thread; allocations elsewhere wait meanwhile.
void ReleaseFreeMemory();

}  // namespace vintrale::platform
