// The AVX2 kernel of the form decoder (form.cpp), in a file of its own
// since it is compiled for AVX2 (see platform/cpu/cpu.hpp): call it only
// where VINTRALE_AVX2_KERNELS is defined and HasAVX2() holds.
//
// Link lists hold an escape every few bytes ("https%3A%2F%2F", "%0D%0A"),
// so the block decoder of form.cpp spends most of its time on one escape after
// another. Where the processor has AVX2, this runs first: it decodes
// groups of 32 bytes at once, escapes, plus signs and the bytes between
// alike, and hands over to the block decoder at the first group that holds
// a stop ('&' or ';') or a '%' that does not start an escape, which then
// finds that stop itself.
#pragma once

#include <cstddef>
#include <string_view>

namespace vintrale::http {

struct GroupProgress {
  std::size_t read = 0;     // input bytes decoded, never inside an escape
  std::size_t written = 0;  // output bytes
};

// Decodes `in` group by group into `out` (room for in.size() bytes) until
// a group needs the block decoder or fewer than 34 bytes are left (a group
// and the two digits of an escape at its end).
GroupProgress decodeFormGroupsAVX2(std::string_view in, char* out);

}  // namespace vintrale::http
