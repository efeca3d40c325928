#pragma once
// Routes /api/backups/...: list, create, download and delete backups; restore one or import a
// database file in place of the live journal. A restore and an import run alone: no other
// request is answered while one runs.

#include "app/http.hpp"

namespace lw::routers {

void register_backup_routes(http::Router& router);

}  // namespace lw::routers
