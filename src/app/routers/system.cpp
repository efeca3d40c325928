#include "app/routers/system.hpp"

#include "app/services/system.hpp"

namespace lw::routers {

void register_system_routes(http::Router& router) {
  router.get("/api/system/info", [](const http::AppContext& ctx, http::Request&) {
    return http::json_reply(system::system_info(ctx.paths));
  });
  router.get("/api/system/first-run", [](const http::AppContext& ctx, http::Request&) {
    return http::json_reply(system::first_run_status(ctx.db));
  });
}

void register_health_route(http::Router& router) {
  router.get("/api/health", [](const http::AppContext& ctx, http::Request&) {
    return http::json_reply(schemas::HealthResponse{"ok", ctx.db.path()});
  });
}

}  // namespace lw::routers
