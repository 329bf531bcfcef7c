#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "platform/console.hpp"
#include "platform/unicode/utf16.hpp"

namespace vintrale::platform {
namespace {

std::mutex& OutputLock() {
  static std::mutex lock;
  return lock;
}

void WriteBytes(HANDLE out, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD chunk = bytes.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!WriteFile(out, bytes.data(), chunk, &written, nullptr) || written == 0) return;
    bytes.remove_prefix(written);
  }
}

// A console shows Unicode: the bytes are decoded from UTF-8, each invalid
// byte as U+FFFD, and written as UTF-16.
void WriteToConsole(HANDLE out, std::string_view bytes) {
  static_assert(sizeof(wchar_t) == sizeof(char16_t));
  std::u16string wide;
  AppendUtf16(bytes, wide);
  const auto* p = reinterpret_cast<const wchar_t*>(wide.data());
  std::size_t left = wide.size();
  while (left > 0) {
    DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
    DWORD written = 0;
    if (!WriteConsoleW(out, p, chunk, &written, nullptr) || written == 0) return;
    p += written;
    left -= written;
  }
}

}  // namespace

void InitConsole() {
  // msvcrt would turn every "\n" into "\r\n" in text mode.
  _setmode(_fileno(stdout), _O_BINARY);
}

void WriteBatch(std::span<const std::string_view> pieces) {
  std::lock_guard<std::mutex> hold(OutputLock());
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
  DWORD mode = 0;
  const bool console = GetConsoleMode(out, &mode) != 0;
  if (!console && pieces.size() > 1) {
    // One write for the batch, as on POSIX.
    std::string joined;
    for (auto piece : pieces) joined.append(piece);
    WriteBytes(out, joined);
    return;
  }
  for (auto piece : pieces) {
    if (console) {
      WriteToConsole(out, piece);
    } else {
      WriteBytes(out, piece);
    }
  }
}

}  // namespace vintrale::platform
