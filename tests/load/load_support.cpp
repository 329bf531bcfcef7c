/*
 * Measures a receiver process from outside and makes the requests the load tests send it. The
 * figures come from Linux's /proc and are read anew at each call; an entry that cannot be opened
 * gives 0 or an empty string. Links from UniqueLinks go through BatchRequest to the receiver, and
 * WaitForBatches collects what it prints, using SplitBatches to count the finished batches.
 * RaiseOpenFileLimit differs in that it changes the calling process itself.
 */
#include "load_support.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace load {

std::size_t RaiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    // Read again because setrlimit can fail; the caller gets the limit in force, not the one asked
    // for.
    getrlimit(RLIMIT_NOFILE, &limit);
  }
  return limit.rlim_cur == RLIM_INFINITY ? static_cast<std::size_t>(INT_MAX) : limit.rlim_cur;
}

namespace {

std::size_t StatusKiB(int pid, std::string_view field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // The field includes its colon. From "VmRSS:   5120 kB" stoul skips the blanks and stops
    // before the unit, giving 5120.
    if (line.starts_with(field)) return std::stoul(line.substr(field.size()));
  }
  return 0;
}

}  // namespace

std::size_t PeakRssKiB(int pid) { return StatusKiB(pid, "VmHWM:"); }
std::size_t RssKiB(int pid) { return StatusKiB(pid, "VmRSS:"); }

namespace {

// User and system time of the process so far, in clock ticks.
unsigned long long CpuTicks(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The fields after the command name, which ends with the last ')'.
  const std::size_t end = text.rfind(')');
  if (end == std::string::npos) return 0;
  // Skips the parenthesis and the blank after it, so the first field read is number 3, where the
  // loop starts counting.
  std::istringstream fields(text.substr(end + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return utime + stime;
}

}  // namespace

// Idle means that two readings taken quiet apart show the same CPU time; work shorter than a clock
// tick may go unseen. The last sleep can overrun timeout by about one quiet.
bool WaitUntilIdle(int pid, std::chrono::milliseconds quiet, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  unsigned long long seen = CpuTicks(pid);
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(quiet);
    const unsigned long long now = CpuTicks(pid);
    if (now == seen) return true;
    seen = now;
  }
  return false;
}

std::size_t OpenDescriptorCount(int pid) {
  std::error_code ec;
  std::size_t count = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    ++count;
  }
  return count;
}

std::pair<std::size_t, std::size_t> OpenFileLimits(int pid) {
  std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
  std::string line;
  while (std::getline(limits, line)) {
    if (!line.starts_with("Max open files")) continue;
    std::istringstream fields(line.substr(14));
    std::size_t soft = 0, hard = 0;
    fields >> soft >> hard;
    return {soft, hard};
  }
  return {0, 0};
}

std::string DescriptorTarget(int pid, int fd) {
  std::string path = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
  char target[PATH_MAX];
  ssize_t n = ::readlink(path.c_str(), target, sizeof target);
  // readlink adds no terminating null, so the length must come from n.
  return n < 0 ? std::string() : std::string(target, static_cast<std::size_t>(n));
}

// The path makes a link unique; the query number alone can repeat, as for client 0 with batch 1,
// link 0 and batch 0, link 31, which both give 31.
std::vector<std::string> UniqueLinks(std::string_view tag, int client, int batch, int count) {
  std::vector<std::string> links;
  for (int i = 0; i < count; ++i) {
    links.push_back("http://" + std::string(tag) + ".test/c" + std::to_string(client) + "/b" +
                    std::to_string(batch) + "/l" + std::to_string(i) +
                    "?q=" + std::to_string(client * 7919 + batch * 31 + i));
  }
  return links;
}

std::string BatchRequest(const std::vector<std::string>& links) {
  std::string text;
  for (const auto& link : links) text += link + "\r\n";
  return e2e::FormPost("/flash/add", "urls=" + e2e::FormEncode(text));
}

// Lines a and b, an empty line, line c and a part d without its line end give one batch of a and
// b, with c, its line end and d as unfinished.
PrintedBatches SplitBatches(std::string_view output) {
  PrintedBatches out;
  std::vector<std::string> current;
  while (true) {
    const std::size_t newline = output.find('\n');
    if (newline == std::string_view::npos) break;
    const std::string_view line = output.substr(0, newline);
    output.remove_prefix(newline + 1);
    if (line.empty()) {
      out.batches.push_back(std::move(current));
      current.clear();
    } else {
      current.emplace_back(line);
    }
  }
  for (const auto& line : current) out.unfinished += line + "\n";
  out.unfinished.append(output);
  return out;
}

std::string WaitForBatches(e2e::Receiver& receiver, std::size_t count,
                           std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string out = receiver.Output();
  while (SplitBatches(out).batches.size() < count && std::chrono::steady_clock::now() < deadline) {
    // Asks for one byte more than already seen, in steps of 50 ms, so that the deadline is looked
    // at again even when nothing more is printed.
    out = receiver.WaitOutput(out.size() + 1, std::chrono::milliseconds(50));
  }
  return out;
}

bool Answers() {
  return e2e::Exchange("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n").status == 200;
}

void Figures(const std::string& text) {
  std::printf("[figures] %s\n", text.c_str());
  std::fflush(stdout);
}

}  // namespace load
