// Buffers a thread keeps, emptied but with their capacity, for the next
// request it handles: the decoded text of a form field, a link list's text
// and line ends, a printed batch. A thread that takes what it gave back
// allocates none of them per request, and its buffers never move to the
// heap lock of another thread. What is kept is bounded in number and size
// (a burst of large posts does not stay resident); what is not kept is
// freed. Each thread has its own: nothing here is shared.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace vintrale::platform {

// `Buffer` is a std::string or a std::vector of a trivial type.
template <class Buffer>
class ThreadSpares {
 public:
  static constexpr std::size_t kMaxKept = 4;
  static constexpr std::size_t kMaxBytes = std::size_t{16} << 10;

  // An empty buffer, with the capacity of one given back when there is one.
  static Buffer Take() {
    std::vector<Buffer>& kept = Kept();
    if (kept.empty()) return {};
    Buffer buffer = std::move(kept.back());
    kept.pop_back();
    return buffer;
  }

  static void GiveBack(Buffer&& buffer) {
    const std::size_t bytes = buffer.capacity() * sizeof(typename Buffer::value_type);
    // A buffer that owns no memory (a short string) is not worth keeping.
    if (buffer.capacity() > Buffer().capacity() && bytes <= kMaxBytes) {
      std::vector<Buffer>& kept = Kept();
      if (kept.size() < kMaxKept) {
        buffer.clear();
        kept.reserve(kMaxKept);
        kept.push_back(std::move(buffer));
      }
    }
    Buffer().swap(buffer);
  }

 private:
  static std::vector<Buffer>& Kept() {
    thread_local std::vector<Buffer> kept;
    return kept;
  }
};

}  // namespace vintrale::platform
