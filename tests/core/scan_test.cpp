// The word-at-a-time, SSE2 and AVX2 forms of the byte scans against their plain
// loops, at every length and offset around the 8-, 16- and 64-byte blocks
// they read, over bytes chosen to sit on the class edges.
#include <cstddef>
#include <random>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "byte_masks_avx2_of.hpp"
#include "core/ascii_scan.hpp"
#include "core/ascii_scan_internal.hpp"
#include "core/byte_masks.hpp"
#include "platform/cpu/cpu.hpp"
#include "platform/text/ascii.hpp"

namespace vintrale::core {
namespace {

// Bytes on either side of every class edge the scans and masks know.
constexpr char kEdgeByteList[] =
    "\x00\x1F\x20\x21\x22\x23\x24\x25\x2A\x2B\x2C\x2D\x2E\x2F\x30\x39\x3A\x3B\x3F\x40"
    "\x41\x46\x47\x5A\x5B\x5C\x5D\x5E\x5F\x60\x61\x66\x67\x7A\x7B\x7C\x7D\x7E\x7F\x80"
    "\x9F\xA0\xBF\xC0\xDF\xE0\xFF";
// The length is given because the list begins with a zero byte, at which a view built from the
// pointer alone would end. The 1 taken off is the literal's own terminator.
constexpr std::string_view kEdgeBytes(kEdgeByteList, sizeof kEdgeByteList - 1);

// Draws each byte from the printable range with the given chance in percent, otherwise from the
// edge list. 36 of the 47 edge bytes are printable too, so 97 leaves only about 0.7 stray bytes in
// a hundred, and many texts have none.
std::string randomBytes(std::mt19937& rng, std::size_t n, int plain_percent) {
  std::uniform_int_distribution<int> percent(0, 99);
  std::uniform_int_distribution<std::size_t> edge(0, kEdgeBytes.size() - 1);
  std::uniform_int_distribution<int> plain(0x20, 0x7E);
  std::string s(n, '\0');
  for (char& c : s) {
    c = percent(rng) < plain_percent ? static_cast<char>(plain(rng)) : kEdgeBytes[edge(rng)];
  }
  return s;
}

TEST(FindNonPlainASCIITest, AllFormsAgreeWithThePlainLoop) {
  // The fixed seed lets a failing round be repeated with the same build.
  std::mt19937 rng(5);
  for (int round = 0; round < 3000; ++round) {
    // Mostly plain text, so that the first stray byte falls anywhere.
    const std::string s = randomBytes(rng, 1 + round % 80, 97);
    // Lengths run from 1 to 80 and the start moves by up to two bytes, so the blocks begin at
    // different addresses. The second condition keeps at least one byte: a text of length 1 is
    // tried at offset 0 only.
    for (std::size_t offset = 0; offset < 3 && offset < s.size(); ++offset) {
      const char* data = s.data() + offset;
      const std::size_t size = s.size() - offset;
      // The plain loop sets the expected answer: the index of the first stray byte counted from
      // data, not from the start of s, or size when there is none.
      const std::size_t expected = scan_detail::findNonPlainASCIIBytewise(data, size);
      ASSERT_EQ(scan_detail::findNonPlainASCIISwar(data, size), expected);
#ifdef VINTRALE_HAVE_SSE2
      ASSERT_EQ(scan_detail::findNonPlainASCIISSE2(data, size), expected);
#endif
      ASSERT_EQ(findNonPlainASCII(data, size), expected);
    }
  }
}

TEST(FindNonPlainASCIITest, EachEdgeByteAtEachPosition) {
  for (const char b : kEdgeBytes) {
    // 40 bytes make five 8-byte words, or two 16-byte blocks and a tail of 8, so the byte visits
    // every position within a word and a block as well as the tail.
    for (std::size_t at = 0; at < 40; ++at) {
      std::string s(40, 'a');
      s[at] = b;
      // An edge byte that is itself plain must not stop the scan: 0x7E gives 40 at every position,
      // while 0x7F at position 17 gives 17.
      const std::size_t expected = platform::IsPlainASCII(b) ? s.size() : at;
      ASSERT_EQ(findNonPlainASCII(s.data(), s.size()), expected) << int{b} << " at " << at;
      ASSERT_EQ(scan_detail::findNonPlainASCIISwar(s.data(), s.size()), expected);
    }
  }
}

TEST(ByteMasksTest, VectorFormsAgreeWithBytewise) {
  std::mt19937 rng(11);
  for (int round = 0; round < 5000; ++round) {
    // The masks describe 64 bytes at a time, so the text is exactly that long. Half the draws come
    // from the edge list, which puts several bytes of most classes in each block.
    const std::string w = randomBytes(rng, 64, 50);
    const HeadMasks expected = headMasksBytewise(w.data());
    const HeadMasks actual = headMasks(w.data());
    ASSERT_EQ(actual.not_plain, expected.not_plain);
    ASSERT_EQ(actual.colon, expected.colon);
    ASSERT_EQ(actual.slash, expected.slash);
    ASSERT_EQ(actual.query, expected.query);
    ASSERT_EQ(actual.hash, expected.hash);
    ASSERT_EQ(actual.at, expected.at);
    ASSERT_EQ(actual.percent, expected.percent);
    ASSERT_EQ(actual.digit, expected.digit);
    ASSERT_EQ(actual.hex, expected.hex);
    ASSERT_EQ(actual.scheme, expected.scheme);
    ASSERT_EQ(actual.not_host, expected.not_host);

    const EscapeMasks e = escapeMasks(w.data());
    const EscapeMasks f = escapeMasksBytewise(w.data());
    ASSERT_EQ(e.not_plain, f.not_plain);
    ASSERT_EQ(e.percent, f.percent);
    ASSERT_EQ(e.query, f.query);
    ASSERT_EQ(e.hash, f.hash);
    ASSERT_EQ(e.hex, f.hex);
  }
}

#if defined(VINTRALE_AVX2_KERNELS)
// Calls the AVX2 forms directly and compares them with the bytewise ones. EXPECT is used so that
// one bad block shows every mask that differs; the caller ends the run after that block.
void expectAVX2FormsAgree(const std::string& w) {
  const HeadMasks expected = headMasksBytewise(w.data());
  const HeadMasks actual = test_support::headMasksAVX2Of(w.data());
  EXPECT_EQ(actual.not_plain, expected.not_plain);
  EXPECT_EQ(actual.colon, expected.colon);
  EXPECT_EQ(actual.slash, expected.slash);
  EXPECT_EQ(actual.query, expected.query);
  EXPECT_EQ(actual.hash, expected.hash);
  EXPECT_EQ(actual.at, expected.at);
  EXPECT_EQ(actual.percent, expected.percent);
  EXPECT_EQ(actual.digit, expected.digit);
  EXPECT_EQ(actual.hex, expected.hex);
  EXPECT_EQ(actual.scheme, expected.scheme);
  EXPECT_EQ(actual.not_host, expected.not_host);

  const EscapeMasks e = test_support::escapeMasksAVX2Of(w.data());
  const EscapeMasks f = escapeMasksBytewise(w.data());
  EXPECT_EQ(e.not_plain, f.not_plain);
  EXPECT_EQ(e.percent, f.percent);
  EXPECT_EQ(e.query, f.query);
  EXPECT_EQ(e.hash, f.hash);
  EXPECT_EQ(e.hex, f.hex);
}

TEST(ByteMasksTest, AVX2FormsAgreeWithBytewise) {
  // Has to come before the first AVX2 call, because a processor without these instructions would
  // end the process with an illegal instruction.
  if (!platform::HasAVX2()) GTEST_SKIP() << "no AVX2 on this processor";
  std::mt19937 rng(12);
  for (int round = 0; round < 5000; ++round) {
    expectAVX2FormsAgree(randomBytes(rng, 64, 50));
    // Without this stop, one wrong mask could be reported again for thousands of blocks.
    if (testing::Test::HasFailure()) return;
  }
}
#endif

// The class table itself, byte by byte, against the sets it stands for.
TEST(ByteMasksTest, ClassesOfEveryByte) {
  const std::string_view host_signs = "!$&'()*+,;=:<>[]-._~\"";
  // The counter is wider than a byte so that it can reach 256 and end the loop.
  for (unsigned b = 0; b < 256; ++b) {
    std::string w(64, 'a');
    // Only the first byte varies, and bit 0 of each mask stands for it. The other 63 stay 'a', and
    // their bits are masked off below.
    w[0] = static_cast<char>(b);
    const HeadMasks m = headMasksBytewise(w.data());
    const bool digit = b >= '0' && b <= '9';
    const bool letter = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
    const bool hex = digit || (b >= 'A' && b <= 'F') || (b >= 'a' && b <= 'f');
    // Bytes from 0x80 up count as host bytes although they are not plain, so the two masks are
    // independent: 0xC3 sets not_plain and leaves not_host clear.
    const bool host_byte = digit || letter || b >= 0x80 ||
                           host_signs.find(static_cast<char>(b)) != std::string_view::npos;
    const bool separator = b == '%' || b == '/' || b == '?' || b == '#' || b == '@';
    EXPECT_EQ(m.not_plain & 1, b < 0x20 || b > 0x7E) << b;
    EXPECT_EQ(m.digit & 1, digit) << b;
    EXPECT_EQ(m.hex & 1, hex) << b;
    EXPECT_EQ(m.scheme & 1, digit || letter || b == '+' || b == '-' || b == '.') << b;
    // For these five bytes the not_host bit is left open here. The tests above still require the
    // vector forms to give the same bit as the bytewise form.
    if (!separator) {
      EXPECT_EQ(m.not_host & 1, !host_byte) << b;
    }
  }
}

}  // namespace
}  // namespace vintrale::core
