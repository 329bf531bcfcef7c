// Byte scans that the extraction runs over nearly all of its input, and so
// over nearly every byte of a hand-off:
//
//  - findNonPlainAscii: the first byte that is not plain printable ASCII
//    (U+0020..U+007E). Only such a byte ends a line (a line feed) or gives
//    the cleaning of a line any work (a control byte, DEL, or the start of a
//    non-ASCII character).
//  - findAnyOf: the first of three given bytes, for the few signs that the
//    link test has to look at in a path, query or fragment.
//
// Both return an index into data[0, size), or size when there is no such
// byte, and never read outside that range. They look at 16 bytes at a time
// with SSE2 where the compiler offers it (every x86-64 target), else at 8
// bytes at a time in a 64-bit word; both forms are always compiled so that
// tests can hold each against the plain loop.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define VINTRALE_HAVE_SSE2 1
#endif

namespace vintrale::core {

constexpr bool isPlainAscii(unsigned char b) { return b >= 0x20 && b <= 0x7E; }

namespace scan_detail {

// The plain loops: for short tails, and as the reference in tests.
inline std::size_t findNonPlainAsciiBytewise(const char* data, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    if (!isPlainAscii(static_cast<unsigned char>(data[i]))) return i;
  }
  return size;
}

inline std::size_t findAnyOfBytewise(const char* data, std::size_t size, char a, char b, char c) {
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == a || data[i] == b || data[i] == c) return i;
  }
  return size;
}

// ---- eight bytes in a word ----------------------------------------------
//
// Each mask has the high bit set in the lowest-addressed byte that matches,
// and possibly in higher bytes after it; it is zero when none matches. Only
// the lowest set bit is exact: a borrow or carry out of a matching byte may
// mark the bytes above it, never those below.

constexpr std::uint64_t kOnes = 0x0101010101010101;
constexpr std::uint64_t kHigh = 0x8080808080808080;

constexpr std::uint64_t nonPlainMask(std::uint64_t w) {
  // For bytes below 0x80 (the high bit of w marks the others):
  //   b - 0x20 borrows, setting the high bit, exactly when b < 0x20;
  //   b + 0x01 reaches 0x80 exactly when b == 0x7F.
  return ((w - 0x20 * kOnes) | (w + kOnes) | w) & kHigh;
}

constexpr std::uint64_t zeroByteMask(std::uint64_t w) { return (w - kOnes) & ~w & kHigh; }

constexpr std::uint64_t anyOfMask(std::uint64_t w, char a, char b, char c) {
  const auto spread = [](char x) { return static_cast<unsigned char>(x) * kOnes; };
  return zeroByteMask(w ^ spread(a)) | zeroByteMask(w ^ spread(b)) | zeroByteMask(w ^ spread(c));
}

inline std::uint64_t loadWord(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  if constexpr (std::endian::native == std::endian::big) w = std::byteswap(w);
  return w;
}

template <class Mask>
std::size_t findByWords(const char* data, std::size_t size, Mask mask, auto bytewise) {
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    if (const std::uint64_t m = mask(loadWord(data + i))) {
      return i + static_cast<std::size_t>(std::countr_zero(m)) / 8;
    }
  }
  return i + bytewise(data + i, size - i);
}

inline std::size_t findNonPlainAsciiSwar(const char* data, std::size_t size) {
  return findByWords(data, size, nonPlainMask, findNonPlainAsciiBytewise);
}

inline std::size_t findAnyOfSwar(const char* data, std::size_t size, char a, char b, char c) {
  return findByWords(
      data, size, [=](std::uint64_t w) { return anyOfMask(w, a, b, c); },
      [=](const char* p, std::size_t n) { return findAnyOfBytewise(p, n, a, b, c); });
}

// ---- sixteen bytes in an SSE2 register ----------------------------------

#ifdef VINTRALE_HAVE_SSE2

// `match` gives one bit per byte of a 16-byte block. The last partial block
// is read as the 16 bytes that end at `size`, with the bits of bytes already
// looked at shifted out; texts shorter than 16 bytes go byte by byte.
template <class Match>
std::size_t findBySse2(const char* data, std::size_t size, Match match, auto bytewise) {
  if (size < 16) return bytewise(data, size);
  std::size_t i = 0;
  for (; i + 16 <= size; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    if (const unsigned m = match(v)) return i + static_cast<std::size_t>(std::countr_zero(m));
  }
  if (i == size) return size;
  const std::size_t overlap = i - (size - 16);
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + size - 16));
  if (const unsigned m = match(v) >> overlap) return i + static_cast<std::size_t>(std::countr_zero(m));
  return size;
}

inline std::size_t findNonPlainAsciiSse2(const char* data, std::size_t size) {
  // As signed bytes, plain ASCII is 0x20..0x7E and everything from 0x80 up
  // is negative, so two comparisons cover all.
  const __m128i low = _mm_set1_epi8(0x20);
  const __m128i high = _mm_set1_epi8(0x7E);
  return findBySse2(
      data, size,
      [=](__m128i v) {
        const __m128i bad = _mm_or_si128(_mm_cmplt_epi8(v, low), _mm_cmpgt_epi8(v, high));
        return static_cast<unsigned>(_mm_movemask_epi8(bad));
      },
      findNonPlainAsciiSwar);
}

inline std::size_t findAnyOfSse2(const char* data, std::size_t size, char a, char b, char c) {
  const __m128i va = _mm_set1_epi8(a);
  const __m128i vb = _mm_set1_epi8(b);
  const __m128i vc = _mm_set1_epi8(c);
  return findBySse2(
      data, size,
      [=](__m128i v) {
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb)),
                                         _mm_cmpeq_epi8(v, vc));
        return static_cast<unsigned>(_mm_movemask_epi8(hit));
      },
      [=](const char* p, std::size_t n) { return findAnyOfSwar(p, n, a, b, c); });
}

#endif  // VINTRALE_HAVE_SSE2

}  // namespace scan_detail

// Index of the first byte of data[0, size) outside U+0020..U+007E, or size.
inline std::size_t findNonPlainAscii(const char* data, std::size_t size) {
#ifdef VINTRALE_HAVE_SSE2
  return scan_detail::findNonPlainAsciiSse2(data, size);
#else
  return scan_detail::findNonPlainAsciiSwar(data, size);
#endif
}

// Index of the first byte of data[0, size) equal to a, b or c, or size.
inline std::size_t findAnyOf(const char* data, std::size_t size, char a, char b, char c) {
#ifdef VINTRALE_HAVE_SSE2
  return scan_detail::findAnyOfSse2(data, size, a, b, c);
#else
  return scan_detail::findAnyOfSwar(data, size, a, b, c);
#endif
}

}  // namespace vintrale::core
