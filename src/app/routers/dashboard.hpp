#pragma once
// Routes /api/dashboard/...: the home screen.

#include "app/http.hpp"

namespace lw::routers {

void register_dashboard_routes(http::Router& router);

}  // namespace lw::routers
