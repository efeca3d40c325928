/*
 * Lists, creates, changes, deletes and buys trade plans through the planner service. Create and
 * update bodies pass through PlanBody, which turns the form's blank fields into null before the
 * schema's rules run; the buy body and the list filters are read without that step. PlanBody also
 * writes the description of such a body, so that what is documented matches what is accepted.
 * Creating and updating differ in their schemas, not in how the body is read.
 */
#include "app/routers/planner.hpp"

#include <array>
#include <string_view>

#include "app/request.hpp"
#include "app/schemas/planner.hpp"
#include "app/services/planner.hpp"

namespace lw::schemas {

namespace {

// What the routes of this group read from a request.
const http::Schema<TradePlanFields> kTradePlanCreate{
    http::field("account_id", &TradePlanFields::account_id),
    http::field("ticker", &TradePlanFields::ticker),
    http::field("direction", &TradePlanFields::direction).one_of(kPlanDirections),
    http::field("plan_date", &TradePlanFields::plan_date).date().min_length(1),
    http::field("status", &TradePlanFields::status).one_of(kPlanStatuses).default_value("Draft"),
    http::field("setup_id", &TradePlanFields::setup_id),
    http::field("thesis_notes", &TradePlanFields::thesis_notes),
    http::field("planned_entry", &TradePlanFields::planned_entry).ge(0),
    http::field("planned_stop", &TradePlanFields::planned_stop).ge(0),
    http::field("planned_target", &TradePlanFields::planned_target).ge(0),
    http::field("planned_risk_dollars", &TradePlanFields::planned_risk_dollars),
    http::field("planned_risk_pct", &TradePlanFields::planned_risk_pct),
    http::field("planned_risk_mode", &TradePlanFields::planned_risk_mode)
        .one_of(kPlanRiskModes)
        .default_value("custom_dollars"),
    http::field("actual_shares", &TradePlanFields::actual_shares).gt(0),
    http::field("actual_entry_price", &TradePlanFields::actual_entry_price).ge(0),
    http::field("actual_stop_price", &TradePlanFields::actual_stop_price).ge(0),
    http::field("actual_risk_dollars", &TradePlanFields::actual_risk_dollars),
    http::field("actual_notes", &TradePlanFields::actual_notes),
    http::field("new_desired_stop", &TradePlanFields::new_desired_stop).ge(0),
    http::field("scale_out_legs", &TradePlanFields::scale_out_legs),
};

// The same rules, every field optional; null only where the plan may hold null.
const http::Schema<TradePlanUpdate> kTradePlanUpdate{
    http::field("account_id", &TradePlanUpdate::account_id).not_null(),
    http::field("ticker", &TradePlanUpdate::ticker).not_null(),
    http::field("direction", &TradePlanUpdate::direction).one_of(kPlanDirections).not_null(),
    http::field("plan_date", &TradePlanUpdate::plan_date).date().min_length(1).not_null(),
    http::field("status", &TradePlanUpdate::status).one_of(kPlanStatuses).not_null(),
    http::field("setup_id", &TradePlanUpdate::setup_id),
    http::field("thesis_notes", &TradePlanUpdate::thesis_notes),
    http::field("planned_entry", &TradePlanUpdate::planned_entry).ge(0),
    http::field("planned_stop", &TradePlanUpdate::planned_stop).ge(0),
    http::field("planned_target", &TradePlanUpdate::planned_target).ge(0),
    http::field("planned_risk_dollars", &TradePlanUpdate::planned_risk_dollars),
    http::field("planned_risk_pct", &TradePlanUpdate::planned_risk_pct),
    http::field("planned_risk_mode", &TradePlanUpdate::planned_risk_mode).one_of(kPlanRiskModes),
    http::field("actual_shares", &TradePlanUpdate::actual_shares).gt(0),
    http::field("actual_entry_price", &TradePlanUpdate::actual_entry_price).ge(0),
    http::field("actual_stop_price", &TradePlanUpdate::actual_stop_price).ge(0),
    http::field("actual_risk_dollars", &TradePlanUpdate::actual_risk_dollars),
    http::field("actual_notes", &TradePlanUpdate::actual_notes),
    http::field("new_desired_stop", &TradePlanUpdate::new_desired_stop).ge(0),
    http::field("scale_out_legs", &TradePlanUpdate::scale_out_legs),
};

// No list or date rules here, unlike the plan schemas: an unknown status is not refused as an
// input error but handed to the service as a filter.
const http::Schema<TradePlanFilters> kTradePlanFilters{
    http::field("account_id", &TradePlanFilters::account_id),
    http::field("ticker", &TradePlanFilters::ticker),
    http::field("status", &TradePlanFilters::status),
    http::field("search", &TradePlanFilters::search),
    http::field("plan_date", &TradePlanFilters::plan_date),
};

// Stricter than the plan itself: a planned_entry of 0 passes the plan's rules, but a price of 0 is
// refused here, as are 0 shares. Date and time have no format rule at this point.
const http::Schema<TradePlanBuyIn> kTradePlanBuyIn{
    http::field("shares", &TradePlanBuyIn::shares).gt(0),
    http::field("price", &TradePlanBuyIn::price).gt(0),
    http::field("execution_date", &TradePlanBuyIn::execution_date),
    http::field("execution_time", &TradePlanBuyIn::execution_time),
    http::field("stop_price", &TradePlanBuyIn::stop_price).gt(0),
};

}  // namespace
}  // namespace lw::schemas

namespace lw::routers {

namespace {

// Fields where the plan form sends empty text for "no value": read as null before the field
// rules run, so an emptied number box is not a type error.
constexpr std::array<std::string_view, 13> kBlankMeansNull{
    "setup_id",           "planned_entry",       "planned_stop",      "planned_target",
    "planned_risk_dollars", "planned_risk_pct",  "planned_risk_mode", "actual_shares",
    "actual_entry_price", "actual_stop_price",   "actual_risk_dollars", "new_desired_stop",
    "scale_out_legs"};

// A plan body as the plan form sends it: a JSON object whose blank fields are null.
template <typename Rec>
struct PlanBody {
  // Held by reference, so the schema must outlive the reader. The schemas used here are constants
  // at namespace scope, which makes it cheap to build a PlanBody for each request.
  const http::Schema<Rec>& schema;

  // Finds the body, cleans a copy of it and lets the schema parse that copy. Problems are added to
  // errors instead of being thrown, and the empty record returned with them is just a placeholder
  // that must not be used as a plan.
  Rec read(http::Request& req, http::Errors& errors) const {
    // The list may already hold errors from an input read earlier, such as a bad plan_id, so a
    // failure of this body shows as growth of the list and not as a non-empty list.
    const size_t before = errors.size();
    const http::Json* body = req.json(errors);
    // The JSON reader has already reported the problem; going on would add a misleading "Field
    // required" for a body that was sent but could not be read.
    if (errors.size() != before) return Rec{};
    const http::Loc loc{std::string("body")};
    // A null pointer without a new error means that no body was sent, and a plan body is required.
    if (!body) {
      http::add_error(errors, loc, "Field required", "missing");
      return Rec{};
    }
    // Valid JSON of another kind, such as [] or 5, stops here, because the field lookups below
    // need an object.
    if (!body->is_object()) {
      http::add_error(errors, loc, "Input should be a valid dictionary or object to extract fields from",
                      "model_attributes_type");
      return Rec{};
    }
    // The request's JSON is const and may be read again, so the blanks are replaced in a copy.
    http::Json cleaned = *body;
    for (const auto name : kBlankMeansNull) {
      auto it = cleaned.find(name);
      // The type test must come before get_ref, which throws on a value that is not a string. With
      // {"planned_entry": "", "ticker": "", "actual_shares": 10} just planned_entry becomes null:
      // ticker is not in the list and 10 is not text. A single space is not blank and goes on to
      // the field rules. A missing key stays missing, so an update can still tell "not sent" from
      // "set to null".
      if (it != cleaned.end() && it->is_string() && it->get_ref<const std::string&>().empty()) *it = nullptr;
    }
    // Field rules run on the cleaned copy and report under the same "body" location as the errors
    // above.
    return schema.parse_object(cleaned, loc, errors);
  }

  // The record's fields, each of the blank-means-null ones also taking empty text.
  void describe(http::InputDoc& doc) const {
    // The schema knows nothing of the blank rule, so its description is taken as a starting point
    // and widened below.
    DocJson object = schema.describe_object();
    for (const auto name : kBlankMeansNull) {
      auto it = object["properties"].find(std::string(name));
      // Skips names the schema lacks, so a record with fewer fields can use this template too. For
      // a field that is present, the old description becomes one choice beside a string of length
      // 0: planned_entry is then a number of at least 0, or "".
      if (it == object["properties"].end()) continue;
      *it = DocJson{{"anyOf", {*it, {{"type", "string"}, {"maxLength", 0}}}}};
    }
    http::describe_json_body(doc, std::move(object), true);
  }
};

// Lets the routes write plan_body(schema) without naming the record type. Pass a lasting schema,
// since a temporary one would leave the reader with a dangling reference.
template <typename Rec>
PlanBody<Rec> plan_body(const http::Schema<Rec>& schema) {
  return {schema};
}

}  // namespace

// Where a plan body is read, use plan_body in both req.inputs and reads; with http::json_body in
// one of them, the handler and its description would disagree about blank fields.
void register_planner_routes(http::Router& router) {
  using http::AppContext;
  using http::Request;

  router.get("/api/planner/plans", [](const AppContext& ctx, Request& req) {
    auto [filters] = req.inputs(http::query(schemas::kTradePlanFilters));
    return http::json_reply(planner::list_trade_plans(ctx.db, filters));
  })
      .summary("List trade plans")
      .reads(http::query(schemas::kTradePlanFilters))
      .answers<std::vector<schemas::TradePlanRow>>();
  router.post("/api/planner/plans", [](const AppContext& ctx, Request& req) {
    auto [body] = req.inputs(plan_body(schemas::kTradePlanCreate));
    return http::json_reply(planner::create_trade_plan(ctx.db, body));
  })
      .summary("Create trade plan")
      .reads(plan_body(schemas::kTradePlanCreate))
      .answers<schemas::TradePlanRow>();
  router.put("/api/planner/plans/{plan_id}", [](const AppContext& ctx, Request& req) {
    // The update schema refuses null for account, ticker, direction, date and status. None of
    // these is in the blank list, so an empty status stays text and is checked against the allowed
    // values.
    auto [plan_id, body] = req.inputs(http::path_int("plan_id"), plan_body(schemas::kTradePlanUpdate));
    return http::json_reply(planner::update_trade_plan(ctx.db, plan_id, body));
  })
      .summary("Update trade plan")
      .reads(http::path_int("plan_id"), plan_body(schemas::kTradePlanUpdate))
      .answers<schemas::TradePlanRow>();
  router.del("/api/planner/plans/{plan_id}", [](const AppContext& ctx, Request& req) {
    auto [plan_id] = req.inputs(http::path_int("plan_id"));
    // Takes the id alone and answers with a TradePlanDeleted record instead of a plan row.
    return http::json_reply(planner::delete_trade_plan(ctx.db, plan_id));
  })
      .summary("Delete trade plan")
      .reads(http::path_int("plan_id"))
      .answers<schemas::TradePlanDeleted>();
  router.post("/api/planner/plans/{plan_id}/buy", [](const AppContext& ctx, Request& req) {
    // Read as plain JSON without the blank step: an empty stop_price stays text and meets the
    // number rule, so a client should leave the field out when there is no stop.
    auto [plan_id, body] = req.inputs(http::path_int("plan_id"), http::json_body(schemas::kTradePlanBuyIn));
    return http::json_reply(planner::buy_plan(ctx.db, plan_id, body));
  })
      .summary("Buy plan")
      .reads(http::path_int("plan_id"), http::json_body(schemas::kTradePlanBuyIn))
      .answers<schemas::TradePlanBuyResult>();
}

}  // namespace lw::routers
