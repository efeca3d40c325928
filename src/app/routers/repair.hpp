#pragma once
// Routes /api/repair/...: reconciliation of hand-typed fills and the other data repairs.

#include "app/http.hpp"

namespace lw::routers {

void register_repair_routes(http::Router& router);

}  // namespace lw::routers
