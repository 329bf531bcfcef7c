#include "core/clean_line.hpp"

#include <cstddef>

#include "core/ascii_scan.hpp"
#include "core/utf8.hpp"
#include "platform/unicode/unicode.hpp"

namespace vintrale::core {
namespace {

constexpr bool isAsciiWhiteSpace(unsigned char b) { return b == ' ' || (b >= 0x09 && b <= 0x0D); }

// Length of the white-space character `d`, or 0 when it is anything else
// (an invalid byte included).
std::size_t whiteSpaceLength(utf8::Decoded d) {
  return d.code_point != utf8::kInvalidByte && platform::IsWhiteSpace(d.code_point) ? d.length : 0;
}

}  // namespace

std::string_view trimWhiteSpace(std::string_view text) {
  while (!text.empty()) {
    const auto first = static_cast<unsigned char>(text.front());
    const std::size_t n =
        first < 0x80 ? isAsciiWhiteSpace(first) : whiteSpaceLength(utf8::decodeFirst(text));
    if (n == 0) break;
    text.remove_prefix(n);
  }
  while (!text.empty()) {
    const auto last = static_cast<unsigned char>(text.back());
    const std::size_t n =
        last < 0x80 ? isAsciiWhiteSpace(last) : whiteSpaceLength(utf8::decodeLast(text));
    if (n == 0) break;
    text.remove_suffix(n);
  }
  return text;
}

std::string_view removeUnprintable(std::string_view text, std::string& scratch) {
  // Kept characters are copied in runs, and only once something has been
  // dropped or replaced: until then the result is a prefix of `text`.
  bool changed = false;
  std::size_t run = 0;  // start of the kept text not yet copied
  const auto cut = [&](std::size_t at, std::size_t resume, std::string_view insert) {
    if (!changed) scratch.clear();
    changed = true;
    scratch.append(text.substr(run, at - run)).append(insert);
    run = resume;
  };

  std::size_t i = findNonPlainAscii(text.data(), text.size());
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (isPlainAscii(b)) {
      // Skip a run; non-ASCII text comes back here after each word.
      i += findNonPlainAscii(text.data() + i, text.size() - i);
    } else if (b < 0x80) {
      cut(i, i + 1, {});  // a control byte or DEL
      ++i;
    } else {
      const utf8::Decoded d = utf8::decodeFirst(text.substr(i));
      if (d.code_point == utf8::kInvalidByte) {
        cut(i, i + 1, utf8::kReplacement);
      } else if (!platform::IsPrintable(d.code_point)) {
        cut(i, i + d.length, {});
      }
      i += d.length;
    }
  }
  if (!changed) return text;
  scratch.append(text.substr(run));
  return scratch;
}

}  // namespace vintrale::core
