// Test support: fixture files, and the OpenSSL command-line tool as an
// independent source of Base64 and AES-128-CBC vectors.
#pragma once

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace vintrale::testing_support {

// The bytes of tests/data/<relative>, or an empty string (with a test
// failure) when the file cannot be read.
inline std::string ReadTestData(const std::string& relative) {
  const std::string path = std::string(VINTRALE_TEST_DATA) + "/" + relative;
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot open " << path;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs `openssl <args> -in <file holding input>` and returns what it wrote
// to standard output, or nothing when the tool is missing or fails. One
// process per call, each bounded by the size of its input.
inline std::optional<std::string> RunOpenSSL(const std::string& args, std::string_view input) {
#ifdef _WIN32
  (void)args;
  (void)input;
  return std::nullopt;
#else
  static std::atomic<int> counter{0};
  const std::filesystem::path file =
      std::filesystem::path(::testing::TempDir()) /
      ("vintrale_openssl_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
  {
    std::ofstream out(file, std::ios::binary);
    out.write(input.data(), static_cast<std::streamsize>(input.size()));
    if (!out.good()) return std::nullopt;
  }
  const std::string command = "openssl " + args + " -in '" + file.string() + "' 2>/dev/null";
  std::optional<std::string> result;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    std::string text;
    char chunk[4096];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) text.append(chunk, n);
    const int status = ::pclose(pipe);
    if (status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) result = std::move(text);
  }
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
  return result;
#endif
}

// Whether the tool runs at all; tests that need it skip without it.
inline bool OpenSSLAvailable() {
  static const bool available = RunOpenSSL("base64", "x").has_value();
  return available;
}

}  // namespace vintrale::testing_support
