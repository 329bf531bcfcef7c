#include "platform/http/protocol/request_line.hpp"

#include <cstring>
#include <string_view>

#include "platform/text/ascii.hpp"

namespace vintrale::http {
namespace {

// tchar of RFC 9110 section 5.6.2: visible ASCII but the delimiters, '{'
// and '}' among them (unlike the MIME token of a media type).
bool isHTTPTokenChar(unsigned char c) {
  return c > 0x20 && c < 0x7F && std::strchr("()<>@,;:\\\"/[]?={}", c) == nullptr;
}

bool isHTTPToken(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (!isHTTPTokenChar(c)) return false;
  }
  return true;
}

// Judges the line that ends with the '\n' at data[line_end].
RequestLineVerdict inspectLine(char* data, std::size_t line_end) {
  // A bare line feed is the parser's to reject.
  if (line_end == 0 || data[line_end - 1] != '\r') {
    return {line_end == 0 ? RequestLineVerdict::kMalformed : RequestLineVerdict::kParse};
  }
  std::string_view line(data, line_end - 1);
  if (line.empty()) return {RequestLineVerdict::kMalformed};

  auto first_space = line.find(' ');
  if (first_space == std::string_view::npos) return {RequestLineVerdict::kParse};
  auto second_space = line.find(' ', first_space + 1);
  if (second_space == std::string_view::npos) return {RequestLineVerdict::kParse};
  std::string_view method = line.substr(0, first_space);
  std::string_view target = line.substr(first_space + 1, second_space - first_space - 1);
  std::string_view version = line.substr(second_space + 1);

  constexpr std::string_view kPrefix = "HTTP/";
  bool well_formed = version.size() == 8 && version.starts_with(kPrefix) &&
                     platform::IsASCIIDigit(version[5]) && version[6] == '.' &&
                     platform::IsASCIIDigit(version[7]);
  if (!well_formed || !isHTTPToken(method) || target.empty()) return {RequestLineVerdict::kParse};
  if (version[5] != '1') return {RequestLineVerdict::kUnsupported};
  if (version[7] >= '2') data[second_space + 1 + 7] = '1';
  return {RequestLineVerdict::kParse};
}

}  // namespace

RequestLineVerdict RequestLineCheck::Inspect(char* data, std::size_t size) {
  if (scanned_ >= size) return {RequestLineVerdict::kNeedMore};
  const void* newline = std::memchr(data + scanned_, '\n', size - scanned_);
  if (newline == nullptr) {
    scanned_ = static_cast<std::uint32_t>(size);  // a head is far shorter
    return {RequestLineVerdict::kNeedMore};
  }
  return inspectLine(data, static_cast<std::size_t>(static_cast<const char*>(newline) - data));
}

}  // namespace vintrale::http
