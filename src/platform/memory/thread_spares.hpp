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

// Whether threads keep caches of their own (here and in the HTTP layer's
// handler memory). Not on Windows: MinGW's thread-local objects that free
// memory at a thread's end crashed the receiver under Wine as its loops
// ended at the stop (a page fault on the loop's thread), so there every
// buffer goes to and comes from the heap.
#ifdef _WIN32
inline constexpr bool kThreadCaches = false;
#else
inline constexpr bool kThreadCaches = true;
#endif

// `Buffer` is a std::string or a std::vector of a trivial type.
template <class Buffer>
class ThreadSpares {
 public:
  // A turn of a loop stages a batch for each hand-off it ends, and takes
  // their texts back once they are written: room for a busy turn's.
  static constexpr std::size_t kMaxKept = 64;
  static constexpr std::size_t kMaxBytes = std::size_t{16} << 10;      // one buffer
  static constexpr std::size_t kMaxKeptBytes = std::size_t{64} << 10;  // all kept

  // An empty buffer, with the capacity of one given back when there is one.
  static Buffer Take() {
    if constexpr (!kThreadCaches) return {};
    Kept& kept = ThisThread();
    if (kept.buffers.empty()) return {};
    Buffer buffer = std::move(kept.buffers.back());
    kept.buffers.pop_back();
    kept.bytes -= BytesOf(buffer);
    return buffer;
  }

  static void GiveBack(Buffer&& buffer) {
    const std::size_t bytes = BytesOf(buffer);
    // A buffer that owns no memory (a short string) is not worth keeping.
    if (kThreadCaches && buffer.capacity() > Buffer().capacity() && bytes <= kMaxBytes) {
      Kept& kept = ThisThread();
      if (kept.buffers.size() < kMaxKept && kept.bytes + bytes <= kMaxKeptBytes) {
        buffer.clear();
        kept.buffers.reserve(kMaxKept);
        kept.buffers.push_back(std::move(buffer));
        kept.bytes += bytes;
      }
    }
    Buffer().swap(buffer);
  }

 private:
  struct Kept {
    std::vector<Buffer> buffers;
    std::size_t bytes = 0;
  };
  static std::size_t BytesOf(const Buffer& buffer) {
    return buffer.capacity() * sizeof(typename Buffer::value_type);
  }
  static Kept& ThisThread() {
    thread_local Kept kept;
    return kept;
  }
};

}  // namespace vintrale::platform
