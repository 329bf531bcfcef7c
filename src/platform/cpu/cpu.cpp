#include "platform/cpu/cpu.hpp"

namespace vintrale::platform::cpu_detail {

#if defined(VINTRALE_AVX2_KERNELS)
const bool kHasAVX2 = [] {
  // Static initialisers of other files may run before the runtime's own
  // detection; this asks for it first.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();
const bool kHasVAES = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("aes") != 0 &&
         __builtin_cpu_supports("vaes") != 0;
}();
#else
const bool kHasAVX2 = false;
const bool kHasVAES = false;
#endif

}  // namespace vintrale::platform::cpu_detail
