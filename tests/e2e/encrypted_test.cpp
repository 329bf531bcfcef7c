// Encrypted hand-offs on /flash/addcrypted2, with payloads made by the
// openssl command-line tool, as a page's own encryption would make them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "receiver.hpp"

namespace e2e {
namespace {

const std::string kDigits = "31323334353637383930313233343536";  // also the key in hex
const std::string kKeyScript = "function f(){ return '" + kDigits + "'; }";
// 41 bytes, so neither kind of padding is trivial: zero filler adds 7 bytes and PKCS#7 adds 7 as
// well, both reaching 48.
const std::string kLinks = "http://one.test/a\nhttps://two.test/b?c=d\n";

// AES-128-CBC of `plain` with key and IV both `hex_key`, Base64 on one line.
// Without padding the plain text is filled with zero bytes to whole blocks.
std::string Encrypt(std::string plain, const std::string& hex_key, bool pkcs7_padding) {
  // The outer remainder keeps a text that already fills whole blocks as it is: a length of 32 adds
  // 0 bytes, not 16.
  if (!pkcs7_padding) plain.append((16 - plain.size() % 16) % 16, '\0');
  char path[] = "/tmp/vintrale-plain-XXXXXX";
  // mkstemp writes the chosen name over the X's, so the path has to be a writable array. The
  // descriptor serves only to create the file; the stream below opens it by name.
  int fd = ::mkstemp(path);
  if (fd < 0) return {};
  // The unnamed stream closes at the end of this statement, so the bytes are in the file before
  // openssl reads it.
  std::ofstream(path, std::ios::binary)
      .write(plain.data(), static_cast<std::streamsize>(plain.size()));
  ::close(fd);
  // With -nopad openssl encrypts the zero-filled blocks as they are; otherwise it would add a
  // further block of padding. -A keeps the Base64 free of line breaks.
  std::string command = "openssl enc -aes-128-cbc -K " + hex_key + " -iv " + hex_key +
                        (pkcs7_padding ? "" : " -nopad") + " -base64 -A -in " + path;
  // Stays empty when the tool cannot be started, which is how the suite's setup notices that it is
  // missing.
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char chunk[4096];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, p)) > 0) out.append(chunk, n);
    ::pclose(p);
  }
  ::unlink(path);
  return out;
}

// With encode set to false the payload goes into the body as it is, so a '+' in it is read as a
// space by form decoding.
std::string CryptedPost(const std::string& jk, const std::string& crypted, bool encode = true) {
  return FormPost("/flash/addcrypted2",
                  "jk=" + FormEncode(jk) + "&crypted=" + (encode ? FormEncode(crypted) : crypted));
}

// One receiver serves all tests of the suite, so each test has to clear the output left by the one
// before.
class Encrypted : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A trial run decides whether a receiver is started at all; the null pointer left otherwise is
    // what makes SetUp skip each test.
    if (Encrypt("x", kDigits, true).empty()) return;
    receiver_ = std::make_unique<Receiver>();
  }
  static void TearDownTestSuite() { receiver_.reset(); }
  void SetUp() override {
    if (!receiver_) GTEST_SKIP() << "the openssl tool is missing";
    receiver_->ClearOutput();
  }

  // Everything printed before a marker batch that is certain to print.
  static std::string PrintedBefore() {
    const std::string marker = "http://marker.test/end";
    EXPECT_EQ(Exchange(FormPost("/flash/add", "urls=" + FormEncode(marker))).status, 200);
    // The marker batch is 24 bytes: 22 for the link and two line feeds. An earlier batch can reach
    // that count alone, as the 42 bytes of kLinks and its blank line do, so the loop keeps asking
    // for one byte more until the marker shows, for at most 100 rounds of 20 ms.
    std::string out = receiver_->WaitOutput(marker.size() + 2, 2000ms);
    for (int i = 0; i < 100 && out.find(marker + "\n\n") == std::string::npos; ++i) {
      out = receiver_->WaitOutput(out.size() + 1, 20ms);
    }
    auto at = out.find(marker + "\n\n");
    EXPECT_NE(at, std::string::npos);
    // If the marker never came, this returns the whole output, so the caller's comparison shows
    // what was printed instead.
    return out.substr(0, at);
  }

  static std::unique_ptr<Receiver> receiver_;
};
std::unique_ptr<Receiver> Encrypted::receiver_;

TEST_F(Encrypted, TwoLinkPayloadIsPrintedAndAnsweredOK) {
  for (bool padding : {false, true}) {
    SCOPED_TRACE(padding ? "PKCS#7 padding" : "zero filler");
    // Removes the marker of the previous round, at which PrintedBefore would otherwise stop and
    // miss this round's output.
    receiver_->ClearOutput();
    Response r = Exchange(CryptedPost(kKeyScript, Encrypt(kLinks, kDigits, padding)));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "OK\n");
    // The filler must leave no trace: the output is the two lines and the blank line that ends a
    // batch, the same for both kinds of padding.
    EXPECT_EQ(PrintedBefore(), kLinks + "\n");
  }
}

TEST_F(Encrypted, Base64BrokenIntoLinesByCrLfIsAccepted) {
  std::string crypted = Encrypt(kLinks + "http://three.test/c\n", kDigits, false);
  std::string broken;
  // The 61 bytes of links are filled to 64, giving 88 Base64 characters: five lines of 16 and one
  // of 8, each ended by CR LF.
  for (std::size_t i = 0; i < crypted.size(); i += 16) broken += crypted.substr(i, 16) + "\r\n";
  Response r = Exchange(CryptedPost(kKeyScript, broken));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(PrintedBefore(), kLinks + "http://three.test/c\n\n");
}

TEST_F(Encrypted, EveryFailureIsTheSame400AndPrintsNothing) {
  const std::string good = Encrypt(kLinks, kDigits, false);
  const std::string other_key = "99999999999999999999999999999999";
  std::string with_plus;  // a payload holding '+', sent without encoding it
  // Key and IV are fixed, so the same text always encrypts to the same payload. Adding x's to the
  // last link changes the blocks from the third on until a '+' turns up; the check after the loop
  // catches the case where none does.
  for (int i = 0; i < 200 && with_plus.find('+') == std::string::npos; ++i) {
    with_plus = Encrypt(kLinks + std::string(static_cast<std::size_t>(i), 'x'), kDigits, false);
  }
  ASSERT_NE(with_plus.find('+'), std::string::npos);
  struct Case {
    std::string name;
    std::string request;
  };
  // Each request breaks one thing. For the missing padding, 46 bytes and PKCS#7 make 48, or 64
  // Base64 characters without '='; cutting at 42 leaves a last group of two characters that lacks
  // its "==".
  const Case cases[] = {
      {"no key script", FormPost("/flash/addcrypted2", "crypted=" + FormEncode(good))},
      {"hex letter in key", CryptedPost("return '3132333435363738393031323334353a'", good)},
      {"31 digits", CryptedPost("return '" + kDigits.substr(1) + "'", good)},
      {"33 digits", CryptedPost("return '" + kDigits + "1'", good)},
      {"double quotes", CryptedPost("return \"" + kDigits + "\"", good)},
      {"no payload", FormPost("/flash/addcrypted2", "jk=" + FormEncode(kKeyScript))},
      {"empty payload", CryptedPost(kKeyScript, "")},
      {"20-byte payload", CryptedPost(kKeyScript, "MDEyMzQ1Njc4OTAxMjM0NTY3ODk=")},
      {"space in Base64", CryptedPost(kKeyScript, good.substr(0, 8) + " " + good.substr(8))},
      {"padding missing",
       CryptedPost(kKeyScript, Encrypt(kLinks + "12345", kDigits, true).substr(0, 42))},
      {"unencoded plus", CryptedPost(kKeyScript, with_plus, /*encode=*/false)},
      {"wrong key", CryptedPost(kKeyScript, Encrypt(kLinks, other_key, false))},
      {"not a form",
       FormPost("/flash/addcrypted2",
                "jk=" + FormEncode(kKeyScript) + "&crypted=" + FormEncode(good), "text/plain")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    receiver_->ClearOutput();
    Response r = Exchange(c.request);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, "400 Bad Request\n");
    // An empty string here means the marker was the first thing printed, so nothing of the refused
    // hand-off came out ahead of it.
    EXPECT_EQ(PrintedBefore(), "");
  }
}

TEST_F(Encrypted, OnlyPostIsAccepted) {
  for (const char* method : {"GET", "HEAD", "PUT"}) {
    SCOPED_TRACE(method);
    // The flag is true for HEAD alone, whose answer carries no body even when its headers give a
    // length.
    Response r = Exchange(std::string(method) + " /flash/addcrypted2 HTTP/1.1\r\nHost: x\r\n\r\n",
                          std::string(method) == "HEAD");
    EXPECT_EQ(r.status, 405);
  }
}

}  // namespace
}  // namespace e2e
