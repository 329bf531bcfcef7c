#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/console/console.hpp"
#include "platform/console/output_writer.hpp"
#include "platform/unicode/utf16.hpp"

namespace vintrale::platform {
namespace {

constexpr DWORD kLargestWrite = DWORD{1} << 30;

// Writes `bytes` to a file or pipe; returns how many were taken.
std::size_t writeBytes(HANDLE out, std::string_view bytes) {
  std::size_t taken = 0;
  while (taken < bytes.size()) {
    const std::size_t left = bytes.size() - taken;
    const DWORD chunk = left > kLargestWrite ? kLargestWrite : static_cast<DWORD>(left);
    DWORD written = 0;
    if (!WriteFile(out, bytes.data() + taken, chunk, &written, nullptr) || written == 0) break;
    taken += written;
  }
  return taken;
}

// A console shows Unicode: the pieces are decoded from UTF-8, each invalid
// byte as U+FFFD, and written as one UTF-16 text. Returns the bytes of the
// pieces that were shown whole, and on a failure part way one byte more
// when the failed piece had begun to show, so that the writer counts it as
// cut short.
std::size_t writeToConsole(HANDLE out, std::span<const std::string_view> pieces) {
  static_assert(sizeof(wchar_t) == sizeof(char16_t));
  std::u16string wide;
  std::vector<std::size_t> wide_ends;
  wide_ends.reserve(pieces.size());
  for (auto piece : pieces) {
    AppendUtf16(piece, wide);
    wide_ends.push_back(wide.size());
  }
  const auto* text = reinterpret_cast<const wchar_t*>(wide.data());
  std::size_t shown = 0;
  while (shown < wide.size()) {
    const std::size_t left = wide.size() - shown;
    const DWORD chunk = left > kLargestWrite ? kLargestWrite : static_cast<DWORD>(left);
    DWORD written = 0;
    if (!WriteConsoleW(out, text + shown, chunk, &written, nullptr) || written == 0) break;
    shown += written;
  }
  std::size_t taken = 0;
  for (std::size_t i = 0; i < pieces.size() && wide_ends[i] <= shown; ++i) {
    taken += pieces[i].size();
  }
  return taken;
}

class StandardOutput final : public OutputSink {
 public:
  std::size_t Write(std::span<const std::string_view> pieces) override {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE) return 0;
    DWORD mode = 0;
    if (GetConsoleMode(out, &mode) != 0) return writeToConsole(out, pieces);
    if (pieces.size() == 1) return writeBytes(out, pieces[0]);
    std::string joined;  // one WriteFile for the group
    for (auto piece : pieces) joined.append(piece);
    return writeBytes(out, joined);
  }

  // Only a disk file or the null device is sure to take a write at once: a
  // pipe may be full, and a console waits while a person selects its text.
  bool TakesAtOnce(std::size_t /*bytes*/) override {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE) return true;  // fails at once
    const DWORD type = GetFileType(out);
    if (type == FILE_TYPE_DISK) return true;
    DWORD mode = 0;
    return type == FILE_TYPE_CHAR && GetConsoleMode(out, &mode) == 0;
  }
};

OutputWriter& standardOutputWriter() {
  static StandardOutput sink;
  static OutputWriter writer(sink);
  return writer;
}

}  // namespace

void InitConsole() {
  // msvcrt would turn every "\n" into "\r\n" in text mode.
  _setmode(_fileno(stdout), _O_BINARY);
  standardOutputWriter();
}

void PrintBatch(std::string batch, std::function<void(bool printed)> done) {
  standardOutputWriter().Print(std::move(batch), std::move(done));
}

}  // namespace vintrale::platform
