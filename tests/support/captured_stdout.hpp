// Standard output replaced, while this lives, by an in-memory file that the
// test reads back, or by a device that refuses every write (the full
// device), so that what the program prints, or fails to print, is seen
// without a pipe or a terminal. POSIX.
//
// The console finds once, at its first print, what standard output is; an
// in-memory file and the full device are both files that take a write at
// once, so a test program that prints only under a capture always writes
// on the caller's thread. Anything written to standard output meanwhile,
// GoogleTest's own lines included, lands in the capture: make assertions
// after it has ended.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace vintrale::test_support {

class CapturedStdout {
 public:
  enum class Kind {
    kInMemory,  // takes every write; Take() reads it back
    kFull,      // refuses every write, as a full disk does
  };

  explicit CapturedStdout(Kind kind = Kind::kInMemory) {
    std::fflush(stdout);
    saved_ = ::dup(STDOUT_FILENO);
    const int replacement = kind == Kind::kInMemory ? ::memfd_create("stdout", MFD_CLOEXEC)
                                                    : ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (saved_ < 0 || replacement < 0 || ::dup2(replacement, STDOUT_FILENO) != STDOUT_FILENO) {
      ADD_FAILURE() << "standard output cannot be captured";
    }
    if (replacement >= 0) ::close(replacement);
  }
  ~CapturedStdout() {
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
  }
  CapturedStdout(const CapturedStdout&) = delete;
  CapturedStdout& operator=(const CapturedStdout&) = delete;

  // Everything written since the capture began (nothing for the full
  // device).
  [[nodiscard]] std::string Take() const {
    std::string text;
    char chunk[4096];
    for (off_t at = 0;;) {
      const ssize_t n = ::pread(STDOUT_FILENO, chunk, sizeof chunk, at);
      if (n <= 0) return text;
      text.append(chunk, static_cast<std::size_t>(n));
      at += n;
    }
  }

 private:
  int saved_ = -1;
};

}  // namespace vintrale::test_support
