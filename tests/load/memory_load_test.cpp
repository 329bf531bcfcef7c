// The receiver's memory under many long posts at once: 500 clients, each
// posting a body just under 10 MiB at the same time. What must hold: every
// post is answered "OK", every batch is printed whole and once, and the
// receiver's peak resident set stays bounded (under 320 MiB), whatever the
// number of clients. Beside it, senders that announce long bodies and send
// nothing more hold up no other client's long post.
//
// With $VINTRALE_REFERENCE_BIN set (another build of the receiver), the
// same load runs against it too, and both wall times and peak RSS are
// printed side by side, measured in the same run.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "load_support.hpp"

namespace load {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kClients = 500;
constexpr std::size_t kBodyBytes = (10u << 20) - 1024;
constexpr std::size_t kPeakTargetMiB = 320;
// Any single send or receive that waits longer than this fails its client.
constexpr timeval kPatience{180, 0};

// One client's post, on a socket of its own with bounded waits: the head
// and the start and end of the body are its own, the filler between them
// (no link) is shared by every client.
struct Post {
  std::string head_and_start;
  std::size_t filler_bytes = 0;
  std::string end;
};

Post MakePost(int client) {
  const auto links = UniqueLinks("memory", client, 0, 2);
  const std::string start = "urls=" + e2e::FormEncode(links[0] + "\n");
  Post post;
  post.end = e2e::FormEncode("\n" + links[1]);
  post.head_and_start =
      "POST /flash/add HTTP/1.1\r\nHost: 127.0.0.1:9666\r\n"
      "Content-Type: application/x-www-form-urlencoded\r\nConnection: close\r\n"
      "Content-Length: " +
      std::to_string(kBodyBytes) + "\r\n\r\n" + start;
  post.filler_bytes = kBodyBytes - start.size() - post.end.size();
  return post;
}

bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Posts and reads the answer until the receiver closes; true for "OK".
bool PostOnce(const Post& post, std::string_view filler) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &kPatience, sizeof kPatience);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &kPatience, sizeof kPatience);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(e2e::kPort);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      SendAll(fd, post.head_and_start) && SendAll(fd, filler.substr(0, post.filler_bytes)) &&
      SendAll(fd, post.end)) {
    char chunk[4096];
    ssize_t n;
    while ((n = ::recv(fd, chunk, sizeof chunk, 0)) > 0) {
      answer.append(chunk, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return answer.starts_with("HTTP/1.1 200 OK\r\n") && answer.ends_with("\r\n\r\nOK\n");
}

struct RunFigures {
  int answered = 0;
  std::size_t batches_whole = 0;
  long wall_ms = 0;
  std::size_t peak_mib = 0;
};

// Starts the receiver at `binary`, runs the load against it, and ends it.
RunFigures RunLoad(const char* binary, const std::vector<Post>& posts, std::string_view filler) {
  RunFigures figures;
  const char* own = std::getenv("VINTRALE_BIN");
  const std::string own_bin = own == nullptr ? "" : own;
  setenv("VINTRALE_BIN", binary, 1);
  e2e::Receiver receiver;
  setenv("VINTRALE_BIN", own_bin.c_str(), 1);

  std::atomic<int> answered{0};
  std::vector<std::thread> clients;
  const auto start = Clock::now();
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] { answered += PostOnce(posts[i], filler); });
  }
  for (auto& t : clients) t.join();
  figures.wall_ms = static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
  figures.peak_mib = PeakRssKiB(receiver.pid()) / 1024;
  figures.answered = answered.load();

  const PrintedBatches printed = SplitBatches(WaitForBatches(receiver, kClients, 30s));
  // Whole: each client's batch printed once, as sent, and nothing else.
  const std::set<std::vector<std::string>> seen(printed.batches.begin(), printed.batches.end());
  for (int i = 0; i < kClients; ++i) {
    figures.batches_whole += seen.count(UniqueLinks("memory", i, 0, 2));
  }
  if (printed.batches.size() != seen.size() || seen.size() != figures.batches_whole ||
      !printed.unfinished.empty()) {
    figures.batches_whole = 0;
  }
  return figures;
}

TEST(MemoryLoad, FiveHundredLongPostsAtOnceStayWithinTheBudget) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "sanitized builds bring an allocator of their own, and its memory";
#endif
  const std::size_t fd_limit = RaiseOpenFileLimit();
  ASSERT_GE(fd_limit, static_cast<std::size_t>(kClients + 256));
  std::vector<Post> posts;
  for (int i = 0; i < kClients; ++i) posts.push_back(MakePost(i));
  const std::string filler(kBodyBytes, 'x');

  const char* binary = std::getenv("VINTRALE_BIN");
  ASSERT_NE(binary, nullptr);
  std::optional<RunFigures> reference;
  if (const char* other = std::getenv("VINTRALE_REFERENCE_BIN"); other != nullptr && *other) {
    reference = RunLoad(other, posts, filler);
  }
  const RunFigures figures = RunLoad(binary, posts, filler);

  EXPECT_EQ(figures.answered, kClients);
  EXPECT_EQ(figures.batches_whole, static_cast<std::size_t>(kClients));
  EXPECT_LT(figures.peak_mib, kPeakTargetMiB);

  std::string text = std::to_string(kClients) + " clients posting " + std::to_string(kBodyBytes) +
                     " bytes each at once: " + std::to_string(figures.answered) + " answered OK, " +
                     std::to_string(figures.batches_whole) + " batches printed whole, in " +
                     std::to_string(figures.wall_ms) + " ms; receiver peak RSS (VmHWM) " +
                     std::to_string(figures.peak_mib) + " MiB (target < " +
                     std::to_string(kPeakTargetMiB) + ")";
  if (reference) {
    char ratio[32];
    std::snprintf(ratio, sizeof ratio, "%.2f",
                  static_cast<double>(figures.wall_ms) / static_cast<double>(reference->wall_ms));
    text += "; reference build: " + std::to_string(reference->answered) + " answered OK in " +
            std::to_string(reference->wall_ms) + " ms, peak RSS " +
            std::to_string(reference->peak_mib) + " MiB; wall time " + ratio + "x the reference's";
  }
  Figures(text);
}

// Senders that announce long bodies and then send nothing more (or a little)
// hold what they sent, not what they announced: long posts of other
// clients go through beside them, each answered within a second, and so
// do short hand-offs.
TEST(MemoryLoad, AnnouncedBodiesThatDoNotComeHoldUpNoLongPost) {
  struct Case {
    int stalled;                     // connections announcing 10 MiB
    std::size_t sent;                // body bytes each sends before it stops
    std::vector<std::size_t> posts;  // bodies posted meanwhile, one after another
  };
  const Case cases[] = {
      {8, 0, {70u << 10, 2u << 20, 10u << 20}},
      {80, 0, {70u << 10, 2u << 20, 10u << 20}},
      {50, 1024, {1u << 20}},
  };
  for (const Case& c : cases) {
    const std::string what = std::to_string(c.stalled) + " posts announcing 10 MiB with " +
                             std::to_string(c.sent) + " bytes sent";
    SCOPED_TRACE(what);
    e2e::Receiver receiver;
    const std::string stalled_post =
        "POST /flash/add HTTP/1.1\r\nHost: x\r\nContent-Type: "
        "application/x-www-form-urlencoded\r\nContent-Length: " +
        std::to_string(10u << 20) + "\r\n\r\n" + std::string(c.sent, 'x');
    std::vector<std::unique_ptr<e2e::Connection>> stalled;
    for (int i = 0; i < c.stalled; ++i) {
      stalled.push_back(std::make_unique<e2e::Connection>());
      ASSERT_TRUE(stalled.back()->Send(stalled_post));
    }
    std::this_thread::sleep_for(200ms);

    std::string figures;
    int batch = 0;
    for (const std::size_t bytes : c.posts) {
      const auto links = UniqueLinks("beside", 0, batch++, 2);
      std::string body = "urls=" + e2e::FormEncode(links[0] + "\n");
      const std::string end = e2e::FormEncode("\n" + links[1]);
      body += std::string(bytes - body.size() - end.size(), 'x') + end;
      const auto start = Clock::now();
      e2e::Connection post;
      ASSERT_TRUE(post.Send(e2e::FormPost("/flash/add", body)));
      const e2e::Response r = post.Read(false, 1000ms);
      const long ms = static_cast<long>(
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
      EXPECT_EQ(r.status, 200) << "a post of " << bytes << " bytes waited behind them";
      figures += (figures.empty() ? "" : ", ") + std::to_string(bytes >> 10) + " KiB in " +
                 std::to_string(ms) + " ms";
    }
    const e2e::Response probe = e2e::Exchange("GET /jdcheck.js HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(probe.status, 200);
    // The stalled ones are still there: none was closed to make room.
    for (auto& connection : stalled) EXPECT_FALSE(connection->WaitClosed(0ms));
    Figures(what + ": posts from another client answered, " + figures);
  }
}

}  // namespace
}  // namespace load
