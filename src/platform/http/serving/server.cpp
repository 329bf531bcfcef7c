#include "platform/http/serving/server.hpp"

#include <utility>  // before Asio: Boost 1.74 needs it in C++20 and later

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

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

// The offload pool of the server: a thread per processor.
class PoolOffload final : public Offload {
 public:
  explicit PoolOffload(unsigned threads) : pool_(threads) {}
  void Run(Task task) override { asio::post(pool_, std::move(task)); }

 private:
  asio::thread_pool pool_;  // its destructor joins the threads
};

}  // namespace

struct Server::State {
  State(unsigned short listen_port, unsigned loop_count) : port(listen_port) {
    const unsigned count = std::max(loop_count, 1u);
    loops.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
      loops.push_back(std::unique_ptr<LoopContext>(
          new LoopContext{.budget = budget, .stop_watch = &stop_watch}));
    }
  }
  ~State() {
    offload.reset();
    CloseEverything();
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  std::string address() const { return ":" + std::to_string(port); }
  // The loop the listener runs on; it serves connections like any other.
  LoopContext& first_loop() { return *loops.front(); }

  std::expected<void, std::string> Listen();
  void Accept();
  // Gives an accepted connection to `loop`, whose thread makes its session.
  void StartSession(LoopContext& loop, tcp::socket socket);
  void OnAcceptError(const error_code& ec);
  // At the stop, on the listener's loop: gives the loops what the listener
  // has queued (up to config::kMaxBacklogTakenAtStop), without waiting.
  void TakeBacklog();
  // Posts to every loop the closing of its idle sessions; each counts in
  // rounds_run once it has.
  void CloseIdleSessions();
  // What the stop waits for before it ends the loops: the idle sessions are
  // closed and no request is in progress on any loop.
  [[nodiscard]] bool Quiet() const;
  // Runs `loop` on this thread until the stop ends it.
  void RunLoop(LoopContext& loop);
  // Closes what the loops still hold and lets it end: for the destructor,
  // once the loops have stopped.
  void CloseEverything();

  // ---- Constant after construction.
  const unsigned short port;
  // The one budget of every loop, before them: it outlives them. Its own
  // lock.
  MemoryBudget budget;
  // The event loops (loopCount), each with a thread of its own, its own
  // sessions and spares. Connections are dealt to them in turn as they are
  // accepted, so that each loop holds about as many as any other; a
  // connection stays on its loop to its end.
  std::vector<std::unique_ptr<LoopContext>> loops;

  // ---- Bound before Serve(), on the caller's thread; read-only after.
  Router router;
  TurnMaker make_turn;
  StopPrinting stop_printing;

  // ---- Serve()'s thread only: what it starts and joins.
  std::vector<std::thread> loop_threads;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> keep_running;

  // ---- The first loop's thread only, once Serve() has started it: the
  // listener.
  std::size_t next_loop = 0;  // the loop the next connection goes to
  std::unique_ptr<tcp::acceptor> acceptor;
  std::unique_ptr<asio::steady_timer> accept_retry;
  std::chrono::milliseconds accept_delay{0};
  std::string local_address;  // for accept error texts, e.g. "[::]:9666"
  tcp listening_protocol = tcp::v6();

  // ---- Any thread, under mutex.
  std::mutex mutex;
  bool serving = false;     // Serve() was called
  bool stop_begun = false;  // Shutdown() was called

  // ---- Any thread, atomic; changes are told to stop_watch.
  StopWatch stop_watch;
  // Set when listening failed: the loops then never run, and nothing posted
  // to them is worth waiting for at the stop.
  std::atomic<bool> listen_failed{false};
  std::atomic<std::size_t> rounds_run{0};      // loops that closed their idle sessions
  std::atomic<std::size_t> loops_returned{0};  // loops whose run has ended

  // Bodies of config::kOffloadBodyBytes and up go to the offload pool, one
  // for all loops (session.cpp), so a long body holds up no connection of
  // its loop. Made by Serve(); destroyed first, which joins its threads:
  // what it still runs posts to the loops.
  std::unique_ptr<PoolOffload> offload;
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
  // On its way, the connection counts as busy on its loop, so the stop
  // waits to see whether its request has arrived; from Start() on its
  // session says so itself.
  const auto handed_over = [](LoopContext& to) {
    to.busy.fetch_sub(1);
    if (to.stopping.load() && to.stop_watch != nullptr) to.stop_watch->Notify();
  };
#ifndef _WIN32
  if (&loop != &first_loop()) {
    error_code ec;
    const auto descriptor = socket.release(ec);
    if (ec) return;  // closed with `socket`
    loop.busy.fetch_add(1);
    asio::post(loop.io, [&loop, descriptor, protocol = listening_protocol, handed_over] {
      tcp::socket moved(loop.io);
      error_code assign_ec;
      moved.assign(protocol, descriptor, assign_ec);
      if (assign_ec) {
        ::close(descriptor);
      } else {
        std::make_shared<Session>(std::move(moved), loop)->Start();
      }
      handed_over(loop);
    });
    return;
  }
#endif
  loop.busy.fetch_add(1);
  asio::post(loop.io, [&loop, socket = std::move(socket), handed_over]() mutable {
    std::make_shared<Session>(std::move(socket), loop)->Start();
    handed_over(loop);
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

void Server::State::TakeBacklog() {
  error_code ec;
  acceptor->non_blocking(true, ec);
  if (ec) return;
  for (int taken = 0; taken < config::kMaxBacklogTakenAtStop; ++taken) {
    LoopContext& loop = *loops[next_loop];
#ifdef _WIN32
    tcp::socket socket(loop.io);  // as Accept() does, straight into its loop
#else
    tcp::socket socket(first_loop().io);
#endif
    acceptor->accept(socket, ec);
    if (ec == asio::error::connection_aborted) continue;
    if (ec) return;  // nothing more is queued, or the listener failed
    next_loop = (next_loop + 1) % loops.size();
    StartSession(loop, std::move(socket));
  }
}

void Server::State::CloseIdleSessions() {
  for (auto& each : loops) {
    asio::post(each->io, [this, &loop = *each] {
      for (Session* s = loop.sessions; s != nullptr;) {
        Session* next = s->next();  // closing never runs handlers inline
        s->CloseIfIdle();
        s = next;
      }
      rounds_run.fetch_add(1);
      stop_watch.Notify();
    });
  }
}

bool Server::State::Quiet() const {
  if (rounds_run.load() < loops.size()) return false;
  for (const auto& loop : loops) {
    if (loop->busy.load() != 0) return false;
  }
  return true;
}

void Server::State::RunLoop(LoopContext& loop) {
  loop.io.run();
  loops_returned.fetch_add(1);
  stop_watch.Notify();
}

void Server::State::CloseEverything() {
  // The loops have stopped: what their sessions wait for completes,
  // aborted, and each session ends as its last handler is done with it.
  accept_retry.reset();
  acceptor.reset();
  for (auto& loop : loops) {
    for (Session* s = loop->sessions; s != nullptr; s = s->next()) s->Close();
    loop->io.restart();
    loop->io.poll();
  }
}

Server::Server(unsigned short port) : Server(port, loopCount()) {}
Server::Server(unsigned short port, unsigned loop_count)
    : state_(std::make_unique<State>(port, loop_count)) {}
Server::~Server() = default;

Router& Server::router() { return state_->router; }

void Server::OnTurnEnd(TurnMaker make) { state_->make_turn = std::move(make); }

void Server::OnStopPrinting(StopPrinting stop) { state_->stop_printing = std::move(stop); }

std::expected<void, std::string> Server::Serve() {
  State& state = *state_;
  {
    std::lock_guard<std::mutex> hold(state.mutex);
    if (state.stop_begun) return {};
    state.serving = true;
  }
  if (auto listening = state.Listen(); !listening) {
    state.listen_failed.store(true);
    state.stop_watch.Notify();
    return listening;
  }
  state.offload = std::make_unique<PoolOffload>(platform::UsableProcessors());
  for (auto& loop : state.loops) {
    loop->router = state.router;
    loop->turn.Bind(state.make_turn);
    loop->offload = state.offload.get();
    state.keep_running.push_back(asio::make_work_guard(loop->io));
  }
  // Every loop but the first runs on a thread of its own; the first runs
  // on this one and the listener with it.
  for (std::size_t i = 1; i < state.loops.size(); ++i) {
    state.loop_threads.emplace_back([&state, &loop = *state.loops[i]] { state.RunLoop(loop); });
  }
  state.Accept();
  state.RunLoop(state.first_loop());
  for (auto& thread : state.loop_threads) thread.join();
  state.loop_threads.clear();
  return {};
}

void Server::Shutdown(std::chrono::steady_clock::time_point deadline) {
  State& state = *state_;
  {
    std::lock_guard<std::mutex> hold(state.mutex);
    if (state.stop_begun) return;
    state.stop_begun = true;
    if (!state.serving) return;  // Serve() will not start
  }
  for (auto& loop : state.loops) loop->stopping.store(true);
  asio::post(state.first_loop().io, [&state] {
    // Connections queued on the listener may have sent their requests:
    // they are taken, and served or closed like the others, before it
    // closes; nothing is accepted after.
    if (state.acceptor) state.TakeBacklog();
    error_code ec;
    if (state.acceptor) state.acceptor->close(ec);
    if (state.accept_retry) state.accept_retry->cancel();
  });
  state.CloseIdleSessions();
  const auto failed = [&state] { return state.listen_failed.load(); };
  state.stop_watch.WaitUntil(deadline, [&] { return failed() || state.Quiet(); });
  if (failed()) return;
  // Here the stop stops sending answers: whatever is still in progress gets
  // none, so nothing more may be printed. A print already under way ends
  // first, within the grace, and its answers are posted to their loops.
  const auto last = std::min(deadline, std::chrono::steady_clock::now()) + config::kStopGrace;
  if (state.stop_printing) state.stop_printing(last);
  // Each loop ends once it has run what was posted to it before: those
  // answers among them, and any turn it had begun. Ending the process while
  // a loop is inside a socket call is not clean everywhere either (under
  // Wine it could end with a kill instead of the exit status).
  for (auto& loop : state.loops) {
    asio::post(loop->io, [&io = loop->io] { io.stop(); });
  }
  const bool returned = state.stop_watch.WaitUntil(
      last, [&] { return state.loops_returned.load() == state.loops.size(); });
  if (!returned) {
    for (auto& loop : state.loops) loop->io.stop();
  }
}

}  // namespace vintrale::http
