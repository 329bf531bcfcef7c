#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/console/console.hpp"
#include "platform/console/output_writer.hpp"

namespace vintrale::platform {
namespace {

// Blocks until standard output takes more bytes; false when it never will.
// Only needed when some other process set O_NONBLOCK on the description
// that standard output shares with it.
bool waitWritable() {
  pollfd p{STDOUT_FILENO, POLLOUT, 0};
  while (true) {
    int n = ::poll(&p, 1, -1);
    if (n > 0) return (p.revents & (POLLERR | POLLNVAL)) == 0;
    if (n < 0 && errno != EINTR) return false;
  }
}

// What standard output is decides whether a write can be taken at once.
enum class OutputKind {
  kImmediate,  // a file or a device such as /dev/null: a write never waits for a reader
  kPipe,       // takes a write of up to PIPE_BUF bytes at once while it has room
  kOther,      // a terminal, a socket: may wait for as long as it likes
};

OutputKind standardOutputKind() {
  struct stat s {};
  if (::fstat(STDOUT_FILENO, &s) != 0) return OutputKind::kImmediate;  // fails at once
  if (S_ISREG(s.st_mode)) return OutputKind::kImmediate;
  if (S_ISCHR(s.st_mode) && ::isatty(STDOUT_FILENO) == 0) return OutputKind::kImmediate;
  if (S_ISFIFO(s.st_mode)) return OutputKind::kPipe;
  return OutputKind::kOther;
}

// What the pipe on standard output is known to take without waiting.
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
class PipeRoom {
 public:
  // True when a write of `bytes` fits now.
  bool Fits(std::size_t bytes) {
    const std::size_t pages = PagesFor(bytes);
    if (pages <= free_pages_) return true;
    if (SeenEmpty() && pages <= free_pages_) return true;
    if (bytes > PIPE_BUF) return false;
    pollfd p{STDOUT_FILENO, POLLOUT, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLOUT) != 0;
  }
  // A write into the pipe took `bytes`.
  void Took(std::size_t bytes) { free_pages_ -= std::min(free_pages_, PagesFor(bytes)); }

 private:
  [[nodiscard]] std::size_t PagesFor(std::size_t bytes) const {
    return (bytes + page_ - 1) / page_;
  }
  // True, with every page counted free, when nothing in the pipe is
  // unread.
  bool SeenEmpty() {
#if defined(F_GETPIPE_SZ) && defined(FIONREAD)
    // Asked each time: the reader may resize the pipe.
    const int capacity = ::fcntl(STDOUT_FILENO, F_GETPIPE_SZ);
    int unread = 0;
    if (capacity <= 0 || ::ioctl(STDOUT_FILENO, FIONREAD, &unread) != 0 || unread != 0) {
      return false;
    }
    free_pages_ = static_cast<std::size_t>(capacity) / page_;
    return true;
#else
    return false;
#endif
  }

  const std::size_t page_ = static_cast<std::size_t>(std::max(::sysconf(_SC_PAGESIZE), 4096L));
  std::size_t free_pages_ = 0;
};

class StandardOutput final : public OutputSink {
 public:
  std::size_t Write(std::span<const std::string_view> pieces) override {
    // Kept across calls, which never overlap: a batch allocates nothing.
    std::vector<iovec>& iov = iov_;
    iov.clear();
    for (auto piece : pieces) {
      if (!piece.empty()) iov.push_back({const_cast<char*>(piece.data()), piece.size()});
    }
    std::size_t taken = 0;
    std::size_t first = 0;
    while (first < iov.size()) {
      int count = static_cast<int>(std::min<std::size_t>(iov.size() - first, IOV_MAX));
      ssize_t n = ::writev(STDOUT_FILENO, &iov[first], count);
      if (n < 0) {
        if (errno == EINTR) continue;
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && waitWritable()) continue;
        return taken;  // closed, broken, full or missing output
      }
      auto written = static_cast<std::size_t>(n);
      if (kind_ == OutputKind::kPipe) pipe_.Took(written);
      taken += written;
      while (first < iov.size() && written >= iov[first].iov_len) written -= iov[first++].iov_len;
      if (first < iov.size()) {
        iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + written;
        iov[first].iov_len -= written;
      }
    }
    return taken;
  }

  bool TakesAtOnce(std::size_t bytes) override {
    switch (kind_) {
      case OutputKind::kImmediate:
        return true;
      case OutputKind::kPipe:
        return pipe_.Fits(bytes);
      case OutputKind::kOther:
        return false;
    }
    return false;
  }

 private:
  const OutputKind kind_ = standardOutputKind();
  PipeRoom pipe_;
  std::vector<iovec> iov_;
};

OutputWriter& standardOutputWriter() {
  static StandardOutput sink;
  static OutputWriter writer(sink);
  return writer;
}

}  // namespace

void InitConsole() { standardOutputWriter(); }

void PrintBatch(std::string batch, std::function<void(bool printed)> done) {
  standardOutputWriter().Print(std::move(batch), std::move(done));
}

}  // namespace vintrale::platform
