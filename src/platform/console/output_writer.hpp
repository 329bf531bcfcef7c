// The one owner of an output that link batches go to.
//
// TryPrint() writes a batch on the caller's thread when the output takes it
// now; Print() queues a batch and returns at once, so that a blocked output
// (a pipe nobody reads, a console whose text is being selected) holds up
// only the callers waiting for their own batches, never the caller's thread.
// Stage() collects a thread's batches, which PrintStaged() on that thread
// then writes together: an event loop stages what one turn completes and
// prints it at the turn's end, so a reader that keeps up is woken once per
// turn rather than once per batch.
//
// What a caller may rely on:
// - Batches reach the sink in the order in which TryPrint() wrote them or
//   Print() queued them, each whole and never interleaved with another.
// - TryPrint() writes only when nothing is queued or being written and the
//   sink takes the batch at once (OutputSink::TakesAtOnce); it then says
//   whether the whole batch was taken. Otherwise it writes nothing and
//   returns kNotNow: the caller may queue the batch with Print().
// - `done(true)` runs once the whole queued batch has been handed to the
//   system; `done(false)` once it could not be (the sink failed part way or
//   at the start; what was written of it may stand). Each `done` runs exactly
//   once, on the writer's thread, never on the caller's and never under the
//   writer's lock: it may call Print() or TryPrint().
// - Batches that are waiting together go to the sink in one call (up to
//   kMaxGroupBatches of them, or kMaxGroupBytes), and each of their `done`s
//   runs after that call.
// - After a failed batch the next one is tried afresh: a reader may come back.
// - Each thread stages its own batches, and they are ahead of every batch
//   the same thread prints, tries or queues after them. PrintStaged() takes
//   the calling thread's: it writes the longest run of them that the sink
//   takes at once, in one call on that thread, and runs their `done`s there
//   after it, before it returns; the rest, and all of them when something
//   else is being written or queued, go to the writer's thread as Print()'s
//   do. A Print() or TryPrint() on a thread that has staged batches finds
//   them ahead of it: Print() queues them first, TryPrint() says kNotNow.
// - The writer's thread starts the first time a batch is queued.
#pragma once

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
  using Done = std::function<void(bool printed)>;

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
  // Stages `batch` (whole lines) for this thread's next PrintStaged(). True
  // when it is the thread's first batch staged since the last one: the
  // caller then sees to it that PrintStaged() runs soon on this thread (its
  // loop, at the end of the turn).
  bool Stage(std::string batch, Done done);
  // Prints what is staged, as described above.
  void PrintStaged();

 private:
  struct Pending {
    std::string text;
    Done done;
  };

  void Run();
  void WriteGroup(std::span<Pending> group);
  // What one thread has staged.
  struct Staged {
    std::thread::id owner;
    std::vector<Pending> batches;
  };
  // The calling thread's staged batches, made on its first Stage(). Under
  // the lock.
  Staged* StagedHere(bool make);
  // Moves them to the end of the queue. Under the lock.
  void QueueStaged(Staged* staged);
  // The queue has more: starts the writer's thread the first time, and
  // wakes it unless a write is in progress. Under the lock.
  void WakeWriter();

  OutputSink& sink_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Pending> queue_;
  // One entry for each thread that has staged, kept with its capacity: a
  // loop's turn allocates nothing here.
  std::vector<Staged> staged_;
  // The staged batches that PrintStaged() writes itself; like pieces_, used
  // only by whoever set writing_, and kept for the next turn.
  std::vector<Pending> staged_group_;
  bool writing_ = false;  // a sink call is in progress, on some thread
  // The pieces of the sink call in progress, kept for the next one: used
  // only by whoever set writing_, so a batch costs no allocation here.
  std::vector<std::string_view> pieces_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace vintrale::platform
