#include "core/base64_internal.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "openssl_cli.hpp"

namespace vintrale::core {
namespace {

using namespace std::string_literals;
using testing_support::OpenSSLAvailable;
using testing_support::ReadTestData;
using testing_support::RunOpenSSL;

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr Base64Kernel kKernels[] = {Base64Kernel::kFastest, Base64Kernel::kScalar,
                                     Base64Kernel::kBytewise};

std::string KernelName(Base64Kernel k) {
  switch (k) {
    case Base64Kernel::kFastest:
      return "Fastest";
    case Base64Kernel::kScalar:
      return "Scalar";
    case Base64Kernel::kBytewise:
      return "Bytewise";
  }
  return "?";
}

std::string IllegalAt(std::size_t offset) {
  return "illegal base64 data at input byte " + std::to_string(offset);
}

// What a decode gave, as one comparable value: the bytes, or the error.
struct Outcome {
  std::optional<std::string> bytes;
  std::string error;
  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  if (o.bytes) return os << "bytes(" << ::testing::PrintToString(*o.bytes) << ")";
  return os << "error(" << o.error << ")";
}

Outcome Decode(std::string_view in, Base64Kernel kernel) {
  auto r = decodeBase64(in, kernel);
  if (r) return {*r, ""};
  return {std::nullopt, r.error().message};
}

Outcome Bytes(std::string b) { return {std::move(b), ""}; }
Outcome ErrorAt(std::size_t offset) { return {std::nullopt, IllegalAt(offset)}; }

// Each case, its offsets counted from the start of `in`.
struct Case {
  std::string in;
  std::optional<std::string> bytes;  // nothing: fails
  std::size_t offset = 0;            // of the failure
};

const Case kCases[] = {
    // RFC 4648, section 10.
    {"", ""s},
    {"Zg==", "f"s},
    {"Zm8=", "fo"s},
    {"Zm9v", "foo"s},
    {"Zm9vYg==", "foob"s},
    {"Zm9vYmE=", "fooba"s},
    {"Zm9vYmFy", "foobar"s},
    // Every symbol value.
    {"AAAA", "\0\0\0"s},
    {"////", "\xFF\xFF\xFF"s},
    {"++++", "\xFB\xEF\xBE"s},
    // CR and LF anywhere, also between and after the pad characters.
    {"\r\n", ""s},
    {"\n\n\r\r", ""s},
    {"\r\nZm9v\r\n", "foo"s},
    {"Z\rm\n9\r\nv", "foo"s},
    {"Zm9vYg=\r\n=", "foob"s},
    {"Zm9vYg==\r\n\r\n", "foob"s},
    {"Zm8=\n", "fo"s},
    // Bits without data in the last symbol are not checked.
    {"Zh==", "f"s},
    {"Zm9=", "fo"s},
    {"Zm//", "f\x6F\xFF"s},
    // The input ends inside a group: offset of the group's first symbol,
    // line breaks counted.
    {"Q", std::nullopt, 0},
    {"QQ", std::nullopt, 0},
    {"QQQ", std::nullopt, 0},
    {"QQ\r\n", std::nullopt, 2},
    {"\r\nQQ", std::nullopt, 2},
    {"Q\r\nQ", std::nullopt, 2},
    {"QUJDQQ", std::nullopt, 4},
    // Bytes outside the alphabet, where they stand.
    {"QUJD QQ==", std::nullopt, 4},
    {"QUJD\tQQ==", std::nullopt, 4},
    {" QUJD", std::nullopt, 0},
    {"QUJ\0"s, std::nullopt, 3},
    {"QUJD-_==", std::nullopt, 4},  // the URL-safe alphabet
    {"QUJD\x80", std::nullopt, 4},
    {"QUJD\xFF", std::nullopt, 4},
    // '=' in the first or second place of a group.
    {"=QQQ", std::nullopt, 0},
    {"Q===", std::nullopt, 1},
    {"QUJD=", std::nullopt, 4},
    {"QUJD\r\n=", std::nullopt, 6},
    // A single '=' where two are needed: the offset of the byte after it,
    // less one; at the end, the length of the input.
    {"QQ=", std::nullopt, 3},
    {"QQ=\r\n", std::nullopt, 5},
    {"QQ=A", std::nullopt, 2},
    {"QQ=\r\nA", std::nullopt, 4},
    // Anything but CR and LF after the padding.
    {"QQ==QQ==", std::nullopt, 4},
    {"QUI=QUI=", std::nullopt, 4},
    {"QQ===", std::nullopt, 4},
    {"QQ==\r\nx", std::nullopt, 6},
    {"QUI=\n ", std::nullopt, 5},
};

class Base64CaseTest : public ::testing::TestWithParam<Base64Kernel> {};

TEST_P(Base64CaseTest, Rules) {
  for (const Case& c : kCases) {
    const Outcome want = c.bytes ? Bytes(*c.bytes) : ErrorAt(c.offset);
    EXPECT_EQ(Decode(c.in, GetParam()), want) << "input " << ::testing::PrintToString(c.in);
  }
}

// The same rules behind a run of whole groups, so that the block decoders
// meet each case at several alignments and have to hand over to the exact
// one at the right place.
TEST_P(Base64CaseTest, RulesBehindLongPrefixes) {
  for (int groups : {1, 2, 7, 8, 9, 16, 17, 31}) {
    std::string prefix_in, prefix_out;
    for (int i = 0; i < groups; ++i) {
      prefix_in += "Zm9v";
      prefix_out += "foo";
    }
    for (const Case& c : kCases) {
      const Outcome want =
          c.bytes ? Bytes(prefix_out + *c.bytes) : ErrorAt(prefix_in.size() + c.offset);
      EXPECT_EQ(Decode(prefix_in + c.in, GetParam()), want)
          << groups << " groups, then " << ::testing::PrintToString(c.in);
    }
  }
}

TEST_P(Base64CaseTest, SampleFromOpenSSL) {
  const std::string bytes = ReadTestData("base64/bytes.bin");
  ASSERT_EQ(bytes.size(), 1000u);
  EXPECT_EQ(Decode(ReadTestData("base64/bytes.b64"), GetParam()), Bytes(bytes));
  EXPECT_EQ(Decode(ReadTestData("base64/bytes.crlf.b64"), GetParam()), Bytes(bytes));
}

// One bad byte in place of any symbol of a long text fails at exactly its
// offset, whichever decoder's block it falls in.
TEST_P(Base64CaseTest, BadByteAtEveryOffset) {
  std::string valid;
  for (int i = 0; i < 24; ++i) valid += "Zm9v";  // 96 symbols
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    if (kAlphabet.find(c) != std::string_view::npos || c == '\r' || c == '\n' || c == '=') {
      continue;
    }
    for (std::size_t p = 0; p < valid.size(); ++p) {
      std::string in = valid;
      in[p] = c;
      EXPECT_EQ(Decode(in, GetParam()), ErrorAt(p)) << "byte " << b << " at " << p;
    }
  }
}

// A '=' in place of any symbol: in the first or second place of a group it
// fails there; in the third it wants a second '='; in the fourth it ends
// the text, so what follows fails.
TEST_P(Base64CaseTest, PadAtEveryOffset) {
  std::string valid, head;
  for (int i = 0; i < 24; ++i) valid += "Zm9v";
  for (int i = 0; i < 23; ++i) head += "foo";
  for (std::size_t p = 0; p < valid.size(); ++p) {
    std::string in = valid;
    in[p] = '=';
    const Outcome want = p % 4 < 3              ? ErrorAt(p)
                         : p + 1 < valid.size() ? ErrorAt(p + 1)
                                                : Bytes(head + "fo");
    EXPECT_EQ(Decode(in, GetParam()), want) << "'=' at " << p;
  }
}

// Line breaks anywhere in a long text change nothing.
TEST_P(Base64CaseTest, LineBreaksAtEveryOffset) {
  std::string valid, bytes;
  for (int i = 0; i < 24; ++i) {
    valid += "Zm9v";
    bytes += "foo";
  }
  for (const char* br : {"\n", "\r\n", "\r\r\n\n"}) {
    for (std::size_t p = 0; p <= valid.size(); ++p) {
      std::string in = valid;
      in.insert(p, br);
      EXPECT_EQ(Decode(in, GetParam()), Bytes(bytes)) << "break at " << p;
    }
  }
}

// The block decoders write wider than they decode; they must still stay
// inside the smallest buffer the caller is allowed to pass.
TEST_P(Base64CaseTest, StaysInsideTheGivenBuffer) {
  constexpr std::uint8_t kGuard = 0xA5;
  for (std::size_t length = 0; length <= 200; ++length) {
    // Whole groups fill the buffer exactly; some end in a pad, and a
    // length that is not a multiple of four ends in line breaks.
    std::string in(length, 'A');
    const std::size_t breaks = length % 4;
    for (std::size_t i = 0; i < breaks; ++i) in[length - 1 - i] = '\n';
    if (length >= 4 && length / 4 % 2 == 1) in[length - breaks - 1] = '=';
    const std::size_t room = base64DecodedMaxSize(in.size());
    std::vector<std::uint8_t> buffer(room + 64, kGuard);
    auto n = decodeBase64(in, std::span(buffer.data(), room), GetParam());
    ASSERT_TRUE(n.has_value()) << n.error().message << " for " << length;
    for (std::size_t i = room; i < buffer.size(); ++i) {
      ASSERT_EQ(buffer[i], kGuard) << "wrote past the buffer for length " << length;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, Base64CaseTest, ::testing::ValuesIn(kKernels),
                         [](const auto& info) { return KernelName(info.param); });

// Random texts, mostly symbols with an occasional line break, pad or stray
// byte: every kernel gives the same outcome as the exact decoder.
TEST(Base64KernelTest, KernelsAgreeOnRandomTexts) {
  std::mt19937 rng(20240611);
  const std::string odd = "\r\n= \t-_.\0\x80\xFF"s;
  for (int round = 0; round < 3000; ++round) {
    const std::size_t length = rng() % 300;
    const unsigned odd_per_mille = rng() % 20;
    std::string in;
    for (std::size_t i = 0; i < length; ++i) {
      in += rng() % 1000 < odd_per_mille ? odd[rng() % odd.size()] : kAlphabet[rng() % 64];
    }
    const Outcome exact = Decode(in, Base64Kernel::kBytewise);
    EXPECT_EQ(Decode(in, Base64Kernel::kScalar), exact) << ::testing::PrintToString(in);
    EXPECT_EQ(Decode(in, Base64Kernel::kFastest), exact) << ::testing::PrintToString(in);
  }
}

// Whatever the OpenSSL tool encodes, in one line or in 64-column lines,
// decodes back to the same bytes, for every length up to a few blocks and
// some larger ones.
TEST(Base64OpenSSLTest, DecodesWhatOpenSSLEncodes) {
  if (!OpenSSLAvailable()) GTEST_SKIP() << "openssl command-line tool not found";
  std::mt19937 rng(7);
  std::vector<std::size_t> lengths;
  for (std::size_t n = 1; n <= 50; ++n) lengths.push_back(n);
  for (std::size_t n : {95, 96, 97, 1000, 4097}) lengths.push_back(n);
  for (std::size_t n : lengths) {
    std::string bytes(n, '\0');
    for (char& b : bytes) b = static_cast<char>(rng());
    for (const char* args : {"base64 -A", "base64"}) {
      auto encoded = RunOpenSSL(args, bytes);
      ASSERT_TRUE(encoded.has_value()) << args;
      for (Base64Kernel k : kKernels) {
        EXPECT_EQ(Decode(*encoded, k), Bytes(bytes))
            << args << ", " << n << " bytes, " << KernelName(k);
      }
    }
  }
}

}  // namespace
}  // namespace vintrale::core
