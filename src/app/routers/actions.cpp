#include "app/routers/actions.hpp"

#include "app/schemas/actions.hpp"
#include "app/services/actions.hpp"

namespace lw::routers {

void register_action_routes(http::Router& router) {
  using http::AppContext;
  using http::Request;

  router.post("/api/manual-executions", [](const AppContext& ctx, Request& req) {
    auto [body] = req.inputs(http::json_body(schemas::kManualExecutionIn));
    return http::json_reply(actions::add_manual_execution(ctx.db, body));
  });
  // The path names the trade: the fill is attached to it whatever mode and target the body gives.
  router.post("/api/trades/{trade_id}/manual-executions", [](const AppContext& ctx, Request& req) {
    auto [trade_id, body] = req.inputs(http::path_int("trade_id"), http::json_body(schemas::kManualExecutionIn));
    body.assignment_mode = "existing";
    body.target_trade_id = trade_id;
    return http::json_reply(actions::add_manual_execution(ctx.db, body));
  });
  router.put("/api/raw-executions/{raw_execution_id}", [](const AppContext& ctx, Request& req) {
    auto [raw_execution_id, body] =
        req.inputs(http::path_int("raw_execution_id"), http::json_body(schemas::kManualExecutionUpdateIn));
    return http::json_reply(actions::update_manual_execution(ctx.db, raw_execution_id, body));
  });
  router.put("/api/raw-executions/{raw_execution_id}/time", [](const AppContext& ctx, Request& req) {
    auto [raw_execution_id, body] =
        req.inputs(http::path_int("raw_execution_id"), http::json_body(schemas::kExecutionTimeUpdateIn));
    return http::json_reply(actions::update_execution_time(ctx.db, raw_execution_id, body.execution_time));
  });
}

}  // namespace lw::routers
