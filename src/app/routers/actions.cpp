/*
 * Registers the HTTP routes that change trades and their fills: adding and editing manual
 * executions, regrouping assignments, merging and deleting, plus account reset and a database
 * audit. Request bodies are read through the constant schemas at the top, and each handler then
 * makes one call into the actions service and returns its result as JSON. Two handlers do more
 * than forward: adding a fill under a trade overwrites part of the body, and the reset supplies a
 * callback that makes a database backup. The schemas check single fields only; checks that need
 * stored data or several fields together are left to the service.
 */
#include "app/routers/actions.hpp"

#include "app/request.hpp"
#include "app/schemas/actions.hpp"
#include "app/services/actions.hpp"
#include "app/services/backups.hpp"
#include "app/services/trade_actions.hpp"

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

// Has the fields of the create schema except assignment_mode and target_trade_id, so an edit
// cannot name another trade for the fill. fees falls back to 0.0 here too: an edit that leaves it
// out is read as zero fees, not as a request to keep the old amount.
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

// A single field, so that the time can be changed without sending side, shares and price again.
const http::Schema<ExecutionTimeUpdateIn> kExecutionTimeUpdateIn{
    http::field("execution_time", &ExecutionTimeUpdateIn::execution_time),
};

// No rule on length or duplicates is set here, so a list such as [5, 5] or an empty one goes to
// the service as sent. The other id lists below are declared the same way.
const http::Schema<AssignmentMoveNewIn> kAssignmentMoveNewIn{
    http::field("assignment_ids", &AssignmentMoveNewIn::assignment_ids),
};

const http::Schema<AssignmentMoveExistingIn> kAssignmentMoveExistingIn{
    http::field("assignment_ids", &AssignmentMoveExistingIn::assignment_ids),
    http::field("target_trade_id", &AssignmentMoveExistingIn::target_trade_id),
};

const http::Schema<MergeTradesIn> kMergeTradesIn{
    http::field("target_trade_id", &MergeTradesIn::target_trade_id),
    http::field("source_trade_ids", &MergeTradesIn::source_trade_ids),
};

const http::Schema<RawExecutionDeleteIn> kRawExecutionDeleteIn{
    http::field("raw_execution_ids", &RawExecutionDeleteIn::raw_execution_ids),
};

const http::Schema<TradeDeleteIn> kTradeDeleteIn{
    http::field("trade_ids", &TradeDeleteIn::trade_ids),
};

// Neither field is limited to fixed values here; both are passed on for reset_account to judge.
const http::Schema<AccountResetIn> kAccountResetIn{
    http::field("mode", &AccountResetIn::mode),
    http::field("confirmation", &AccountResetIn::confirmation),
};

}  // namespace
}  // namespace lw::schemas

namespace lw::routers {

// As the handlers and reads() both use the schemas above by reference to namespace-scope objects,
// this must run after static initialisation. Each handler's readers are listed again in its
// reads() call, and the two lists have to be kept equal.
void register_action_routes(http::Router& router) {
  using http::AppContext;
  using http::Request;

  router.post("/api/manual-executions", [](const AppContext& ctx, Request& req) {
    // By this point shares and price are above zero, so 0 is refused for either, and
    // assignment_mode is "auto" if the client left it out.
    auto [body] = req.inputs(http::json_body(schemas::kManualExecutionIn));
    return http::json_reply(actions::add_manual_execution(ctx.db, body));
  })
      .summary("Add a hand-typed fill")
      .reads(http::json_body(schemas::kManualExecutionIn))
      .answers<schemas::ActionResult>();
  // The path names the trade: the fill is attached to it whatever mode and target the body gives.
  router.post("/api/trades/{trade_id}/manual-executions", [](const AppContext& ctx, Request& req) {
    auto [trade_id, body] = req.inputs(http::path_int("trade_id"), http::json_body(schemas::kManualExecutionIn));
    // The body is a local copy, so it can be changed before the call. The overwrite happens after
    // the schema has run: a mode outside the allowed list is still refused, although its value
    // would not be used. For trade 7, a body with mode "auto" and target 3 goes on as "existing"
    // and 7. The literal skips the one_of check, so keep it in line with the modes the service
    // knows.
    body.assignment_mode = "existing";
    body.target_trade_id = trade_id;
    return http::json_reply(actions::add_manual_execution(ctx.db, body));
  })
      .summary("Add a hand-typed fill to this trade")
      .reads(http::path_int("trade_id"), http::json_body(schemas::kManualExecutionIn))
      .answers<schemas::ActionResult>();
  router.put("/api/raw-executions/{raw_execution_id}", [](const AppContext& ctx, Request& req) {
    auto [raw_execution_id, body] =
        req.inputs(http::path_int("raw_execution_id"), http::json_body(schemas::kManualExecutionUpdateIn));
    // The id comes from the path and the new values from the body, which is passed on whole,
    // unlike the time route below.
    return http::json_reply(actions::update_manual_execution(ctx.db, raw_execution_id, body));
  })
      .summary("Update manual execution")
      .reads(http::path_int("raw_execution_id"), http::json_body(schemas::kManualExecutionUpdateIn))
      .answers<schemas::ActionResult>();
  router.put("/api/raw-executions/{raw_execution_id}/time", [](const AppContext& ctx, Request& req) {
    auto [raw_execution_id, body] =
        req.inputs(http::path_int("raw_execution_id"), http::json_body(schemas::kExecutionTimeUpdateIn));
    return http::json_reply(actions::update_execution_time(ctx.db, raw_execution_id, body.execution_time));
  })
      .summary("Update execution time")
      .reads(http::path_int("raw_execution_id"), http::json_body(schemas::kExecutionTimeUpdateIn))
      .answers<schemas::ActionResult>();

  // ---- regrouping, deletions, reset, audit ----

  router.post("/api/assignments/move-to-new-trade", [](const AppContext& ctx, Request& req) {
    auto [body] = req.inputs(http::json_body(schemas::kAssignmentMoveNewIn));
    return http::json_reply(actions::move_assignments_to_new_trade(ctx.db, body.assignment_ids));
  })
      .summary("Move assignments to new trade")
      .reads(http::json_body(schemas::kAssignmentMoveNewIn))
      .answers<schemas::MoveToNewTradeResult>();
  router.post("/api/assignments/move-to-existing-trade", [](const AppContext& ctx, Request& req) {
    auto [body] = req.inputs(http::json_body(schemas::kAssignmentMoveExistingIn));
    // The ids come first and the target last here, while merge_trades below takes the target
    // first.
    return http::json_reply(
        actions::move_assignments_to_existing_trade(ctx.db, body.assignment_ids, body.target_trade_id));
  })
      .summary("Move assignments to existing trade")
      .reads(http::json_body(schemas::kAssignmentMoveExistingIn))
      .answers<schemas::MoveToExistingTradeResult>();
  router.post("/api/trades/merge", [](const AppContext& ctx, Request& req) {
    auto [body] = req.inputs(http::json_body(schemas::kMergeTradesIn));
    return http::json_reply(actions::merge_trades(ctx.db, body.target_trade_id, body.source_trade_ids));
  })
      .summary("Merge trades")
      .reads(http::json_body(schemas::kMergeTradesIn))
      .answers<schemas::MergeTradesResult>();
  router.del("/api/raw-executions", [](const AppContext& ctx, Request& req) {
    // The ids travel in the JSON body of a DELETE request, so one call can cover several rows.
    // Clients have to send a body with this method, which some HTTP tools leave out by default.
    // The trades route below works the same way.
    auto [body] = req.inputs(http::json_body(schemas::kRawExecutionDeleteIn));
    return http::json_reply(actions::delete_raw_executions(ctx.db, body.raw_execution_ids));
  })
      .summary("Delete raw executions")
      .reads(http::json_body(schemas::kRawExecutionDeleteIn))
      .answers<schemas::RawExecutionDeleteResult>();
  router.del("/api/trades", [](const AppContext& ctx, Request& req) {
    auto [body] = req.inputs(http::json_body(schemas::kTradeDeleteIn));
    return http::json_reply(actions::delete_trades(ctx.db, body.trade_ids));
  })
      .summary("Delete trades")
      .reads(http::json_body(schemas::kTradeDeleteIn))
      .answers<schemas::TradeDeleteResult>();
  router.get("/api/accounts/{account_id}/reset-preview", [](const AppContext& ctx, Request& req) {
    auto [account_id] = req.inputs(http::path_int("account_id"));
    // Takes just the account, with no mode, confirmation or backup callback; those belong to the
    // reset route that follows.
    return http::json_reply(actions::preview_account_reset(ctx.db, account_id));
  })
      .summary("Preview account reset")
      .reads(http::path_int("account_id"))
      .answers<schemas::AccountResetPreview>();
  router.post("/api/accounts/{account_id}/reset", [](const AppContext& ctx, Request& req) {
    auto [account_id, body] = req.inputs(http::path_int("account_id"), http::json_body(schemas::kAccountResetIn));
    // Lets the service ask for a backup without knowing the backup directory or the backups
    // service. The service picks the prefix and note and decides when to call it. ctx is captured
    // by reference, so the callback is valid only during this request and must not be stored for
    // later use.
    const actions::BackupMaker backup = [&ctx](const std::string& prefix, const std::string& note) {
      // The file name is returned by value, so it outlives the temporary backup record it is taken
      // from. An exception thrown while the backup is made passes through to reset_account.
      return backups::create_database_backup(ctx.db, ctx.paths.backup_dir, prefix, note).filename;
    };
    return http::json_reply(actions::reset_account(ctx.db, account_id, body.mode, body.confirmation, backup));
  })
      .summary("Reset account")
      .reads(http::path_int("account_id"), http::json_body(schemas::kAccountResetIn))
      .answers<schemas::AccountResetResult>();
  // Reads nothing from the request, hence the unnamed parameter and the lack of a reads() call.
  router.get("/api/audit", [](const AppContext& ctx, Request&) {
    return http::json_reply(actions::audit_database(ctx.db));
  })
      .summary("Audit database")
      .answers<schemas::AuditResult>();
}

}  // namespace lw::routers
