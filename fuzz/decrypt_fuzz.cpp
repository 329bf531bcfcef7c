// Base64 decoding and decryption of encrypted hand-offs.
//
// The first input byte picks one of two experiments on the rest:
//   even: the rest is a payload as posted. The three block decoders give
//     the same result; a successful decoding re-encodes to the input with
//     CR and LF removed (the unused low bits of the last symbol before the
//     padding aside, which the decoder does not test); a failure names an
//     offset inside the input. DecryptURLs with a valid key script fails
//     exactly as the decoder does, or on a length that is no whole number
//     of blocks, and otherwise succeeds.
//   odd: the rest makes a key (16 bytes) and a plain text, which is
//     encrypted here with OpenSSL (zero-filled to whole blocks), encoded
//     and posted with a key script around the key. DecryptURLs must give
//     the links of the plain text, and each way of decrypting (the VAES
//     kernel where the processor has it, the system's library) the plain
//     text itself.
#include <openssl/evp.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "check.hpp"
#include "core/base64_internal.hpp"
#include "core/core.hpp"
#include "platform/aes/aes_internal.hpp"
#include "platform/cpu/cpu.hpp"

namespace {

using vintrale::core::Base64Kernel;
using vintrale::core::decodeBase64;

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string Encode(std::string_view bytes) {
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                 static_cast<unsigned char>(bytes[i + 1]) << 8 |
                 static_cast<unsigned char>(bytes[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) out.push_back(kAlphabet[(v >> shift) & 63]);
  }
  const std::size_t left = bytes.size() - i;
  if (left > 0) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (left == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(left == 2 ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

int SymbolValue(char c) {
  auto at = kAlphabet.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

// `encoded` is the canonical encoding of what `text` decoded to; they must
// be equal but for the unused bits of the last symbol before padding.
void CheckReencodes(std::string_view text, const std::string& encoded) {
  std::string plain;
  for (char c : text) {
    if (c != '\r' && c != '\n') plain.push_back(c);
  }
  FUZZ_CHECK(plain.size() == encoded.size());
  const std::size_t pads = plain.ends_with("==") ? 2 : plain.ends_with("=") ? 1 : 0;
  for (std::size_t i = 0; i < plain.size(); ++i) {
    if (pads > 0 && i + pads + 1 == plain.size()) {
      const int unused = pads == 2 ? 0x0F : 0x03;
      FUZZ_CHECK(SymbolValue(plain[i]) >= 0);
      FUZZ_CHECK((SymbolValue(plain[i]) & ~unused) == SymbolValue(encoded[i]));
    } else {
      FUZZ_CHECK(plain[i] == encoded[i]);
    }
  }
}

void DecodeExperiment(std::string_view text) {
  const auto fastest = decodeBase64(text, Base64Kernel::kFastest);
  for (Base64Kernel kernel : {Base64Kernel::kScalar, Base64Kernel::kBytewise}) {
    const auto other = decodeBase64(text, kernel);
    FUZZ_CHECK(other.has_value() == fastest.has_value());
    if (fastest) {
      FUZZ_CHECK(*other == *fastest);
    } else {
      FUZZ_CHECK(other.error().message == fastest.error().message);
    }
  }

  const std::string jk = "function f(){ return '12345678901234567890123456789012' }";
  const auto links = vintrale::core::DecryptURLs(jk, text);
  if (fastest) {
    CheckReencodes(text, Encode(*fastest));
    if (fastest->size() % 16 == 0) {
      FUZZ_CHECK(links.has_value());
    } else {
      FUZZ_CHECK(!links && links.error().message == "ciphertext has invalid length");
    }
    return;
  }
  constexpr std::string_view kPrefix = "illegal base64 data at input byte ";
  const std::string& message = fastest.error().message;
  FUZZ_CHECK(message.starts_with(kPrefix));
  FUZZ_CHECK(std::stoull(message.substr(kPrefix.size())) <= text.size());
  FUZZ_CHECK(!links && links.error().message == message);
}

std::string EncryptZeroFilled(const unsigned char key[16], std::string plain) {
  plain.resize((plain.size() + 15) / 16 * 16, '\0');
  std::string out(plain.size(), '\0');
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0, tail = 0;
  FUZZ_CHECK(EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key, key) == 1);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  FUZZ_CHECK(EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                               reinterpret_cast<const unsigned char*>(plain.data()),
                               static_cast<int>(plain.size())) == 1);
  FUZZ_CHECK(EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n, &tail) ==
             1);
  EVP_CIPHER_CTX_free(ctx);
  FUZZ_CHECK(static_cast<std::size_t>(n + tail) == out.size());
  return out;
}

void RoundTripExperiment(std::string_view rest) {
  if (rest.size() < 16) return;
  // Sixteen bytes make 32 decimal digits, the key they spell, and the
  // script that carries them.
  unsigned char key[16];
  std::string digits;
  for (int i = 0; i < 16; ++i) {
    const int pair = static_cast<unsigned char>(rest[i]) % 100;
    digits.push_back(static_cast<char>('0' + pair / 10));
    digits.push_back(static_cast<char>('0' + pair % 10));
    key[i] = static_cast<unsigned char>((pair / 10) << 4 | pair % 10);
  }
  const std::string plain(rest.substr(16));
  const std::string ciphertext = EncryptZeroFilled(key, plain);
  std::string filled = plain;
  filled.resize((plain.size() + 15) / 16 * 16, '\0');
  const auto decrypted = [&](auto decrypt) {
    std::string text = ciphertext;
    const std::span<const std::uint8_t, 16> k(key, 16);
    decrypt(k, k, std::span(reinterpret_cast<std::uint8_t*>(text.data()), text.size()));
    return text;
  };
  FUZZ_CHECK(decrypted(vintrale::platform::decryptAES128CBCWithLibrary) == filled);
#if defined(VINTRALE_AVX2_KERNELS)
  if (vintrale::platform::HasVAES()) {
    FUZZ_CHECK(decrypted(vintrale::platform::decryptAES128CBCOnVAES) == filled);
  }
#endif

  std::string payload = Encode(ciphertext);
  // Lines of 76 symbols, as mail-style encoders write them.
  for (std::size_t at = 76; at < payload.size(); at += 78) payload.insert(at, "\r\n");

  const std::string jk = "function f(){ return '" + digits + "' }";
  const auto links = vintrale::core::DecryptURLs(jk, payload);
  FUZZ_CHECK(links.has_value());
  const auto expected = vintrale::core::ExtractURLsFromString(filled);
  FUZZ_CHECK(links->text() == expected.text());
  FUZZ_CHECK(links->size() == expected.size());

  const auto keyless = vintrale::core::DecryptURLs(plain, payload);
  if (plain.find("return '") == std::string::npos) {
    FUZZ_CHECK(!keyless && keyless.error().message == "no key found for jk: " + plain);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest = fuzz::AsText(data + 1, size - 1);
  if (data[0] % 2 == 0) {
    DecodeExperiment(rest);
  } else {
    RoundTripExperiment(rest);
  }
  return 0;
}
