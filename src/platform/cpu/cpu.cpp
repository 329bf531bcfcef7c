#include "platform/cpu/cpu.hpp"

namespace vintrale::platform::cpu_detail {

#if defined(VINTRALE_AVX2_KERNELS)
const bool kHasAVX2 = [] {
  // Static initialisers of other files may run before the runtime's own
  // detection; this asks for it first.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();
#else
const bool kHasAVX2 = false;
#endif

}  // namespace vintrale::platform::cpu_detail
