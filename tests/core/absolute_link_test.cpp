// The link test rule by rule, at the edges where each rule flips between
// keeping and dropping a text, for both forms of the test; then the two
// forms against each other on random link-like texts, and the plain-line
// shortcut of the extraction against the general path.
#include "core/absolute_link_internal.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/clean_line.hpp"
#include "random_links.hpp"

namespace vintrale::core {
namespace {

struct Case {
  std::string_view text;
  bool kept;
};

// Each case as it stands and with its path made long enough (when it has
// one) that escapes fall into the later 64-byte windows.
void expectCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(isAbsoluteLink(c.text), c.kept) << "text: " << c.text;
    EXPECT_EQ(isAbsoluteLinkSSE2(c.text), c.kept) << "SSE2 masks, text: " << c.text;
    EXPECT_EQ(isAbsoluteLinkBytewise(c.text), c.kept) << "rule by rule, text: " << c.text;
    const std::size_t path = c.text.find("/", c.text.find("//") + 2);
    if (c.text.find("//") == std::string_view::npos || path == std::string_view::npos) continue;
    for (std::size_t pad : {50, 70, 130}) {
      std::string longer(c.text);
      longer.insert(path + 1, std::string(pad, 'p'));
      EXPECT_EQ(isAbsoluteLink(longer), c.kept) << "text: " << longer;
    }
  }
}

TEST(LinkTestFragment, EscapesMustBeComplete) {
  expectCases({
      {"http://h/#", true},
      {"http://h/#%41%25%c3", true},
      {"http://h/#a b{}\"<>", true},  // nothing but escapes is examined
      {"http://h/#%", false},
      {"http://h/#%4", false},
      {"http://h/#%4g", false},
      {"http://h/#x%", false},
      {"http://h/#a#%41", true},  // a second '#' belongs to the fragment
      {"http://h/#a#%4", false},
  });
}

TEST(LinkTestFragment, IsSetAsideBeforeEverythingElse) {
  expectCases({
      {"http://a#b@host/", true},  // host "a"
      {"http://h#/ x", true},      // the space is in the fragment
      {"http://ho#st @x", true},   // not a userinfo
      {"http://h/?q#%zz", false},  // a query does not shield the fragment
      {"http://[::1#]/", false},   // the ']' is in the fragment
      {"#http://h/", false},       // nothing left for a scheme
      {"http:#//h/", false},
  });
}

TEST(LinkTestScheme, LettersThenLettersDigitsPlusMinusDot) {
  expectCases({
      {"a://h", true},
      {"HTTP://HOST", true},
      {"z9+-.://h", true},
      {"svn+ssh://h/", true},
      {"1http://h", false},
      {"+http://h", false},
      {".http://h", false},
      {"://h", false},  // colon in first place
      {"ht_tp://h", false},
      {"ht tp://h", false},
      {"ht%74p://h", false},
      {"h\xC3\xA9://h", false},  // non-ASCII letter
      {"http//h", false},        // no colon at all
      {"//host/path", false},
      {"host/path", false},
      {"", false},
  });
}

TEST(LinkTestQuery, CutAtTheFirstQuestionMarkAndNotExamined) {
  expectCases({
      {"http://h?", true},  // a lone final '?' is dropped
      {"http://h/?", true},
      {"http://h??", true},
      {"http://h/??x?", true},
      {"http://host/?a=100%", true},
      {"http://h?x y@z%", true},  // neither the '@' nor the rest is looked at
      {"http://h:80?x", true},
      {"http://[::1]?x", true},
      {"http://?x", false},       // empty host
      {"http:?//h", false},       // no authority before the query
      {"http://ho st?x", false},  // the host before it still counts
      {"http://h/%zz?x", false},  // so does the path
  });
}

TEST(LinkTestAuthority, NeedsTwoSlashesAndAHost) {
  expectCases({
      {"http://h", true},
      {"http://h/", true},
      {"http://h//x", true},
      {"http:", false},
      {"http:h", false},
      {"http:/path", false},
      {"http:///path", false},
      {"http://", false},
      {"http:\\\\h", false},
      {"magnet:?xt=urn:x", false},
      {"mailto:x", false},
      {"mailto:user@example.com", false},
  });
}

TEST(LinkTestHost, EmptyOnlyWhenNothingFollowsTheLastAt) {
  expectCases({
      {"http://u@/", false},
      {"http://u@", false},
      {"http://@h/", true},  // empty userinfo
      {"http://u@v@h/", true},
      {"http://:80/", true},  // the host is ":80"
      {"http://:/", true},
  });
}

TEST(LinkTestHost, BracketsAndPort) {
  expectCases({
      {"http://[::1]", true},
      {"http://[::1]/", true},
      {"http://[::1]:", true},
      {"http://[::1]:80/", true},
      {"http://[::1]:99999999999999999999/", true},
      {"http://[not an address]/", false},  // the space, not the text, fails
      {"http://[not-an-address]/", true},
      {"http://[]/", true},
      {"http://[a]b]/", true},  // the last ']' counts
      {"http://[a]:1]:2/", true},
      {"http://[::1/", false},
      {"http://[::1]x/", false},
      {"http://[::1]:8a/", false},
      {"http://[::1]::80/", false},
      {"http://[::1] :80/", false},
      {"http://[::1]:-1/", false},
      {"http://x[::1]/", false},  // no leading '[': the last colon rules
  });
}

TEST(LinkTestHost, DigitsOnlyAfterTheLastColon) {
  expectCases({
      {"ftp://host:21/x", true},
      {"http://host:/", true},
      {"http://host:0", true},
      {"http://host:99999/", true},
      {"http://host:123456789012345678901234567890/", true},
      {"http://a:b:80/", true},
      {"http://host:port/", false},
      {"http://host:8a/", false},
      {"http://host:+80/", false},
      {"http://host: 80/", false},
      {"http://a:80:b/", false},
      {"http://host:\xEF\xBC\x98\xEF\xBC\x90/", false},  // fullwidth digits
  });
}

TEST(LinkTestHost, AllowedBytes) {
  expectCases({
      {"http://!$&'()*+,;=<>[]-._~\"AZaz09/", true},
      {"http://b\xC3\xBC"
       "cher.example/",
       true},
      {"http://h\xEF\xBF\xBD/", true},  // U+FFFD, as left by an invalid byte
      {"http://\xE4\xB8\xAD/", true},
  });
  for (char c : std::string_view(" {}|\\^`%")) {
    std::string text = "http://a";
    text += c;
    text += "b/";
    EXPECT_FALSE(isAbsoluteLink(text)) << "text: " << text;
  }
}

TEST(LinkTestHost, EscapesOnlyForHighBytesOrPercent) {
  expectCases({
      {"http://a%25b/", true},
      {"http://a%2525b/", true},
      {"http://a%C3%BCb/", true},
      {"http://a%c3%bcb/", true},
      {"http://a%80/", true},
      {"http://a%FF/", true},
      {"http://a%20b/", false},
      {"http://a%7F/", false},
      {"http://a%7e/", false},
      {"http://a%41/", false},
      {"http://a%2F/", false},
      {"http://a%2/", false},
      {"http://a%/", false},
      {"http://a%8g/", false},
      {"http://a%g8/", false},
  });
}

TEST(LinkTestHost, Zone) {
  expectCases({
      {"http://[fe80::1%25en0]/", true},
      {"http://[fe80::1%25en0]:80/", true},
      {"http://[fe80::1%25en%200]/", true},  // a space may be escaped here
      {"http://[fe80::1%25%41%7e%22]/", true},
      {"http://[fe80::1%25a%25b]/", true},
      {"http://[fe80::1%25\xC3\xA4]/", true},  // unescaped high bytes pass
      {"http://[fe80::1%25]/", true},
      {"http://[fe80::1%25%C3%A4]/", false},  // escaped ones do not
      {"http://[fe80::1%25%80]/", false},
      {"http://[fe80::1%25%2F]/", false},
      {"http://[fe80::1%25%7B]/", false},
      {"http://[fe80::1%25%00]/", false},
      {"http://[fe80::1%25a b]/", false},
      {"http://[fe80::1%25a%2]/", false},
      // Before the zone the host rules hold.
      {"http://[fe80::%C3%A4%25en0]/", true},
      {"http://[fe80::%20%25en0]/", false},
      // Without "%25" there is no zone.
      {"http://[fe80::1%20en0]/", false},
      {"http://[fe80::%C3%A4]/", true},
      {"http://[::1]%25/", false},  // after the last ']': a bad port
  });
}

TEST(LinkTestUserinfo, AllowedBytesAndEscapes) {
  expectCases({
      {"http://user@host/", true},
      {"http://user:pass@host/", true},
      {"http://-._:~!$&'()*+,;=AZaz09@host/", true},
      {"http://a@b@host/", true},
      {"http://u%20s%3a@host/", true},  // any byte may be escaped
      {"http://us er@host/", false},
      {"http://u%@host/", false},
      {"http://u%2@host/", false},
      {"http://u%zz@host/", false},
      {"http://\"@host/", false},
      {"http://<@host/", false},
      {"http://[@host/", false},
      {"http://u/@host/", true},  // the '/' ends the authority: host "u"
      {"http://\xC3\xBC@host/", false},
      {"http://user@ho st/", false},
  });
}

TEST(LinkTestPath, OnlyEscapesAreChecked) {
  expectCases({
      {"http://host/a b", true},
      {"http://host/{}|\\^`\"<>[]@:", true},
      {"http://host/\xC3\xA4\xEF\xBF\xBD", true},
      {"http://host/%41%c3%Bc", true},
      {"http://host/a%", false},
      {"http://host/100%", false},
      {"http://host/%4", false},
      {"http://host/%zz", false},
      {"http://host/%4g/x", false},
      {"http://host/a%20b%2", false},
  });
}

TEST(LinkTestLongParts, SchemeAndAuthorityPastTheFirstBlocks) {
  const std::string long_host(80, 'h');
  expectCases({
      {"abcdefghijklmno://h/", true},  // 15 letters
      {"abcdefghijklmnop://h/", true},
      {"abcdefghijklmnopqrstuvwxyz0123456789+-.://h/%41", true},
      {"abcdefghijklmnopqrstuvwxyz0123456789+-.://h/%4", false},
  });
  for (const std::string& text :
       {"http://" + long_host + "/%41", "http://" + long_host + ":80", "http://u@" + long_host}) {
    EXPECT_TRUE(isAbsoluteLink(text)) << text;
  }
  for (const std::string& text : {"http://" + long_host + " /", "http://" + long_host + ":8a",
                                  "http://" + long_host + "/%4"}) {
    EXPECT_FALSE(isAbsoluteLink(text)) << text;
  }
}

TEST(LinkTestFastPath, AgreesWithRuleByRuleOnRandomTexts) {
  testing_support::RandomLinks random(20240601);
  constexpr int kTexts = 40000;
  int kept = 0;
  for (int i = 0; i < kTexts; ++i) {
    // Raw lines too: the test must hold on any bytes, cleaned or not.
    const std::string text = i % 2 ? random.Link() : random.Line();
    const bool expected = isAbsoluteLinkBytewise(text);
    ASSERT_EQ(isAbsoluteLink(text), expected) << testing::PrintToString(text);
    ASSERT_EQ(isAbsoluteLinkSSE2(text), expected) << testing::PrintToString(text);
    kept += expected;
  }
  // Both outcomes must be common, or the comparison says little.
  EXPECT_GT(kept, kTexts / 10);
  EXPECT_LT(kept, kTexts * 9 / 10);
}

// Each form of the plain-line shortcut (the AVX2 one falls back to SSE2
// on processors without it), so that both are held to the same checks.
using PlainLinesJudge = PlainLines (*)(std::string_view, std::span<KeptLine>, char*);
constexpr PlainLinesJudge kPlainLineForms[] = {judgePlainLinesSSE2, judgePlainLinesAVX2,
                                               judgePlainLines};

// What the general path makes of the lines in text[0, taken): each cleaned
// and tested rule by rule, the kept ones as the shortcut reports them.
std::vector<std::pair<std::size_t, std::string>> keptByGeneralPath(std::string_view text,
                                                                   std::size_t taken) {
  std::vector<std::pair<std::size_t, std::string>> kept;
  std::string scratch;
  for (std::size_t start = 0; start < taken;) {
    const std::size_t newline = text.find('\n', start);
    const std::string_view cleaned = cleanLine(text.substr(start, newline - start), scratch);
    if (isAbsoluteLinkBytewise(cleaned)) kept.emplace_back(start, cleaned);
    start = newline + 1;
  }
  return kept;
}

std::vector<std::pair<std::size_t, std::string>> keptByShortcut(std::string_view text,
                                                                std::span<const KeptLine> kept) {
  std::vector<std::pair<std::size_t, std::string>> lines;
  for (const KeptLine& line : kept) {
    lines.emplace_back(line.start, std::string(text.substr(line.start, line.length)));
  }
  return lines;
}

// The text the shortcut should have copied: each kept line and '\n'.
std::string copiesOf(std::span<const std::pair<std::size_t, std::string>> lines) {
  std::string text;
  for (const auto& line : lines) text.append(line.second).push_back('\n');
  return text;
}

// judgePlainLines must stop at a line start and keep exactly what cleaning
// each line and testing it rule by rule keeps, and find the same line ends;
// with room for few lines it stops for room, and a caller that resumes
// where it stopped sees the same lines.
TEST(LinkTestFastPath, PlainLinesAgreeWithGeneralPath) {
  testing_support::RandomLinks random(7);
  const std::string text = random.Text(20000);
  for (const PlainLinesJudge judge : kPlainLineForms) {
    std::vector<char> copies(text.size() + kPlainLineCopySlack);
    for (const std::size_t room : {std::size_t{1}, std::size_t{3}, std::size_t{64}}) {
      std::vector<KeptLine> kept(room);
      std::size_t at = 0;
      std::size_t judged = 0;
      std::size_t kept_lines = 0;
      while (at < text.size()) {
        const std::string_view rest = std::string_view(text).substr(at);
        const PlainLines plain = judge(rest, kept, copies.data());
        ASSERT_LE(plain.kept, room);
        ASSERT_TRUE(plain.taken == 0 || rest[plain.taken - 1] == '\n');
        const auto expected = keptByGeneralPath(rest, plain.taken);
        ASSERT_EQ(keptByShortcut(rest, std::span(kept).first(plain.kept)), expected);
        ASSERT_EQ(std::string_view(copies.data(), plain.copied), copiesOf(expected));
        judged +=
            static_cast<std::size_t>(std::count(rest.begin(), rest.begin() + plain.taken, '\n'));
        kept_lines += plain.kept;
        if (plain.kept == room) {
          at += plain.taken;
          continue;
        }
        // Past the line it stopped at, which the general path takes.
        const std::size_t newline = rest.find('\n', plain.taken);
        if (newline == std::string_view::npos) break;
        at += newline + 1;
      }
      // Enough lines take the shortcut, and both outcomes come up among them.
      EXPECT_GT(judged, 5000U);
      EXPECT_GT(kept_lines, judged / 10);
      EXPECT_LT(kept_lines, judged * 9 / 10);
    }
  }
}

// A sign that matters placed at every position of texts of every length up
// to past two windows: the bit-mask form must see it where it stands.
TEST(LinkTestFastPath, SignsAtEveryPositionAcrossWindows) {
  const std::string_view prefixes[] = {"http://", "http://u@h:80"};
  const std::string_view signs[] = {"%41", "%4", "%", "?%", "#%", "?#%4", "@", ":"};
  std::array<KeptLine, 4> kept{};
  std::vector<char> copies(512);
  for (const PlainLinesJudge judge : kPlainLineForms) {
    for (const std::string_view prefix : prefixes) {
      for (std::size_t length = 0; length < 140; ++length) {
        for (std::size_t at = 0; at <= length; ++at) {
          for (const std::string_view sign : signs) {
            std::string text(prefix);
            text.append(at, 'b').append(sign).append(length - at, 'b');
            const bool expected = isAbsoluteLinkBytewise(text);
            ASSERT_EQ(isAbsoluteLink(text), expected) << text;
            ASSERT_EQ(isAbsoluteLinkSSE2(text), expected) << text;
            // The filler line has no end, so the shortcut stops there.
            const std::string buffer = text + "\r\n" + std::string(70, 'z');
            const PlainLines plain = judge(buffer, kept, copies.data());
            if (plain.taken == 0) continue;
            ASSERT_EQ(plain.taken, text.size() + 2) << text;
            ASSERT_EQ(plain.kept, expected ? 1U : 0U) << text;
            // Copied in whole blocks, around every block edge: exactly the
            // line and its '\n'.
            ASSERT_EQ(std::string_view(copies.data(), plain.copied), expected ? text + "\n" : "")
                << text;
            if (expected) {
              ASSERT_EQ(kept[0].length, text.size()) << text;
            }
          }
        }
      }
    }
  }
}

TEST(LinkTestFastPath, PlainLinesStopNearTheEnd) {
  std::array<KeptLine, 4> kept{};
  std::vector<char> copies(512);
  // Too little text after the line to read ahead: the general path decides.
  EXPECT_EQ(judgePlainLines("http://a/\n", kept, copies.data()).taken, 0U);
  const std::string line = "http://a/" + std::string(80, 'x');
  EXPECT_EQ(judgePlainLines(line, kept, copies.data()).taken, 0U);  // no line end at all
  const std::string two_lines = line + "\r\n" + line + "\n" + std::string(70, 'y');
  const PlainLines plain = judgePlainLines(two_lines, kept, copies.data());
  EXPECT_EQ(plain.taken, 2 * line.size() + 3);
  ASSERT_EQ(plain.kept, 2U);
  EXPECT_EQ(kept[0].start, 0U);
  EXPECT_EQ(kept[0].length, line.size());
  EXPECT_EQ(kept[1].start, line.size() + 2);
  EXPECT_EQ(kept[1].length, line.size());
  EXPECT_EQ(std::string_view(copies.data(), plain.copied), line + "\n" + line + "\n");
}

}  // namespace
}  // namespace vintrale::core
