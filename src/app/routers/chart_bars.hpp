#pragma once
// Routes /api/chart-bars: the stored candles of one ticker and interval.

#include "app/http.hpp"

namespace lw::routers {

void register_chart_bar_routes(http::Router& router);

}  // namespace lw::routers
