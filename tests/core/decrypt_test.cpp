#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/core.hpp"
#include "core/link_list_internal.hpp"
#include "openssl_cli.hpp"

namespace vintrale::core {
namespace {

using testing_support::OpenSSLAvailable;
using testing_support::ReadTestData;
using testing_support::RunOpenSSL;
using Links = std::vector<std::string>;

// The key of the fixtures under tests/data/crypted, as a key script.
constexpr std::string_view kKeyDigits = "31323334353637383930313233343536";
const std::string kJK = "function f(){ return '" + std::string(kKeyDigits) + "' }";

// The links of tests/data/crypted/links.txt; its third line is no link.
const Links kFixtureLinks = {
    "http://example.com/files/archive.part1.rar",
    "https://downloads.example.org/a/b%20c?id=42&x=y",
    "ftp://mirror.example.net:21/pub/file.iso",
};

Links LinksOrError(const Result<LinkList>& r) {
  if (!r) return {"error: " + r.error().message};
  return linksOf(*r);
}

TEST(DecryptURLsTest, FixturesMadeByOpenSSL) {
  // Zero bytes or PKCS#7 count bytes fill the last block right behind the
  // last link, which has no line feed; both vanish in the extraction.
  for (const char* file :
       {"crypted/links.zero.b64", "crypted/links.pkcs7.b64", "crypted/links.zero.crlf.b64"}) {
    EXPECT_EQ(LinksOrError(DecryptURLs(kJK, ReadTestData(file))), kFixtureLinks) << file;
  }
}

struct FailureCase {
  const char* name;
  std::string jk;
  std::string crypted;
  std::string error;
};

class DecryptFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(DecryptFailureTest, FailsWithTheFirstStepsError) {
  const FailureCase& c = GetParam();
  auto r = DecryptURLs(c.jk, c.crypted);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, c.error);
}

const FailureCase kFailureCases[] = {
    // The key script is read first; the payload is not even decoded.
    {"BadKeyBeforeBadBase64", "return '123'", "not base64!", "no key found for jk: return '123'"},
    {"EmptyKeyScript", "", "AAAAAAAAAAAAAAAAAAAAAA==", "no key found for jk: "},
    // The decoder's error, unchanged.
    {"SpaceInPayload", kJK, "QUJD QQ==", "illegal base64 data at input byte 4"},
    {"PadMissing", kJK, "AAAAAAAAAAAAAAAAAAAAAA=", "illegal base64 data at input byte 23"},
    // Whole blocks only.
    {"TwentyBytes", kJK, "AAAAAAAAAAAAAAAAAAAAAAAAAAA=", "ciphertext has invalid length"},
    {"OneByte", kJK, "AA==", "ciphertext has invalid length"},
    {"FifteenBytes", kJK, "AAAAAAAAAAAAAAAAAAAA", "ciphertext has invalid length"},
    {"SeventeenBytes", kJK, "AAAAAAAAAAAAAAAAAAAAAAA=", "ciphertext has invalid length"},
};

INSTANTIATE_TEST_SUITE_P(Steps, DecryptFailureTest, ::testing::ValuesIn(kFailureCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The fixture broken in the ways a payload gets broken in transit.
TEST(DecryptURLsTest, DamagedFixture) {
  const std::string payload = ReadTestData("crypted/links.zero.b64");
  ASSERT_EQ(payload.size(), 216u);  // 160 bytes, ending "OQ=="
  const struct {
    std::string crypted;
    std::string error;
  } cases[] = {
      {payload.substr(0, 100) + " " + payload.substr(100), "illegal base64 data at input byte 100"},
      {payload.substr(0, 100) + "\t" + payload.substr(100),
       "illegal base64 data at input byte 100"},
      // Without its pads the last group has two symbols, from offset 212.
      {payload.substr(0, 214), "illegal base64 data at input byte 212"},
      {payload + payload, "illegal base64 data at input byte 216"},
      // Cut after a whole group: valid Base64, but 159 bytes.
      {payload.substr(0, 212), "ciphertext has invalid length"},
  };
  for (const auto& c : cases) {
    auto r = DecryptURLs(kJK, c.crypted);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, c.error);
  }
}

TEST(DecryptURLsTest, NoBlocksGiveAnEmptyList) {
  for (const char* crypted : {"", "\r\n"}) {
    auto r = DecryptURLs(kJK, crypted);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_TRUE(r->empty());
  }
}

TEST(DecryptURLsTest, WrongKeyIsNoErrorAndGivesNoLinks) {
  auto r = DecryptURLs("return '31323334353637383930313233343537'",
                       ReadTestData("crypted/links.zero.b64"));
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_TRUE(r->empty()) << ::testing::PrintToString(linksOf(*r));
}

// Fresh vectors from the OpenSSL tool: random decimal keys, texts of one to
// some hundred links, zero-filled (-nopad) or with OpenSSL's own padding,
// Base64 in one line or in 64-column lines.
TEST(DecryptURLsOpenSSLTest, DecryptsWhatOpenSSLEncrypts) {
  if (!OpenSSLAvailable()) GTEST_SKIP() << "openssl command-line tool not found";
  std::mt19937 rng(4242);
  for (int round = 0; round < 4; ++round) {
    std::string digits;
    for (int i = 0; i < 32; ++i) digits += static_cast<char>('0' + rng() % 10);
    const std::string jk = "var k = function() { return '" + digits + "'; };";

    Links links;
    std::string plain;
    const int count = 1 + round * 150;
    for (int i = 0; i < count; ++i) {
      links.push_back("https://host" + std::to_string(rng() % 1000) + ".example.com/dl/" +
                      std::string(rng() % 40, 'x') + "/part" + std::to_string(i) + ".rar");
      plain += links.back();
      if (i + 1 < count) plain += i % 2 ? "\r\n" : "\n";
    }
    plain.resize(plain.size() + round % 3);  // a few zero bytes may end the text

    std::string zero_filled = plain;
    zero_filled.resize((plain.size() + 15) / 16 * 16, '\0');
    const std::string hex_key = digits;  // the digits read as hex pairs are the key bytes
    const std::string cipher = "enc -aes-128-cbc -K " + hex_key + " -iv " + hex_key + " -a";
    for (const auto& [args, input] : {std::pair{cipher + " -nopad", zero_filled},
                                      std::pair{cipher, plain}, std::pair{cipher + " -A", plain}}) {
      auto crypted = RunOpenSSL(args, input);
      ASSERT_TRUE(crypted.has_value()) << args;
      EXPECT_EQ(LinksOrError(DecryptURLs(jk, *crypted)), links)
          << args << ", " << count << " links";
    }
  }
}

}  // namespace
}  // namespace vintrale::core
