// The receiver under load: thousands of idle keep-alive connections while
// 64 clients post batches, twenty 10 MiB posts at once, and an interrupt
// in the middle of a stream of posts. What must hold: every request is
// answered, every link is printed exactly once and whole, and an interrupt
// ends the process with status 0 without losing a batch it answered "OK".
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "load_support.hpp"

namespace load {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// This is an upper bound: the first test holds fewer connections when the open-file limit leaves
// less room.
constexpr int kIdleConnections = 3000;
constexpr int kClients = 64;
constexpr int kBatchesPerClient = 20;
constexpr int kLinksPerBatch = 10;

// Holds `count` connections that have each been answered once and are now
// idle in keep-alive.
std::vector<std::unique_ptr<e2e::Connection>> HoldIdleConnections(int count) {
  // All requests go out before the first answer is read, so the connections are open side by side
  // rather than one after another. A failed connect or send ends the loop with a shorter vector,
  // and an answer other than 200 gives an empty one. The caller sees both by comparing the size
  // with what it asked for.
  std::vector<std::unique_ptr<e2e::Connection>> held;
  for (int i = 0; i < count; ++i) {
    auto c = std::make_unique<e2e::Connection>();
    if (!c->ok() || !c->Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n")) break;
    held.push_back(std::move(c));
  }
  for (auto& c : held) {
    if (c->Read().status != 200) return {};
  }
  return held;
}

TEST(Load, IdleKeepAliveConnectionsWhileSixtyFourClientsPostBatches) {
  // The limit is raised before the receiver starts, because a process inherits the limits of the
  // one that starts it.
  const std::size_t fd_limit = RaiseOpenFileLimit();
  // 256 descriptors stay free for the 64 client sockets and whatever else the test has open. A
  // limit of 2048 gives 1792 idle connections, while 1024 would give 768 and stop at the assertion
  // below.
  const int idle_count = static_cast<int>(std::min<std::size_t>(kIdleConnections, fd_limit - 256));
  ASSERT_GE(idle_count, 1000) << "open-file limit too low: " << fd_limit;
  e2e::Receiver receiver;

  auto idle = HoldIdleConnections(idle_count);
  ASSERT_EQ(static_cast<int>(idle.size()), idle_count);

  std::atomic<int> answered{0}, failed{0};
  std::vector<std::thread> clients;
  for (int client = 0; client < kClients; ++client) {
    clients.emplace_back([&, client] {
      e2e::Connection c;
      // A client sends its batches one after another over a single connection, reading each answer
      // before the next post. Every turn adds to exactly one of the two counters, so together they
      // reach 64 * 20 = 1280.
      for (int batch = 0; batch < kBatchesPerClient; ++batch) {
        auto links = UniqueLinks("load", client, batch, kLinksPerBatch);
        e2e::Response r;
        if (c.Send(BatchRequest(links))) r = c.Read(false, 20s);
        if (r.status == 200 && r.body == "OK\n") {
          ++answered;
        } else {
          ++failed;
        }
      }
    });
  }
  for (auto& t : clients) t.join();
  const int requests = kClients * kBatchesPerClient;
  EXPECT_EQ(answered.load(), requests);
  EXPECT_EQ(failed.load(), 0);

  // Each batch came out whole, in one piece, and once.
  const std::size_t lines_expected = static_cast<std::size_t>(requests) * kLinksPerBatch;
  // Clients run in parallel, so the order of batches on standard output is not fixed; the checks
  // below compare sets of whole batches instead of positions.
  const PrintedBatches printed = SplitBatches(WaitForBatches(receiver, requests, 10s));
  EXPECT_EQ(printed.unfinished, "");
  ASSERT_EQ(printed.batches.size(), static_cast<std::size_t>(requests));
  // UniqueLinks is called again with the arguments the clients used, so nothing has to be carried
  // over from their threads.
  std::set<std::vector<std::string>> expected_batches;
  for (int client = 0; client < kClients; ++client) {
    for (int batch = 0; batch < kBatchesPerClient; ++batch) {
      expected_batches.insert(UniqueLinks("load", client, batch, kLinksPerBatch));
    }
  }
  std::size_t lines = 0;
  std::set<std::vector<std::string>> seen;
  // With exactly 1280 batches printed, each of them expected and none seen twice, no expected
  // batch can be missing.
  for (const auto& batch : printed.batches) {
    lines += batch.size();
    EXPECT_TRUE(expected_batches.count(batch)) << "split, merged or foreign batch: " << batch[0];
    EXPECT_TRUE(seen.insert(batch).second) << "batch printed twice: " << batch[0];
  }
  EXPECT_EQ(lines, lines_expected);

  // The idle connections were kept all along and still answer.
  int still_answering = 0;
  for (auto& c : idle) {
    if (c->Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n")) still_answering += c->Read().status == 200;
  }
  EXPECT_EQ(still_answering, idle_count);
  Figures("idle keep-alive connections held: " + std::to_string(idle_count) +
          " (all still answering afterwards); batch requests: " + std::to_string(requests) +
          " from " + std::to_string(kClients) + " clients, " + std::to_string(answered.load()) +
          " answered OK; lines checked: " + std::to_string(lines) + " in " +
          std::to_string(printed.batches.size()) + " batches");
}

TEST(Load, TwentyConcurrentTenMiBPostsAreAllAnswered) {
  constexpr int kPosts = 20;
  constexpr std::size_t kBodyBytes = 10u << 20;
  e2e::Receiver receiver;
  // Taken before any post, this is the baseline that the settled memory is compared with further
  // down.
  const std::size_t rss_at_start = PeakRssKiB(receiver.pid());

  std::vector<std::string> requests;
  for (int i = 0; i < kPosts; ++i) {
    // A link, filler that is no link, a link: exactly 10 MiB of body.
    const auto links = UniqueLinks("big", i, 0, 2);
    std::string head = "urls=" + e2e::FormEncode(links[0] + "\n");
    std::string tail = e2e::FormEncode("\n" + links[1]);
    // The filler length is worked out from the encoded sizes, since encoding can lengthen a link.
    // The line feeds at the end of the head and the start of the tail keep the filler on a line of
    // its own, so it joins neither link.
    std::string body = head + std::string(kBodyBytes - head.size() - tail.size(), 'x') + tail;
    requests.push_back(e2e::FormPost("/flash/add", body));
  }
  std::atomic<int> answered{0};
  std::vector<std::thread> posters;
  // The bodies are built before the clock starts, so the time covers starting the threads, posting
  // and reading the answers.
  const auto start = Clock::now();
  for (int i = 0; i < kPosts; ++i) {
    posters.emplace_back([&, i] {
      e2e::Connection c;
      if (!c.Send(requests[i])) return;
      e2e::Response r = c.Read(false, 60s);
      if (r.status == 200 && r.body == "OK\n") ++answered;
    });
  }
  for (auto& t : posters) t.join();
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  // VmHWM is a high-water mark, so reading it after the posts have ended still shows the highest
  // use during them.
  const std::size_t peak = PeakRssKiB(receiver.pid());
  EXPECT_EQ(answered.load(), kPosts);

  const PrintedBatches printed = SplitBatches(WaitForBatches(receiver, kPosts, 10s));
  std::set<std::vector<std::string>> batches(printed.batches.begin(), printed.batches.end());
  EXPECT_EQ(printed.batches.size(), static_cast<std::size_t>(kPosts));
  // A batch must equal its two links exactly; filler printed as a line would make the lookup fail.
  for (int i = 0; i < kPosts; ++i) EXPECT_TRUE(batches.count(UniqueLinks("big", i, 0, 2)));

  // Once the posts have stopped, their memory goes back to the system.
  // (Sanitized builds bring an allocator of their own, which keeps it.)
  std::size_t rss_after = RssKiB(receiver.pid());
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // 16 << 10 KiB is 16 MiB of allowance above the baseline.
  constexpr std::size_t kSettledKiB = 16u << 10;
  // Memory may be given back some time after the last answer, so it is polled every 50 ms for up
  // to 5 s. The loop leaves its latest reading in rss_after for the check and the printed figures.
  for (auto deadline = Clock::now() + 5s;
       rss_after > rss_at_start + kSettledKiB && Clock::now() < deadline;
       rss_after = RssKiB(receiver.pid())) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_LE(rss_after, rss_at_start + kSettledKiB);
#endif

  char ratio[32];
  // The peak in KiB becomes MiB and is divided by the 200 MiB posted: a peak of 100 MiB prints as
  // 0.50.
  std::snprintf(ratio, sizeof ratio, "%.2f", static_cast<double>(peak) / 1024 / (kPosts * 10));
  Figures("10 MiB posts at once: " + std::to_string(kPosts) + ", answered OK: " +
          std::to_string(answered.load()) + " in " + std::to_string(elapsed.count()) +
          " ms; receiver peak RSS (VmHWM): " + std::to_string(peak / 1024) + " MiB (" +
          std::to_string(rss_at_start / 1024) + " MiB at start), " + ratio + "x the " +
          std::to_string(kPosts * 10) +
          " MiB posted; RSS once they stopped: " + std::to_string(rss_after / 1024) + " MiB");
}

TEST(Load, InterruptDuringLoadEndsWithStatusZeroAndLosesNoAnsweredBatch) {
  constexpr int kPosters = 32;
  e2e::Receiver receiver;
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::vector<std::vector<std::string>> answered_batches;
  std::atomic<int> sent{0};

  std::vector<std::thread> posters;
  for (int client = 0; client < kPosters; ++client) {
    posters.emplace_back([&, client] {
      auto c = std::make_unique<e2e::Connection>();
      // The batch number also goes up after a failed attempt, so links that got no answer are
      // never posted again under the same name.
      for (int batch = 0; !stop.load(); ++batch) {
        auto links = UniqueLinks("sigint", client, batch, 5);
        ++sent;
        e2e::Response r;
        if (c->ok() && c->Send(BatchRequest(links))) r = c->Read(false, 3s);
        // A batch is recorded only once its "OK" has been read. The lock is needed because 32
        // threads append to the same vector.
        if (r.status == 200 && r.body == "OK\n") {
          std::lock_guard<std::mutex> hold(mutex);
          answered_batches.push_back(std::move(links));
        }
        // This comes after the recording, so an "OK" that also announces the close still counts.
        // Without an answer, or after such a close, the client goes on over a new connection.
        if (r.status == 0 || r.Header("connection") == "close") {
          c = std::make_unique<e2e::Connection>();  // refused once the receiver stops
          if (!c->ok()) return;
        }
      }
    });
  }
  // Half a second lets the posting get going, so that the interrupt lands among requests under
  // way.
  std::this_thread::sleep_for(500ms);
  const auto signalled = Clock::now();
  receiver.Interrupt();
  const auto status = receiver.WaitExit(5s);
  const auto exit_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - signalled).count();
  // The posters are told to stop only after the wait for the exit, which keeps new requests coming
  // during the whole shutdown.
  stop.store(true);
  // Joining comes before the assertion: a failed ASSERT returns from the test, and destroying a
  // thread that is still joinable would terminate the program. It also makes it possible to read
  // answered_batches below without the lock.
  for (auto& t : posters) t.join();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
  EXPECT_LT(exit_ms, 1100);

  const PrintedBatches printed = SplitBatches(receiver.FinalOutput());
  EXPECT_EQ(printed.unfinished, "");
  std::set<std::vector<std::string>> on_stdout(printed.batches.begin(), printed.batches.end());
  int missing = 0;
  // The check goes one way only. A batch may be printed without its client having read the answer,
  // but an answered one must be on standard output.
  for (const auto& batch : answered_batches) missing += on_stdout.count(batch) == 0;
  EXPECT_EQ(missing, 0) << "batches answered OK but not printed";
  // Without a single answered batch, the check for missing ones would pass without testing
  // anything.
  EXPECT_GT(answered_batches.size(), 0u);
  Figures("interrupt under load: " + std::to_string(kPosters) + " posting clients, " +
          std::to_string(sent.load()) + " requests sent, " +
          std::to_string(answered_batches.size()) + " answered OK, " +
          std::to_string(printed.batches.size()) + " batches printed, " + std::to_string(missing) +
          " answered batches missing; exit status " + std::to_string(status.value_or(-1)) +
          " after " + std::to_string(exit_ms) + " ms");
}

}  // namespace
}  // namespace load
