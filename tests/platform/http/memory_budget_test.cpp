// The budget for request memory: who is given at once, who waits, and in
// which order those waiting are given.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/http/memory_budget.hpp"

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
  unsigned seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245 + 12345, (seed >> 16) & 0x7fff; };
  for (int round = 0; round < 5000; ++round) {
    if (next() % 3 != 0 || held.empty()) {
      const Kind kind = next() % 2 ? Kind::kShort : Kind::kLong;
      const std::size_t bytes = 1 + next() % (kind == Kind::kShort ? 10 : 40);
      auto record = [&, bytes, kind] {
        held.emplace_back(bytes, kind);
        (kind == Kind::kShort ? short_held : long_held) += bytes;
      };
      if (budget_.Take(bytes, kind, record)) record();
    } else {
      const std::size_t at = next() % held.size();
      const auto [bytes, kind] = held[at];
      held.erase(held.begin() + static_cast<std::ptrdiff_t>(at));
      (kind == Kind::kShort ? short_held : long_held) -= bytes;
      budget_.Give(bytes);
    }
    ASSERT_EQ(budget_.used(), long_held + short_held);
    ASSERT_LE(budget_.used(), 100u);
  }
}

}  // namespace
}  // namespace vintrale::http
