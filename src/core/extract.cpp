// ExtractURLsFromString: split at line feeds, clean each line, keep those
// that pass the link test, in order.
//
// Most input is plain ASCII links separated by LF or CR LF. judgePlainLine
// finds the end of such a line and judges it in the same pass, and a kept
// line is copied once, into the list, in whole blocks. Any other line takes
// the general path: find its line feed, clean it (reusing one scratch
// buffer for the whole call) and test what is left.
#include <cstddef>
#include <string>
#include <string_view>

#include "core/absolute_link.hpp"
#include "core/clean_line.hpp"
#include "core/core.hpp"

namespace vintrale::core {
namespace {

// A guess at the length of a typical link with its line end, to size the
// list's index once; a wrong guess costs only a regrowth.
constexpr std::size_t kTypicalLineBytes = 64;

}  // namespace

LinkList ExtractURLsFromString(std::string_view s) {
  LinkList links;
  // Kept links are never longer than their lines, except for invalid bytes
  // that grow into U+FFFD; the text buffer then grows as usual.
  // Kept plain lines are copied in whole blocks, which may reach that far
  // past the last one's end.
  links.Reserve(s.size() + LinkList::kCopyBlock + 1, s.size() / kTypicalLineBytes + 1);
  std::string scratch;

  while (true) {
    if (const auto line = judgePlainLine(s)) {
      // The shortcut read the whole 64-byte blocks that hold the line.
      static_assert(LinkList::kCopyBlock == 64);
      if (line->kept) links.AddFromBlocks(s.data(), line->length);
      s.remove_prefix(line->next);
      continue;
    }
    const std::size_t newline = s.find('\n');
    const std::string_view line = s.substr(0, newline);
    // Without a colon there is no scheme, whatever the cleaning removes:
    // such a line (most prose) is dropped without being cleaned.
    if (line.find(':') != std::string_view::npos) {
      const std::string_view cleaned = cleanLine(line, scratch);
      if (isAbsoluteLink(cleaned)) links.Add(cleaned);
    }
    if (newline == std::string_view::npos) break;
    s.remove_prefix(newline + 1);
  }
  return links;
}

}  // namespace vintrale::core
