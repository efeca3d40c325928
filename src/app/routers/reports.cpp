#include "app/routers/reports.hpp"

#include "app/request.hpp"
#include "app/schemas/reports.hpp"
#include "app/services/report_core.hpp"
#include "app/services/reports.hpp"

namespace lw::schemas {

namespace {

// What the routes of this group read from a request.
const http::Schema<SymbolReportFilters> kSymbolReportQuery{
    http::field("account_id", &SymbolReportFilters::account_id),
    http::field("date_from", &SymbolReportFilters::date_from).date_or_datetime(),
    http::field("date_to", &SymbolReportFilters::date_to).date_or_datetime(),
    http::field("setup", &SymbolReportFilters::setup),
    http::field("side", &SymbolReportFilters::side),
    http::field("min_trades", &SymbolReportFilters::min_trades).default_value(5).ge(1).le(100)};

// The detail reads the same filters without a minimum (its summary always uses 1).
const http::Schema<SymbolReportFilters> kSymbolDetailQuery{
    http::field("account_id", &SymbolReportFilters::account_id),
    http::field("date_from", &SymbolReportFilters::date_from).date_or_datetime(),
    http::field("date_to", &SymbolReportFilters::date_to).date_or_datetime(),
    http::field("setup", &SymbolReportFilters::setup),
    http::field("side", &SymbolReportFilters::side)};

const http::Schema<SetupReportFilters> kSetupReportQuery{
    http::field("account_id", &SetupReportFilters::account_id),
    http::field("date_from", &SetupReportFilters::date_from).date_or_datetime(),
    http::field("date_to", &SetupReportFilters::date_to).date_or_datetime(),
    http::field("symbol", &SetupReportFilters::symbol),
    http::field("side", &SetupReportFilters::side),
    http::field("min_trades", &SetupReportFilters::min_trades).default_value(5).ge(1).le(100)};

const http::Schema<MistakeReportFilters> kMistakeReportQuery{
    http::field("account_id", &MistakeReportFilters::account_id),
    http::field("date_from", &MistakeReportFilters::date_from).date_or_datetime(),
    http::field("date_to", &MistakeReportFilters::date_to).date_or_datetime(),
    http::field("symbol", &MistakeReportFilters::symbol),
    http::field("setup", &MistakeReportFilters::setup),
    http::field("side", &MistakeReportFilters::side),
    http::field("min_trades", &MistakeReportFilters::min_trades).default_value(5).ge(1).le(100)};

const http::Schema<SetupDetailQuery> kSetupDetailQuery{
    http::field("setup", &SetupDetailQuery::setup)};

const http::Schema<SetupReportFilters> kSetupDetailFilters{
    http::field("account_id", &SetupReportFilters::account_id),
    http::field("date_from", &SetupReportFilters::date_from).date_or_datetime(),
    http::field("date_to", &SetupReportFilters::date_to).date_or_datetime(),
    http::field("symbol", &SetupReportFilters::symbol),
    http::field("side", &SetupReportFilters::side)};

const http::Schema<MistakeDetailQuery> kMistakeDetailQuery{
    http::field("mistake", &MistakeDetailQuery::mistake)};

const http::Schema<MistakeReportFilters> kMistakeDetailFilters{
    http::field("account_id", &MistakeReportFilters::account_id),
    http::field("date_from", &MistakeReportFilters::date_from).date_or_datetime(),
    http::field("date_to", &MistakeReportFilters::date_to).date_or_datetime(),
    http::field("symbol", &MistakeReportFilters::symbol),
    http::field("setup", &MistakeReportFilters::setup),
    http::field("side", &MistakeReportFilters::side)};

}  // namespace
}  // namespace lw::schemas

namespace lw::routers {

void register_report_routes(http::Router& router) {
  using http::AppContext;
  using http::Request;

  router.get("/api/reports/filter-options", [](const AppContext& ctx, Request&) {
    return http::json_reply(report_core::report_filter_options(ctx.db));
  });

  // ---- symbols ----

  router.get("/api/reports/symbols", [](const AppContext& ctx, Request& req) {
    auto [filters] = req.inputs(http::query(schemas::kSymbolReportQuery));
    return http::json_reply(reports::symbol_report(ctx.db, filters));
  });
  router.get("/api/reports/symbols/{symbol}", [](const AppContext& ctx, Request& req) {
    auto [symbol, filters] = req.inputs(http::path_text("symbol"), http::query(schemas::kSymbolDetailQuery));
    return http::json_reply(reports::symbol_detail(ctx.db, symbol, filters));
  });

  // ---- setups ----

  router.get("/api/reports/setups", [](const AppContext& ctx, Request& req) {
    auto [filters] = req.inputs(http::query(schemas::kSetupReportQuery));
    return http::json_reply(reports::setup_report(ctx.db, filters));
  });
  router.get("/api/reports/setups/detail", [](const AppContext& ctx, Request& req) {
    auto [query, filters] =
        req.inputs(http::query(schemas::kSetupDetailQuery), http::query(schemas::kSetupDetailFilters));
    return http::json_reply(reports::setup_detail(ctx.db, query.setup, filters));
  });

  // ---- mistakes ----

  router.get("/api/reports/mistakes", [](const AppContext& ctx, Request& req) {
    auto [filters] = req.inputs(http::query(schemas::kMistakeReportQuery));
    return http::json_reply(reports::mistake_report(ctx.db, filters));
  });
  router.get("/api/reports/mistakes/detail", [](const AppContext& ctx, Request& req) {
    auto [query, filters] =
        req.inputs(http::query(schemas::kMistakeDetailQuery), http::query(schemas::kMistakeDetailFilters));
    return http::json_reply(reports::mistake_detail(ctx.db, query.mistake, filters));
  });
}

}  // namespace lw::routers
