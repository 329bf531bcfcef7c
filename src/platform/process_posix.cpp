#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/console/console.hpp"
#include "platform/process.hpp"

namespace vintrale::platform {
namespace {

sigset_t interruptSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  return set;
}

}  // namespace

InterruptQueue::InterruptQueue() {
  // Blocked in every thread (threads inherit the mask) and taken by Wait()
  // alone; a blocked interrupt stays queued and never ends the process.
  sigset_t set = interruptSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // A shell may have started us with interrupts ignored; take them anyway.
  signal(SIGINT, SIG_DFL);
}

void InterruptQueue::Wait() {
  sigset_t set = interruptSet();
  int signal_number = 0;
  while (sigwait(&set, &signal_number) != 0) {
  }
}

void PrepareProcess() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      // Standard output opened for reading only: its number stays taken,
      // and a batch written there fails as it would on the closed one, so
      // its hand-off is not told it was printed.
      int null_fd = open("/dev/null", fd == STDOUT_FILENO ? O_RDONLY : O_RDWR);
      if (null_fd >= 0 && null_fd != fd) {
        dup2(null_fd, fd);
        close(null_fd);
      }
    }
  }
  signal(SIGPIPE, SIG_IGN);
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  initConsole();
}

void ExitNow(int status) { std::_Exit(status); }

}  // namespace vintrale::platform
