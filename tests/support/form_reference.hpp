// Form reading as its contract states it, one piece at a time, without any
// of the decoder's shortcuts: the oracle that the unit tests and the form
// fuzzer hold formValue to.
//
// Pieces split at '&', empty ones skipped, those with a ';' or a malformed
// escape dropped; name and value split at the first '='; '+' reads as a
// space and %XX as its byte; the first piece of that name wins, "" without
// one.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace form_reference {

inline int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The decoded text, or nothing for a malformed escape.
inline std::optional<std::string> Unescape(std::string_view raw) {
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '+') {
      out.push_back(' ');
    } else if (raw[i] == '%') {
      if (i + 2 >= raw.size()) return std::nullopt;
      const int high = HexDigit(raw[i + 1]);
      const int low = HexDigit(raw[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      out.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else {
      out.push_back(raw[i]);
    }
  }
  return out;
}

inline std::string FormValue(std::string_view body, std::string_view name) {
  while (true) {
    const std::size_t amp = body.find('&');
    const std::string_view piece = body.substr(0, amp);
    if (!piece.empty() && piece.find(';') == std::string_view::npos) {
      const std::size_t eq = piece.find('=');
      const auto key = Unescape(piece.substr(0, eq));
      const auto value =
          Unescape(eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1));
      if (key && value && *key == name) return *value;
    }
    if (amp == std::string_view::npos) return {};
    body.remove_prefix(amp + 1);
  }
}

}  // namespace form_reference
