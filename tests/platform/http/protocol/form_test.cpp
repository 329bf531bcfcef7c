#include "platform/http/protocol/form.hpp"

#include "form_reference.hpp"
#include "platform/cpu/cpu.hpp"
#include "platform/http/protocol/form_internal.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

namespace vintrale::http {
namespace {

using namespace std::string_view_literals;

struct BodyCase {
  std::string_view body;
  std::string_view name;
  std::string_view value;
};

void PrintTo(const BodyCase& c, std::ostream* os) {
  *os << testing::PrintToString(std::string(c.body)) << " field "
      << testing::PrintToString(std::string(c.name));
}

class FormValueTest : public testing::TestWithParam<BodyCase> {};

TEST_P(FormValueTest, Reads) {
  EXPECT_EQ(formValue(GetParam().body, GetParam().name), GetParam().value);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Pieces, FormValueTest, testing::Values(
    BodyCase{"", "urls", ""},
    BodyCase{"urls=a&urls=b", "urls", "a"},
    BodyCase{"a=1&urls=x&b=2", "urls", "x"},
    BodyCase{"&&urls=x&", "urls", "x"},
    BodyCase{"urls", "urls", ""},
    BodyCase{"urls&urls=x", "urls", ""},
    BodyCase{"urls=", "urls", ""},
    BodyCase{"urls=a=b", "urls", "a=b"},
    BodyCase{"url=1&urlsx=2&xurls=3", "urls", ""},
    BodyCase{"URLS=x", "urls", ""},
    BodyCase{"jk=1&crypted=2", "crypted", "2"},
    // The empty name is a name like any other, and an empty piece is not a
    // field of that name.
    BodyCase{"=x&urls=y", "", "x"},
    BodyCase{"&=x", "", "x"}));
// clang-format on

// clang-format off
INSTANTIATE_TEST_SUITE_P(Semicolons, FormValueTest, testing::Values(
    BodyCase{"a=1;b=2&urls=x", "urls", "x"},
    BodyCase{"urls=a;b", "urls", ""},
    BodyCase{"urls=a;b&urls=c", "urls", "c"},
    BodyCase{"ur;ls=a&urls=b", "urls", "b"},
    BodyCase{"urls;=a", "urls", ""},
    BodyCase{"ur;ls=a", "ur;ls", ""},
    BodyCase{"urls=a%3Bb", "urls", "a;b"}));
// clang-format on

// clang-format off
INSTANTIATE_TEST_SUITE_P(Decoding, FormValueTest, testing::Values(
    BodyCase{"urls=a+b", "urls", "a b"},
    BodyCase{"urls=+%2B+", "urls", " + "},
    BodyCase{"urls=%4a%4A%4f", "urls", "JJO"},
    BodyCase{"urls=%0D%0A", "urls", "\r\n"},
    BodyCase{"urls=%00", "urls", "\0"sv},
    // Bytes are not checked for UTF-8.
    BodyCase{"urls=%FF%C3%28", "urls", "\xFF\xC3\x28"},
    BodyCase{"urls=%C3%A9", "urls", "\xC3\xA9"},
    // Names are decoded before they are compared.
    BodyCase{"ur%6Cs=x", "urls", "x"},
    BodyCase{"%75%72%6C%73=x", "urls", "x"},
    BodyCase{"a+b=1", "a b", "1"},
    BodyCase{"urls+=1&urls=2", "urls", "2"},
    // A raw name longer than any encoding of the name is passed over.
    BodyCase{"%75%72%6C%73x=1&urls=2", "urls", "2"},
    BodyCase{"%75%72%6C%73%00=1&urls=2", "urls", "2"},
    BodyCase{"uuuuuuuuuuuuuuuuuuuuuuuuuuuuuu&urls=2", "urls", "2"}));
// clang-format on

// clang-format off
INSTANTIATE_TEST_SUITE_P(MalformedEscapes, FormValueTest, testing::Values(
    BodyCase{"urls=%zz&urls=ok", "urls", "ok"},
    BodyCase{"%=1&urls=2", "urls", "2"},
    BodyCase{"ur%zzls=a&urls=b", "urls", "b"},
    BodyCase{"urls=100%", "urls", ""},
    BodyCase{"urls=%4", "urls", ""},
    BodyCase{"urls=%%41", "urls", ""},
    BodyCase{"urls=%41%", "urls", ""},
    BodyCase{"urls=%g1", "urls", ""},
    BodyCase{"urls=%1g", "urls", ""},
    BodyCase{"urls=ok&x=%zz", "urls", "ok"}));
// clang-format on

// The long values below go through each decoder: the block decoder alone,
// and the AVX2 group decoder ahead of it (only where the processor has
// AVX2; elsewhere the fastest decoder is the block decoder, tested already).
class FormValueDecodingTest : public testing::TestWithParam<FormKernel> {
 protected:
  void SetUp() override {
    if (GetParam() == FormKernel::kFastest && !platform::HasAVX2()) {
      GTEST_SKIP() << "no AVX2 on this processor";
    }
  }

  static std::string Value(std::string_view body, std::string_view name) {
    return formValue(body, name, GetParam());
  }
};

INSTANTIATE_TEST_SUITE_P(Kernels, FormValueDecodingTest,
                         testing::Values(FormKernel::kBlocks, FormKernel::kFastest),
                         [](const auto& info) {
                           return info.param == FormKernel::kBlocks ? "Blocks" : "AVX2";
                         });

// The value decoder works on blocks of 64 bytes, copies short runs as a
// fixed 32 bytes and has a separate path for the last, partial block, and
// the group decoder takes 32 bytes at a time and hands over at the first
// group it cannot decode, so each kind of special byte is tried at every
// offset within and across blocks, with an escape that may straddle two of
// them.
TEST_P(FormValueDecodingTest, SpecialByteAtEveryOffset) {
  for (std::size_t before = 0; before <= 140; ++before) {
    for (std::size_t after = 0; after <= 40; ++after) {
      std::string head(before, 'h');
      std::string tail(after, 't');
      SCOPED_TRACE(testing::Message() << before << " bytes before, " << after << " after");
      EXPECT_EQ(Value("urls=" + head + "%41" + tail, "urls"), head + "A" + tail);
      EXPECT_EQ(Value("urls=" + head + "+" + tail, "urls"), head + " " + tail);
      EXPECT_EQ(Value("urls=" + head + "&" + tail, "urls"), head);
      EXPECT_EQ(Value("urls=" + head + "%4g" + tail, "urls"), "");
      EXPECT_EQ(Value("urls=" + head + ";" + tail, "urls"), "");
      EXPECT_EQ(Value("urls=" + head + ";" + tail + "&urls=ok", "urls"), "ok");
      EXPECT_EQ(Value("urls=" + head + "%4&urls=" + tail, "urls"), tail);
    }
    std::string head(before, 'h');
    EXPECT_EQ(Value("urls=" + head, "urls"), head);
    EXPECT_EQ(Value("urls=" + head + "%4", "urls"), "");
    EXPECT_EQ(Value("urls=" + head + "%", "urls"), "");
  }
}

TEST_P(FormValueDecodingTest, DenseEscapesOverManyWords) {
  std::string body = "urls=";
  std::string expected;
  for (int i = 0; i < 200; ++i) {
    body += "https%3A%2F%2Fh" + std::to_string(i) + ".example%2Fa+b%0D%0A";
    expected += "https://h" + std::to_string(i) + ".example/a b\r\n";
  }
  EXPECT_EQ(Value(body, "urls"), expected);
}

// Values dense with escapes, valid and not, next to plus signs, stops and
// plain bytes, at every length up to a few hundred bytes: whatever the
// decoder does in groups or blocks, it must agree with the plain reading.
TEST_P(FormValueDecodingTest, AgreesWithAPlainReadingOnRandomBodies) {
  constexpr std::string_view kPieces[] = {"%41", "%2f", "%0D%0A", "%3A%2F%2F", "+", "a", "bcdefgh",
                                          "%",   "%4",  "%g1",    "&",         ";", "=", "9"};
  std::mt19937 rng(9666);
  for (int round = 0; round < 20000; ++round) {
    std::string body = "urls=";
    const std::size_t pieces = rng() % 120;
    for (std::size_t i = 0; i < pieces; ++i) {
      // Stops are rare, so that long values are decoded too.
      std::string_view piece = kPieces[rng() % std::size(kPieces)];
      if ((piece == "&" || piece == ";" || piece == "%" || piece == "%4" || piece == "%g1") &&
          rng() % 8 != 0) {
        piece = "%41";
      }
      body += piece;
    }
    if (rng() % 2 == 0) body += "&urls=second";
    ASSERT_EQ(Value(body, "urls"), form_reference::FormValue(body, "urls"))
        << testing::PrintToString(body);
  }
}

// An escape cut off by the end of the body is malformed even when the bytes
// after the body happen to be hex digits.
TEST_P(FormValueDecodingTest, EscapeCutOffByTheEndOfTheBody) {
  constexpr std::string_view kBuffer = "urls=%41&urls=ok";
  EXPECT_EQ(Value(kBuffer.substr(0, 6), "urls"), "");
  EXPECT_EQ(Value(kBuffer.substr(0, 7), "urls"), "");
  EXPECT_EQ(Value(kBuffer.substr(0, 8), "urls"), "A");
}

}  // namespace
}  // namespace vintrale::http
