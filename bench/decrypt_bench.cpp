// Decryption of the largest payload a post may carry: 10 MiB of Base64 that
// holds the AES-128-CBC ciphertext of a list of links, one per line. The
// whole DecryptURLs is measured, and its parts on their own: Base64 with
// each kernel, AES (as the program decrypts, and through the system's
// library alone), Base64 and AES together, and the extraction. The same
// run measures the references to quote them against: memcpy of the Base64
// text, and OpenSSL's EVP decrypting the ciphertext into a second buffer.
// A 10 MiB key script with its key at the very end is measured against
// memchr over the same bytes.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/base64_internal.hpp"
#include "core/core.hpp"
#include "core/key.hpp"
#include "platform/aes/aes.hpp"
#include "platform/aes/aes_internal.hpp"
#include "seeded_random.hpp"

namespace {

using seeded_random::SeededRandom;
using vintrale::core::AESKey;
using vintrale::core::Base64Kernel;

constexpr std::size_t kBase64Size = 10 * 1024 * 1024;
constexpr std::size_t kCipherSize = kBase64Size / 4 * 3;  // a multiple of 16 and of 3
constexpr std::string_view kKeyDigits = "31323334353637383930313233343536";
constexpr AESKey kKey = {0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38,
                         0x39, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36};

struct Payload {
  std::string jk;
  std::string plain;       // links, then zero bytes up to kCipherSize
  std::string ciphertext;  // kCipherSize bytes
  std::string base64;      // kBase64Size bytes, one line, no padding needed
  std::size_t links = 0;
};

// Links of the kind file hosts hand out: a host, a path with an id, a
// file name, now and then a query.
std::string MakeLink(SeededRandom& rng) {
  static constexpr std::string_view kHosts[] = {"rapid-files.example.com", "dl.example.net",
                                                "cdn3.mirror.example.org", "share.example.io"};
  static constexpr std::string_view kAlnum =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string link = rng.Below(4) ? "https://" : "http://";
  link += kHosts[rng.Below(4)];
  link += "/file/";
  for (std::uint32_t i = 0, n = 8 + rng.Below(8); i < n; ++i) link += kAlnum[rng.Below(62)];
  link += "/holiday-video-" + std::to_string(2000 + rng.Below(25)) + "-day" +
          std::to_string(1 + rng.Below(14)) + ".part" + std::to_string(1 + rng.Below(20)) + ".rar";
  if (rng.Below(5) == 0) link += "?token=" + std::to_string(rng.Below(1000000000));
  return link;
}

std::string EncryptForBench(const std::string& plain) {
  std::string out(plain.size(), '\0');
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, kKey.data(), kKey.data());
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                    reinterpret_cast<const unsigned char*>(plain.data()),
                    static_cast<int>(plain.size()));
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

const Payload& TheLargestPayload() {
  static const Payload payload = [] {
    Payload p;
    p.jk = "function f(){ return '" + std::string(kKeyDigits) + "' }";
    SeededRandom rng(0x2545F4914F6CDD1DULL);
    while (true) {
      std::string link = MakeLink(rng);
      if (p.plain.size() + link.size() + 1 > kCipherSize) break;
      p.plain += link;
      p.plain += '\n';
      ++p.links;
    }
    p.plain.resize(kCipherSize, '\0');
    p.ciphertext = EncryptForBench(p.plain);
    p.base64.resize(kBase64Size + 1);  // EVP_EncodeBlock adds a terminating zero
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(p.base64.data()),
                                  reinterpret_cast<const unsigned char*>(p.ciphertext.data()),
                                  static_cast<int>(p.ciphertext.size()));
    p.base64.resize(static_cast<std::size_t>(n));
    return p;
  }();
  return payload;
}

void CheckPayload(benchmark::State& state, const Payload& p) {
  auto links = vintrale::core::DecryptURLs(p.jk, p.base64);
  if (!links || links->size() != p.links) state.SkipWithError("payload does not decrypt");
}

// ---- references --------------------------------------------------------

void BM_DecryptRefMemcpy(benchmark::State& state) {
  const Payload& p = TheLargestPayload();
  std::vector<char> dst(p.base64.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), p.base64.data(), p.base64.size());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * p.base64.size()));
}

void BM_DecryptRefEVP(benchmark::State& state) {
  const Payload& p = TheLargestPayload();
  std::vector<unsigned char> dst(p.ciphertext.size());
  for (auto _ : state) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, kKey.data(), kKey.data());
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_DecryptUpdate(ctx, dst.data(), &n,
                      reinterpret_cast<const unsigned char*>(p.ciphertext.data()),
                      static_cast<int>(p.ciphertext.size()));
    EVP_CIPHER_CTX_free(ctx);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * p.ciphertext.size()));
}

// ---- the parts ---------------------------------------------------------

void BM_DecryptAES128CBC(benchmark::State& state) {
  const Payload& p = TheLargestPayload();
  std::vector<std::uint8_t> data(p.ciphertext.begin(), p.ciphertext.end());
  for (auto _ : state) {
    // In place, over and over: the bytes change, the work does not.
    if (!vintrale::platform::DecryptAES128CBC(kKey, kKey, data)) state.SkipWithError("aes");
    benchmark::DoNotOptimize(data.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

// The same through the system's library, where DecryptAES128CBC takes the
// VAES kernel: what the kernel saves.
void BM_DecryptAES128CBCLibrary(benchmark::State& state) {
  const Payload& p = TheLargestPayload();
  std::vector<std::uint8_t> data(p.ciphertext.begin(), p.ciphertext.end());
  for (auto _ : state) {
    if (!vintrale::platform::decryptAES128CBCWithLibrary(kKey, kKey, data)) {
      state.SkipWithError("aes");
    }
    benchmark::DoNotOptimize(data.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

void BM_DecryptBase64(benchmark::State& state) {
  const Payload& p = TheLargestPayload();
  const auto kernel = static_cast<Base64Kernel>(state.range(0));
  std::vector<std::uint8_t> out(vintrale::core::base64DecodedMaxSize(p.base64.size()));
  for (auto _ : state) {
    auto n = vintrale::core::decodeBase64(p.base64, out, kernel);
    if (!n || *n != p.ciphertext.size()) state.SkipWithError("base64");
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  if (std::memcmp(out.data(), p.ciphertext.data(), p.ciphertext.size()) != 0) {
    state.SkipWithError("base64 decodes wrongly");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * p.base64.size()));
}

// The decryption pipeline without the extraction: what DecryptURLs spends
// before it hands the text on.
void BM_DecryptBase64ThenAES(benchmark::State& state) {
  const Payload& p = TheLargestPayload();
  std::vector<std::uint8_t> out(vintrale::core::base64DecodedMaxSize(p.base64.size()));
  for (auto _ : state) {
    auto n = vintrale::core::decodeBase64(p.base64, out);
    if (!n || !vintrale::platform::DecryptAES128CBC(kKey, kKey, std::span(out.data(), *n))) {
      state.SkipWithError("decrypt");
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  if (std::memcmp(out.data(), p.plain.data(), p.plain.size()) != 0) {
    state.SkipWithError("decrypts wrongly");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * p.base64.size()));
}

void BM_DecryptExtractOnly(benchmark::State& state) {
  const Payload& p = TheLargestPayload();
  for (auto _ : state) {
    auto links = vintrale::core::ExtractURLsFromString(p.plain);
    benchmark::DoNotOptimize(links);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * p.plain.size()));
}

// ---- the whole operation -----------------------------------------------

void BM_DecryptURLs(benchmark::State& state) {
  const Payload& p = TheLargestPayload();
  CheckPayload(state, p);
  for (auto _ : state) {
    auto links = vintrale::core::DecryptURLs(p.jk, p.base64);
    benchmark::DoNotOptimize(links);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * p.base64.size()));
  state.counters["links"] = static_cast<double>(p.links);
}

// ---- the key script ----------------------------------------------------

// Script text with many near misses of the key pattern, then the key.
const std::string& TheLargestKeyScript() {
  static const std::string jk = [] {
    std::string s;
    SeededRandom rng(0x2545F4914F6CDD1DULL);
    while (s.size() < kBase64Size - 64) {
      switch (rng.Below(4)) {
        case 0:
          s += "var r = 'return'; ";
          break;
        case 1:
          s += "return '0123456789'; ";
          break;
        case 2:
          s += "if (a) { return b.replace(/x/g, \"y\"); } ";
          break;
        default:
          s += "function g(n){for(var i=0;i<n;i++){x+=String.fromCharCode(i);}} ";
      }
    }
    s += "return '" + std::string(kKeyDigits) + "'";
    return s;
  }();
  return jk;
}

void BM_DecryptRefMemchr(benchmark::State& state) {
  const std::string& jk = TheLargestKeyScript();
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::memchr(jk.data(), '\x01', jk.size()));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * jk.size()));
}

void BM_DecryptKeyScript(benchmark::State& state) {
  const std::string& jk = TheLargestKeyScript();
  for (auto _ : state) {
    auto key = vintrale::core::convertJKToKey(jk);
    if (!key || *key != kKey) state.SkipWithError("key");
    benchmark::DoNotOptimize(key);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * jk.size()));
}

BENCHMARK(BM_DecryptRefMemcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecryptRefEVP)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecryptAES128CBC)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecryptAES128CBCLibrary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecryptBase64)
    ->ArgName("kernel")
    ->Arg(static_cast<int>(Base64Kernel::kFastest))
    ->Arg(static_cast<int>(Base64Kernel::kScalar))
    ->Arg(static_cast<int>(Base64Kernel::kBytewise))
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecryptBase64ThenAES)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecryptExtractOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecryptURLs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecryptRefMemchr)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecryptKeyScript)->Unit(benchmark::kMillisecond);

}  // namespace
