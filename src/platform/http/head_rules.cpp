/*
 * Decides what becomes of a request head: read more, answer an error status, or pass it on.
 * judgeHead() weighs the request line first, then the parser's result, and applies the field rules
 * only to a parsed head.
 */
#include "platform/http/head_rules.hpp"

#include <boost/beast/http/error.hpp>

#include "platform/http/host.hpp"
#include "platform/text/ascii.hpp"

namespace vintrale::http {
namespace bhttp = boost::beast::http;

namespace {

bool hostFieldAcceptable(const RequestMessage& head) {
  const std::size_t hosts = head.count(bhttp::field::host);
  // Version 10 may leave Host out; 11 may not.
  if (hosts == 0) return head.version() < 11;
  return hosts == 1 && IsValidHost(head[bhttp::field::host]);
}

bool transferCodingSupported(const RequestMessage& head) {
  const std::size_t codings = head.count(bhttp::field::transfer_encoding);
  // Two fields, or one reading "gzip, chunked", are refused.
  return codings == 0 || (codings == 1 && platform::EqualsIgnoringASCIICase(
                                              head[bhttp::field::transfer_encoding], "chunked"));
}

}  // namespace

// Returns 0 when the head passes; one that breaks both rules gets 400, as Host is checked first.
std::uint16_t headRuleStatus(const RequestMessage& head) {
  if (!hostFieldAcceptable(head)) return 400;
  if (!transferCodingSupported(head)) return 501;
  return 0;
}

HeadVerdict judgeHead(RequestLineVerdict::Kind line, boost::system::error_code parsed,
                      const RequestMessage* head) {
  switch (line) {
    case RequestLineVerdict::kUnsupported:
      return {HeadVerdict::kAnswer, 505};
    case RequestLineVerdict::kMalformed:
      return {HeadVerdict::kAnswer, 400};
    case RequestLineVerdict::kNeedMore:
    case RequestLineVerdict::kParse:
      break;
  }
  // Must come before the general error test, which would answer 400 to a head merely unfinished.
  if (parsed == bhttp::error::need_more) return {HeadVerdict::kNeedMore};
  if (parsed == bhttp::error::header_limit) return {HeadVerdict::kAnswer, 431};
  if (parsed) return {HeadVerdict::kAnswer, 400};
  if (head == nullptr) return {HeadVerdict::kNeedMore};
  if (const std::uint16_t status = headRuleStatus(*head); status != 0) {
    return {HeadVerdict::kAnswer, status};
  }
  return {HeadVerdict::kHead};
}

}  // namespace vintrale::http
