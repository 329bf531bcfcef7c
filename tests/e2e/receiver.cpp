/*
 * Starts the program under test as a child process, collects what it prints through pipes drained
 * by background threads, and talks raw HTTP to it over loopback sockets. A Receiver holds the
 * machine-wide port lock from before its spawn until it is destroyed. The reader threads append to
 * strings under one mutex and signal a condition variable, on which the output waits sleep. A
 * Connection keeps received but unparsed bytes in pending_, so one read can take a single answer
 * and leave the rest for the next.
 */
#include "receiver.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "http_answer.hpp"

extern char** environ;

namespace e2e {
namespace {

int ConnectLoopback() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(kPort);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  // Without this, Nagle's algorithm could hold back a small second write, such as a body sent
  // after its head, until the first is acknowledged.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

std::string Lower(std::string s) {
  // std::tolower is undefined for negative values, which a plain char above 127 may be, hence the
  // cast to unsigned char first.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

bool WaitForPort(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // The probe is a real connection closed without a byte sent, so the receiver sees at least one
    // empty connection before a test's own.
    int fd = ConnectLoopback();
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

namespace {

// A receiver that just stopped may hold the port a moment longer (under
// Wine the listener outlives the process briefly).
void WaitForPortFree(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int fd = ConnectLoopback();
    // A failed connect counts as free. Running out of time is not reported either: the caller
    // simply goes on.
    if (fd < 0) return;
    ::close(fd);
    std::this_thread::sleep_for(20ms);
  }
}

}  // namespace

// Everything on this machine that starts a receiver takes this lock first,
// since they all need the one port. Held once per process, counted.
namespace {
// Guards the two variables below. The count is the number of live PortLocks in this process, and
// the descriptor is -1 whenever none is alive.
std::mutex port_lock_mutex;
int port_lock_fd = -1;
int port_lock_count = 0;
}  // namespace

PortLock::PortLock() {
  std::lock_guard<std::mutex> hold(port_lock_mutex);
  // An flock belongs to the open file description, so a second open and lock from this same
  // process would wait for the first forever. Later holders therefore only raise the count.
  if (port_lock_count++ > 0) return;
  port_lock_fd = ::open("/tmp/vintrale-9666.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (port_lock_fd >= 0) {
    while (::flock(port_lock_fd, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
}

PortLock::~PortLock() {
  std::lock_guard<std::mutex> hold(port_lock_mutex);
  if (--port_lock_count > 0) return;
  // With two holders the first to go takes the count from 2 to 1 and returns above; the second
  // reaches 0 and gets here. Closing the descriptor drops the flock, and O_CLOEXEC kept the
  // spawned receiver from holding a copy that would outlive it.
  if (port_lock_fd >= 0) ::close(port_lock_fd);
  port_lock_fd = -1;
}

namespace {
ReceiverOptions PlainRun(bool wait_listening) {
  ReceiverOptions options;
  options.wait_listening = wait_listening;
  return options;
}
}  // namespace

Receiver::Receiver(bool wait_listening) : Receiver(PlainRun(wait_listening)) {}

// The port_lock_ member is constructed before this body runs, so another process's receiver is
// waited for before the port is probed.
Receiver::Receiver(const ReceiverOptions& options) {
  if (options.wait_listening) WaitForPortFree(5s);
  const char* bin = std::getenv("VINTRALE_BIN");
  if (bin == nullptr) throw std::runtime_error("VINTRALE_BIN is not set");
  const char* runner = std::getenv("VINTRALE_RUNNER");
  std::vector<std::string> args;
  if (options.open_files) {
    // prlimit(1) sets the limit and then runs the program in its place.
    args.emplace_back("/usr/bin/prlimit");
    // Limits of 64 and 128 give "--nofile=64:128". The runner and the binary follow as further
    // arguments, so the limit covers both.
    args.emplace_back("--nofile=" + std::to_string(options.open_files->first) + ":" +
                      std::to_string(options.open_files->second));
    args.emplace_back("--");
  }
  if (runner != nullptr && *runner != '\0') args.emplace_back(runner);
  args.emplace_back(bin);
  std::vector<char*> argv;
  // These pointers lead into the strings of args, which must not grow from here on: a reallocation
  // would leave them dangling.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  auto closed = [&](int fd) {
    return std::find(options.closed_fds.begin(), options.closed_fds.end(), fd) !=
           options.closed_fds.end();
  };
  // The child carries out file actions in the order they are added. Closing comes first, so an
  // output_file still opens as descriptor 1 even when 1 is listed as closed.
  for (int fd : options.closed_fds) posix_spawn_file_actions_addclose(&actions, fd);
  if (options.output_file) {
    posix_spawn_file_actions_addopen(&actions, 1, options.output_file->c_str(), O_WRONLY, 0);
  } else if (!closed(1)) {
    // Close-on-exec keeps the child from inheriting the reading end, which would make it a reader
    // of its own pipe and hide the broken pipe CloseOutput is meant to cause. The copy dup2 makes
    // at 1 does not carry the flag and survives.
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  }
  if (options.collect_errors && !closed(2)) {
    if (::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The receiver must see the interrupt even if this test ignores it.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGPIPE);
  // A signal ignored by the parent stays ignored across exec, so both are put back to their
  // default. The mask and this set count only with the flags given next.
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // No PATH search happens here, so the first argument must be a path. Failure comes back as the
  // return value, not in errno.
  int rc = posix_spawn(&pid_, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The parent must drop its writing ends, or the readers would never see end of file after the
  // child is gone.
  for (int fd : {out[1], err[1]}) {
    if (fd >= 0) ::close(fd);
  }
  if (rc != 0) {
    for (int fd : {out[0], err[0]}) {
      if (fd >= 0) ::close(fd);
    }
    throw std::runtime_error(std::string("spawn: ") + std::strerror(rc));
  }
  // The thread gets the descriptor by value and closes it itself when it finishes.
  if (out[0] >= 0) reader_ = std::thread([this, fd = out[0]] { ReadInto(fd, output_, true); });
  if (err[0] >= 0) {
    error_reader_ = std::thread([this, fd = err[0]] { ReadInto(fd, errors_, false); });
  }
  if (options.wait_listening && !WaitForPort(20s)) {
    throw std::runtime_error("receiver never listened");
  }
}

Receiver::~Receiver() {
  output_paused_.store(false);  // a paused reader would never see the end
  if (Running()) {
    Interrupt();
    if (!WaitExit(5s)) {
      ::kill(pid_, SIGKILL);
      WaitExit(5s);
    }
  }
  // Joined only after the child has been dealt with, since the error reader stops at end of file
  // alone. Destroying a std::thread that is still joinable would end the test process.
  if (reader_.joinable()) reader_.join();
  if (error_reader_.joinable()) error_reader_.join();
}

void Receiver::ReadInto(int fd, std::string& into, bool stoppable) {
  char chunk[65536];
  while (!stoppable || !stop_reading_.load()) {
    if (stoppable && output_paused_.load()) {
      std::this_thread::sleep_for(5ms);
      continue;
    }
    pollfd p{fd, POLLIN, 0};
    // The short wait lets a quiet pipe still notice CloseOutput or a pause within about 50 ms.
    int ready = ::poll(&p, 1, 50);
    if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
    if (stoppable && output_paused_.load()) continue;  // paused while it waited
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Locked only once the data is in hand, so a blocking wait never keeps Output and the others
    // out.
    std::lock_guard<std::mutex> hold(mutex_);
    into.append(chunk, static_cast<std::size_t>(n));
    changed_.notify_all();
  }
  ::close(fd);
}

void Receiver::Interrupt() const { ::kill(pid_, SIGINT); }

// Looks at the child at least once, even with a timeout of 0, which Running relies on. The result
// is kept in status_ because a child can be reaped only once.
std::optional<int> Receiver::WaitExit(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!status_) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      // Follows the shell's convention: exit code 3 gives 3, death by SIGKILL (9) gives 137.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(1ms);
  }
  return status_;
}

bool Receiver::Running() { return !WaitExit(0ms).has_value(); }

std::string Receiver::Output() {
  std::lock_guard<std::mutex> hold(mutex_);
  return output_;
}

std::string Receiver::WaitOutput(std::size_t bytes, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> hold(mutex_);
  // Bytes are counted since the last ClearOutput. On timeout the caller gets the shorter text and
  // has to compare it itself.
  changed_.wait_for(hold, timeout, [&] { return output_.size() >= bytes; });
  return output_;
}

void Receiver::ClearOutput() {
  std::lock_guard<std::mutex> hold(mutex_);
  output_.clear();
}

std::string Receiver::FinalOutput() {
  // A paused reader would never reach end of file, and the join below would hang.
  output_paused_.store(false);
  if (reader_.joinable()) reader_.join();
  return Output();
}

void Receiver::CloseOutput() {
  stop_reading_.store(true);
  // Once the join returns the reading end is closed, so the receiver's next write already finds no
  // reader.
  if (reader_.joinable()) reader_.join();
}

std::string Receiver::ErrorOutput() {
  std::lock_guard<std::mutex> hold(mutex_);
  return errors_;
}

std::string Receiver::WaitErrorOutput(std::string_view text, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> hold(mutex_);
  changed_.wait_for(hold, timeout, [&] { return errors_.find(text) != std::string::npos; });
  return errors_;
}

std::string Response::Header(const std::string& lower_name) const {
  auto it = headers.find(lower_name);
  // An absent header and an empty one look alike here; HasHeader tells them apart.
  return it == headers.end() ? std::string() : it->second;
}

bool Response::HasHeader(const std::string& lower_name) const {
  return headers.count(lower_name) > 0;
}

Connection::Connection() : fd_(ConnectLoopback()) {}

Connection::~Connection() {
  if (fd_ >= 0) ::close(fd_);
}

bool Connection::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    // The kernel may take only part of the bytes, so the loop goes on with the rest. MSG_NOSIGNAL
    // turns a closed peer into a false return instead of a SIGPIPE that would kill the test.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void Connection::ShutdownWrite() { ::shutdown(fd_, SHUT_WR); }

void Connection::Abort() {
  if (fd_ < 0) return;
  // Lingering switched on with zero seconds makes close discard unsent data and send a reset.
  linger reset{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  ::close(fd_);
  fd_ = -1;
}

bool Connection::Fill(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  // The remainder is cut to whole milliseconds, so 0.9 ms left already counts as expired. False
  // also stands for the peer's close and for errors.
  if (left.count() <= 0) return false;
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
  char chunk[65536];
  ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
  if (n <= 0) return false;
  pending_.append(chunk, static_cast<std::size_t>(n));
  return true;
}

Response Connection::Read(bool head_request, std::chrono::milliseconds timeout) {
  Response r;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    // Parsing starts over from the first pending byte each round, so an answer may arrive in
    // pieces of any size, and bytes left from an earlier read are used before the socket is.
    auto answer = http_answer::ParseAnswer(pending_, head_request);
    if (answer) {
      r.status = answer->head.status.code;
      r.status_line = answer->head.status_line;
      for (const auto& [name, value] : answer->head.fields) {
        r.headers.emplace(Lower(std::string(name)), value);
      }
      r.body = answer->body;
      r.raw = pending_.substr(0, answer->size);
      // With 150 bytes pending and an answer of 120, the last 30 stay for the next Read, as when a
      // final answer follows an interim one closely.
      pending_.erase(0, answer->size);
      return r;
    }
    if (answer.error() != http_answer::kIncomplete) {
      r.malformed = answer.error();
      r.status_line = pending_.substr(0, pending_.find("\r\n"));
      r.raw = pending_;
      return r;
    }
    if (!Fill(deadline)) return r;
  }
}

std::string Connection::ReadAll(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (Fill(deadline)) {
  }
  std::string all = std::move(pending_);
  // A moved-from string has unspecified content, so it is emptied explicitly.
  pending_.clear();
  return all;
}

bool Connection::WaitClosed(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char chunk[4096];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return true;
    // Data that comes before the close is kept, so a later Read can still parse it.
    pending_.append(chunk, static_cast<std::size_t>(n));
  }
}

Response Exchange(std::string_view request, bool head_request) {
  Connection c;
  if (!c.ok() || !c.Send(request)) return {};
  return c.Read(head_request);
}

std::string FormPost(std::string_view path, std::string_view body, std::string_view content_type,
                     std::string_view extra_headers) {
  std::string r = "POST ";
  r.append(path);
  r.append(" HTTP/1.1\r\nHost: 127.0.0.1:9666\r\n");
  if (!content_type.empty()) {
    r.append("Content-Type: ");
    r.append(content_type);
    r.append("\r\n");
  }
  r.append(extra_headers);
  // Counts the body's bytes as given, already encoded. Each line in extra_headers must bring its
  // own CR LF, since none is added.
  r.append("Content-Length: " + std::to_string(body.size()) + "\r\n\r\n");
  r.append(body);
  return r;
}

std::string FormEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '*') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      // The slash, 0x2F, has high half 2 and low half 15, giving "%2F". The unsigned loop variable
      // keeps both indexes within 0 to 15.
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// Prefix "p" and count 2 give sent "p0\r\np1\r\n" and printed "p0\np1\n\n". A count of 0 still
// leaves the lone line feed in printed.
NumberedLinks MakeNumberedLinks(std::string_view prefix, int count) {
  NumberedLinks links;
  for (int i = 0; i < count; ++i) {
    const std::string link = std::string(prefix) + std::to_string(i);
    links.sent += link + "\r\n";
    links.printed += link + "\n";
  }
  links.printed += "\n";
  return links;
}

}  // namespace e2e
