#include "app/routers/reports.hpp"

#include "app/schemas/reports.hpp"
#include "app/services/report_core.hpp"
#include "app/services/reports.hpp"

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
