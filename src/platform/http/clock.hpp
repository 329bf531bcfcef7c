// Time stamps the HTTP layer writes: the Date header and the prefix of its
// own lines on standard error.
#pragma once

#include <string>
#include <string_view>

namespace vintrale::http {

// The current time in UTC as an IMF-fixdate ("Sun, 06 Nov 1994 08:49:37
// GMT"). Cached per thread and second; valid until the next call on the
// same thread.
std::string_view ImfFixdateNow();

// "YYYY/MM/DD HH:MM:SS " in local time, for lines on standard error.
std::string LocalLogPrefix();

// Writes one line (prefix, text, '\n') to standard error in one write.
void LogLine(std::string_view text);

}  // namespace vintrale::http
