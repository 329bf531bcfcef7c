// Form reading at the largest body a post may carry: a 10 MiB "urls" field
// of links, one per line, encoded as a browser encodes a form (everything but
// letters, digits and "*-._" as %XX, spaces as '+'). A plain memcpy of the
// same bytes, measured in the same run, is the reference to compare with.
#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/core.hpp"
#include "platform/http/protocol/form.hpp"
#include "platform/http/protocol/form_internal.hpp"
#include "platform/memory.hpp"
#include "seeded_random.hpp"

namespace {

using seeded_random::SeededRandom;

constexpr std::size_t kMaxBody = 10 * 1024 * 1024;

std::string RandomWord(SeededRandom& rng, std::size_t min, std::size_t max) {
  static constexpr std::string_view kChars =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string word(min + rng.Below(static_cast<std::uint32_t>(max - min + 1)), ' ');
  for (char& c : word) c = kChars[rng.Below(kChars.size())];
  return word;
}

std::string RandomLink(SeededRandom& rng) {
  static constexpr std::array<std::string_view, 5> kHosts = {
      "https://files.example.com/d/", "https://cdn-04.mirror.example.org/get/",
      "http://share.example.net/file/", "https://dl.example-host.io/",
      "https://storage.example.de/public/"};
  static constexpr std::array<std::string_view, 4> kSuffixes = {".part01.rar", ".zip",
                                                                " (1080p).mkv", ".7z"};
  std::string link(kHosts[rng.Below(kHosts.size())]);
  link += RandomWord(rng, 8, 12);
  link += '/';
  link += RandomWord(rng, 5, 10) + "_" + RandomWord(rng, 4, 9);
  link += kSuffixes[rng.Below(kSuffixes.size())];
  if (rng.Below(4) == 0) link += "?token=" + RandomWord(rng, 16, 24) + "&dl=1";
  return link;
}

void AppendFormEncoded(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    bool plain = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
                 c == '*' || c == '-' || c == '.' || c == '_';
    if (plain) {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    }
  }
}

// "urls=" and as many CR LF separated links as fit in 10 MiB.
const std::string& UrlsBody() {
  static const std::string body = [] {
    std::string out = "urls=";
    out.reserve(kMaxBody);
    SeededRandom rng(0x9E3779B97F4A7C15ULL);
    std::string piece;
    while (true) {
      piece.clear();
      AppendFormEncoded(piece, RandomLink(rng) + "\r\n");
      if (out.size() + piece.size() > kMaxBody) break;
      out += piece;
    }
    return out;
  }();
  return body;
}

void BM_FormRefMemcpy(benchmark::State& state) {
  const std::string& body = UrlsBody();
  std::vector<char> copy(body.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), body.data(), body.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

// `kernel` pinned: the fastest decoder this processor has, or the block
// decoder alone, to see what each contributes.
void FormValueWith(benchmark::State& state, vintrale::http::FormKernel kernel) {
  const std::string& body = UrlsBody();
  std::size_t decoded = 0;
  for (auto _ : state) {
    std::string urls = vintrale::http::formValue(body, "urls", kernel);
    decoded = urls.size();
    benchmark::DoNotOptimize(urls.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
  state.counters["decoded_bytes"] = static_cast<double>(decoded);
}

void BM_FormValue(benchmark::State& state) {
  FormValueWith(state, vintrale::http::FormKernel::kFastest);
}
void BM_FormValueBlocks(benchmark::State& state) {
  FormValueWith(state, vintrale::http::FormKernel::kBlocks);
}

// Form decoding and extraction of `body`, as a post to /flash/add takes it.
// With `after_idle`, each call first finds the heap's free memory given
// back, as the first long post after a quiet spell does, and faults its
// buffers' pages in afresh.
void FormValueThenExtract(benchmark::State& state, const std::string& body, bool after_idle) {
  std::size_t links = 0;
  for (auto _ : state) {
    if (after_idle) {
      state.PauseTiming();
      vintrale::platform::ReleaseFreeMemory();
      state.ResumeTiming();
    }
    vintrale::core::LinkList list =
        vintrale::core::ExtractURLsFromString(vintrale::http::formValue(body, "urls"));
    links = list.size();
    benchmark::DoNotOptimize(links);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
  state.counters["links"] = static_cast<double>(links);
}

void BM_FormValueThenExtract(benchmark::State& state) {
  FormValueThenExtract(state, UrlsBody(), false);
}
void BM_FormValueThenExtractAfterIdle(benchmark::State& state) {
  FormValueThenExtract(state, UrlsBody(), true);
}

// The same work on the bodies around the size from which the server hands a
// handler to its offload pool (http/config.hpp, kOffloadBodyBytes): the
// first links of UrlsBody() that fit in the argument's KiB. What the loop
// pays per KiB when it decodes a short body itself is this time over the
// size.
void BM_FormValueThenExtractShort(benchmark::State& state) {
  const std::string& whole = UrlsBody();
  const std::size_t limit = static_cast<std::size_t>(state.range(0)) << 10;
  const std::string body = whole.substr(0, whole.rfind("%0D%0A", limit));
  FormValueThenExtract(state, body, false);
  state.counters["body_bytes"] = static_cast<double>(body.size());
}

BENCHMARK(BM_FormRefMemcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FormValue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FormValueBlocks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FormValueThenExtract)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FormValueThenExtractAfterIdle)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FormValueThenExtractShort)
    ->Arg(8)
    ->Arg(16)
    ->Arg(32)
    ->Arg(48)
    ->Arg(64)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
