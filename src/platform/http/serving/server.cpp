#include "platform/http/serving/server.hpp"

#include <utility>  // before Asio: Boost 1.74 needs it in C++20 and later

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "platform/cpu/processors.hpp"
#include "platform/http/config.hpp"
#include "platform/http/serving/log.hpp"
#include "platform/http/serving/loop_context.hpp"
#include "platform/http/serving/session.hpp"

namespace vintrale::http {
namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

std::string delayText(std::chrono::milliseconds delay) {
  if (delay >= std::chrono::seconds(1)) return std::to_string(delay.count() / 1000) + "s";
  return std::to_string(delay.count()) + "ms";
}

// A loop for every config::kProcessorsPerLoop processors the process may
// use, up to the measured cap.
unsigned loopCount() {
  return std::clamp(platform::UsableProcessors() / config::kProcessorsPerLoop, 1u,
                    config::kMaxLoops);
}

}  // namespace

struct Server::State {
  State(unsigned short listen_port, unsigned loop_count) : port(listen_port) {
    const unsigned count = std::max(loop_count, 1u);
    loops.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
      loops.push_back(std::unique_ptr<LoopContext>(new LoopContext{.budget = budget}));
    }
  }

  std::string address() const { return ":" + std::to_string(port); }
  // The loop the listener runs on; it serves connections like any other.
  LoopContext& first_loop() { return *loops.front(); }

  std::expected<void, std::string> Listen();
  void Accept();
  // Gives an accepted connection to `loop`, whose thread makes its session.
  void StartSession(LoopContext& loop, tcp::socket socket);
  void OnAcceptError(const error_code& ec);
  // Posts a round of closing idle sessions to every loop; the count grows
  // by one as each loop has run it.
  std::shared_ptr<std::atomic<std::size_t>> CloseIdleSessions();
  [[nodiscard]] int busy() const;

  unsigned short port;
  // The one budget of every loop, before them: it outlives them.
  MemoryBudget budget;
  Router router;
  // The event loops (loopCount), each with a thread of its
  // own, its own sessions and spares. Connections are dealt to them in turn
  // as they are accepted, so that each loop holds about as many as any
  // other; a connection stays on its loop to its end.
  std::vector<std::unique_ptr<LoopContext>> loops;
  std::size_t next_loop = 0;  // the listener's: the loop the next connection goes to
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> keep_running;
  // Bodies of config::kOffloadBodyBytes and up go to the offload pool, one
  // for all loops (session.cpp), so a long body holds up no connection of
  // its loop. Destroyed first: what it still runs posts to the loops.
  std::unique_ptr<asio::thread_pool> offload;
  std::unique_ptr<tcp::acceptor> acceptor;
  std::unique_ptr<asio::steady_timer> accept_retry;
  std::chrono::milliseconds accept_delay{0};
  std::string local_address;  // for accept error texts, e.g. "[::]:9666"
  tcp listening_protocol = tcp::v6();
  // Set when listening failed: the loops then never run, and nothing posted
  // to them is worth waiting for at the stop.
  std::atomic<bool> listen_failed{false};
};

std::expected<void, std::string> Server::State::Listen() {
  acceptor = std::make_unique<tcp::acceptor>(first_loop().io);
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
  listening_protocol = endpoint.protocol();
  local_address = endpoint.address().is_v6() ? "[::]:" + std::to_string(port)
                                             : "0.0.0.0:" + std::to_string(port);
  accept_retry = std::make_unique<asio::steady_timer>(first_loop().io);
  return {};
}

void Server::State::Accept() {
  LoopContext& loop = *loops[next_loop];
  next_loop = (next_loop + 1) % loops.size();
#ifdef _WIN32
  // A handle joins one completion port for good, so the socket is accepted
  // straight into its loop's io_context.
  acceptor->async_accept(loop.io, [this, &loop](error_code ec, tcp::socket socket) {
#else
  // Accepted on the listener's loop. A loop's reactor keeps its state of
  // each socket unlocked (loop_context.hpp), so a socket for another loop
  // goes there as a bare descriptor, and that loop registers it itself.
  acceptor->async_accept([this, &loop](error_code ec, tcp::socket socket) {
#endif
    if (ec) {
      OnAcceptError(ec);
      return;
    }
    accept_delay = std::chrono::milliseconds(0);
    StartSession(loop, std::move(socket));
    Accept();
  });
}

void Server::State::StartSession(LoopContext& loop, tcp::socket socket) {
#ifndef _WIN32
  if (&loop != &first_loop()) {
    error_code ec;
    const auto descriptor = socket.release(ec);
    if (ec) return;  // closed with `socket`
    asio::post(loop.io, [&loop, descriptor, protocol = listening_protocol] {
      tcp::socket moved(loop.io);
      error_code assign_ec;
      moved.assign(protocol, descriptor, assign_ec);
      if (assign_ec) {
        ::close(descriptor);
        return;
      }
      std::make_shared<Session>(std::move(moved), loop)->Start();
    });
    return;
  }
#endif
  asio::post(loop.io, [&loop, socket = std::move(socket)]() mutable {
    std::make_shared<Session>(std::move(socket), loop)->Start();
  });
}

void Server::State::OnAcceptError(const error_code& ec) {
  if (first_loop().stopping.load() || ec == asio::error::operation_aborted) return;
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
    if (!wait_ec && !first_loop().stopping.load()) Accept();
  });
}

std::shared_ptr<std::atomic<std::size_t>> Server::State::CloseIdleSessions() {
  auto done = std::make_shared<std::atomic<std::size_t>>(0);
  for (auto& each : loops) {
    asio::post(each->io, [&loop = *each, done] {
      for (Session* s = loop.sessions; s != nullptr;) {
        Session* next = s->next();  // closing never runs handlers inline
        s->CloseIfIdle();
        s = next;
      }
      done->fetch_add(1);
    });
  }
  return done;
}

int Server::State::busy() const {
  int sum = 0;
  for (const auto& loop : loops) sum += loop->busy.load();
  return sum;
}

Server::Server(unsigned short port) : Server(port, loopCount()) {}
Server::Server(unsigned short port, unsigned loop_count)
    : state_(std::make_unique<State>(port, loop_count)) {}
Server::~Server() = default;

Router& Server::router() { return state_->router; }

std::expected<void, std::string> Server::Serve() {
  if (auto listening = state_->Listen(); !listening) {
    state_->listen_failed.store(true);
    return listening;
  }
  State& state = *state_;
  state.offload = std::make_unique<asio::thread_pool>(platform::UsableProcessors());
  for (auto& loop : state.loops) {
    loop->router = state.router;
    loop->offload = state.offload.get();
    state.keep_running.push_back(asio::make_work_guard(loop->io));
  }
  // Every loop but the first runs on a thread of its own, to the end of the
  // process; the first runs on this one and the listener with it.
  for (std::size_t i = 1; i < state.loops.size(); ++i) {
    std::thread([&io = state.loops[i]->io] { io.run(); }).detach();
  }
  state.Accept();
  state.first_loop().io.run();
  return {};
}

void Server::Shutdown(std::chrono::steady_clock::time_point deadline) {
  State& state = *state_;
  for (auto& loop : state.loops) loop->stopping.store(true);
  asio::post(state.first_loop().io, [&state] {
    error_code ec;
    if (state.acceptor) state.acceptor->close(ec);
    if (state.accept_retry) state.accept_retry->cancel();
  });
  auto poll = config::kFirstShutdownPoll;
  while (true) {
    auto round = state.CloseIdleSessions();
    if (state.busy() == 0) {
      // Let the loops finish closing before the caller ends the process:
      // ending it while a loop is inside a socket call is not clean
      // everywhere (under Wine it could end with a kill instead of the
      // exit status). No request is in progress, so this is quick.
      while (round->load() < state.loops.size() && !state.listen_failed.load() &&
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
