// How many processors this process may run its threads on, asked once.
//
// POSIX: the processors of the process's affinity set (a container or
// `taskset` narrows it), else those online. Windows: the active processors
// of every processor group. Always at least 1.
#pragma once

namespace vintrale::platform {

unsigned UsableProcessors();

}  // namespace vintrale::platform
