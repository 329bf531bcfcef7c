/*
 * Matches a request's path against registered patterns and decides, before any handler runs,
 * whether the request gets a route, a redirect, an empty answer or a rejection. Patterns are split
 * at slashes and decoded once on registration; request paths stay escaped and are compared segment
 * by segment. planRoute handles the special target forms first, then consults the router, and
 * answersWithoutBody reads the resulting plan.
 */
#include "platform/http/serving/router.hpp"

#include "platform/http/protocol/target.hpp"
#include "platform/text/uri.hpp"

namespace vintrale::http {
namespace {

// Compares a raw segment with a decoded one without allocating.
bool segmentEquals(std::string_view raw, std::string_view decoded) {
  // `j` counts decoded bytes while `i` skips a whole escape: "a%62" against "ab" ends with i = 4,
  // j = 2, a match.
  std::size_t j = 0;
  for (std::size_t i = 0; i < raw.size(); ++i, ++j) {
    char c = raw[i];
    if (platform::IsEscapeAt(raw, i)) {
      c = platform::EscapedByte(raw, i);
      i += 2;
    }
    if (j >= decoded.size() || decoded[j] != c) return false;
  }
  return j == decoded.size();
}

// Always yields at least one segment, and a trailing slash adds an empty one: "/a/" gives "a" and
// "".
std::vector<std::string_view> splitSegments(std::string_view path) {
  std::vector<std::string_view> out;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (true) {
    auto slash = path.find('/');
    out.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

}  // namespace

void Router::Handle(std::string_view pattern, Route route) {
  if (pattern == "/") {
    root_ = route;
    return;
  }
  Bound bound{{}, route};
  for (auto segment : splitSegments(pattern))
    bound.segments.push_back(platform::PercentDecoded(segment));
  routes_.push_back(std::move(bound));
}

// Routes are tried in registration order and the first match wins. Splitting precedes decoding, so
// "%2F" stays inside its segment.
Route Router::Match(std::string_view escaped_path) const {
  if (escaped_path.empty() || escaped_path.front() != '/') return root_;
  std::string_view rest = escaped_path.substr(1);
  for (const auto& route : routes_) {
    std::string_view p = rest;
    bool matched = true;
    for (std::size_t s = 0; s < route.segments.size() && matched; ++s) {
      auto slash = p.find('/');
      bool last = s + 1 == route.segments.size();
      // The last segment must end the path; the others must be followed by '/'.
      if (last != (slash == std::string_view::npos)) {
        matched = false;
        break;
      }
      matched = segmentEquals(p.substr(0, slash), route.segments[s]);
      // A slash was found here, or the check above would have left the loop.
      if (!last) p.remove_prefix(slash + 1);
    }
    if (matched) return route.route;
  }
  return root_;
}

RoutePlan planRoute(std::string_view method, std::string_view target, const Router& router) {
  RoutePlan plan;
  if (target == "*") {
    plan.kind = RoutePlan::kEmptyAnswer;
    plan.status = method == "OPTIONS" ? Status::kOK : Status::kBadRequest;
    plan.must_close = plan.status != Status::kOK;
    return plan;
  }
  if (method == "CONNECT" && !target.starts_with('/')) {
    plan.route = router.Match({});  // authority form: no path to clean
    return plan;
  }
  const auto parts = splitTarget(target);
  if (!parts) {
    plan.kind = RoutePlan::kMalformed;
    plan.status = Status::kBadRequest;
    plan.must_close = true;
    return plan;
  }
  // CONNECT is exempt from the redirect and matched on its path as sent.
  if (method != "CONNECT" && !isCleanPath(parts->path)) {
    plan.kind = RoutePlan::kRedirect;
    plan.location = redirectLocation(cleanPath(parts->path), parts->query);
    return plan;
  }
  plan.route = router.Match(parts->path);
  return plan;
}

// With `reads_body_for` "POST", a GET yields true and a POST false.
bool answersWithoutBody(const RoutePlan& plan, std::string_view method) {
  switch (plan.kind) {
    case RoutePlan::kHandler:
      return plan.route.reads_body_for != kAnyMethod && plan.route.reads_body_for != method;
    case RoutePlan::kRedirect:
    case RoutePlan::kEmptyAnswer:
    case RoutePlan::kMalformed:
      return true;
  }
  return false;
}

}  // namespace vintrale::http
