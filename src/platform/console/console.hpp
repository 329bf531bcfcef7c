// Standard output for link batches.
//
// A batch (whole lines, each ending in '\n') reaches standard output in one
// of two ways. TryPrintBatch writes it on the caller's thread when nothing
// is ahead of it and the output takes it without waiting (a file, the null
// device, a pipe with room), and says how that went; otherwise it writes
// nothing and says "not now". PrintBatch queues it for standard output's one
// writer (output_writer.hpp) and returns at once: a reader that stops
// reading, or a console whose text is being selected, holds up only the
// batches waiting to be printed, never the caller. `done(true)` runs once
// the whole batch has been handed to the system, `done(false)` when it could
// not be (a closed or missing standard output, a reader that is gone, a full
// device, any other write error), on the writer's thread for a batch that
// PrintBatch queued (for a staged one, see below); it must not block.
// Batches go out in the order in which they are printed or queued, each
// whole and never interleaved; a later batch is tried afresh.
//
// A turn of work (an event loop's turn, a handler run off the loop) that
// completes several batches stages them in a StagedBatches of its own, and
// PrintStagedBatches at the turn's end writes them together: in one write
// when nothing is ahead of them and the output takes them at once, on the
// caller's thread, their `done`s run there right after it; what the output
// does not take goes to the writer as PrintBatch's batches do, and its
// `done`s run on the writer's thread.
//
// On a Windows console the text is shown as Unicode decoded from UTF-8
// (invalid bytes as U+FFFD); to a file or pipe the bytes go unchanged.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/memory/inplace_function.hpp"

namespace vintrale::platform {

enum class PrintOutcome : std::uint8_t {
  kPrinted,  // the whole batch was handed to the system
  kFailed,   // it could not be
  kNotNow,   // nothing was written: the output would make the caller wait
};

// A batch on its way, with what to tell its caller once it is through.
// Its `done` is held in place: staging a batch allocates nothing for it.
using BatchDone = InplaceFunction<void(bool printed), 48>;
struct PendingBatch {
  std::string text;
  BatchDone done;
};

// The batches one turn staged, in order. Owned by the turn and touched
// only on its thread: staging takes no lock.
class StagedBatches {
 public:
  void Stage(std::string batch, BatchDone done) {
    batches_.push_back({std::move(batch), std::move(done)});
  }
  [[nodiscard]] bool empty() const { return batches_.empty(); }
  // Kept with their capacity: a loop's turn allocates nothing here.
  std::vector<PendingBatch>& batches() { return batches_; }

 private:
  std::vector<PendingBatch> batches_;
};

PrintOutcome TryPrintBatch(std::string_view batch);
void PrintBatch(std::string batch, BatchDone done);
// Prints what `staged` holds, as above; it is empty afterwards.
void PrintStagedBatches(StagedBatches& staged);

// For the end of the process: nothing more reaches standard output. A
// write already in progress is waited for, until `by` at most, with the
// `done`s of its batches; every batch after it is kept unwritten and its
// `done` never runs. True when no write is in progress any more.
bool StopPrinting(std::chrono::steady_clock::time_point by);

// Prepares standard output once at start (binary mode on Windows).
void initConsole();

}  // namespace vintrale::platform
