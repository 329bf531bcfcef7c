#include "platform/http/protocol/media_type.hpp"

#include <cstddef>
#include <string>
#include <unordered_set>
#include <utility>

#include "platform/text/ascii.hpp"
#include "platform/unicode/white_space.hpp"

namespace vintrale::http {
namespace {

constexpr std::string_view kFormMediaType = "application/x-www-form-urlencoded";

// The "tspecials" of MIME (RFC 2045): characters that may not appear in a
// token, besides controls, space and anything beyond ASCII. Unlike HTTP's
// tokens (RFC 9110), MIME's may hold '{' and '}'.
constexpr std::string_view kTSpecials = "()<>@,;:\\\"/[]?=";

constexpr bool isTSpecial(char c) { return kTSpecials.find(c) != std::string_view::npos; }

constexpr bool isMIMETokenChar(char c) {
  auto b = static_cast<unsigned char>(c);
  return b > 0x20 && b < 0x7F && !isTSpecial(c);
}

// Length of the run of token characters at the start of `s`.
std::size_t tokenSize(std::string_view s) {
  std::size_t n = 0;
  while (n < s.size() && isMIMETokenChar(s[n])) ++n;
  return n;
}

// Length of the quoted string at the start of `s` (which starts with '"'),
// both quotes included; 0 when it has no closing quote or holds a CR or LF.
// A backslash escapes only a tspecial; before anything else it is
// an ordinary character.
std::size_t quotedStringSize(std::string_view s) {
  for (std::size_t i = 1; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"') return i + 1;
    if (c == '\\' && i + 1 < s.size() && isTSpecial(s[i + 1])) {
      ++i;
    } else if (c == '\r' || c == '\n') {
      return 0;
    }
  }
  return 0;
}

struct Parameter {
  std::string name;  // lower-cased
  std::string_view rest;
};

// Reads one "; name=value" (white space allowed around each part) from the
// start of `s`. The value is a token or a quoted string; it is only
// stepped over, since no caller needs it. std::nullopt when `s` does not
// start with a well-formed parameter.
std::optional<Parameter> consumeParameter(std::string_view s) {
  s = platform::TrimLeadingWhiteSpace(s);
  if (!s.starts_with(';')) return std::nullopt;
  s = platform::TrimLeadingWhiteSpace(s.substr(1));
  std::size_t name_size = tokenSize(s);
  if (name_size == 0) return std::nullopt;
  Parameter parameter;
  parameter.name.reserve(name_size);
  for (char c : s.substr(0, name_size)) parameter.name.push_back(platform::LowerASCII(c));
  s = platform::TrimLeadingWhiteSpace(s.substr(name_size));
  if (!s.starts_with('=')) return std::nullopt;
  s = platform::TrimLeadingWhiteSpace(s.substr(1));
  // An empty quoted string ("") is a value; an empty token is not.
  std::size_t value_size = s.starts_with('"') ? quotedStringSize(s) : tokenSize(s);
  if (value_size == 0) return std::nullopt;
  parameter.rest = s.substr(value_size);
  return parameter;
}

// True when a parameter name of `parameters` (the text from the first ';'
// after the media type on) comes twice, names compared after ASCII
// lower-casing and whatever the values. The walk stops at the first
// malformed parameter, and names after it are never seen. A lone trailing
// ';' also ends the walk that way; telling it apart from other malformed
// parameters does not matter here, since the media type stands in both
// cases.
bool hasDuplicateParameter(std::string_view parameters) {
  std::unordered_set<std::string> names;
  while (true) {
    parameters = platform::TrimLeadingWhiteSpace(parameters);
    if (parameters.empty()) return false;
    std::optional<Parameter> parameter = consumeParameter(parameters);
    if (!parameter) return false;
    if (!names.insert(std::move(parameter->name)).second) return true;
    parameters = parameter->rest;
  }
}

}  // namespace

bool isFormURLEncoded(std::optional<std::string_view> content_type) {
  // An absent or empty value stands for application/octet-stream.
  if (!content_type || content_type->empty()) return false;
  std::string_view value = *content_type;
  // What browsers send: the bare type, in lower case, which needs no
  // trimming and no folding.
  if (value == kFormMediaType) return true;
  std::size_t semicolon = value.find(';');
  std::string_view media_type = platform::TrimWhiteSpace(value.substr(0, semicolon));
  // The form type is itself a well-formed type "/" subtype, so a media type
  // equal to it needs no further check of its syntax.
  if (!platform::EqualsIgnoringASCIICase(media_type, kFormMediaType)) return false;
  if (semicolon == std::string_view::npos) return true;
  return !hasDuplicateParameter(value.substr(semicolon));
}

}  // namespace vintrale::http
