// Building the texts of Unicode test cases: code points as UTF-8 (without
// the checks a real encoder makes, so that tests can also build the
// ill-formed bytes of a surrogate), joined pieces, code points in messages.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace vintrale::test_support {

// UTF-8 of any value below U+110000, surrogates included (as the three
// bytes a naive encoder writes, which are ill-formed).
inline std::string encode(char32_t c) {
  std::string out;
  const auto put = [&](unsigned v) { out.push_back(static_cast<char>(v)); };
  if (c < 0x80) {
    put(c);
  } else if (c < 0x800) {
    put(0xC0 | (c >> 6));
    put(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    put(0xE0 | (c >> 12));
    put(0x80 | ((c >> 6) & 0x3F));
    put(0x80 | (c & 0x3F));
  } else {
    put(0xF0 | (c >> 18));
    put(0x80 | ((c >> 12) & 0x3F));
    put(0x80 | ((c >> 6) & 0x3F));
    put(0x80 | (c & 0x3F));
  }
  return out;
}

// The code point in hexadecimal, for failure messages.
inline std::string hex(char32_t c) { return testing::PrintToString(static_cast<unsigned>(c)); }

// Joins pieces; spares g++ 12 its false -Wrestrict alarm on "a" + string.
inline std::string cat(std::initializer_list<std::string_view> pieces) {
  std::string out;
  for (std::string_view p : pieces) out.append(p);
  return out;
}

}  // namespace vintrale::test_support
