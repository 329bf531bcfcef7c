// isFormURLEncoded: the type and its case, the white space around it, and
// the parameters after it, quoted values included.
#include "platform/http/protocol/media_type.hpp"

#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "platform/unicode/unicode.hpp"
#include "unicode_text.hpp"

namespace vintrale::http {
namespace {

using namespace std::string_view_literals;

struct MediaTypeCase {
  std::optional<std::string_view> content_type;
  bool is_form;
};

void PrintTo(const MediaTypeCase& c, std::ostream* os) {
  if (!c.content_type) {
    *os << "(no Content-Type)";
  } else {
    *os << testing::PrintToString(std::string(*c.content_type));
  }
}

class IsFormURLEncodedTest : public testing::TestWithParam<MediaTypeCase> {};

TEST_P(IsFormURLEncodedTest, Classifies) {
  EXPECT_EQ(isFormURLEncoded(GetParam().content_type), GetParam().is_form);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(TypeAndCase, IsFormURLEncodedTest, testing::Values(
    MediaTypeCase{std::nullopt, false},
    MediaTypeCase{"", false},
    MediaTypeCase{"application/x-www-form-urlencoded", true},
    MediaTypeCase{"APPLICATION/X-WWW-FORM-URLENCODED", true},
    MediaTypeCase{"Application/X-WWW-Form-URLEncoded; charset=UTF-8", true},
    MediaTypeCase{"multipart/form-data; boundary=x", false},
    MediaTypeCase{"text/plain", false},
    MediaTypeCase{"application/octet-stream", false},
    // Near misses and malformed types.
    MediaTypeCase{"application/x-www-form-urlencode", false},
    MediaTypeCase{"application/x-www-form-urlencodedx", false},
    MediaTypeCase{"x-www-form-urlencoded", false},
    MediaTypeCase{"application/x-www-form-urlencoded/x", false},
    MediaTypeCase{"application /x-www-form-urlencoded", false},
    MediaTypeCase{"application/x-www-form-urlencoded, text/plain", false},
    MediaTypeCase{"application/x-www-form-urlencoded\0"sv, false},
    MediaTypeCase{"; charset=utf-8", false},
    MediaTypeCase{"   ", false},
    // Only ASCII letters fold: U+0130 is not an 'I'.
    MediaTypeCase{"appl\xC4\xB0" "cation/x-www-form-urlencoded", false}));
// clang-format on

// clang-format off
INSTANTIATE_TEST_SUITE_P(WhiteSpace, IsFormURLEncodedTest, testing::Values(
    MediaTypeCase{"  application/x-www-form-urlencoded  ;charset=utf-8", true},
    MediaTypeCase{"\t\r\n\v\fapplication/x-www-form-urlencoded\t", true},
    // U+00A0 and U+0085 (two bytes), U+3000, U+2028, U+1680, U+200A, U+205F
    // (three bytes): Unicode white space, on either side.
    MediaTypeCase{"\xC2\xA0\xC2\x85" "application/x-www-form-urlencoded\xC2\xA0", true},
    MediaTypeCase{"\xE3\x80\x80" "application/x-www-form-urlencoded\xE2\x80\xA8; charset=a", true},
    MediaTypeCase{"\xE1\x9A\x80\xE2\x80\x8A" "application/x-www-form-urlencoded\xE2\x81\x9F", true},
    // U+200B ZERO WIDTH SPACE and U+00A1 are not white space.
    MediaTypeCase{"\xE2\x80\x8B" "application/x-www-form-urlencoded", false},
    MediaTypeCase{"application/x-www-form-urlencoded\xC2\xA1", false},
    // A lone lead byte, a bare continuation byte and an overlong space
    // (C0 A0) are not white space either.
    MediaTypeCase{"\xC2" "application/x-www-form-urlencoded", false},
    MediaTypeCase{"application/x-www-form-urlencoded\xA0", false},
    MediaTypeCase{"\xC0\xA0" "application/x-www-form-urlencoded", false},
    // White space around ';' and '=' of a parameter.
    MediaTypeCase{"application/x-www-form-urlencoded\xC2\xA0;\xC2\xA0" "a\t=\t1", true},
    MediaTypeCase{"application/x-www-form-urlencoded ; a = 1 ; A = 2", false}));
// clang-format on

// clang-format off
INSTANTIATE_TEST_SUITE_P(Parameters, IsFormURLEncodedTest, testing::Values(
    MediaTypeCase{"application/x-www-form-urlencoded;", true},
    MediaTypeCase{"application/x-www-form-urlencoded ;  ", true},
    MediaTypeCase{"application/x-www-form-urlencoded; charset=utf-8;", true},
    MediaTypeCase{"application/x-www-form-urlencoded; charset", true},
    MediaTypeCase{"application/x-www-form-urlencoded; charset=", true},
    MediaTypeCase{"application/x-www-form-urlencoded; =utf-8", true},
    MediaTypeCase{"application/x-www-form-urlencoded;;", true},
    // Duplicate names, even with equal values, in any case.
    MediaTypeCase{"application/x-www-form-urlencoded; charset=utf-8; charset=utf-8", false},
    MediaTypeCase{"application/x-www-form-urlencoded; a=1; A=2", false},
    MediaTypeCase{"application/x-www-form-urlencoded;a=1;b=2;c=3;b=4", false},
    MediaTypeCase{"application/x-www-form-urlencoded; a=1; b=2", true},
    // The walk stops at the first malformed parameter: later duplicates are
    // never seen, earlier ones still count.
    MediaTypeCase{"application/x-www-form-urlencoded; charset; a=1; a=2", true},
    MediaTypeCase{"application/x-www-form-urlencoded;;a=1;a=2", true},
    MediaTypeCase{"application/x-www-form-urlencoded; a=1 b=2; a=3", true},
    MediaTypeCase{"application/x-www-form-urlencoded; a=; a=1", true},
    MediaTypeCase{"application/x-www-form-urlencoded; a=1; a=2; b", false},
    MediaTypeCase{"application/x-www-form-urlencoded; a=1; a=2; c=\"open", false},
    // '*' is a token character: "title*" and "title" are different names,
    // and extended names clash with themselves like any other.
    MediaTypeCase{"application/x-www-form-urlencoded; title*=utf-8''x; title=y", true},
    MediaTypeCase{"application/x-www-form-urlencoded; title*0=a; title*1=b", true},
    MediaTypeCase{"application/x-www-form-urlencoded; title*0=a; TITLE*0=b", false}));
// clang-format on

// clang-format off
INSTANTIATE_TEST_SUITE_P(QuotedValues, IsFormURLEncodedTest, testing::Values(
    // A ';' inside quotes does not end the parameter, so the second "a"
    // below is a real duplicate, and the one inside quotes is not.
    MediaTypeCase{"application/x-www-form-urlencoded; a=\"x;y\"; a=1", false},
    MediaTypeCase{"application/x-www-form-urlencoded; a=\"x; a=1\"", true},
    // An escaped quote does not close the string...
    MediaTypeCase{"application/x-www-form-urlencoded; a=\"x\\\"; a=1\"", true},
    MediaTypeCase{"application/x-www-form-urlencoded; a=\"x\\\"; a=1\"; a=2", false},
    // ...and a backslash before an ordinary character is itself ordinary.
    MediaTypeCase{"application/x-www-form-urlencoded; a=\"x\\y\"; a=1", false},
    MediaTypeCase{"application/x-www-form-urlencoded; a=\"x\\\\\"; a=1", false},
    MediaTypeCase{"application/x-www-form-urlencoded; a=\"x\\\r\"; a=1", true},
    MediaTypeCase{"application/x-www-form-urlencoded; a=\"\"; a=1", false},
    // No closing quote, or a CR or LF inside: malformed, the walk stops.
    MediaTypeCase{"application/x-www-form-urlencoded; a=\"x; a=1", true},
    MediaTypeCase{"application/x-www-form-urlencoded; a=\"x\\\"; a=1", true},
    MediaTypeCase{"application/x-www-form-urlencoded; a=\"x\ry\"; a=1", true},
    MediaTypeCase{"application/x-www-form-urlencoded; a=\"x\ny\"; a=1", true}));
// clang-format on

// Every character around the type, on either side: exactly the White_Space
// ones are trimmed.
TEST(IsFormURLEncodedWhiteSpaceTest, TrimsExactlyWhiteSpaceOnBothSides) {
  int trimmed = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string around = test_support::encode(c);
    bool before = isFormURLEncoded(around + "application/x-www-form-urlencoded");
    bool after = isFormURLEncoded("application/x-www-form-urlencoded" + around + "; a=1");
    ASSERT_EQ(before, platform::isWhiteSpace(c)) << "U+" << std::hex << static_cast<int>(c);
    // A ';' there ends the type instead.
    if (c != ';') {
      ASSERT_EQ(after, before) << "U+" << std::hex << static_cast<int>(c);
    }
    trimmed += before;
  }
  EXPECT_EQ(trimmed, 25);
}

}  // namespace
}  // namespace vintrale::http
