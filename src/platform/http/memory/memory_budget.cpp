#include "platform/http/memory/memory_budget.hpp"

#include <utility>

namespace vintrale::http {

MemoryBudget::~MemoryBudget() {
  // The waiters' completions may hand bytes back as they are destroyed:
  // they go while the budget is still whole, and with the lock let go.
  std::deque<Waiter> shorts;
  std::deque<Waiter> longs;
  {
    std::lock_guard lock(mutex_);
    shorts = std::move(shorts_);
    longs = std::move(longs_);
    while (oldest_ != nullptr) UnlistLocked(*oldest_);
  }
}

std::size_t MemoryBudget::used() const {
  std::lock_guard lock(mutex_);
  return used_;
}

std::size_t MemoryBudget::waiting() const {
  std::lock_guard lock(mutex_);
  return shorts_.size() + longs_.size();
}

std::size_t MemoryBudget::reclaimable() const {
  std::lock_guard lock(mutex_);
  return reclaimable_;
}

bool MemoryBudget::Take(std::size_t bytes, Kind kind, std::function<void()> granted) {
  std::lock_guard lock(mutex_);
  auto& queue = kind == Kind::kShort ? shorts_ : longs_;
  if (queue.empty()) {
    if (!Fits(bytes, kind)) ReclaimFor(bytes, kind);
    if (Fits(bytes, kind)) {
      used_ += bytes;
      return true;
    }
  }
  queue.push_back({bytes, std::move(granted)});
  return false;
}

void MemoryBudget::Give(std::size_t bytes) {
  Grants grants;
  {
    std::lock_guard lock(mutex_);
    used_ -= bytes;
    GiveToWaiters(grants);
  }
  Run(std::move(grants));
}

void MemoryBudget::List(Reclaimable& holder, std::size_t bytes) {
  Grants grants;
  {
    std::lock_guard lock(mutex_);
    UnlistLocked(holder);
    holder.reclaimed_ = false;
    holder.listed_ = true;
    holder.listed_bytes_ = bytes;
    holder.older_ = newest_;
    holder.newer_ = nullptr;
    (newest_ != nullptr ? newest_->newer_ : oldest_) = &holder;
    newest_ = &holder;
    reclaimable_ += bytes;
    // Those waiting may fit now that more can be reclaimed.
    GiveToWaiters(grants);
  }
  Run(std::move(grants));
}

bool MemoryBudget::Unlist(Reclaimable& holder) {
  std::lock_guard lock(mutex_);
  UnlistLocked(holder);
  return std::exchange(holder.reclaimed_, false);
}

void MemoryBudget::UnlistLocked(Reclaimable& holder) {
  if (!holder.listed_) return;
  (holder.older_ != nullptr ? holder.older_->newer_ : oldest_) = holder.newer_;
  (holder.newer_ != nullptr ? holder.newer_->older_ : newest_) = holder.older_;
  holder.older_ = holder.newer_ = nullptr;
  holder.listed_ = false;
  reclaimable_ -= holder.listed_bytes_;
}

void MemoryBudget::ReclaimFor(std::size_t bytes, Kind kind) {
  if (!CanFit(bytes, kind)) return;
  while (!Fits(bytes, kind)) {
    Reclaimable& holder = *oldest_;
    const std::size_t held = holder.listed_bytes_;
    UnlistLocked(holder);
    holder.reclaimed_ = true;
    used_ -= held;
    // Bytes reclaimed go to the ask they were reclaimed for, not to
    // whoever waits: used_ shrinks here without a Give().
    holder.Reclaimed();
  }
}

bool MemoryBudget::FrontFits(const std::deque<Waiter>& queue, Kind kind) {
  if (queue.empty()) return false;
  if (!Fits(queue.front().bytes, kind)) ReclaimFor(queue.front().bytes, kind);
  return Fits(queue.front().bytes, kind);
}

void MemoryBudget::GiveToWaiters(Grants& grants) {
  while (true) {
    Waiter next;
    if (FrontFits(shorts_, Kind::kShort)) {
      next = std::move(shorts_.front());
      shorts_.pop_front();
    } else if (FrontFits(longs_, Kind::kLong)) {
      next = std::move(longs_.front());
      longs_.pop_front();
    } else {
      break;
    }
    used_ += next.bytes;
    grants.push_back(std::move(next.granted));
  }
}

void MemoryBudget::Run(Grants&& grants) {
  // The grants of the outermost call on this thread, while it runs them.
  thread_local Grants* running = nullptr;
  if (grants.empty()) return;
  if (running != nullptr) {
    for (auto& grant : grants) running->push_back(std::move(grant));
    return;
  }
  Grants queue = std::move(grants);
  running = &queue;
  for (std::size_t i = 0; i < queue.size(); ++i) {
    auto grant = std::move(queue[i]);  // the queue may grow meanwhile
    grant();
  }
  running = nullptr;
}

bool MemoryBudget::Lease::GrowTo(std::size_t bytes, Kind kind, std::function<void()> granted) {
  if (kind == Kind::kLong) long_ = true;
  if (bytes <= held_) return true;
  const std::size_t more = bytes - held_;
  held_ = static_cast<std::uint32_t>(bytes);
  return budget_.Take(more, long_ ? Kind::kLong : Kind::kShort, std::move(granted));
}

void MemoryBudget::Lease::ShrinkTo(std::size_t bytes) {
  if (held_ <= bytes) return;
  const std::size_t surplus = held_ - bytes;
  held_ = static_cast<std::uint32_t>(bytes);
  budget_.Give(surplus);
}

void MemoryBudget::Lease::Release() {
  long_ = false;
  if (held_ == 0) return;
  const std::size_t bytes = held_;
  held_ = 0;
  budget_.Give(bytes);
}

}  // namespace vintrale::http
