// The request and response writer of one HTTP exchange, as handlers see
// them. Nothing here depends on the HTTP library: the session fills a Request
// from the parsed message and turns the ResponseWriter into bytes on the wire.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vintrale::http {

// How the request body arrived. Only kComplete bodies carry their bytes.
enum class BodyState {
  kComplete,    // read whole, at most kMaxBodyBytes
  kTooLarge,    // longer than kMaxBodyBytes; not read (or read no further)
  kIncomplete,  // the peer stopped sending before the announced end
};

// The most body bytes a request may carry and still be read.
inline constexpr std::size_t kMaxBodyBytes = 10u << 20;

struct Request {
  std::string_view method;                       // the method token, as sent
  std::optional<std::string_view> content_type;  // first Content-Type value
  std::string_view body;                         // empty unless kComplete
  BodyState body_state = BodyState::kComplete;
};

// Collects what a handler answers. The status defaults to 200 once a body is
// written; headers keep the order in which they were first set.
class ResponseWriter {
 public:
  using Header = std::pair<std::string, std::string>;

  // Sets `name` to `value`, replacing any value already set (names compare
  // without regard to ASCII case).
  void SetHeader(std::string_view name, std::string_view value);
  [[nodiscard]] const std::string* FindHeader(std::string_view name) const;

  // The first status set wins; later calls are ignored.
  void WriteHeader(int status) {
    if (status_ == 0) status_ = status;
  }
  void Write(std::string_view data) {
    WriteHeader(200);
    body_.append(data);
  }

  [[nodiscard]] int status() const { return status_ == 0 ? 200 : status_; }
  [[nodiscard]] const std::vector<Header>& headers() const { return headers_; }
  [[nodiscard]] const std::string& body() const { return body_; }

 private:
  int status_ = 0;
  std::vector<Header> headers_;
  std::string body_;
};

using Handler = void (*)(ResponseWriter&, const Request&);

}  // namespace vintrale::http
