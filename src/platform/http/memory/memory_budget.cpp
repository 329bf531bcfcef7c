#include "platform/http/memory/memory_budget.hpp"

#include <algorithm>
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

bool MemoryBudget::Take(std::size_t bytes, Kind kind, std::function<void()> granted, Claim* claim,
                        std::size_t ceiling) {
  std::lock_guard lock(mutex_);
  if (kind == Kind::kShort) claim = nullptr;
  const Ask ask{bytes, kind, claim, std::max(ceiling, bytes + (claim ? claim->held_ : 0))};
  auto& queue = kind == Kind::kShort ? shorts_ : longs_;
  // A long one under a claim may go before the first waiting one, as
  // NextLong() lets it, when it fits.
  const bool may_overtake = claim != nullptr && !queue.empty() && Fits(ask);
  if (queue.empty() || may_overtake) {
    if (!Fits(ask)) ReclaimFor(ask);
    if (Fits(ask)) {
      Grant(ask);
      return true;
    }
  }
  queue.push_back({bytes, std::move(granted), claim, ask.ceiling});
  return false;
}

void MemoryBudget::Give(std::size_t bytes, Claim* claim) {
  Grants grants;
  {
    std::lock_guard lock(mutex_);
    used_ -= bytes;
    if (claim != nullptr && claim->open_) {
      const std::size_t claimed = std::min(bytes, claim->held_);
      claim->held_ -= claimed;
      claimed_ -= claimed;
    }
    GiveToWaiters(grants);
  }
  Run(std::move(grants));
}

void MemoryBudget::Close(Claim& claim) {
  Grants grants;
  {
    std::lock_guard lock(mutex_);
    if (!claim.open_) return;
    used_ -= claim.held_;
    CloseLocked(claim);
    // A claim gone may let those waiting be met.
    GiveToWaiters(grants);
  }
  Run(std::move(grants));
}

void MemoryBudget::OpenLocked(Claim& claim) {
  claim.open_ = true;
  claim.held_ = 0;
  claim.prev_ = nullptr;
  claim.next_ = claims_;
  if (claims_ != nullptr) claims_->prev_ = &claim;
  claims_ = &claim;
}

void MemoryBudget::CloseLocked(Claim& claim) {
  if (!claim.open_) return;
  (claim.prev_ != nullptr ? claim.prev_->next_ : claims_) = claim.next_;
  if (claim.next_ != nullptr) claim.next_->prev_ = claim.prev_;
  claim.prev_ = claim.next_ = nullptr;
  claimed_ -= claim.held_;
  claim.open_ = false;
  claim.held_ = 0;
  claim.ceiling_ = 0;
}

void MemoryBudget::Grant(const Ask& ask) {
  used_ += ask.bytes;
  if (ask.claim == nullptr) return;
  if (!ask.claim->open_) OpenLocked(*ask.claim);
  ask.claim->held_ += ask.bytes;
  ask.claim->ceiling_ = ask.ceiling;
  claimed_ += ask.bytes;
}

bool MemoryBudget::CanFit(const Ask& ask) {
  const auto now = std::chrono::steady_clock::now();
  std::size_t freed = 0;
  for (Reclaimable* h = oldest_; h != nullptr; h = h->newer_) {
    if (!ReclaimableNow(*h, now)) continue;
    freed += h->listed_bytes_;
    if (h->listed_claim_ != nullptr) h->listed_claim_->reclaimable_now_ = true;
  }
  std::size_t freed_claimed = 0;
  for (const Claim* c = claims_; c != nullptr; c = c->next_) {
    if (c->reclaimable_now_) freed_claimed += c->held_;
  }
  const bool fits = Fits(ask, freed, freed_claimed);
  for (Reclaimable* h = oldest_; h != nullptr; h = h->newer_) {
    if (h->listed_claim_ != nullptr) h->listed_claim_->reclaimable_now_ = false;
  }
  return fits;
}

bool MemoryBudget::Safe(const Ask& ask, std::size_t freed, std::size_t freed_claimed) const {
  // What is free once the ask is given: of the whole, and of what claims
  // may hold.
  const auto signed_of = [](std::size_t n) { return static_cast<long long>(n); };
  auto free = std::min(signed_of(total_) - signed_of(used_ - freed),
                       signed_of(long_limit_) - signed_of(claimed_ - freed_claimed)) -
              signed_of(ask.bytes);
  needs_.clear();
  const auto add = [this](std::size_t ceiling, std::size_t held) {
    needs_.emplace_back(ceiling > held ? ceiling - held : 0, held);
  };
  for (const Claim* c = claims_; c != nullptr; c = c->next_) {
    if (c == ask.claim || c->reclaimable_now_) continue;
    add(c->ceiling_, c->held_);
  }
  if (ask.claim != nullptr) {
    const std::size_t held = ask.claim->held_ + ask.bytes;
    // A long request is let in only while what is free could carry it to
    // its end at once: those in progress finish at full speed rather than
    // many each holding part of a body, while one that holds nothing and
    // sends nothing still costs nothing.
    if (!ask.claim->open_ && ask.ceiling > held && signed_of(ask.ceiling - held) > free) {
      return false;
    }
    add(ask.ceiling, held);
  }
  std::sort(needs_.begin(), needs_.end());
  for (const auto& [need, held] : needs_) {
    if (need > 0 && static_cast<long long>(need) > free) return false;
    free += static_cast<long long>(held);
  }
  return true;
}

void MemoryBudget::List(Reclaimable& holder, std::size_t bytes, Claim* claim) {
  Grants grants;
  {
    std::lock_guard lock(mutex_);
    UnlistLocked(holder);
    holder.reclaimed_ = false;
    holder.listed_ = true;
    holder.listed_bytes_ = static_cast<std::uint32_t>(bytes);
    holder.listed_claim_ = claim != nullptr && claim->open_ ? claim : nullptr;
    holder.listed_at_ms_ =
        static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::now() - epoch_)
                                       .count());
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
  holder.listed_claim_ = nullptr;
  reclaimable_ -= holder.listed_bytes_;
}

void MemoryBudget::ReclaimFor(const Ask& ask) {
  if (!CanFit(ask)) return;
  const auto now = std::chrono::steady_clock::now();
  Reclaimable* next = oldest_;
  while (!Fits(ask)) {
    while (!ReclaimableNow(*next, now)) next = next->newer_;
    Reclaimable& holder = *next;
    next = next->newer_;
    const std::size_t held = holder.listed_bytes_;
    Claim* claim = holder.listed_claim_;
    UnlistLocked(holder);
    if (claim != nullptr) CloseLocked(*claim);
    holder.reclaimed_ = true;
    used_ -= held;
    // Bytes reclaimed go to the ask they were reclaimed for, not to
    // whoever waits: used_ shrinks here without a Give().
    holder.Reclaimed();
  }
}

std::deque<MemoryBudget::Waiter>::iterator MemoryBudget::NextLong() {
  if (longs_.empty()) return longs_.end();
  const auto ask_of = [](const Waiter& w) { return Ask{w.bytes, Kind::kLong, w.claim, w.ceiling}; };
  if (Fits(ask_of(longs_.front()))) return longs_.begin();
  // Held back, the first lets the one under a claim nearest its ceiling go
  // first: while the claims can all be met, one that needs the least can
  // always be given, and it hands back the soonest. None is reclaimed while
  // one can go.
  auto nearest = longs_.end();
  std::size_t least = static_cast<std::size_t>(-1);
  for (auto it = longs_.begin(); it != longs_.end(); ++it) {
    if (it->claim == nullptr) continue;
    const std::size_t held = it->claim->held_;
    const std::size_t need = it->ceiling > held ? it->ceiling - held : 0;
    if (need < least) {
      least = need;
      nearest = it;
    }
  }
  // (None under a claim: the first is not overtaken.)
  if (nearest != longs_.end() && Fits(ask_of(*nearest))) return nearest;
  const Ask front = ask_of(longs_.front());
  ReclaimFor(front);
  return Fits(front) ? longs_.begin() : longs_.end();
}

void MemoryBudget::GiveToWaiters(Grants& grants) {
  while (true) {
    if (!shorts_.empty()) {
      const Ask ask{shorts_.front().bytes, Kind::kShort};
      if (!Fits(ask)) ReclaimFor(ask);
      if (Fits(ask)) {
        used_ += ask.bytes;
        grants.push_back(std::move(shorts_.front().granted));
        shorts_.pop_front();
        continue;
      }
    }
    const auto next = NextLong();
    if (next == longs_.end()) break;
    Grant({next->bytes, Kind::kLong, next->claim, next->ceiling});
    grants.push_back(std::move(next->granted));
    longs_.erase(next);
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

bool MemoryBudget::Lease::GrowTo(std::size_t bytes, Kind kind, std::function<void()> granted,
                                 std::size_t ceiling) {
  if (kind == Kind::kLong && !long_) {
    long_ = true;
    if (!claim_) claim_ = std::make_unique<Claim>();
    claim_->unclaimed = held_;
  }
  if (bytes <= held_) return true;
  const std::size_t more = bytes - held_;
  held_ = static_cast<std::uint32_t>(bytes);
  if (!long_) return budget_.Take(more, Kind::kShort, std::move(granted));
  // The claim holds what it took as a long one.
  return budget_.Take(more, Kind::kLong, std::move(granted), claim_.get(),
                      std::max(ceiling, bytes) - claim_->unclaimed);
}

void MemoryBudget::Lease::ShrinkTo(std::size_t bytes) {
  if (held_ <= bytes) return;
  const std::size_t surplus = held_ - bytes;
  held_ = static_cast<std::uint32_t>(bytes);
  // What it holds under its claim goes first.
  if (long_) claim_->unclaimed = std::min(claim_->unclaimed, held_);
  budget_.Give(surplus, claim());
}

void MemoryBudget::Lease::Release() {
  const bool was_long = std::exchange(long_, false);
  const std::size_t bytes = std::exchange(held_, 0);
  if (was_long) {
    budget_.Close(*claim_);
    const std::size_t unclaimed = std::exchange(claim_->unclaimed, 0);
    if (unclaimed != 0) budget_.Give(unclaimed);
  } else if (bytes != 0) {
    budget_.Give(bytes);
  }
}

}  // namespace vintrale::http
