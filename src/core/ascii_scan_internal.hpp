// The forms of findNonPlainASCII (ascii_scan.hpp) one by one: bytewise,
// eight bytes at a time in a 64-bit word, and 16 at a time with SSE2 where
// the baseline has it (VINTRALE_HAVE_SSE2, every x86-64 target). Tests hold
// each against the bytewise loop; the program calls findNonPlainASCII, which
// takes the widest form the build has. Inline, since the scan runs inside
// the cleaning's loops. None reads outside data[0, size).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/cpu/cpu.hpp"
#include "platform/text/ascii.hpp"

#ifdef VINTRALE_HAVE_SSE2
#include <emmintrin.h>
#endif

namespace vintrale::core {

namespace scan_detail {

inline std::size_t findNonPlainASCIIBytewise(const char* data, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    if (!platform::IsPlainASCII(data[i])) return i;
  }
  return size;
}

// A word with the high bit set in the lowest-addressed byte of `w` that is
// not plain ASCII, and possibly in higher bytes after it; zero when all
// eight bytes are plain. Only the lowest set bit is exact: a borrow or a
// carry out of a flagged byte may flag the bytes above it, never below.
constexpr std::uint64_t nonPlainMask(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHigh = 0x8080808080808080;
  // For bytes below 0x80 (the high bit of w flags the others):
  //   b - 0x20 borrows, setting the high bit, exactly when b < 0x20;
  //   b + 0x01 reaches 0x80 exactly when b == 0x7F.
  return ((w - 0x20 * kOnes) | (w + kOnes) | w) & kHigh;
}

inline std::size_t findNonPlainASCIISwar(const char* data, std::size_t size) {
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, data + i, 8);
    if constexpr (std::endian::native == std::endian::big) w = std::byteswap(w);
    if (const std::uint64_t mask = nonPlainMask(w)) {
      return i + static_cast<std::size_t>(std::countr_zero(mask)) / 8;
    }
  }
  return i + findNonPlainASCIIBytewise(data + i, size - i);
}

#ifdef VINTRALE_HAVE_SSE2

inline unsigned nonPlainBits(const char* p) {
  // As signed bytes, plain ASCII is 0x20..0x7E and everything from 0x80 up
  // is negative, so two comparisons cover all.
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i bad =
      _mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)), _mm_cmpgt_epi8(v, _mm_set1_epi8(0x7E)));
  return static_cast<unsigned>(_mm_movemask_epi8(bad));
}

// The last partial block is read as the 16 bytes that end at `size`, with
// the bits of bytes already looked at shifted out.
inline std::size_t findNonPlainASCIISSE2(const char* data, std::size_t size) {
  if (size < 16) return findNonPlainASCIISwar(data, size);
  std::size_t i = 0;
  for (; i + 16 <= size; i += 16) {
    if (const unsigned m = nonPlainBits(data + i)) return i + std::countr_zero(m);
  }
  if (i == size) return size;
  if (const unsigned m = nonPlainBits(data + size - 16) >> (i - (size - 16))) {
    return i + std::countr_zero(m);
  }
  return size;
}

#endif  // VINTRALE_HAVE_SSE2

}  // namespace scan_detail

}  // namespace vintrale::core
