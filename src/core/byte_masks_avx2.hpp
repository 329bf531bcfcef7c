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

VINTRALE_FORCE_INLINE std::uint64_t bits(__m256i m, unsigned half) {
  return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(m)))
         << (32 * half);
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

}  // namespace mask_detail_avx2

// Unrolled at every optimisation level, so that each half's bits are
// shifted by a constant: GCC 12 at -O2 kept the loop otherwise, with 20 %
// more instructions. (Written out as pairs of halves instead, the same
// masks ran 5 % slower at -O3.)
VINTRALE_FORCE_INLINE HeadMasks headMasksAVX2(const char* window) {
  using namespace mask_detail_avx2;
  HeadMasks m;
#pragma GCC unroll 2
  for (unsigned half = 0; half < 2; ++half) {
    const __m256i v = load256(window + 32 * std::size_t{half});
    const __m256i digit = inRange(v, '0', '9');
    if (half == 0) {
      const __m256i letter = inRange(lowerCase(v), 'a', 'z');
      const __m256i sign = _mm256_or_si256(_mm256_or_si256(eq(v, '+'), eq(v, '-')), eq(v, '.'));
      m.scheme = bits(_mm256_or_si256(_mm256_or_si256(letter, digit), sign), 0) &
                 ((std::uint64_t{1} << kSchemeBytes) - 1);
    }
    const __m256i not_host =
        _mm256_or_si256(_mm256_or_si256(_mm256_or_si256(inRange(v, 0x00, 0x20), eq(v, '\\')),
                                        _mm256_or_si256(eq(v, '^'), eq(v, '`'))),
                        _mm256_or_si256(inRange(v, '{', '}'), eq(v, 0x7F)));
    m.not_plain |= bits(notPlain(v), half);
    m.colon |= bits(eq(v, ':'), half);
    m.slash |= bits(eq(v, '/'), half);
    m.query |= bits(eq(v, '?'), half);
    m.hash |= bits(eq(v, '#'), half);
    m.at |= bits(eq(v, '@'), half);
    m.percent |= bits(eq(v, '%'), half);
    m.digit |= bits(digit, half);
    m.hex |= bits(hexDigit(v, digit), half);
    m.not_host |= bits(not_host, half);
  }
  return m;
}

VINTRALE_FORCE_INLINE EscapeMasks escapeMasksAVX2(const char* window) {
  using namespace mask_detail_avx2;
  EscapeMasks m;
#pragma GCC unroll 2
  for (unsigned half = 0; half < 2; ++half) {
    const __m256i v = load256(window + 32 * std::size_t{half});
    m.not_plain |= bits(notPlain(v), half);
    m.percent |= bits(eq(v, '%'), half);
    m.query |= bits(eq(v, '?'), half);
    m.hash |= bits(eq(v, '#'), half);
    m.hex |= bits(hexDigit(v, inRange(v, '0', '9')), half);
  }
  return m;
}

}  // namespace vintrale::core
