#include "platform/unicode/white_space.hpp"

#include <cstddef>

#include "platform/unicode/unicode.hpp"
#include "platform/unicode/utf8.hpp"

namespace vintrale::platform {
namespace {

constexpr bool isASCIIWhiteSpace(unsigned char b) { return b == ' ' || (b >= 0x09 && b <= 0x0D); }

// Length of the white-space character `d`, or 0 when it is anything else
// (an invalid byte included).
std::size_t whiteSpaceLength(utf8::Decoded d) {
  return d.code_point != utf8::kInvalidByte && isWhiteSpace(d.code_point) ? d.length : 0;
}

}  // namespace

std::string_view TrimLeadingWhiteSpace(std::string_view text) {
  while (!text.empty()) {
    const auto first = static_cast<unsigned char>(text.front());
    const std::size_t n =
        first < 0x80 ? isASCIIWhiteSpace(first) : whiteSpaceLength(utf8::DecodeFirst(text));
    if (n == 0) break;
    text.remove_prefix(n);
  }
  return text;
}

std::string_view TrimWhiteSpace(std::string_view text) {
  text = TrimLeadingWhiteSpace(text);
  while (!text.empty()) {
    const auto last = static_cast<unsigned char>(text.back());
    const std::size_t n =
        last < 0x80 ? isASCIIWhiteSpace(last) : whiteSpaceLength(utf8::decodeLast(text));
    if (n == 0) break;
    text.remove_suffix(n);
  }
  return text;
}

}  // namespace vintrale::platform
