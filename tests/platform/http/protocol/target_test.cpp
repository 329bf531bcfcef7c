// Path cleaning, target splitting and redirect locations.
#include <gtest/gtest.h>

#include "platform/http/protocol/target.hpp"

namespace vintrale::http {
namespace {

TEST(CleanPath, Table) {
  // A trailing slash survives only if the input ends in one: "/a/b/../" becomes "/a/", but
  // "/a/b/.." becomes "/a". A ".." at the root stays at the root, and percent escapes are left as
  // they came.
  const std::pair<const char*, const char*> cases[] = {
      {"", "/"},
      {"/", "/"},
      {"a", "/a"},
      {"a/", "/a/"},
      {"//", "/"},
      {"/flash//add", "/flash/add"},
      {"///flash///add///", "/flash/add/"},
      {"/x/../flash/add", "/flash/add"},
      {"/flash/./add", "/flash/add"},
      {"/.", "/"},
      {"/..", "/"},
      {"/../..", "/"},
      {"/../a", "/a"},
      {"/a/..", "/"},
      {"/a/b/..", "/a"},
      {"/a/b/../", "/a/"},
      {"/a/./", "/a/"},
      {"/a/.", "/a"},
      {"/a/.b/..c/...", "/a/.b/..c/..."},
      {"/fl%61sh//add", "/fl%61sh/add"},
      {"/%2E%2E/a", "/%2E%2E/a"},  // escaped dots are no dot segments
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    std::string cleaned = cleanPath(in);
    EXPECT_EQ(cleaned, want);
    // Cleaning must be stable, because the cleaned path comes back as the target of a redirect: if
    // a second pass changed it again, the client would be redirected again.
    EXPECT_EQ(cleanPath(cleaned), cleaned);
    // The check must agree with the cleaning both ways, so "" and "a" count as not clean.
    EXPECT_EQ(isCleanPath(in), cleaned == in);
    EXPECT_TRUE(isCleanPath(cleaned));
  }
}

TEST(SplitTarget, OriginAndAbsoluteForms) {
  struct Case {
    const char* target;
    bool valid;
    const char* path;
    const char* query;
  };
  // The first '?' ends the path, so "/a?b?c" gives "/a" and "b?c". An absolute form without a path
  // yields an empty one, not "/".
  const Case cases[] = {
      {"/flash/add", true, "/flash/add", ""},
      {"/flash/add?a=1&b", true, "/flash/add", "a=1&b"},
      {"/flash/add?", true, "/flash/add", ""},
      {"/a?b?c", true, "/a", "b?c"},
      {"/a%2Fb", true, "/a%2Fb", ""},
      {"/a?q=%zz", true, "/a", "q=%zz"},  // the query is not examined
      {"http://host:9666/jdcheck.js?x", true, "/jdcheck.js", "x"},
      {"http://host:9666", true, "", ""},
      {"http://host?q", true, "", "q"},
      {"/a%zz", false, "", ""},
      {"/a%4", false, "", ""},
      {"/a%", false, "", ""},
      {"flash/add", false, "", ""},
      {"1http://x/", false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto t = splitTarget(c.target);
    // This must be an ASSERT: the lines below dereference the result, which an invalid target
    // leaves empty.
    ASSERT_EQ(t.has_value(), c.valid);
    if (!c.valid) continue;
    EXPECT_EQ(t->path, c.path);
    EXPECT_EQ(t->query, c.query);
  }
}

TEST(RedirectLocation, CarriesANonEmptyQueryAndEscapesHighBytes) {
  EXPECT_EQ(redirectLocation("/flash/add", ""), "/flash/add");
  EXPECT_EQ(redirectLocation("/flash/add", "a=1"), "/flash/add?a=1");
  // Each byte from 0x80 up is escaped by itself, in the path and in the query alike.
  EXPECT_EQ(redirectLocation("/\xC3\xBC", "q=\xFF"), "/%C3%BC?q=%FF");
}

}  // namespace
}  // namespace vintrale::http
