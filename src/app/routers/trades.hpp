#pragma once
// Routes /api/trades/...: the trade list and its CSV export, a trade's setup, notes and mistakes,
// its execution list, stop legs and notes log.

#include "app/http.hpp"

namespace lw::routers {

void register_trade_routes(http::Router& router);

}  // namespace lw::routers
