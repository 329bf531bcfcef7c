// What absolute_link.cpp shares with its AVX2 kernels, which live in
// plain_line_avx2.cpp since they are compiled for AVX2 (see
// platform/cpu/cpu.hpp): the link test and judgePlainLines with the AVX2
// form of the byte masks. Call them only where VINTRALE_AVX2_KERNELS is
// defined and HasAVX2() holds.
#pragma once

#include <span>
#include <string_view>

#include "core/absolute_link.hpp"

namespace vintrale::core {

PlainLines judgePlainLinesOnAVX2(std::string_view rest, std::span<KeptLine> kept, char* copies);
bool isAbsoluteLinkOnAVX2(std::string_view text);

}  // namespace vintrale::core
