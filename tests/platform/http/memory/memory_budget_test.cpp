// The budget for request memory: who is given at once, who waits, in
// which order those waiting are given, and whose bytes are reclaimed when
// the budget runs short.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/memory/memory_budget.hpp"
#include "seeded_random.hpp"

namespace vintrale::http {
namespace {

using Kind = MemoryBudget::Kind;

// A budget of 100 bytes with 20 kept for short requests; each request is
// named by a letter, and the order in which waiting ones are given is
// recorded.
class Budget : public ::testing::Test {
 protected:
  bool Ask(char name, std::size_t bytes, Kind kind) {
    return budget_.Take(bytes, kind, [this, name] { given_.push_back(name); });
  }
  MemoryBudget budget_{100, 20};
  std::string given_;
};

struct Step {
  char name;  // '-' for handing back `bytes`
  std::size_t bytes;
  Kind kind;
  bool at_once;  // for an ask: given at once
};

TEST_F(Budget, Table) {
  struct Case {
    std::string what;
    std::vector<Step> steps;
    std::string given_later;  // in order
    std::size_t used_after;
  };
  const Kind S = Kind::kShort, L = Kind::kLong;
  const Case cases[] = {
      {"long requests fill all but the reserve",
       {{'a', 50, L, true}, {'b', 30, L, true}, {'c', 1, L, false}},
       "",
       80},
      {"short ones then use the reserve, and no more",
       {{'a', 80, L, true}, {'s', 20, S, true}, {'t', 1, S, false}},
       "",
       100},
      {"short ones never wait behind a waiting long one",
       {{'a', 70, L, true}, {'b', 30, L, false}, {'s', 10, S, true}},
       "",
       80},
      {"those waiting are given in order when bytes come back",
       {{'a', 80, L, true}, {'b', 40, L, false}, {'c', 30, L, false}, {'-', 80, L, false}},
       "bc",
       70},
      {"a long one that asked first is not overtaken by a smaller one",
       {{'a', 60, L, true}, {'b', 50, L, false}, {'c', 10, L, false}, {'-', 20, L, false}},
       "",
       40},
      {"... and is given once enough came back, the smaller one with it",
       {{'a', 60, L, true}, {'b', 50, L, false}, {'c', 10, L, false}, {'-', 60, L, false}},
       "bc",
       60},
      {"waiting short ones go before waiting long ones",
       {{'a', 80, L, true},
        {'s', 20, S, true},
        {'b', 10, L, false},
        {'t', 10, S, false},
        {'-', 80, L, false}},
       "tb",
       40},
      {"a short one waits behind a short one that asked first",
       {{'a', 80, L, true}, {'s', 15, S, true}, {'t', 10, S, false}, {'u', 1, S, false}},
       "",
       95},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryBudget budget(100, 20);
    std::string given;
    std::size_t handed = 0;
    for (const auto& step : c.steps) {
      if (step.name == '-') {
        budget.Give(step.bytes);
        handed += step.bytes;
        continue;
      }
      const char name = step.name;
      EXPECT_EQ(budget.Take(step.bytes, step.kind, [&given, name] { given.push_back(name); }),
                step.at_once)
          << "asking " << name;
    }
    EXPECT_EQ(given, c.given_later);
    EXPECT_EQ(budget.used(), c.used_after);
  }
}

// A completion that hands back at once (a request that needed nothing more
// than its grant) lets the next one in, without nesting.
TEST_F(Budget, CompletionThatHandsBackLetsTheNextOneIn) {
  ASSERT_TRUE(Ask('a', 80, Kind::kLong));
  for (char name : std::string("bcd")) {
    EXPECT_FALSE(budget_.Take(50, Kind::kLong, [this, name] {
      given_.push_back(name);
      budget_.Give(50);
    }));
  }
  budget_.Give(80);
  EXPECT_EQ(given_, "bcd");
  EXPECT_EQ(budget_.used(), 0u);
  EXPECT_EQ(budget_.waiting(), 0u);
}

// Whatever the order of asking and handing back, the total given never
// goes over the budget, and long requests never into the reserve.
TEST_F(Budget, NeverOverTheBudget) {
  std::vector<std::pair<std::size_t, Kind>> held;
  std::size_t long_held = 0, short_held = 0;
  seeded_random::SeededRandom rng(12345);
  for (int round = 0; round < 5000; ++round) {
    if (rng.Below(3) != 0 || held.empty()) {
      const Kind kind = rng.Below(2) ? Kind::kShort : Kind::kLong;
      const std::size_t bytes = 1 + rng.Below(kind == Kind::kShort ? 10 : 40);
      auto record = [&, bytes, kind] {
        held.emplace_back(bytes, kind);
        (kind == Kind::kShort ? short_held : long_held) += bytes;
      };
      if (budget_.Take(bytes, kind, record)) record();
    } else {
      const std::size_t at = rng.Below(held.size());
      const auto [bytes, kind] = held[at];
      held.erase(held.begin() + static_cast<std::ptrdiff_t>(at));
      (kind == Kind::kShort ? short_held : long_held) -= bytes;
      budget_.Give(bytes);
    }
    ASSERT_EQ(budget_.used(), long_held + short_held);
    ASSERT_LE(budget_.used(), 100u);
  }
}

// A request's lease: it asks only for what it grows by, hands back once,
// and stays long once it has asked as long, so that its later asks never
// reach into the short requests' reserve.
TEST_F(Budget, LeaseHoldsWhatItGrewToAndHandsItBackOnce) {
  MemoryBudget::Lease lease(budget_);
  EXPECT_TRUE(lease.GrowTo(10, Kind::kShort, [] {}));
  EXPECT_TRUE(lease.GrowTo(4, Kind::kShort, [] {})) << "holds 10 already";
  EXPECT_EQ(budget_.used(), 10u);
  lease.ShrinkTo(6);
  EXPECT_EQ(budget_.used(), 6u);
  EXPECT_TRUE(lease.GrowTo(70, Kind::kLong, [] {}));
  EXPECT_TRUE(lease.is_long());
  ASSERT_TRUE(Ask('s', 20, Kind::kShort));
  // 107 would not fit the budget; then long ones hold at most 80 (the 6 it
  // held before it turned long not counted), so it waits.
  EXPECT_TRUE(lease.GrowTo(80, Kind::kShort, [] {}));
  EXPECT_FALSE(lease.GrowTo(87, Kind::kShort, [this] { given_.push_back('l'); }));
  budget_.Give(20);
  EXPECT_EQ(given_, "");
  EXPECT_EQ(budget_.used(), 80u);
  lease.Forfeit();
  budget_.Give(80);
  lease.Release();
  EXPECT_EQ(budget_.used(), 0u);
  EXPECT_FALSE(lease.is_long()) << "the next request starts short";
}

TEST_F(Budget, LeaseHandsBackWhenDestroyedAndNotWhenForfeited) {
  {
    MemoryBudget::Lease lease(budget_);
    ASSERT_TRUE(lease.GrowTo(30, Kind::kShort, [] {}));
  }
  EXPECT_EQ(budget_.used(), 0u);
  MemoryBudget::Lease reclaimed(budget_);
  ASSERT_TRUE(reclaimed.GrowTo(30, Kind::kShort, [] {}));
  budget_.Give(30);  // as the budget does when it reclaims
  reclaimed.Forfeit();
  reclaimed.Release();
  EXPECT_EQ(budget_.used(), 0u);
}

// A holder of budget bytes that records, in `log`, that it was reclaimed.
class Holder : public Reclaimable {
 public:
  Holder() = default;
  void Init(char name, std::string* log) {
    name_ = name;
    log_ = log;
  }

 private:
  void Reclaimed() override { log_->push_back(name_); }
  char name_ = '?';
  std::string* log_ = nullptr;
};

TEST(BudgetReclaim, Table) {
  // Holders are the letters h to k; each first takes its bytes as a short
  // request that is given at once, then is listed.
  struct Op {
    enum Kind { kAsk, kGive, kHoldAndList, kRelist, kUnlist } op;
    char name;
    std::size_t bytes;
    MemoryBudget::Kind kind = MemoryBudget::Kind::kShort;
    bool at_once = true;  // for kAsk
  };
  struct Case {
    std::string what;
    std::vector<Op> ops;
    std::string reclaimed;  // in order
    std::string given_later;
    std::size_t used_after;
  };
  const auto S = MemoryBudget::Kind::kShort, L = MemoryBudget::Kind::kLong;
  const Case cases[] = {
      {"an ask that does not fit takes back the longest listed first, and no more than it needs",
       {{Op::kHoldAndList, 'h', 30},
        {Op::kHoldAndList, 'i', 30},
        {Op::kHoldAndList, 'j', 30},
        {Op::kAsk, 's', 40, S, true}},
       "h",
       "",
       100},
      {"... and several when one is not enough",
       {{Op::kHoldAndList, 'h', 30},
        {Op::kHoldAndList, 'i', 30},
        {Op::kHoldAndList, 'j', 30},
        {Op::kAsk, 's', 60, S, true}},
       "hi",
       "",
       90},
      {"one listed again (it made progress) goes after the others",
       {{Op::kHoldAndList, 'h', 30},
        {Op::kHoldAndList, 'i', 30},
        {Op::kHoldAndList, 'j', 30},
        {Op::kRelist, 'h', 30},
        {Op::kAsk, 's', 40, S, true}},
       "i",
       "",
       100},
      {"one taken off the list is never reclaimed",
       {{Op::kHoldAndList, 'h', 30},
        {Op::kHoldAndList, 'i', 30},
        {Op::kUnlist, 'h', 0},
        {Op::kAsk, 's', 50, S, true}},
       "i",
       "",
       80},
      {"none is reclaimed when all that is listed could not make the ask fit",
       {{Op::kAsk, 'a', 70, L, true}, {Op::kHoldAndList, 'h', 20}, {Op::kAsk, 's', 40, S, false}},
       "",
       "",
       90},
      {"an ask that fits reclaims nothing",
       {{Op::kHoldAndList, 'h', 30}, {Op::kAsk, 's', 70, S, true}},
       "",
       "",
       100},
      {"a long ask reclaims too, but never into the reserve",
       {{Op::kHoldAndList, 'h', 40}, {Op::kHoldAndList, 'i', 50}, {Op::kAsk, 'a', 30, L, true}},
       "h",
       "",
       80},
      {"a waiter is given by reclaiming once bytes handed back make that enough",
       {{Op::kAsk, 'a', 70, L, true},
        {Op::kHoldAndList, 'h', 20},
        {Op::kAsk, 's', 40, S, false},
        {Op::kGive, '-', 10}},
       "h",
       "s",
       100},
      {"listing a holder lets a waiter it can make fit in",
       {{Op::kAsk, 'a', 70, L, true},
        {Op::kAsk, 'h', 20, S, true},
        {Op::kAsk, 's', 30, S, false},
        {Op::kRelist, 'h', 20}},
       "h",
       "s",
       100},
      {"an ask behind a waiter of its kind reclaims nothing for itself",
       {{Op::kAsk, 'a', 70, L, true},
        {Op::kAsk, 'h', 10, S, true},
        {Op::kAsk, 's', 40, S, false},
        {Op::kRelist, 'h', 10},
        {Op::kAsk, 't', 25, S, false}},
       "",
       "",
       80},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string reclaimed, given;
    std::array<Holder, 4> holders;  // outlive the budget, which may list them
    MemoryBudget budget(100, 20);
    for (char name = 'h'; name <= 'k'; ++name) holders[name - 'h'].Init(name, &reclaimed);
    for (const Op& op : c.ops) {
      const char name = op.name;
      switch (op.op) {
        case Op::kAsk:
          EXPECT_EQ(budget.Take(op.bytes, op.kind, [&given, name] { given.push_back(name); }),
                    op.at_once)
              << "asking " << name;
          break;
        case Op::kGive:
          budget.Give(op.bytes);
          break;
        case Op::kHoldAndList:
          ASSERT_TRUE(budget.Take(op.bytes, S, [] {})) << "holder " << name;
          budget.List(holders[name - 'h'], op.bytes);
          break;
        case Op::kRelist:
          budget.List(holders[name - 'h'], op.bytes);
          break;
        case Op::kUnlist:
          budget.Unlist(holders[name - 'h']);
          break;
      }
    }
    EXPECT_EQ(reclaimed, c.reclaimed);
    EXPECT_EQ(given, c.given_later);
    EXPECT_EQ(budget.used(), c.used_after);
    for (auto& holder : holders) budget.Unlist(holder);
  }
}

// Whatever the order of asking, handing back, listing and reclaiming, the
// budget counts exactly what is held and what is listed, and never goes
// over.
TEST(BudgetReclaim, CountsWhatIsHeldAndListed) {
  struct Counted : Reclaimable {
    std::size_t held = 0;
    bool listed = false;
    bool waiting = false;
    void Reclaimed() override {
      held = 0;
      listed = false;
    }
  };
  std::array<Counted, 12> holders;  // outlive the budget, which may list them
  MemoryBudget budget(100, 20);
  seeded_random::SeededRandom rng(777);
  for (int round = 0; round < 20000; ++round) {
    Counted& h = holders[rng.Below(holders.size())];
    switch (rng.Below(4)) {
      case 0:  // a holder that holds nothing and waits for nothing asks
        if (h.held == 0 && !h.waiting) {
          const std::size_t bytes = 1 + rng.Below(30);
          const auto kind = rng.Below(3) ? MemoryBudget::Kind::kShort : MemoryBudget::Kind::kLong;
          h.waiting = true;
          auto grant = [&h, bytes] {
            h.waiting = false;
            h.held = bytes;
          };
          if (budget.Take(bytes, kind, grant)) grant();
        }
        break;
      case 1:  // it stalls
        if (h.held > 0) {
          h.listed = true;  // before: listing may reclaim it at once
          budget.List(h, h.held);
        }
        break;
      case 2:  // it makes progress, or ends
        budget.Unlist(h);
        h.listed = false;
        if (h.held > 0 && rng.Below(2)) {
          budget.Give(h.held);
          h.held = 0;
        }
        break;
      default:
        break;
    }
    std::size_t held = 0, listed = 0;
    for (const auto& each : holders) {
      held += each.held;
      listed += each.listed ? each.held : 0;
    }
    ASSERT_EQ(budget.used(), held);
    ASSERT_EQ(budget.reclaimable(), listed);
    ASSERT_LE(budget.used(), 100u);
  }
  for (auto& h : holders) budget.Unlist(h);
}

// Every event loop asks and hands back on its own thread: whatever the
// interleaving, no one holds more than the budget together, every ask is
// given once, and all is back at the end. Each grant comes on whatever
// thread handed back; the asker waits for it as a loop would for the post.
TEST(BudgetAcrossThreads, NeverOverTheBudgetAndEveryAskIsGiven) {
  constexpr std::size_t kTotal = 1000;
  constexpr int kThreads = 4;
  constexpr int kAsks = 5000;
  MemoryBudget budget(kTotal, 200);
  std::atomic<std::size_t> held{0};
  std::atomic<bool> over{false};
  std::atomic<int> given{0};
  auto hold = [&](std::size_t bytes) {
    if (held.fetch_add(bytes) + bytes > kTotal) over.store(true);
    given.fetch_add(1);
  };
  std::vector<std::thread> loops;
  for (int t = 0; t < kThreads; ++t) {
    loops.emplace_back([&, t] {
      seeded_random::SeededRandom rng(100 + t);
      for (int i = 0; i < kAsks; ++i) {
        const bool is_short = rng.Below(3) != 0;
        const std::size_t bytes = 1 + rng.Below(is_short ? 300 : 700);
        std::atomic<bool> granted{false};
        if (budget.Take(bytes, is_short ? Kind::kShort : Kind::kLong, [&] {
              hold(bytes);
              granted.store(true);
            })) {
          hold(bytes);
        } else {
          while (!granted.load()) std::this_thread::yield();
        }
        held.fetch_sub(bytes);
        budget.Give(bytes);
      }
    });
  }
  for (auto& loop : loops) loop.join();
  EXPECT_FALSE(over.load());
  EXPECT_EQ(given.load(), kThreads * kAsks);
  EXPECT_EQ(budget.used(), 0u);
  EXPECT_EQ(budget.waiting(), 0u);
}

// A holder listed by one loop is reclaimed for another loop's ask: it is
// told at once, on the asking thread, and its own next Unlist says so,
// once.
TEST(BudgetAcrossThreads, AReclaimForAnotherThreadIsToldAndSeenByTheHolder) {
  struct Told : Reclaimable {
    std::atomic<std::thread::id> on{};
    void Reclaimed() override { on.store(std::this_thread::get_id()); }
  };
  MemoryBudget budget(100, 0);
  Told holder;
  ASSERT_TRUE(budget.Take(60, Kind::kShort, [] {}));
  budget.List(holder, 60);
  std::thread::id asker;
  std::thread other([&] {
    asker = std::this_thread::get_id();
    EXPECT_TRUE(budget.Take(100, Kind::kShort, [] {}));
  });
  other.join();
  EXPECT_EQ(holder.on.load(), asker);
  EXPECT_TRUE(budget.Unlist(holder));
  EXPECT_FALSE(budget.Unlist(holder));
  budget.Give(100);
  EXPECT_EQ(budget.used(), 0u);
}

// Long requests grow under claims: one of them can always finish, those
// that hold nothing cost nothing, and a stalled one that keeps another from
// finishing is reclaimed.
TEST(BudgetClaims, Table) {
  // Requests are the letters a to d: each a claim, and a holder that a
  // stall lists.
  struct Op {
    enum Kind { kGrow, kEnd, kStall } op;
    char name;
    std::size_t bytes = 0;    // kGrow: more; kStall: what it holds
    std::size_t ceiling = 0;  // kGrow
    bool at_once = true;      // kGrow
  };
  struct Case {
    std::string what;
    std::vector<Op> ops;
    std::string reclaimed;
    std::string given_later;
    std::size_t used_after;
    // How long a stalled long body waits before it may be reclaimed.
    std::chrono::milliseconds patience{0};
  };
  const Case cases[] = {
      {"claims that hold nothing cost nothing: only the largest need must fit",
       {{Op::kGrow, 'a', 1, 60},
        {Op::kStall, 'a', 1},
        {Op::kGrow, 'b', 1, 60},
        {Op::kStall, 'b', 1},
        {Op::kGrow, 'c', 1, 60},
        {Op::kStall, 'c', 1},
        {Op::kGrow, 'd', 60, 60}},
       "",
       "",
       63},
      {"a long request waits where then no claim could be met, and is given once one ends",
       {{Op::kGrow, 'a', 30, 60},
        {Op::kGrow, 'b', 30, 60, false},
        {Op::kGrow, 'a', 30, 60},
        {Op::kEnd, 'a'}},
       "",
       "b",
       30},
      {"the first waiting, held back by the claims alone, lets one that can finish go first",
       {{Op::kGrow, 'a', 20, 60},
        {Op::kGrow, 'b', 50, 60},
        {Op::kGrow, 'a', 10, 60, false},
        {Op::kGrow, 'b', 10, 60},
        {Op::kEnd, 'b'}},
       "",
       "a",
       30},
      {"a stalled claim that keeps a request in progress from finishing is reclaimed",
       {{Op::kGrow, 'a', 40, 80}, {Op::kStall, 'a', 40}, {Op::kGrow, 'b', 40, 60}},
       "a",
       "",
       40},
      {"... once it has stalled for a while, not before",
       {{Op::kGrow, 'a', 40, 80}, {Op::kStall, 'a', 40}, {Op::kGrow, 'b', 40, 60, false}},
       "",
       "",
       40,
       std::chrono::hours(1)},
      {"... one beside which every request can finish is not",
       {{Op::kGrow, 'a', 10, 60}, {Op::kStall, 'a', 10}, {Op::kGrow, 'b', 60, 60}},
       "",
       "",
       70},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string reclaimed, given;
    std::array<Claim, 4> claims;
    std::array<Holder, 4> holders;  // outlive the budget, which may list them
    MemoryBudget budget(100, 20, c.patience);
    for (char name = 'a'; name <= 'd'; ++name) holders[name - 'a'].Init(name, &reclaimed);
    for (const Op& op : c.ops) {
      const char name = op.name;
      Claim& claim = claims[name - 'a'];
      switch (op.op) {
        case Op::kGrow:
          EXPECT_EQ(budget.Take(
                        op.bytes, Kind::kLong, [&given, name] { given.push_back(name); }, &claim,
                        op.ceiling),
                    op.at_once)
              << "growing " << name;
          break;
        case Op::kEnd:
          budget.Close(claim);
          break;
        case Op::kStall:
          budget.List(holders[name - 'a'], op.bytes, &claim);
          break;
      }
    }
    EXPECT_EQ(reclaimed, c.reclaimed);
    EXPECT_EQ(given, c.given_later);
    EXPECT_EQ(budget.used(), c.used_after);
    for (auto& holder : holders) budget.Unlist(holder);
  }
}

// Many long requests whose bodies come a piece at a time, in any order,
// each charged as it grows and then for its handler's copies: however the
// pieces interleave, every one of them finishes.
TEST(BudgetClaims, LongRequestsThatGrowAsTheirBodiesComeAllFinish) {
  constexpr std::size_t kHead = 8, kBody = 100, kPiece = 20, kCopies = 3;
  struct Request {
    explicit Request(MemoryBudget& budget) : lease(budget) {}
    MemoryBudget::Lease lease;
    bool head = false;     // read, as a short request
    std::size_t body = 0;  // charged so far
    bool waiting = false;
    bool done = false;
  };
  // Up to as many as the budget holds the heads of beside one whole body.
  for (const std::size_t count : {2, 5, 50, 80}) {
    SCOPED_TRACE(count);
    MemoryBudget budget(1000, 100, std::chrono::milliseconds(0));
    seeded_random::SeededRandom rng(count);
    std::vector<std::unique_ptr<Request>> requests;
    for (std::size_t i = 0; i < count; ++i) requests.push_back(std::make_unique<Request>(budget));
    std::size_t finished = 0;
    while (finished < count) {
      std::vector<Request*> ready;
      for (auto& r : requests)
        if (!r->waiting && !r->done) ready.push_back(r.get());
      ASSERT_FALSE(ready.empty()) << finished << " finished, every other one waits";
      Request& r = *ready[rng.Below(ready.size())];
      ASSERT_LE(budget.used(), 1000u);
      if (!r.head) {
        r.head = true;
        r.waiting = !r.lease.GrowTo(kHead, Kind::kShort, [&r] { r.waiting = false; });
        continue;
      }
      const bool whole = r.body == kBody;
      if (whole && r.lease.held() == kHead + kCopies * kBody) {
        r.lease.Release();
        r.done = true;
        ++finished;
        continue;
      }
      if (!whole) r.body += kPiece;
      r.waiting = !r.lease.GrowTo(
          kHead + (whole ? kCopies * kBody : r.body), Kind::kLong, [&r] { r.waiting = false; },
          kHead + kCopies * kBody);
    }
    EXPECT_EQ(budget.used(), 0u);
  }
}

TEST_F(Budget, ALeaseThatTurnsLongHandsBackWhatItHeldBeforeWithItsClaim) {
  MemoryBudget::Lease lease(budget_);
  ASSERT_TRUE(lease.GrowTo(10, Kind::kShort, [] {}));
  ASSERT_TRUE(lease.GrowTo(
      30, Kind::kLong, [] {}, 50));
  lease.ShrinkTo(20);
  EXPECT_EQ(budget_.used(), 20u);
  lease.Release();
  EXPECT_EQ(budget_.used(), 0u);
}

}  // namespace
}  // namespace vintrale::http
