// The Host and Transfer-Encoding rules over parsed heads, and the verdict on
// a head as it arrives.
#include "platform/http/protocol/head_rules.hpp"

#include <gtest/gtest.h>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <optional>
#include <string>

namespace vintrale::http {
namespace {

// Returns the parsed head alone. With eager off the parser stops at the end of the fields, so a
// head that announces a chunked body can be given without one. The checks do not abort, so a bad
// head is reported and its message is still returned.
RequestMessage Parse(const std::string& head) {
  boost::beast::http::request_parser<RequestBody, HeadAllocator<char>> parser;
  parser.eager(false);
  boost::beast::error_code ec;
  parser.put(boost::asio::buffer(head), ec);
  // need_more is no failure here, since only the head has to be complete, and the next check sees
  // to that.
  EXPECT_TRUE(!ec || ec == boost::beast::http::error::need_more) << ec.message();
  EXPECT_TRUE(parser.is_header_done()) << head;
  return parser.release();
}

TEST(HeadRules, HostAndTransferCodingToStatus) {
  struct Case {
    const char* name;
    const char* version;
    const char* fields;
    std::optional<Status> status;  // nothing: the head passes
  };
  // HTTP/1.0 may leave Host out, but a Host that is there must be single and valid in either
  // version. The last row breaks both rules: it has no Host and an unsupported coding, and 400
  // rather than 501 shows that Host is judged first.
  const Case cases[] = {
      {"one host", "1.1", "Host: x\r\n", {}},
      {"host with port", "1.1", "Host: 127.0.0.1:9666\r\n", {}},
      {"IPv6 host", "1.1", "Host: [::1]:9666\r\n", {}},
      {"empty host", "1.1", "Host: \r\n", {}},
      {"no host in 1.1", "1.1", "", Status::kBadRequest},
      {"no host in 1.0", "1.0", "", {}},
      {"two hosts", "1.1", "Host: x\r\nHost: x\r\n", Status::kBadRequest},
      {"two hosts in 1.0", "1.0", "Host: x\r\nHost: y\r\n", Status::kBadRequest},
      {"invalid host", "1.1", "Host: a b\r\n", Status::kBadRequest},
      {"invalid host in 1.0", "1.0", "Host: a/b\r\n", Status::kBadRequest},
      {"chunked", "1.1", "Host: x\r\nTransfer-Encoding: chunked\r\n", {}},
      {"chunked in capitals", "1.1", "Host: x\r\nTransfer-Encoding: CHUNKED\r\n", {}},
      {"gzip", "1.1", "Host: x\r\nTransfer-Encoding: gzip\r\n", Status::kNotImplemented},
      {"gzip then chunked", "1.1", "Host: x\r\nTransfer-Encoding: gzip, chunked\r\n",
       Status::kNotImplemented},
      {"identity", "1.1", "Host: x\r\nTransfer-Encoding: identity\r\n", Status::kNotImplemented},
      {"host before coding", "1.1", "Transfer-Encoding: gzip\r\n", Status::kBadRequest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each entry in fields brings its own line end, so an empty one leaves just the blank line
    // that closes the head.
    const RequestMessage head =
        Parse(std::string("POST / HTTP/") + c.version + "\r\n" + c.fields + "\r\n");
    EXPECT_EQ(headRuleStatus(head), c.status);
  }
}

// The rows fix which finding wins when several apply. An unsupported or malformed line is answered
// whatever the parser says, then a parser error other than need_more is answered, and only a whole
// head without an error reaches the Host and coding rules.
TEST(HeadVerdict, LineCheckThenParserErrorThenHeadRules) {
  namespace be = boost::beast::http;
  using Line = RequestLineVerdict;
  constexpr auto kNeedMore = HeadVerdict::kNeedMore;
  constexpr auto kHead = HeadVerdict::kHead;
  constexpr auto kAnswer = HeadVerdict::kAnswer;
  struct Case {
    const char* name;
    Line::Kind line;
    // An empty code means the parser reported no error, which does not yet mean that the head is
    // whole: that is told by head being non-null.
    boost::system::error_code parsed;
    const char* head;  // the whole head the parser has, or null
    HeadVerdict::Kind kind;
    Status status = Status::kBadRequest;  // for kAnswer
  };
  const char* const kGood = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
  const char* const kGzip = "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n";
  // For example, a line still coming together with bad_method gives an answer at once, without
  // waiting for the line to end. Among the parser errors here header_limit alone gives 431, the
  // others give 400. No error and no head still means waiting for more.
  const Case cases[] = {
      {"line still coming", Line::kNeedMore, be::error::need_more, nullptr, kNeedMore},
      {"fields still coming", Line::kParse, be::error::need_more, nullptr, kNeedMore},
      {"parser took all, head not done", Line::kParse, {}, nullptr, kNeedMore},
      {"whole and passing", Line::kParse, {}, kGood, kHead},
      {"version 2.0", Line::kUnsupported, {}, nullptr, kAnswer, Status::kHTTPVersionNotSupported},
      {"malformed line", Line::kMalformed, {}, nullptr, kAnswer},
      {"the line's answer stands over the parser's", Line::kUnsupported, be::error::bad_method,
       nullptr, kAnswer, Status::kHTTPVersionNotSupported},
      {"bad method before the line ends", Line::kNeedMore, be::error::bad_method, nullptr, kAnswer},
      {"bad field", Line::kParse, be::error::bad_field, nullptr, kAnswer},
      {"bad content length", Line::kParse, be::error::bad_content_length, nullptr, kAnswer},
      {"length and chunked", Line::kParse, be::error::bad_transfer_encoding, nullptr, kAnswer},
      {"head too long", Line::kParse, be::error::header_limit, nullptr, kAnswer,
       Status::kRequestHeaderFieldsTooLarge},
      {"no host", Line::kParse, {}, "GET / HTTP/1.1\r\n\r\n", kAnswer},
      {"gzip", Line::kParse, {}, kGzip, kAnswer, Status::kNotImplemented},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<RequestMessage> head;
    // judgeHead gets a pointer, so the parsed head is kept in this optional for the length of the
    // call; an empty optional becomes null.
    if (c.head != nullptr) head = Parse(c.head);
    const HeadVerdict verdict = judgeHead(c.line, c.parsed, head ? &*head : nullptr);
    EXPECT_EQ(verdict.kind, c.kind);
    // The status has a meaning for kAnswer alone. In the other rows it is just the default of the
    // table and must not be compared.
    if (c.kind == kAnswer) {
      EXPECT_EQ(verdict.status, c.status);
    }
  }
}

}  // namespace
}  // namespace vintrale::http
