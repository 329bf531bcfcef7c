// Request targets, path cleaning and route matching.
//
// The input is a request target as it might stand in a request line.
// Properties:
//   - cleanPath gives a path that starts with "/", holds no empty, "." or
//     ".." segment, keeps a trailing slash exactly when the input had one
//     (unless it is the root), and is its own cleaning (idempotence);
//   - isCleanPath(p) == (cleanPath(p) == p), for the input and its path;
//   - splitTarget of an origin-form target splits at the first '?', and
//     accepts it exactly when every '%' of the path starts an escape;
//   - redirectLocation carries the cleaned path (bytes from 0x80 escaped)
//     and the query when there is one;
//   - Router::Match picks the route whose segments equal the path's
//     percent-decoded segments, the root for any other path.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "platform/http/protocol/target.hpp"
#include "platform/http/serving/router.hpp"

namespace {

namespace http = vintrale::http;

void Root(http::ResponseWriter&, const http::Request&) {}
void Probe(http::ResponseWriter&, const http::Request&) {}
void Add(http::ResponseWriter&, const http::Request&) {}
void AddCrypted(http::ResponseWriter&, const http::Request&) {}

struct RouteCase {
  const char* pattern;
  http::Handler handler;
  std::vector<std::string> segments;
};
const RouteCase kRoutes[] = {
    {"/jdcheck.js", Probe, {"jdcheck.js"}},
    {"/flash/add", Add, {"flash", "add"}},
    {"/flash/addcrypted2", AddCrypted, {"flash", "addcrypted2"}},
};

const http::Router& TheRouter() {
  static const http::Router router = [] {
    http::Router r;
    r.Handle("/", Root);
    for (const auto& route : kRoutes) r.Handle(route.pattern, route.handler);
    return r;
  }();
  return router;
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The decoded segments of a path, or nothing when an escape is malformed.
std::optional<std::vector<std::string>> DecodedSegments(std::string_view path) {
  std::vector<std::string> out(1);
  for (std::size_t i = 1; i < path.size(); ++i) {
    if (path[i] == '/') {
      out.emplace_back();
    } else if (path[i] == '%') {
      if (i + 2 >= path.size() || Hex(path[i + 1]) < 0 || Hex(path[i + 2]) < 0) {
        return std::nullopt;
      }
      out.back().push_back(static_cast<char>(Hex(path[i + 1]) * 16 + Hex(path[i + 2])));
      i += 2;
    } else {
      out.back().push_back(path[i]);
    }
  }
  return out;
}

void CheckCleaning(std::string_view p) {
  const std::string c = http::cleanPath(p);
  FUZZ_CHECK(c.starts_with('/'));
  FUZZ_CHECK(http::cleanPath(c) == c);
  FUZZ_CHECK(http::isCleanPath(c));
  FUZZ_CHECK(http::isCleanPath(p) == (c == p));
  FUZZ_CHECK(c.find("//") == std::string::npos);
  FUZZ_CHECK(c.find("/./") == std::string::npos && !c.ends_with("/."));
  FUZZ_CHECK(c.find("/../") == std::string::npos && !c.ends_with("/.."));
  if (c != "/") FUZZ_CHECK(c.ends_with('/') == (!p.empty() && p.ends_with('/')));
}

void CheckMatch(std::string_view path) {
  http::Handler expected = Root;
  auto segments = DecodedSegments(path);
  if (!path.starts_with('/') || !segments) return;
  for (const auto& route : kRoutes) {
    if (*segments == route.segments) expected = route.handler;
  }
  FUZZ_CHECK(TheRouter().Match(path).handler == expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view target = fuzz::AsText(data, size);
  CheckCleaning(target);

  const auto parts = http::splitTarget(target);
  if (target.starts_with('/')) {
    const std::size_t q = target.find('?');
    const std::string_view path = target.substr(0, q);
    FUZZ_CHECK(parts.has_value() == DecodedSegments(path).has_value());
    if (parts) {
      FUZZ_CHECK(parts->path == path);
      FUZZ_CHECK(parts->query ==
                 (q == std::string_view::npos ? std::string_view{} : target.substr(q + 1)));
    }
  }
  if (!parts) return 0;

  CheckCleaning(parts->path);
  CheckMatch(parts->path);
  const std::string cleaned = http::cleanPath(parts->path);
  const std::string location = http::redirectLocation(cleaned, parts->query);
  FUZZ_CHECK(location.starts_with('/'));
  for (unsigned char c : location) FUZZ_CHECK(c < 0x80);
  FUZZ_CHECK((location.find('?') != std::string::npos) ==
             (!parts->query.empty() || cleaned.find('?') != std::string::npos));
  return 0;
}
