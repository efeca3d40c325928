#pragma once
// Routes /api/calendar/...: the month calendar of realized P/L.

#include "app/http.hpp"

namespace lw::routers {

void register_calendar_routes(http::Router& router);

}  // namespace lw::routers
