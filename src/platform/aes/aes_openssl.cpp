// AES-128-CBC decryption through OpenSSL 3's EVP interface.
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <memory>

#include "platform/aes/aes_internal.hpp"

namespace vintrale::platform {

namespace {

// Fetched once: an explicit fetch spares the provider lookup that
// EVP_aes_128_cbc() would repeat on every context set-up. A fetched cipher
// is immutable and may be shared by any number of threads; it lives as long
// as the process.
//
// libcrypto is linked in, so the machine's OpenSSL configuration
// (openssl.cnf, OPENSSL_CONF) is written for another copy of the library:
// it could activate providers that leave AES out, or load modules with
// dlopen, which a static program cannot do safely. AES needs none of it, so
// the library starts without reading any.
const EVP_CIPHER* aes128CBC() {
  static const EVP_CIPHER* cipher = [] {
    OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
    return EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
  }();
  return cipher;
}

struct ContextFree {
  void operator()(EVP_CIPHER_CTX* ctx) const {
    EVP_CIPHER_CTX_free(ctx);
  }  // wipes the key schedule
};

// EVP counts in int; larger inputs go through in whole blocks below that.
constexpr std::size_t kMaxChunk = std::size_t{INT_MAX / 16} * 16;

}  // namespace

bool decryptAES128CBCWithLibrary(std::span<const std::uint8_t, 16> key,
                                 std::span<const std::uint8_t, 16> iv,
                                 std::span<std::uint8_t> data) {
  if (data.size() % 16 != 0) return false;
  if (data.empty()) return true;
  const EVP_CIPHER* cipher = aes128CBC();
  if (cipher == nullptr) return false;
  std::unique_ptr<EVP_CIPHER_CTX, ContextFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return false;
  // EVP copies key and IV into the context; the caller's IV stays as it is.
  if (EVP_DecryptInit_ex2(ctx.get(), cipher, key.data(), iv.data(), nullptr) != 1) return false;
  if (EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) return false;
  // In place: EVP allows `out` == `in` (it refuses only partial overlap),
  // and CBC decryption keeps the previous ciphertext block itself.
  std::uint8_t* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    const std::size_t chunk = std::min(left, kMaxChunk);
    int written = 0;
    if (EVP_DecryptUpdate(ctx.get(), p, &written, p, static_cast<int>(chunk)) != 1) return false;
    if (static_cast<std::size_t>(written) != chunk) return false;
    p += chunk;
    left -= chunk;
  }
  int tail = 0;
  std::uint8_t unused[16];
  return EVP_DecryptFinal_ex(ctx.get(), unused, &tail) == 1 && tail == 0;
}

}  // namespace vintrale::platform
