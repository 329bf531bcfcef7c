// Every status the receiver sends, drawn from it over loopback, and the
// whole status line it comes with: version, code and the standard reason
// phrase, byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "receiver.hpp"

namespace e2e {
namespace {

struct StatusCase {
  std::string name;
  std::string request;
  std::string status_line;
  // An answer to HEAD has no body even if it states a length; without this flag Read could wait
  // for bytes that never come.
  bool head_request = false;
};

const std::string kLinkForm = "urls=http%3A%2F%2Fstatus.test%2Fa";

TEST(StatusLines, EveryStatusCarriesItsStandardReasonPhrase) {
  const StatusCase cases[] = {
      {"index", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200 OK"},
      {"index to HTTP/1.0", "GET / HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK"},
      {"OPTIONS *", "OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200 OK"},
      {"path not clean", "GET /a/../ HTTP/1.1\r\nHost: x\r\n\r\n",
       "HTTP/1.1 301 Moved Permanently"},
      {"no link posted", FormPost("/flash/add", "urls=none"), "HTTP/1.1 400 Bad Request"},
      {"no version", "GET /\r\nHost: x\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"POST to the index", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n",
       "HTTP/1.1 405 Method Not Allowed"},
      {"POST to the index in HTTP/1.0", "POST / HTTP/1.0\r\nContent-Length: 0\r\n\r\n",
       "HTTP/1.0 405 Method Not Allowed"},
      {"HEAD of the probe", "HEAD /jdcheck.js HTTP/1.1\r\nHost: x\r\n\r\n",
       "HTTP/1.1 405 Method Not Allowed", true},
      {"field too long",
       "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(100000, 'a') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"gzip coding", "POST /flash/add HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n",
       "HTTP/1.1 501 Not Implemented"},
      {"HTTP/2.0", "GET / HTTP/2.0\r\nHost: x\r\n\r\n", "HTTP/1.1 505 HTTP Version Not Supported"},
  };
  Receiver receiver;
  // Each case gets its own connection, so an answer that ends the connection does not disturb the
  // next case.
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Response r = Exchange(c.request, c.head_request);
    EXPECT_EQ(r.status_line, c.status_line);
    // Read fills in status_line for a malformed answer too, so a matching line alone would not
    // show that the rest parsed.
    EXPECT_EQ(r.malformed, "");
  }

  {
    SCOPED_TRACE("Expect: 100-continue");
    Connection c;
    ASSERT_TRUE(
        c.Send("POST /flash/add HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n"
               "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
               std::to_string(kLinkForm.size()) + "\r\n\r\n"));
    // The body is held back until the interim answer has come. The final answer is then read from
    // the same connection.
    EXPECT_EQ(c.Read(false, 2s).status_line, "HTTP/1.1 100 Continue");
    ASSERT_TRUE(c.Send(kLinkForm));
    EXPECT_EQ(c.Read().status_line, "HTTP/1.1 200 OK");
  }
  const std::string printed = "http://status.test/a\n\n";
  // WaitOutput returns all output so far, so equality also shows that none of the earlier cases
  // printed anything.
  ASSERT_EQ(receiver.WaitOutput(printed.size(), 2s), printed);

  // Its reader gone, the output takes no batch.
  receiver.CloseOutput();
  // CloseOutput has already closed the pipe's reading end, so this same form, answered 200 above,
  // now meets an output that cannot be written.
  const Response r = Exchange(FormPost("/flash/add", kLinkForm));
  EXPECT_EQ(r.status_line, "HTTP/1.1 503 Service Unavailable");
  EXPECT_EQ(r.malformed, "");
}

}  // namespace
}  // namespace e2e
