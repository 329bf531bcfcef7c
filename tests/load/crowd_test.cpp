// The receiver against a crowd of senders that start a request head and
// then send nothing more. What must hold: the crowd costs about what it
// sent, new requests on new connections are answered at once, and when the
// crowd's heads hold more than the memory budget all the same, those whose
// head has made no progress for longest are closed while the others and
// every new request go on. The same holds for requests whose short body
// stops part-way: each holds what it sent, and only when those hold more
// than the budget are the longest stalled closed.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "load_support.hpp"

namespace load {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The receiver's budget for request bytes in memory, in MiB.
constexpr std::size_t kBudgetMiB = 256;
// How long a new request may take while the crowd waits.
constexpr auto kAnswerWithin = 1000ms;

long MsSince(Clock::time_point t) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// The head a browser's page sends with a short hand-off.
std::string BrowserHead(std::size_t content_length) {
  return "POST /flash/add HTTP/1.1\r\nHost: 127.0.0.1:9666\r\n"
         "User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:115.0) Gecko/20100101 Firefox/115.0\r\n"
         "Accept: */*\r\nAccept-Language: en-US,en;q=0.5\r\nAccept-Encoding: gzip, deflate\r\n"
         "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
         std::to_string(content_length) + "\r\nOrigin: http://example.test\r\n\r\n";
}

// Opens `count` connections that each send `head` and then nothing more;
// stops early (and the caller's assertions fail) when a connection fails.
std::vector<std::unique_ptr<e2e::Connection>> OpenCrowd(std::size_t count, std::string_view head) {
  std::vector<std::unique_ptr<e2e::Connection>> crowd;
  crowd.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    auto c = std::make_unique<e2e::Connection>();
    if (!c->ok() || !c->Send(head)) break;
    crowd.push_back(std::move(c));
  }
  return crowd;
}

// Until the receiver holds at least `count` descriptors, at most `timeout`.
bool WaitForDescriptors(int pid, std::size_t count, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (OpenDescriptorCount(pid) < count) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The probe and a short hand-off, each on a new connection, and how long
// each took; status 0 when no answer came within kAnswerWithin.
struct NewRequests {
  int probe_status = 0;
  long probe_ms = 0;
  int hand_off_status = 0;
  long hand_off_ms = 0;
};

NewRequests SendNewRequests(int batch) {
  NewRequests out;
  auto start = Clock::now();
  {
    e2e::Connection c;
    if (c.Send("GET /jdcheck.js HTTP/1.1\r\nHost: 127.0.0.1:9666\r\n\r\n")) {
      out.probe_status = c.Read(false, kAnswerWithin).status;
    }
  }
  out.probe_ms = MsSince(start);
  start = Clock::now();
  {
    e2e::Connection c;
    if (c.Send(BatchRequest(UniqueLinks("crowd", 0, batch, 3)))) {
      out.hand_off_status = c.Read(false, kAnswerWithin).status;
    }
  }
  out.hand_off_ms = MsSince(start);
  return out;
}

TEST(Crowd, EighteenThousandStalledHeadsHoldUpNoNewRequest) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "sanitized builds bring an allocator of their own, and its memory";
#endif
  constexpr std::size_t kCrowd = 18000;
  // Each sends this much of the head, which ends short of its empty line.
  constexpr std::size_t kSentBytes = 203;
  ASSERT_GE(RaiseOpenFileLimit(), kCrowd + 256) << "the hard open-file limit is too low";
  e2e::Receiver receiver;
  ASSERT_GE(OpenFileLimits(receiver.pid()).first, kCrowd + 64);
  ASSERT_EQ(SendNewRequests(0).hand_off_status, 200);  // warmed up
  const std::size_t rss_before_kib = RssKiB(receiver.pid());

  const std::string head = BrowserHead(100).substr(0, kSentBytes);
  const auto start = Clock::now();
  auto crowd = OpenCrowd(kCrowd, head);
  ASSERT_EQ(crowd.size(), kCrowd);
  ASSERT_TRUE(WaitForDescriptors(receiver.pid(), kCrowd, 10s));
  const long crowd_ms = MsSince(start);
  ASSERT_TRUE(WaitUntilIdle(receiver.pid(), 200ms, 20s)) << "the receiver is still reading";

  const NewRequests answered = SendNewRequests(1);
  const std::size_t rss_kib = RssKiB(receiver.pid());
  const std::size_t peak_mib = PeakRssKiB(receiver.pid()) / 1024;
  EXPECT_EQ(answered.probe_status, 200);
  EXPECT_EQ(answered.hand_off_status, 200);
  EXPECT_LT(peak_mib, kBudgetMiB);
  // The crowd is still there: none was closed to make room.
  EXPECT_GE(OpenDescriptorCount(receiver.pid()), kCrowd);

  const std::size_t per_connection =
      rss_kib > rss_before_kib ? (rss_kib - rss_before_kib) * 1024 / kCrowd : 0;
  Figures(std::to_string(kCrowd) + " connections each sending " + std::to_string(kSentBytes) +
          " bytes of a head, opened in " + std::to_string(crowd_ms) + " ms; then the probe " +
          std::to_string(answered.probe_status) + " in " + std::to_string(answered.probe_ms) +
          " ms, a short hand-off " + std::to_string(answered.hand_off_status) + " in " +
          std::to_string(answered.hand_off_ms) + " ms; receiver RSS grew by " +
          std::to_string(per_connection) + " bytes a connection, peak " + std::to_string(peak_mib) +
          " MiB (budget " + std::to_string(kBudgetMiB) + " MiB)");
}

// Connections whose short body stops after 30 of its 65,535 bytes hold
// what they sent, a few MiB in all: none is closed for the budget, and new
// requests are answered meanwhile.
TEST(Crowd, StalledShortBodiesThatHoldLittleAreNotClosed) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "sanitized builds bring an allocator of their own, and its memory";
#endif
  constexpr std::size_t kCrowd = 2000;
  constexpr auto kWatched = 10s;
  ASSERT_GE(RaiseOpenFileLimit(), kCrowd + 256) << "the hard open-file limit is too low";
  e2e::Receiver receiver;
  auto crowd = OpenCrowd(kCrowd, BrowserHead(65535) + "urls=" + std::string(25, 'a'));
  ASSERT_EQ(crowd.size(), kCrowd);
  // Accepted, all of them, and read: what the receiver holds besides them
  // varies as it starts, so the crowd is judged by its own connections below.
  ASSERT_TRUE(WaitForDescriptors(receiver.pid(), kCrowd, 10s));
  ASSERT_TRUE(WaitUntilIdle(receiver.pid(), 200ms, 20s)) << "the receiver is still reading";
  const auto start = Clock::now();
  long slowest_probe_ms = 0, slowest_hand_off_ms = 0;
  int rounds = 0;
  while (Clock::now() - start < kWatched) {
    const NewRequests answered = SendNewRequests(rounds++);
    ASSERT_EQ(answered.probe_status, 200);
    ASSERT_EQ(answered.hand_off_status, 200);
    slowest_probe_ms = std::max(slowest_probe_ms, answered.probe_ms);
    slowest_hand_off_ms = std::max(slowest_hand_off_ms, answered.hand_off_ms);
    std::this_thread::sleep_for(100ms);
  }
  std::size_t closed = 0;
  for (const auto& connection : crowd) closed += connection->WaitClosed(1ms) ? 1 : 0;
  EXPECT_EQ(closed, 0u) << "stalled bodies were closed though they hold little";
  Figures(std::to_string(kCrowd) + " connections each sending 30 bytes of a 65,535-byte body: " +
          std::to_string(closed) + " closed in " + std::to_string(MsSince(start) / 1000) +
          " s; meanwhile " + std::to_string(rounds) + " rounds of the probe (slowest " +
          std::to_string(slowest_probe_ms) + " ms) and a short hand-off (slowest " +
          std::to_string(slowest_hand_off_ms) + " ms)");
}

// Crowds whose requests hold more than the budget in all, so that the
// receiver must close some of them to go on: heads of 60 KiB that never end,
// and whole heads whose short body stops after 60 KiB (each holds what it
// sent).
TEST(Crowd, WhenStalledRequestsHoldTheBudgetTheLongestStalledAreClosed) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "sanitized builds bring an allocator of their own, and its memory";
#endif
  constexpr std::size_t kHeadBytes = 60u << 10;
  std::string long_head = BrowserHead(100);
  long_head.resize(long_head.size() - 2);  // no empty line: the head never ends
  long_head += "X-Filler: " + std::string(kHeadBytes - long_head.size() - 12, 'f') + "\r\n";
  struct Case {
    std::string what;
    std::string sent;
    std::size_t count;
  };
  const Case cases[] = {
      {"heads of 60 KiB", long_head, (kBudgetMiB << 20) / kHeadBytes + 200},
      {"whole heads and 60 KiB of a 64 KiB body",
       BrowserHead(65535) + "urls=" + std::string(kHeadBytes - 5, 'a'),
       (kBudgetMiB << 20) / kHeadBytes + 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_GE(RaiseOpenFileLimit(), c.count + 256) << "the hard open-file limit is too low";
    e2e::Receiver receiver;
    const std::size_t descriptors_before = OpenDescriptorCount(receiver.pid());
    const auto start = Clock::now();
    auto crowd = OpenCrowd(c.count, c.sent);
    ASSERT_EQ(crowd.size(), c.count);
    const long crowd_ms = MsSince(start);
    ASSERT_TRUE(WaitUntilIdle(receiver.pid(), 200ms, 20s)) << "the receiver is still reading";

    const NewRequests answered = SendNewRequests(0);
    EXPECT_EQ(answered.probe_status, 200);
    EXPECT_EQ(answered.hand_off_status, 200);
    // The first to stall were closed, the last are still there.
    EXPECT_TRUE(crowd.front()->WaitClosed(1s));
    EXPECT_FALSE(crowd.back()->WaitClosed(10ms));
    const std::size_t open = OpenDescriptorCount(receiver.pid()) - descriptors_before;
    const std::size_t closed = c.count - std::min(open, c.count);
    EXPECT_GT(closed, 0u);
    EXPECT_LT(closed, c.count / 4) << "more were closed than the budget needed";

    Figures(std::to_string(c.count) + " connections each sending " + c.what + ", opened in " +
            std::to_string(crowd_ms) + " ms: " + std::to_string(closed) +
            " longest stalled closed; the probe " + std::to_string(answered.probe_status) + " in " +
            std::to_string(answered.probe_ms) + " ms, a short hand-off " +
            std::to_string(answered.hand_off_status) + " in " +
            std::to_string(answered.hand_off_ms) + " ms");
  }
}

}  // namespace
}  // namespace load
