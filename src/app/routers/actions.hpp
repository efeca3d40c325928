#pragma once
// Routes for hand changes to executions and trades: manual fills, their edits and clock-time
// corrections, moves and merges of assignments, deletions, the account reset and the audit.

#include "app/http.hpp"

namespace lw::routers {

void register_action_routes(http::Router& router);

}  // namespace lw::routers
