// The HTTP layer's own lines on standard error, such as accept errors.
#pragma once

#include <string>
#include <string_view>

namespace vintrale::http {

// "YYYY/MM/DD HH:MM:SS " in local time, the prefix of every line.
std::string localLogPrefix();

// Writes one line (prefix, text, '\n') to standard error in one write.
void logLine(std::string_view text);

}  // namespace vintrale::http
