#pragma once
// Routes /api/system/... and /api/health.

#include "app/http.hpp"

namespace lw::routers {

void register_system_routes(http::Router& router);
// Registered after every route group.
void register_health_route(http::Router& router);

}  // namespace lw::routers
