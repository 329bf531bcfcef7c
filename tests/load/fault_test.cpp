// The receiver against clients and surroundings that misbehave: stalled
// and dripping clients, malformed and truncated requests, closed standard
// descriptors, a standard output whose reader went away, and too few file
// descriptors. What must hold: nobody else is held up, the process stays up
// and keeps answering, and it recovers once descriptors free up.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <random>
#include <string_view>
#include <thread>

#include "load_support.hpp"

namespace load {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

long MsSince(Clock::time_point t) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// The dripping head sets how long the test runs: 37 bytes with a 20 ms pause after each, so about
// 740 ms during which the busy clients send one batch after another. Only then are the dripped
// answers read and the stalled connections dropped.
TEST(Fault, StalledBodiesAndDrippingHeadsHoldUpNoOtherClient) {
  constexpr int kStalled = 50;   // announce 1000 body bytes, send 9
  constexpr int kDripping = 50;  // send the head one byte at a time
  constexpr int kBusyClients = 8;
  e2e::Receiver receiver;

  std::vector<std::unique_ptr<e2e::Connection>> stalled, dripping;
  for (int i = 0; i < kStalled; ++i) {
    stalled.push_back(std::make_unique<e2e::Connection>());
    ASSERT_TRUE(stalled.back()->Send(
        "POST /flash/add HTTP/1.1\r\nHost: x\r\nContent-Type: "
        "application/x-www-form-urlencoded\r\nContent-Length: 1000\r\n\r\nurls=http"));
  }
  for (int i = 0; i < kDripping; ++i) dripping.push_back(std::make_unique<e2e::Connection>());

  const std::string head = "GET /jdcheck.js HTTP/1.1\r\nHost: x\r\n\r\n";
  std::atomic<bool> dripped{false};
  std::thread dripper([&] {
    for (char byte : head) {
      for (auto& c : dripping) c->Send(std::string_view(&byte, 1));
      std::this_thread::sleep_for(20ms);
    }
    dripped.store(true);
  });

  std::atomic<int> answered{0}, failed{0};
  std::atomic<long> slowest_ms{0};
  std::vector<std::thread> busy;
  for (int client = 0; client < kBusyClients; ++client) {
    // Each client keeps one connection for all its batches and looks at the flag only between
    // requests, so a request under way when the drip ends is still read and counted.
    busy.emplace_back([&, client] {
      e2e::Connection c;
      for (int batch = 0; !dripped.load(); ++batch) {
        const auto start = Clock::now();
        e2e::Response r;
        if (c.Send(BatchRequest(UniqueLinks("busy", client, batch, 2)))) r = c.Read(false, 10s);
        const long ms = MsSince(start);
        long seen = slowest_ms.load();
        // Raises the shared maximum without a lock. A failed exchange loads the current value into
        // seen: with ms 40 and seen 30, if another client has just stored 50, seen becomes 50 and
        // the loop ends without lowering it.
        while (ms > seen && !slowest_ms.compare_exchange_weak(seen, ms)) {
        }
        if (r.status == 200) {
          ++answered;
        } else {
          ++failed;
        }
      }
    });
  }
  // The threads work on this test's locals by reference, so all are joined before the counts are
  // read. The busy clients end by themselves once the dripper has set the flag.
  dripper.join();
  for (auto& t : busy) t.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_GT(answered.load(), kBusyClients);
  // A held-up client would wait for a stalled one, that is for ever.
  EXPECT_LT(slowest_ms.load(), 2000);

  int dripped_answered = 0;
  for (auto& c : dripping) {
    e2e::Response r = c->Read();
    dripped_answered += r.status == 200 && r.body == "jdownloader=true; var version='17461';\n";
  }
  EXPECT_EQ(dripped_answered, kDripping);
  // The stalled ones are still waiting; they give up, and it goes on.
  for (auto& c : stalled) EXPECT_FALSE(c->WaitClosed(0ms));
  stalled.clear();
  EXPECT_TRUE(receiver.Running());
  EXPECT_TRUE(Answers());
  Figures("slow clients: " + std::to_string(kStalled) + " stalled bodies and " +
          std::to_string(kDripping) + " byte-by-byte heads (" + std::to_string(head.size()) +
          " bytes, 20 ms apart) held while " + std::to_string(kBusyClients) + " clients made " +
          std::to_string(answered.load()) + " requests, slowest answer " +
          std::to_string(slowest_ms.load()) +
          " ms; dripped heads answered: " + std::to_string(dripped_answered));
}

// Requests that are broken in the ways a careless or hostile client breaks
// them, made from a few well-formed ones with a seeded generator.
class Malformer {
 public:
  // Next and Pick draw from the same engine, so the requests depend on the seed and on the order
  // of both calls: one Pick more or fewer shifts everything made after it.
  explicit Malformer(unsigned seed) : rng_(seed) {}

  // Stores the chosen kind, 0 to 7, for the caller, who uses it as an index into by_kind and
  // kNames. A new kind needs the modulus, this switch, both arrays and the loop that prints them
  // changed together.
  std::string Next(int& kind) {
    kind = static_cast<int>(rng_() % 8);
    const std::string& base = Templates()[rng_() % Templates().size()];
    switch (kind) {
      case 0:  // truncated anywhere
        // Keeps 0 to size - 1 bytes, so at least the last one is missing and the request may even
        // be empty.
        return base.substr(0, rng_() % base.size());
      case 1: {  // bytes overwritten
        std::string s = base;
        for (int i = 0, n = 1 + static_cast<int>(rng_() % 4); i < n; ++i) {
          s[rng_() % s.size()] = Byte();
        }
        return s;
      }
      case 2: {  // bytes inserted
        std::string s = base;
        for (int i = 0, n = 1 + static_cast<int>(rng_() % 4); i < n; ++i) {
          s.insert(rng_() % s.size(), 1, Byte());
        }
        return s;
      }
      case 3:
        return BrokenChunks();
      case 4: {  // noise
        std::string s(1 + rng_() % 2000, '\0');
        for (char& c : s) c = static_cast<char>(rng_());
        return s;
      }
      case 5: {  // odd lengths
        // Each value is pasted in as it is. The last one carries a line end of its own and so
        // becomes two Content-Length headers that disagree, 5 and 6; the second is larger than 64
        // bits can hold.
        static const char* kLengths[] = {
            "-1",   "99999999999999999999",  "1, 2", "abc", " 5", "10485761",
            "0x10", "5\r\nContent-Length: 6"};
        std::string body = "urls=http%3A%2F%2Fm.test%2F";
        return "POST /flash/add HTTP/1.1\r\nHost: x\r\nContent-Type: "
               "application/x-www-form-urlencoded\r\n"
               "Content-Length: " +
               std::string(kLengths[rng_() % std::size(kLengths)]) + "\r\n\r\n" +
               body.substr(0, rng_() % body.size());
      }
      case 6:  // an oversized header
        return "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(1000 + rng_() % 1100000, 'a') +
               "\r\n\r\n";
      default: {  // a good request followed by a broken one on the same connection
        std::string second = Templates()[rng_() % Templates().size()];
        return base + second.substr(0, rng_() % second.size());
      }
    }
  }

  unsigned Pick(unsigned n) { return rng_() % n; }

 private:
  // Built on the first call and not changed after, so the test's threads can share it while each
  // has its own generator. The language makes that construction happen once even when threads race
  // for it.
  static const std::vector<std::string>& Templates() {
    static const std::vector<std::string> templates = {
        "GET / HTTP/1.1\r\nHost: x\r\n\r\n",
        e2e::FormPost("/flash/add", "urls=http%3A%2F%2Fm.test%2Fa"),
        e2e::FormPost("/flash/addcrypted2", "jk=return+%271234%27&crypted=QUJD"),
        e2e::FormPost("/flash/add", "urls=http%3A%2F%2Fm.test%2Fe",
                      "application/x-www-form-urlencoded", "Expect: 100-continue\r\n"),
        "POST /flash/add HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
        "Transfer-Encoding: "
        "chunked\r\n\r\n5\r\nurls=\r\n15\r\nhttp%3A%2F%2Fm.test%2Fb\r\n0\r\n\r\n",
        "HEAD /jdcheck.js HTTP/1.0\r\n\r\n",
        "OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n",
        "GET /x/../flash//add?y HTTP/1.1\r\nHost: x\r\n\r\n",
    };
    return templates;
  }

  char Byte() {
    static constexpr char kInteresting[] = "\r\n :;=&%\0\x7f\xff";
    // Half of the draws come from the list, the other half are any byte at all. The list holds a
    // null byte, so its length has to come from sizeof, less the terminator: 11 bytes, where
    // strlen would stop at 8.
    return rng_() % 2 ? kInteresting[rng_() % (sizeof kInteresting - 1)]
                      : static_cast<char>(rng_());
  }

  // Draws each size line, the data and the line ends independently, so a size need not fit its
  // data. Some results are well-formed by chance, such as size 5, five bytes and the closing 0
  // chunk, so no particular status can be expected for this kind.
  std::string BrokenChunks() {
    static const char* kSizes[] = {
        "5", "FFFFFFFFFFFFFFFFFF", "-1", "0x5", "5;ext=1", "5 ", "", "z", "a00000", "0"};
    std::string s =
        "POST /flash/add HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
        "Transfer-Encoding: chunked\r\n\r\n";
    for (int i = 0, n = 1 + static_cast<int>(rng_() % 4); i < n; ++i) {
      s += kSizes[rng_() % std::size(kSizes)];
      s += rng_() % 4 ? "\r\n" : "\n";
      s += std::string(rng_() % 12, 'u');
      if (rng_() % 3) s += "\r\n";
    }
    if (rng_() % 2) s += "0\r\n\r\n";
    return s;
  }

  std::mt19937 rng_;
};

TEST(Fault, MalformedAndTruncatedRequestsLeaveItAnswering) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 1000;
  constexpr unsigned kSeed = 9666;
  e2e::Receiver receiver;

  std::atomic<int> sent{0}, replies{0}, bad_replies{0}, checks_failed{0};
  std::atomic<int> by_kind[8] = {};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Malformer make(kSeed + t);
      for (int i = 0; i < kPerThread; ++i) {
        int kind = 0;
        const std::string request = make.Next(kind);
        ++by_kind[kind];
        e2e::Connection c;
        if (!c.ok()) {
          ++checks_failed;
          continue;
        }
        c.Send(request);
        ++sent;
        switch (make.Pick(3)) {
          case 0:
            c.Abort();  // reset at once
            break;
          case 1:
            break;  // orderly close without reading
          default: {
            // Ends the input, so a truncated request is seen as finished rather than as one still
            // on its way. An empty answer is accepted; one that has bytes must begin like an HTTP
            // response.
            c.ShutdownWrite();
            const std::string answer = c.ReadAll(5s);
            if (!answer.empty()) {
              ++replies;
              if (!answer.starts_with("HTTP/1.")) ++bad_replies;
            }
          }
        }
        // A well-formed request after every hundredth broken one, at i = 99, 199 and so on to 999,
        // shows a receiver that stopped answering soon after the request that did it.
        if (i % 100 == 99 && !Answers()) ++checks_failed;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(checks_failed.load(), 0);
  EXPECT_EQ(bad_replies.load(), 0);
  ASSERT_TRUE(receiver.Running());

  // It still hands off links, whole.
  receiver.ClearOutput();
  const auto sentinel = UniqueLinks("sentinel", 0, 0, 3);
  EXPECT_EQ(e2e::Exchange(BatchRequest(sentinel)).status, 200);
  std::string expected;
  for (const auto& link : sentinel) expected += link + "\n";
  expected += "\n";
  std::string out = receiver.WaitOutput(expected.size(), 2000ms);
  EXPECT_NE(out.find(expected), std::string::npos) << out.substr(0, 300);

  std::string kinds;
  static const char* kNames[] = {"truncated", "overwritten", "inserted",       "chunk framing",
                                 "noise",     "odd length",  "oversized head", "pipelined"};
  for (int k = 0; k < 8; ++k) {
    kinds += std::string(k ? ", " : "") + kNames[k] + " " + std::to_string(by_kind[k].load());
  }
  Figures("malformed requests sent: " + std::to_string(sent.load()) + " (" + kinds + "; seed " +
          std::to_string(kSeed) + "), " + std::to_string(replies.load()) +
          " answers read, all well-formed; still answering");
}

// The parser holds a chunk line, or the trailer section, until its end
// arrives; one that never ends must not grow without bound.
TEST(Fault, EndlessChunkLineOrTrailerIsCutOff) {
  // 64 pieces of 1 MiB are twice the growth allowed below, so a receiver that kept all it was sent
  // would go over the 32 MiB.
  constexpr std::size_t kPiece = 1u << 20;
  constexpr int kPieces = 64;
  e2e::Receiver receiver;
  // Taken once for both cases. The peak does not fall again, so the trailer's figure includes any
  // growth the chunk extension caused.
  const std::size_t peak_before = PeakRssKiB(receiver.pid());
  const std::string head =
      "POST /flash/add HTTP/1.1\r\nHost: x\r\nContent-Type: "
      "application/x-www-form-urlencoded\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Case {
    const char* name;
    const char* start;
  };
  // The first start leaves a chunk's size line open inside an extension; the second sends the last
  // chunk and leaves a trailer field open. The filler has no line end, so neither can finish.
  for (const Case& c : {Case{"chunk extension", "5;a="}, Case{"trailer", "0\r\nX-Trailer: "}}) {
    SCOPED_TRACE(c.name);
    e2e::Connection connection;
    ASSERT_TRUE(connection.Send(head + c.start));
    const std::string filler(kPiece, 'b');
    int sent = 0;
    while (sent < kPieces && connection.Send(filler)) ++sent;
    const e2e::Response r = connection.Read(false, 5s);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.Header("connection"), "close");
    const std::size_t growth_mib = (PeakRssKiB(receiver.pid()) - peak_before) / 1024;
    EXPECT_LT(growth_mib, 32u) << "after " << sent << " MiB";
    Figures(std::string("endless ") + c.name + ": " + std::to_string(sent) +
            " MiB sent, answered " + std::to_string(r.status) + ", receiver peak RSS grew " +
            std::to_string(growth_mib) + " MiB");
  }
  EXPECT_TRUE(Answers());
}

// The system gives a new descriptor the lowest free number, so a receiver started without
// descriptor 1 could get a socket there and print links into it. The test wants the gaps filled
// with /dev/null and every post still refused with 503.
TEST(Fault, ClosedStandardDescriptorsAreNeverHandedToSockets) {
  struct Case {
    const char* name;
    std::vector<int> closed;
  };
  for (const Case& c : {Case{"stdout", {1}}, Case{"stdin, stdout and stderr", {0, 1, 2}}}) {
    SCOPED_TRACE(c.name);
    e2e::ReceiverOptions options;
    options.closed_fds = c.closed;
    e2e::Receiver receiver(options);
    for (int fd : c.closed) {
      EXPECT_EQ(DescriptorTarget(receiver.pid(), fd), "/dev/null") << "descriptor " << fd;
    }
    // Were descriptor 1 free, this first connection would take it and
    // receive the links posted on the others.
    e2e::Connection first;
    ASSERT_TRUE(first.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_EQ(first.Read().status, 200);
    // Links that cannot be printed are not reported as printed.
    int unavailable = 0;
    for (int batch = 0; batch < 10; ++batch) {
      unavailable += e2e::Exchange(BatchRequest(UniqueLinks("closed", 0, batch, 3))).status == 503;
    }
    EXPECT_EQ(unavailable, 10);
    EXPECT_EQ(first.ReadAll(200ms), "");
    EXPECT_TRUE(Answers());
    receiver.Interrupt();
    EXPECT_EQ(receiver.WaitExit(3s), 0);
    Figures(std::string("closed ") + c.name + ": reopened on /dev/null; posts answered 503: " +
            std::to_string(unavailable) + "/10, nothing leaked to other connections");
  }
}

TEST(Fault, StandardOutputWhoseReaderExitedStopsNothingButItsBatches) {
  e2e::Receiver receiver;
  const auto first = UniqueLinks("reader", 0, 0, 2);
  ASSERT_EQ(e2e::Exchange(BatchRequest(first)).status, 200);
  // The 3 counts two line ends and the empty line that closes the batch: with two links of 31
  // bytes that makes 65 bytes in all.
  EXPECT_EQ(receiver.WaitOutput(first[0].size() + first[1].size() + 3, 2000ms),
            first[0] + "\n" + first[1] + "\n\n");
  // What follows depends on a pipe: a write to one without a reader raises SIGPIPE, which by
  // default ends the process, so the receiver has to survive that as well as report it.
  EXPECT_TRUE(DescriptorTarget(receiver.pid(), 1).starts_with("pipe:"));

  receiver.CloseOutput();
  int unavailable = 0;
  constexpr int kPosts = 20;
  // Batch 0 went out above, so the numbers start at 1. Batches 5, 10, 15 and 20 have 2,000 links;
  // number 5 comes to about 74,000 bytes, more than the 65,536 a Linux pipe holds by default.
  for (int batch = 1; batch <= kPosts; ++batch) {
    // Some batches are larger than a pipe holds.
    const int links = batch % 5 == 0 ? 2000 : 3;
    unavailable +=
        e2e::Exchange(BatchRequest(UniqueLinks("reader", 0, batch, links))).status == 503;
  }
  EXPECT_EQ(unavailable, kPosts);
  EXPECT_TRUE(receiver.Running());
  EXPECT_TRUE(Answers());
  receiver.Interrupt();
  EXPECT_EQ(receiver.WaitExit(3s), 0);
  Figures("stdout reader gone: posts answered 503: " + std::to_string(unavailable) + "/" +
          std::to_string(kPosts) + ", process alive, exit status 0");
}

TEST(Fault, StandardOutputOnAFullDeviceIsAnswered503) {
  e2e::ReceiverOptions options;
  // Opening /dev/full works and each write to it fails for lack of space, so the failure shows
  // only when a batch is printed.
  options.output_file = "/dev/full";
  e2e::Receiver receiver(options);
  for (int batch = 0; batch < 3; ++batch) {
    const e2e::Response r = e2e::Exchange(BatchRequest(UniqueLinks("full", 0, batch, 3)));
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(r.body, "503 Service Unavailable\n");
  }
  EXPECT_TRUE(Answers());
  receiver.Interrupt();
  EXPECT_EQ(receiver.WaitExit(3s), 0);
}

TEST(Fault, SoftOpenFileLimitIsRaisedToTheHardLimit) {
  const std::size_t own = RaiseOpenFileLimit();
  // A process without privileges cannot raise its hard limit, so the receiver is given no more
  // than this process has. More than 600 leaves room for the 500 connections held below and the
  // receiver's own descriptors.
  const std::size_t hard = std::min<std::size_t>(own, 4096);
  ASSERT_GT(hard, 600u);
  e2e::ReceiverOptions options;
  options.open_files = {{64, hard}};
  e2e::Receiver receiver(options);
  const auto limits = OpenFileLimits(receiver.pid());
  EXPECT_EQ(limits.first, hard);
  EXPECT_EQ(limits.second, hard);

  std::vector<std::unique_ptr<e2e::Connection>> held;
  int answered = 0;
  for (int i = 0; i < 500; ++i) {
    // Kept open until the end, so all 500 take a descriptor at the same time; with the soft limit
    // left at 64 the later ones would go unanswered.
    held.push_back(std::make_unique<e2e::Connection>());
    if (held.back()->Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n")) {
      answered += held.back()->Read().status == 200;
    }
  }
  EXPECT_EQ(answered, 500);
  Figures("open-file limit: started with soft 64, hard " + std::to_string(hard) +
          "; running with soft " + std::to_string(limits.first) +
          "; connections held: " + std::to_string(answered));
}

// The delay of one accept-error line on standard error, of the form
// "YYYY/MM/DD HH:MM:SS http: Accept error: accept tcp [::]:9666: accept:
// Too many open files; retrying in 5ms" (or 0.0.0.0:9666; the delay is
// digits and "ms", or "1s"); nothing for any other line.
std::optional<std::string> AcceptErrorDelay(std::string_view line) {
  // A d stands for any digit and the rest must match exactly. The values are not checked, so month
  // 99 passes.
  constexpr std::string_view kStamp = "dddd/dd/dd dd:dd:dd ";
  if (line.size() < kStamp.size()) return std::nullopt;
  for (std::size_t i = 0; i < kStamp.size(); ++i) {
    const bool digit = line[i] >= '0' && line[i] <= '9';
    if (kStamp[i] == 'd' ? !digit : line[i] != kStamp[i]) return std::nullopt;
  }
  line.remove_prefix(kStamp.size());
  constexpr std::string_view kHead = "http: Accept error: accept tcp ";
  if (!line.starts_with(kHead)) return std::nullopt;
  line.remove_prefix(kHead.size());
  bool address = false;
  for (std::string_view a : {"[::]", "0.0.0.0"}) {
    if (line.starts_with(a)) {
      line.remove_prefix(a.size());
      address = true;
      break;
    }
  }
  constexpr std::string_view kMiddle = ":9666: accept: Too many open files; retrying in ";
  if (!address || !line.starts_with(kMiddle)) return std::nullopt;
  line.remove_prefix(kMiddle.size());
  if (line == "1s") return std::string(line);
  if (!line.ends_with("ms") || line.size() == 2) return std::nullopt;
  for (char c : line.substr(0, line.size() - 2)) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return std::string(line);
}

TEST(Fault, AcceptFailuresBackOffAndRecoverOnceDescriptorsFree) {
  RaiseOpenFileLimit();
  constexpr int kLimit = 64;
  constexpr int kConnections = 150;
  e2e::ReceiverOptions options;
  options.open_files = {{kLimit, kLimit}};
  options.collect_errors = true;
  e2e::Receiver receiver(options);

  std::vector<std::unique_ptr<e2e::Connection>> held;
  for (int i = 0; i < kConnections; ++i) {
    held.push_back(std::make_unique<e2e::Connection>());
    ASSERT_TRUE(held.back()->ok());  // queued by the system when not accepted
  }
  // The waits before the first 1s line add up to 5 + 10 + ... + 640 = 1,275 ms, so 5 s leaves time
  // to spare.
  const std::string errors = receiver.WaitErrorOutput("retrying in 1s\n", 5s);

  // Each failure is one line with a local time stamp; the delay doubles
  // from 5 ms up to 1 s.
  std::vector<std::string> delays;
  std::size_t at = 0;
  while (at < errors.size()) {
    const std::size_t end = errors.find('\n', at);
    if (end == std::string::npos) break;
    const std::string line = errors.substr(at, end - at);
    at = end + 1;
    const std::optional<std::string> delay = AcceptErrorDelay(line);
    ASSERT_TRUE(delay.has_value()) << line;
    delays.push_back(*delay);
  }
  // Doubling 640 ms would give 1,280 ms, which is cut to 1 s.
  const std::vector<std::string> backoff = {"5ms",   "10ms",  "20ms",  "40ms", "80ms",
                                            "160ms", "320ms", "640ms", "1s"};
  // Has to stop the test when there are too few delays, since the next line reads nine elements
  // from the start.
  ASSERT_GE(delays.size(), backoff.size()) << errors;
  EXPECT_EQ(std::vector<std::string>(delays.begin(), delays.begin() + backoff.size()), backoff);

  // Free descriptors: the first connections go away; every other one, still
  // queued, is taken and answered.
  const auto freed = Clock::now();
  // The receiver can hold at most 64 descriptors, its own included, so with connections taken in
  // order of arrival the first 64 cover every one accepted so far. The 86 left are still waiting
  // in the queue.
  held.erase(held.begin(), held.begin() + kLimit);
  int answered = 0;
  for (auto& c : held) {
    // The close header matters, since 86 connections are more than the limit of 64: the receiver
    // has to release each one after its answer to make room for those behind it.
    if (c->Send("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")) {
      answered += c->Read(false, 10s).status == 200;
    }
  }
  const long recovery_ms = MsSince(freed);
  EXPECT_EQ(answered, kConnections - kLimit);
  EXPECT_TRUE(Answers());
  Figures("accept errors under an open-file limit of " + std::to_string(kLimit) + ": " +
          std::to_string(delays.size()) + " logged, delays 5ms..1s doubling; after freeing " +
          std::to_string(kLimit) + " descriptors, " + std::to_string(answered) +
          " queued connections answered within " + std::to_string(recovery_ms) + " ms");
}

}  // namespace
}  // namespace load
