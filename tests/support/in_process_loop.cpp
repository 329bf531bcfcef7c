#include "in_process_loop.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <cerrno>
#include <thread>

#include "platform/http/serving/session.hpp"

namespace vintrale::test_support {
namespace {

// Far more turns than any exchange of a test takes: a loop that is still
// busy after them runs away.
constexpr int kMostTurnsInAPause = 100000;
constexpr auto kLongestTeardown = std::chrono::seconds(5);

}  // namespace

InProcessLoop::InProcessLoop(std::size_t budget_bytes, std::size_t short_reserve_bytes)
    : budget_(budget_bytes, short_reserve_bytes),
      loop_{.budget = budget_, .router = {}, .offload = &offload_, .stop_watch = nullptr} {
  loop_.turn.Bind(&handler::NewPrintingTurn);
}

InProcessLoop::~InProcessLoop() {
  if (held_) held_->sink.SetOpen(true);
  offload_.Take();  // never run: their sessions end with them
  EndAll();
}

void InProcessLoop::SteppedOffload::Run(Task task) {
  std::lock_guard<std::mutex> hold(mutex_);
  tasks_.push_back(std::move(task));
}

std::vector<http::Offload::Task> InProcessLoop::SteppedOffload::Take() {
  std::lock_guard<std::mutex> hold(mutex_);
  return std::exchange(tasks_, {});
}

std::size_t InProcessLoop::HeldSink::Write(std::span<const std::string_view> pieces) {
  std::unique_lock<std::mutex> lock(mutex_);
  opened_.wait(lock, [this] { return open_; });
  std::size_t taken = 0;
  for (const auto piece : pieces) {
    printed_.append(piece);
    taken += piece.size();
  }
  return taken;
}

void InProcessLoop::HeldSink::SetOpen(bool open) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    open_ = open;
  }
  opened_.notify_all();
}

std::string InProcessLoop::HeldSink::printed() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return printed_;
}

void InProcessLoop::RunOffloaded() {
  auto tasks = offload_.Take();
  std::thread([&tasks] {
    for (auto& task : tasks) task();
    tasks.clear();  // what they hold goes on this thread too, as on the pool
  }).join();
  Pause();
}

void InProcessLoop::HoldOutput() {
  held_ = std::make_unique<HeldOutput>();
  loop_.turn.Bind([held = held_.get()]() -> std::unique_ptr<http::Turn> {
    return std::make_unique<handler::PrintingTurn>(
        [held](platform::StagedBatches& staged) { held->writer.PrintStaged(staged); });
  });
}

bool InProcessLoop::ReleaseOutput() {
  if (!held_) return true;
  held_->sink.SetOpen(true);
  const bool answered = RunWhile([this] { return loop_.busy.load() > 0; }, kLongestTeardown);
  held_->sink.SetOpen(false);
  return answered;
}

std::string InProcessLoop::HeldPrinted() const { return held_ ? held_->sink.printed() : ""; }

bool InProcessLoop::EndAll() {
  for (Peer& peer : peers_) {
    Drain(peer);
    if (peer.fd >= 0) ::close(peer.fd);
    peer.fd = -1;
  }
  // Each session sees its peer gone, or its linger's end, and ends.
  return RunWhile([this] { return loop_.sessions != nullptr; }, kLongestTeardown);
}

std::size_t InProcessLoop::Connect() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0) {
    ADD_FAILURE() << "no socket pair";
    peers_.push_back({});
    return peers_.size() - 1;
  }
  // The session takes its end of the pair as a TCP socket; what it asks of
  // TCP alone (no delay) fails, and it goes on without.
  boost::asio::ip::tcp::socket socket(loop_.io);
  socket.assign(boost::asio::ip::tcp::v6(), fds[0]);
  auto session = std::make_shared<http::Session>(std::move(socket), loop_);
  peers_.push_back({fds[1], session, {}, false});
  session->Start();
  Pause();
  return peers_.size() - 1;
}

bool InProcessLoop::Send(std::size_t connection, std::string_view bytes) {
  Peer& peer = peers_.at(connection);
  int full_turns = 0;
  while (!bytes.empty()) {
    const ssize_t n = ::send(peer.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EAGAIN && ++full_turns < kMostTurnsInAPause) {
      // The pair's buffer is full: the session reads (once its answers
      // have been read, maybe), or waits for the budget and then never will.
      loop_.io.restart();
      const std::size_t ran = loop_.io.poll() + Drain(peer);
      if (ran == 0) break;
      continue;
    }
    if (n < 0) break;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  Pause();
  return bytes.empty();
}

void InProcessLoop::SendUnread(std::size_t connection, std::string_view bytes) {
  const ssize_t n = ::send(peers_.at(connection).fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  (void)n;  // a short send shows in the answers
}

void InProcessLoop::EndInput(std::size_t connection) {
  ::shutdown(peers_.at(connection).fd, SHUT_WR);
  Pause();
}

void InProcessLoop::Stop() {
  loop_.stopping.store(true);
  for (http::Session* s = loop_.sessions; s != nullptr;) {
    http::Session* next = s->next();
    s->CloseIfIdle();
    s = next;
  }
  Pause();
}

bool InProcessLoop::AwaitEnd(std::size_t connection, std::chrono::milliseconds limit) {
  return RunWhile([this, connection] { return SessionAlive(connection); }, limit);
}

void InProcessLoop::RunFor(std::chrono::milliseconds duration) {
  RunWhile([] { return true; }, duration);
}

bool InProcessLoop::RunWhile(const std::function<bool()>& going_on,
                             std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (going_on()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    loop_.io.restart();
    loop_.io.run_one_for(deadline - now);
  }
  Pause();
  return true;
}

const std::string& InProcessLoop::Received(std::size_t connection) {
  Peer& peer = peers_.at(connection);
  Drain(peer);
  return peer.received;
}

bool InProcessLoop::SawEnd(std::size_t connection) {
  Peer& peer = peers_.at(connection);
  Drain(peer);
  return peer.ended;
}

bool InProcessLoop::SessionAlive(std::size_t connection) const {
  return !peers_.at(connection).session.expired();
}

void InProcessLoop::Pause() {
  // The peers read as the session writes: an answer that waits for room in
  // the pair's buffer goes on once they have read.
  for (int turn = 0; turn < kMostTurnsInAPause; ++turn) {
    loop_.io.restart();
    std::size_t ran = loop_.io.poll();
    for (Peer& peer : peers_) ran += Drain(peer);
    if (ran == 0) return;
  }
}

std::size_t InProcessLoop::Drain(Peer& peer) {
  char chunk[16384];
  std::size_t got = 0;
  while (peer.fd >= 0 && !peer.ended) {
    const ssize_t n = ::recv(peer.fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n > 0) {
      peer.received.append(chunk, static_cast<std::size_t>(n));
      got += static_cast<std::size_t>(n);
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      peer.ended = true;
    } else {
      break;
    }
  }
  return got;
}

}  // namespace vintrale::test_support
