// The AVX2 byte masks for the tests, from a file compiled for AVX2 of its
// own (byte_masks_avx2_of.cpp) that holds nothing else, so that no test code
// is compiled for AVX2. Call only where HasAVX2() holds.
#pragma once

#include "core/byte_masks.hpp"

namespace vintrale::core::test_support {

HeadMasks headMasksAVX2Of(const char* window);
EscapeMasks escapeMasksAVX2Of(const char* window);

}  // namespace vintrale::core::test_support
