#pragma once
// Routes /api/lookups/...: accounts, setups, mistakes and the default-list restore.

#include "app/http.hpp"

namespace lw::routers {

void register_lookup_routes(http::Router& router);

}  // namespace lw::routers
