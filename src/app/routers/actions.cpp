#include "app/routers/actions.hpp"

#include "app/request.hpp"
#include "app/schemas/actions.hpp"
#include "app/services/actions.hpp"

namespace lw::schemas {

namespace {

// What the routes of this group read from a request.
const http::Schema<ManualExecutionIn> kManualExecutionIn{
    http::field("account_id", &ManualExecutionIn::account_id),
    http::field("ticker", &ManualExecutionIn::ticker),
    http::field("execution_date", &ManualExecutionIn::execution_date),
    http::field("execution_time", &ManualExecutionIn::execution_time),
    http::field("side", &ManualExecutionIn::side).one_of(kManualExecutionSides),
    http::field("shares", &ManualExecutionIn::shares).gt(0),
    http::field("price", &ManualExecutionIn::price).gt(0),
    http::field("fees", &ManualExecutionIn::fees).default_value(0.0),
    http::field("notes", &ManualExecutionIn::notes),
    http::field("assignment_mode", &ManualExecutionIn::assignment_mode).one_of(kManualAssignmentModes).default_value("auto"),
    http::field("target_trade_id", &ManualExecutionIn::target_trade_id),
};

const http::Schema<ManualExecutionUpdateIn> kManualExecutionUpdateIn{
    http::field("account_id", &ManualExecutionUpdateIn::account_id),
    http::field("ticker", &ManualExecutionUpdateIn::ticker),
    http::field("execution_date", &ManualExecutionUpdateIn::execution_date),
    http::field("execution_time", &ManualExecutionUpdateIn::execution_time),
    http::field("side", &ManualExecutionUpdateIn::side).one_of(kManualExecutionSides),
    http::field("shares", &ManualExecutionUpdateIn::shares).gt(0),
    http::field("price", &ManualExecutionUpdateIn::price).gt(0),
    http::field("fees", &ManualExecutionUpdateIn::fees).default_value(0.0),
    http::field("notes", &ManualExecutionUpdateIn::notes),
};

const http::Schema<ExecutionTimeUpdateIn> kExecutionTimeUpdateIn{
    http::field("execution_time", &ExecutionTimeUpdateIn::execution_time),
};

}  // namespace
}  // namespace lw::schemas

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
