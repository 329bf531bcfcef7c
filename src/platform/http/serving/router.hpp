// The route table, and the one decision of where a request goes.
//
// The router knows exact paths and one catch-all root "/". It never answers
// 404 or 405 itself: every request with a path reaches a handler. Paths are
// compared segment by segment after percent-decoding each segment, so
// "/fl%61sh/add" reaches "/flash/add" while "/flash%2Fadd" (one segment)
// falls to the root.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/protocol/exchange.hpp"

namespace vintrale::http {

// Any method's answer may depend on the body.
inline constexpr std::string_view kAnyMethod = "*";

// What a route runs, and what its request holds in memory while it runs:
// the body and what the handler makes of it, in bytes per byte of body
// (1: the body alone). The reader charges the memory budget that much once
// the body is whole. `reads_body_for` is the one method whose answer reads
// the body (kAnyMethod: every method's may; empty: none's); the others are
// answered as soon as the head is in.
struct Route {
  Handler handler = nullptr;
  std::uint8_t held_per_body_byte = 1;
  std::string_view reads_body_for = kAnyMethod;
};

class Router {
 public:
  // Binds `pattern`, an exact path such as "/flash/add", or "/" for every
  // path that no other pattern takes. Bound once, before serving.
  void Handle(std::string_view pattern, Route route);
  void Handle(std::string_view pattern, Handler handler) { Handle(pattern, Route{handler}); }

  // The route for a percent-encoded path (the root's for an empty one).
  [[nodiscard]] Route Match(std::string_view escaped_path) const;

 private:
  struct Bound {
    std::vector<std::string> segments;  // decoded, compared byte for byte
    Route route;
  };
  std::vector<Bound> routes_;
  Route root_;
};

// Where a request goes, decided once its head is in.
struct RoutePlan {
  enum Kind : std::uint8_t {
    kHandler,      // `handler` answers
    kRedirect,     // 301 to `location`: the path was not clean
    kEmptyAnswer,  // `status` with no body, from the layer ("*" targets)
    kMalformed,    // the target is neither form: the layer's 400, at once
  };
  Kind kind = kHandler;
  Route route;  // the handler, for kHandler; what any plan's body costs
  std::string location;
  Status status = Status::kOK;  // for kEmptyAnswer and kMalformed
  // The answer ends the connection (the body may be left unread).
  bool must_close = false;
};

// The plan for `method` and `target` as received: "*" is answered by the
// layer (OPTIONS 200, any other 400 that closes); CONNECT to an authority
// goes to the root; a path that is not clean is redirected (except for
// CONNECT); every other path goes to its handler.
RoutePlan planRoute(std::string_view method, std::string_view target, const Router& router);

// The plan's answer to `method` does not depend on the body: a redirect,
// the layer's own answer, or a route that reads no body for that method.
bool answersWithoutBody(const RoutePlan& plan, std::string_view method);

}  // namespace vintrale::http
