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
    appendUTF16(piece, wide);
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

// What standard output is decides how a batch is written and whether it
// is taken at once; it does not change while the program runs.
enum class OutputKind {
  kMissing,    // no standard output: every write fails at once
  kImmediate,  // a disk file or the null device: a write never waits
  kConsole,    // shown as Unicode; waits while a person selects its text
  kOther,      // a pipe, which may be full
};

OutputKind standardOutputKind(HANDLE out) {
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return OutputKind::kMissing;
  DWORD mode = 0;
  if (GetConsoleMode(out, &mode) != 0) return OutputKind::kConsole;
  const DWORD type = GetFileType(out);
  return type == FILE_TYPE_DISK || type == FILE_TYPE_CHAR ? OutputKind::kImmediate
                                                          : OutputKind::kOther;
}

class StandardOutput final : public OutputSink {
 public:
  std::size_t Write(std::span<const std::string_view> pieces) override {
    switch (kind_) {
      case OutputKind::kMissing:
        return 0;
      case OutputKind::kConsole:
        return writeToConsole(out_, pieces);
      case OutputKind::kImmediate:
      case OutputKind::kOther:
        break;
    }
    if (pieces.size() == 1) return writeBytes(out_, pieces[0]);
    std::string joined;  // one WriteFile for the group
    for (auto piece : pieces) joined.append(piece);
    return writeBytes(out_, joined);
  }

  bool TakesAtOnce(std::size_t /*bytes*/) override {
    return kind_ == OutputKind::kMissing || kind_ == OutputKind::kImmediate;
  }

 private:
  const HANDLE out_ = GetStdHandle(STD_OUTPUT_HANDLE);
  const OutputKind kind_ = standardOutputKind(out_);
};

OutputWriter& standardOutputWriter() {
  static StandardOutput sink;
  static OutputWriter writer(sink);
  return writer;
}

}  // namespace

void initConsole() {
  // msvcrt would turn every "\n" into "\r\n" in text mode.
  _setmode(_fileno(stdout), _O_BINARY);
  standardOutputWriter();
}

PrintOutcome TryPrintBatch(std::string_view batch) {
  return standardOutputWriter().TryPrint(batch);
}

void PrintBatch(std::string batch, std::function<void(bool printed)> done) {
  standardOutputWriter().Print(std::move(batch), std::move(done));
}

void PrintStagedBatches(StagedBatches& staged) { standardOutputWriter().PrintStaged(staged); }

}  // namespace vintrale::platform
