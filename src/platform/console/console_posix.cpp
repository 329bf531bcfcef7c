#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/console/console.hpp"
#include "platform/console/output_writer.hpp"
#include "platform/console/pipe_room.hpp"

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
  PipeRoom<> pipe_;
  std::vector<iovec> iov_;
};

OutputWriter& standardOutputWriter() {
  static StandardOutput sink;
  static OutputWriter writer(sink);
  return writer;
}

}  // namespace

void initConsole() { standardOutputWriter(); }

PrintOutcome TryPrintBatch(std::string_view batch) {
  return standardOutputWriter().TryPrint(batch);
}

void PrintBatch(std::string batch, std::function<void(bool printed)> done) {
  standardOutputWriter().Print(std::move(batch), std::move(done));
}

void PrintStagedBatches(StagedBatches& staged) { standardOutputWriter().PrintStaged(staged); }

}  // namespace vintrale::platform
