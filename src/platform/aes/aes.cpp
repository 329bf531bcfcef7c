// DecryptAES128CBC: the VAES kernel where the processor has it, the
// system's library elsewhere; both give the same bytes.
#include "platform/aes/aes.hpp"

#include "platform/aes/aes_internal.hpp"
#include "platform/cpu/cpu.hpp"

namespace vintrale::platform {

bool DecryptAES128CBC(std::span<const std::uint8_t, 16> key, std::span<const std::uint8_t, 16> iv,
                      std::span<std::uint8_t> data) {
  if (data.size() % 16 != 0) return false;
  if (data.empty()) return true;
#if defined(VINTRALE_AVX2_KERNELS)
  if (HasVAES()) {
    decryptAES128CBCOnVAES(key, iv, data);
    return true;
  }
#endif
  return decryptAES128CBCWithLibrary(key, iv, data);
}

}  // namespace vintrale::platform
