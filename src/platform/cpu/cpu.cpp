#include "platform/cpu/cpu.hpp"

#if defined(VINTRALE_AVX2_KERNELS)
#include <cpuid.h>
#endif

namespace vintrale::platform::cpu_detail {

#if defined(VINTRALE_AVX2_KERNELS)
const bool kHasAVX2 = [] {
  // Static initialisers of other files may run before the runtime's own
  // detection; this asks for it first.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();
// Asked of CPUID itself, since not every compiler's __builtin_cpu_supports
// knows "vaes"; AVX2's own check has already made sure that the system saves
// the 256-bit registers.
const bool kHasVAES = [] {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2") == 0) return false;
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0 || (ecx & bit_AES) == 0) return false;
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
  return (ecx & bit_VAES) != 0;
}();
#else
const bool kHasAVX2 = false;
const bool kHasVAES = false;
#endif

}  // namespace vintrale::platform::cpu_detail
