// A look at the request line before the HTTP parser sees it.
//
// The parser accepts only HTTP/1.0 and HTTP/1.1. Every HTTP/1.x version is
// served, so a well-formed "HTTP/1.2" up to "HTTP/1.9" is rewritten in place
// to "HTTP/1.1"; a well-formed version with another major
// number is answered 505.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vintrale::http {

struct RequestLineVerdict {
  enum Kind {
    kNeedMore,     // no complete first line yet
    kParse,        // hand the bytes to the parser (which judges the rest)
    kUnsupported,  // well formed, but not HTTP/1.x: answer 505
    kMalformed,    // answer 400
  };
  Kind kind = kNeedMore;
};

// The first line of a request as its bytes arrive. Each byte is searched
// for the line's end once, however the head trickles in; the line is judged
// once it is complete.
class RequestLineCheck {
 public:
  // The verdict on the first line of the `size` bytes at `data`, which
  // start with the request and may have grown since the last call;
  // kNeedMore until the line is complete. May rewrite the version digits.
  RequestLineVerdict Inspect(char* data, std::size_t size);

 private:
  std::uint32_t scanned_ = 0;  // leading bytes known to hold no '\n'
};

}  // namespace vintrale::http
