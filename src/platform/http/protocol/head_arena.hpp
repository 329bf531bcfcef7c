// The memory of one parsed request head: Beast keeps each field and the
// target in a block of its own, which HeadAllocator takes from the head's
// arena, a fixed block that lives with the parser (spares.hpp) and starts
// over with each request, so a head of ordinary size costs no heap
// allocation. What does not fit, and every allocation of an allocator
// without an arena (a parser made outside the layer's spares), comes from
// the heap as usual. Freeing a block of the arena frees nothing: the arena
// is reset as a whole, once its parser is gone. Used on one thread at a
// time, as its parser is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

namespace vintrale::http {

class HeadArena {
 public:
  // Enough for the fields of a browser's request head with room to spare.
  static constexpr std::size_t kBytes = 2048;

  // Every block given out is free again: only while no parser uses it.
  void Reset() { used_ = 0; }

  static void* Allocate(HeadArena* arena, std::size_t bytes, std::size_t alignment) {
    if (arena != nullptr && alignment <= alignof(std::max_align_t)) {
      const std::size_t start = (arena->used_ + alignment - 1) & ~(alignment - 1);
      if (start <= kBytes && bytes <= kBytes - start) {
        arena->used_ = start + bytes;
        return arena->bytes_ + start;
      }
    }
    return ::operator new(bytes);
  }
  static void Deallocate(HeadArena* arena, void* block) {
    if (arena != nullptr && arena->Holds(block)) return;
    ::operator delete(block);
  }

 private:
  [[nodiscard]] bool Holds(const void* block) const {
    const auto at = reinterpret_cast<std::uintptr_t>(block);
    const auto begin = reinterpret_cast<std::uintptr_t>(bytes_);
    return at >= begin && at < begin + kBytes;
  }

  alignas(std::max_align_t) std::byte bytes_[kBytes];
  std::size_t used_ = 0;
};

template <class T>
class HeadAllocator {
 public:
  using value_type = T;

  HeadAllocator() = default;
  explicit HeadAllocator(HeadArena* arena) : arena_(arena) {}
  template <class U>
  HeadAllocator(const HeadAllocator<U>& other)  // NOLINT(google-explicit-constructor): rebinding
      : arena_(other.arena()) {}

  T* allocate(std::size_t n) {
    return static_cast<T*>(HeadArena::Allocate(arena_, n * sizeof(T), alignof(T)));
  }
  void deallocate(T* block, std::size_t /*n*/) { HeadArena::Deallocate(arena_, block); }

  [[nodiscard]] HeadArena* arena() const { return arena_; }
  template <class U>
  bool operator==(const HeadAllocator<U>& other) const {
    return arena_ == other.arena();
  }

 private:
  HeadArena* arena_ = nullptr;
};

}  // namespace vintrale::http
