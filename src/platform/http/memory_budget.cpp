#include "platform/http/memory_budget.hpp"

#include <utility>

namespace vintrale::http {

MemoryBudget::~MemoryBudget() {
  // The waiters' completions may hand bytes back as they are destroyed:
  // they go while the budget is still whole.
  auto shorts = std::move(shorts_);
  auto longs = std::move(longs_);
}

bool MemoryBudget::Take(std::size_t bytes, Kind kind, std::function<void()> granted) {
  auto& queue = kind == Kind::kShort ? shorts_ : longs_;
  if (queue.empty() && Fits(bytes, kind)) {
    used_ += bytes;
    return true;
  }
  queue.push_back({bytes, std::move(granted)});
  return false;
}

void MemoryBudget::Give(std::size_t bytes) {
  used_ -= bytes;
  GiveToWaiters();
}

void MemoryBudget::GiveToWaiters() {
  // A completion may give bytes back or ask again; the loop below then
  // goes on with what it finds, rather than a nested one.
  if (giving_) return;
  giving_ = true;
  while (true) {
    Waiter next;
    if (!shorts_.empty() && Fits(shorts_.front().bytes, Kind::kShort)) {
      next = std::move(shorts_.front());
      shorts_.pop_front();
    } else if (!longs_.empty() && Fits(longs_.front().bytes, Kind::kLong)) {
      next = std::move(longs_.front());
      longs_.pop_front();
    } else {
      break;
    }
    used_ += next.bytes;
    next.granted();
  }
  giving_ = false;
}

}  // namespace vintrale::http
