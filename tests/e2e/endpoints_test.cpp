// The four endpoints as a client sees them: exact answers, the method gate,
// routing and redirects, and what reaches standard output.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "http_answer.hpp"
#include "receiver.hpp"

namespace e2e {
namespace {

// Drives one receiver, shared by the whole suite, with raw HTTP requests and compares status,
// headers, body and printed output with expected values. Most tests loop over a table of cases,
// each sent through a request builder and read back as one answer. Output is checked by posting a
// marker link and looking only at what was printed ahead of it, so a test that expects silence
// does not have to guess how long to wait. Since the output is shared too, it is cleared before
// each test, and again for each row where rows print.
class Endpoints : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { receiver_ = std::make_unique<Receiver>(); }
  static void TearDownTestSuite() { receiver_.reset(); }
  void SetUp() override { receiver_->ClearOutput(); }

  // Posts a list that is certain to print, and returns everything printed
  // up to and including its batch: proof of what came before it.
  static std::string OutputUpToMarker() {
    const std::string marker = "http://marker.test/end";
    Response r = Exchange(FormPost("/flash/add", "urls=" + FormEncode(marker)));
    // EXPECT rather than ASSERT, since GoogleTest's ASSERT macros return without a value and
    // cannot be used in a function that returns a string.
    EXPECT_EQ(r.status, 200);
    std::string out = receiver_->Output();
    // The answer may arrive before the printed text has been collected, so this keeps asking for
    // at least one byte more than it has. The blank line is part of the search because it closes
    // the batch. With 200 rounds of 20 ms, the wait is meant to give up after about 4 seconds.
    for (int i = 0; i < 200 && out.find(marker + "\n\n") == std::string::npos; ++i) {
      out = receiver_->WaitOutput(out.size() + 1, 20ms);
    }
    auto at = out.find(marker + "\n\n");
    EXPECT_NE(at, std::string::npos);
    // The cut falls just before the marker, so an empty result means that nothing else was
    // printed. Without a marker the whole output is returned, which lets the caller's comparison
    // show it.
    return at == std::string::npos ? out : out.substr(0, at);
  }

  // Static because GoogleTest builds a new fixture object for each test, while the suite hooks
  // that fill and release this pointer run once.
  static std::unique_ptr<Receiver> receiver_;
};
std::unique_ptr<Receiver> Endpoints::receiver_;

// Method and target go in verbatim, which lets a case send "get" or a path with escapes and dots
// unchanged. No body or Content-Length is added, even for POST.
std::string Get(std::string_view target, std::string_view method = "GET") {
  return std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

const std::string kIndex = "Vintrale\n";
const std::string kProbe = "jdownloader=true; var version='17461';\n";
const std::string k405 = "405 Method Not Allowed\n";
// The final newline matters: the 400 that the HTTP layer gives by itself, checked in
// http_layer_test.cpp, has the same words without it.
const std::string k400 = "400 Bad Request\n";
const std::string kText = "text/plain; charset=utf-8";

struct AnswerCase {
  std::string method;
  std::string target;
  int status;
  std::string content_type;
  std::string body;
};

TEST_F(Endpoints, AnswersEachPathAndMethodExactly) {
  // Case, a trailing slash and an escaped slash each make a different path, while a query string
  // plays no part in the match. So GET /flash%2Fadd gets the index with 200, where GET /flash/add
  // gets 405.
  const AnswerCase cases[] = {
      {"GET", "/", 200, kText, kIndex},
      {"GET", "/favicon.ico", 200, kText, kIndex},
      {"GET", "/jdcheck.js", 200, "text/javascript", kProbe},
      {"GET", "/jdcheck.js?x=1", 200, "text/javascript", kProbe},
      // Paths without a route of their own fall to the index.
      {"GET", "/flash/add/", 200, kText, kIndex},
      {"GET", "/FLASH/ADD", 200, kText, kIndex},
      {"GET", "/flash%2Fadd", 200, kText, kIndex},
      {"GET", "/jdcheck.js/", 200, kText, kIndex},
      {"GET", "/flash/addcrypted2/x", 200, kText, kIndex},
      // An escaped letter matches its letter.
      {"GET", "/jdcheck%2Ejs", 200, "text/javascript", kProbe},
      // The method gate: byte for byte, one method per handler.
      {"POST", "/", 405, kText, k405},
      {"get", "/", 405, kText, k405},
      {"PUT", "/jdcheck.js", 405, kText, k405},
      {"GET", "/flash/add", 405, kText, k405},
      {"GET", "/flash/addcrypted2", 405, kText, k405},
      {"DELETE", "/flash/add", 405, kText, k405},
      {"OPTIONS", "/", 405, kText, k405},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    Response r = Exchange(Get(c.target, c.method));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.Header("content-type"), c.content_type);
    EXPECT_EQ(r.body, c.body);
    // Measured on the expected body, not the received one, so the header is checked independently
    // of what was read.
    EXPECT_EQ(r.Header("content-length"), std::to_string(c.body.size()));
    EXPECT_TRUE(http_answer::IsIMFFixdate(r.Header("date"))) << r.Header("date");
    if (c.status == 405) {
      EXPECT_EQ(r.Header("x-content-type-options"), "nosniff");
    }
  }
  // One check after the loop covers all the rows: none of these requests may print anything.
  EXPECT_EQ(OutputUpToMarker(), "");
}

TEST_F(Endpoints, ProbeAnswerIsExactOnTheWire) {
  Response r = Exchange(Get("/jdcheck.js"));
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(r.headers.size(), 3u);  // Content-Type, Date, Content-Length
  // 38 characters and the newline. The literal also catches an accidental edit of kProbe, which a
  // computed size would follow.
  EXPECT_EQ(r.Header("content-length"), "39");
  EXPECT_TRUE(r.raw.ends_with("\r\n\r\n" + kProbe));
}

TEST_F(Endpoints, HeadGets405HeadersWithoutBody) {
  Connection c;
  // Both requests go out in one send on one connection, so the second answer shows exactly where
  // the first one ended.
  ASSERT_TRUE(c.Send(Get("/jdcheck.js", "HEAD") + Get("/")));
  Response head = c.Read(/*head_request=*/true);
  EXPECT_EQ(head.status, 405);
  // The length of the 405 text, 22 characters and a newline, is announced although no body
  // follows.
  EXPECT_EQ(head.Header("content-length"), "23");
  // Had a body followed, the next answer would not start right here.
  Response next = c.Read();
  EXPECT_EQ(next.status, 200);
  EXPECT_EQ(next.body, kIndex);
}

struct RedirectCase {
  std::string method;
  std::string target;
  std::string location;
};

TEST_F(Endpoints, UncleanPathsAreRedirectedWithoutReachingAHandler) {
  // The expected locations pin small differences: "/a/b/.." loses its trailing slash but "/a/./"
  // keeps it, an empty query loses its "?", and "%61" stays escaped as sent.
  const RedirectCase cases[] = {
      {"GET", "/flash//add", "/flash/add"},
      {"GET", "/x/../flash/add", "/flash/add"},
      {"GET", "/flash/./add?a=1&b=2", "/flash/add?a=1&b=2"},
      {"GET", "/flash//add?", "/flash/add"},
      {"GET", "//", "/"},
      {"GET", "/..", "/"},
      {"GET", "/../../a/", "/a/"},
      {"GET", "/a/b/..", "/a"},
      {"GET", "/a/./", "/a/"},
      {"GET", "/fl%61sh//add", "/fl%61sh/add"},
      {"POST", "/flash//add", "/flash/add"},
      {"HEAD", "/flash//add", "/flash/add"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    Response r = Exchange(Get(c.target, c.method), c.method == "HEAD");
    EXPECT_EQ(r.status, 301);
    EXPECT_EQ(r.Header("location"), c.location);
    if (c.method == "GET") {
      EXPECT_EQ(r.Header("content-type"), "text/html; charset=utf-8");
      std::string escaped = c.location;
      // Builds the HTML form of the location. In "/flash/add?a=1&b=2" the "&" at index 14 becomes
      // "&amp;" and the search resumes at 15, so the inserted "&" is not escaped again.
      for (std::size_t at = escaped.find('&'); at != std::string::npos;
           at = escaped.find('&', at + 1)) {
        escaped.replace(at, 1, "&amp;");
      }
      EXPECT_EQ(r.body, "<a href=\"" + escaped + "\">Moved Permanently</a>.\n\n");
    } else if (c.method == "POST") {
      EXPECT_EQ(r.body, "");
      EXPECT_FALSE(r.HasHeader("content-type"));
    }
  }
  // A valid post to an unclean path is redirected, not printed.
  Response r = Exchange(FormPost("/flash//add", "urls=http%3A%2F%2Fhost.test%2Fa"));
  EXPECT_EQ(r.status, 301);
  EXPECT_EQ(OutputUpToMarker(), "");
}

TEST_F(Endpoints, PlainPostPrintsValidLinksThenAnswersOK) {
  Response r = Exchange(FormPost(
      "/flash/add",
      "urls=" + FormEncode("http://one.test/a\r\nnot a link\r\nhttps://two.test/b?c=d\r\n")));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "OK\n");
  EXPECT_EQ(r.Header("content-type"), kText);
  EXPECT_EQ(r.Header("content-length"), "3");
  // The invalid middle line is dropped without failing the post, CRLF endings are printed as plain
  // newlines, and one blank line closes the batch.
  EXPECT_EQ(OutputUpToMarker(), "http://one.test/a\nhttps://two.test/b?c=d\n\n");
}

struct PostCase {
  std::string name;
  std::string request;
  int status;
  std::string printed;
};

std::string Urls(std::string_view links) { return "urls=" + FormEncode(links); }

TEST_F(Endpoints, PlainPostFormReading) {
  const std::string link = "http://host.test/x";
  // Rows about decoding write the body by hand, the others use Urls. A raw ";" or a bad escape
  // costs only the piece between "&" signs that holds it: "a=1;b=2&urls=..." still prints its
  // link, but a ";" inside the urls piece leaves no field and gives 400.
  const PostCase cases[] = {
      {"no valid line", FormPost("/flash/add", Urls("nope\r\nmailto:x")), 400, ""},
      {"no field", FormPost("/flash/add", "other=" + FormEncode(link)), 400, ""},
      {"empty body", FormPost("/flash/add", ""), 400, ""},
      {"query string only",
       "POST /flash/add?urls=" + FormEncode(link) +
           " HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
           "Content-Length: 0\r\n\r\n",
       400, ""},
      {"multipart",
       FormPost(
           "/flash/add",
           "--b\r\nContent-Disposition: form-data; name=\"urls\"\r\n\r\n" + link + "\r\n--b--\r\n",
           "multipart/form-data; boundary=b"),
       400, ""},
      {"no content type", FormPost("/flash/add", Urls(link), ""), 400, ""},
      {"text/plain", FormPost("/flash/add", Urls(link), "text/plain"), 400, ""},
      {"duplicate parameter",
       FormPost("/flash/add", Urls(link),
                "application/x-www-form-urlencoded; charset=utf-8; charset=utf-8"),
       400, ""},
      {"charset and case",
       FormPost("/flash/add", Urls(link), "Application/X-WWW-Form-URLEncoded; charset=UTF-8"), 200,
       link + "\n\n"},
      {"first value wins", FormPost("/flash/add", Urls(link) + "&" + Urls("http://second.test/")),
       200, link + "\n\n"},
      {"semicolon piece before", FormPost("/flash/add", "a=1;b=2&" + Urls(link)), 200,
       link + "\n\n"},
      {"raw semicolon in urls", FormPost("/flash/add", "urls=http://host.test/a;b"), 400, ""},
      {"encoded semicolon", FormPost("/flash/add", "urls=http://host.test/a%3Bb"), 200,
       "http://host.test/a;b\n\n"},
      {"plus becomes space", FormPost("/flash/add", "urls=http://host.test/a+b"), 200,
       "http://host.test/a b\n\n"},
      {"bad escape drops the piece", FormPost("/flash/add", "urls=http://host.test/%zz"), 400, ""},
      {"duplicates kept", FormPost("/flash/add", Urls(link + "\n" + link)), 200,
       link + "\n" + link + "\n\n"},
      {"escaped path letter", FormPost("/fl%61sh/add", Urls(link)), 200, link + "\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Needed for each row: the marker of the row before is still in the output, and
    // OutputUpToMarker would stop at that one.
    receiver_->ClearOutput();
    Response r = Exchange(c.request);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.status == 200 ? "OK\n" : k400);
    if (c.status == 400) {
      EXPECT_EQ(r.Header("x-content-type-options"), "nosniff");
    }
    EXPECT_EQ(OutputUpToMarker(), c.printed);
  }
}

TEST_F(Endpoints, BodyOfExactlyTenMebibytesIsReadOneMoreIsNot) {
  const std::string link = "http://host.test/big";
  // The encoded newline ends the link, so the filler added next becomes a second line and cannot
  // alter the link.
  std::string body = Urls(link + "\n");
  const std::size_t limit = 10u << 20;
  // The limit counts the encoded body, "urls=" included. "A" needs no escaping, so each one adds
  // exactly one byte up to 10,485,760.
  body.append(limit - body.size(), 'A');  // the rest of the value: one long invalid line
  ASSERT_EQ(body.size(), limit);
  Response at_limit = Exchange(FormPost("/flash/add", body));
  EXPECT_EQ(at_limit.status, 200);
  body.push_back('A');
  Response over = Exchange(FormPost("/flash/add", body));
  EXPECT_EQ(over.status, 400);
  EXPECT_EQ(over.body, k400);
  // The oversized body starts with the same valid link, so a single batch here proves that it was
  // refused whole rather than cut at the limit and printed.
  EXPECT_EQ(OutputUpToMarker(), link + "\n\n");
}

}  // namespace
}  // namespace e2e
