#include "platform/http/server.hpp"

#include <utility>  // before Asio: Boost 1.74 needs it in C++20 and later

#include <atomic>
#include <memory>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "platform/http/config.hpp"
#include "platform/http/log.hpp"
#include "platform/http/loop_context.hpp"
#include "platform/http/session.hpp"

namespace vintrale::http {
namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

std::string delayText(std::chrono::milliseconds delay) {
  if (delay >= std::chrono::seconds(1)) return std::to_string(delay.count() / 1000) + "s";
  return std::to_string(delay.count()) + "ms";
}

// The offload pool has a thread per core: long bodies are where the work is.
unsigned offloadThreads() {
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

}  // namespace

struct Server::State {
  explicit State(unsigned short listen_port) : port(listen_port) {}

  std::string address() const { return ":" + std::to_string(port); }

  std::expected<void, std::string> Listen();
  void Accept();
  void OnAcceptError(const error_code& ec);
  // Posts a round of closing idle sessions to the loop; the flag is set
  // once it has run.
  std::shared_ptr<std::atomic<bool>> CloseIdleSessions();

  unsigned short port;
  // One event loop serves every connection, as a second one would compete
  // for the cores with the browser or whatever else sends requests: on two
  // cores shared with a load generator, two loops answered about 20% fewer
  // short posts than one, with p99 latencies three times as long. Bodies
  // of config::kOffloadBodyBytes and up go to the offload pool instead
  // (session.cpp).
  LoopContext loop;
  std::unique_ptr<tcp::acceptor> acceptor;
  std::unique_ptr<asio::steady_timer> accept_retry;
  std::chrono::milliseconds accept_delay{0};
  std::string local_address;  // for accept error texts, e.g. "[::]:9666"
  // Set when listening failed: the loop then never runs, and nothing posted
  // to it is worth waiting for at the stop.
  std::atomic<bool> listen_failed{false};
};

std::expected<void, std::string> Server::State::Listen() {
  acceptor = std::make_unique<tcp::acceptor>(loop.io);
  auto fail = [&](const char* step, const error_code& ec) {
    return std::unexpected("listen tcp " + address() + ": " + step + ": " + ec.message());
  };
  error_code ec;
  tcp::endpoint endpoint(asio::ip::address_v6::any(), port);
  acceptor->open(tcp::v6(), ec);
  if (!ec) {
    // One socket for IPv4 and IPv6 where the system allows it.
    acceptor->set_option(asio::ip::v6_only(false), ec);
    if (ec) acceptor->close(ec);
  }
  if (ec || !acceptor->is_open()) {
    endpoint = tcp::endpoint(asio::ip::address_v4::any(), port);
    acceptor->open(tcp::v4(), ec);
    if (ec) return fail("socket", ec);
  }
#ifndef _WIN32
  // On POSIX this only lets a restart bind while old connections sit in
  // TIME_WAIT; a second live listener is still refused. Windows would let a
  // second listener share the port, so it is never set there.
  acceptor->set_option(asio::socket_base::reuse_address(true), ec);
#endif
  acceptor->bind(endpoint, ec);
  if (ec) return fail("bind", ec);
  acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail("listen", ec);
  local_address = endpoint.address().is_v6() ? "[::]:" + std::to_string(port)
                                             : "0.0.0.0:" + std::to_string(port);
  accept_retry = std::make_unique<asio::steady_timer>(loop.io);
  return {};
}

void Server::State::Accept() {
  acceptor->async_accept([this](error_code ec, tcp::socket socket) {
    if (ec) {
      OnAcceptError(ec);
      return;
    }
    accept_delay = std::chrono::milliseconds(0);
    std::make_shared<Session>(std::move(socket), loop)->Start();
    Accept();
  });
}

void Server::State::OnAcceptError(const error_code& ec) {
  if (loop.stopping.load() || ec == asio::error::operation_aborted) return;
  if (ec == asio::error::connection_aborted) {  // the peer gave up first
    Accept();
    return;
  }
  accept_delay = accept_delay.count() == 0 ? config::kFirstAcceptRetry
                                           : std::min(accept_delay * 2, config::kLastAcceptRetry);
  logLine("http: Accept error: accept tcp " + local_address + ": accept: " + ec.message() +
          "; retrying in " + delayText(accept_delay));
  accept_retry->expires_after(accept_delay);
  accept_retry->async_wait([this](error_code wait_ec) {
    if (!wait_ec && !loop.stopping.load()) Accept();
  });
}

std::shared_ptr<std::atomic<bool>> Server::State::CloseIdleSessions() {
  auto done = std::make_shared<std::atomic<bool>>(false);
  asio::post(loop.io, [this, done] {
    for (Session* s = loop.sessions; s != nullptr;) {
      Session* next = s->next();  // closing never runs handlers inline
      s->CloseIfIdle();
      s = next;
    }
    done->store(true);
  });
  return done;
}

Server::Server(unsigned short port) : state_(std::make_unique<State>(port)) {}
Server::~Server() = default;

Router& Server::router() { return state_->loop.router; }

std::expected<void, std::string> Server::Serve() {
  if (auto listening = state_->Listen(); !listening) {
    state_->listen_failed.store(true);
    return listening;
  }
  State& state = *state_;
  state.loop.offload = std::make_unique<asio::thread_pool>(offloadThreads());
  auto keep_running = asio::make_work_guard(state.loop.io);
  state.Accept();
  state.loop.io.run();
  return {};
}

void Server::Shutdown(std::chrono::steady_clock::time_point deadline) {
  State& state = *state_;
  state.loop.stopping.store(true);
  asio::post(state.loop.io, [&state] {
    error_code ec;
    if (state.acceptor) state.acceptor->close(ec);
    if (state.accept_retry) state.accept_retry->cancel();
  });
  auto poll = config::kFirstShutdownPoll;
  while (true) {
    auto round = state.CloseIdleSessions();
    if (state.loop.busy.load() == 0) {
      // Let the loop finish closing before the caller ends the process:
      // ending it while the loop is inside a socket call is not clean
      // everywhere (under Wine it could end with a kill instead of the
      // exit status). No request is in progress, so this is quick.
      while (!round->load() && !state.listen_failed.load() &&
             std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
      return;
    }
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return;
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(poll, deadline - now));
    poll = std::min(poll * 2, config::kLastShutdownPoll);
  }
}

}  // namespace vintrale::http
