// ExtractURLsFromString end to end: splitting, trimming, filtering and the
// link test together, and what the list holds afterwards.
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/absolute_link_internal.hpp"
#include "core/clean_line.hpp"
#include "core/core.hpp"
#include "core/link_list_internal.hpp"
#include "random_links.hpp"

namespace vintrale::core {
namespace {

using Links = std::vector<std::string>;
using namespace std::string_literals;

Links extract(std::string_view text) { return linksOf(ExtractURLsFromString(text)); }

struct Case {
  std::string name;
  std::string text;
  Links links;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::string caseName(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }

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
const Case kWorkedExamples[] = {
    {"SpaceInPath", "http://host/a b", {"http://host/a b"}},
    {"SpaceInHost", "http://ho st/", {}},
    {"CapitalsKept", "HTTP://HOST", {"HTTP://HOST"}},
    {"Port", "ftp://host:21/x", {"ftp://host:21/x"}},
    {"PortNotDigits", "http://host:port/", {}},
    {"EmptyPort", "http://host:/", {"http://host:/"}},
    {"PortAboveRange", "http://host:99999/", {"http://host:99999/"}},
    {"BracketsAndPort", "http://[::1]:80/", {"http://[::1]:80/"}},
    {"BracketUnclosed", "http://[::1/", {}},
    {"MagnetNoAuthority", "magnet:?xt=urn:x", {}},
    {"MailtoNoAuthority", "mailto:x", {}},
    {"OneSlash", "http:/path", {}},
    {"EmptyHost", "http:///path", {}},
    {"NoSchemeSlashes", "//host/path", {}},
    {"NoScheme", "host/path", {}},
    {"Userinfo", "http://user@host/", {"http://user@host/"}},
    {"SpaceInUserinfo", "http://us er@host/", {}},
    {"BadEscapeInPath", "http://host/100%", {}},
    {"BadEscapeInQuery", "http://host/?a=100%", {"http://host/?a=100%"}},
    {"BadEscapeInFragment", "http://host/#100%", {}},
    {"EscapedSpaceInHost", "http://a%20b/", {}},
    {"EscapedPercentInHost", "http://a%25b/", {"http://a%25b/"}},
    {"HostIsPort", "http://:80/", {"http://:80/"}},
    {"AtInFragment", "http://a#b@host/", {"http://a#b@host/"}},
    {"EscapesKeptAsWritten", "http://h/%7e%7E?%zz", {"http://h/%7e%7E?%zz"}},
};
INSTANTIATE_TEST_SUITE_P(WorkedExamples, ExtractTest, ::testing::ValuesIn(kWorkedExamples),
                         caseName);

const Case kSplitting[] = {
    {"Empty", "", {}},
    {"OnlyLineFeeds", "\n\n\n", {}},
    {"CrLfWithFinalCrLf", "http://a/\r\nhttp://b/\r\n", {"http://a/", "http://b/"}},
    {"LfOnly", "http://a/\nhttp://b/", {"http://a/", "http://b/"}},
    {"OrderKept", "http://b/\nnot a link\nhttp://a/\n", {"http://b/", "http://a/"}},
    {"DuplicatesKept", "http://a/\nhttp://a/\n", {"http://a/", "http://a/"}},
    // A CR does not split: the pieces are judged as one text.
    {"CrOnlyJoinsIntoPath", "http://a/\rhttp://b/", {"http://a/http://b/"}},
    {"CrOnlyJoinsIntoHost", "http://a\rhttp://b", {"http://ahttp://b"}},
    {"CrOnlyJoinsLinkToNonLink", "mailto:x\rhttp://b/", {}},
    {"U2028DoesNotSplit", "http://a/\u2028http://b/", {"http://a/http://b/"}},
    {"NelDoesNotSplit", "http://a/\u0085http://b/", {"http://a/http://b/"}},
    {"CrCrLf", "http://a/\r\r\nhttp://b/", {"http://a/", "http://b/"}},
    {"LfCr", "http://a/\n\rhttp://b/", {"http://a/", "http://b/"}},
};
INSTANTIATE_TEST_SUITE_P(Splitting, ExtractTest, ::testing::ValuesIn(kSplitting), caseName);

const Case kTrimming[] = {
    {"Spaces", "  http://a/b  ", {"http://a/b"}},
    {"AsciiWhiteSpace", "\t\v\f\r http://a/ \t\v\f\r", {"http://a/"}},
    {"UnicodeWhiteSpace",
     "\u0085\u00A0\u1680\u2000\u200A\u2028\u2029\u202F\u205F\u3000http://a/"
     "\u3000\u205F\u202F\u2029\u2028\u200A\u2000\u1680\u00A0\u0085",
     {"http://a/"}},
    // Not White_Space: they stop the trim, then the filter removes them.
    {"BomInFront", "\uFEFFhttp://a/", {"http://a/"}},
    {"BomThenSpace", "\uFEFF http://a/", {}},
    {"ZeroWidthSpaceThenSpace", "\u200B http://a/", {}},
    {"MongolianVowelSeparatorThenSpace", "\u180E http://a/", {}},
    {"NulThenSpace", "\0 http://a/"s, {}},
    {"SpaceThenNulInPath", "http://a/b \0\0"s, {"http://a/b "}},
    {"SpaceThenNulInHost", "http://host \0\0"s, {}},
    {"SpaceThenZeroWidthSpaceInPath", "http://a/b \u200B", {"http://a/b "}},
    {"SpaceThenZeroWidthSpaceInHost", "http://host \u200B", {}},
    // An invalid byte stops the trim and stays, as U+FFFD.
    {"SpaceThenInvalidByte", "http://a/b \xFF", {"http://a/b \uFFFD"}},
    // A lone byte 0x85 or 0xA0 is not NEL or NBSP but an invalid byte.
    {"RawByte85", "http://a/\x85", {"http://a/\uFFFD"}},
    {"RawByteA0BeforeScheme", "\xA0http://a/", {}},
    {"OnlyWhiteSpace", " \u3000\t", {}},
};
INSTANTIATE_TEST_SUITE_P(Trimming, ExtractTest, ::testing::ValuesIn(kTrimming), caseName);

const Case kFiltering[] = {
    {"TabInPath", "http://a/b\tc", {"http://a/bc"}},
    {"CrInPath", "http://a/b\rc", {"http://a/bc"}},
    {"NbspInPath", "http://a/b\u00A0c", {"http://a/bc"}},
    {"ZeroWidthSpaceInPath", "http://a/b\u200Bc", {"http://a/bc"}},
    {"TabInHost", "http://ho\tst/", {"http://host/"}},
    {"NbspInScheme", "ht\u00A0tp://host/", {"http://host/"}},
    {"SoftHyphenAndDel",
     "http://a/b\u00AD\x7F"
     "c",
     {"http://a/bc"}},
    {"IdeographicSpaceInHost", "http://ho\u3000st/", {"http://host/"}},
    {"PrivateUseAndUnassigned", "http://a/\uE000\U0010FFFD\u0378", {"http://a/"}},
    {"LatinOneKept", "http://a/\u00A1\u00AC\u00AE\u00FF", {"http://a/\u00A1\u00AC\u00AE\u00FF"}},
    {"NonAsciiKept",
     "http://b\u00FCcher.example/\u4E2D\U0001F600",
     {"http://b\u00FCcher.example/\u4E2D\U0001F600"}},
    {"WellFormedReplacementKept", "http://a/\uFFFD", {"http://a/\uFFFD"}},
    {"InvalidByteInHost", "http://h\xFFst/", {"http://h\uFFFDst/"}},
    {"InvalidBytesInPath",
     "http://h/\xC0\xAF\xED\xA0\x80",
     {"http://h/\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"}},
    {"InvalidByteBeforeScheme", "\xFFhttp://h/", {}},
    {"TruncatedAtEnd", "http://h/\xE2\x82", {"http://h/\uFFFD\uFFFD"}},
    {"UnprintableOnlyLine", "\x01\x02\u200B", {}},
};
INSTANTIATE_TEST_SUITE_P(Filtering, ExtractTest, ::testing::ValuesIn(kFiltering), caseName);

TEST(ExtractListTest, TextHoldsEachLinkWithItsLineFeed) {
  const LinkList links = ExtractURLsFromString("x\nhttp://a/ \r\n\thttp://b/\n");
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links.text(), "http://a/\nhttp://b/\n");
  EXPECT_EQ(links[1], "http://b/");
}

// Links a producer wrote straight into the text, among links added the
// ordinary way: each holds exactly its bytes, whatever was written past them.
TEST(ExtractListTest, AppendWrittenKeepsOnlyWhatWasWritten) {
  LinkList links;
  links.Add("first");
  links.AppendWritten(64, [](char* at) {
    std::memset(at, '#', 64);  // room past what is kept is scribbled over
    std::memcpy(at, "ab\ncde\n", 7);
    return std::size_t{7};
  });
  links.EndLink(2);
  links.EndLink(3);
  links.Add("last");
  EXPECT_EQ(links.text(), "first\nab\ncde\nlast\n");
  ASSERT_EQ(links.size(), 4U);
  EXPECT_EQ(links[1], "ab");
  EXPECT_EQ(links[2], "cde");
  EXPECT_EQ(links[3], "last");
}

// A stray byte anywhere in a line must be found whatever its position
// relative to the blocks the scans read, at the text's end too, and with
// more text after the line.
TEST(ExtractListTest, StrayByteAtEveryPosition) {
  const std::string link = "http://example.com/some/longer/path%20x";
  for (const std::string_view stray : {"\t", "\x7F", "\x01", "\u200B", "\u00AD"}) {
    for (std::size_t i = 1; i < link.size(); ++i) {
      std::string text = link;
      text.insert(i, stray);
      for (const std::string_view end : {"", "\n", "\r\n"}) {
        EXPECT_EQ(extract(text + std::string(end)), Links{link}) << "at " << i;
      }
      EXPECT_EQ(extract(text + "\n" + kFiller), (Links{link, kFiller})) << "at " << i;
    }
  }
}

// Likewise a line end, wherever it falls, with a short or a long line after.
TEST(ExtractListTest, LineEndAtEveryPosition) {
  for (std::size_t n = 0; n < 140; ++n) {
    const std::string first = "http://a/" + std::string(n, 'x');
    for (const std::string_view end : {"\n", "\r\n", " \r\n", "\r\r\n", "\t\n"}) {
      for (const std::string& next : {std::string("http://b/"), kFiller}) {
        EXPECT_EQ(extract(first + std::string(end) + next), (Links{first, next}))
            << "length " << first.size();
      }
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
      if (isAbsoluteLinkBytewise(cleaned)) expected.emplace_back(cleaned);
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
