// The time stamp of the Date header that every answer carries.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace vintrale::http {

// `t` in UTC as an IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT"), to the
// second below it.
std::string formatIMFFixdate(std::chrono::system_clock::time_point t);

// The current time, as formatIMFFixdate writes it. Cached per thread and
// second; valid until the next call on the same thread.
std::string_view currentIMFFixdate();

}  // namespace vintrale::http
