#pragma once
// Routes /api/review/...: the trade review queue.

#include "app/http.hpp"

namespace lw::routers {

void register_review_routes(http::Router& router);

}  // namespace lw::routers
