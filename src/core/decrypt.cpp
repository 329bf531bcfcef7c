// DecryptURLs: key script and Base64 payload to the links of the plain text.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "core/base64.hpp"
#include "core/core.hpp"
#include "core/key.hpp"
#include "platform/aes/aes.hpp"

namespace vintrale::core {

namespace {
constexpr std::size_t kAESBlock = 16;
}  // namespace

Result<LinkList> DecryptURLs(std::string_view jk, std::string_view crypted) {
  // The key comes first: without one the payload is not even decoded.
  auto key = convertJKToKey(jk);
  if (!key) return std::unexpected(std::move(key.error()));

  // One buffer, left uninitialised, holds the ciphertext and then, decrypted
  // in place, the plain text.
  const std::size_t room = base64DecodedMaxSize(crypted.size());
  auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(room);
  auto size = decodeBase64(crypted, std::span(buffer.get(), room));
  if (!size) return std::unexpected(std::move(size.error()));
  if (*size % kAESBlock != 0) return fail("ciphertext has invalid length");

  // The key doubles as the IV. Nothing checks or strips padding: filler in
  // the last block is unprintable and the extraction drops it.
  const AESKey iv = *key;
  std::span<std::uint8_t> text(buffer.get(), *size);
  if (!platform::DecryptAES128CBC(*key, iv, text)) return fail("aes-128-cbc decryption failed");

  return ExtractURLsFromString(
      std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
}

}  // namespace vintrale::core
