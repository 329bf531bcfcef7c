// Standard output as this system gives it: the sink that its one writer
// (output_writer.hpp) writes to. What differs between systems lives behind
// it, one file each (console_posix.cpp: descriptor writes and a pipe's room;
// console_win.cpp: console text as UTF-16, file and pipe writes); console.cpp
// writes what they share once, over it.
#pragma once

#include "platform/console/output_writer.hpp"

namespace vintrale::platform {

// The process's one standard output, made on the first call, which also
// prepares it (binary mode on Windows); lives as long as the process.
OutputSink& standardOutputSink();

}  // namespace vintrale::platform
