// Memory for the operations a loop starts per request on its sockets (the
// parked read, the idle wait): Asio keeps one such block per thread for
// reuse, so with many connections waiting at once nearly every one of
// them was allocated afresh. WithRecycledMemory binds a completion to
// RecycledAllocator, which takes blocks of up to kBlockBytes from a list of
// the thread's own and gives them back there, up to kMaxBlocks; larger
// ones, and blocks beyond the list, go to the heap.
#pragma once

#include <utility>  // before Asio: Boost 1.74 needs it in C++20 and later

#include <cstddef>
#include <new>

#include "platform/memory/thread_spares.hpp"  // kThreadCaches

namespace vintrale::http {

class RecycledBlocks {
 public:
  static constexpr std::size_t kBlockBytes = 256;
  // As many as a loop parks reads, and a few more.
  static constexpr std::size_t kMaxBlocks = 80;

  static void* Allocate(std::size_t bytes) {
    if (!platform::kThreadCaches || bytes > kBlockBytes) return ::operator new(bytes);
    List& list = ThisThread();
    if (list.count > 0) return list.blocks[--list.count];
    return ::operator new(kBlockBytes);
  }
  static void Deallocate(void* block, std::size_t bytes) {
    if (!platform::kThreadCaches) {
      ::operator delete(block);
      return;
    }
    List& list = ThisThread();
    if (bytes <= kBlockBytes && list.alive && list.count < kMaxBlocks) {
      list.blocks[list.count++] = block;
      return;
    }
    ::operator delete(block);
  }

 private:
  // Trivially destructible, so it may be used to the thread's very end,
  // after Drain has run: a block freed then goes to the heap.
  struct List {
    void* blocks[kMaxBlocks];
    std::size_t count;
    bool alive;
  };
  // Empties the thread's list when the thread ends.
  struct Drain {
    List& list;
    explicit Drain(List& of) : list(of) {}
    Drain(const Drain&) = delete;
    Drain& operator=(const Drain&) = delete;
    ~Drain() {
      while (list.count > 0) ::operator delete(list.blocks[--list.count]);
      list.alive = false;
    }
  };
  static List& ThisThread() {
    thread_local constinit List list{{}, 0, true};
    thread_local Drain drain(list);
    return list;
  }
};

template <class T>
class RecycledAllocator {
 public:
  using value_type = T;

  RecycledAllocator() = default;
  template <class U>
  RecycledAllocator(const RecycledAllocator<U>& /*other*/) {
  }  // NOLINT(google-explicit-constructor)

  T* allocate(std::size_t n) { return static_cast<T*>(RecycledBlocks::Allocate(n * sizeof(T))); }
  void deallocate(T* block, std::size_t n) { RecycledBlocks::Deallocate(block, n * sizeof(T)); }

  template <class U>
  bool operator==(const RecycledAllocator<U>& /*other*/) const {
    return true;
  }
};

// A completion whose operation's memory is recycled (Asio finds the
// allocator through allocator_type and get_allocator()).
template <class Handler>
class WithRecycledMemory {
 public:
  using allocator_type = RecycledAllocator<void>;

  explicit WithRecycledMemory(Handler handler) : handler_(std::move(handler)) {}

  [[nodiscard]] allocator_type get_allocator() const noexcept { return {}; }

  template <class... Args>
  void operator()(Args&&... args) {
    handler_(std::forward<Args>(args)...);
  }

 private:
  Handler handler_;
};

}  // namespace vintrale::http
