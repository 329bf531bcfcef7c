// The generated character-class tables against the data they were made
// from, read again here from the Unicode Character Database text files, and
// against ICU as an independent second source. Every code point from U+0000
// to U+10FFFF is compared, through the public lookups as well as the ranges.
#include <unicode/uchar.h>
#include <unicode/uversion.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/unicode/unicode.hpp"

namespace vintrale::platform {
namespace {

// One past the last code point, U+10FFFF. It sizes every membership vector and is the exclusive
// upper bound in the loops and in parseHex.
constexpr char32_t kCodePoints = 0x110000;

// One UCD property file: its version ("15.0.0" from "# Name-15.0.0.txt")
// and its "XXXX..YYYY ; Value" lines.
struct UcdFile {
  std::string version;
  struct Entry {
    // Both ends are inclusive; a line that names a single code point is stored with first equal to
    // last.
    char32_t first, last;
    std::string value;
  };
  // Kept in file order and not merged; membersOf needs neither order nor gaps.
  std::vector<Entry> entries;
};

// Strips spaces and tabs only. The result is a view into the caller's buffer and must not outlive
// it.
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The whole text must be one hexadecimal number below kCodePoints: "00AD" gives 0xAD, while empty
// text, "00AD " with its trailing blank and "110000" give nothing. Callers therefore trim first.
std::optional<char32_t> parseHex(std::string_view s) {
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
  // Empty input and a value too large for 32 bits come back in ec; the end pointer catches
  // characters left over after the digits.
  if (ec != std::errc() || end != s.data() + s.size() || v >= kCodePoints) return std::nullopt;
  return static_cast<char32_t>(v);
}

// Parses the file or records a test failure and returns nothing.
std::optional<UcdFile> readUcdFile(const std::string& relative_path) {
  const std::string path = std::string(VINTRALE_UCD_DIR) + "/" + relative_path;
  std::ifstream in(path);
  if (!in) {
    // ADD_FAILURE records the failure but does not leave the function, so the empty return is what
    // stops the parsing.
    ADD_FAILURE() << "cannot open " << path;
    return std::nullopt;
  }
  UcdFile file;
  std::string line;
  std::getline(in, line);
  // Searched from the back, so a dash inside the file name would do no harm. In "#
  // PropList-15.0.0.txt" the dash is at 10 and ".txt" at 17, which leaves the six characters
  // "15.0.0".
  const std::size_t dash = line.rfind('-');
  const std::size_t dot_txt = line.rfind(".txt");
  if (!line.starts_with("# ") || dash == std::string::npos || dot_txt == std::string::npos ||
      dot_txt < dash) {
    ADD_FAILURE() << path << ": no version in first line: " << line;
    return std::nullopt;
  }
  file.version = line.substr(dash + 1, dot_txt - dash - 1);

  while (std::getline(in, line)) {
    std::string_view data = line;
    // Without a '#', find gives npos and the whole line stays. The views taken from here on point
    // into line and hold only until the next getline, which is why the value is copied into a
    // string below.
    data = data.substr(0, data.find('#'));
    if (trimmed(data).empty()) continue;
    const std::size_t semicolon = data.find(';');
    if (semicolon == std::string_view::npos) {
      ADD_FAILURE() << path << ": bad line: " << line;
      return std::nullopt;
    }
    const std::string_view points = trimmed(data.substr(0, semicolon));
    const std::size_t dots = points.find("..");
    // "0009..000D" splits into 0009 and 000D. With no "..", substr takes the whole text and last
    // repeats first, so "0020" becomes a range of one.
    const auto first = parseHex(points.substr(0, dots));
    const auto last = dots == std::string_view::npos ? first : parseHex(points.substr(dots + 2));
    if (!first || !last || *first > *last) {
      ADD_FAILURE() << path << ": bad range: " << line;
      return std::nullopt;
    }
    file.entries.push_back({*first, *last, std::string(trimmed(data.substr(semicolon + 1)))});
  }
  return file;
}

// Membership of every code point, from a predicate over UCD values.
template <class Pred>
std::vector<bool> membersOf(const UcdFile& file, Pred pred) {
  std::vector<bool> members(kCodePoints);
  for (const auto& e : file.entries) {
    if (!pred(e.value)) continue;
    // The index stays inside the vector because readUcdFile accepts only ends that parseHex has
    // held below kCodePoints.
    for (char32_t c = e.first; c <= e.last; ++c) members[c] = true;
  }
  return members;
}

// Ranges that overlap or touch give the same members as merged ones, so this comparison cannot see
// them; RangesAreSortedMergedAndInBounds does.
std::vector<bool> membersOf(std::span<const CodePointRange> ranges) {
  std::vector<bool> members(kCodePoints);
  for (const auto& r : ranges) {
    // The second bound protects the vector, and also ends the loop for a last of 0xFFFFFFFF, which
    // c could never exceed.
    for (char32_t c = r.first; c <= r.last && c < kCodePoints; ++c) members[c] = true;
  }
  return members;
}

// Pads to at least four digits: U+0041, but U+1F600. The longest result, ten characters for a
// 32-bit value, fits the buffer.
std::string hex(char32_t c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(c));
  return buf;
}

// Compares two memberships over all code points; reports the first few
// differences.
void expectSameMembers(const std::vector<bool>& expected, const std::vector<bool>& actual,
                       std::string_view what) {
  // Stops after ten differences, so that one wrong range does not flood the log with thousands of
  // lines. Both vectors must hold kCodePoints entries, as the indexing is unchecked.
  int reported = 0;
  for (char32_t c = 0; c < kCodePoints && reported < 10; ++c) {
    if (expected[c] != actual[c]) {
      ADD_FAILURE() << what << ": " << hex(c) << " expected " << expected[c];
      ++reported;
    }
  }
}

// Asks the lookup about each code point in turn, which tests its search as well as the data.
// Values beyond U+10FFFF are not reached here; the Boundaries test covers two of them.
template <class Lookup>
std::vector<bool> membersByLookup(Lookup lookup) {
  std::vector<bool> members(kCodePoints);
  for (char32_t c = 0; c < kCodePoints; ++c) members[c] = lookup(c);
  return members;
}

// The first letter of a general category is its major class: "Lu" passes as a letter, "Zs" and
// "Cf" do not. The empty check must come first, since category[0] is read after it.
bool isPrintableCategory(std::string_view category) {
  return !category.empty() && std::string_view("LMNPS").find(category[0]) != std::string_view::npos;
}

// Reads both UCD files once for the whole suite and shares them between its tests, which only read
// them. SetUp runs before each test and fails it if either file could not be read.
class UnicodeTableTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    categories_ = readUcdFile("extracted/DerivedGeneralCategory.txt");
    proplist_ = readUcdFile("PropList.txt");
  }
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so the tests and helpers may
    // dereference both optionals unchecked. The directory macro must be a string literal, as it is
    // joined to the text before it.
    if (!categories_ || !proplist_) GTEST_FAIL() << "UCD files missing under " VINTRALE_UCD_DIR;
  }

  static std::vector<bool> ucdPrintable() {
    auto members = membersOf(*categories_, isPrintableCategory);
    // The space is in category Zs, which isPrintableCategory refuses, so it is added by hand as
    // the only printable separator.
    members[U' '] = true;
    return members;
  }
  static std::vector<bool> ucdWhiteSpace() {
    return membersOf(*proplist_, [](std::string_view p) { return p == "White_Space"; });
  }

  static inline std::optional<UcdFile> categories_;
  static inline std::optional<UcdFile> proplist_;
};

TEST_F(UnicodeTableTest, VersionIsThatOfTheData) {
  // Pinned on purpose: tables made from another Unicode version need this literal changed, along
  // with the ICU version test below.
  EXPECT_EQ(kUnicodeTables.version, "15.0.0");
  EXPECT_EQ(categories_->version, kUnicodeTables.version);
  EXPECT_EQ(proplist_->version, kUnicodeTables.version);
}

TEST_F(UnicodeTableTest, RangesAreSortedMergedAndInBounds) {
  for (auto [name, ranges] : {std::pair{"printable", kUnicodeTables.printable},
                              std::pair{"white space", kUnicodeTables.white_space}}) {
    // An empty table would pass the loop below without a single check.
    ASSERT_FALSE(ranges.empty()) << name;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      EXPECT_LE(ranges[i].first, ranges[i].last) << name << " range " << i;
      EXPECT_LT(ranges[i].last, kCodePoints) << name << " range " << i;
      // Merged: a gap of at least one code point before the next range.
      if (i > 0) {
        // After a range ending at 0x7E the next may start at 0x80 but not at 0x7F, which should
        // have been merged. This also rules out overlap and wrong order.
        EXPECT_GT(ranges[i].first, ranges[i - 1].last + 1) << name << " range " << i;
      }
    }
  }
}

TEST_F(UnicodeTableTest, PrintableMatchesGeneralCategories) {
  const auto expected = ucdPrintable();
  expectSameMembers(expected, membersOf(kUnicodeTables.printable), "printable ranges");
  // A failure here while the ranges above agree points to the lookup, not to the table.
  expectSameMembers(expected, membersByLookup(IsPrintable), "IsPrintable");
}

TEST_F(UnicodeTableTest, WhiteSpaceMatchesPropList) {
  const auto expected = ucdWhiteSpace();
  expectSameMembers(expected, membersOf(kUnicodeTables.white_space), "white space ranges");
  expectSameMembers(expected, membersByLookup(isWhiteSpace), "isWhiteSpace");
}

// The ICU comparisons below assume the same Unicode version on both sides, since a later one
// assigns more characters. If they fail, look at this test first.
TEST(UnicodeTableIcuTest, IcuIsUnicode15) {
  UVersionInfo version;
  u_getUnicodeVersion(version);
  EXPECT_EQ(version[0], 15);
  EXPECT_EQ(version[1], 0);
  EXPECT_EQ(version[2], 0);
}

// u_isprint follows another definition (it takes in Zs), so the categories
// are asked for directly.
TEST(UnicodeTableIcuTest, PrintableMatchesIcuCategories) {
  constexpr std::uint32_t kPrintableMask =
      U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK | U_GC_P_MASK | U_GC_S_MASK;
  // u_charType returns a category number and U_MASK turns it into the matching bit, so one AND
  // tests all five major classes.
  expectSameMembers(membersByLookup([](char32_t c) {
                      return c == U' ' ||
                             (U_MASK(u_charType(static_cast<UChar32>(c))) & kPrintableMask) != 0;
                    }),
                    membersByLookup(IsPrintable), "IsPrintable against ICU");
}

TEST(UnicodeTableIcuTest, WhiteSpaceMatchesIcu) {
  expectSameMembers(membersByLookup([](char32_t c) {
                      return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE) != 0;
                    }),
                    membersByLookup(isWhiteSpace), "isWhiteSpace against ICU");
}

// The classes as the link cleaning relies on them, written out by hand.
TEST(UnicodeTableKnownValuesTest, Latin1Printable) {
  for (char32_t c = 0; c < 0x100; ++c) {
    // Left out are the controls up to 0x1F and from 0x7F to 0x9F, the no-break space 0xA0 and the
    // soft hyphen 0xAD.
    const bool expected = (c >= 0x20 && c <= 0x7E) || (c >= 0xA1 && c <= 0xAC) || c >= 0xAE;
    EXPECT_EQ(IsPrintable(c), expected) << hex(c);
  }
}

TEST(UnicodeTableKnownValuesTest, WhiteSpaceList) {
  std::vector<bool> expected(kCodePoints);
  for (char32_t c : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u0085', U'\u00A0', U'\u1680',
                     U'\u2028', U'\u2029', U'\u202F', U'\u205F', U'\u3000'}) {
    expected[c] = true;
  }
  // With these eleven the list has 25 members; U+200B, right after the run, is not one.
  for (char32_t c = 0x2000; c <= 0x200A; ++c) expected[c] = true;
  expectSameMembers(expected, membersByLookup(isWhiteSpace), "isWhiteSpace");
}

TEST(UnicodeTableKnownValuesTest, Boundaries) {
  using Points = std::initializer_list<char32_t>;
  // Format characters, which are not white space either, and separators.
  for (char32_t c : Points{0x200B, 0x180E, 0xFEFF, 0x00AD, 0x2028, 0x3000}) {
    EXPECT_FALSE(IsPrintable(c)) << hex(c);
  }
  // U+2028 and U+3000 are missing from this list because they are white space, though not
  // printable.
  for (char32_t c : Points{0x200B, 0x180E, 0xFEFF}) EXPECT_FALSE(isWhiteSpace(c)) << hex(c);
  // Surrogates, private use, unassigned, beyond the code space.
  for (char32_t c :
       Points{0xD800, 0xDFFF, 0xE000, 0xF8FF, 0x0378, 0xFFFF, 0x10FFFF, 0x110000, 0xFFFFFFFF}) {
    // The last two values lie beyond the code space, where the lookups must still answer false.
    EXPECT_FALSE(IsPrintable(c)) << hex(c);
    EXPECT_FALSE(isWhiteSpace(c)) << hex(c);
  }
  // Printable in every plane that has any, U+FFFD included.
  for (char32_t c : Points{0xFFFD, 0x4E00, 0x1F600, 0x20000, 0x323AF, 0xE0100, 0xE01EF}) {
    EXPECT_TRUE(IsPrintable(c)) << hex(c);
  }
}

}  // namespace
}  // namespace vintrale::platform
