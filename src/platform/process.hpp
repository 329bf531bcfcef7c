// Process set-up and the interrupt signal.
#pragma once

namespace vintrale::platform {

// Subscribes to the interrupt (SIGINT; on Windows also Ctrl+Break). From
// construction on, an interrupt no longer ends the process: the first one
// releases Wait(), and any later one is taken and ignored. The terminate
// signal keeps its default. Construct it first, before any thread starts.
class InterruptQueue {
 public:
  InterruptQueue();
  InterruptQueue(const InterruptQueue&) = delete;
  InterruptQueue& operator=(const InterruptQueue&) = delete;

  // Blocks until an interrupt has arrived.
  void Wait();
};

// Makes the process safe to serve from: a closed standard descriptor is
// reopened on the null device (so no socket can ever take its number;
// standard output read-only, so that writes to it still fail), a
// broken pipe never ends the process, the open-file limit is raised as far
// as allowed, and standard output is set up for raw bytes.
void PrepareProcess();

// Ends the process at once with `status`, running no destructors.
[[noreturn]] void ExitNow(int status);

}  // namespace vintrale::platform
