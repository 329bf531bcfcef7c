// Test support: runs the real receiver binary and talks to it over
// loopback.
//
// The binary comes from $VINTRALE_BIN; $VINTRALE_RUNNER, when set, is a
// program that runs it (for example a Windows build under Wine). Its
// standard output is collected in the background. Receivers on this
// machine take turns: each holds an exclusive lock on
// /tmp/vintrale-9666.lock while it lives.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace e2e {

using namespace std::chrono_literals;

inline constexpr unsigned short kPort = 9666;

// Exclusive use of the port among everything on this machine that follows
// the convention (an flock on /tmp/vintrale-9666.lock). Nests within a
// process.
class PortLock {
 public:
  PortLock();
  ~PortLock();
  PortLock(const PortLock&) = delete;
  PortLock& operator=(const PortLock&) = delete;
};

// How a receiver is started; the defaults are those of a plain run.
struct ReceiverOptions {
  // First wait for the port to be free, then until it accepts there.
  bool wait_listening = true;
  // Descriptors (of 0, 1 and 2) it starts with closed; its output is not
  // collected when 1 is among them.
  std::vector<int> closed_fds;
  // Collect its standard error too (else it shares the test's).
  bool collect_errors = false;
  // When set, standard output goes to this file (such as /dev/full) and
  // is not collected.
  std::optional<std::string> output_file;
  // When set, its open-file limit (soft, hard), applied through prlimit(1).
  std::optional<std::pair<unsigned long, unsigned long>> open_files;
};

class Receiver {
 public:
  // Starts the receiver; with `wait_listening` first waits for the port to
  // be free, then blocks until it accepts connections there (throws after
  // a while otherwise).
  explicit Receiver(bool wait_listening = true);
  explicit Receiver(const ReceiverOptions& options);
  ~Receiver();  // interrupts it if still running, then kills it after 5 s
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  void Interrupt() const;
  // The exit status, or nothing if it is still running after `timeout`.
  std::optional<int> WaitExit(std::chrono::milliseconds timeout);
  [[nodiscard]] bool Running();

  // Everything printed so far.
  std::string Output();
  // Blocks until the output holds at least `bytes` bytes or `timeout`
  // passed; returns the output.
  std::string WaitOutput(std::size_t bytes, std::chrono::milliseconds timeout);
  // Drops what was printed so far (tests that share one receiver).
  void ClearOutput();
  // Everything it printed, once its standard output has closed (call after
  // it has ended).
  std::string FinalOutput();
  // Stops reading standard output for a while, as a reader that is busy
  // does: the pipe fills and then holds further writes.
  void PauseOutput() { output_paused_.store(true); }
  void ResumeOutput() { output_paused_.store(false); }
  // Stops reading standard output and closes the pipe's reading end, as a
  // reader that exits does; later writes find a pipe without a reader.
  void CloseOutput();

  // Standard error so far (with collect_errors), and a wait until it holds
  // `text` or `timeout` passed.
  std::string ErrorOutput();
  std::string WaitErrorOutput(std::string_view text, std::chrono::milliseconds timeout);

  int pid() const { return pid_; }

 private:
  // Collects what `fd` yields until it ends (or, when `stoppable`, until
  // CloseOutput).
  void ReadInto(int fd, std::string& into, bool stoppable);

  PortLock port_lock_;  // held while this receiver may use the port
  int pid_ = -1;
  std::optional<int> status_;
  std::thread reader_;
  std::thread error_reader_;
  std::atomic<bool> stop_reading_{false};
  std::atomic<bool> output_paused_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string output_;
  std::string errors_;
};

// Waits until something accepts on the port.
bool WaitForPort(std::chrono::milliseconds timeout);

struct Response {
  int status = 0;  // 0: no whole answer came, or it was malformed
  std::string status_line;
  std::string malformed;  // why the answer could not be read, when it could not
  std::multimap<std::string, std::string> headers;  // lower-case names
  std::string body;
  std::string raw;  // every byte received for this answer

  [[nodiscard]] std::string Header(const std::string& lower_name) const;
  [[nodiscard]] bool HasHeader(const std::string& lower_name) const;
};

// One TCP connection to 127.0.0.1 on the port.
class Connection {
 public:
  Connection();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  [[nodiscard]] bool ok() const { return fd_ >= 0; }
  bool Send(std::string_view bytes);
  void ShutdownWrite();
  // Closes at once with a reset instead of an orderly end.
  void Abort();
  // Reads one answer, as http_answer.hpp reads it: the status line whole
  // (its reason phrase the standard one), the header lines, the body of
  // its Content-Length (none for an interim answer or when `head_request`).
  // status is 0 when nothing whole arrived within `timeout`, or when what
  // came is not such an answer (`malformed` then says why).
  Response Read(bool head_request = false, std::chrono::milliseconds timeout = 5000ms);
  // Everything until the peer closes (or `timeout`).
  std::string ReadAll(std::chrono::milliseconds timeout = 5000ms);
  // True when the peer closed the connection within `timeout`.
  bool WaitClosed(std::chrono::milliseconds timeout);

 private:
  bool Fill(std::chrono::steady_clock::time_point deadline);
  int fd_ = -1;
  std::string pending_;
};

// Sends one request on a new connection and reads its answer.
Response Exchange(std::string_view request, bool head_request = false);

// A complete url-encoded POST request.
std::string FormPost(std::string_view path, std::string_view body,
                     std::string_view content_type = "application/x-www-form-urlencoded",
                     std::string_view extra_headers = "");

// Percent-encodes everything but unreserved characters, as a browser's
// form encoding does (space as "+").
std::string FormEncode(std::string_view text);

// `count` links "<prefix>0", "<prefix>1", ...: as a form's text sends them
// (CR LF after each) and as the receiver prints them (a line feed after
// each, then the empty line that ends the batch).
struct NumberedLinks {
  std::string sent;
  std::string printed;
};
NumberedLinks MakeNumberedLinks(std::string_view prefix, int count);

}  // namespace e2e
