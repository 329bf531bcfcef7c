#include "platform/http/memory/parked_reads.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "platform/http/config.hpp"

namespace vintrale::http {
namespace {

using namespace std::chrono_literals;

struct Connection final : ParkedReads::Parked {
  void Unpark() override { ++unparked; }
  int unparked = 0;
};

TEST(ParkedReads, AtMostTheLimitAreParkedAtOnce) {
  boost::asio::io_context io;
  ParkedReads parked(io);
  std::vector<Connection> connections(config::kMaxParkedReads + 1);
  for (std::size_t i = 0; i < config::kMaxParkedReads; ++i)
    EXPECT_TRUE(parked.Park(connections[i]));
  EXPECT_FALSE(parked.Park(connections.back()));
  parked.Unlist(connections.front());  // its read came: room for another
  EXPECT_TRUE(parked.Park(connections.back()));
}

TEST(ParkedReads, AReadParkedForAWholeHoldIsUnparkedOnceAndThenNothingTicks) {
  boost::asio::io_context io;
  ParkedReads parked(io);
  Connection waits, came;
  ASSERT_TRUE(parked.Park(waits));
  ASSERT_TRUE(parked.Park(came));
  // Through the first sweep: parked less than a hold before it, both wait.
  io.run_for(config::kParkedReadHold + config::kParkedReadHold / 2);
  EXPECT_EQ(waits.unparked, 0);
  parked.Unlist(came);  // its read completed
  // The second sweep unparks what still waits, and nothing is left to time:
  // the loop runs out of work well before the limit.
  const auto start = std::chrono::steady_clock::now();
  io.run_for(2s);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_EQ(waits.unparked, 1);
  EXPECT_EQ(came.unparked, 0);
}

}  // namespace
}  // namespace vintrale::http
