#include "platform/http/protocol/target.hpp"

#include "platform/text/uri.hpp"

namespace vintrale::http {
namespace {

// Length of the "scheme:" prefix of an absolute target, or 0 without one.
std::size_t schemePrefixLength(std::string_view target) {
  for (std::size_t i = 0; i < target.size(); ++i) {
    if (target[i] == ':') return i == 0 ? 0 : i + 1;
    if (!platform::IsSchemeChar(target[i], i == 0)) return 0;
  }
  return 0;
}

}  // namespace

std::optional<Target> splitTarget(std::string_view target) {
  std::string_view rest = target;
  if (rest.empty() || rest.front() != '/') {
    std::size_t scheme = schemePrefixLength(rest);
    if (scheme == 0) return std::nullopt;
    rest.remove_prefix(scheme);
    if (rest.starts_with("//")) {
      rest.remove_prefix(2);
      auto end = rest.find_first_of("/?");
      std::string_view authority = rest.substr(0, end);
      if (!platform::EscapesWellFormed(authority)) return std::nullopt;
      rest.remove_prefix(authority.size());
    } else if (!rest.starts_with("/")) {
      // An opaque absolute target ("http:x") carries no path.
      auto q = rest.find('?');
      return Target{{}, q == std::string_view::npos ? std::string_view{} : rest.substr(q + 1)};
    }
  }
  Target out;
  // A lone trailing '?' means an empty query.
  auto q = rest.find('?');
  out.path = rest.substr(0, q);
  if (q != std::string_view::npos) out.query = rest.substr(q + 1);
  if (!platform::EscapesWellFormed(out.path)) return std::nullopt;
  return out;
}

std::string cleanPath(std::string_view path) {
  std::string out = "/";
  bool trailing_slash = !path.empty() && path.back() == '/';
  // `out` always starts with '/', and segments are appended as "seg/"
  // pieces; the final slash is trimmed at the end unless wanted.
  std::size_t i = 0;
  while (i < path.size()) {
    if (path[i] == '/') {
      ++i;
      continue;
    }
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view segment = path.substr(i, end - i);
    i = end;
    if (segment == ".") continue;
    if (segment == "..") {
      if (out.size() > 1) {
        out.pop_back();  // the slash after the last segment
        out.resize(out.rfind('/') + 1);
      }
      continue;
    }
    out.append(segment);
    out.push_back('/');
  }
  if (out.size() > 1 && !trailing_slash) out.pop_back();
  return out;
}

bool isCleanPath(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  std::string_view rest = path.substr(1);
  while (true) {
    auto slash = rest.find('/');
    std::string_view segment = rest.substr(0, slash);
    if (segment == "." || segment == "..") return false;
    if (slash == std::string_view::npos) return true;  // the last may be empty
    if (segment.empty()) return false;
    rest.remove_prefix(slash + 1);
  }
}

std::string redirectLocation(std::string_view cleaned_path, std::string_view query) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(cleaned_path.size() + query.size() + 1);
  auto append_escaped = [&](std::string_view s) {
    for (unsigned char c : s) {
      if (c >= 0x80) {
        out.push_back('%');
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
      } else {
        out.push_back(static_cast<char>(c));
      }
    }
  };
  append_escaped(cleaned_path);
  if (!query.empty()) {
    out.push_back('?');
    append_escaped(query);
  }
  return out;
}

}  // namespace vintrale::http
