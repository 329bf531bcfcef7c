// VINTRALE_FORCE_INLINE marks the small helpers of the byte-mask kernels
// (byte_masks*.hpp, mask_judge.hpp), which must be inlined into the loop of
// their kernel whatever the optimisation level: GCC 12 at -O2 left
// headMasksAVX2 a call per 64-byte block, which rebuilt its broadcast
// constants and passed its eleven masks through memory each time, and ran
// the ASCII extraction at a third of its -O3 speed. Inlined, both levels
// compile the same loop.
#pragma once

#if defined(__GNUC__) || defined(__clang__)
#define VINTRALE_FORCE_INLINE [[gnu::always_inline]] inline
#elif defined(_MSC_VER)
#define VINTRALE_FORCE_INLINE __forceinline
#else
#define VINTRALE_FORCE_INLINE inline
#endif
