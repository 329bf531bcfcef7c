// Reading the fields of an HTML form posted as
// application/x-www-form-urlencoded.
//
// A form is read only when its body arrived whole, holds at most
// kMaxBodyBytes (10,485,760) and its media type is the form's
// (isFormURLEncoded); otherwise every field reads as empty. Nothing here
// fails or throws on malformed input: a bad field is simply not there. All
// functions are pure and safe to call from many threads.
#pragma once

#include <string>
#include <string_view>

#include "platform/http/protocol/exchange.hpp"

namespace vintrale::http {

// The form fields of one request, as the handlers read them. Holds a view
// of the request's body: it must not outlive the request.
class Form {
 public:
  explicit Form(const Request& r);

  // The value of the field `name` (see formValue); "" when the form is not
  // readable.
  [[nodiscard]] std::string Value(std::string_view name) const;

 private:
  bool readable_;
  std::string_view body_;
};

// The decoded value of the first field called `name` in the url-encoded
// `body`; "" when there is none, and also when it is present without a
// value.
//
// The body splits into pieces at every '&', each piece at its first '='
// into name and value. A piece that holds a ';' anywhere, or a '%' not
// followed by two hexadecimal digits, is dropped whole and does not hide a
// later piece of the same name. '+' decodes to a space and "%XX" to that
// byte; the result is not checked for UTF-8. Names compare byte for byte
// after decoding.
//
// Cost: one pass over the body up to the end of the matching piece. Only
// names short enough to match are decoded, and the value is decoded into a
// single allocation (plus a second, small one when a short value is taken
// from a long body, so that it does not keep the room for the rest).
// The extraction then reads the decoded value in a pass of its own: feeding
// it piece by piece while the decoder's output is still in the cache was
// measured and does not pay, since the extraction runs as fast over a
// 10 MiB text as over 64 KiB pieces of it kept in the cache
// (core_bench ExtractLinks/ascii against ExtractHotPieces/ascii).
std::string formValue(std::string_view body, std::string_view name);

}  // namespace vintrale::http
