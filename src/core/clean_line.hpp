// Cleaning one line of received text before it is judged as a link: first
// trim Unicode white space from both ends, then remove every character that
// is not printable. The order matters and neither step is repeated: white
// space that the filter later exposes at an end (a space before a trailing
// zero byte, say) stays.
//
// Text is read as UTF-8. A byte outside any well-formed sequence is a
// character of its own that is neither white space nor printable-and-kept:
// it stops the trim, and the filter turns it into U+FFFD (EF BF BD), which
// is printable and stays.
#pragma once

#include <string>
#include <string_view>

#include "platform/unicode/white_space.hpp"

namespace vintrale::core {

// `text` without its unprintable characters (all but U+0020 and the general
// categories L, M, N, P, S) and with each invalid byte replaced by U+FFFD.
// Returns `text` itself when that changes nothing; otherwise the result is
// written to `scratch`, replacing its contents, and the view is into it.
std::string_view removeUnprintable(std::string_view text, std::string& scratch);

// Trim, then filter: the text a line stands for.
inline std::string_view cleanLine(std::string_view line, std::string& scratch) {
  return removeUnprintable(platform::TrimWhiteSpace(line), scratch);
}

}  // namespace vintrale::core
