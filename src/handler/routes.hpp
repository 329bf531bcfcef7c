// The receiver's route table: each path with its handler and what that
// handler holds in memory per byte of body while it runs. The program binds
// it before it serves; the tests and fuzzers that run the receiver's
// handlers bind this same table, so they charge what the program charges.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include "handler/get.hpp"
#include "handler/post.hpp"
#include "platform/http/serving/router.hpp"

namespace vintrale::handler {

struct RouteEntry {
  std::string_view path;
  http::Route route;
};

// What each handler holds per byte of body while it runs, the body
// included: the GET handlers read no body; a plain hand-off decodes the
// "urls" field and makes its link list (3); an encrypted one also holds the
// "crypted" field, its decoded bytes and the plain text (about 3.5-4).
// And the method each reads its body for: each handler's method gate
// answers any other method without the body, and the GET handlers never
// read one.
inline constexpr std::array kRoutes = {
    RouteEntry{"/", {GETIndex, 1, ""}},
    RouteEntry{"/jdcheck.js", {GETJdcheckJS, 1, ""}},
    RouteEntry{"/flash/add", {POSTFlashAdd, 3, "POST"}},
    RouteEntry{"/flash/addcrypted2", {POSTFlashAddcrypted2, 4, "POST"}},
};

// The most that any route holds per byte of body.
inline constexpr std::uint8_t kMostHeldPerBodyByte =
    std::ranges::max(kRoutes, {}, [](const RouteEntry& e) {
      return e.route.held_per_body_byte;
    }).route.held_per_body_byte;

// Binds every route of the table on `router`, in the table's order.
void BindRoutes(http::Router& router);

}  // namespace vintrale::handler
