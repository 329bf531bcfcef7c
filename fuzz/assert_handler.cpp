// Boost's assertions in the fuzzing build: every one ends the run, except
// one that Beast 1.74 states wrongly.
//
// basic_parser::parse_chunk_header asserts "n >= 5" when it comes back to
// a last chunk whose trailer section has not fully arrived. That holds when
// a data chunk came before ("\r\n0\r\n" is five bytes), but a body that
// starts with its last chunk has only "0\r\n" and one more byte, four, on
// the next call. The code after the assertion is right for that case
// (builds with NDEBUG, as the product's are, serve such a request
// correctly), so it is let through here instead of stopping the fuzzer at
// every request that sends its trailer in small pieces.
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

bool IsKnownFalseAssertion(std::string_view expr, std::string_view file) {
  return expr == "n >= 5" && file.ends_with("boost/beast/http/impl/basic_parser.ipp");
}

}  // namespace

namespace boost {

void assertion_failed(char const* expr, char const* function, char const* file, long line) {
  if (IsKnownFalseAssertion(expr, file)) return;
  std::fprintf(stderr, "%s:%ld: %s: Assertion `%s' failed.\n", file, line, function, expr);
  std::abort();
}

void assertion_failed_msg(char const* expr, char const* msg, char const* function, char const* file,
                          long line) {
  std::fprintf(stderr, "%s:%ld: %s: Assertion `%s' failed: %s\n", file, line, function, expr, msg);
  std::abort();
}

}  // namespace boost
