// Test support: reads the receiver's answers as a strict client would, the
// one reading that the receiver tests and the session fuzzer share.
//
// A status line is read whole: "HTTP/1.0" or "HTTP/1.1", one space, three
// digits, one space, and then exactly the standard reason phrase of that
// code, from a table of its own here (not the receiver's), which knows the
// statuses the receiver sends and no other. Header lines are "Name: value"
// with a token for a name. A final answer's body is framed by its
// Content-Length; an interim answer and the answer to a HEAD request carry
// none.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http_answer {

// RFC 9110, section 15 (431: RFC 6585, section 5).
inline std::optional<std::string_view> StandardReason(int code) {
  struct Entry {
    int code;
    std::string_view reason;
  };
  static constexpr Entry kReasons[] = {
      {100, "Continue"},
      {200, "OK"},
      {301, "Moved Permanently"},
      {400, "Bad Request"},
      {405, "Method Not Allowed"},
      {431, "Request Header Fields Too Large"},
      {501, "Not Implemented"},
      {503, "Service Unavailable"},
      {505, "HTTP Version Not Supported"},
  };
  for (const Entry& e : kReasons) {
    if (e.code == code) return e.reason;
  }
  return std::nullopt;
}

// Whether `d` is a date in the IMF-fixdate form of RFC 9110, section
// 5.6.7, as in "Sun, 06 Nov 1994 08:49:37 GMT".
inline bool IsIMFFixdate(std::string_view d) {
  const std::string_view days = "Mon Tue Wed Thu Fri Sat Sun";
  const std::string_view months = "Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec";
  auto digits = [&](std::size_t at, std::size_t n) {
    for (std::size_t i = at; i < at + n; ++i) {
      if (d[i] < '0' || d[i] > '9') return false;
    }
    return true;
  };
  return d.size() == 29 && days.find(d.substr(0, 3)) % 4 == 0 && d.substr(3, 2) == ", " &&
         digits(5, 2) && d[7] == ' ' && months.find(d.substr(8, 3)) % 4 == 0 && d[11] == ' ' &&
         digits(12, 4) && d[16] == ' ' && digits(17, 2) && d[19] == ':' && digits(20, 2) &&
         d[22] == ':' && digits(23, 2) && d.substr(25) == " GMT";
}

struct StatusLine {
  int minor_version = 1;  // HTTP/1.<minor_version>
  int code = 0;
  std::string_view reason;
};

// `line`, without its CR LF, as a whole status line; else why it is not one.
inline std::expected<StatusLine, std::string> ParseStatusLine(std::string_view line) {
  const auto wrong = [&](std::string_view what) {
    return std::unexpected("status line \"" + std::string(line) + "\": " + std::string(what));
  };
  if (line.size() < 13 || !line.starts_with("HTTP/1.") || line[8] != ' ' || line[12] != ' ') {
    return wrong("not HTTP/1.x, a code and a reason");
  }
  StatusLine status;
  if (line[7] != '0' && line[7] != '1') return wrong("version neither 1.0 nor 1.1");
  status.minor_version = line[7] - '0';
  for (std::size_t i = 9; i < 12; ++i) {
    if (line[i] < '0' || line[i] > '9') return wrong("code not three digits");
    status.code = status.code * 10 + (line[i] - '0');
  }
  status.reason = line.substr(13);
  const auto standard = StandardReason(status.code);
  if (!standard) return wrong("a code the receiver does not send");
  if (status.reason != *standard) return wrong("reason is not \"" + std::string(*standard) + "\"");
  return status;
}

inline bool IsTokenChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

inline char LowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

inline bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerASCII(a[i]) != LowerASCII(b[i])) return false;
  }
  return true;
}

struct Head {
  std::string_view status_line;
  StatusLine status;
  std::vector<std::pair<std::string_view, std::string_view>> fields;  // as sent, in order
  std::optional<std::size_t> content_length;
  std::size_t size = 0;  // bytes, the blank line included

  // The value of the first field called `name` (in any case).
  [[nodiscard]] std::optional<std::string_view> Find(std::string_view name) const {
    for (const auto& [field, value] : fields) {
      if (EqualsIgnoringCase(field, name)) return value;
    }
    return std::nullopt;
  }
  [[nodiscard]] bool closes() const { return Find("Connection") == "close"; }
  [[nodiscard]] bool interim() const { return status.code < 200; }
};

inline constexpr std::string_view kIncomplete = "incomplete";

// The head at the start of `bytes`; the error is kIncomplete when `bytes`
// ends before the blank line.
inline std::expected<Head, std::string> ParseHead(std::string_view bytes) {
  const std::size_t end = bytes.find("\r\n\r\n");
  if (end == std::string_view::npos) return std::unexpected(std::string(kIncomplete));
  Head head;
  head.size = end + 4;
  const std::string_view lines = bytes.substr(0, end + 2);
  std::size_t at = lines.find("\r\n");
  head.status_line = lines.substr(0, at);
  auto status = ParseStatusLine(head.status_line);
  if (!status) return std::unexpected(status.error());
  head.status = *status;
  for (at += 2; at < lines.size();) {
    const std::size_t line_end = lines.find("\r\n", at);
    const std::string_view line = lines.substr(at, line_end - at);
    at = line_end + 2;
    const std::size_t colon = line.find(": ");
    if (colon == std::string_view::npos || colon == 0) {
      return std::unexpected("header line \"" + std::string(line) + "\": not \"Name: value\"");
    }
    const std::string_view name = line.substr(0, colon), value = line.substr(colon + 2);
    for (char c : name) {
      if (!IsTokenChar(c)) return std::unexpected("field name \"" + std::string(name) + "\"");
    }
    for (char c : value) {
      if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F) {
        return std::unexpected("field value of " + std::string(name) + ": a control character");
      }
    }
    if (EqualsIgnoringCase(name, "Content-Length")) {
      if (head.content_length) return std::unexpected(std::string("two Content-Length fields"));
      if (value.empty() || value.size() > 9 ||
          value.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::unexpected("Content-Length \"" + std::string(value) + "\"");
      }
      head.content_length = std::stoul(std::string(value));
    }
    head.fields.emplace_back(name, value);
  }
  return head;
}

struct Answer {
  Head head;
  std::string_view body;
  std::size_t size = 0;  // bytes, head and body
};

// The whole answer at the start of `bytes`, to a HEAD request when
// `head_request`. A final answer other than to HEAD must announce its
// length; the error is kIncomplete when its body has not all come.
inline std::expected<Answer, std::string> ParseAnswer(std::string_view bytes, bool head_request) {
  auto head = ParseHead(bytes);
  if (!head) return std::unexpected(head.error());
  Answer answer{std::move(*head), {}, 0};
  answer.size = answer.head.size;
  if (answer.head.interim() || head_request) return answer;
  if (!answer.head.content_length) {
    return std::unexpected(std::string(answer.head.status_line) + ": no Content-Length");
  }
  const std::size_t length = *answer.head.content_length;
  if (bytes.size() - answer.size < length) return std::unexpected(std::string(kIncomplete));
  answer.body = bytes.substr(answer.size, length);
  answer.size += length;
  return answer;
}

}  // namespace http_answer
