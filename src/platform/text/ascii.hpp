// ASCII character rules shared by the HTTP layer and the link decoding:
// letters, digits, hexadecimal digit values, plain printable ASCII, case
// folding and comparison without regard to ASCII case. Bytes from 0x80 up are never letters or
// digits here. All constexpr, pure, and safe anywhere.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vintrale::platform {

// Stands for a byte that is no hexadecimal digit; above every digit value,
// so that (high | low) > 0xF tells a pair with a non-digit in it.
inline constexpr std::uint8_t kNotHexDigit = 0xFF;

// The value of each byte as a hexadecimal digit (either case), kNotHexDigit
// for every other byte. A table, since the form decoder reads it per escape.
inline constexpr std::array<std::uint8_t, 256> kHexDigitValue = [] {
  std::array<std::uint8_t, 256> table{};
  table.fill(kNotHexDigit);
  for (int i = 0; i < 10; ++i) table['0' + i] = static_cast<std::uint8_t>(i);
  for (int i = 0; i < 6; ++i) {
    table['a' + i] = static_cast<std::uint8_t>(10 + i);
    table['A' + i] = static_cast<std::uint8_t>(10 + i);
  }
  return table;
}();

constexpr std::uint8_t HexDigitValue(char c) {
  return kHexDigitValue[static_cast<unsigned char>(c)];
}

constexpr bool IsHexDigit(char c) { return HexDigitValue(c) != kNotHexDigit; }

constexpr bool IsASCIIDigit(char c) { return c >= '0' && c <= '9'; }

constexpr bool IsASCIILetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Plain printable ASCII: U+0020 (the space) to U+007E, so no control byte,
// no DEL and no byte of a non-ASCII character.
constexpr bool IsPlainASCII(char c) { return c >= 0x20 && c <= 0x7E; }

constexpr char LowerASCII(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr bool EqualsIgnoringASCIICase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerASCII(a[i]) != LowerASCII(b[i])) return false;
  }
  return true;
}

}  // namespace vintrale::platform
