#include "platform/http/protocol/form_groups.hpp"

#include "platform/cpu/cpu.hpp"

#if defined(VINTRALE_AVX2_KERNELS)

#include <immintrin.h>

#include <array>
#include <cstdint>

namespace vintrale::http {
namespace {

// For each 8-bit mask, the positions of its set bits in order and then
// 0x80, which pshufb turns into zero: the shuffle that packs the bytes a
// mask keeps to the front of an 8-byte piece; and how many it keeps.
struct Pack {
  std::array<std::uint8_t, 8> shuffle;
  std::uint8_t kept;
};
constexpr auto kPacks = [] {
  std::array<Pack, 256> table{};
  for (unsigned mask = 0; mask < 256; ++mask) {
    unsigned n = 0;
    for (unsigned i = 0; i < 8; ++i) {
      if (mask >> i & 1) table[mask].shuffle[n++] = static_cast<std::uint8_t>(i);
    }
    table[mask].kept = static_cast<std::uint8_t>(n);
    while (n < 8) table[mask].shuffle[n++] = 0x80;
  }
  return table;
}();

// The value of each byte of `c` as a hexadecimal digit (0 for a byte that
// is none), and in `valid` 0xFF where it is one.
inline __m256i hexDigitValues(__m256i c, __m256i& valid) {
  const __m256i digit = _mm256_sub_epi8(c, _mm256_set1_epi8('0'));
  const __m256i is_digit = _mm256_cmpeq_epi8(_mm256_min_epu8(digit, _mm256_set1_epi8(9)), digit);
  // Setting bit 5 maps exactly 'A'..'F' and 'a'..'f' onto 'a'..'f'.
  const __m256i letter =
      _mm256_sub_epi8(_mm256_or_si256(c, _mm256_set1_epi8(0x20)), _mm256_set1_epi8('a'));
  const __m256i is_letter = _mm256_cmpeq_epi8(_mm256_min_epu8(letter, _mm256_set1_epi8(5)), letter);
  valid = _mm256_or_si256(is_digit, is_letter);
  const __m256i letter_value = _mm256_add_epi8(letter, _mm256_set1_epi8(10));
  return _mm256_or_si256(_mm256_and_si256(is_digit, digit),
                         _mm256_and_si256(is_letter, letter_value));
}

// Writes the bytes of the 8-byte piece `bytes` that `keep` (8 bits) marks,
// packed, at `out`; returns how many. Writes 8 bytes in any case.
inline std::size_t packPiece(__m128i bytes, unsigned keep, char* out) {
  const Pack& pack = kPacks[keep];
  const __m128i shuffle = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pack.shuffle.data()));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(bytes, shuffle));
  return pack.kept;
}

}  // namespace

GroupProgress decodeFormGroupsAVX2(std::string_view in, char* out) {
  const char* const data = in.data();
  std::size_t read = 0;
  std::size_t written = 0;
  // The digits of an escape at the end of the last group that lie at the
  // start of this one (bit 0, and bit 1 too for an escape in its last
  // byte). Every group starts 32 bytes after the last, so that the next
  // load need not wait for this group's escapes to be counted.
  std::uint64_t carried = 0;
  // The output never runs ahead of the input, so each store stays within
  // the room: it ends at most 32 bytes past `written` <= `read`.
  while (in.size() - read >= 34) {
    const char* p = data + read;
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i stops = _mm256_or_si256(_mm256_cmpeq_epi8(x, _mm256_set1_epi8('&')),
                                          _mm256_cmpeq_epi8(x, _mm256_set1_epi8(';')));
    if (_mm256_movemask_epi8(stops) != 0) break;
    const __m256i is_plus = _mm256_cmpeq_epi8(x, _mm256_set1_epi8('+'));
    __m256i y = _mm256_blendv_epi8(x, _mm256_set1_epi8(' '), is_plus);
    const __m256i is_percent = _mm256_cmpeq_epi8(x, _mm256_set1_epi8('%'));
    const auto escapes = static_cast<std::uint32_t>(_mm256_movemask_epi8(is_percent));
    if ((escapes | carried) == 0) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + written), y);
      read += 32;
      written += 32;
      continue;
    }
    if (escapes != 0) {
      // The digits of the escape at i are the bytes at i + 1 and i + 2.
      __m256i valid_high;
      __m256i valid_low;
      const __m256i high =
          hexDigitValues(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1)), valid_high);
      const __m256i low =
          hexDigitValues(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 2)), valid_low);
      const auto valid =
          static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(valid_high, valid_low)));
      // A digit that is itself a '%' or a '+' is no digit, so escapes found
      // valid never overlap.
      if ((escapes & ~valid) != 0) break;
      // Digits are below 16: shifting 16-bit lanes moves no bit across bytes.
      const __m256i decoded = _mm256_or_si256(_mm256_slli_epi16(high, 4), low);
      y = _mm256_blendv_epi8(y, decoded, is_percent);
    }
    // Bits 32 and 33 are digits in the next group (of an escape at 30 or 31).
    const std::uint64_t digits =
        std::uint64_t{escapes} << 1 | std::uint64_t{escapes} << 2 | carried;
    const auto keep = static_cast<std::uint32_t>(~digits);
    const __m128i first = _mm256_castsi256_si128(y);
    const __m128i second = _mm256_extracti128_si256(y, 1);
    written += packPiece(first, keep & 0xFF, out + written);
    written += packPiece(_mm_srli_si128(first, 8), keep >> 8 & 0xFF, out + written);
    written += packPiece(second, keep >> 16 & 0xFF, out + written);
    written += packPiece(_mm_srli_si128(second, 8), keep >> 24, out + written);
    carried = digits >> 32;
    read += 32;
  }
  // Never stop inside an escape: its digits were decoded with it.
  return {read + (carried & 1) + (carried >> 1), written};
}

}  // namespace vintrale::http

#endif  // VINTRALE_AVX2_KERNELS
