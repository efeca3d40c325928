#pragma once
// Routes /api/playbook/...: the rules of each setup and a trade's checklist of answers.

#include "app/http.hpp"

namespace lw::routers {

void register_playbook_routes(http::Router& router);

}  // namespace lw::routers
