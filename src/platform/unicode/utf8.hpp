// UTF-8 decoding of received text, one character at a time, with a strict
// notion of well-formed: overlong forms, surrogates (U+D800..U+DFFF), code
// points above U+10FFFF and truncated sequences are not characters. Each
// byte that is not part of a well-formed sequence decodes on its own, as
// kInvalidByte with length 1, so that a caller can replace or skip it and go
// on with the very next byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vintrale::platform::utf8 {

// Stands for one byte outside any well-formed sequence; no code point.
inline constexpr char32_t kInvalidByte = 0xFFFFFFFF;

// U+FFFD REPLACEMENT CHARACTER, as written for each invalid byte.
inline constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

struct Decoded {
  char32_t code_point;  // kInvalidByte when the byte is not part of a character
  std::size_t length;   // bytes taken, 1 to 4; 1 for an invalid byte
};

namespace detail {

// What a byte means as the first of a sequence: the sequence's length and
// the range its second byte must lie in (every later byte is 80..BF). This
// is the table of well-formed byte sequences of the Unicode Standard
// (chapter 3, table 3-7); a length of 0 means the byte cannot start one.
struct LeadByte {
  std::uint8_t length = 0;
  std::uint8_t second_low = 0x80;
  std::uint8_t second_high = 0xBF;
};

struct LeadRange {
  std::uint8_t first, last;
  LeadByte lead;
};

inline constexpr LeadRange kLeadRanges[] = {
    {0xC2, 0xDF, {2, 0x80, 0xBF}},  // U+0080..U+07FF
    {0xE0, 0xE0, {3, 0xA0, 0xBF}},  // U+0800..U+0FFF, no overlong forms
    {0xE1, 0xEC, {3, 0x80, 0xBF}},  // U+1000..U+CFFF
    {0xED, 0xED, {3, 0x80, 0x9F}},  // U+D000..U+D7FF, no surrogates
    {0xEE, 0xEF, {3, 0x80, 0xBF}},  // U+E000..U+FFFF
    {0xF0, 0xF0, {4, 0x90, 0xBF}},  // U+10000..U+3FFFF, no overlong forms
    {0xF1, 0xF3, {4, 0x80, 0xBF}},  // U+40000..U+FFFFF
    {0xF4, 0xF4, {4, 0x80, 0x8F}},  // U+100000..U+10FFFF, nothing above
};

inline constexpr std::array<LeadByte, 256> kLeadBytes = [] {
  std::array<LeadByte, 256> table{};
  for (const LeadRange& r : kLeadRanges) {
    for (unsigned b = r.first; b <= r.last; ++b) table[b] = r.lead;
  }
  return table;
}();

constexpr bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace detail

// The character at the start of `text`, which must not be empty.
constexpr Decoded DecodeFirst(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char b0 = byte(0);
  if (b0 < 0x80) return {b0, 1};

  const detail::LeadByte lead = detail::kLeadBytes[b0];
  if (lead.length == 0 || text.size() < lead.length) return {kInvalidByte, 1};
  const unsigned char b1 = byte(1);
  if (b1 < lead.second_low || b1 > lead.second_high) return {kInvalidByte, 1};

  // The lead byte keeps 7 - length payload bits; each later byte gives 6.
  char32_t c = b0 & (0x7F >> lead.length);
  c = (c << 6) | (b1 & 0x3F);
  for (std::size_t i = 2; i < lead.length; ++i) {
    if (!detail::isContinuation(byte(i))) return {kInvalidByte, 1};
    c = (c << 6) | (byte(i) & 0x3F);
  }
  return {c, lead.length};
}

// The character at the end of `text`, which must not be empty. Agrees with
// decoding from the front: a string split into characters by DecodeFirst
// ends in exactly this character or invalid byte.
constexpr Decoded decodeLast(std::string_view text) {
  const std::size_t size = text.size();
  if (static_cast<unsigned char>(text[size - 1]) < 0x80) {
    return {static_cast<unsigned char>(text[size - 1]), 1};
  }
  // The character can only start at the nearest byte that is not a
  // continuation byte, no more than three bytes before the last.
  std::size_t start = size - 1;
  const std::size_t limit = size > 4 ? size - 4 : 0;
  while (start > limit && detail::isContinuation(static_cast<unsigned char>(text[start]))) {
    --start;
  }
  const Decoded d = DecodeFirst(text.substr(start));
  if (d.code_point == kInvalidByte || start + d.length != size) return {kInvalidByte, 1};
  return d;
}

}  // namespace vintrale::platform::utf8
