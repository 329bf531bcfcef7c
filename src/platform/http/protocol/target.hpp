// The request target's grammar: its path and query, the clean form of a
// path, and where a request with an unclean path is sent.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vintrale::http {

// The path and query of a request target, still percent-encoded.
struct Target {
  std::string_view path;   // may be empty (absolute form without a path)
  std::string_view query;  // without the '?'
};

// Splits an origin-form ("/p?q") or absolute-form ("http://host/p?q") target.
// Returns nothing for a target that is neither, or whose path holds a
// malformed percent escape: the request is malformed.
std::optional<Target> splitTarget(std::string_view target);

// The canonical form of a percent-encoded path: "/" for an empty path, a
// leading slash added, runs of slashes collapsed, "." removed, ".." removing
// itself and the segment before it (never above the root), a trailing slash
// kept. cleanPath(cleanPath(p)) == cleanPath(p).
std::string cleanPath(std::string_view path);

// True when cleanPath(path) == path, without building it.
bool isCleanPath(std::string_view path);

// Where a request whose cleaned path differs from the received one is sent:
// the cleaned path, bytes from 0x80 up hex-escaped, then "?" and the query
// when the query is not empty.
std::string redirectLocation(std::string_view cleaned_path, std::string_view query);

}  // namespace vintrale::http
