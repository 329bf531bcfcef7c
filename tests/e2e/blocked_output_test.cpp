// A standard output that takes nothing for a while (a downloader busy with
// one file, a pipe left unread) or nothing ever again (its reader is gone):
// only the hand-offs waiting for their batches wait, everything else is
// answered as usual; a batch that cannot be printed is answered 503; the
// interrupt still ends the process in time.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "receiver.hpp"

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

// Well over what a pipe holds (64 KiB), so that its batch fills the pipe
// and then waits.
constexpr int kPipeFillingLinks = 5000;

std::string PostOf(const NumberedLinks& links) {
  return FormPost("/flash/add", "urls=" + FormEncode(links.sent));
}

// Hand-offs sent on connections of their own, their answers read later.
class PendingHandOffs {
 public:
  void Post(const NumberedLinks& links) {
    auto c = std::make_unique<Connection>();
    EXPECT_TRUE(c->Send(PostOf(links)));
    connections_.push_back(std::move(c));
    printed_.push_back(links.printed);
  }
  // How many of them are answered within `timeout` each, and with what.
  std::map<int, int> ReadStatuses(std::chrono::milliseconds timeout) {
    std::map<int, int> statuses;
    for (auto& c : connections_) ++statuses[c->Read(false, timeout).status];
    return statuses;
  }
  [[nodiscard]] const std::vector<std::string>& printed() const { return printed_; }

 private:
  std::vector<std::unique_ptr<Connection>> connections_;
  std::vector<std::string> printed_;
};

// Each expected batch once, whole, and nothing else: batches of concurrent
// hand-offs may come in any order, but never mixed.
void ExpectEachBatchOnceAndWhole(std::string output, std::vector<std::string> batches) {
  std::sort(batches.begin(), batches.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& batch : batches) {
    const std::size_t at = output.find(batch);
    ASSERT_NE(at, std::string::npos) << "a batch is missing or cut";
    EXPECT_TRUE(at == 0 || output.compare(at - 2, 2, "\n\n") == 0) << "a batch begins mid-line";
    output.erase(at, batch.size());
  }
  EXPECT_EQ(output, "") << "printed more than the batches";
}

// Once the output is read again, every hand-off is answered 200 and every
// batch printed once and whole.
void ExpectAllAnsweredAndPrintedOnceResumed(Receiver& receiver, PendingHandOffs& handoffs) {
  receiver.ResumeOutput();
  const auto count = static_cast<int>(handoffs.printed().size());
  EXPECT_EQ(handoffs.ReadStatuses(10s), (std::map<int, int>{{200, count}}));
  std::size_t bytes = 0;
  for (const auto& b : handoffs.printed()) bytes += b.size();
  ExpectEachBatchOnceAndWhole(receiver.WaitOutput(bytes, 5s), handoffs.printed());
}

TEST(BlockedOutput, OnlyHandOffsWaitingToBePrintedWaitWhileThePipeIsFull) {
  Receiver receiver;
  receiver.PauseOutput();
  PendingHandOffs handoffs;
  handoffs.Post(MakeNumberedLinks("http://stall.test/filling/pipe/link-", kPipeFillingLinks));
  std::this_thread::sleep_for(300ms);  // its batch fills the pipe
  for (int i = 0; i < 20; ++i) {
    handoffs.Post(MakeNumberedLinks("http://stall.test/short" + std::to_string(i) + "/", 3));
  }

  struct Probe {
    const char* name;
    std::string request;
    int status;
  };
  const Probe probes[] = {
      {"probe", "GET /jdcheck.js HTTP/1.1\r\nHost: x\r\n\r\n", 200},
      {"index", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", 200},
      {"redirect", "GET /flash//add HTTP/1.1\r\nHost: x\r\n\r\n", 301},
      {"malformed", "NOT A REQUEST\r\n\r\n", 400},
      {"method", "GET /flash/add HTTP/1.1\r\nHost: x\r\n\r\n", 405},
  };
  for (const Probe& p : probes) {
    SCOPED_TRACE(p.name);
    Connection c;
    const auto start = Clock::now();
    ASSERT_TRUE(c.Send(p.request));
    EXPECT_EQ(c.Read(false, 500ms).status, p.status);
    EXPECT_LT(Clock::now() - start, 500ms);
  }
  EXPECT_EQ(receiver.Output().find("short"), std::string::npos)
      << "a batch went past one that waits";

  // Not one of them is answered while its batch cannot be in the pipe.
  auto unanswered = handoffs.ReadStatuses(10ms);
  EXPECT_EQ(unanswered, (std::map<int, int>{{0, 21}}));

  ExpectAllAnsweredAndPrintedOnceResumed(receiver, handoffs);
}

// A pipe keeps its bytes in pages, and a write that does not fit in what is
// left of the last page begins a new one: batches of just over half a page
// leave every page half empty, so the pipe is full with half its bytes.
// After fourteen of them two of its sixteen pages are free, and a batch
// that needs three (from a body short enough to be handled on the loop)
// must wait for the reader, not block the loop.
TEST(BlockedOutput, ABatchAfterShortOnesThatFillThePipesPagesWaits) {
  Receiver receiver;
  receiver.PauseOutput();
  PendingHandOffs handoffs;
  for (int i = 0; i < 14; ++i) {
    const NumberedLinks links =
        MakeNumberedLinks("http://pages.test/" + std::to_string(i) + "/half-a-page/link-", 60);
    ASSERT_GT(links.printed.size(), 2048u);
    ASSERT_LT(links.printed.size(), 4096u);
    handoffs.Post(links);
    std::this_thread::sleep_for(20ms);  // each written on its own
  }
  const NumberedLinks three_pages =
      MakeNumberedLinks("http://pages.test/" + std::string(180, 'a') + "/link-", 48);
  ASSERT_GT(three_pages.printed.size(), 2u * 4096);
  ASSERT_LT(three_pages.printed.size(), 3u * 4096);
  ASSERT_LT(PostOf(three_pages).size(), 64u * 1024) << "handled on the loop";
  handoffs.Post(three_pages);
  std::this_thread::sleep_for(100ms);

  Connection probe;
  const auto start = Clock::now();
  ASSERT_TRUE(probe.Send("GET /jdcheck.js HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(probe.Read(false, 500ms).status, 200);
  EXPECT_LT(Clock::now() - start, 500ms);

  ExpectAllAnsweredAndPrintedOnceResumed(receiver, handoffs);
}

TEST(BlockedOutput, InterruptWhileThePipeIsFullEndsWithStatusZeroInTime) {
  Receiver receiver;
  receiver.PauseOutput();
  PendingHandOffs handoffs;
  handoffs.Post(MakeNumberedLinks("http://stall.test/filling/pipe/link-", kPipeFillingLinks));
  std::this_thread::sleep_for(300ms);
  handoffs.Post(MakeNumberedLinks("http://stall.test/never/", 3));
  std::this_thread::sleep_for(100ms);

  const auto start = Clock::now();
  receiver.Interrupt();
  EXPECT_EQ(receiver.WaitExit(1300ms), 0);
  EXPECT_LT(Clock::now() - start, 1300ms);
  // Batches not begun are not printed, and their hand-offs are not told
  // they were.
  EXPECT_EQ(handoffs.ReadStatuses(1s).count(200), 0u);
  EXPECT_EQ(receiver.FinalOutput().find("never"), std::string::npos);
}

TEST(BlockedOutput, AHandOffWhoseBatchFindsNoReaderIsAnswered503) {
  Receiver receiver;
  const NumberedLinks before = MakeNumberedLinks("http://gone.test/before/", 2);
  ASSERT_EQ(Exchange(PostOf(before)).status, 200);
  EXPECT_EQ(receiver.WaitOutput(before.printed.size(), 2s), before.printed);
  receiver.CloseOutput();

  Connection c;
  for (const int links : {3, kPipeFillingLinks, 3}) {
    SCOPED_TRACE("links: " + std::to_string(links));
    ASSERT_TRUE(c.Send(PostOf(MakeNumberedLinks("http://gone.test/after/", links))));
    const Response r = c.Read(false, 5s);
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(r.body, "503 Service Unavailable\n");
    EXPECT_EQ(r.Header("content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(r.Header("x-content-type-options"), "nosniff");
    EXPECT_EQ(r.Header("content-length"), "24");
    EXPECT_FALSE(r.HasHeader("connection")) << "kept alive like any other answer";
  }
  EXPECT_EQ(Exchange("GET /jdcheck.js HTTP/1.1\r\nHost: x\r\n\r\n").status, 200);
  EXPECT_TRUE(receiver.Running());
}

}  // namespace
}  // namespace e2e
