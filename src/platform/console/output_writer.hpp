// The one owner of an output that link batches go to.
//
// TryPrint() writes a batch on the caller's thread when the output takes it
// now; Print() queues a batch and returns at once, so that a blocked output
// (a pipe nobody reads, a console whose text is being selected) holds up
// only the callers waiting for their own batches, never the caller's thread.
// PrintStaged() writes the batches one turn of work staged (StagedBatches,
// console.hpp) together: an event loop stages what one turn completes and
// prints it at the turn's end, so a reader that keeps up is woken once per
// turn rather than once per batch.
//
// What a caller may rely on:
// - Batches reach the sink in the order in which TryPrint() wrote them,
//   Print() queued them or PrintStaged() took them, each whole and never
//   interleaved with another; a turn's staged batches keep their order.
// - TryPrint() writes only when nothing is queued or being written and the
//   sink takes the batch at once (OutputSink::TakesAtOnce); it then says
//   whether the whole batch was taken. Otherwise it writes nothing and
//   returns kNotNow: the caller may queue the batch with Print().
// - `done(true)` runs once the whole batch has been handed to the system;
//   `done(false)` once it could not be (the sink failed part way or at the
//   start; what was written of it may stand). Each `done` runs exactly once,
//   never under the writer's lock, so it may call Print(), TryPrint() or
//   PrintStaged(): for a queued batch on the writer's thread, never on the
//   caller's; for a staged batch that PrintStaged() wrote itself, on
//   PrintStaged()'s thread before it returns.
// - Batches that are waiting together go to the sink in one call (up to
//   kMaxGroupBatches of them, or kMaxGroupBytes), and each of their `done`s
//   runs after that call.
// - After a failed batch the next one is tried afresh: a reader may come back.
// - PrintStaged() takes every batch of the turn: when nothing is queued or
//   being written, it writes the longest run of them that the sink takes at
//   once, in one call on the caller's thread; the rest, and all of them when
//   something else is being written or queued, are queued as Print()'s are.
//   The turn's StagedBatches is empty when it returns.
// - The writer's thread starts the first time a batch is queued.
// - After Stop() nothing more is written: TryPrint() fails, and batches
//   printed, queued or staged are kept unwritten and their `done`s never
//   run (what they hold is let go with the writer).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/console/console.hpp"

namespace vintrale::platform {

// Where the writer puts its bytes: standard output, or a test's fake.
class OutputSink {
 public:
  virtual ~OutputSink() = default;

  // Hands the pieces to the system in order, as one text, in as few system
  // calls as it allows; may block. The writer never overlaps two calls. Returns how many bytes were
  // taken: all of them unless a write failed.
  virtual std::size_t Write(std::span<const std::string_view> pieces) = 0;

  // True when a write of `bytes` would be taken now without waiting (a
  // file, the null device, a pipe with room), so the caller may write it
  // itself instead of handing it to the writer's thread.
  virtual bool TakesAtOnce(std::size_t bytes) = 0;
};

class OutputWriter {
 public:
  using Done = BatchDone;

  // Beyond these a group waits for the next call, so that the first
  // batches of a long queue are answered without waiting for the last.
  static constexpr std::size_t kMaxGroupBatches = 256;
  static constexpr std::size_t kMaxGroupBytes = std::size_t{4} << 20;

  explicit OutputWriter(OutputSink& sink) : sink_(sink) {}
  // Waits for the writer's thread to finish its current call, then drops
  // what is still queued without calling their `done`s.
  ~OutputWriter();
  OutputWriter(const OutputWriter&) = delete;
  OutputWriter& operator=(const OutputWriter&) = delete;

  // Writes `batch` (whole lines) here and now, or returns kNotNow.
  PrintOutcome TryPrint(std::string_view batch);
  // Queues `batch` (whole lines) for the sink; `done` may be empty.
  void Print(std::string batch, Done done);
  // Prints what the turn staged, as described above.
  void PrintStaged(StagedBatches& staged);
  // For the end of the process: no write starts from here on. Waits, until
  // `by` at most, for a sink call in progress to end and its `done`s to
  // run; true when none is in progress any more.
  bool Stop(std::chrono::steady_clock::time_point by);

 private:
  using Pending = PendingBatch;

  void Run();
  void WriteGroup(std::span<Pending> group);
  // Moves `batches` to the end of the queue. Under mutex_.
  void Queue(std::span<Pending> batches);
  // The queue has more: starts the writer's thread the first time, and
  // wakes it unless a write is in progress. Under mutex_.
  void WakeWriter();

  // Constant after construction.
  OutputSink& sink_;

  // Any thread, under mutex_.
  std::mutex mutex_;
  std::condition_variable ready_;    // the queue has more, or the writer stops
  std::condition_variable written_;  // writing_ was cleared
  std::deque<Pending> queue_;
  bool writing_ = false;  // a sink call is in progress, on some thread
  bool stopping_ = false;
  bool stopped_ = false;            // Stop() was called: nothing more is written
  std::vector<Pending> unwritten_;  // what came after Stop(), kept untold
  std::thread thread_;              // started under mutex_, joined by the destructor

  // Only whoever set writing_ (one thread at a time, between setting and
  // clearing it), kept with their capacity for the next call, so a batch
  // costs no allocation here: the pieces of the sink call in progress, and
  // the staged batches that PrintStaged() writes itself.
  std::vector<std::string_view> pieces_;
  std::vector<Pending> staged_group_;
};

}  // namespace vintrale::platform
