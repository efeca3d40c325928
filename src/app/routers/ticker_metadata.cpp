/*
 * Reads requests about ticker metadata and about the reports built on it, and passes them to the
 * `ticker_metadata` service. The schemas come first and turn query or body fields into plain
 * structs; each handler unpacks these, adds the database from the context and wraps the result as
 * JSON. The inputs are named once in the handler and again in `.reads(...)`, and the two have to
 * stay the same.
 */
#include "app/routers/ticker_metadata.hpp"

#include "app/market_data/yahoo_client.hpp"
#include "app/request.hpp"
#include "app/schemas/ticker_metadata.hpp"
#include "app/services/ticker_metadata.hpp"

namespace lw::schemas {

namespace {

// Lives in the unnamed namespace because only the listing route uses it; the handler passes the
// bare flag on, so the service does not depend on this type.
struct TickerMetadataListQuery {
  bool include_untraded = false;
};

// What the routes of this group read from a request.
const http::Schema<TickerMetadataListQuery> kListQuery{
    http::field("include_untraded", &TickerMetadataListQuery::include_untraded).default_value(false)};

// No default is set for `tickers` here; what a request without tickers refreshes is up to
// `refresh_metadata`.
const http::Schema<TickerMetadataRefreshRequest> kRefreshBody{
    http::field("tickers", &TickerMetadataRefreshRequest::tickers)};

// `custom_asset_type` and `asset_type` are separate members and both travel to the service;
// neither stands in for the other here.
const http::Schema<TickerMetadataOverride> kOverrideBody{
    http::field("custom_sector", &TickerMetadataOverride::custom_sector),
    http::field("custom_industry", &TickerMetadataOverride::custom_industry),
    http::field("custom_company_size", &TickerMetadataOverride::custom_company_size),
    http::field("custom_asset_type", &TickerMetadataOverride::custom_asset_type),
    http::field("asset_type", &TickerMetadataOverride::asset_type),
    http::field("underlying_exposure", &TickerMetadataOverride::underlying_exposure)};

// Shared by both reports, so a change here alters the two routes together. `min_trades` falls back
// to 5 and is limited to 1 through 100: 0 and 101 are both out of range. `side` is free text as
// far as this schema goes.
const http::Schema<SectorSizeReportFilters> kSectorSizeReportQuery{
    http::field("account_id", &SectorSizeReportFilters::account_id),
    http::field("date_from", &SectorSizeReportFilters::date_from).date_or_datetime(),
    http::field("date_to", &SectorSizeReportFilters::date_to).date_or_datetime(),
    http::field("side", &SectorSizeReportFilters::side),
    http::field("min_trades", &SectorSizeReportFilters::min_trades).default_value(5).ge(1).le(100)};

}  // namespace
}  // namespace lw::schemas

namespace lw::routers {

void register_ticker_metadata_routes(http::Router& router) {
  using http::AppContext;
  using http::Request;

  router.get("/api/ticker-metadata", [](const AppContext& ctx, Request& req) {
    auto [query] = req.inputs(http::query(schemas::kListQuery));
    return http::json_reply(ticker_metadata::list_metadata(ctx.db, query.include_untraded));
  })
      .summary("List metadata")
      .reads(http::query(schemas::kListQuery))
      .answers<std::vector<schemas::TickerMetadataRow>>();
  // Failures of the market-data service come back per ticker in the answer's `failed`, never as
  // an error status.
  router.post("/api/ticker-metadata/refresh", [](const AppContext& ctx, Request& req) {
    // The body is optional, unlike in the override route below, so a bare POST is a valid refresh.
    auto [body] = req.inputs(http::optional_json_body(schemas::kRefreshBody));
    // Both addresses come from the configured paths, so the service can be pointed at another host
    // without touching this code.
    const market_data::YahooEndpoints endpoints{ctx.paths.market_data_url, ctx.paths.market_cookie_url};
    return http::json_reply(ticker_metadata::refresh_metadata(ctx.db, endpoints, body.tickers));
  })
      .summary("Refresh metadata")
      .reads(http::optional_json_body(schemas::kRefreshBody))
      .answers<schemas::TickerMetadataRefreshResult>();
  router.put("/api/ticker-metadata/{ticker}", [](const AppContext& ctx, Request& req) {
    // The ticker is taken from the path as text; the body has no ticker field, so an override
    // cannot name a different one.
    auto [ticker, body] = req.inputs(http::path_text("ticker"), http::json_body(schemas::kOverrideBody));
    return http::json_reply(ticker_metadata::update_metadata_override(ctx.db, ticker, body));
  })
      .summary("Update metadata override")
      .reads(http::path_text("ticker"), http::json_body(schemas::kOverrideBody))
      .answers<schemas::TickerMetadataRow>();

  // The sector and company-size reports: closed trades grouped by their ticker's metadata.
  router.get("/api/reports/sectors", [](const AppContext& ctx, Request& req) {
    // The handler only reads the filters; the minimum trade count is passed along with them, not
    // applied here.
    auto [filters] = req.inputs(http::query(schemas::kSectorSizeReportQuery));
    return http::json_reply(ticker_metadata::sector_report(ctx.db, filters));
  })
      .summary("Sector report")
      .reads(http::query(schemas::kSectorSizeReportQuery))
      .answers<schemas::SectorReportResponse>();
  router.get("/api/reports/company-size", [](const AppContext& ctx, Request& req) {
    auto [filters] = req.inputs(http::query(schemas::kSectorSizeReportQuery));
    return http::json_reply(ticker_metadata::company_size_report(ctx.db, filters));
  })
      .summary("Company size report")
      .reads(http::query(schemas::kSectorSizeReportQuery))
      .answers<schemas::CompanySizeReportResponse>();
}

}  // namespace lw::routers
