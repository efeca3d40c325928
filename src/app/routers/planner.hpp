#pragma once
// Routes /api/planner/plans...: trade plans and buying a plan into a hand-typed fill.

#include "app/http.hpp"

namespace lw::routers {

void register_planner_routes(http::Router& router);

}  // namespace lw::routers
