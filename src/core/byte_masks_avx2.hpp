// The byte masks of byte_masks.hpp, 32 bytes at once. Include this only in
// files compiled for AVX2 (see platform/cpu/cpu.hpp), and only in one: its
// functions are inline and must have no copy compiled for the baseline.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "core/byte_masks.hpp"
#include "core/force_inline.hpp"

#if !defined(__AVX2__)
#error "byte_masks_avx2.hpp needs a file compiled for AVX2"
#endif

namespace vintrale::core {

namespace mask_detail_avx2 {

VINTRALE_FORCE_INLINE __m256i eq(__m256i v, char c) {
  return _mm256_cmpeq_epi8(v, _mm256_set1_epi8(c));
}

VINTRALE_FORCE_INLINE __m256i inRange(__m256i v, unsigned char lo, unsigned char hi) {
  const __m256i shifted = _mm256_add_epi8(v, _mm256_set1_epi8(static_cast<char>(0x80 - lo)));
  return _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(hi - lo + 1 - 0x80)), shifted);
}

// The 64 bits of the bytes `low` and `high` flag, 32 each.
VINTRALE_FORCE_INLINE std::uint64_t join(__m256i low, __m256i high) {
  return std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(low))} |
         std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(high))} << 32;
}

VINTRALE_FORCE_INLINE __m256i load256(const char* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

VINTRALE_FORCE_INLINE __m256i notPlain(__m256i v) {
  return _mm256_or_si256(_mm256_cmpgt_epi8(_mm256_set1_epi8(0x20), v),
                         _mm256_cmpgt_epi8(v, _mm256_set1_epi8(0x7E)));
}

VINTRALE_FORCE_INLINE __m256i lowerCase(__m256i v) {
  return _mm256_or_si256(v, _mm256_set1_epi8(0x20));
}

VINTRALE_FORCE_INLINE __m256i hexDigit(__m256i v, __m256i digit) {
  return _mm256_or_si256(digit, inRange(lowerCase(v), 'a', 'f'));
}

VINTRALE_FORCE_INLINE __m256i notHost(__m256i v) {
  return _mm256_or_si256(_mm256_or_si256(_mm256_or_si256(inRange(v, 0x00, 0x20), eq(v, '\\')),
                                         _mm256_or_si256(eq(v, '^'), eq(v, '`'))),
                         _mm256_or_si256(inRange(v, '{', '}'), eq(v, 0x7F)));
}

}  // namespace mask_detail_avx2

// Both written out for the two halves of the window, with no loop: GCC 12
// at -O2 kept a loop over the halves, with shifts by a variable count.
VINTRALE_FORCE_INLINE HeadMasks headMasksAvx2(const char* window) {
  using namespace mask_detail_avx2;
  const __m256i low = load256(window);
  const __m256i high = load256(window + 32);
  const __m256i digit_low = inRange(low, '0', '9');
  const __m256i digit_high = inRange(high, '0', '9');
  const __m256i letter = inRange(lowerCase(low), 'a', 'z');
  const __m256i sign = _mm256_or_si256(_mm256_or_si256(eq(low, '+'), eq(low, '-')), eq(low, '.'));
  HeadMasks m;
  m.not_plain = join(notPlain(low), notPlain(high));
  m.colon = join(eq(low, ':'), eq(high, ':'));
  m.slash = join(eq(low, '/'), eq(high, '/'));
  m.query = join(eq(low, '?'), eq(high, '?'));
  m.hash = join(eq(low, '#'), eq(high, '#'));
  m.at = join(eq(low, '@'), eq(high, '@'));
  m.percent = join(eq(low, '%'), eq(high, '%'));
  m.digit = join(digit_low, digit_high);
  m.hex = join(hexDigit(low, digit_low), hexDigit(high, digit_high));
  m.scheme = static_cast<std::uint16_t>(
      _mm256_movemask_epi8(_mm256_or_si256(_mm256_or_si256(letter, digit_low), sign)));
  m.not_host = join(notHost(low), notHost(high));
  return m;
}

VINTRALE_FORCE_INLINE EscapeMasks escapeMasksAvx2(const char* window) {
  using namespace mask_detail_avx2;
  const __m256i low = load256(window);
  const __m256i high = load256(window + 32);
  EscapeMasks m;
  m.not_plain = join(notPlain(low), notPlain(high));
  m.percent = join(eq(low, '%'), eq(high, '%'));
  m.query = join(eq(low, '?'), eq(high, '?'));
  m.hash = join(eq(low, '#'), eq(high, '#'));
  m.hex = join(hexDigit(low, inRange(low, '0', '9')), hexDigit(high, inRange(high, '0', '9')));
  return m;
}

}  // namespace vintrale::core
