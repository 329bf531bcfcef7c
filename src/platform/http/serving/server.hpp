// The HTTP/1.x server on one TCP port of every local address.
//
// Plain HTTP with persistent connections; no time limits and no cap on the
// number of connections. An event loop runs for every two processors the
// process may use (at least one, up to config::kMaxLoops), each on a
// thread of its own; one listening socket deals the connections to them in
// turn, and each connection is served by its loop to its end. The loops
// share one memory budget; handlers of long bodies run on one pool of a
// thread per processor. A connection costs a socket and, while a request is
// in progress, its buffers, never a thread.
//
// Typical use: bind the routes on router(), call Serve() on a thread of its
// own (it returns only if listening fails), and call Shutdown() from another
// thread to stop.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include "platform/http/serving/router.hpp"

namespace vintrale::http {

class Server {
 public:
  // As many loops as the processors call for (see above).
  explicit Server(unsigned short port);
  // `loop_count` loops (at least one), whatever the processors: for tests
  // of the road between loops on any machine.
  Server(unsigned short port, unsigned loop_count);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Bind routes here before Serve(); read-only afterwards.
  Router& router();

  // Listens on the port (one dual-stack socket where the system allows,
  // else IPv4), starts the loops and serves until the process ends, running
  // the first loop on the calling thread. Returns only when
  // listening fails, with a text such as
  // "listen tcp :9666: bind: Address already in use".
  std::expected<void, std::string> Serve();

  // Graceful stop: closes the listener, stops keeping connections alive and
  // closes idle connections on every loop, checking at 1 ms and doubling intervals up to
  // 500 ms, until no request is in progress or `deadline` has passed. Safe
  // to call from any thread, once; returns without ending anything else.
  void Shutdown(std::chrono::steady_clock::time_point deadline);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vintrale::http
