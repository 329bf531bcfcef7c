// The in-place callable: it calls what it holds, moves it without copying,
// and destroys it exactly once, whichever of moves, reassignment and
// destruction ends it.
#include "platform/memory/inplace_function.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <utility>

namespace vintrale::platform {
namespace {

TEST(InplaceFunction, HoldsAMoveOnlyCallableAndEndsItOnce) {
  auto owned = std::make_shared<int>(7);
  const std::weak_ptr<int> watch = owned;
  InplaceFunction<int(int)> f = [held = std::make_unique<std::shared_ptr<int>>(std::move(owned))](
                                    int add) { return **held + add; };
  EXPECT_EQ(f(1), 8);

  InplaceFunction<int(int)> g = std::move(f);
  EXPECT_FALSE(f);  // NOLINT(bugprone-use-after-move): moved from is empty
  EXPECT_EQ(g(2), 9);
  EXPECT_FALSE(watch.expired());

  InplaceFunction<int(int)> h;
  h = std::move(g);
  EXPECT_EQ(h(0), 7);
  h = nullptr;
  EXPECT_TRUE(watch.expired());
}

TEST(InplaceFunction, AssignmentEndsWhatWasHeldBefore) {
  auto first = std::make_shared<int>(1);
  const std::weak_ptr<int> watch = first;
  InplaceFunction<void()> f = [first = std::move(first)] {};
  f = [] {};
  EXPECT_TRUE(watch.expired());
  {
    auto second = std::make_shared<int>(2);
    const std::weak_ptr<int> second_watch = second;
    {
      InplaceFunction<void()> scoped = [second = std::move(second)] {};
    }
    EXPECT_TRUE(second_watch.expired());
  }
}

}  // namespace
}  // namespace vintrale::platform
