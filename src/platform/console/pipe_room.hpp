// What a pipe on standard output is known to take without waiting. POSIX.
//
// A pipe holds its bytes in pages, F_GETPIPE_SZ / page size of them. A
// write of n bytes takes at most ceil(n / page) of them: its first part
// goes into what is left of the last page only when it fits there whole,
// and otherwise everything goes into new pages. So the free bytes tell
// nothing: batches of just over half a page fill the pipe with half its
// bytes. What is sure: a pipe that polls writable has a free page, and a
// write of up to PIPE_BUF bytes fits in one; a pipe with nothing unread has
// all its pages free; the reader only ever frees pages. Once the pipe was
// seen empty, writes are known to fit until they have used up its pages,
// and no call asks until then: a reader that keeps up costs two calls in
// sixteen batches or more, rather than a poll for each. (Another process
// writing into the same pipe would go uncounted; standard output is this
// receiver's own.)
//
// The three questions it asks the pipe go through `Pipe`, chosen when it
// is compiled: StandardOutputPipe asks standard output itself, a test
// asks a script. They are inline calls on an empty object, which takes no
// room (the program's PipeRoom compiles to what it would without them).
#pragma once

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>

namespace vintrale::platform {

// The pipe on standard output.
struct StandardOutputPipe {
  // True when the pipe has room for at least one page now.
  [[nodiscard]] bool PollsWritable() const {
    pollfd p{STDOUT_FILENO, POLLOUT, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLOUT) != 0;
  }
  // The pipe's size in bytes, or 0 when it cannot be known.
  [[nodiscard]] std::size_t Capacity() const {
#ifdef F_GETPIPE_SZ
    const int capacity = ::fcntl(STDOUT_FILENO, F_GETPIPE_SZ);
    return capacity > 0 ? static_cast<std::size_t>(capacity) : 0;
#else
    return 0;
#endif
  }
  // True when it is known that nothing in the pipe is unread.
  [[nodiscard]] bool HoldsNothingUnread() const {
#ifdef FIONREAD
    int unread = 0;
    return ::ioctl(STDOUT_FILENO, FIONREAD, &unread) == 0 && unread == 0;
#else
    return false;
#endif
  }
};

template <class Pipe = StandardOutputPipe>
class PipeRoom {
 public:
  // `page` is the size of the pages the pipe keeps its bytes in.
  explicit PipeRoom(std::size_t page = SystemPage(), Pipe pipe = {}) : page_(page), pipe_(pipe) {}

  // True when a write of `bytes` fits now.
  bool Fits(std::size_t bytes) {
    const std::size_t pages = PagesFor(bytes);
    if (pages <= free_pages_) return true;
    if (SeenEmpty() && pages <= free_pages_) return true;
    if (bytes > PIPE_BUF) return false;
    return pipe_.PollsWritable();
  }
  // A write into the pipe took `bytes`.
  void Took(std::size_t bytes) { free_pages_ -= std::min(free_pages_, PagesFor(bytes)); }

 private:
  static std::size_t SystemPage() {
    return static_cast<std::size_t>(std::max(::sysconf(_SC_PAGESIZE), 4096L));
  }
  [[nodiscard]] std::size_t PagesFor(std::size_t bytes) const {
    return (bytes + page_ - 1) / page_;
  }
  // True, with every page counted free, when nothing in the pipe is
  // unread.
  bool SeenEmpty() {
    // Asked each time: the reader may resize the pipe.
    const std::size_t capacity = pipe_.Capacity();
    if (capacity == 0 || !pipe_.HoldsNothingUnread()) return false;
    free_pages_ = capacity / page_;
    return true;
  }

  std::size_t page_;
  std::size_t free_pages_ = 0;
  [[no_unique_address]] Pipe pipe_;
};

}  // namespace vintrale::platform
