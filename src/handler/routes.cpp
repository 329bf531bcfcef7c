/*
 * Feeds the constant route table to a router, one Handle call per entry.
 */
#include "handler/routes.hpp"

namespace vintrale::handler {

void BindRoutes(http::Router& router) {
  for (const RouteEntry& entry : kRoutes) router.Handle(entry.path, entry.route);
}

}  // namespace vintrale::handler
