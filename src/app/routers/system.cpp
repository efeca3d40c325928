/*
 * Answers small GET requests about the backend itself, mostly straight from the shared context:
 * its paths and its database. The API description is the exception, since its text is handed in at
 * registration through a shared pointer.
 */
#include "app/routers/system.hpp"

#include "app/services/system.hpp"

namespace lw::routers {

void register_system_routes(http::Router& router) {
  router.get("/api/system/info", [](const http::AppContext& ctx, http::Request&) {
    return http::json_reply(system::system_info(ctx.paths));
  }).summary("Names, run mode and folders of this backend").answers<schemas::SystemInfo>();
  router.get("/api/system/first-run", [](const http::AppContext& ctx, http::Request&) {
    return http::json_reply(system::first_run_status(ctx.db));
  }).summary("Whether the journal is still empty").answers<schemas::FirstRunStatus>();
}

void register_health_route(http::Router& router) {
  router.get("/api/health", [](const http::AppContext& ctx, http::Request&) {
    // The status is a literal; the handler adds only the database path to it.
    return http::json_reply(schemas::HealthResponse{"ok", ctx.db.path()});
  }).summary("Liveness and the database file in use").answers<schemas::HealthResponse>();
}

void register_openapi_route(http::Router& router, std::shared_ptr<const std::string> description) {
  // Capturing the pointer by value keeps the text alive as long as the route.
  router.get("/api/openapi.json", [description](const http::AppContext&, http::Request&) {
    http::Reply reply;
    // The text is copied at request time, so content filled in after registration is still served.
    reply.body = *description;
    return reply;
  }).summary("This description of the API (OpenAPI 3.1)").answers<DocJson>();
}

}  // namespace lw::routers
