#include "platform/cpu/processors.hpp"

#include <windows.h>

namespace vintrale::platform {

unsigned UsableProcessors() {
  static const unsigned count = [] {
    // A process affinity mask narrower than its group's processors (start
    // /affinity) is what the process may use.
    DWORD_PTR process_mask = 0;
    DWORD_PTR system_mask = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) != 0 &&
        process_mask != 0 && process_mask != system_mask) {
      unsigned usable = 0;
      for (; process_mask != 0; process_mask &= process_mask - 1) ++usable;
      return usable;
    }
    const DWORD active = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    return active > 0 ? static_cast<unsigned>(active) : 1u;
  }();
  return count;
}

}  // namespace vintrale::platform
