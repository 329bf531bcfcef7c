// The ASCII rules over every byte: the bytes next to each range ('/' and
// ':' around the digits, '@' '[' '`' '{' around the letters, the space and
// DEL around plain ASCII) and those from 0x80 up, which belong to no class
// whether char is signed (x86-64) or not (aarch64).
#include "platform/text/ascii.hpp"

#include <gtest/gtest.h>

namespace vintrale::platform {
namespace {

TEST(AsciiTest, Classes) {
  for (unsigned b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    EXPECT_EQ(IsASCIIDigit(c), b >= '0' && b <= '9') << b;
    EXPECT_EQ(IsASCIILetter(c), (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z')) << b;
    EXPECT_EQ(IsPlainASCII(c), b >= 0x20 && b <= 0x7E) << b;
  }
}

TEST(AsciiTest, HexDigitValuesAndCaseFolding) {
  for (unsigned b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    int expected = -1;
    if (b >= '0' && b <= '9') expected = static_cast<int>(b - '0');
    if (b >= 'a' && b <= 'f') expected = static_cast<int>(b - 'a' + 10);
    if (b >= 'A' && b <= 'F') expected = static_cast<int>(b - 'A' + 10);
    EXPECT_EQ(IsHexDigit(c), expected >= 0) << b;
    if (expected >= 0) {
      EXPECT_EQ(HexDigitValue(c), expected) << b;
    }
  }
  EXPECT_TRUE(EqualsIgnoringASCIICase("Content-TYPE", "content-type"));
  EXPECT_FALSE(EqualsIgnoringASCIICase("content-type", "content-typ"));
  // '@' and '[' lie next to the capitals, '`' and '{' next to the small letters.
  EXPECT_FALSE(EqualsIgnoringASCIICase("@[", "`{"));
  // No folding beyond ASCII.
  EXPECT_FALSE(EqualsIgnoringASCIICase("\xC4", "\xE4"));
}

}  // namespace
}  // namespace vintrale::platform
