/*
 * Turns a filled ResponseWriter into the bytes of an HTTP/1 response, appended to the caller's
 * string. SerializeResponse writes the status line, then the writer's own headers, then those it
 * derives itself (date, length, a sniffed type, connection), and last the body. WriteRedirect only
 * fills in a response, which still has to be serialized, while LayerErrorResponse goes the whole
 * way and returns finished bytes. The functions keep no state between calls.
 */
#include "platform/http/response.hpp"

#include <algorithm>
#include <charconv>
#include <vector>

#include "platform/http/http_date.hpp"

namespace vintrale::http {
namespace {

struct StatusEntry {
  int status;
  std::string_view text;
};

constexpr StatusEntry kStatusTexts[] = {
    {100, "Continue"},
    {200, "OK"},
    {301, "Moved Permanently"},
    {400, "Bad Request"},
    {405, "Method Not Allowed"},
    {413, "Request Entity Too Large"},
    {431, "Request Header Fields Too Large"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {505, "HTTP Version Not Supported"},
};

// Control bytes that plain text does not use. Tab, LF, FF, CR and ESC (0x1B) pass, and so does
// everything from 0x20 up, so UTF-8 text is not taken for binary.
bool isBinaryDataByte(unsigned char c) {
  return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

void appendNumber(std::string& out, std::size_t n) {
  // A 64-bit number has at most 20 digits, so the conversion cannot run out of room and its error
  // code can be ignored.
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

std::string_view StatusText(int status) {
  for (const auto& entry : kStatusTexts) {
    if (entry.status == status) return entry.text;
  }
  // A status outside the table still gets a reason phrase: 404 goes out as "HTTP/1.1 404 status
  // code".
  return "status code";
}

std::string_view SniffContentType(std::string_view body) {
  std::string_view head = body.substr(0, 512);
  bool binary = std::any_of(head.begin(), head.end(),
                            [](char c) { return isBinaryDataByte(static_cast<unsigned char>(c)); });
  return binary ? "application/octet-stream" : "text/plain; charset=utf-8";
}

void SerializeResponse(const ResponseWriter& response, const WireOptions& options,
                       std::string& out) {
  const int status = response.status();
  out.append(options.http10 ? "HTTP/1.0 " : "HTTP/1.1 ");
  appendNumber(out, static_cast<std::size_t>(status));
  out.push_back(' ');
  out.append(StatusText(status));
  out.append("\r\n");

  const auto& headers = response.headers();
  if (headers.size() == 1) {
    appendHeader(out, headers[0].first, headers[0].second);
  } else if (!headers.empty()) {
    // Sorts pointers, so the strings are not copied and the response, which is const here, keeps
    // its own order.
    std::vector<const ResponseWriter::Header*> sorted;
    sorted.reserve(headers.size());
    for (const auto& h : headers) sorted.push_back(&h);
    std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->first < b->first; });
    for (const auto* h : sorted) appendHeader(out, h->first, h->second);
  }

  const std::string& body = response.body();
  appendHeader(out, "Date", IMFFixdateNow());
  // A HEAD response without a body leaves the length out, as a 0 would describe the GET response
  // as empty. With a body, its size is announced although the body is not sent.
  if (!options.head_request || !body.empty()) {
    out.append("Content-Length: ");
    appendNumber(out, body.size());
    out.append("\r\n");
  }
  if (!body.empty() && response.FindHeader("Content-Type") == nullptr) {
    appendHeader(out, "Content-Type", SniffContentType(body));
  }
  if (options.connection == ConnectionHeader::kClose) {
    out.append("Connection: close\r\n");
  } else if (options.connection == ConnectionHeader::kKeepAlive) {
    out.append("Connection: keep-alive\r\n");
  }
  out.append("\r\n");
  if (!options.head_request) out.append(body);
}

void WriteRedirect(ResponseWriter& response, std::string_view method, std::string_view location) {
  const bool is_get = method == "GET";
  if (is_get || method == "HEAD") response.SetHeader("Content-Type", "text/html; charset=utf-8");
  response.SetHeader("Location", location);
  response.WriteHeader(301);
  if (is_get) {
    // The header carries the location as given, the HTML its escaped form: "/a?x=1&y=2" becomes
    // "/a?x=1&amp;y=2" in the link.
    response.Write("<a href=\"" + htmlEscape(location) + "\">Moved Permanently</a>.\n\n");
  }
}

std::string LayerErrorResponse(int status) {
  ResponseWriter response;
  response.SetHeader("Content-Type", "text/plain; charset=utf-8");
  response.WriteHeader(status);
  std::string text = std::to_string(status);
  text.push_back(' ');
  text.append(StatusText(status));
  response.Write(text);
  std::string out;
  SerializeResponse(response, {false, false, ConnectionHeader::kClose}, out);
  return out;
}

}  // namespace vintrale::http
