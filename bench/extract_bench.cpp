// Throughput of ExtractURLsFromString over 10 MiB of text, next to memcpy
// and a memchr line count over the same buffer, so that its speed can be
// read as a fraction of what the memory allows on the machine at hand.
//
//   ExtractLinks/ascii      CR LF separated links, 40 to 200 bytes, with
//                           ports, percent escapes, queries and fragments
//   ExtractLinks/mixed      LF separated lines of links with non-ASCII paths
//                           and hosts, stray tabs, no-break and zero-width
//                           spaces, invalid bytes and lines of prose
//   ExtractHotPieces/ascii  the same list in pieces of 64 KiB at line ends,
//                           each copied into a buffer that stays in the
//                           cache and extracted from there: what a form
//                           decoder that fed the extraction piece by piece
//                           could at best win over a second pass over the
//                           whole decoded text
//   ReferenceMemcpy/...     copying the same buffer once
//   ReferenceMemchr/...     finding every line feed in it
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/core.hpp"

namespace {

constexpr std::size_t kTextBytes = 10 << 20;

class TextMaker {
 public:
  explicit TextMaker(unsigned seed) : rng_(seed) {}

  std::size_t Below(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
  }
  bool OneIn(std::size_t n) { return Below(n) == 0; }

  template <std::size_t N>
  std::string_view Pick(const std::string_view (&choices)[N]) {
    return choices[Below(N)];
  }

  std::string Word(std::size_t min, std::size_t max) {
    static constexpr std::string_view kChars = "abcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string w;
    for (std::size_t n = min + Below(max - min + 1); n > 0; --n) w += kChars[Below(kChars.size())];
    return w;
  }

 private:
  std::mt19937 rng_;
};

constexpr std::string_view kSchemes[] = {"http", "https", "https", "https", "ftp"};
constexpr std::string_view kDomains[] = {".com", ".net", ".org", ".example", ".co.uk"};
constexpr std::string_view kEscapes[] = {"%20", "%2F", "%C3%A4", "%E2%80%93", "%5B1%5D"};
constexpr std::string_view kSuffixes[] = {".zip", ".rar", ".part1.rar", ".mkv", ".iso", ""};

// One link of about `target` bytes (at least the fixed parts).
std::string AsciiLink(TextMaker& m, std::size_t target) {
  std::string link(m.Pick(kSchemes));
  link += "://";
  if (m.OneIn(10)) link.append(m.Word(3, 8)).append(":").append(m.Word(4, 10)).append("@");
  if (m.OneIn(3)) link.append("cdn").append(std::to_string(m.Below(20))).append(".");
  link += m.Word(4, 12);
  link += m.Pick(kDomains);
  if (m.OneIn(5)) link.append(":").append(std::to_string(1024 + m.Below(60000)));
  const std::size_t query_at = target * 3 / 4;
  do {
    link.append("/").append(m.Word(3, 14));
    if (m.OneIn(3)) {
      link += m.Pick(kEscapes);
      link += m.Word(2, 6);
    }
  } while (link.size() < query_at);
  link += m.Pick(kSuffixes);
  if (m.OneIn(2)) link.append("?id=").append(m.Word(8, 16)).append("&token=").append(m.Word(8, 24));
  if (m.OneIn(8)) link.append("#part").append(std::to_string(m.Below(10)));
  return link;
}

std::string AsciiLinkList() {
  TextMaker m(9666);
  std::string text;
  text.reserve(kTextBytes + 256);
  while (text.size() < kTextBytes) {
    text += AsciiLink(m, 40 + m.Below(161));
    text += "\r\n";
  }
  return text;
}

constexpr std::string_view kNonAsciiWords[] = {
    "\u041F\u0440\u0438\u0432\u0435\u0442",  // Cyrillic
    "\u4E0B\u8F7D",                          // CJK
    "M\u00FCller",
    "Stra\u00DFe",
    "\u03B1\u03C1\u03C7\u03B5\u03AF\u03BF",  // Greek
    "\U0001F4C1",                            // outside the BMP
};
constexpr std::string_view kStrays[] = {
    "\t", "\xC2\xA0", "\xE2\x80\x8B", "\xEF\xBB\xBF", "\xFF", "\xC0\xAF", "\xE2\x80\xA8",
};

std::string MixedText() {
  TextMaker m(15);
  std::string text;
  text.reserve(kTextBytes + 512);
  while (text.size() < kTextBytes) {
    std::string line;
    if (m.OneIn(4)) {
      // Prose, not a link.
      for (std::size_t n = 4 + m.Below(10); n > 0; --n) {
        line += m.OneIn(2) ? std::string(m.Pick(kNonAsciiWords)) : m.Word(2, 9);
        line += m.OneIn(6) ? "\xE3\x80\x80" : " ";
      }
    } else {
      line = AsciiLink(m, 40 + m.Below(120));
      const std::size_t path = line.find('/', line.find("//") + 2);
      for (std::size_t n = m.Below(4); n > 0 && path != std::string::npos; --n) {
        line.insert(path + 1 + m.Below(line.size() - path - 1),
                    m.OneIn(3) ? m.Pick(kStrays) : m.Pick(kNonAsciiWords));
      }
      if (m.OneIn(6)) line.insert(line.find("//") + 2, "\xD0\xBC\xD0\xB8\xD1\x80.");
      if (m.OneIn(4)) line = std::string("\xE2\x80\x83").append(line).append(" \xC2\xA0");
    }
    text += line;
    text += "\n";
  }
  return text;
}

const std::string& Text(int which) {
  static const std::string ascii = AsciiLinkList();
  static const std::string mixed = MixedText();
  return which == 0 ? ascii : mixed;
}

void ExtractLinks(benchmark::State& state, int which) {
  const std::string& text = Text(which);
  std::size_t links = 0;
  for (auto _ : state) {
    vintrale::core::LinkList list = vintrale::core::ExtractURLsFromString(text);
    links = list.size();
    benchmark::DoNotOptimize(list.text().data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["links"] = static_cast<double>(links);
}

void ExtractHotPieces(benchmark::State& state, int which) {
  const std::string_view text = Text(which);
  constexpr std::size_t kPiece = 64 << 10;
  std::vector<char> piece(kPiece);
  std::size_t links = 0;
  for (auto _ : state) {
    links = 0;
    for (std::string_view rest = text; !rest.empty();) {
      std::size_t n = rest.size();
      if (n > kPiece) n = rest.rfind('\n', kPiece - 1) + 1;
      std::memcpy(piece.data(), rest.data(), n);
      links += vintrale::core::ExtractURLsFromString(std::string_view(piece.data(), n)).size();
      rest.remove_prefix(n);
    }
    benchmark::DoNotOptimize(links);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["links"] = static_cast<double>(links);
}

void ReferenceMemcpy(benchmark::State& state, int which) {
  const std::string& text = Text(which);
  std::vector<char> copy(text.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), text.data(), text.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void ReferenceMemchr(benchmark::State& state, int which) {
  const std::string& text = Text(which);
  std::size_t lines = 0;
  for (auto _ : state) {
    lines = 0;
    const char* p = text.data();
    const char* const end = p + text.size();
    while (const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p))) {
      ++lines;
      p = static_cast<const char*>(nl) + 1;
    }
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["lines"] = static_cast<double>(lines);
}

enum Which { kAscii = 0, kMixed = 1 };

BENCHMARK_CAPTURE(ExtractLinks, ascii, kAscii)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ExtractLinks, mixed, kMixed)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ExtractHotPieces, ascii, kAscii)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReferenceMemcpy, ascii, kAscii)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReferenceMemcpy, mixed, kMixed)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReferenceMemchr, ascii, kAscii)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReferenceMemchr, mixed, kMixed)->Unit(benchmark::kMillisecond);

}  // namespace
