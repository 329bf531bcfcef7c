// ExtractURLsFromString: split at line feeds, clean each line, keep those
// that pass the link test, in order.
//
// Most input is plain ASCII links separated by LF or CR LF. For such a line
// one scan finds its end and proves that the filter has nothing to do, so
// the line is judged in place and copied once, into the list. Any other
// line takes the general path through cleanLine, which reuses one scratch
// buffer for the whole call.
#include <cstddef>
#include <string>
#include <string_view>

#include "core/ascii_scan.hpp"
#include "core/clean_line.hpp"
#include "core/core.hpp"
#include "core/link_test.hpp"

namespace vintrale::core {
namespace {

constexpr std::size_t npos = std::string_view::npos;

// A guess at the length of a typical link with its line end, to size the
// list's index once; a wrong guess costs only a regrowth.
constexpr std::size_t kTypicalLineBytes = 64;

std::string_view trimSpaces(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

}  // namespace

LinkList ExtractURLsFromString(std::string_view s) {
  LinkList links;
  // Kept links are never longer than their lines, except for invalid bytes
  // that grow into U+FFFD; the text buffer then grows as usual.
  links.Reserve(s.size() + 1, s.size() / kTypicalLineBytes + 1);
  std::string scratch;

  while (true) {
    const std::size_t stop = findNonPlainAscii(s.data(), s.size());
    std::size_t newline;  // of this line, npos for the last line
    std::string_view cleaned;
    if (stop == s.size() || s[stop] == '\n') {
      newline = stop == s.size() ? npos : stop;
      cleaned = trimSpaces(s.substr(0, stop));
    } else if (s[stop] == '\r' && stop + 1 < s.size() && s[stop + 1] == '\n') {
      // Plain ASCII and a CR LF: the CR is trimmed along with any spaces
      // before it.
      newline = stop + 1;
      cleaned = trimSpaces(s.substr(0, stop));
    } else {
      newline = s.find('\n', stop);
      cleaned = cleanLine(s.substr(0, newline), scratch);
    }
    if (isAbsoluteLink(cleaned)) links.Add(cleaned);
    if (newline == npos) break;
    s.remove_prefix(newline + 1);
  }
  return links;
}

}  // namespace vintrale::core
