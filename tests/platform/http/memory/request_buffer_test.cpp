// The request buffer's memory: what a head and a body are charged, how a
// partial head shrinks and grows, when a request turns long, waiting for the
// budget, and being reclaimed while waiting for input.
#include "platform/http/memory/request_buffer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "platform/http/config.hpp"

namespace vintrale::http {
namespace {

using config::kBodyReadBytes;
using config::kHeadReadBytes;
using config::kMaxBufferBytes;
using config::kShortRequestBytes;

// Counts what the budget told the buffer's owner.
struct Owner final : RequestBuffer::Owner {
  void MemoryGranted() override { ++granted; }
  void MemoryReclaimed() override { ++reclaimed; }
  int granted = 0;
  int reclaimed = 0;
};

// `bytes` arrive from the peer: as a read does, within the room made.
void Arrive(RequestBuffer& buffer, std::size_t bytes) {
  auto room = buffer.Prepare(bytes);
  std::fill_n(static_cast<char*>(room.data()), bytes, 'x');
  buffer.Commit(bytes);
}

// A buffer with a budget, spares and owner of its own, for a case of a
// table that must not see what the case before it left.
struct OwnBuffer {
  MemoryBudget budget;
  Spares spares;
  Owner owner;
  RequestBuffer buffer{budget, spares, owner};
};

class RequestBufferTest : public ::testing::Test {
 protected:
  // A head of `bytes` that arrived in one read and then paused.
  void PartialHead(std::size_t bytes) {
    buffer_.BeginRequest();
    ASSERT_TRUE(buffer_.MakeHeadRoom());
    Arrive(buffer_, bytes);
    buffer_.KeepPartialHead();
  }

  MemoryBudget budget_;
  Spares spares_;
  Owner owner_;
  RequestBuffer buffer_{budget_, spares_, owner_};
};

TEST_F(RequestBufferTest, AHeadsFirstReadTakesAFullReadAndIsChargedFirst) {
  buffer_.BeginRequest();
  ASSERT_TRUE(buffer_.MakeHeadRoom());
  EXPECT_EQ(buffer_.HeadReadSize(), kHeadReadBytes);
  EXPECT_EQ(buffer_.held(), kHeadReadBytes);
  EXPECT_EQ(budget_.used(), kHeadReadBytes);
  EXPECT_FALSE(buffer_.is_long());
  // Once the read has come, what the buffer holds is charged already.
  Arrive(buffer_, 100);
  ASSERT_TRUE(buffer_.ChargeBuffered());
  EXPECT_EQ(budget_.used(), kHeadReadBytes);
}

TEST_F(RequestBufferTest, APartialHeadKeepsAndIsChargedAboutWhatItSent) {
  struct Case {
    std::size_t sent;
    std::size_t kept;
  };
  const Case cases[] = {{0, 0}, {1, 256}, {200, 256}, {256, 256}, {300, 512}, {5000, 8192}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent);
    OwnBuffer own;
    RequestBuffer& buffer = own.buffer;
    MemoryBudget& budget = own.budget;
    buffer.BeginRequest();
    ASSERT_TRUE(buffer.MakeHeadRoom());
    Arrive(buffer, c.sent);
    buffer.KeepPartialHead();
    EXPECT_EQ(buffer.size(), c.sent);
    EXPECT_EQ(buffer.capacity(), c.kept);
    EXPECT_EQ(buffer.held(), c.kept);
    EXPECT_EQ(budget.used(), c.kept);
    // The full read's buffer went back to the spares, unless it is kept.
    EXPECT_EQ(own.spares.TakeBuffer().capacity(), c.kept < kHeadReadBytes ? kHeadReadBytes : 0);
  }
}

TEST_F(RequestBufferTest, APartialHeadDoublesAsItGrowsAndTurnsLongPastAShortRequest) {
  PartialHead(200);
  std::size_t expected = 256;
  while (expected <= kShortRequestBytes) {
    SCOPED_TRACE(expected);
    // Room up to the kept buffer's end first, then a doubling.
    ASSERT_TRUE(buffer_.MakeHeadRoom());
    EXPECT_EQ(buffer_.capacity(), expected);
    EXPECT_EQ(budget_.used(), expected);
    Arrive(buffer_, buffer_.HeadReadSize());
    if (buffer_.size() == expected) expected *= 2;
  }
  ASSERT_TRUE(buffer_.MakeHeadRoom());
  EXPECT_TRUE(buffer_.is_long());
  EXPECT_EQ(buffer_.limit(), kMaxBufferBytes);
  // Charged the longest head's buffer, not a body that has not come.
  EXPECT_EQ(budget_.used(), kMaxBufferBytes);
  // Let in for the longest head: it is never charged again, nor shrinks.
  buffer_.KeepPartialHead();
  ASSERT_TRUE(buffer_.MakeHeadRoom());
  EXPECT_EQ(budget_.used(), kMaxBufferBytes);
}

TEST_F(RequestBufferTest, ABodyIsChargedWhatCameAndOnceWholeWhatItsRouteHoldsPerByte) {
  struct Case {
    const char* name;
    std::optional<std::uint64_t> length;
    std::uint8_t per_byte;
    bool is_long;
    std::size_t admitted;  // a read's room and the body it may add
    std::size_t whole;     // the read's room and the handler's copies
  };
  const Case cases[] = {
      {"short", 1000, 3, false, kBodyReadBytes + 1000, kBodyReadBytes + 3000},
      {"as long as a short one may be", kShortRequestBytes, 1, false,
       kBodyReadBytes + kShortRequestBytes, kBodyReadBytes + kShortRequestBytes},
      {"one byte longer", kShortRequestBytes + 1, 1, true, kBodyReadBytes + kShortRequestBytes,
       kBodyReadBytes + kShortRequestBytes + 1},
      {"the longest: not what it announces", kMaxBodyBytes, 3, true,
       kBodyReadBytes + kShortRequestBytes, kBodyReadBytes + 3 * kMaxBodyBytes},
      {"chunked starts short", std::nullopt, 3, false, kBodyReadBytes + kShortRequestBytes,
       kBodyReadBytes + 3 * kShortRequestBytes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OwnBuffer own;
    RequestBuffer& buffer = own.buffer;
    MemoryBudget& budget = own.budget;
    buffer.BeginRequest();
    ASSERT_TRUE(buffer.MakeHeadRoom());
    ASSERT_TRUE(buffer.AdmitBody(c.length, c.per_byte));
    EXPECT_EQ(buffer.is_long(), c.is_long);
    EXPECT_EQ(buffer.held(), c.admitted);
    EXPECT_EQ(budget.used(), c.admitted);
    EXPECT_EQ(buffer.BodyReadSize(), kBodyReadBytes);
    // Asked again (after a grant), it costs nothing more.
    ASSERT_TRUE(buffer.AdmitBody(c.length, c.per_byte));
    EXPECT_EQ(budget.used(), c.admitted);
    ASSERT_TRUE(buffer.ChargeWholeBody(c.length.value_or(kShortRequestBytes)));
    EXPECT_EQ(budget.used(), c.whole);
  }
}

TEST_F(RequestBufferTest, ALongBodyGrowsInAFewStepsAndAPauseKeepsWhatCame) {
  buffer_.BeginRequest();
  ASSERT_TRUE(buffer_.MakeHeadRoom());
  ASSERT_TRUE(buffer_.AdmitBody(kMaxBodyBytes, 3));
  // Nothing of the body came: a pause keeps nothing but the head's cost.
  buffer_.KeepPartialBody(0);
  EXPECT_EQ(budget_.used(), 0u);
  const std::size_t parsed_cases[] = {1000, kShortRequestBytes, 5 * kShortRequestBytes,
                                      kMaxBodyBytes - kBodyReadBytes};
  for (const std::size_t parsed : parsed_cases) {
    SCOPED_TRACE(parsed);
    ASSERT_TRUE(buffer_.MakeBodyRoom(parsed));
    const std::size_t body = budget_.used() - kBodyReadBytes;
    EXPECT_GE(body, parsed + kBodyReadBytes);
    EXPECT_LE(body, std::max(std::size_t{1} << 20, 2 * (parsed + kBodyReadBytes)));
    EXPECT_LE(body, kMaxBodyBytes);
    buffer_.KeepPartialBody(parsed);
    EXPECT_EQ(budget_.used(), parsed);
  }
  buffer_.EndRequest();
  EXPECT_EQ(budget_.used(), 0u);
}

TEST_F(RequestBufferTest, AChunkedBodyTurnsLongWhenItOutgrowsAShortRequest) {
  struct Case {
    const char* name;
    std::size_t parsed;  // body bytes parsed so far
    bool is_long;
  };
  // 100 bytes of it are buffered.
  const Case cases[] = {
      {"within a short request", kShortRequestBytes - 101, false},
      {"reaching its end", kShortRequestBytes - 100, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OwnBuffer own;
    RequestBuffer& buffer = own.buffer;
    MemoryBudget& budget = own.budget;
    buffer.BeginRequest();
    ASSERT_TRUE(buffer.MakeHeadRoom());
    ASSERT_TRUE(buffer.AdmitBody(std::nullopt, 1));
    Arrive(buffer, 100);
    ASSERT_TRUE(buffer.AdmitGrowingBody(c.parsed));
    EXPECT_EQ(buffer.is_long(), c.is_long);
    // Charged what came and the next read (the body's next step), not the
    // longest body.
    EXPECT_EQ(budget.used(), buffer.held());
    EXPECT_LE(budget.used(), 2 * kBodyReadBytes + (std::size_t{1} << 20));
  }
}

TEST_F(RequestBufferTest, ABodyWhoseBufferFillsIsLetInAsALongOne) {
  // A chunk line or a trailer section that the parser holds until its end.
  buffer_.BeginRequest();
  ASSERT_TRUE(buffer_.MakeHeadRoom());
  ASSERT_TRUE(buffer_.AdmitBody(std::nullopt, 1));
  ASSERT_TRUE(buffer_.MakeBodyRoom(0));
  Arrive(buffer_, buffer_.BodyReadSize());
  ASSERT_EQ(buffer_.size(), buffer_.limit());
  EXPECT_FALSE(buffer_.is_long());
  ASSERT_TRUE(buffer_.MakeBodyRoom(0));
  EXPECT_TRUE(buffer_.is_long());
  EXPECT_EQ(buffer_.BodyReadSize(), kBodyReadBytes);
  EXPECT_EQ(budget_.used(), kMaxBufferBytes + (std::size_t{1} << 20));
}

TEST_F(RequestBufferTest, AChargeThatDoesNotFitWaitsAndIsGivenOnce) {
  MemoryBudget budget(kHeadReadBytes + 100, 0);
  Owner owner;
  RequestBuffer buffer(budget, spares_, owner);
  MemoryBudget::Lease other(budget);
  ASSERT_TRUE(other.GrowTo(200, MemoryBudget::Kind::kShort, [] {}));
  buffer.BeginRequest();
  EXPECT_FALSE(buffer.MakeHeadRoom());
  EXPECT_EQ(owner.granted, 0);
  other.Release();
  EXPECT_EQ(owner.granted, 1);
  ASSERT_TRUE(buffer.MakeHeadRoom());
  EXPECT_EQ(budget.used(), kHeadReadBytes);
  EXPECT_EQ(buffer.HeadReadSize(), kHeadReadBytes);
}

TEST_F(RequestBufferTest, WhoIsListedAsReclaimableWhileWaitingForInput) {
  struct Case {
    const char* name;
    std::size_t head;                   // bytes of head read
    std::optional<std::uint64_t> body;  // the body let in, if any
    bool listed;
  };
  const Case cases[] = {
      {"a partial head", 300, std::nullopt, true},
      {"a head long enough to be let in as long", kShortRequestBytes + 1, std::nullopt, true},
      {"a short body", 300, 1000, true},
      {"a long body", 300, kShortRequestBytes + 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OwnBuffer own;
    RequestBuffer& buffer = own.buffer;
    MemoryBudget& budget = own.budget;
    buffer.BeginRequest();
    while (buffer.size() < c.head) {
      ASSERT_TRUE(buffer.MakeHeadRoom());
      Arrive(buffer, std::min(buffer.HeadReadSize(), c.head - buffer.size()));
      buffer.KeepPartialHead();
    }
    if (c.body) {
      ASSERT_TRUE(buffer.AdmitBody(c.body, 1));
    }
    buffer.WaitForInput();
    EXPECT_EQ(budget.reclaimable(), c.listed ? buffer.held() : 0);
    buffer.InputCame();
    EXPECT_EQ(budget.reclaimable(), 0u);
  }
}

TEST_F(RequestBufferTest, AWaitingHeadIsReclaimedOnlyForAnAskThatItsBytesLetIn) {
  struct Case {
    const char* name;
    std::size_t ask;
    bool reclaimed;
  };
  // The budget holds a full read and 300 bytes; the waiting head holds 256.
  const Case cases[] = {
      {"fits beside it", kHeadReadBytes + 300 - 256, false},
      {"fits once it is gone", kHeadReadBytes + 300, true},
      {"would not fit even then", kHeadReadBytes + 301, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryBudget budget(kHeadReadBytes + 300, 0);
    Owner owner;
    RequestBuffer buffer(budget, spares_, owner);
    buffer.BeginRequest();
    ASSERT_TRUE(buffer.MakeHeadRoom());
    Arrive(buffer, 200);
    buffer.KeepPartialHead();
    buffer.WaitForInput();
    const bool given = budget.Take(c.ask, MemoryBudget::Kind::kShort, [] {});
    EXPECT_EQ(given, c.ask <= kHeadReadBytes + 300);
    EXPECT_EQ(owner.reclaimed, c.reclaimed ? 1 : 0);
    EXPECT_EQ(buffer.held(), c.reclaimed ? 0u : 256u);
    // What the buffer held is not handed back twice.
    buffer.InputCame();
    buffer.EndRequest();
    if (given) budget.Give(c.ask);
    EXPECT_EQ(budget.used(), 0u);
  }
}

TEST_F(RequestBufferTest, BetweenRequestsBytesStayAndAnIdleConnectionHoldsNothing) {
  PartialHead(300);
  buffer_.EndRequest();
  EXPECT_EQ(budget_.used(), 0u);
  EXPECT_EQ(buffer_.size(), 300u);
  // The next request is charged for what stayed before it is parsed.
  buffer_.BeginRequest();
  ASSERT_TRUE(buffer_.ChargeBuffered());
  EXPECT_EQ(budget_.used(), 512u);
  buffer_.GiveBack();
  EXPECT_EQ(budget_.used(), 0u);
  EXPECT_EQ(buffer_.capacity(), 0u);
}

}  // namespace
}  // namespace vintrale::http
