// The UTF-8 decoder at the edges of well-formedness, and decoding from the
// back against decoding from the front.
#include "platform/unicode/utf8.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace vintrale::platform::utf8 {
namespace {

using namespace std::string_view_literals;

struct Case {
  std::string_view bytes;
  char32_t code_point;  // kInvalidByte for a lone invalid first byte
  std::size_t length;
};

TEST(Utf8DecodeFirst, BoundariesOfEachLength) {
  const Case cases[] = {
      {"\0"sv, 0x00, 1},
      {"\x7F", 0x7F, 1},
      {"\xC2\x80", 0x80, 2},
      {"\xDF\xBF", 0x7FF, 2},
      {"\xE0\xA0\x80", 0x800, 3},
      {"\xED\x9F\xBF", 0xD7FF, 3},
      {"\xEE\x80\x80", 0xE000, 3},
      {"\xEF\xBF\xBD", 0xFFFD, 3},
      {"\xEF\xBF\xBF", 0xFFFF, 3},
      {"\xF0\x90\x80\x80", 0x10000, 4},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
      {"\xC3\xA4xyz", 0xE4, 2},  // stops at the character's end
  };
  for (const Case& c : cases) {
    const std::string bytes(c.bytes);
    const Decoded d = DecodeFirst(bytes);
    EXPECT_EQ(d.code_point, c.code_point) << testing::PrintToString(bytes);
    EXPECT_EQ(d.length, c.length) << testing::PrintToString(bytes);
  }
}

TEST(Utf8DecodeFirst, IllFormedTakesOneByte) {
  const std::string_view cases[] = {
      "\x80",              // continuation byte first
      "\xBF",              //
      "\xC0\x80",          // overlong forms
      "\xC1\xBF",          //
      "\xE0\x9F\xBF",      //
      "\xF0\x8F\xBF\xBF",  //
      "\xED\xA0\x80",      // surrogates
      "\xED\xBF\xBF",      //
      "\xF4\x90\x80\x80",  // above U+10FFFF
      "\xF5\x80\x80\x80",  //
      "\xFF",              //
      "\xC2",              // truncated
      "\xE2\x82",          //
      "\xF0\x9F\x98",      //
      "\xC2\x41",          // interrupted
      "\xE2\x82\x41",      //
      "\xF0\x9F\x98\x41",  //
      "\xE2\xC2\xA0",      //
  };
  for (const std::string_view bytes : cases) {
    const Decoded d = DecodeFirst(bytes);
    EXPECT_EQ(d.code_point, kInvalidByte) << testing::PrintToString(std::string(bytes));
    EXPECT_EQ(d.length, 1u) << testing::PrintToString(std::string(bytes));
  }
}

// Splits `text` from the front into characters and invalid bytes.
std::vector<Decoded> splitFromFront(std::string_view text) {
  std::vector<Decoded> out;
  while (!text.empty()) {
    out.push_back(DecodeFirst(text));
    text.remove_prefix(out.back().length);
  }
  return out;
}

// Every string of up to five bytes from bytes that matter at the edges:
// decodeLast must name the same last piece as splitting from the front.
TEST(Utf8DecodeLast, AgreesWithDecodingFromTheFront) {
  const unsigned char alphabet[] = {0x41, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2,
                                    0xDF, 0xE0, 0xE1, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
  constexpr std::size_t kLetters = sizeof alphabet;
  std::size_t disagreements = 0;
  for (std::size_t length = 1; length <= 5; ++length) {
    std::vector<std::size_t> digits(length, 0);
    std::string text(length, '\0');
    while (true) {
      for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<char>(alphabet[digits[i]]);
      const Decoded expected = splitFromFront(text).back();
      const Decoded actual = decodeLast(text);
      if (actual.code_point != expected.code_point || actual.length != expected.length) {
        if (++disagreements <= 5) ADD_FAILURE() << testing::PrintToString(text);
      }
      std::size_t i = 0;
      while (i < length && ++digits[i] == kLetters) digits[i++] = 0;
      if (i == length) break;
    }
  }
  EXPECT_EQ(disagreements, 0u);
}

}  // namespace
}  // namespace vintrale::platform::utf8
