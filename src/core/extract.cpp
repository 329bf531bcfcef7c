// ExtractURLsFromString: split at line feeds, clean each line, keep those
// that pass the link test, in order.
//
// Most input is plain ASCII links separated by LF or CR LF. judgePlainLines
// finds the end of each such line and judges it in the same pass, a run of
// them per call, and copies a kept line once, straight into the list, in
// whole blocks, while it is still in the cache. Any other line takes the general
// path: find its line feed, clean it (reusing one scratch buffer for the
// whole call) and test what is left. After such a line the shortcut is
// tried again only once a quick scan shows the next line plain: in mixed
// text, where most lines are not, the shortcut's work on lines it then
// stopped at (a non-ASCII byte past their first 64) fell from 21 M to 8 M
// of 114 M instructions for 10 MiB (callgrind), the scan costing 4 M.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "core/absolute_link.hpp"
#include "core/ascii_scan.hpp"
#include "core/clean_line.hpp"
#include "core/core.hpp"

namespace vintrale::core {
namespace {

// A guess at the length of a typical link with its line end, to size the
// list's index once; a wrong guess costs only a regrowth.
constexpr std::size_t kTypicalLineBytes = 64;

// Kept lines one call of judgePlainLines reports, whose ends are marked in
// the list after it; the size makes no difference beyond 8.
constexpr std::size_t kKeptPerCall = 64;

// Whether the line at the start of `s` is plain ASCII up to its LF or
// CR LF, as the shortcut takes it; scans up to its first other byte.
bool startsWithPlainLine(std::string_view s) {
  const std::size_t stop = findNonPlainASCII(s.data(), s.size());
  if (stop == s.size()) return false;
  return s[stop] == '\n' || (s[stop] == '\r' && stop + 1 < s.size() && s[stop + 1] == '\n');
}

}  // namespace

LinkList ExtractURLsFromString(std::string_view s) {
  LinkList links;
  // Kept links are never longer than their lines, except for invalid bytes
  // that grow into U+FFFD; the text buffer then grows as usual.
  // Kept plain lines are copied in whole blocks, which may reach that far
  // past the last one's end.
  links.Reserve(s.size() + kPlainLineCopySlack + 1, s.size() / kTypicalLineBytes + 1);
  std::string scratch;
  std::array<KeptLine, kKeptPerCall> kept{};

  bool shortcut = true;
  while (true) {
    if (shortcut) {
      PlainLines plain{};
      links.AppendWritten(s.size() + kPlainLineCopySlack, [&](char* at) {
        plain = judgePlainLines(s, kept, at);
        return plain.copied;
      });
      for (std::size_t i = 0; i < plain.kept; ++i) links.EndLink(kept[i].length);
      s.remove_prefix(plain.taken);
      if (plain.kept == kept.size()) continue;  // it stopped only for room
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
    shortcut = startsWithPlainLine(s);
  }
  return links;
}

}  // namespace vintrale::core
