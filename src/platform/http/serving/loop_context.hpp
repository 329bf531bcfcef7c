// Everything one event loop owns, in one place: its io_context, the
// sessions it runs and their spares, the reclaim of freed heap memory, the
// parked reads of its keep-alive connections, its copy of the route table
// and its stop state; and what it shares with the
// other loops of the server: the memory budget and the offload pool. The
// listener and every session get it once, at construction; a request
// reader gets only what it uses (its socket, the budget, the spares).
// Internal to the HTTP layer.
#pragma once

#include <utility>  // before Asio: Boost 1.74 needs it in C++20 and later

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "platform/http/memory/memory_budget.hpp"
#include "platform/http/memory/parked_reads.hpp"
#include "platform/http/memory/reclaim.hpp"
#include "platform/http/memory/spares.hpp"
#include "platform/http/serving/router.hpp"

namespace vintrale::http {

class Session;

// The session list and the spares are touched only from the loop's own
// thread; the stop state and the counts are read from any.
struct LoopContext {
  // The one budget of every loop; it outlives the loop: sessions that its
  // handlers still hold hand their bytes back as the loop goes.
  MemoryBudget& budget;
  // Sockets and timers are used from the loop's own thread alone, so their
  // operations need no locks; work is still posted from other threads. The
  // hint leaves the reactor's state of each socket unlocked: a socket is
  // registered here from this thread too (the listener hands the ones it
  // accepts for this loop over as bare descriptors).
  boost::asio::io_context io{BOOST_ASIO_CONCURRENCY_HINT_UNSAFE_IO};
  Session* sessions = nullptr;  // intrusive list head
  Spares spares{};
  IdleReclaim reclaim{io};
  ParkedReads parked{io};
  // Bound before the loop runs, read-only afterwards.
  Router router{};
  std::atomic<bool> stopping{false};
  std::atomic<int> busy{0};  // sessions with a request in progress
  // Where handlers of bodies of config::kOffloadBodyBytes and up run, off
  // the event loop, one pool for all loops; without it (tests, fuzzing)
  // every handler runs on the loop.
  boost::asio::thread_pool* offload = nullptr;
};

}  // namespace vintrale::http
