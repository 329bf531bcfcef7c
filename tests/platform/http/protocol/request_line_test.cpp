// The look at the request line before parsing: which versions are served,
// which are refused, and the in-place rewrite of HTTP/1.2 and up.
#include <gtest/gtest.h>

#include <string>

#include "platform/http/protocol/request_line.hpp"

namespace vintrale::http {
namespace {

TEST(RequestLineCheck, WholeLineTable) {
  using K = RequestLineVerdict;
  struct Case {
    std::string bytes;
    K::Kind kind;
    std::string after;  // the bytes after a rewrite
  };
  const Case cases[] = {
      {"GET / HTTP/1.1", K::kNeedMore, ""},
      {"GET / HTTP/1.1\r\n", K::kParse, "GET / HTTP/1.1\r\n"},
      {"GET / HTTP/1.0\r\n", K::kParse, "GET / HTTP/1.0\r\n"},
      {"GET / HTTP/1.2\r\n", K::kParse, "GET / HTTP/1.1\r\n"},
      {"POST /x HTTP/1.9\r\nHost: a\r\n", K::kParse, "POST /x HTTP/1.1\r\nHost: a\r\n"},
      {"GET / HTTP/2.0\r\n", K::kUnsupported, ""},
      {"GET / HTTP/0.9\r\n", K::kUnsupported, ""},
      {"GET / HTTP/10.0\r\n", K::kParse, "GET / HTTP/10.0\r\n"},  // the parser refuses it
      {"GET / HTTP/1.1\n", K::kParse, "GET / HTTP/1.1\n"},
      {"\r\nGET / HTTP/1.1\r\n", K::kMalformed, ""},
      {"\n", K::kMalformed, ""},
      {"G(T / HTTP/2.0\r\n", K::kParse, "G(T / HTTP/2.0\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    std::string bytes = c.bytes;
    auto verdict = RequestLineCheck().Inspect(bytes.data(), bytes.size());
    EXPECT_EQ(verdict.kind, c.kind);
    if (c.kind == K::kParse) {
      EXPECT_EQ(bytes, c.after);
    }
  }
}

// A head that arrives in pieces gets the verdict its whole first line gets,
// once the line is complete, and not before.
TEST(RequestLineCheck, LineArrivingInPiecesIsJudgedOnceComplete) {
  using K = RequestLineVerdict;
  for (std::string line : {"GET / HTTP/1.2\r\n", "GET / HTTP/2.0\r\n", "\r\n"}) {
    SCOPED_TRACE(line);
    std::string whole = line;
    const auto expected = RequestLineCheck().Inspect(whole.data(), whole.size());
    std::string arrived;
    RequestLineCheck check;
    for (std::size_t at = 0; at < line.size(); ++at) {
      arrived.push_back(line[at]);
      const auto verdict = check.Inspect(arrived.data(), arrived.size());
      if (at + 1 < line.size()) {
        EXPECT_EQ(verdict.kind, K::kNeedMore) << "after " << at + 1 << " bytes";
        continue;
      }
      EXPECT_EQ(verdict.kind, expected.kind);
      EXPECT_EQ(arrived, whole);
    }
  }
}

}  // namespace
}  // namespace vintrale::http
