// Route matching, and the plan a request's method and target make.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>

#include "platform/http/serving/router.hpp"

namespace vintrale::http {
namespace {

// The tests compare these handlers by address and never call them, so their bodies can be empty,
// but each must stay a separate function.
void Index(ResponseWriter&, const Request&) {}
void Probe(ResponseWriter&, const Request&) {}
void Add(ResponseWriter&, const Request&) {}
void AddCrypted(ResponseWriter&, const Request&) {}

Router TheRouter() {
  Router router;
  router.Handle("/", Index);
  router.Handle("/jdcheck.js", Probe);
  router.Handle("/flash/add", Add);
  router.Handle("/flash/addcrypted2", AddCrypted);
  return router;
}

TEST(Router, ExactSegmentsAfterDecodingElseRoot) {
  const Router router = TheRouter();
  // Segments are split first and decoded after. "/fl%61sh/add" decodes to the segments "flash" and
  // "add" and finds Add, while "/flash%2Fadd" is a single segment and falls to the root. A
  // trailing slash, a longer path or another letter case is no match either, and there is no
  // prefix matching.
  const std::pair<const char*, Handler> cases[] = {
      {"/", Index},
      {"", Index},
      {"/jdcheck.js", Probe},
      {"/jdcheck%2ejs", Probe},
      {"/flash/add", Add},
      {"/fl%61sh/add", Add},
      {"/flash/addcrypted2", AddCrypted},
      {"/flash/add/", Index},
      {"/flash/add/x", Index},
      {"/flash", Index},
      {"/flash/", Index},
      {"/FLASH/ADD", Index},
      {"/flash%2Fadd", Index},
      {"/flash/addcrypted", Index},
      {"/flash/addcrypted22", Index},
      {"/jdcheck.js/", Index},
  };
  for (const auto& [path, want] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(router.Match(path).handler, want);
  }
}

TEST(Router, CarriesWhatEachRouteHoldsPerBodyByte) {
  Router router;
  router.Handle("/", Index);
  // A route given as a bare handler, like "/" above, holds 1 per body byte. "/other" matches
  // nothing, falls to the root and so reports 1, not 3.
  router.Handle("/flash/add", Route{Add, 3});
  EXPECT_EQ(router.Match("/flash/add").held_per_body_byte, 3);
  EXPECT_EQ(router.Match("/fl%61sh/add").held_per_body_byte, 3);
  EXPECT_EQ(router.Match("/other").held_per_body_byte, 1);
  // The figure must also survive planning, since the plan carries its own route.
  EXPECT_EQ(planRoute("POST", "/flash/add", router).route.held_per_body_byte, 3);
}

TEST(PlanRoute, MethodAndTargetToPlan) {
  const Router router = TheRouter();
  struct Case {
    const char* method;
    const char* target;
    RoutePlan::Kind kind;
    Handler handler;
    const char* location;
    std::optional<Status> status;  // the layer's answer, for kEmptyAnswer and kMalformed
    bool must_close;
  };
  const Case cases[] = {
      {"GET", "/", RoutePlan::kHandler, Index, "", {}, false},
      {"POST", "/flash/add?x=1", RoutePlan::kHandler, Add, "", {}, false},
      {"GET", "http://host:9666/jdcheck.js", RoutePlan::kHandler, Probe, "", {}, false},
      {"GET", "http://host:9666", RoutePlan::kRedirect, nullptr, "/", {}, false},
      {"POST", "/flash//add", RoutePlan::kRedirect, nullptr, "/flash/add", {}, false},
      {"GET", "/x/../flash/add?a=1", RoutePlan::kRedirect, nullptr, "/flash/add?a=1", {}, false},
      {"GET", "/\xC3\xBC/./", RoutePlan::kRedirect, nullptr, "/%C3%BC/", {}, false},
      {"OPTIONS", "*", RoutePlan::kEmptyAnswer, nullptr, "", Status::kOK, false},
      {"GET", "*", RoutePlan::kEmptyAnswer, nullptr, "", Status::kBadRequest, true},
      {"CONNECT", "host:443", RoutePlan::kHandler, Index, "", {}, false},
      {"CONNECT", "/flash//add", RoutePlan::kHandler, Index, "", {}, false},
      {"GET", "/a%zz", RoutePlan::kMalformed, nullptr, "", Status::kBadRequest, true},
      {"GET", "flash/add", RoutePlan::kMalformed, nullptr, "", Status::kBadRequest, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    const RoutePlan plan = planRoute(c.method, c.target, router);
    EXPECT_EQ(plan.kind, c.kind);
    // Only a kHandler plan has a handler; in the other kinds it must be null.
    EXPECT_EQ(plan.route.handler, c.handler);
    EXPECT_EQ(plan.location, c.location);
    // Rows without a status leave the plan's status unchecked.
    if (c.status) {
      EXPECT_EQ(plan.status, *c.status);
    }
    EXPECT_EQ(plan.must_close, c.must_close);
  }
}

// Which answers need no body: what the route says of its method, and every
// answer the layer gives without a handler.
TEST(PlanRoute, AnswersWithoutTheBodyWhenTheRouteReadsNoneForTheMethod) {
  Router router;
  // The third field names the method whose body the route reads: empty means none, and leaving it
  // out, as for "/any", means a body may be read for every method.
  router.Handle("/", Route{Index, 1, ""});
  router.Handle("/flash/add", Route{Add, 3, "POST"});
  router.Handle("/any", Add);  // every method's answer may read the body
  // The method is compared with its letter case, so "post" is not "POST". "POST /flash//add" needs
  // no body although the route reads one for POST, because the redirect is given without the
  // handler.
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"POST", "/flash/add", false},
      {"PUT", "/flash/add", true},
      {"GET", "/flash/add", true},
      {"post", "/flash/add", true},
      {"GET", "/", true},
      {"POST", "/", true},
      {"PUT", "/any", false},
      {"POST", "/flash//add", true},
      {"PUT", "*", true},
  };
  for (const auto& [method, target, without] : cases) {
    SCOPED_TRACE(std::string(method) + " " + target);
    EXPECT_EQ(answersWithoutBody(planRoute(method, target, router), method), without);
  }
}

}  // namespace
}  // namespace vintrale::http
