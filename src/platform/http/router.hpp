// Request targets and the route table.
//
// The router knows exact paths and one catch-all root "/". It never answers
// 404 or 405 itself: every request with a path reaches a handler. Paths are
// compared segment by segment after percent-decoding each segment, so
// "/fl%61sh/add" reaches "/flash/add" while "/flash%2Fadd" (one segment)
// falls to the root.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/exchange.hpp"

namespace vintrale::http {

// The path and query of a request target, still percent-encoded.
struct Target {
  std::string_view path;   // may be empty (absolute form without a path)
  std::string_view query;  // without the '?'
};

// Splits an origin-form ("/p?q") or absolute-form ("http://host/p?q") target.
// Returns nothing for a target that is neither, or whose path holds a
// malformed percent escape: the request is malformed.
std::optional<Target> SplitTarget(std::string_view target);

// The canonical form of a percent-encoded path: "/" for an empty path, a
// leading slash added, runs of slashes collapsed, "." removed, ".." removing
// itself and the segment before it (never above the root), a trailing slash
// kept. CleanPath(CleanPath(p)) == CleanPath(p).
std::string CleanPath(std::string_view path);

// True when CleanPath(path) == path, without building it.
bool IsCleanPath(std::string_view path);

// Where a request whose cleaned path differs from the received one is sent:
// the cleaned path, bytes from 0x80 up hex-escaped, then "?" and the query
// when the query is not empty.
std::string RedirectLocation(std::string_view cleaned_path, std::string_view query);

class Router {
 public:
  // Binds `pattern`, an exact path such as "/flash/add", or "/" for every
  // path that no other pattern takes. Bound once, before serving.
  void Handle(std::string_view pattern, Handler handler);

  // The handler for a percent-encoded path (the root's for an empty one).
  [[nodiscard]] Handler Match(std::string_view escaped_path) const;

 private:
  struct Route {
    std::vector<std::string> segments;  // decoded, compared byte for byte
    Handler handler;
  };
  std::vector<Route> routes_;
  Handler root_ = nullptr;
};

}  // namespace vintrale::http
