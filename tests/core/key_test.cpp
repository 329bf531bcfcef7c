/*
 * Checks convertJKToKey against a table of scripts and one very long script. Each row of the table
 * becomes a test that expects either the exact 16 key bytes or an error quoting the script. The
 * accepted form is narrow: a lower-case return, one space, then 32 ASCII digits between
 * apostrophes, found anywhere in the text. The long script checks that failed candidates do not
 * hide a key further on.
 */
#include "core/key.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vintrale::core {
namespace {

using namespace std::string_literals;

// Each pair of digits gives one byte, high nibble first, so "31" becomes 0x31 and the last pair,
// "36", becomes 0x36. The array below spells out the same 16 bytes and has to change together with
// this text.
constexpr std::string_view kDigits = "31323334353637383930313233343536";
constexpr AESKey kKeyOfDigits = {0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38,
                                 0x39, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36};

std::string Return(std::string_view digits) { return "return '" + std::string(digits) + "'"; }

struct KeyCase {
  // Also becomes the last part of the test's name, so it has to be unique in the table and made of
  // letters and digits.
  const char* name;
  std::string jk;
  std::optional<AESKey> key;  // nothing: no key found
};

class KeyTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyTest, FindsTheFirstKeyOrReportsTheWholeScript) {
  const KeyCase& c = GetParam();
  auto key = convertJKToKey(c.jk);
  if (c.key) {
    // Stops here on failure, since reading the key below needs one to be there. The error is read
    // only when the check fails.
    ASSERT_TRUE(key.has_value()) << key.error().message;
    EXPECT_EQ(*key, *c.key);
  } else {
    ASSERT_FALSE(key.has_value());
    // The script is kept as a std::string, so a zero byte inside it counts as part of the expected
    // message and does not end it.
    EXPECT_EQ(key.error().message, "no key found for jk: " + c.jk);
  }
}

const KeyCase kKeyCases[] = {
    {"BareStatement", Return(kDigits), kKeyOfDigits},
    {"InsideAScript", "function f(){ var a = 1; " + Return(kDigits) + "; }", kKeyOfDigits},
    {"PairsAreHighThenLowNibble", Return("01234567899876543210000000000099"),
     AESKey{0x01, 0x23, 0x45, 0x67, 0x89, 0x98, 0x76, 0x54, 0x32, 0x10, 0x00, 0x00, 0x00, 0x00,
            0x00, 0x99}},
    {"FirstOfTwoMatches", Return(kDigits) + ";" + Return("99999999999999999999999999999999"),
     kKeyOfDigits},
    {"AfterAShortCandidate", "return '123'; " + Return(kDigits), kKeyOfDigits},
    {"CandidateInsideCandidate", "return '" + Return(kDigits), kKeyOfDigits},
    {"NoWordBoundaryNeeded", "noreturn '" + std::string(kDigits) + "'", kKeyOfDigits},
    {"ClosingApostropheIsTheLastByte", "x=1;" + Return(kDigits), kKeyOfDigits},
    {"ScriptHoldsZeroBytes", "a\0b;"s + Return(kDigits) + "\0"s, kKeyOfDigits},

    {"EmptyScript", "", std::nullopt},
    {"ThirtyOneDigits", Return(kDigits.substr(1)), std::nullopt},
    {"ThirtyThreeDigits", Return(std::string(kDigits) + "7"), std::nullopt},
    {"LowerHexLetter", Return("3132333435363738393031323334353a"), std::nullopt},
    {"UpperHexLetter", Return("F1323334353637383930313233343536"), std::nullopt},
    {"DoubleQuotes", "return \"" + std::string(kDigits) + "\"", std::nullopt},
    {"ClosingDoubleQuote", "return '" + std::string(kDigits) + "\"", std::nullopt},
    {"CapitalReturn", "Return '" + std::string(kDigits) + "'", std::nullopt},
    {"TwoSpaces", "return  '" + std::string(kDigits) + "'", std::nullopt},
    {"NoSpace", "return'" + std::string(kDigits) + "'", std::nullopt},
    {"TabForSpace", "return\t'" + std::string(kDigits) + "'", std::nullopt},
    {"SpaceAmongDigits", Return("3132333435363738 930313233343536"), std::nullopt},
    // U+0661 ARABIC-INDIC DIGIT ONE and U+FF11 FULLWIDTH DIGIT ONE in place of
    // the last digit: not ASCII digits.
    {"ArabicIndicDigit", Return(std::string(kDigits.substr(0, 31)) + "\u0661"), std::nullopt},
    {"FullwidthDigit", Return(std::string(kDigits.substr(0, 31)) + "\uFF11"), std::nullopt},
    {"TextEndsAfterTheDigits", "return '" + std::string(kDigits), std::nullopt},
    {"TextEndsInsideTheDigits", "return '3132", std::nullopt},
    {"ZeroByteInScriptWithoutKey", "return '\0'"s, std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Scripts, KeyTest, ::testing::ValuesIn(kKeyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Many near misses ahead of the key: each failed candidate must let the
// search go on right behind it.
TEST(KeyScanTest, KeyBehindManyNearMisses) {
  std::string jk;
  // One copy is 42 bytes, so the key lies behind about 840,000 bytes. The three candidates fail in
  // different ways: too few digits, the wrong quote, and no digits at all.
  for (int i = 0; i < 20000; ++i) jk += "return '0123456789'; return \"x\"; return ''";
  // One digit short, and followed by the real statement with nothing in between, so the search has
  // to pick up again right at the closing apostrophe.
  jk += Return("1234567890123456789012345678901");  // 31 digits
  jk += Return(kDigits);
  auto key = convertJKToKey(jk);
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(*key, kKeyOfDigits);
}

}  // namespace
}  // namespace vintrale::core
