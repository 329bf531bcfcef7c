#include "core/clean_line.hpp"

#include <cstddef>

#include "core/ascii_scan.hpp"
#include "platform/text/ascii.hpp"
#include "platform/unicode/unicode.hpp"
#include "platform/unicode/utf8.hpp"

namespace vintrale::core {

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

  std::size_t i = findNonPlainASCII(text.data(), text.size());
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (platform::IsPlainASCII(text[i])) {
      // Skip a run; non-ASCII text comes back here after each word.
      i += findNonPlainASCII(text.data() + i, text.size() - i);
    } else if (b < 0x80) {
      cut(i, i + 1, {});  // a control byte or DEL
      ++i;
    } else {
      const platform::utf8::Decoded d = platform::utf8::DecodeFirst(text.substr(i));
      if (d.code_point == platform::utf8::kInvalidByte) {
        cut(i, i + 1, platform::utf8::kReplacement);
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
