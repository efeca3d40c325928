#pragma once
// Routes /api/quotes/...: the refresh of the cached prices of open trades.

#include "app/http.hpp"

namespace lw::routers {

void register_quote_routes(http::Router& router);

}  // namespace lw::routers
