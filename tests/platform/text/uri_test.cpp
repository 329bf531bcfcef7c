// Percent escapes at the edges that the form, the router and the link test
// all rely on: digits of either case, an escape cut short by the end, and
// bytes next to the hexadecimal ranges. Then the URI's character sets over
// every byte.
#include "platform/text/uri.hpp"

#include <cstddef>
#include <string_view>

#include <gtest/gtest.h>

namespace vintrale::platform {
namespace {

using namespace std::string_view_literals;

TEST(UriTest, EscapesAndWhatTheyDecodeTo) {
  struct Case {
    std::string_view text;
    std::string_view decoded;
  };
  const Case cases[] = {
      {"%41%62", "Ab"},
      {"%2f%2F", "//"},
      {"%00%FF", "\x00\xFF"sv},
      {"%", "%"},    // cut short
      {"%4", "%4"},  // cut short by one digit
      {"a%4", "a%4"},
      {"%4G%G4", "%4G%G4"},              // 'G' is no digit
      {"%/0%:0%@0%`0", "%/0%:0%@0%`0"},  // the bytes around the digit ranges
      {"%%41", "%A"},                    // the first '%' starts no escape, the second does
      {"+", "+"},                        // a plus is no escape here
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PercentDecoded(c.text), c.decoded) << c.text;
  }
}

TEST(UriTest, EscapeNeedsBothDigitsInsideTheText) {
  constexpr std::string_view text = "x%4142";
  EXPECT_TRUE(IsEscapeAt(text, 1));
  EXPECT_EQ(EscapedByte(text, 1), 'A');
  EXPECT_FALSE(IsEscapeAt(text.substr(0, 3), 1));
  EXPECT_FALSE(IsEscapeAt(text, 0));
}

// The check goes from one '%' to the next, past the two digits of each
// escape: a '%' right after an escape, a '%' that is itself a "digit" of the
// one before, and an escape cut short by the end must all be seen.
TEST(UriTest, EscapesWellFormed) {
  struct Case {
    std::string_view text;
    bool well_formed;
  };
  // clang-format off
  const Case cases[] = {
      {"", true},
      {"plain/text", true},
      {"%41%2f", true},
      {"a%41b%4Fc", true},
      {"%2525", true},   // an escaped '%' followed by digits
      {"%41%", false},   // the second cut short
      {"%41%4", false},  // by one digit
      {"%", false},
      {"%%41", false},   // the first '%' starts no escape
      {"%4%41", false},  // a '%' in place of a digit
      {"%41%%", false},
      {"%4G", false},
      {"x%g1", false},
  };
  // clang-format on
  for (const Case& c : cases) {
    EXPECT_EQ(EscapesWellFormed(c.text), c.well_formed) << c.text;
  }
  // Only the bytes of the view count, not what lies after it.
  constexpr std::string_view kText = "a%41";
  EXPECT_FALSE(EscapesWellFormed(kText.substr(0, 3)));
}

TEST(UriTest, SchemeCharacters) {
  for (unsigned b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const bool letter = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
    const bool later = letter || (b >= '0' && b <= '9') || c == '+' || c == '-' || c == '.';
    EXPECT_EQ(IsSchemeChar(c, true), letter) << b;
    EXPECT_EQ(IsSchemeChar(c, false), later) << b;
  }
}

// The two sets after RFC 3986's lists, over every byte: NUL and the bytes
// from 0x80 up (negative as char) are in neither, and no byte is in both.
TEST(UriTest, UnreservedCharactersAndSubDelimiters) {
  constexpr std::string_view kUnreservedSigns = "-._~";
  constexpr std::string_view kSubDelimiters = "!$&'()*+,;=";
  for (unsigned b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const bool alphanumeric =
        (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9');
    const bool unreserved = alphanumeric || kUnreservedSigns.find(c) != std::string_view::npos;
    const bool sub_delimiter = kSubDelimiters.find(c) != std::string_view::npos;
    EXPECT_EQ(IsUnreservedChar(c), unreserved) << b;
    EXPECT_EQ(IsSubDelimiter(c), sub_delimiter) << b;
  }
}

}  // namespace
}  // namespace vintrale::platform
