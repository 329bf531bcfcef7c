// Bit masks over a 64-byte window of text, one bit per byte (bit i for
// window[i]), for the link test: with them it finds the parts of a link by
// bit arithmetic instead of byte loops whose exits a processor cannot
// predict from one link to the next.
//
// SSE2 builds (VINTRALE_HAVE_SSE2, every x86-64 target) compute a mask for
// 16 bytes at once; byte_masks_avx2.hpp adds a form for 32 bytes at once,
// for the files compiled for AVX2. The bytewise form is the reference. All
// read exactly 64 bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/force_inline.hpp"
#include "platform/cpu/cpu.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/uri.hpp"

#ifdef VINTRALE_HAVE_SSE2
#include <emmintrin.h>
#endif

namespace vintrale::core {

// How far into the window the scheme mask reaches: the first SSE2 block. A
// link whose scheme is longer is left to the test rule after rule.
inline constexpr unsigned kSchemeBytes = 16;

struct HeadMasks {
  std::uint64_t not_plain = 0;  // bytes outside U+0020..U+007E: a line's end, or trouble
  std::uint64_t colon = 0;
  std::uint64_t slash = 0;
  std::uint64_t query = 0;  // '?'
  std::uint64_t hash = 0;   // '#'
  std::uint64_t at = 0;     // '@'
  std::uint64_t percent = 0;
  std::uint64_t digit = 0;
  std::uint64_t hex = 0;     // hexadecimal digits
  std::uint64_t scheme = 0;  // ASCII letters, digits, '+', '-', '.'; the first kSchemeBytes only
  // Bytes that may never stand in a host, of those that can occur between
  // an authority's last '@' and its end: bytes up to and including the
  // space, '\' '^' '`' '{' '|' '}' and DEL. ('%' is in `percent`; '/', '?',
  // '#' and '@' end or split the authority.)
  std::uint64_t not_host = 0;
};

struct EscapeMasks {
  std::uint64_t not_plain = 0;
  std::uint64_t percent = 0;
  std::uint64_t query = 0;
  std::uint64_t hash = 0;
  std::uint64_t hex = 0;
};

namespace mask_detail {

enum : std::uint16_t {
  kColon = 1 << 0,
  kSlash = 1 << 1,
  kQuery = 1 << 2,
  kHash = 1 << 3,
  kAt = 1 << 4,
  kPercent = 1 << 5,
  kDigit = 1 << 6,
  kScheme = 1 << 7,
  kNotHost = 1 << 8,
  kHex = 1 << 9,
  kNotPlain = 1 << 10,
};

inline constexpr std::array<std::uint16_t, 256> kClasses = [] {
  std::array<std::uint16_t, 256> t{};
  for (unsigned b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    if (!platform::IsPlainASCII(c)) t[b] |= kNotPlain;
    if (platform::IsASCIIDigit(c)) t[b] |= kDigit;
    if (platform::IsHexDigit(c)) t[b] |= kHex;
    if (platform::IsSchemeChar(c, false)) t[b] |= kScheme;
    if (b <= 0x20 || b == '\\' || b == '^' || b == '`' || (b >= '{' && b <= '}') || b == 0x7F) {
      t[b] |= kNotHost;
    }
  }
  t[':'] |= kColon;
  t['/'] |= kSlash;
  t['?'] |= kQuery;
  t['#'] |= kHash;
  t['@'] |= kAt;
  t['%'] |= kPercent;
  return t;
}();

}  // namespace mask_detail

VINTRALE_FORCE_INLINE HeadMasks headMasksBytewise(const char* window) {
  using namespace mask_detail;
  HeadMasks m;
  for (unsigned i = 0; i < 64; ++i) {
    const std::uint16_t c = kClasses[static_cast<unsigned char>(window[i])];
    const auto bit = [&](std::uint16_t cls) { return std::uint64_t{(c & cls) != 0} << i; };
    m.not_plain |= bit(kNotPlain);
    m.colon |= bit(kColon);
    m.slash |= bit(kSlash);
    m.query |= bit(kQuery);
    m.hash |= bit(kHash);
    m.at |= bit(kAt);
    m.percent |= bit(kPercent);
    m.digit |= bit(kDigit);
    m.hex |= bit(kHex);
    if (i < kSchemeBytes) m.scheme |= bit(kScheme);
    m.not_host |= bit(kNotHost);
  }
  return m;
}

VINTRALE_FORCE_INLINE EscapeMasks escapeMasksBytewise(const char* window) {
  using namespace mask_detail;
  EscapeMasks m;
  for (unsigned i = 0; i < 64; ++i) {
    const std::uint16_t c = kClasses[static_cast<unsigned char>(window[i])];
    const auto bit = [&](std::uint16_t cls) { return std::uint64_t{(c & cls) != 0} << i; };
    m.not_plain |= bit(kNotPlain);
    m.percent |= bit(kPercent);
    m.query |= bit(kQuery);
    m.hash |= bit(kHash);
    m.hex |= bit(kHex);
  }
  return m;
}

#ifdef VINTRALE_HAVE_SSE2

namespace mask_detail {

VINTRALE_FORCE_INLINE __m128i eq(__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); }

// Bytes lo..hi (unsigned): shifted by 0x80 - lo, they are the signed bytes
// below -0x80 + (hi - lo + 1).
VINTRALE_FORCE_INLINE __m128i inRange(__m128i v, unsigned char lo, unsigned char hi) {
  const __m128i shifted = _mm_add_epi8(v, _mm_set1_epi8(static_cast<char>(0x80 - lo)));
  return _mm_cmplt_epi8(shifted, _mm_set1_epi8(static_cast<char>(hi - lo + 1 - 0x80)));
}

VINTRALE_FORCE_INLINE std::uint64_t bits(__m128i m, unsigned block) {
  return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m))) << (16 * block);
}

VINTRALE_FORCE_INLINE __m128i load(const char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// As signed bytes, plain ASCII is 0x20..0x7E and everything from 0x80 up
// is negative.
VINTRALE_FORCE_INLINE __m128i notPlain(__m128i v) {
  return _mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)),
                      _mm_cmpgt_epi8(v, _mm_set1_epi8(0x7E)));
}

VINTRALE_FORCE_INLINE __m128i lowerCase(__m128i v) { return _mm_or_si128(v, _mm_set1_epi8(0x20)); }

VINTRALE_FORCE_INLINE __m128i hexDigit(__m128i v, __m128i digit) {
  return _mm_or_si128(digit, inRange(lowerCase(v), 'a', 'f'));
}

}  // namespace mask_detail

VINTRALE_FORCE_INLINE HeadMasks headMasks(const char* window) {
  using namespace mask_detail;
  HeadMasks m;
  static_assert(kSchemeBytes == 16, "the scheme mask is the first block's");
  {
    const __m128i v = load(window);
    const __m128i letter = inRange(lowerCase(v), 'a', 'z');
    const __m128i sign = _mm_or_si128(_mm_or_si128(eq(v, '+'), eq(v, '-')), eq(v, '.'));
    m.scheme = bits(_mm_or_si128(_mm_or_si128(letter, inRange(v, '0', '9')), sign), 0);
  }
  // Unrolled at every optimisation level, so that each block's bits are
  // shifted by a constant: GCC 12 at -O2 kept the loop otherwise.
#pragma GCC unroll 4
  for (unsigned block = 0; block < 4; ++block) {
    const __m128i v = load(window + 16 * std::size_t{block});
    const __m128i digit = inRange(v, '0', '9');
    const __m128i not_host =
        _mm_or_si128(_mm_or_si128(_mm_or_si128(inRange(v, 0x00, 0x20), eq(v, '\\')),
                                  _mm_or_si128(eq(v, '^'), eq(v, '`'))),
                     _mm_or_si128(inRange(v, '{', '}'), eq(v, 0x7F)));
    m.not_plain |= bits(notPlain(v), block);
    m.colon |= bits(eq(v, ':'), block);
    m.slash |= bits(eq(v, '/'), block);
    m.query |= bits(eq(v, '?'), block);
    m.hash |= bits(eq(v, '#'), block);
    m.at |= bits(eq(v, '@'), block);
    m.percent |= bits(eq(v, '%'), block);
    m.digit |= bits(digit, block);
    m.hex |= bits(hexDigit(v, digit), block);
    m.not_host |= bits(not_host, block);
  }
  return m;
}

VINTRALE_FORCE_INLINE EscapeMasks escapeMasks(const char* window) {
  using namespace mask_detail;
  EscapeMasks m;
#pragma GCC unroll 4
  for (unsigned block = 0; block < 4; ++block) {
    const __m128i v = load(window + 16 * std::size_t{block});
    m.not_plain |= bits(notPlain(v), block);
    m.percent |= bits(eq(v, '%'), block);
    m.query |= bits(eq(v, '?'), block);
    m.hash |= bits(eq(v, '#'), block);
    m.hex |= bits(hexDigit(v, inRange(v, '0', '9')), block);
  }
  return m;
}

#else

VINTRALE_FORCE_INLINE HeadMasks headMasks(const char* window) { return headMasksBytewise(window); }
VINTRALE_FORCE_INLINE EscapeMasks escapeMasks(const char* window) {
  return escapeMasksBytewise(window);
}

#endif

}  // namespace vintrale::core
