// Standard output for link batches.
//
// PrintBatch queues `batch` (whole lines, each ending in '\n') for standard
// output's one writer (output_writer.hpp) and returns at once: a reader
// that stops reading, or a console whose text is being selected, holds up
// only the batches waiting to be printed, never the caller. Batches go out
// in the order of the calls, each whole and never interleaved; `done(true)`
// runs once the whole batch has been handed to the system, `done(false)` when
// it could not be (a closed or missing standard output, a reader that is
// gone, a full device, any other write error). A later batch is tried
// afresh. `done` runs on the writer's thread or the caller's; it must not
// block.
//
// On a Windows console the text is shown as Unicode decoded from UTF-8
// (invalid bytes as U+FFFD); to a file or pipe the bytes go unchanged.
#pragma once

#include <functional>
#include <string>

namespace vintrale::platform {

void PrintBatch(std::string batch, std::function<void(bool printed)> done);

// Prepares standard output once at start (binary mode on Windows).
void initConsole();

}  // namespace vintrale::platform
