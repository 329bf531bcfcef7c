// Trimming and filtering on their own, over every code point, and the way
// invalid UTF-8 passes through them.
#include "core/clean_line.hpp"

#include <initializer_list>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "platform/unicode/unicode.hpp"

namespace vintrale::core {
namespace {

using platform::IsPrintable;
using platform::IsWhiteSpace;

// UTF-8 of any value below U+110000, surrogates included (as the three
// bytes a naive encoder writes, which are ill-formed).
std::string encode(char32_t c) {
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

std::string hex(char32_t c) { return testing::PrintToString(static_cast<unsigned>(c)); }

constexpr std::string_view kFFFD = "\xEF\xBF\xBD";

// Joins pieces; spares g++ 12 its false -Wrestrict alarm on "a" + string.
std::string cat(std::initializer_list<std::string_view> pieces) {
  std::string out;
  for (std::string_view p : pieces) out.append(p);
  return out;
}

std::string filtered(std::string_view text) {
  std::string scratch;
  return std::string(removeUnprintable(text, scratch));
}

TEST(RemoveUnprintableTest, EveryCodePointKeptExactlyWhenPrintable) {
  for (char32_t c = 0; c < 0x110000; ++c) {
    const std::string text = cat({"a", encode(c), "b"});
    std::string expected = "a";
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
  EXPECT_EQ(filtered("\xE2\xC3\xA4"), cat({kFFFD, "\xC3\xA4"}));
}

TEST(RemoveUnprintableTest, ReturnsTheInputWhenNothingChanges) {
  std::string scratch = "old";
  const std::string_view text = "http://host/\xC3\xA4 b";
  EXPECT_EQ(removeUnprintable(text, scratch).data(), text.data());
  // Otherwise the scratch buffer is overwritten, not appended to.
  EXPECT_EQ(removeUnprintable("a\tb", scratch), "ab");
  EXPECT_EQ(removeUnprintable("c\td", scratch), "cd");
}

TEST(TrimWhiteSpaceTest, EveryCodePointAtEitherEnd) {
  for (char32_t c = 0; c < 0x110000; ++c) {
    const std::string ch = encode(c);
    const bool trimmed = IsWhiteSpace(c);
    const std::string before = cat({ch, "x"});
    const std::string after = cat({"x", ch});
    ASSERT_EQ(trimWhiteSpace(before), trimmed ? "x" : before) << hex(c);
    ASSERT_EQ(trimWhiteSpace(after), trimmed ? "x" : after) << hex(c);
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
    EXPECT_EQ(trimWhiteSpace(c.text), c.trimmed) << testing::PrintToString(std::string(c.text));
  }
}

// Trimming runs before filtering, once.
TEST(CleanLineTest, WhiteSpaceBehindAnUnprintableEndStays) {
  std::string scratch;
  EXPECT_EQ(cleanLine(std::string_view("\t a \0", 5), scratch), "a ");
  EXPECT_EQ(cleanLine("\u200B a\u00A0b \r", scratch), " ab");
  EXPECT_EQ(cleanLine("\xFF a ", scratch), cat({kFFFD, " a"}));
}

}  // namespace
}  // namespace vintrale::core
