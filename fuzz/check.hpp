// What the fuzz targets share: a property check that stops the run with a
// message (libFuzzer then keeps the input that broke it), and an
// independent reading of UTF-8 to judge the text the decoders produce.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#define FUZZ_CHECK(condition)                                                               \
  do {                                                                                      \
    if (!(condition)) {                                                                     \
      std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                         \
    }                                                                                       \
  } while (false)

namespace fuzz {

inline std::string_view AsText(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// One step of UTF-8 decoding after the Unicode standard's table of
// well-formed byte sequences (Table 3-7): the code point at the start of
// `s` and its length, or length 0 when the first byte begins no
// well-formed sequence (it then stands alone, as one invalid byte).
struct Decoded {
  char32_t code_point;
  std::size_t size;
};

inline Decoded DecodeUTF8(std::string_view s) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  if (s.empty()) return {0, 0};
  const unsigned char b0 = byte(0);
  if (b0 < 0x80) return {b0, 1};
  // For each lead byte range: the sequence length and the allowed range of
  // the second byte (the later ones are always 80..BF).
  struct Row {
    unsigned char lead_lo, lead_hi;
    std::size_t size;
    unsigned char second_lo, second_hi;
  };
  static constexpr Row kRows[] = {
      {0xC2, 0xDF, 2, 0x80, 0xBF}, {0xE0, 0xE0, 3, 0xA0, 0xBF}, {0xE1, 0xEC, 3, 0x80, 0xBF},
      {0xED, 0xED, 3, 0x80, 0x9F}, {0xEE, 0xEF, 3, 0x80, 0xBF}, {0xF0, 0xF0, 4, 0x90, 0xBF},
      {0xF1, 0xF3, 4, 0x80, 0xBF}, {0xF4, 0xF4, 4, 0x80, 0x8F},
  };
  for (const Row& row : kRows) {
    if (b0 < row.lead_lo || b0 > row.lead_hi) continue;
    if (s.size() < row.size) return {0, 0};
    if (byte(1) < row.second_lo || byte(1) > row.second_hi) return {0, 0};
    for (std::size_t i = 2; i < row.size; ++i) {
      if (byte(i) < 0x80 || byte(i) > 0xBF) return {0, 0};
    }
    char32_t cp = b0 & (0xFF >> (row.size + 1));
    for (std::size_t i = 1; i < row.size; ++i) cp = cp << 6 | (byte(i) & 0x3F);
    return {cp, row.size};
  }
  return {0, 0};
}

}  // namespace fuzz
