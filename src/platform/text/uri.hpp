// URI pieces after RFC 3986 that more than one reader needs: the
// characters of a scheme, the unreserved characters and sub-delimiters, and
// percent escapes ("%XX", two hexadecimal digits, either case). Pure and
// constexpr; bytes from 0x80 up are in none of the sets.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/text/ascii.hpp"

namespace vintrale::platform {

// A scheme is a letter, then letters, digits, '+', '-' and '.'.
constexpr bool IsSchemeChar(char c, bool first) {
  if (first) return IsASCIILetter(c);
  return IsASCIILetter(c) || IsASCIIDigit(c) || c == '+' || c == '-' || c == '.';
}

// unreserved = ALPHA / DIGIT / "-" / "." / "_" / "~"
constexpr bool IsUnreservedChar(char c) {
  return IsASCIILetter(c) || IsASCIIDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

// sub-delims = "!" / "$" / "&" / "'" / "(" / ")" / "*" / "+" / "," / ";" / "="
constexpr bool IsSubDelimiter(char c) {
  return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos;
}

// True when s[i] starts a well-formed escape: a '%' and two hexadecimal
// digits, all within `s`.
constexpr bool IsEscapeAt(std::string_view s, std::size_t i) {
  return i + 2 < s.size() && s[i] == '%' && IsHexDigit(s[i + 1]) && IsHexDigit(s[i + 2]);
}

// True when every '%' in `s` starts a well-formed escape. Goes from one '%'
// to the next with find(), so a text without escapes costs one scan.
constexpr bool EscapesWellFormed(std::string_view s) {
  for (std::size_t i = s.find('%'); i != std::string_view::npos; i = s.find('%', i + 3)) {
    if (!IsEscapeAt(s, i)) return false;
  }
  return true;
}

// The byte that the well-formed escape at s[i] stands for.
constexpr char EscapedByte(std::string_view s, std::size_t i) {
  return static_cast<char>(HexDigitValue(s[i + 1]) << 4 | HexDigitValue(s[i + 2]));
}

// `s` with each well-formed escape decoded and every other byte, a '%'
// that starts no escape included, as it is.
std::string PercentDecoded(std::string_view s);

}  // namespace vintrale::platform
