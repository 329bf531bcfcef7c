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
// StageBatch collects a thread's batches for PrintStagedBatches on the same
// thread, which writes them together: an event loop stages the batches one
// turn completes and prints them at the turn's end, in one write when the
// output takes them at once, their `done`s run on that thread right after
// it; what the output does not take goes to the writer as PrintBatch's
// batches do. StageBatch returns true for the thread's first batch staged
// since its last print: its caller then sees to it that PrintStagedBatches
// runs on that thread.
//
// On a Windows console the text is shown as Unicode decoded from UTF-8
// (invalid bytes as U+FFFD); to a file or pipe the bytes go unchanged.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vintrale::platform {

enum class PrintOutcome : std::uint8_t {
  kPrinted,  // the whole batch was handed to the system
  kFailed,   // it could not be
  kNotNow,   // nothing was written: the output would make the caller wait
};

PrintOutcome TryPrintBatch(std::string_view batch);
void PrintBatch(std::string batch, std::function<void(bool printed)> done);
bool StageBatch(std::string batch, std::function<void(bool printed)> done);
void PrintStagedBatches();

// Prepares standard output once at start (binary mode on Windows).
void initConsole();

}  // namespace vintrale::platform
