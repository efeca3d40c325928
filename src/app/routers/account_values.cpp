/*
 * Registers the HTTP routes for an account's equity settings, value adjustments, risk summary,
 * risk limits and throttle. Constant schemas describe the accepted JSON bodies and query strings.
 * Each handler pulls its inputs out of the request through those schemas or through path readers,
 * passes them with the database handle to one service function, and wraps the result as a JSON
 * reply. The handlers keep no state of their own; the schemas are shared by them and by the route
 * descriptions built at registration. Rules about stored data belong to the services, while
 * defaults and allowed values are applied here.
 */
#include "app/routers/account_values.hpp"

#include "app/request.hpp"
#include "app/schemas/account_values.hpp"
#include "app/services/account_values.hpp"
#include "app/services/risk_limits.hpp"

namespace lw::schemas {

// Schemas of nested records, found by argument-dependent lookup from the readers.
static const http::Schema<RiskLimitIn>& request_schema(http::SchemaTag<RiskLimitIn>) {
  // Built on the first call and kept for the life of the program, so callers can hold the returned
  // reference. The function is static rather than placed in the unnamed namespace below because
  // argument-dependent lookup would not find it there. A limit sent with only period, metric and
  // limit_value comes out with unit "ru", action "lock" and enabled true.
  static const http::Schema<RiskLimitIn> schema{
      http::field("period", &RiskLimitIn::period).one_of(kLimitPeriods),
      http::field("metric", &RiskLimitIn::metric).one_of(kLimitMetrics),
      http::field("limit_value", &RiskLimitIn::limit_value),
      http::field("unit", &RiskLimitIn::unit).one_of(kLimitUnits).default_value("ru"),
      http::field("action", &RiskLimitIn::action).one_of(kLimitActions).default_value("lock"),
      http::field("enabled", &RiskLimitIn::enabled).default_value(true),
  };
  return schema;
}

namespace {

// What the routes of this group read from a request.
const http::Schema<EquitySettingsIn> kEquitySettingsIn{
    http::field("starting_value", &EquitySettingsIn::starting_value),
    http::field("starting_date", &EquitySettingsIn::starting_date).date(),
    http::field("sizing_equity_mode", &EquitySettingsIn::sizing_equity_mode)
        .one_of(kSizingEquityModes)
        .default_value("realized"),
    http::field("default_risk_pct", &EquitySettingsIn::default_risk_pct).not_null(),
    http::field("default_risk_dollars", &EquitySettingsIn::default_risk_dollars),
    http::field("max_risk_pct", &EquitySettingsIn::max_risk_pct).not_null(),
    http::field("max_total_open_risk_pct", &EquitySettingsIn::max_total_open_risk_pct).not_null(),
    http::field("max_position_size_pct", &EquitySettingsIn::max_position_size_pct),
    http::field("rounding_mode", &EquitySettingsIn::rounding_mode).one_of(kRoundingModes).default_value("whole"),
};

// The account comes from the body here, unlike the settings route, which takes it from the path.
// adjustment_type has a default but no list of allowed values, and amount has no range rule, so
// this schema lets free text and negative amounts through to the service.
const http::Schema<AdjustmentCreateIn> kAdjustmentCreateIn{
    http::field("account_id", &AdjustmentCreateIn::account_id),
    http::field("adjustment_date", &AdjustmentCreateIn::adjustment_date).date(),
    http::field("adjustment_type", &AdjustmentCreateIn::adjustment_type).default_value("Adjustment"),
    http::field("amount", &AdjustmentCreateIn::amount),
    http::field("notes", &AdjustmentCreateIn::notes),
};

// Shared by the adjustments, summary and limits GET routes, so a field added here changes what all
// three read.
const http::Schema<AccountFilterQuery> kAccountFilterQuery{
    http::field("account_id", &AccountFilterQuery::account_id),
};

// A body without limits is read as an empty list, the same as one that sends an empty list. The
// elements are read through the request_schema overload above.
const http::Schema<RiskLimitsIn> kRiskLimitsIn{
    http::field("limits", &RiskLimitsIn::limits).default_value({}),
};

// No field has a default, so one that is left out stays marked as such and is not turned into a
// value.
const http::Schema<ThrottleIn> kThrottleIn{
    http::field("streak_caution", &ThrottleIn::streak_caution),
    http::field("streak_cooldown", &ThrottleIn::streak_cooldown),
    http::field("r_window", &ThrottleIn::r_window),
    http::field("cool_r", &ThrottleIn::cool_r),
    http::field("clear_r", &ThrottleIn::clear_r),
};

}  // namespace
}  // namespace lw::schemas

namespace lw::routers {

namespace {

// Widens an optional integer to double without losing the given flag. Absent {false, nullopt} and
// null {true, nullopt} stay distinct, and {true, 3} becomes {true, 3.0}. Integers beyond 2^53 may
// be rounded by the conversion.
http::Given<double> as_number(const http::Given<int64_t>& in) {
  http::Given<double> out{in.given, std::nullopt};
  if (in.value) out.value = static_cast<double>(*in.value);
  return out;
}

}  // namespace

// The handlers capture nothing and refer to the schemas at namespace scope, so they stay valid
// after this function returns. Registration also passes those schemas to reads(), so call it once
// static initialisation is over, for example from main.
void register_account_value_routes(http::Router& router) {
  using http::AppContext;
  using http::Request;

  // ---- equity settings, adjustments, summary ----

  router.put("/api/account-values/settings/{account_id}", [](const AppContext& ctx, Request& req) {
    // inputs() returns its values in the order of the readers, and the names on the left bind by
    // position. The same readers are repeated in reads() below; change both together, or the
    // described inputs drift from the ones used.
    auto [account_id, body] = req.inputs(http::path_int("account_id"), http::json_body(schemas::kEquitySettingsIn));
    return http::json_reply(account_values::upsert_account_equity_settings(ctx.db, account_id, body));
  })
      .summary("Upsert account equity settings")
      .reads(http::path_int("account_id"), http::json_body(schemas::kEquitySettingsIn))
      .answers<schemas::AccountEquitySettings>();
  router.get("/api/account-values/adjustments", [](const AppContext& ctx, Request& req) {
    auto [query] = req.inputs(http::query(schemas::kAccountFilterQuery));
    return http::json_reply(account_values::list_account_value_adjustments(ctx.db, query.account_id));
  })
      .summary("List account value adjustments")
      .reads(http::query(schemas::kAccountFilterQuery))
      .answers<std::vector<schemas::AccountValueAdjustment>>();
  router.post("/api/account-values/adjustments", [](const AppContext& ctx, Request& req) {
    auto [body] = req.inputs(http::json_body(schemas::kAdjustmentCreateIn));
    // The braces fill the service's argument by position, so this order has to follow the order of
    // its members.
    return http::json_reply(account_values::create_account_value_adjustment(
        ctx.db, {body.account_id, body.adjustment_date, body.adjustment_type, body.amount, body.notes}));
  })
      .summary("Create account value adjustment")
      .reads(http::json_body(schemas::kAdjustmentCreateIn))
      .answers<schemas::AccountValueAdjustment>();
  router.del("/api/account-values/adjustments/{adjustment_id}", [](const AppContext& ctx, Request& req) {
    auto [adjustment_id] = req.inputs(http::path_int("adjustment_id"));
    // Only the adjustment id is passed on; the request carries no account to match it against.
    return http::json_reply(account_values::delete_account_value_adjustment(ctx.db, adjustment_id));
  })
      .summary("Delete account value adjustment")
      .reads(http::path_int("adjustment_id"))
      .answers<schemas::AdjustmentDeleteResult>();
  router.get("/api/account-values/summary", [](const AppContext& ctx, Request& req) {
    auto [query] = req.inputs(http::query(schemas::kAccountFilterQuery));
    return http::json_reply(account_values::account_risk_summary(ctx.db, query.account_id));
  })
      .summary("Account risk summary")
      .reads(http::query(schemas::kAccountFilterQuery))
      .answers<std::vector<schemas::AccountRiskSummary>>();

  // ---- risk rules and throttle ----

  router.get("/api/account-values/limits", [](const AppContext& ctx, Request& req) {
    auto [query] = req.inputs(http::query(schemas::kAccountFilterQuery));
    return http::json_reply(risk_limits::list_account_risk_limits(ctx.db, query.account_id));
  })
      .summary("List account risk limits")
      .reads(http::query(schemas::kAccountFilterQuery))
      .answers<std::vector<schemas::AccountRiskLimit>>();
  router.put("/api/account-values/limits/{account_id}", [](const AppContext& ctx, Request& req) {
    auto [account_id, body] = req.inputs(http::path_int("account_id"), http::json_body(schemas::kRiskLimitsIn));
    // Only the inner list is passed on, and the path alone decides which account it applies to.
    return http::json_reply(risk_limits::replace_account_risk_limits(ctx.db, account_id, body.limits));
  })
      .summary("Replace account risk limits")
      .reads(http::path_int("account_id"), http::json_body(schemas::kRiskLimitsIn))
      .answers<std::vector<schemas::AccountRiskLimit>>();
  router.post("/api/account-values/limits/{account_id}/preset/{style}", [](const AppContext& ctx, Request& req) {
    // The style is plain text from the path with no allowed list at this level, so the service has
    // to deal with unknown names.
    auto [account_id, style] = req.inputs(http::path_int("account_id"), http::path_text("style"));
    return http::json_reply(risk_limits::apply_style_preset(ctx.db, account_id, style));
  })
      .summary("Apply style preset")
      .reads(http::path_int("account_id"), http::path_text("style"))
      .answers<std::vector<schemas::AccountRiskLimit>>();
  router.put("/api/account-values/throttle/{account_id}", [](const AppContext& ctx, Request& req) {
    auto [account_id, body] = req.inputs(http::path_int("account_id"), http::json_body(schemas::kThrottleIn));
    // Filled by position. The first three values all have the same type after as_number, so
    // swapping two of them would still compile and store the wrong setting. cool_r and clear_r
    // need no conversion and go in as read.
    const schemas::ThrottleUpdate update{as_number(body.streak_caution), as_number(body.streak_cooldown),
                                         as_number(body.r_window), body.cool_r, body.clear_r};
    // The reply type is the same settings record that the equity settings route answers with, not
    // a separate throttle record.
    return http::json_reply(risk_limits::update_account_throttle(ctx.db, account_id, update));
  })
      .summary("Update account throttle")
      .reads(http::path_int("account_id"), http::json_body(schemas::kThrottleIn))
      .answers<schemas::AccountEquitySettings>();
}

}  // namespace lw::routers
