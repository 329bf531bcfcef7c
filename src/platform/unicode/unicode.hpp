// Unicode character classes used to clean received text: White_Space and
// "printable" (general categories L, M, N, P, S, and U+0020).
//
// The data come from the Unicode Character Database named in
// kUnicodeTables.version, through the generated tables.cpp
// (scripts/gen_unicode_tables.py); nothing here depends on the system's
// locale or on a Unicode library. All lookups are pure and thread-safe, and
// usable during static initialisation, since the tables are constant-
// initialised.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace vintrale::platform {

// An inclusive range of code points.
struct CodePointRange {
  char32_t first;
  char32_t last;
};

inline constexpr std::size_t kBmpWords = 0x10000 / 64;

struct UnicodeTables {
  std::string_view version;  // of the Unicode Character Database, "15.0.0"
  // Sorted, disjoint and non-adjacent (merged) ranges.
  std::span<const CodePointRange> printable;
  std::span<const CodePointRange> white_space;
  // Bit (c % 64) of word (c / 64) is set when U+c is printable, for c below
  // U+10000: the common case then costs one load instead of a search.
  std::array<std::uint64_t, kBmpWords> printable_bmp;
};

// Defined in the generated tables.cpp.
extern const UnicodeTables kUnicodeTables;

// True when `c` lies in one of `ranges`, which must be sorted and disjoint.
constexpr bool inRanges(std::span<const CodePointRange> ranges, char32_t c) {
  auto after = std::upper_bound(ranges.begin(), ranges.end(), c,
                                [](char32_t v, const CodePointRange& r) { return v < r.first; });
  return after != ranges.begin() && c <= (after - 1)->last;
}

// The BMP part of `ranges` as a bitmap; used to build kUnicodeTables at
// compile time.
constexpr std::array<std::uint64_t, kBmpWords> bmpBitmapOf(std::span<const CodePointRange> ranges) {
  std::array<std::uint64_t, kBmpWords> bits{};
  for (const CodePointRange& r : ranges) {
    for (char32_t c = r.first; c <= r.last && c < 0x10000; ++c) {
      bits[c / 64] |= std::uint64_t{1} << (c % 64);
    }
  }
  return bits;
}

// U+0020 or a character of category L, M, N, P or S. False for surrogates,
// unassigned code points and anything above U+10FFFF.
inline bool IsPrintable(char32_t c) {
  if (c < 0x10000) return (kUnicodeTables.printable_bmp[c / 64] >> (c % 64)) & 1;
  return inRanges(kUnicodeTables.printable, c);
}

// The White_Space property: U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
inline bool isWhiteSpace(char32_t c) { return inRanges(kUnicodeTables.white_space, c); }

}  // namespace vintrale::platform
