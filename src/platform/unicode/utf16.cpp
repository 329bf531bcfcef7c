#include "platform/unicode/utf16.hpp"

#include "platform/unicode/utf8.hpp"

namespace vintrale::platform {

void appendUTF16(std::string_view text, std::u16string& out) {
  namespace utf8 = platform::utf8;
  // Never more units than bytes: one byte gives at most one unit, and a
  // surrogate pair comes from four bytes.
  out.reserve(out.size() + text.size());
  while (!text.empty()) {
    const utf8::Decoded d = utf8::DecodeFirst(text);
    text.remove_prefix(d.length);
    if (d.code_point == utf8::kInvalidByte) {
      out.push_back(u'\uFFFD');
    } else if (d.code_point < 0x10000) {
      out.push_back(static_cast<char16_t>(d.code_point));
    } else {
      const char32_t above = d.code_point - 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (above >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (above & 0x3FF)));
    }
  }
}

}  // namespace vintrale::platform
