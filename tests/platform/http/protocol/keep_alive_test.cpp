// Whether a connection stays after an answer, and what the answer says of it.
#include "platform/http/protocol/keep_alive.hpp"

#include <gtest/gtest.h>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <string>

namespace vintrale::http {
namespace {

// No body is ever fed. A request with neither a length nor a coding has none, so even the POST
// rows are complete after the blank line.
RequestMessage parse(const std::string& head) {
  boost::beast::http::request_parser<RequestBody, HeadAllocator<char>> parser;
  boost::beast::error_code ec;
  parser.put(boost::asio::buffer(head), ec);
  EXPECT_TRUE(parser.is_header_done()) << head;
  return parser.release();
}

// An answer keeps the connection only if the request allows it and neither must_close nor stopping
// is set. The Connection header is written only where the outcome differs from the version's
// default: close for a 1.1 connection that ends, keep-alive for a 1.0 connection that stays.
TEST(KeepAlive, RequestFlagsAndStopToChoice) {
  using C = ConnectionHeader;
  struct Case {
    const char* name;
    const char* method;
    const char* version;
    const char* fields;
    bool must_close;
    bool stopping;
    bool keep_alive;
    C header;
  };
  // So a 1.0 client that asked to keep the connection gets kNone while stopping, as closing is
  // what 1.0 does anyway, whereas a 1.1 client in the same state gets kClose.
  const Case cases[] = {
      {"1.1 keeps by default", "GET", "1.1", "", false, false, true, C::kNone},
      {"1.1 asked to close", "GET", "1.1", "Connection: close\r\n", false, false, false, C::kClose},
      {"1.1 asked in capitals", "GET", "1.1", "Connection: Close\r\n", false, false, false,
       C::kClose},
      {"1.1 with input left unread", "POST", "1.1", "", true, false, false, C::kClose},
      {"1.1 while stopping", "GET", "1.1", "", false, true, false, C::kClose},
      {"1.0 closes by default", "GET", "1.0", "", false, false, false, C::kNone},
      {"1.0 asked to keep", "GET", "1.0", "Connection: keep-alive\r\n", false, false, true,
       C::kKeepAlive},
      {"1.0 asked to keep, input left", "POST", "1.0", "Connection: keep-alive\r\n", true, false,
       false, C::kNone},
      {"1.0 asked to keep, stopping", "GET", "1.0", "Connection: Keep-Alive\r\n", false, true,
       false, C::kNone},
      {"HEAD keeps like GET", "HEAD", "1.1", "", false, false, true, C::kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RequestMessage request = parse(std::string(c.method) + " / HTTP/" + c.version +
                                         "\r\nHost: x\r\n" + c.fields + "\r\n");
    const ConnectionChoice choice = chooseConnection(request, c.must_close, c.stopping);
    EXPECT_EQ(choice.keep_alive, c.keep_alive);
    EXPECT_EQ(choice.wire.connection, c.header);
    // The version and the HEAD mark come from the request alone; must_close and stopping do not
    // change them.
    EXPECT_EQ(choice.wire.http10, std::string(c.version) == "1.0");
    EXPECT_EQ(choice.wire.head_request, std::string(c.method) == "HEAD");
  }
}

}  // namespace
}  // namespace vintrale::http
