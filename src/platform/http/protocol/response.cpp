/*
 * Turns a filled ResponseWriter into one run of bytes, head and body together, appended to the
 * caller's string. The answers made here take the same path as a handler's: writeRedirect only
 * fills the writer it is given and leaves serializing to others, while layerErrorResponse fills
 * one of its own and serializes it at once. The body must be complete before serializing, since
 * its size and first bytes decide headers that precede it.
 */
#include "platform/http/protocol/response.hpp"

#include <algorithm>
#include <charconv>
#include <vector>

#include "platform/http/protocol/http_date.hpp"

namespace vintrale::http {
namespace {

// Control bytes other than tab, line feed, form feed, carriage return and escape (0x1B). Bytes
// from 0x7F up count as text, so UTF-8 passes.
bool isBinaryDataByte(unsigned char c) {
  return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

void appendNumber(std::string& out, std::size_t n) {
  // A 64-bit size has at most 20 digits, so the conversion cannot run out of room and its error
  // code is ignored.
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, n);
  (void)ec;
  out.append(digits, end);
}

void appendHeader(std::string& out, std::string_view name, std::string_view value) {
  out.append(name);
  out.append(": ");
  out.append(value);
  out.append("\r\n");
}

// Quotes are escaped too, because the result is placed inside a double-quoted attribute.
std::string htmlEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::string_view sniffContentType(std::string_view body) {
  // A shorter body is taken whole; an empty one has no binary byte and so counts as text.
  std::string_view head = body.substr(0, 512);
  bool binary = std::any_of(head.begin(), head.end(),
                            [](char c) { return isBinaryDataByte(static_cast<unsigned char>(c)); });
  return binary ? "application/octet-stream" : "text/plain; charset=utf-8";
}

void serializeResponse(const ResponseWriter& response, const WireOptions& options,
                       std::string& out) {
  const Status status = response.status();
  out.append(options.http10 ? "HTTP/1.0 " : "HTTP/1.1 ");
  appendNumber(out, statusCode(status));
  out.push_back(' ');
  out.append(reasonPhrase(status));
  out.append("\r\n");

  const auto& headers = response.headers();
  if (headers.size() == 1) {
    appendHeader(out, headers[0].first, headers[0].second);
  } else if (!headers.empty()) {
    // Pointers are sorted, not the headers: the response is const, and no string is copied.
    std::vector<const ResponseWriter::Header*> sorted;
    sorted.reserve(headers.size());
    for (const auto& h : headers) sorted.push_back(&h);
    std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->first < b->first; });
    for (const auto* h : sorted) appendHeader(out, h->first, h->second);
  }

  const std::string& body = response.body();
  appendHeader(out, "Date", currentIMFFixdate());
  // An empty GET answer still says "Content-Length: 0", which tells a client on a kept connection
  // where it ends. For HEAD, a zero would misstate a body the handler merely left out.
  if (!options.head_request || !body.empty()) {
    out.append("Content-Length: ");
    appendNumber(out, body.size());
    out.append("\r\n");
  }
  // Also done for HEAD: the body is inspected though it is not sent.
  if (!body.empty() && response.FindHeader("Content-Type") == nullptr) {
    appendHeader(out, "Content-Type", sniffContentType(body));
  }
  if (options.connection == ConnectionHeader::kClose) {
    out.append("Connection: close\r\n");
  } else if (options.connection == ConnectionHeader::kKeepAlive) {
    out.append("Connection: keep-alive\r\n");
  }
  out.append("\r\n");
  if (!options.head_request) out.append(body);
}

void writeRedirect(ResponseWriter& response, std::string_view method, std::string_view location) {
  const bool is_get = method == "GET";
  if (is_get || method == "HEAD") response.SetHeader("Content-Type", "text/html; charset=utf-8");
  response.SetHeader("Location", location);
  response.WriteHeader(Status::kMovedPermanently);
  if (is_get) {
    response.Write("<a href=\"" + htmlEscape(location) + "\">Moved Permanently</a>.\n\n");
  }
}

std::string layerErrorResponse(Status status) {
  ResponseWriter response;
  response.SetHeader("Content-Type", "text/plain; charset=utf-8");
  response.WriteHeader(status);
  response.Write(CodeAndReason(status));
  std::string out;
  // Not a HEAD answer, so the text is sent: for kBadRequest "400 Bad Request", with Content-Length
  // 15.
  serializeResponse(response, {false, false, ConnectionHeader::kClose}, out);
  return out;
}

}  // namespace vintrale::http
