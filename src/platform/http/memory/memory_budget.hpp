// One budget for the bytes that requests in progress hold in memory: read
// buffers, heads, bodies and what a handler decodes from a body. A request
// is charged for what it has sent, as it arrives, never for what its head
// announces.
//
// A request asks for bytes before it grows. What the budget cannot give at
// once it queues, and gives once enough is handed back; meanwhile the
// request reads nothing more, and TCP holds its sender back. Nothing is
// refused.
//
// Two kinds of request ask. Short ones (heads and bodies up to
// config::kShortRequestBytes) may use the whole budget; long ones, the rest,
// may not use the last config::kShortRequestReserve of it, so that short
// hand-offs never wait behind long posts. That is the one meaning of "long"
// in the HTTP layer. Within a kind those waiting are given in order of
// asking: a long post that asked first is given first, however much it
// asked for, so none waits for ever while memory keeps being handed back;
// the one exception follows.
//
// A long request grows as its body arrives, so it says through a Claim the
// most it may come to hold (its announced body and the handler's copies of
// it). The budget lets a long request grow only while every claim can still
// be met in some order, each finishing with what is free and what those
// before it hand back: however long requests arrive, one of them can always
// finish, so they never all wait for each other. When the first waiting
// long request cannot be given, the one nearest its ceiling is given first:
// it is one that can finish. A claim that holds
// nothing costs nothing: only the largest of the rest must fit in what is
// free at the end. A long request is let in (its first ask) only while
// what is free could carry it to its end at once, so that those let in
// finish at full speed rather than many holding part of a body each. Short
// ones beyond the reserve are given only as the claims can still be met.
//
// A holder whose sender has stopped part-way (a head, or a body, waiting
// for input) may be listed as reclaimable: a long body once it has waited
// so for a while (the budget's patience). When an ask does not fit, the
// budget takes back the bytes of those listed longest ago, one after
// another until the ask fits, and tells each that its bytes are gone; it
// takes back none when all that is listed could not make the ask fit, so
// that no connection is closed in vain. Those waiting are given the same
// way, once something is listed that can make them fit.
//
// A request holds its share through a Lease, which hands it back once.
//
// One budget serves every event loop of the process: its calls are safe
// from any thread, and what it decides (who is given, who is reclaimed) is
// decided in one order for all, under one lock. A grant runs on the thread
// whose hand-back made room, after the lock is let go; a holder is told of
// its reclaim on the thread that asked, with the lock held. Either way the
// one told passes the news to its own loop (request_reader.cpp). A lease
// and a listed holder belong to one thread, their owner's.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/http/config.hpp"

namespace vintrale::http {

class MemoryBudget;

// What a long request may come to hold, and what it holds, as the budget
// counts them. Lives in the request's lease; touched only by the budget,
// under its lock.
class Claim {
 public:
  Claim() = default;
  Claim(const Claim&) = delete;
  Claim& operator=(const Claim&) = delete;

  // The lease's, on its owner's thread: what it held from before it
  // turned long, taken under no claim.
  std::uint32_t unclaimed = 0;

 private:
  friend class MemoryBudget;
  // Any thread, under the budget's mutex_.
  std::size_t ceiling_ = 0;  // the most it may come to hold
  std::size_t held_ = 0;     // what it has been given
  Claim* prev_ = nullptr;
  Claim* next_ = nullptr;
  bool open_ = false;
  bool reclaimable_now_ = false;  // while CanFit() weighs a reclaim
};

// One that holds bytes of the budget and can give them up at once. While
// listed, it must not change what it holds.
class Reclaimable {
 public:
  Reclaimable() = default;
  Reclaimable(const Reclaimable&) = delete;
  Reclaimable& operator=(const Reclaimable&) = delete;

 protected:
  ~Reclaimable() = default;

 private:
  friend class MemoryBudget;
  // The budget has taken back the bytes this was listed with and unlisted
  // it: the holder must not hand them back again, and ends what held them.
  // Runs on whatever thread asked, with the budget locked: it may forget
  // what it held (its owner's thread, waiting, touches nothing of it until
  // its next call to the budget), must not call the budget, and passes the
  // rest on to its owner's thread. There the next Unlist tells it too.
  virtual void Reclaimed() = 0;

  // Any thread, under the budget's mutex_.
  Reclaimable* older_ = nullptr;
  Reclaimable* newer_ = nullptr;
  Claim* listed_claim_ = nullptr;  // the claim its bytes are held under, if any
  // Every connection has a holder: it stays small. A request holds some
  // MiB at most.
  std::uint32_t listed_bytes_ = 0;
  std::uint32_t listed_at_ms_ = 0;  // since the budget was made
  bool listed_ = false;
  bool reclaimed_ = false;  // since it was last unlisted
};

class MemoryBudget {
 public:
  enum class Kind { kShort, kLong };
  class Lease;

  explicit MemoryBudget(std::size_t total = config::kRequestMemoryBudget,
                        std::size_t reserve = config::kShortRequestReserve,
                        std::chrono::milliseconds long_patience = config::kStalledLongBodyPatience)
      : total_(total),
        long_limit_(total - reserve),
        long_patience_(long_patience),
        epoch_(std::chrono::steady_clock::now()) {}
  ~MemoryBudget();
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  // Takes `bytes` and returns true when they can be given at once; else
  // returns false and queues the request: `granted` runs once the bytes
  // have been taken for it, from within a later Give() or List(), on that
  // caller's thread. A long request asks for at most what long requests may
  // hold in all. With a claim, the bytes are taken under it, and its
  // ceiling becomes `ceiling` (opening it, the first time).
  bool Take(std::size_t bytes, Kind kind, std::function<void()> granted, Claim* claim = nullptr,
            std::size_t ceiling = 0);
  // Hands back bytes taken before (under `claim`, if given), and gives to
  // those waiting what fits.
  void Give(std::size_t bytes, Claim* claim = nullptr);
  // Hands back what `claim` holds and closes it.
  void Close(Claim& claim);

  // Lists `holder`, which holds `bytes` of the budget (under `claim`, if
  // given), as the newest of those that may be reclaimed; one listed
  // already becomes the newest. May reclaim at once for those waiting,
  // `holder` last of all; a reclaim closes its claim.
  void List(Reclaimable& holder, std::size_t bytes, Claim* claim = nullptr);
  // Takes `holder` off the list, if it is on it. Returns true when the
  // budget has reclaimed it since it was last unlisted (its Reclaimed()
  // has run): its bytes are gone.
  bool Unlist(Reclaimable& holder);

  [[nodiscard]] std::size_t used() const;
  [[nodiscard]] std::size_t waiting() const;
  [[nodiscard]] std::size_t reclaimable() const;

 private:
  using Grants = std::vector<std::function<void()>>;
  struct Waiter {
    std::size_t bytes;
    std::function<void()> granted;
    Claim* claim;
    std::size_t ceiling;
  };
  // An ask, as the checks below see it.
  struct Ask {
    std::size_t bytes;
    Kind kind;
    Claim* claim = nullptr;
    std::size_t ceiling = 0;
  };

  [[nodiscard]] std::size_t Limit(Kind kind) const {
    return kind == Kind::kShort ? total_ : long_limit_;
  }
  // The ask fits once `freed` of what is used and `freed_claimed` of what
  // claims hold are taken back: within the whole, within what claims may
  // hold for one under a claim (within what long ones may, for a long one
  // without), and every claim can still be met once it is given. A short
  // one need not ask the claims while short ones hold no more than the
  // reserve.
  [[nodiscard]] bool Fits(const Ask& ask, std::size_t freed = 0,
                          std::size_t freed_claimed = 0) const {
    const std::size_t used = used_ - freed + ask.bytes;
    const std::size_t claimed = claimed_ - freed_claimed;
    if (used > total_) return false;
    if (ask.claim != nullptr) {
      return claimed + ask.bytes <= long_limit_ && Safe(ask, freed, freed_claimed);
    }
    if (ask.kind == Kind::kLong) return used <= long_limit_;
    return used - claimed <= total_ - long_limit_ || Safe(ask, freed, freed_claimed);
  }
  // Fits once what may be reclaimed now is taken back, or fits already.
  [[nodiscard]] bool CanFit(const Ask& ask);
  // May be reclaimed now: a head or a short body at once, a long body once
  // it has waited for its sender for long_patience_.
  [[nodiscard]] bool ReclaimableNow(const Reclaimable& holder,
                                    std::chrono::steady_clock::time_point now) const {
    return holder.listed_claim_ == nullptr ||
           now - (epoch_ + std::chrono::milliseconds(holder.listed_at_ms_)) >= long_patience_;
  }
  // Every open claim (and the ask's, with the ask given) can be met in some
  // order: the one that needs least first, each with what is free (of the
  // whole, and of what claims may hold) and what those before it hand back;
  // without the claims marked reclaimable_now_ and their bytes, when
  // CanFit() asks.
  [[nodiscard]] bool Safe(const Ask& ask, std::size_t freed, std::size_t freed_claimed) const;
  // Makes the ask fit by reclaiming, oldest first, when it can.
  void ReclaimFor(const Ask& ask);
  // Gives the ask: its bytes are taken, under its claim if it has one.
  void Grant(const Ask& ask);
  // The waiter to give next of the long ones, if any fits: the first, or
  // the one under a claim nearest its ceiling.
  std::deque<Waiter>::iterator NextLong();
  void OpenLocked(Claim& claim);
  void CloseLocked(Claim& claim);
  // Takes for those waiting what fits, in order, and adds their grants.
  void GiveToWaiters(Grants& grants);
  void UnlistLocked(Reclaimable& holder);
  // Runs grants with the lock let go; a grant that hands back or asks
  // again adds to those of the outermost call on its thread, which runs
  // them in turn, rather than nesting.
  static void Run(Grants&& grants);

  // Constant after construction.
  const std::size_t total_;
  const std::size_t long_limit_;
  const std::chrono::milliseconds long_patience_;
  const std::chrono::steady_clock::time_point epoch_;  // of the listing times

  mutable std::mutex mutex_;
  // Any thread, under mutex_.
  std::size_t used_ = 0;
  std::size_t claimed_ = 0;  // what claims hold, of used_
  std::deque<Waiter> shorts_;
  std::deque<Waiter> longs_;
  // The list of reclaimable holders, oldest first, and what they hold.
  Reclaimable* oldest_ = nullptr;
  Reclaimable* newest_ = nullptr;
  std::size_t reclaimable_ = 0;
  // The open claims, in no order, and room to sort them in Safe().
  Claim* claims_ = nullptr;
  mutable std::vector<std::pair<std::size_t, std::size_t>> needs_;
};

// What one request holds of a budget. It grows as the request reads and is
// handed back once: when the request ends (Release, or destruction), or
// when the budget has reclaimed it (Forfeit). A lease that has asked as a
// long request stays long until released; it never asks as a short one
// again, so a request never queues behind the short ones it has outgrown.
// A long lease holds under its claim, whose ceiling each long ask names.
class MemoryBudget::Lease {
 public:
  explicit Lease(MemoryBudget& budget) : budget_(budget) {}
  ~Lease() { Release(); }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;

  // Holds at least `bytes` in all. Returns true when it does at once; else
  // false, and `granted` runs from within a later hand-back once it does.
  // Until then the lease counts what was asked for as held, and must be
  // neither grown nor handed back: its owner waits for the grant.
  // A long ask says the most the lease may come to hold (`ceiling`, at
  // least `bytes`).
  bool GrowTo(std::size_t bytes, Kind kind, std::function<void()> granted, std::size_t ceiling = 0);
  // Hands back what it holds beyond `bytes`.
  void ShrinkTo(std::size_t bytes);
  // Hands back everything; the next ask may be a short one again.
  void Release();
  // The budget has taken back what this held (Reclaimable::Reclaimed), and
  // closed its claim: forgets it without handing it back.
  void Forfeit() {
    held_ = 0;
    if (claim_) claim_->unclaimed = 0;
    long_ = false;
  }

  [[nodiscard]] std::size_t held() const { return held_; }
  [[nodiscard]] bool is_long() const { return long_; }
  // What its holdings are counted under while long, for a listing.
  [[nodiscard]] Claim* claim() { return long_ ? claim_.get() : nullptr; }

 private:
  // Constant after construction.
  MemoryBudget& budget_;
  // Made the first time the lease turns long, and kept for the requests
  // after it: an idle connection's lease stays small. What it points to is
  // the budget's, under its lock.
  std::unique_ptr<Claim> claim_;
  // The owner's thread.
  // A request holds some MiB at most; a connection's reader keeps its lease
  // while idle, so it stays small.
  std::uint32_t held_ = 0;
  bool long_ = false;
};

}  // namespace vintrale::http
