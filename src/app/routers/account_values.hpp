#pragma once
// Routes /api/account-values/...: account equity, adjustments, returns, risk limits and throttle.

#include "app/http.hpp"

namespace lw::routers {

void register_account_value_routes(http::Router& router);

}  // namespace lw::routers
