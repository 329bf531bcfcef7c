// The UTF-16 that a Windows console is given: characters above U+FFFF as
// surrogate pairs, one U+FFFD for each byte outside well-formed UTF-8. The
// expected texts are the compiler's own UTF-16 literals.
#include "platform/unicode/utf16.hpp"

#include <cstdio>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace vintrale::platform {
namespace {

using namespace std::string_view_literals;

// Starts from an empty string, because appendUTF16 adds to its output instead of replacing it.
std::u16string ToUtf16(std::string_view text) {
  std::u16string out;
  appendUTF16(text, out);
  return out;
}

// Code units as hex, so that a failure shows what came out.
std::string Units(std::u16string_view text) {
  // Each unit takes four digits and a space, which with the final zero is six bytes of the eight.
  // U+1F600 shows as "D83D DE00 ". The width is fixed, so two texts look alike here only if their
  // units are equal.
  std::string shown;
  for (char16_t unit : text) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "%04X ", static_cast<unsigned>(unit));
    shown += buffer;
  }
  return shown;
}

// The views point at string literals. A text with a zero byte needs the sv suffix, as a plain
// literal would be cut at the first zero.
struct Case {
  const char* what;
  std::string_view utf8;
  std::u16string_view utf16;
};

// The rows sit on both sides of each change of form: around the surrogate gap, where BMP units end
// and pairs begin, and at the last code point.
TEST(AppendUtf16, WellFormedTextKeepsEveryCharacter) {
  const Case cases[] = {
      {"empty", "", u""},
      {"ASCII with a line feed", "http://a.test/x\n", u"http://a.test/x\n"},
      {"a zero byte", "a\0b"sv, u"a\0b"sv},
      {"accented Latin", "http://caf\xC3\xA9.test/\xC3\xBC\xC3\x9F",
       u"http://caf\u00E9.test/\u00FC\u00DF"},
      {"Cyrillic", "http://\xD0\xBF\xD1\x80\xD0\xB8\xD0\xBC\xD0\xB5\xD1\x80.test/",
       u"http://\u043F\u0440\u0438\u043C\u0435\u0440.test/"},
      {"CJK", "http://\xE4\xBE\x8B\xE3\x81\x88.test/", u"http://\u4F8B\u3048.test/"},
      {"last before the surrogates", "\xED\x9F\xBF", u"\uD7FF"},
      {"first after the surrogates", "\xEE\x80\x80", u"\uE000"},
      {"a well-formed U+FFFD", "\xEF\xBF\xBD", u"\uFFFD"},
      {"last of the BMP", "\xEF\xBF\xBF", u"\uFFFF"},
      {"first above the BMP", "\xF0\x90\x80\x80", u"\U00010000"},
      {"emoji", "http://a.test/\xF0\x9F\x98\x80!", u"http://a.test/\U0001F600!"},
      {"CJK extension B", "\xF0\xA0\x80\x8B", u"\U0002000B"},
      {"last code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Units(ToUtf16(c.utf8)), Units(c.utf16)) << c.what;
  }
}

// The count goes by bytes, not by broken sequences: a truncated "\xF0\x9F\x98" gives three
// replacements, not one. Decoding resumes at the very next byte, so a valid character after a
// broken sequence survives.
TEST(AppendUtf16, EachInvalidByteBecomesOneReplacement) {
  const Case cases[] = {
      {"lone continuation byte", "a\x80z", u"a\uFFFDz"},
      {"byte that never occurs", "\xFF", u"\uFFFD"},
      {"overlong slash", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"overlong three-byte form", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"truncated euro sign at the end", "x\xE2\x82", u"x\uFFFD\uFFFD"},
      {"truncated emoji before ASCII", "\xF0\x9F\x98!", u"\uFFFD\uFFFD\uFFFD!"},
      {"truncated sequence before a character", "\xE2\x82\xD0\xB6", u"\uFFFD\uFFFD\u0436"},
      {"stray byte after a character", "\xE2\x82\xAC\x80", u"\u20AC\uFFFD"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Units(ToUtf16(c.utf8)), Units(c.utf16)) << c.what;
  }
}

// The prefix holds a surrogate pair, so an append that overwrote or re-read earlier units would
// show.
TEST(AppendUtf16, KeepsWhatTheOutputHeld) {
  std::u16string out = u"\U0001F600 ";
  appendUTF16("\xD0\xB6\n", out);
  appendUTF16("\xFF", out);
  EXPECT_EQ(Units(out), Units(u"\U0001F600 \u0436\n\uFFFD"));
}

// Every scalar value, encoded by hand, comes back whole from its UTF-16
// form: one unit in the BMP, a high then a low surrogate above it.
TEST(AppendUtf16, EveryScalarValueRoundTrips) {
  std::string utf8;
  std::u16string utf16;
  int failures = 0;
  for (char32_t c = 0; c <= 0x10FFFF && failures < 10; ++c) {
    // Surrogates are no scalar values and have no well-formed UTF-8, so the loop jumps from U+D7FF
    // to U+E000.
    if (c == 0xD800) c = 0xE000;
    utf8.clear();
    if (c < 0x80) {
      utf8 += static_cast<char>(c);
    } else if (c < 0x800) {
      // U+0436 gives 0xC0 | 0x10 and 0x80 | 0x36, the bytes D0 B6.
      utf8 += static_cast<char>(0xC0 | (c >> 6));
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      // U+20AC becomes E2 82 AC: the top four bits, then six and six.
      utf8 += static_cast<char>(0xE0 | (c >> 12));
      utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      // U+1F600 becomes F0 9F 98 80: three bits in the first byte, then three groups of six.
      utf8 += static_cast<char>(0xF0 | (c >> 18));
      utf8 += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    }
    utf16.clear();
    appendUTF16(utf8, utf16);
    // No code point has this value, so output of any other shape, such as a lone surrogate or
    // three units, counts as a mismatch.
    char32_t back = 0xFFFFFFFF;
    if (utf16.size() == 1 && (utf16[0] < 0xD800 || utf16[0] > 0xDFFF)) {
      back = utf16[0];
    } else if (utf16.size() == 2 && utf16[0] >= 0xD800 && utf16[0] <= 0xDBFF &&
               utf16[1] >= 0xDC00 && utf16[1] <= 0xDFFF) {
      // For D83D DE00 the high half gives 0x3D << 10 = 0xF400 and the low half 0x200; with 0x10000
      // added that is 0x1F600.
      back = 0x10000 + ((char32_t{utf16[0]} - 0xD800) << 10) + (char32_t{utf16[1]} - 0xDC00);
    }
    if (back != c) {
      // The loop ends at ten failures, so a broken encoder does not report over a million lines.
      ++failures;
      ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(c) << " gave " << Units(utf16);
    }
  }
}

}  // namespace
}  // namespace vintrale::platform
