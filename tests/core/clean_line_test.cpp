// Filtering on its own, over every code point, and the way
// invalid UTF-8 passes through it; then trimming and filtering together.
#include "core/clean_line.hpp"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "platform/unicode/unicode.hpp"
#include "unicode_text.hpp"

namespace vintrale::core {
namespace {

using platform::IsPrintable;
using test_support::cat;
using test_support::encode;
using test_support::hex;

constexpr std::string_view kFFFD = "\xEF\xBF\xBD";

std::string filtered(std::string_view text) {
  // The returned view may point into scratch, which dies with this call, so the result is copied
  // out.
  std::string scratch;
  return std::string(removeUnprintable(text, scratch));
}

TEST(RemoveUnprintableTest, EveryCodePointKeptExactlyWhenPrintable) {
  for (char32_t c = 0; c < 0x110000; ++c) {
    const std::string text = cat({"a", encode(c), "b"});
    std::string expected = "a";
    // Surrogates have no valid UTF-8 form: the three bytes for U+D800, ED A0 80, each become a
    // replacement instead of being dropped.
    if (c >= 0xD800 && c <= 0xDFFF) {
      for (int i = 0; i < 3; ++i) expected += kFFFD;
    } else if (IsPrintable(c)) {
      expected += encode(c);
    }
    expected += "b";
    ASSERT_EQ(filtered(text), expected) << hex(c);
  }
}

TEST(RemoveUnprintableTest, EachInvalidByteBecomesOneReplacement) {
  struct Case {
    std::string_view text;
    int replacements;
  };
  // Overlong forms (C0 80), surrogates (ED A0 80), values above U+10FFFF (F4 90 80 80) and cut-off
  // sequences (E2 82) give one replacement per byte, not per sequence.
  const Case cases[] = {
      {"\x80", 1},
      {"\xC0\x80", 2},
      {"\xC1\xBF", 2},
      {"\xE0\x80\x80", 3},
      {"\xE0\x9F\xBF", 3},
      {"\xED\xA0\x80", 3},
      {"\xF0\x80\x80\x80", 4},
      {"\xF4\x90\x80\x80", 4},
      {"\xF5\x80\x80\x80", 4},
      {"\xFE\xFF", 2},
      {"\xC2", 1},
      {"\xE2\x82", 2},
      {"\xF0\x9F\x98", 3},
  };
  for (const Case& c : cases) {
    std::string expected = "x";
    for (int i = 0; i < c.replacements; ++i) expected += kFFFD;
    expected += "y";
    EXPECT_EQ(filtered(cat({"x", c.text, "y"})), expected)
        << testing::PrintToString(std::string(c.text));
  }
  // A broken sequence does not swallow the character after it.
  EXPECT_EQ(filtered("\xE2\x82\x41"), cat({kFFFD, kFFFD, "A"}));
  // C3 cannot continue E2, so E2 alone is replaced and C3 starts a new, valid character.
  EXPECT_EQ(filtered("\xE2\xC3\xA4"), cat({kFFFD, "\xC3\xA4"}));
}

TEST(RemoveUnprintableTest, ReturnsTheInputWhenNothingChanges) {
  std::string scratch = "old";
  const std::string_view text = "http://host/\xC3\xA4 b";
  // Equal pointers show that the view is the input itself, not a copy in scratch.
  EXPECT_EQ(removeUnprintable(text, scratch).data(), text.data());
  // Otherwise the scratch buffer is overwritten, not appended to.
  EXPECT_EQ(removeUnprintable("a\tb", scratch), "ab");
  EXPECT_EQ(removeUnprintable("c\td", scratch), "cd");
}

// Trimming runs before filtering, once.
TEST(CleanLineTest, WhiteSpaceBehindAnUnprintableEndStays) {
  std::string scratch;
  // The explicit length 5 keeps the NUL in the view; it stops the trim at the end, and the filter
  // then removes it, leaving the space.
  EXPECT_EQ(cleanLine(std::string_view("\t a \0", 5), scratch), "a ");
  // U+200B is not white space, so it shields the space after it from the trim.
  EXPECT_EQ(cleanLine("\u200B a\u00A0b \r", scratch), " ab");
  EXPECT_EQ(cleanLine("\xFF a ", scratch), cat({kFFFD, " a"}));
}

}  // namespace
}  // namespace vintrale::core
