#include <limits.h>
#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

#include "platform/console.hpp"

namespace vintrale::platform {
namespace {

std::mutex& outputLock() {
  static std::mutex lock;
  return lock;
}

// Blocks until standard output takes more bytes; false when it never will.
bool waitWritable() {
  pollfd p{STDOUT_FILENO, POLLOUT, 0};
  while (true) {
    int n = ::poll(&p, 1, -1);
    if (n > 0) return (p.revents & (POLLERR | POLLNVAL)) == 0;
    if (n < 0 && errno != EINTR) return false;
  }
}

}  // namespace

void InitConsole() {}

void WriteBatch(std::span<const std::string_view> pieces) {
  // A batch is a few pieces (a link list and its closing line feed): their
  // descriptors live on the stack, and only a longer batch takes the heap.
  constexpr std::size_t kInlinePieces = 8;
  iovec inline_iov[kInlinePieces];
  std::vector<iovec> heap_iov;
  iovec* iov = inline_iov;
  if (pieces.size() > kInlinePieces) {
    heap_iov.resize(pieces.size());
    iov = heap_iov.data();
  }
  std::size_t iov_count = 0;
  for (auto piece : pieces) {
    if (!piece.empty()) iov[iov_count++] = {const_cast<char*>(piece.data()), piece.size()};
  }
  std::lock_guard<std::mutex> hold(outputLock());
  std::size_t first = 0;
  while (first < iov_count) {
    int count = static_cast<int>(std::min<std::size_t>(iov_count - first, IOV_MAX));
    ssize_t n = ::writev(STDOUT_FILENO, &iov[first], count);
    if (n < 0) {
      if (errno == EINTR) continue;
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && waitWritable()) continue;
      return;  // closed, broken or missing output: the batch is dropped
    }
    auto written = static_cast<std::size_t>(n);
    while (first < iov_count && written >= iov[first].iov_len) written -= iov[first++].iov_len;
    if (first < iov_count) {
      iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + written;
      iov[first].iov_len -= written;
    }
  }
}

}  // namespace vintrale::platform
