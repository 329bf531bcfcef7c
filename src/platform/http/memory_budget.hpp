// One budget for the bytes that requests in progress hold in memory: read
// buffers, heads, bodies and what a handler decodes from a body.
//
// A request asks for bytes before it grows. What the budget cannot give at
// once it queues, and gives in order of asking once enough is handed back;
// meanwhile the request reads nothing more, and TCP holds its sender back.
// Nothing is refused.
//
// Two kinds of request ask. Short ones (heads and bodies up to
// kShortRequestBytes) may use the whole budget; long ones may not use the
// last kShortRequestReserve of it, so that short hand-offs never wait behind
// long posts. Within a kind no one overtakes: a long post that asked first
// is given first, however much it asked for, so none waits for ever while
// memory keeps being handed back.
//
// Used from one event loop only.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>

namespace vintrale::http {

inline constexpr std::size_t kRequestMemoryBudget = 256u << 20;
inline constexpr std::size_t kShortRequestReserve = 32u << 20;
// Heads and bodies up to this size make a short request.
inline constexpr std::size_t kShortRequestBytes = std::size_t{64} << 10;

class MemoryBudget {
 public:
  enum class Kind { kShort, kLong };

  explicit MemoryBudget(std::size_t total = kRequestMemoryBudget,
                        std::size_t reserve = kShortRequestReserve)
      : total_(total), long_limit_(total - reserve) {}
  ~MemoryBudget();
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  // Takes `bytes` and returns true when they can be given at once; else
  // returns false and queues the request: `granted` runs once the bytes
  // have been taken for it, from within a later Give(). A long request asks
  // for at most what long requests may hold in all.
  bool Take(std::size_t bytes, Kind kind, std::function<void()> granted);
  // Hands back bytes taken before, and gives to those waiting what fits.
  void Give(std::size_t bytes);

  [[nodiscard]] std::size_t used() const { return used_; }
  [[nodiscard]] std::size_t waiting() const { return shorts_.size() + longs_.size(); }

 private:
  struct Waiter {
    std::size_t bytes;
    std::function<void()> granted;
  };

  [[nodiscard]] bool Fits(std::size_t bytes, Kind kind) const {
    return used_ + bytes <= (kind == Kind::kShort ? total_ : long_limit_);
  }
  void GiveToWaiters();

  std::size_t total_;
  std::size_t long_limit_;
  std::size_t used_ = 0;
  std::deque<Waiter> shorts_;
  std::deque<Waiter> longs_;
  bool giving_ = false;
};

}  // namespace vintrale::http
