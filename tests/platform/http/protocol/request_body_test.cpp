// The request body as the parser collects it: every byte in order, however
// the body arrives (in pieces, chunked, growing past what was reserved) and
// nothing else.
#include <gtest/gtest.h>

#include <utility>  // before Asio: Boost 1.74 needs it in C++20 and later

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

#include "platform/http/protocol/request_body.hpp"

namespace vintrale::http {
namespace {

using Parser = boost::beast::http::request_parser<RequestBody>;

// Feeds `bytes` to a new parser `step` bytes at a time, as reads would.
std::string ParsedBody(const std::string& bytes, std::size_t step) {
  Parser parser;
  parser.eager(true);
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  std::string pending;
  for (std::size_t at = 0; at < bytes.size(); at += step) {
    pending.append(bytes, at, step);
    boost::beast::error_code ec;
    std::size_t used = parser.put(boost::asio::buffer(pending), ec);
    if (ec && ec != boost::beast::http::error::need_more) return "error: " + ec.message();
    pending.erase(0, used);
  }
  if (!parser.is_done()) return "not done";
  return parser.get().body();
}

std::string Pattern(std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + i * 7 % 26);
  return s;
}

TEST(RequestBody, ContentLengthBodyArrivesWholeInAnyPieces) {
  const std::string body = Pattern(100000);
  const std::string request =
      "POST / HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  for (std::size_t step : {1u, 7u, 4096u, 65536u, 1u << 20}) {
    EXPECT_EQ(ParsedBody(request, step), body) << "step " << step;
  }
}

// A chunked body has no length to reserve: the string grows piece by piece,
// past its capacity again and again.
TEST(RequestBody, ChunkedBodyGrowsWithoutLosingOrAddingBytes) {
  const std::string body = Pattern(300000);
  std::string request = "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (std::size_t at = 0, size = 1; at < body.size(); at += size, size = size * 3 + 1) {
    const std::string chunk = body.substr(at, size);
    char length[32];
    std::snprintf(length, sizeof length, "%zx\r\n", chunk.size());
    request += length + chunk + "\r\n";
  }
  request += "0\r\n\r\n";
  for (std::size_t step : {13u, 8192u, 1u << 20}) {
    EXPECT_EQ(ParsedBody(request, step), body) << "step " << step;
  }
}

TEST(RequestBody, EmptyBodies) {
  EXPECT_EQ(ParsedBody("POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n", 5), "");
  EXPECT_EQ(ParsedBody("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 5), "");
}

}  // namespace
}  // namespace vintrale::http
