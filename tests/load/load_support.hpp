// Support for the load and fault tests: many connections, batches of
// unique links, and reading back what the receiver printed.
//
// Every figure a test measures is printed as one line starting with
// "[figures] ", so that a run's log can be searched for them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "receiver.hpp"

namespace load {

// Raises this process's soft open-file limit to its hard limit and returns
// the soft limit now in force.
std::size_t RaiseOpenFileLimit();

// The receiver's peak resident set (VmHWM) in KiB, 0 if unknown.
std::size_t PeakRssKiB(int pid);
// Its resident set now (VmRSS) in KiB, 0 if unknown.
std::size_t RssKiB(int pid);

// Waits until the process has used no processor time for `quiet` (it has
// read all that was sent to it), at most `timeout`; false on the timeout.
bool WaitUntilIdle(int pid, std::chrono::milliseconds quiet, std::chrono::milliseconds timeout);

// How many descriptors the process holds open now.
std::size_t OpenDescriptorCount(int pid);

// The limit line of /proc/<pid>/limits for open files: {soft, hard}.
std::pair<std::size_t, std::size_t> OpenFileLimits(int pid);

// Where descriptor `fd` of process `pid` points ("/dev/null", "pipe:[..]").
std::string DescriptorTarget(int pid, int fd);

// `count` links no other call makes with different arguments.
std::vector<std::string> UniqueLinks(std::string_view tag, int client, int batch, int count);

// A keep-alive POST of `links` to /flash/add, one per line (CR LF), in a
// url-encoded body.
std::string BatchRequest(const std::vector<std::string>& links);

// Standard output split into batches: runs of lines, each closed by an
// empty line. A trailing piece without its empty line (or without its
// final line feed) is returned in `unfinished`.
struct PrintedBatches {
  std::vector<std::vector<std::string>> batches;
  std::string unfinished;
};
PrintedBatches SplitBatches(std::string_view output);

// Waits until the receiver has printed at least `count` whole batches (or
// `timeout` passed) and returns its output.
std::string WaitForBatches(e2e::Receiver& receiver, std::size_t count,
                           std::chrono::milliseconds timeout);

// Sends a GET for "/" on a fresh connection; true when answered 200.
bool Answers();

void Figures(const std::string& text);

}  // namespace load
