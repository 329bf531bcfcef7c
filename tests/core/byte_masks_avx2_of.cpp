/*
 * Defines thin wrappers around the AVX2 mask functions, and only where VINTRALE_AVX2_KERNELS is
 * defined; otherwise nothing is defined here.
 */
#include "byte_masks_avx2_of.hpp"

#include "platform/cpu/cpu.hpp"

#if defined(VINTRALE_AVX2_KERNELS)

#include "core/byte_masks_avx2.hpp"

namespace vintrale::core::test_support {

HeadMasks headMasksAVX2Of(const char* window) { return headMasksAVX2(window); }
EscapeMasks escapeMasksAVX2Of(const char* window) { return escapeMasksAVX2(window); }

}  // namespace vintrale::core::test_support

#endif
