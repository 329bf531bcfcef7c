// ExtractURLsFromString end to end: splitting, trimming, filtering and the
// link test together, and what the list holds afterwards.
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/clean_line.hpp"
#include "core/core.hpp"
#include "core/link_test.hpp"
#include "random_links.hpp"

namespace vintrale::core {
namespace {

using Links = std::vector<std::string>;
using namespace std::string_literals;

Links extract(std::string_view text) { return ExtractURLsFromString(text).ToVector(); }

struct Case {
  std::string name;
  std::string text;
  Links links;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ExtractTest : public ::testing::TestWithParam<Case> {};

// A long link to follow each case, so that the case's lines are judged with
// text after them, as they are in a long hand-off (where plain lines take
// a shortcut), as well as at the very end.
const std::string kFiller = "http://filler.example/" + std::string(80, 'f');

TEST_P(ExtractTest, GivesTheCleanedLinks) {
  const Case& c = GetParam();
  EXPECT_EQ(extract(c.text), c.links) << "text: " << c.text;
  Links more = c.links;
  more.push_back(kFiller);
  EXPECT_EQ(extract(c.text + "\n" + kFiller), more) << "text: " << c.text;
}

// One-line texts: each is kept exactly as it stands, or dropped.
INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, ExtractTest,
    ::testing::Values(Case{"SpaceInPath", "http://host/a b", {"http://host/a b"}},
                      Case{"SpaceInHost", "http://ho st/", {}},
                      Case{"CapitalsKept", "HTTP://HOST", {"HTTP://HOST"}},
                      Case{"Port", "ftp://host:21/x", {"ftp://host:21/x"}},
                      Case{"PortNotDigits", "http://host:port/", {}},
                      Case{"EmptyPort", "http://host:/", {"http://host:/"}},
                      Case{"PortAboveRange", "http://host:99999/", {"http://host:99999/"}},
                      Case{"BracketsAndPort", "http://[::1]:80/", {"http://[::1]:80/"}},
                      Case{"BracketUnclosed", "http://[::1/", {}},
                      Case{"MagnetNoAuthority", "magnet:?xt=urn:x", {}},
                      Case{"MailtoNoAuthority", "mailto:x", {}},
                      Case{"OneSlash", "http:/path", {}},
                      Case{"EmptyHost", "http:///path", {}},
                      Case{"NoSchemeSlashes", "//host/path", {}},
                      Case{"NoScheme", "host/path", {}},
                      Case{"Userinfo", "http://user@host/", {"http://user@host/"}},
                      Case{"SpaceInUserinfo", "http://us er@host/", {}},
                      Case{"BadEscapeInPath", "http://host/100%", {}},
                      Case{"BadEscapeInQuery", "http://host/?a=100%", {"http://host/?a=100%"}},
                      Case{"BadEscapeInFragment", "http://host/#100%", {}},
                      Case{"EscapedSpaceInHost", "http://a%20b/", {}},
                      Case{"EscapedPercentInHost", "http://a%25b/", {"http://a%25b/"}},
                      Case{"HostIsPort", "http://:80/", {"http://:80/"}},
                      Case{"AtInFragment", "http://a#b@host/", {"http://a#b@host/"}},
                      Case{"EscapesKeptAsWritten", "http://h/%7e%7E?%zz",
                           {"http://h/%7e%7E?%zz"}}),
    [](const auto& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    Splitting, ExtractTest,
    ::testing::Values(
        Case{"Empty", "", {}},
        Case{"OnlyLineFeeds", "\n\n\n", {}},
        Case{"CrLfWithFinalCrLf", "http://a/\r\nhttp://b/\r\n", {"http://a/", "http://b/"}},
        Case{"LfOnly", "http://a/\nhttp://b/", {"http://a/", "http://b/"}},
        Case{"OrderKept", "http://b/\nnot a link\nhttp://a/\n", {"http://b/", "http://a/"}},
        Case{"DuplicatesKept", "http://a/\nhttp://a/\n", {"http://a/", "http://a/"}},
        // A CR does not split: the pieces are judged as one text.
        Case{"CrOnlyJoinsIntoPath", "http://a/\rhttp://b/", {"http://a/http://b/"}},
        Case{"CrOnlyJoinsIntoHost", "http://a\rhttp://b", {"http://ahttp://b"}},
        Case{"CrOnlyJoinsLinkToNonLink", "mailto:x\rhttp://b/", {}},
        Case{"U2028DoesNotSplit", "http://a/\u2028http://b/", {"http://a/http://b/"}},
        Case{"NelDoesNotSplit", "http://a/\u0085http://b/", {"http://a/http://b/"}},
        Case{"CrCrLf", "http://a/\r\r\nhttp://b/", {"http://a/", "http://b/"}},
        Case{"LfCr", "http://a/\n\rhttp://b/", {"http://a/", "http://b/"}}),
    [](const auto& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    Trimming, ExtractTest,
    ::testing::Values(
        Case{"Spaces", "  http://a/b  ", {"http://a/b"}},
        Case{"AsciiWhiteSpace", "\t\v\f\r http://a/ \t\v\f\r", {"http://a/"}},
        Case{"UnicodeWhiteSpace",
             "\u0085\u00A0\u1680\u2000\u200A\u2028\u2029\u202F\u205F\u3000http://a/"
             "\u3000\u205F\u202F\u2029\u2028\u200A\u2000\u1680\u00A0\u0085",
             {"http://a/"}},
        // Not White_Space: they stop the trim, then the filter removes them.
        Case{"BomInFront", "\uFEFFhttp://a/", {"http://a/"}},
        Case{"BomThenSpace", "\uFEFF http://a/", {}},
        Case{"ZeroWidthSpaceThenSpace", "\u200B http://a/", {}},
        Case{"MongolianVowelSeparatorThenSpace", "\u180E http://a/", {}},
        Case{"NulThenSpace", "\0 http://a/"s, {}},
        Case{"SpaceThenNulInPath", "http://a/b \0\0"s, {"http://a/b "}},
        Case{"SpaceThenNulInHost", "http://host \0\0"s, {}},
        Case{"SpaceThenZeroWidthSpaceInPath", "http://a/b \u200B", {"http://a/b "}},
        Case{"SpaceThenZeroWidthSpaceInHost", "http://host \u200B", {}},
        // An invalid byte stops the trim and stays, as U+FFFD.
        Case{"SpaceThenInvalidByte", "http://a/b \xFF", {"http://a/b \uFFFD"}},
        // A lone byte 0x85 or 0xA0 is not NEL or NBSP but an invalid byte.
        Case{"RawByte85", "http://a/\x85", {"http://a/\uFFFD"}},
        Case{"RawByteA0BeforeScheme", "\xA0http://a/", {}},
        Case{"OnlyWhiteSpace", " \u3000\t", {}}),
    [](const auto& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    Filtering, ExtractTest,
    ::testing::Values(
        Case{"TabInPath", "http://a/b\tc", {"http://a/bc"}},
        Case{"CrInPath", "http://a/b\rc", {"http://a/bc"}},
        Case{"NbspInPath", "http://a/b\u00A0c", {"http://a/bc"}},
        Case{"ZeroWidthSpaceInPath", "http://a/b\u200Bc", {"http://a/bc"}},
        Case{"TabInHost", "http://ho\tst/", {"http://host/"}},
        Case{"NbspInScheme", "ht\u00A0tp://host/", {"http://host/"}},
        Case{"SoftHyphenAndDel", "http://a/b\u00AD\x7F" "c", {"http://a/bc"}},
        Case{"IdeographicSpaceInHost", "http://ho\u3000st/", {"http://host/"}},
        Case{"PrivateUseAndUnassigned", "http://a/\uE000\U0010FFFD\u0378", {"http://a/"}},
        Case{"LatinOneKept", "http://a/\u00A1\u00AC\u00AE\u00FF", {"http://a/\u00A1\u00AC\u00AE\u00FF"}},
        Case{"NonAsciiKept", "http://b\u00FCcher.example/\u4E2D\U0001F600",
             {"http://b\u00FCcher.example/\u4E2D\U0001F600"}},
        Case{"WellFormedReplacementKept", "http://a/\uFFFD", {"http://a/\uFFFD"}},
        Case{"InvalidByteInHost", "http://h\xFFst/", {"http://h\uFFFDst/"}},
        Case{"InvalidBytesInPath", "http://h/\xC0\xAF\xED\xA0\x80",
             {"http://h/\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"}},
        Case{"InvalidByteBeforeScheme", "\xFFhttp://h/", {}},
        Case{"TruncatedAtEnd", "http://h/\xE2\x82", {"http://h/\uFFFD\uFFFD"}},
        Case{"UnprintableOnlyLine", "\x01\x02\u200B", {}}),
    [](const auto& info) { return info.param.name; });

TEST(ExtractListTest, TextHoldsEachLinkWithItsLineFeed) {
  const LinkList links = ExtractURLsFromString("x\nhttp://a/ \r\n\thttp://b/\n");
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links.text(), "http://a/\nhttp://b/\n");
  EXPECT_EQ(links[1], "http://b/");
}

// A stray byte anywhere in a line must be found whatever its position
// relative to the eight-byte blocks the scan reads, at the text's end too.
TEST(ExtractListTest, StrayByteAtEveryPosition) {
  const std::string link = "http://example.com/some/longer/path%20x";
  for (const std::string_view stray : {"\t", "\x7F", "\x01", "\u200B", "\u00AD"}) {
    for (std::size_t i = 1; i < link.size(); ++i) {
      std::string text = link;
      text.insert(i, stray);
      for (const std::string_view end : {"", "\n", "\r\n"}) {
        EXPECT_EQ(extract(text + std::string(end)), Links{link}) << "at " << i;
      }
    }
  }
}

// Likewise a line end, wherever it falls.
TEST(ExtractListTest, LineEndAtEveryPosition) {
  for (std::size_t n = 0; n < 24; ++n) {
    const std::string first = "http://a/" + std::string(n, 'x');
    for (const std::string_view end : {"\n", "\r\n", " \r\n", "\r\r\n"}) {
      EXPECT_EQ(extract(first + std::string(end) + "http://b/"), (Links{first, "http://b/"}))
          << "length " << first.size();
    }
  }
}

// The whole extraction against the plainest reading of its definition.
TEST(ExtractListTest, AgreesWithLineByLineReference) {
  testing_support::RandomLinks random(99);
  for (int round = 0; round < 20; ++round) {
    std::string text = random.Text(500);
    if (round % 2) text += random.Line();  // no line end at the very end
    Links expected;
    std::string scratch;
    for (std::size_t start = 0;;) {
      const std::size_t newline = text.find('\n', start);
      const std::string_view cleaned =
          cleanLine(std::string_view(text).substr(start, newline - start), scratch);
      if (link_test_detail::isAbsoluteLinkBytewise(cleaned)) expected.emplace_back(cleaned);
      if (newline == std::string::npos) break;
      start = newline + 1;
    }
    ASSERT_EQ(extract(text), expected) << "round " << round;
  }
}

TEST(ExtractListTest, LongLines) {
  const std::string path(100000, 'p');
  const std::string text = "http://a/" + path + "\r\n" + "http://b/" + path + "\t%";
  EXPECT_EQ(extract(text), (Links{"http://a/" + path}));
}

}  // namespace
}  // namespace vintrale::core
