// Everything one event loop owns, in one place: its io_context, the
// sessions it runs and their spares, the reclaim of freed heap memory, the
// parked reads of its keep-alive connections, its turn, its copy of the
// route table and its stop state; and what it shares with the other loops
// of the server: the memory budget, the offload pool and what the stop
// waits on. The listener and every session get it once, at construction; a
// request reader gets only what it uses (its socket, the budget, the
// spares, the parked reads). Internal to the HTTP layer.
#pragma once

#include <utility>  // before Asio: Boost 1.74 needs it in C++20 and later

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "platform/http/memory/memory_budget.hpp"
#include "platform/http/memory/parked_reads.hpp"
#include "platform/http/memory/reclaim.hpp"
#include "platform/http/memory/spares.hpp"
#include "platform/http/serving/loop_turn.hpp"
#include "platform/http/serving/router.hpp"

namespace vintrale::http {

class Session;

// Where handlers of long bodies run, off the event loops: the server's pool
// of threads, or a test's queue that it runs when it likes. Any thread.
class Offload {
 public:
  using Task = std::function<void()>;
  virtual void Run(Task task) = 0;

 protected:
  ~Offload() = default;
};

// What the graceful stop waits on: the loops tell it whenever what it
// waits for may have come (a request ended while stopping, a round of
// closing ran, a loop returned). Any thread.
class StopWatch {
 public:
  void Notify() {
    { std::lock_guard<std::mutex> hold(mutex_); }
    changed_.notify_all();
  }
  // Waits until `done()` holds or `deadline` has passed; `done` is checked
  // under the watch's lock, so no notification between it and the wait is
  // lost. Returns `done()`.
  bool WaitUntil(std::chrono::steady_clock::time_point deadline,
                 const std::function<bool()>& done) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_until(lock, deadline, done);
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
};

struct LoopContext {
  // ---- Constant after start: set before the loop runs, read-only after.
  // The one budget of every loop (its own lock); it outlives the loop:
  // sessions that its handlers still hold hand their bytes back as the loop
  // goes.
  MemoryBudget& budget;
  Router router{};
  // Where handlers of bodies of config::kOffloadBodyBytes and up run, one
  // pool for all loops; without it (tests, fuzzing) every handler runs on
  // the loop.
  Offload* offload = nullptr;
  // Told as requests end while stopping; null where no stop waits.
  StopWatch* stop_watch = nullptr;

  // ---- Any thread. Work is posted to the loop from any thread; its
  // sockets and timers are used from its own thread alone, so their
  // operations need no locks. The hint leaves the reactor's state of each
  // socket unlocked: a socket is registered here from this thread too (the
  // listener hands the ones it accepts for this loop over as bare
  // descriptors).
  boost::asio::io_context io{BOOST_ASIO_CONCURRENCY_HINT_UNSAFE_IO};
  // Written by the stop's thread, read by the loop's.
  std::atomic<bool> stopping{false};
  // Sessions with a request in progress, and connections on their way to
  // becoming sessions here (accepted, posted to this loop): written by the
  // loop's thread and the listener's, read by the stop's.
  std::atomic<int> busy{0};

  // ---- This loop's thread only (the turn's maker aside: loop_turn.hpp).
  Session* sessions = nullptr;  // intrusive list head
  Spares spares{};
  IdleReclaim reclaim{io};
  ParkedReads parked{io};
  LoopTurn turn{io};
};

}  // namespace vintrale::http
