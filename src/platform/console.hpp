// Standard output for link batches.
//
// WriteBatch hands `text` (whole lines, each ending in '\n') to the system
// before it returns, under one process-wide lock, so that batches written by
// concurrent requests never interleave and a line is never split. Nothing is
// buffered across calls. A failed write, a closed or missing standard output
// and a reader that went away are ignored.
//
// On a Windows console each line is shown as Unicode decoded from UTF-8
// (invalid bytes as U+FFFD); to a file or pipe the bytes go unchanged.
#pragma once

#include <span>
#include <string_view>

namespace vintrale::platform {

// Writes the pieces one after the other, as if they were one text.
void WriteBatch(std::span<const std::string_view> pieces);

// Prepares standard output once at start (binary mode on Windows).
void InitConsole();

}  // namespace vintrale::platform
