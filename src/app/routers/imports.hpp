#pragma once
// Routes /api/import/...: broker-file uploads. Each runs alone: no other request is answered
// while an import runs.

#include "app/http.hpp"

namespace lw::routers {

void register_import_routes(http::Router& router);

}  // namespace lw::routers
