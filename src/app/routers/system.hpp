#pragma once
// Routes /api/system/..., /api/health and /api/openapi.json.

#include <memory>
#include <string>

#include "app/http.hpp"

namespace lw::routers {

void register_system_routes(http::Router& router);
// Registered after every route group.
void register_health_route(http::Router& router);
// The API description (GET /api/openapi.json): `description` is filled once every route is in.
void register_openapi_route(http::Router& router, std::shared_ptr<const std::string> description);

}  // namespace lw::routers
