/*
 * Reduces what is known of a request head to one verdict: wait, pass on, or answer with a status.
 * judgeHead asks in a fixed order, the request line first, then the parser's error, and the field
 * rules of headRuleStatus only for a whole head, so the earliest objection picks the status. No
 * state is kept between calls.
 */
#include "platform/http/protocol/head_rules.hpp"

#include <boost/beast/http/error.hpp>

#include "platform/http/protocol/host.hpp"
#include "platform/text/ascii.hpp"

namespace vintrale::http {
namespace bhttp = boost::beast::http;

namespace {

bool hostFieldAcceptable(const RequestMessage& head) {
  // The count comes first because the lookup by name yields a single field, so a second Host would
  // go unnoticed. version() is 11 for HTTP/1.1 and 10 for HTTP/1.0.
  const std::size_t hosts = head.count(bhttp::field::host);
  if (hosts == 0) return head.version() < 11;
  return hosts == 1 && isValidHost(head[bhttp::field::host]);
}

bool transferCodingSupported(const RequestMessage& head) {
  const std::size_t codings = head.count(bhttp::field::transfer_encoding);
  return codings == 0 || (codings == 1 && platform::EqualsIgnoringASCIICase(
                                              head[bhttp::field::transfer_encoding], "chunked"));
}

}  // namespace

std::optional<Status> headRuleStatus(const RequestMessage& head) {
  if (!hostFieldAcceptable(head)) return Status::kBadRequest;
  if (!transferCodingSupported(head)) return Status::kNotImplemented;
  return std::nullopt;
}

HeadVerdict judgeHead(RequestLineVerdict::Kind line, boost::system::error_code parsed,
                      const RequestMessage* head) {
  switch (line) {
    case RequestLineVerdict::kUnsupported:
      return {HeadVerdict::kAnswer, Status::kHTTPVersionNotSupported};
    case RequestLineVerdict::kMalformed:
      return {HeadVerdict::kAnswer, Status::kBadRequest};
    case RequestLineVerdict::kNeedMore:
    case RequestLineVerdict::kParse:
      break;
  }
  // need_more is itself an error code: it must be taken out before the catch-all below, or a head
  // still arriving would be answered with 400.
  if (parsed == bhttp::error::need_more) return {HeadVerdict::kNeedMore};
  if (parsed == bhttp::error::header_limit) {
    return {HeadVerdict::kAnswer, Status::kRequestHeaderFieldsTooLarge};
  }
  if (parsed) return {HeadVerdict::kAnswer, Status::kBadRequest};
  if (head == nullptr) return {HeadVerdict::kNeedMore};
  if (const auto status = headRuleStatus(*head)) return {HeadVerdict::kAnswer, *status};
  return {HeadVerdict::kHead};
}

}  // namespace vintrale::http
