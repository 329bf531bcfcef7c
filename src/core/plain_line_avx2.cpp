// judgePlainLines and isAbsoluteLink with the AVX2 form of the byte masks,
// compiled for AVX2 (see platform/cpu/cpu.hpp): the masks take half the
// instructions there.
#include "platform/cpu/cpu.hpp"

#if defined(VINTRALE_AVX2_KERNELS)

#include <span>
#include <string_view>

#include "core/absolute_link_kernels.hpp"
#include "core/byte_masks_avx2.hpp"
#include "core/mask_judge.hpp"

namespace vintrale::core {

PlainLines judgePlainLinesOnAVX2(std::string_view rest, std::span<KeptLine> kept, char* copies) {
  return judgePlainLinesWith<headMasksAVX2, escapeMasksAVX2>(rest, kept, copies);
}

bool isAbsoluteLinkOnAVX2(std::string_view text) {
  return isAbsoluteLinkWith<headMasksAVX2, escapeMasksAVX2>(text);
}

}  // namespace vintrale::core

#endif  // VINTRALE_AVX2_KERNELS
