#pragma once
// Routes /api/reports/...: report filter options and the performance reports.

#include "app/http.hpp"

namespace lw::routers {

void register_report_routes(http::Router& router);

}  // namespace lw::routers
