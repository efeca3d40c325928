/*
 * Connects the playbook URLs to the playbook service. Each handler reads its path number, and its
 * query or JSON body where it has one, through a schema, makes one service call on ctx.db and
 * replies with the result as JSON. The inputs are named twice, in req.inputs() for the reading and
 * in reads() on the route, so both must change together.
 */
#include "app/routers/playbook.hpp"

#include "app/request.hpp"
#include "app/schemas/playbook.hpp"
#include "app/services/playbook.hpp"

namespace lw::schemas {

// Schemas of nested records, found by argument-dependent lookup from the readers.
static const http::Schema<RuleCheckIn>& request_schema(http::SchemaTag<RuleCheckIn>) {
  // A function-local static is built on the first call, so a schema object set up before main can
  // already use it, whatever the order of initialisation.
  static const http::Schema<RuleCheckIn> schema{
      http::field("rule_id", &RuleCheckIn::rule_id),
      http::field("followed", &RuleCheckIn::followed),
      http::field("note", &RuleCheckIn::note),
  };
  return schema;
}

namespace {

// What the routes of this group read from a request.
struct RuleListQuery {
  bool include_inactive = false;
};

const http::Schema<RuleListQuery> kRuleListQuery{
    http::field("include_inactive", &RuleListQuery::include_inactive).default_value(false),
};

// A body without rule_type reaches create_rule with "entry"; the other two fields have no fallback
// here.
const http::Schema<PlaybookRuleCreate> kPlaybookRuleCreate{
    http::field("rule_text", &PlaybookRuleCreate::rule_text),
    http::field("rule_type", &PlaybookRuleCreate::rule_type).default_value("entry"),
    http::field("sort_order", &PlaybookRuleCreate::sort_order),
};

// Has no defaults, unlike the create schema: falling back to "entry" here would turn an edit that
// leaves out rule_type into a change of type.
const http::Schema<PlaybookRuleUpdate> kPlaybookRuleUpdate{
    http::field("rule_text", &PlaybookRuleUpdate::rule_text),
    http::field("rule_type", &PlaybookRuleUpdate::rule_type),
    http::field("sort_order", &PlaybookRuleUpdate::sort_order),
    http::field("is_active", &PlaybookRuleUpdate::is_active),
};

const http::Schema<TradeRuleChecksIn> kTradeRuleChecksIn{
    http::field("checks", &TradeRuleChecksIn::checks),
};

}  // namespace
}  // namespace lw::schemas

namespace lw::routers {

void register_playbook_routes(http::Router& router) {
  using http::AppContext;
  using http::Request;

  router.get("/api/playbook/setups/{setup_id}/rules", [](const AppContext& ctx, Request& req) {
    auto [setup_id, query] = req.inputs(http::path_int("setup_id"), http::query(schemas::kRuleListQuery));
    return http::json_reply(playbook::list_rules(ctx.db, setup_id, query.include_inactive));
  })
      .summary("List rules")
      .reads(http::path_int("setup_id"), http::query(schemas::kRuleListQuery))
      .answers<std::vector<schemas::PlaybookRuleRow>>();
  router.post("/api/playbook/setups/{setup_id}/rules", [](const AppContext& ctx, Request& req) {
    auto [setup_id, body] = req.inputs(http::path_int("setup_id"), http::json_body(schemas::kPlaybookRuleCreate));
    // The fields are handed over one by one, so a field added to the create schema must be added
    // to this call as well.
    return http::json_reply(playbook::create_rule(ctx.db, setup_id, body.rule_text, body.rule_type, body.sort_order));
  })
      .summary("Create rule")
      .reads(http::path_int("setup_id"), http::json_body(schemas::kPlaybookRuleCreate))
      .answers<schemas::PlaybookRuleRow>();
  router.put("/api/playbook/rules/{rule_id}", [](const AppContext& ctx, Request& req) {
    auto [rule_id, body] = req.inputs(http::path_int("rule_id"), http::json_body(schemas::kPlaybookRuleUpdate));
    // Passes the whole record, so a field added to the update schema arrives in the service
    // without a change here.
    return http::json_reply(playbook::update_rule(ctx.db, rule_id, body));
  })
      .summary("Update rule")
      .reads(http::path_int("rule_id"), http::json_body(schemas::kPlaybookRuleUpdate))
      .answers<schemas::PlaybookRuleRow>();
  router.del("/api/playbook/rules/{rule_id}", [](const AppContext& ctx, Request& req) {
    auto [rule_id] = req.inputs(http::path_int("rule_id"));
    // DELETE goes to deactivate_rule and answers with a rule row, as create and update do, not
    // with an empty body.
    return http::json_reply(playbook::deactivate_rule(ctx.db, rule_id));
  })
      .summary("Deactivate rule")
      .reads(http::path_int("rule_id"))
      .answers<schemas::PlaybookRuleRow>();
  router.get("/api/playbook/trades/{trade_id}/checklist", [](const AppContext& ctx, Request& req) {
    auto [trade_id] = req.inputs(http::path_int("trade_id"));
    return http::json_reply(playbook::trade_checklist(ctx.db, trade_id));
  })
      .summary("Trade checklist")
      .reads(http::path_int("trade_id"))
      .answers<schemas::TradeChecklistResponse>();
  router.put("/api/playbook/trades/{trade_id}/checks", [](const AppContext& ctx, Request& req) {
    auto [trade_id, body] = req.inputs(http::path_int("trade_id"), http::json_body(schemas::kTradeRuleChecksIn));
    // Answers with the same type as the checklist GET, so a client can show the reply without
    // asking again.
    return http::json_reply(playbook::set_trade_rule_checks(ctx.db, trade_id, body.checks));
  })
      .summary("Set trade rule checks")
      .reads(http::path_int("trade_id"), http::json_body(schemas::kTradeRuleChecksIn))
      .answers<schemas::TradeChecklistResponse>();
}

}  // namespace lw::routers
