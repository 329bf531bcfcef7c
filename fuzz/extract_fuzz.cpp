// Link extraction against an independent reading of its rules.
//
// The reference splits the input at line feeds, trims White_Space code
// points from both ends, then drops every unprintable code point and turns
// each byte outside well-formed UTF-8 into U+FFFD, decoding with its own
// UTF-8 reader. Properties:
//   - the links are exactly the reference lines that pass the link test,
//     in input order (so every link is a line of the input after cleaning,
//     and the ASCII fast path agrees with the general one);
//   - no link holds a line feed, malformed UTF-8 or a code point the filter
//     removes;
//   - the link test's mask forms (AVX2 where the processor has it, SSE2)
//     and its rule-by-rule form agree on every cleaned line.
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "core/absolute_link_internal.hpp"
#include "core/core.hpp"
#include "platform/unicode/unicode.hpp"

namespace {

using vintrale::platform::IsPrintable;
using vintrale::platform::isWhiteSpace;

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The code points of `line`, each with its bytes; an invalid byte is one
// entry with code point U+FFFD and `valid` false.
struct Unit {
  std::string_view bytes;
  char32_t code_point;
  bool valid;
};

std::vector<Unit> Units(std::string_view line) {
  std::vector<Unit> out;
  while (!line.empty()) {
    fuzz::Decoded d = fuzz::DecodeUTF8(line);
    if (d.size == 0) {
      out.push_back({line.substr(0, 1), 0xFFFD, false});
      line.remove_prefix(1);
    } else {
      out.push_back({line.substr(0, d.size), d.code_point, true});
      line.remove_prefix(d.size);
    }
  }
  return out;
}

std::string ReferenceClean(std::string_view line) {
  std::vector<Unit> units = Units(line);
  std::size_t first = 0, last = units.size();
  while (first < last && units[first].valid && isWhiteSpace(units[first].code_point)) ++first;
  while (last > first && units[last - 1].valid && isWhiteSpace(units[last - 1].code_point)) --last;
  std::string out;
  for (std::size_t i = first; i < last; ++i) {
    if (!units[i].valid) {
      out.append(kReplacement);
    } else if (IsPrintable(units[i].code_point)) {
      out.append(units[i].bytes);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::AsText(data, size);
  const vintrale::core::LinkList links = vintrale::core::ExtractURLsFromString(input);

  std::vector<std::string> expected;
  std::string_view rest = input;
  while (true) {
    const std::size_t newline = rest.find('\n');
    std::string cleaned = ReferenceClean(rest.substr(0, newline));
    const bool kept = vintrale::core::isAbsoluteLink(cleaned);
    FUZZ_CHECK(kept == vintrale::core::isAbsoluteLinkBytewise(cleaned));
    FUZZ_CHECK(kept == vintrale::core::isAbsoluteLinkSSE2(cleaned));
    if (kept) expected.push_back(std::move(cleaned));
    if (newline == std::string_view::npos) break;
    rest.remove_prefix(newline + 1);
  }

  FUZZ_CHECK(links.size() == expected.size());
  for (std::size_t i = 0; i < links.size(); ++i) {
    const std::string_view link = links[i];
    FUZZ_CHECK(link == expected[i]);
    FUZZ_CHECK(link.find('\n') == std::string_view::npos);
    for (const Unit& unit : Units(link)) {
      FUZZ_CHECK(unit.valid);
      FUZZ_CHECK(IsPrintable(unit.code_point));
    }
  }
  std::string joined;
  for (const auto& link : expected) joined += link + "\n";
  FUZZ_CHECK(links.text() == joined);
  return 0;
}
