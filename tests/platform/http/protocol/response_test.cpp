// Answers on the wire: the status line, the handler's headers and the
// layer's own (Date, Content-Length, a detected Content-Type, Connection),
// the body and its absence for HEAD; the redirect and the layer's error
// answers.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

#include "http_answer.hpp"
#include "platform/http/protocol/response.hpp"

namespace vintrale::http {
namespace {

using namespace std::string_literals;

// The answer with its Date value replaced by "<date>" once it is seen to
// be an IMF-fixdate; "(no Date)" or "(bad Date: ...)" otherwise.
std::string withDateMasked(std::string wire) {
  // The line end in front ties the match to the start of a header line, so the same letters inside
  // a value do not count.
  const std::size_t at = wire.find("\r\nDate: ");
  if (at == std::string::npos) return "(no Date) " + wire;
  // The searched text is 8 characters long: 2 for the line end and 6 for the name, colon and
  // space.
  const std::size_t value = at + 8;
  const std::size_t end = wire.find("\r\n", value);
  const std::string date = wire.substr(value, end - value);
  // A missing or malformed date is put in front of the whole answer, so the caller's comparison
  // fails and its message shows why.
  if (!http_answer::IsIMFFixdate(date)) return "(bad Date: " + date + ") " + wire;
  return wire.replace(value, end - value, "<date>");
}

// Serializes into a string that already holds text, to prove that the answer is appended and does
// not overwrite it. The 5 characters of that prefix are cut off again before the date is masked.
std::string serialized(const ResponseWriter& response, WireOptions options) {
  std::string out = "kept:";  // what `out` held stays in front
  serializeResponse(response, options, out);
  EXPECT_TRUE(out.starts_with("kept:"));
  return withDateMasked(out.substr(5));
}

// Each row plays a handler on a new writer and compares the complete answer, so the order of the
// headers counts too: first the handler's, sorted, then Date, Content-Length, a detected
// Content-Type and Connection.
TEST(Response, Serialized) {
  struct Case {
    std::string name;
    std::function<void(ResponseWriter&)> answer;
    WireOptions options;
    std::string wire;
  };
  // The control byte is at index 512, the first position past the 512 bytes that are looked at, so
  // the body of 513 bytes still counts as text. A lambda below holds this string by reference, so
  // it has to outlive the table.
  const std::string binary_late = std::string(512, 'a') + '\x01';
  // Content-Length counts the bytes as sent: the redirect's link is escaped in the body, which
  // makes 73 bytes, while Location carries the same target unescaped. HEAD without a written body
  // gets no length at all, where GET gets 0, since the length a GET would have had is not known.
  const Case cases[] = {
      {"a body alone: 200, its length and a detected text type",
       [](ResponseWriter& w) { w.Write("Vintrale\n"); },
       {},
       "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Length: 9\r\n"
       "Content-Type: text/plain; charset=utf-8\r\n\r\nVintrale\n"},
      {"the handler's headers, sorted by name, before the layer's; its type kept",
       [](ResponseWriter& w) {
         // Set in the reverse of their sorted order, so the expected text shows that the output
         // does not follow the order of the calls.
         w.SetHeader("X-Content-Type-Options", "nosniff");
         w.SetHeader("Content-Type", "text/plain; charset=utf-8");
         w.WriteHeader(Status::kMethodNotAllowed);
         w.Write("405 Method Not Allowed\n");
       },
       {},
       "HTTP/1.1 405 Method Not Allowed\r\nContent-Type: text/plain; charset=utf-8\r\n"
       "X-Content-Type-Options: nosniff\r\nDate: <date>\r\nContent-Length: 23\r\n\r\n"
       "405 Method Not Allowed\n"},
      {"a header set twice, in another case, keeps its first name and its last value",
       [](ResponseWriter& w) {
         // Names are matched without regard to case. The lower-case name also counts as a type
         // given by the handler, so no second, detected one is added.
         w.SetHeader("content-type", "text/html");
         w.SetHeader("Content-Type", "text/javascript");
         w.Write("x");
       },
       {},
       "HTTP/1.1 200 OK\r\ncontent-type: text/javascript\r\nDate: <date>\r\n"
       "Content-Length: 1\r\n\r\nx"},
      {"the first status set wins",
       [](ResponseWriter& w) {
         // The later call is ignored without an error, so code that runs after a failure was
         // answered cannot turn it into a success.
         w.WriteHeader(Status::kBadRequest);
         w.WriteHeader(Status::kOK);
       },
       {},
       "HTTP/1.1 400 Bad Request\r\nDate: <date>\r\nContent-Length: 0\r\n\r\n"},
      {"no body: length 0 and no type",
       [](ResponseWriter& w) { w.WriteHeader(Status::kOK); },
       {},
       "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Length: 0\r\n\r\n"},
      {"a control byte in the first 512 makes the body binary",
       [](ResponseWriter& w) { w.Write("ab\x01"); },
       {},
       "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Length: 3\r\n"
       "Content-Type: application/octet-stream\r\n\r\nab\x01"s},
      {"one after them does not",
       [&](ResponseWriter& w) { w.Write(binary_late); },
       {},
       "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Length: 513\r\n"
       "Content-Type: text/plain; charset=utf-8\r\n\r\n" +
           binary_late},
      {"HEAD: the headers of the body, its length included, and no body",
       [](ResponseWriter& w) { w.Write("Vintrale\n"); },
       {.head_request = true},
       "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Length: 9\r\n"
       "Content-Type: text/plain; charset=utf-8\r\n\r\n"},
      {"HEAD without a body written: no length",
       [](ResponseWriter& w) { w.WriteHeader(Status::kOK); },
       {.head_request = true},
       "HTTP/1.1 200 OK\r\nDate: <date>\r\n\r\n"},
      {"closing",
       [](ResponseWriter& w) { w.Write("OK\n"); },
       {.connection = ConnectionHeader::kClose},
       "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Length: 3\r\n"
       "Content-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\nOK\n"},
      {"HTTP/1.0 kept alive",
       [](ResponseWriter& w) { w.Write("OK\n"); },
       {.http10 = true, .connection = ConnectionHeader::kKeepAlive},
       "HTTP/1.0 200 OK\r\nDate: <date>\r\nContent-Length: 3\r\n"
       "Content-Type: text/plain; charset=utf-8\r\nConnection: keep-alive\r\n\r\nOK\n"},
      {"a redirect of a GET links to its location, escaped",
       [](ResponseWriter& w) { writeRedirect(w, "GET", "/a?b=\"<'&'>\""); },
       {},
       "HTTP/1.1 301 Moved Permanently\r\nContent-Type: text/html; charset=utf-8\r\n"
       "Location: /a?b=\"<'&'>\"\r\nDate: <date>\r\nContent-Length: 73\r\n\r\n"
       "<a href=\"/a?b=&#34;&lt;&#39;&amp;&#39;&gt;&#34;\">Moved Permanently</a>.\n\n"},
      {"a redirect of a HEAD has the type of that body but no length",
       [](ResponseWriter& w) { writeRedirect(w, "HEAD", "/flash/add"); },
       {.head_request = true},
       "HTTP/1.1 301 Moved Permanently\r\nContent-Type: text/html; charset=utf-8\r\n"
       "Location: /flash/add\r\nDate: <date>\r\n\r\n"},
      {"a redirect of a POST has neither",
       [](ResponseWriter& w) { writeRedirect(w, "POST", "/flash/add"); },
       {},
       "HTTP/1.1 301 Moved Permanently\r\nLocation: /flash/add\r\nDate: <date>\r\n"
       "Content-Length: 0\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A writer keeps its status, headers and body, so every row needs a new one.
    ResponseWriter response;
    c.answer(response);
    EXPECT_EQ(serialized(response, c.options), c.wire);
  }
}

// These answers are built from a status alone, with no request or handler involved. They are
// always HTTP/1.1 here and announce the close, and the body repeats the status line's code and
// reason.
TEST(Response, LayerErrorsArePlainTextThatClose) {
  struct Case {
    Status status;
    std::string_view wire;
  };
  // The lengths show that the body has no newline at its end: "400 Bad Request" is exactly 15
  // bytes and the 431 text exactly 35. Content-Type stands before Date, the place of headers that
  // were set and not detected.
  const Case cases[] = {
      {Status::kBadRequest,
       "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nDate: <date>\r\n"
       "Content-Length: 15\r\nConnection: close\r\n\r\n400 Bad Request"},
      {Status::kRequestHeaderFieldsTooLarge,
       "HTTP/1.1 431 Request Header Fields Too Large\r\n"
       "Content-Type: text/plain; charset=utf-8\r\nDate: <date>\r\n"
       "Content-Length: 35\r\nConnection: close\r\n\r\n431 Request Header Fields Too Large"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(withDateMasked(layerErrorResponse(c.status)), c.wire);
  }
}

}  // namespace
}  // namespace vintrale::http
