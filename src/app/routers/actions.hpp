#pragma once
// Routes for hand changes to executions: manual fills, their edits and clock-time corrections.

#include "app/http.hpp"

namespace lw::routers {

void register_action_routes(http::Router& router);

}  // namespace lw::routers
