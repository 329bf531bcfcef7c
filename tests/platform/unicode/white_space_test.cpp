// Trimming over every code point at either end, and invalid UTF-8 at the
// ends.
#include "platform/unicode/white_space.hpp"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "platform/unicode/unicode.hpp"
#include "unicode_text.hpp"

namespace vintrale::platform {
namespace {

using test_support::cat;
using test_support::encode;
using test_support::hex;

TEST(TrimWhiteSpaceTest, EveryCodePointAtEitherEnd) {
  for (char32_t c = 0; c < 0x110000; ++c) {
    const std::string ch = encode(c);
    const bool trimmed = isWhiteSpace(c);
    const std::string before = cat({ch, "x"});
    const std::string after = cat({"x", ch});
    ASSERT_EQ(TrimWhiteSpace(before), trimmed ? "x" : before) << hex(c);
    ASSERT_EQ(TrimWhiteSpace(after), trimmed ? "x" : after) << hex(c);
  }
}

TEST(TrimWhiteSpaceTest, StopsAtTheFirstOtherCharacter) {
  struct Case {
    std::string_view text;
    std::string_view trimmed;
  };
  const Case cases[] = {
      {" \t\u3000a b\u00A0\r\n", "a b"},
      {"\u2028\u2029", ""},
      {"", ""},
      {" \u200B a \u200B ", "\u200B a \u200B"},
      {" \uFEFF a", "\uFEFF a"},
      {" \u180E", "\u180E"},
      // Invalid bytes are not white space, not even the bytes of one.
      {" \xA0 ", "\xA0"},
      {" \x85", "\x85"},
      {"\xC2 ", "\xC2"},
      {"\x80\x80\x80 ", "\x80\x80\x80"},
      {" \xE3\x80", "\xE3\x80"},
      {"a\xE3\x80\x80\x80", "a\xE3\x80\x80\x80"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TrimWhiteSpace(c.text), c.trimmed) << testing::PrintToString(std::string(c.text));
  }
}

}  // namespace
}  // namespace vintrale::platform
