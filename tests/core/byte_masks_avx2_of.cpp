#include "byte_masks_avx2_of.hpp"

#include "platform/cpu/cpu.hpp"

#if defined(VINTRALE_AVX2_KERNELS)

#include "core/byte_masks_avx2.hpp"

namespace vintrale::core::test_support {

HeadMasks headMasksAvx2Of(const char* window) { return headMasksAvx2(window); }
EscapeMasks escapeMasksAvx2Of(const char* window) { return escapeMasksAvx2(window); }

}  // namespace vintrale::core::test_support

#endif
