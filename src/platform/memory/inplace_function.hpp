// A move-only callable held inside the object itself, never on the heap:
// the completions and `done`s of the per-request road, which a
// std::function would allocate for as soon as they capture a shared_ptr.
// A callable larger than `Capacity` bytes, or aligned more strictly than a
// pointer pair, does not compile. Empty when default-constructed or moved
// from; calling an empty one is a fault.
#pragma once

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

namespace vintrale::platform {

template <class Signature, std::size_t Capacity = 32>
class InplaceFunction;

template <class R, class... Args, std::size_t Capacity>
class InplaceFunction<R(Args...), Capacity> {
 public:
  InplaceFunction() = default;
  InplaceFunction(std::nullptr_t) {}  // NOLINT(google-explicit-constructor): as std::function's

  template <class F, class Fn = std::decay_t<F>,
            class = std::enable_if_t<!std::is_same_v<Fn, InplaceFunction> &&
                                     std::is_invocable_r_v<R, Fn&, Args...>>>
  // NOLINTNEXTLINE(google-explicit-constructor,bugprone-forwarding-reference-overload)
  InplaceFunction(F&& f) {
    static_assert(sizeof(Fn) <= Capacity, "the callable does not fit: raise Capacity");
    static_assert(alignof(Fn) <= alignof(Storage), "the callable is aligned too strictly");
    static_assert(std::is_nothrow_move_constructible_v<Fn>);
    ::new (static_cast<void*>(&storage_)) Fn(std::forward<F>(f));
    ops_ = &kOps<Fn>;
  }

  InplaceFunction(InplaceFunction&& other) noexcept { TakeFrom(other); }
  InplaceFunction& operator=(InplaceFunction&& other) noexcept {
    if (this != &other) {
      Reset();
      TakeFrom(other);
    }
    return *this;
  }
  InplaceFunction& operator=(std::nullptr_t) noexcept {
    Reset();
    return *this;
  }
  InplaceFunction(const InplaceFunction&) = delete;
  InplaceFunction& operator=(const InplaceFunction&) = delete;
  ~InplaceFunction() { Reset(); }

  explicit operator bool() const { return ops_ != nullptr; }

  R operator()(Args... args) { return ops_->invoke(&storage_, std::forward<Args>(args)...); }

 private:
  struct Storage {
    alignas(alignof(std::max_align_t)) std::byte bytes[Capacity];
  };
  struct Ops {
    R (*invoke)(void*, Args&&...);
    void (*move)(void* from, void* to);  // constructs `to` from `from`, destroys `from`
    void (*destroy)(void*);
  };
  template <class Fn>
  static constexpr Ops kOps{
      [](void* f, Args&&... args) -> R {
        return (*static_cast<Fn*>(f))(std::forward<Args>(args)...);
      },
      [](void* from, void* to) {
        ::new (to) Fn(std::move(*static_cast<Fn*>(from)));
        static_cast<Fn*>(from)->~Fn();
      },
      [](void* f) { static_cast<Fn*>(f)->~Fn(); },
  };

  void TakeFrom(InplaceFunction& other) noexcept {
    if (other.ops_ == nullptr) return;
    other.ops_->move(&other.storage_, &storage_);
    ops_ = std::exchange(other.ops_, nullptr);
  }
  void Reset() noexcept {
    if (ops_ != nullptr) std::exchange(ops_, nullptr)->destroy(&storage_);
  }

  Storage storage_;
  const Ops* ops_ = nullptr;
};

}  // namespace vintrale::platform
