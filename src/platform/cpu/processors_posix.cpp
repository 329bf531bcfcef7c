/*
 * Counts the processors once, on the first call, and keeps that number, so an affinity changed
 * later goes unnoticed; a failed affinity query falls back to those online.
 */
#include "platform/cpu/processors.hpp"

#include <sched.h>
#include <unistd.h>

namespace vintrale::platform {

unsigned UsableProcessors() {
  static const unsigned count = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
      const int usable = CPU_COUNT(&set);
      if (usable > 0) return static_cast<unsigned>(usable);
    }
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1u;
  }();
  return count;
}

}  // namespace vintrale::platform
