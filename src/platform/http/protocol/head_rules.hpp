// The layer's rules for a request head once it is parsed, before any
// handler sees it:
// - Host, after RFC 9112, section 3.2: an HTTP/1.1 request carries exactly
//   one valid Host field, an earlier one at most one (else 400);
// - Transfer-Encoding: only "chunked" alone, in any case, is supported
//   (else 501).
// Pure: it reads the head and nothing else. So is the verdict on a head as
// it arrives, which weighs the request line's check, the parser's error and
// these rules.
#pragma once

#include <utility>  // before Asio: Boost 1.74 needs it in C++20 and later

#include <boost/beast/http/message.hpp>
#include <boost/system/error_code.hpp>
#include <cstdint>
#include <optional>

#include "platform/http/protocol/head_arena.hpp"
#include "platform/http/protocol/request_body.hpp"
#include "platform/http/protocol/request_line.hpp"
#include "platform/http/protocol/status.hpp"

namespace vintrale::http {

using RequestFields = boost::beast::http::basic_fields<HeadAllocator<char>>;
using RequestMessage = boost::beast::http::request<RequestBody, RequestFields>;

// The status the layer answers instead of the request, or nothing when the
// head passes.
std::optional<Status> headRuleStatus(const RequestMessage& head);

// What the layer makes of a request head so far.
struct HeadVerdict {
  enum Kind : std::uint8_t {
    kNeedMore,  // not whole yet, and nothing wrong so far
    kHead,      // whole, and it passes: the request goes on
    kAnswer,    // the layer answers `status` instead of the request
  };
  Kind kind = kNeedMore;
  Status status = Status::kBadRequest;  // for kAnswer
};

// The verdict from what was found of a head: `line`, the request line's
// check of the bytes (an answer of its own stands, and the parser is then
// not asked); `parsed`, the parser's error on them (need_more while it
// waits for the rest); `head` once the parser has it whole, else null.
HeadVerdict judgeHead(RequestLineVerdict::Kind line, boost::system::error_code parsed,
                      const RequestMessage* head);

}  // namespace vintrale::http
