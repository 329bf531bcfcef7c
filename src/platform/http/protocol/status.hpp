// The statuses this program answers with, each with its standard reason
// phrase (RFC 9110, section 15). A status is one of these values, never a
// bare number: every status line the program writes carries its phrase,
// and there is no text for a status it does not send.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace vintrale::http {

enum class Status : std::uint16_t {
  kContinue = 100,
  kOK = 200,
  kMovedPermanently = 301,
  kBadRequest = 400,
  kMethodNotAllowed = 405,
  kRequestHeaderFieldsTooLarge = 431,
  kNotImplemented = 501,
  kServiceUnavailable = 503,
  kHTTPVersionNotSupported = 505,
};

// The three digits of the status line.
constexpr std::uint16_t statusCode(Status status) { return static_cast<std::uint16_t>(status); }

// The reason phrase ("OK", "Bad Request", ...). A value added above
// without a phrase here does not compile (-Wswitch, warnings as errors).
constexpr std::string_view reasonPhrase(Status status) {
  switch (status) {
    case Status::kContinue:
      return "Continue";
    case Status::kOK:
      return "OK";
    case Status::kMovedPermanently:
      return "Moved Permanently";
    case Status::kBadRequest:
      return "Bad Request";
    case Status::kMethodNotAllowed:
      return "Method Not Allowed";
    case Status::kRequestHeaderFieldsTooLarge:
      return "Request Header Fields Too Large";
    case Status::kNotImplemented:
      return "Not Implemented";
    case Status::kServiceUnavailable:
      return "Service Unavailable";
    case Status::kHTTPVersionNotSupported:
      return "HTTP Version Not Supported";
  }
  std::unreachable();  // only the values above are ever made
}

// "<code> <reason phrase>", as in "503 Service Unavailable": the status
// line after its version, and the text of the plain error answers.
inline std::string CodeAndReason(Status status) {
  std::string text = std::to_string(statusCode(status));
  text.push_back(' ');
  text.append(reasonPhrase(status));
  return text;
}

}  // namespace vintrale::http
