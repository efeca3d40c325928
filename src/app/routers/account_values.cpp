#include "app/routers/account_values.hpp"

#include "app/schemas/account_values.hpp"
#include "app/services/account_values.hpp"
#include "app/services/risk_limits.hpp"

namespace lw::routers {

namespace {

http::Given<double> as_number(const http::Given<int64_t>& in) {
  http::Given<double> out{in.given, std::nullopt};
  if (in.value) out.value = static_cast<double>(*in.value);
  return out;
}

}  // namespace

void register_account_value_routes(http::Router& router) {
  using http::AppContext;
  using http::Request;

  // ---- equity settings, adjustments, summary ----

  router.put("/api/account-values/settings/{account_id}", [](const AppContext& ctx, Request& req) {
    auto [account_id, body] = req.inputs(http::path_int("account_id"), http::json_body(schemas::kEquitySettingsIn));
    return http::json_reply(account_values::upsert_account_equity_settings(ctx.db, account_id, body));
  });
  router.get("/api/account-values/adjustments", [](const AppContext& ctx, Request& req) {
    auto [query] = req.inputs(http::query(schemas::kAccountFilterQuery));
    return http::json_reply(account_values::list_account_value_adjustments(ctx.db, query.account_id));
  });
  router.post("/api/account-values/adjustments", [](const AppContext& ctx, Request& req) {
    auto [body] = req.inputs(http::json_body(schemas::kAdjustmentCreateIn));
    return http::json_reply(account_values::create_account_value_adjustment(
        ctx.db, {body.account_id, body.adjustment_date, body.adjustment_type, body.amount, body.notes}));
  });
  router.del("/api/account-values/adjustments/{adjustment_id}", [](const AppContext& ctx, Request& req) {
    auto [adjustment_id] = req.inputs(http::path_int("adjustment_id"));
    return http::json_reply(account_values::delete_account_value_adjustment(ctx.db, adjustment_id));
  });
  router.get("/api/account-values/summary", [](const AppContext& ctx, Request& req) {
    auto [query] = req.inputs(http::query(schemas::kAccountFilterQuery));
    return http::json_reply(account_values::account_risk_summary(ctx.db, query.account_id));
  });

  // ---- risk rules and throttle ----

  router.get("/api/account-values/limits", [](const AppContext& ctx, Request& req) {
    auto [query] = req.inputs(http::query(schemas::kAccountFilterQuery));
    return http::json_reply(risk_limits::list_account_risk_limits(ctx.db, query.account_id));
  });
  router.put("/api/account-values/limits/{account_id}", [](const AppContext& ctx, Request& req) {
    auto [account_id, body] = req.inputs(http::path_int("account_id"), http::json_body(schemas::kRiskLimitsIn));
    return http::json_reply(risk_limits::replace_account_risk_limits(ctx.db, account_id, body.limits));
  });
  router.post("/api/account-values/limits/{account_id}/preset/{style}", [](const AppContext& ctx, Request& req) {
    auto [account_id, style] = req.inputs(http::path_int("account_id"), http::path_text("style"));
    return http::json_reply(risk_limits::apply_style_preset(ctx.db, account_id, style));
  });
  router.put("/api/account-values/throttle/{account_id}", [](const AppContext& ctx, Request& req) {
    auto [account_id, body] = req.inputs(http::path_int("account_id"), http::json_body(schemas::kThrottleIn));
    const schemas::ThrottleUpdate update{as_number(body.streak_caution), as_number(body.streak_cooldown),
                                         as_number(body.r_window), body.cool_r, body.clear_r};
    return http::json_reply(risk_limits::update_account_throttle(ctx.db, account_id, update));
  });
}

}  // namespace lw::routers
