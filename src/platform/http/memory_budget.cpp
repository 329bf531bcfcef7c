#include "platform/http/memory_budget.hpp"

#include <utility>

namespace vintrale::http {

MemoryBudget::~MemoryBudget() {
  // The waiters' completions may hand bytes back as they are destroyed:
  // they go while the budget is still whole.
  auto shorts = std::move(shorts_);
  auto longs = std::move(longs_);
  while (oldest_ != nullptr) Unlist(*oldest_);
}

bool MemoryBudget::Take(std::size_t bytes, Kind kind, std::function<void()> granted) {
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
  used_ -= bytes;
  GiveToWaiters();
}

void MemoryBudget::List(Reclaimable& holder, std::size_t bytes) {
  Unlist(holder);
  holder.listed_ = true;
  holder.listed_bytes_ = bytes;
  holder.older_ = newest_;
  holder.newer_ = nullptr;
  (newest_ != nullptr ? newest_->newer_ : oldest_) = &holder;
  newest_ = &holder;
  reclaimable_ += bytes;
  // Those waiting may fit now that more can be reclaimed.
  if (!shorts_.empty() || !longs_.empty()) GiveToWaiters();
}

void MemoryBudget::Unlist(Reclaimable& holder) {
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
    Unlist(holder);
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

void MemoryBudget::GiveToWaiters() {
  // A completion may give bytes back or ask again; the loop below then
  // goes on with what it finds, rather than a nested one.
  if (giving_) return;
  giving_ = true;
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
    next.granted();
  }
  giving_ = false;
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
