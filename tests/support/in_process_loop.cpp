#include "in_process_loop.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <cerrno>

#include "handler/get.hpp"
#include "handler/post.hpp"
#include "platform/http/serving/session.hpp"

namespace vintrale::test_support {
namespace {

// Far more turns than any exchange of a test takes: a loop that is still
// busy after them runs away.
constexpr int kMostTurnsInAPause = 100000;
constexpr auto kLongestTeardown = std::chrono::seconds(5);

}  // namespace

void BindReceiverRoutes(http::Router& router) {
  router.Handle("/", {handler::GETIndex, 1, ""});
  router.Handle("/jdcheck.js", {handler::GETJdcheckJS, 1, ""});
  router.Handle("/flash/add", {handler::POSTFlashAdd, 3, "POST"});
  router.Handle("/flash/addcrypted2", {handler::POSTFlashAddcrypted2, 4, "POST"});
}

InProcessLoop::InProcessLoop(std::size_t budget_bytes, std::size_t short_reserve_bytes)
    : budget_(budget_bytes, short_reserve_bytes),
      loop_{.budget = budget_, .spares = {}, .router = {}, .offload = {}} {}

InProcessLoop::~InProcessLoop() { EndAll(); }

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
