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
// Typical use: bind the routes on router() and the turns on OnTurnEnd(),
// call Serve() on a thread of its own, and call Shutdown() from another
// thread to stop; Serve() then returns, and the server may be destroyed.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "platform/http/protocol/exchange.hpp"
#include "platform/http/serving/router.hpp"

namespace vintrale::http {

class Server {
 public:
  // As many loops as the processors call for (see above).
  explicit Server(unsigned short port);
  // `loop_count` loops (at least one), whatever the processors: for tests
  // of the road between loops on any machine.
  Server(unsigned short port, unsigned loop_count);
  // Only once Serve() has returned, or was never called.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Bind routes here before Serve(); read-only afterwards.
  Router& router();
  // Before Serve(): what every turn of the handlers is (http::Turn), made by
  // `make` once for each loop, at the start, and once for each handler run
  // on the offload pool. Without it handlers run in no turn.
  void OnTurnEnd(TurnMaker make);
  // Before Serve(): what the stop calls at the point where it stops sending
  // answers, before it ends the loops. It must see to it that nothing more
  // is printed once it returns, waiting no later than its argument for a
  // print in progress to end; the answers that print gives are posted to
  // their loops before it returns, and the loops send them before they end.
  using StopPrinting = std::function<void(std::chrono::steady_clock::time_point)>;
  void OnStopPrinting(StopPrinting stop);

  // Listens on the port (one dual-stack socket where the system allows,
  // else IPv4), starts the loops and serves, running the first loop on the
  // calling thread, until Shutdown() has ended them; it then joins their
  // threads and returns. When listening fails it returns at once, with a
  // text such as "listen tcp :9666: bind: Address already in use".
  std::expected<void, std::string> Serve();

  // Graceful stop. A connection whose request has arrived (its bytes in
  // the socket or already read, or the connection still queued on the
  // listener or on its way to its loop) is in progress like any request
  // being read or answered; one that has sent nothing is idle. Takes what
  // the listener has queued and closes it, closes every idle connection at
  // once (and each connection that goes idle after), stops keeping
  // connections alive, and waits until no request is in progress or
  // `deadline` has passed. Then it stops printing (OnStopPrinting), lets
  // each loop send the answers already given and end, and returns once
  // they have, or config::kStopGrace past the deadline at the latest. Safe
  // to call from any thread, before or during Serve(); a second call
  // returns at once. Returns without ending anything else.
  void Shutdown(std::chrono::steady_clock::time_point deadline);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vintrale::http
