#include "core/base64_kernels.hpp"

#include "platform/cpu/cpu.hpp"

#if defined(VINTRALE_AVX2_KERNELS)

#include <immintrin.h>

namespace vintrale::core {
namespace {

// Both 128-bit lanes use the same 16-entry tables.
inline __m256i lanes(__m128i table) { return _mm256_broadcastsi128_si256(table); }

}  // namespace

void decodeBase64BlocksAVX2(Base64Cursor& c) {
  // A byte is a symbol exactly when the classes of its low and its high
  // nibble share no bit.
  const __m256i lut_lo = lanes(_mm_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                             0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A));
  const __m256i lut_hi = lanes(_mm_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10,
                                             0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10));
  // What to add to a symbol to get its value, by high nibble; '/' is moved
  // to slot 1 of its own.
  const __m256i lut_roll =
      lanes(_mm_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0));
  const __m256i mask_2f = _mm256_set1_epi8(0x2F);
  const __m256i merge_pairs = _mm256_set1_epi32(0x01400140);
  const __m256i merge_quads = _mm256_set1_epi32(0x00011000);
  const __m256i gather_bytes =
      lanes(_mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1));
  const __m256i gather_lanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, -1, -1);

  const std::uint8_t* in = c.in;
  std::uint8_t* out = c.out;
  std::size_t si = c.si;
  std::size_t di = c.di;
  while (c.in_size - si >= 32 && c.out_size - di >= 32) {
    __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + si));
    // pshufb looks at bits 0-3 and 7 only, so masking with 0x2F works for
    // the low nibble and, after the shift, for the high nibble.
    const __m256i hi_nibbles = _mm256_and_si256(_mm256_srli_epi32(s, 4), mask_2f);
    const __m256i lo_nibbles = _mm256_and_si256(s, mask_2f);
    const __m256i hi = _mm256_shuffle_epi8(lut_hi, hi_nibbles);
    const __m256i lo = _mm256_shuffle_epi8(lut_lo, lo_nibbles);
    if (!_mm256_testz_si256(lo, hi)) break;
    const __m256i is_slash = _mm256_cmpeq_epi8(s, mask_2f);
    const __m256i roll = _mm256_shuffle_epi8(lut_roll, _mm256_add_epi8(is_slash, hi_nibbles));
    s = _mm256_add_epi8(s, roll);
    s = _mm256_maddubs_epi16(s, merge_pairs);  // 12-bit pairs
    s = _mm256_madd_epi16(s, merge_quads);     // 24-bit groups
    s = _mm256_shuffle_epi8(s, gather_bytes);
    s = _mm256_permutevar8x32_epi32(s, gather_lanes);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + di), s);
    si += 32;
    di += 24;
  }
  c.si = si;
  c.di = di;
}

}  // namespace vintrale::core

#endif  // VINTRALE_AVX2_KERNELS
