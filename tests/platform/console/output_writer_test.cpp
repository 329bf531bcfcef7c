#include "platform/console/output_writer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vintrale::platform {
namespace {

using namespace std::chrono_literals;

// A sink that records every call, blocks while held, and fails once it has
// taken `fail_after` bytes in all.
class FakeSink final : public OutputSink {
 public:
  struct Call {
    std::vector<std::string> pieces;
    std::thread::id thread;
  };

  std::size_t Write(std::span<const std::string_view> pieces) override {
    std::unique_lock<std::mutex> lock(mutex_);
    ++entered_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !held_; });
    Call call{{}, std::this_thread::get_id()};
    std::size_t taken = 0;
    for (auto piece : pieces) {
      call.pieces.emplace_back(piece);
      const std::size_t room = fail_after_ - total_;
      const std::size_t accepted = std::min(room, piece.size());
      taken += accepted;
      total_ += accepted;
      if (accepted < piece.size()) {
        fail_after_ = SIZE_MAX;  // one failure; the next call succeeds
        break;
      }
    }
    calls_.push_back(std::move(call));
    return taken;
  }

  bool TakesAtOnce(std::size_t bytes) override {
    std::lock_guard<std::mutex> hold(mutex_);
    return bytes <= room_;
  }

  void Hold() {
    std::lock_guard<std::mutex> hold(mutex_);
    held_ = true;
  }
  void Release() {
    std::lock_guard<std::mutex> hold(mutex_);
    held_ = false;
    changed_.notify_all();
  }
  // Waits until `n` calls have begun (and may be held).
  bool WaitEntered(int n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, 5s, [&] { return entered_ >= n; });
  }
  void SetAtOnce(bool at_once) { SetRoom(at_once ? SIZE_MAX : 0); }
  // Writes of up to `bytes` are taken at once.
  void SetRoom(std::size_t bytes) {
    std::lock_guard<std::mutex> hold(mutex_);
    room_ = bytes;
  }
  void FailAfter(std::size_t bytes) {
    std::lock_guard<std::mutex> hold(mutex_);
    fail_after_ = total_ + bytes;
  }
  std::vector<Call> calls() {
    std::lock_guard<std::mutex> hold(mutex_);
    return calls_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Call> calls_;
  int entered_ = 0;
  bool held_ = false;
  std::size_t room_ = 0;
  std::size_t total_ = 0;
  std::size_t fail_after_ = SIZE_MAX;
};

// What the dones said, in the order they ran.
class Outcomes {
 public:
  OutputWriter::Done For(std::string name) {
    return [this, name = std::move(name)](bool printed) {
      std::lock_guard<std::mutex> hold(mutex_);
      seen_.push_back(name + (printed ? ":ok" : ":failed"));
      changed_.notify_all();
    };
  }
  std::vector<std::string> WaitFor(std::size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, 5s, [&] { return seen_.size() >= n; });
    return seen_;
  }
  std::vector<std::string> Now() {
    std::lock_guard<std::mutex> hold(mutex_);
    return seen_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> seen_;
};

using Pieces = std::vector<std::string>;

// A writer over a fake sink, and what its batches' outcomes were.
struct Rig {
  // Prints `first` (its outcome named `name`, when one is given) and waits
  // until its write has begun and is held: what is printed next waits
  // behind it until the sink is released. False when it never began.
  [[nodiscard]] bool HoldFirstWrite(std::string first = "first\n\n", const char* name = nullptr) {
    sink.Hold();
    writer.Print(std::move(first), name != nullptr ? outcomes.For(name) : nullptr);
    return sink.WaitEntered(1);
  }

  FakeSink sink;
  Outcomes outcomes;
  OutputWriter writer{sink};
};

TEST(OutputWriter, BatchesWaitingBehindABlockedWriteGoOutTogetherInOrder) {
  Rig rig;
  ASSERT_TRUE(rig.HoldFirstWrite("a\n\n", "a"));
  auto& [sink, outcomes, writer] = rig;
  // Print never waits for the blocked write.
  const auto start = std::chrono::steady_clock::now();
  writer.Print("b\n\n", outcomes.For("b"));
  writer.Print("c1\nc2\n\n", outcomes.For("c"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(outcomes.Now().empty()) << "answered before its batch was written";

  sink.Release();
  EXPECT_EQ(outcomes.WaitFor(3), (std::vector<std::string>{"a:ok", "b:ok", "c:ok"}));
  const auto calls = sink.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].pieces, (Pieces{"a\n\n"}));
  EXPECT_EQ(calls[1].pieces, (Pieces{"b\n\n", "c1\nc2\n\n"}));
}

TEST(OutputWriter, AFailedBatchIsReportedAndTheNextIsTriedAfresh) {
  struct Case {
    const char* name;
    std::size_t fail_after;  // bytes of the group taken before the failure
    std::vector<std::string> outcomes;
  };
  // The group is "a\n\n" (3 bytes), "bb\n\n" (4), "c\n\n" (3).
  const Case cases[] = {
      {"at the start", 0, {"a:failed", "b:ok", "c:ok"}},
      {"inside the first", 2, {"a:failed", "b:ok", "c:ok"}},
      {"between two", 3, {"a:ok", "b:failed", "c:ok"}},
      {"inside the second", 5, {"a:ok", "b:failed", "c:ok"}},
      {"inside the last", 8, {"a:ok", "b:ok", "c:failed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    ASSERT_TRUE(rig.HoldFirstWrite());
    auto& [sink, outcomes, writer] = rig;
    writer.Print("a\n\n", outcomes.For("a"));
    writer.Print("bb\n\n", outcomes.For("b"));
    writer.Print("c\n\n", outcomes.For("c"));
    sink.FailAfter(7 + c.fail_after);  // after "first\n\n"
    sink.Release();
    EXPECT_EQ(outcomes.WaitFor(3), c.outcomes);
  }
}

TEST(OutputWriter, TryPrintWritesOnTheCallersThreadOnlyWhenTheOutputTakesItNow) {
  struct Case {
    const char* name;
    bool at_once;  // the output takes the batch without waiting
    bool fails;    // ... and fails it
    PrintOutcome outcome;
  };
  const Case cases[] = {
      {"taken at once", true, false, PrintOutcome::kPrinted},
      {"failed at once", true, true, PrintOutcome::kFailed},
      {"would wait", false, false, PrintOutcome::kNotNow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSink sink;
    OutputWriter writer(sink);
    sink.SetAtOnce(c.at_once);
    if (c.fails) sink.FailAfter(1);
    EXPECT_EQ(writer.TryPrint("a\n\n"), c.outcome);
    const auto calls = sink.calls();
    if (c.outcome == PrintOutcome::kNotNow) {
      EXPECT_TRUE(calls.empty());
    } else {
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0].pieces, (Pieces{"a\n\n"}));
      EXPECT_EQ(calls[0].thread, std::this_thread::get_id());
    }
  }
}

TEST(OutputWriter, AQueuedBatchCompletesOnTheWritersThreadEvenWhenTheOutputHasRoom) {
  FakeSink sink;
  OutputWriter writer(sink);
  sink.SetAtOnce(true);
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<std::thread::id> done_on;
  writer.Print("a\n\n", [&](bool) {
    std::lock_guard<std::mutex> hold(mutex);
    done_on = std::this_thread::get_id();
    changed.notify_all();
  });
  std::unique_lock<std::mutex> lock(mutex);
  ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return done_on.has_value(); }));
  EXPECT_NE(*done_on, std::this_thread::get_id());
  EXPECT_EQ(sink.calls().at(0).thread, *done_on);
}

TEST(OutputWriter, ABatchNeverOvertakesOneStillBeingWrittenOrQueued) {
  Rig rig;
  ASSERT_TRUE(rig.HoldFirstWrite("a\n\n", "a"));
  auto& [sink, outcomes, writer] = rig;
  sink.SetAtOnce(true);  // the output now has room, but "a" is not through
  EXPECT_EQ(writer.TryPrint("b\n\n"), PrintOutcome::kNotNow);
  writer.Print("b\n\n", outcomes.For("b"));
  EXPECT_EQ(writer.TryPrint("c\n\n"), PrintOutcome::kNotNow);
  sink.Release();
  EXPECT_EQ(outcomes.WaitFor(2), (std::vector<std::string>{"a:ok", "b:ok"}));
  const auto calls = sink.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].pieces, (Pieces{"b\n\n"}));
}

TEST(OutputWriter, ALongQueueGoesOutInBoundedGroups) {
  Rig rig;
  ASSERT_TRUE(rig.HoldFirstWrite());
  auto& [sink, outcomes, writer] = rig;
  const std::size_t batches = OutputWriter::kMaxGroupBatches + 10;
  for (std::size_t i = 0; i < batches; ++i) {
    writer.Print(std::to_string(i) + "\n\n", outcomes.For(std::to_string(i)));
  }
  sink.Release();
  const auto seen = outcomes.WaitFor(batches);
  ASSERT_EQ(seen.size(), batches);
  for (std::size_t i = 0; i < batches; ++i) EXPECT_EQ(seen[i], std::to_string(i) + ":ok");
  const auto calls = sink.calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1].pieces.size(), OutputWriter::kMaxGroupBatches);
  EXPECT_EQ(calls[2].pieces.size(), 10u);
}

TEST(OutputWriter, ADoneMayPrintAgain) {
  FakeSink sink;
  Outcomes outcomes;
  OutputWriter writer(sink);
  sink.SetAtOnce(true);
  PrintOutcome tried = PrintOutcome::kPrinted;
  writer.Print("a\n\n", [&](bool) {
    // Its group is still the writer's to finish: a try is not now.
    tried = writer.TryPrint("b\n\n");
    writer.Print("b\n\n", outcomes.For("b"));
  });
  EXPECT_EQ(outcomes.WaitFor(1), (std::vector<std::string>{"b:ok"}));
  EXPECT_EQ(tried, PrintOutcome::kNotNow);
}

// Staged batches: what one turn of a loop completes, printed at its end.
TEST(OutputWriter, StagedBatchesGoOutTogetherAsFarAsTheOutputTakesThemAtOnce) {
  struct Case {
    const char* name;
    std::size_t room;  // what the output takes at once; each batch is 3 bytes
    bool b_fails;      // the write fails inside the second batch
    // The sink calls made by PrintStaged's caller; the writer's thread
    // writes what is left.
    std::vector<Pieces> here;
  };
  const Case cases[] = {
      {"all fit", SIZE_MAX, false, {{"a\n\n", "b\n\n", "c\n\n"}}},
      {"two fit, the third goes to the writer", 6, false, {{"a\n\n", "b\n\n"}}},
      {"none fits: all go to the writer", 2, false, {}},
      {"a failed batch is reported, the rest tried afresh",
       SIZE_MAX,
       true,
       {{"a\n\n", "b\n\n"}, {"c\n\n"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSink sink;
    Outcomes outcomes;
    OutputWriter writer(sink);
    sink.SetRoom(c.room);
    if (c.b_fails) sink.FailAfter(4);
    StagedBatches turn;
    turn.Stage("a\n\n", outcomes.For("a"));
    turn.Stage("b\n\n", outcomes.For("b"));
    turn.Stage("c\n\n", outcomes.For("c"));
    EXPECT_TRUE(sink.calls().empty());  // staged, not written
    writer.PrintStaged(turn);
    EXPECT_TRUE(turn.empty());
    std::size_t written_here = 0;
    for (const auto& pieces : c.here) written_here += pieces.size();
    // What was written here has its outcomes already, in order (the
    // writer's thread may have written the rest since).
    EXPECT_GE(outcomes.Now().size(), written_here);
    const std::string b = c.b_fails ? "b:failed" : "b:ok";
    EXPECT_EQ(outcomes.WaitFor(3), (std::vector<std::string>{"a:ok", b, "c:ok"}));
    std::vector<Pieces> calls_here;
    std::size_t calls_elsewhere = 0;
    for (const auto& call : sink.calls()) {
      if (call.thread == std::this_thread::get_id()) {
        calls_here.push_back(call.pieces);
      } else {
        ++calls_elsewhere;
      }
    }
    EXPECT_EQ(calls_here, c.here);
    EXPECT_EQ(calls_elsewhere, written_here == 3 ? 0u : 1u);
    writer.PrintStaged(turn);  // nothing is staged any more
    EXPECT_EQ(sink.calls().size(), calls_here.size() + calls_elsewhere);
  }
}

// A turn's batches are its own until its end: what is printed meanwhile
// goes first, and what is printed after the turn's end goes after them.
TEST(OutputWriter, StagedBatchesGoOutAtTheirTurnsEndInOrder) {
  FakeSink sink;
  Outcomes outcomes;
  OutputWriter writer(sink);
  sink.SetAtOnce(true);
  StagedBatches turn;
  turn.Stage("a\n\n", outcomes.For("a"));
  EXPECT_EQ(writer.TryPrint("b\n\n"), PrintOutcome::kPrinted);  // the turn is not over
  turn.Stage("c\n\n", outcomes.For("c"));
  writer.PrintStaged(turn);
  EXPECT_EQ(writer.TryPrint("d\n\n"), PrintOutcome::kPrinted);
  EXPECT_EQ(outcomes.Now(), (std::vector<std::string>{"a:ok", "c:ok"}));
  std::string printed;
  for (const auto& call : sink.calls()) {
    for (const auto& piece : call.pieces) printed += piece;
  }
  EXPECT_EQ(printed, "b\n\na\n\nc\n\nd\n\n");
}

// Two turns (two loops, or a loop and a handler on the offload pool) stage
// apart: each prints its own batches, and only those.
TEST(OutputWriter, EachTurnPrintsWhatItStaged) {
  FakeSink sink;
  Outcomes outcomes;
  OutputWriter writer(sink);
  sink.SetAtOnce(true);
  StagedBatches other;
  StagedBatches mine;
  std::thread([&] { other.Stage("other\n\n", outcomes.For("other")); }).join();
  mine.Stage("a\n\n", outcomes.For("a"));
  writer.PrintStaged(mine);
  EXPECT_EQ(outcomes.Now(), (std::vector<std::string>{"a:ok"}));
  // The other turn's batch is not ahead of this thread's next one.
  EXPECT_EQ(writer.TryPrint("b\n\n"), PrintOutcome::kPrinted);
  std::thread([&] { writer.PrintStaged(other); }).join();
  EXPECT_EQ(outcomes.Now(), (std::vector<std::string>{"a:ok", "other:ok"}));
}

TEST(OutputWriter, PrintStagedNeverWaitsForAWriteInProgress) {
  Rig rig;
  ASSERT_TRUE(rig.HoldFirstWrite("first\n\n", "first"));
  auto& [sink, outcomes, writer] = rig;
  sink.SetAtOnce(true);
  StagedBatches turn;
  turn.Stage("a\n\n", outcomes.For("a"));
  writer.PrintStaged(turn);  // returns with "first" still held
  EXPECT_TRUE(outcomes.Now().empty());
  sink.Release();
  EXPECT_EQ(outcomes.WaitFor(2), (std::vector<std::string>{"first:ok", "a:ok"}));
}

// The end of the process: once stopped, nothing more is written, by any
// road, and no done runs; a write in progress is waited for (bounded), its
// done with it, and what was queued behind it stays unwritten.
TEST(OutputWriter, AfterStopNothingMoreIsWrittenAndAWriteInProgressEndsFirst) {
  Rig rig;
  ASSERT_TRUE(rig.HoldFirstWrite("first\n\n", "first"));
  auto& [sink, outcomes, writer] = rig;
  writer.Print("queued\n\n", outcomes.For("queued"));
  // Held, the write in progress outlasts a short wait.
  EXPECT_FALSE(writer.Stop(std::chrono::steady_clock::now() + 20ms));
  std::thread release([&sink] {
    std::this_thread::sleep_for(20ms);
    sink.Release();
  });
  EXPECT_TRUE(writer.Stop(std::chrono::steady_clock::now() + 5s));
  release.join();
  // Its done ran before Stop() returned.
  EXPECT_EQ(outcomes.Now(), (std::vector<std::string>{"first:ok"}));

  sink.SetAtOnce(true);
  EXPECT_EQ(writer.TryPrint("tried\n\n"), PrintOutcome::kFailed);
  writer.Print("later\n\n", outcomes.For("later"));
  StagedBatches turn;
  turn.Stage("staged\n\n", outcomes.For("staged"));
  writer.PrintStaged(turn);
  EXPECT_TRUE(turn.empty());
  std::this_thread::sleep_for(50ms);
  const auto calls = sink.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].pieces, (Pieces{"first\n\n"}));
  EXPECT_EQ(outcomes.Now(), (std::vector<std::string>{"first:ok"}));
}

}  // namespace
}  // namespace vintrale::platform
