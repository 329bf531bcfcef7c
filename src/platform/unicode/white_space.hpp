// Trimming Unicode White_Space from the ends of received text, read as
// UTF-8 (see utf8.hpp). A byte outside any well-formed sequence is not
// white space, so it stops the trim where it stands, and so does any other
// character. Pure, and safe to call from many threads.
#pragma once

#include <string_view>

namespace vintrale::platform {

// `text` without the White_Space characters at its start.
std::string_view TrimLeadingWhiteSpace(std::string_view text);

// `text` without the White_Space characters at either end.
std::string_view TrimWhiteSpace(std::string_view text);

}  // namespace vintrale::platform
