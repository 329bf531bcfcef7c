#include "platform/http/serving/log.hpp"

#include <cstdio>
#include <ctime>
#include <mutex>

namespace vintrale::http {

std::string localLogPrefix() {
  // The C library's local time is the one portable way to the system's
  // time zone here (libstdc++ 12 has no std::chrono time zones); its result
  // lives in one buffer for the whole process, hence the lock.
  static std::mutex local_time;
  std::tm tm{};
  {
    const std::lock_guard lock(local_time);
    const std::time_t now = std::time(nullptr);
    tm = *std::localtime(&now);
  }
  char text[32];
  const int n =
      std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d ", tm.tm_year + 1900,
                    tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return {text, static_cast<std::size_t>(n)};
}

void logLine(std::string_view text) {
  std::string line = localLogPrefix();
  line.append(text);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace vintrale::http
