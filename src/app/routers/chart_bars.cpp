/*
 * Serves stored candles and starts their download. The read route streams what the chart_bars
 * service finds in the database, while the two POST routes give bar_fetch the market settings, the
 * wanted interval and the current time in the chart timezone. Reads default to 5m and downloads to
 * 2m, so a client that leaves the interval out of both asks for two different series.
 */
#include "app/routers/chart_bars.hpp"

#include <utility>

#include "app/request.hpp"
#include "app/schemas/chart_bars.hpp"
#include "app/services/bar_fetch.hpp"
#include "app/services/chart_bars.hpp"

namespace lw::schemas {

namespace {

// What the routes of this group read from a request.
const http::Schema<ChartBarsQuery> kChartBarsQuery{
    http::field("ticker", &ChartBarsQuery::ticker),
    http::field("interval", &ChartBarsQuery::interval).default_value("5m"),
    http::field("start", &ChartBarsQuery::start),
    http::field("end", &ChartBarsQuery::end),
};

// A body with just a trade_id means 2m candles, 60 minutes of padding and no forcing.
const http::Schema<TradeBarFetchIn> kTradeBarFetchIn{
    http::field("trade_id", &TradeBarFetchIn::trade_id),
    http::field("interval", &TradeBarFetchIn::interval).default_value("2m"),
    http::field("padding_minutes", &TradeBarFetchIn::padding_minutes).default_value(60),
    http::field("force", &TradeBarFetchIn::force).default_value(false),
};

// Its one field has a default and the route takes the body as optional, so a bare POST updates the
// 2m candles.
const http::Schema<PositionBarUpdateIn> kPositionBarUpdateIn{
    http::field("interval", &PositionBarUpdateIn::interval).default_value("2m"),
};

}  // namespace
}  // namespace lw::schemas

namespace lw::routers {

namespace {

// The values are matched to MarketSettings by position: chart timezone, market timezone, data URL,
// cookie URL. Two swapped neighbours of the same type would still compile.
bar_fetch::MarketSettings market_settings(const AppPaths& paths) {
  return {paths.chart_timezone, paths.market_timezone, paths.market_data_url, paths.market_cookie_url};
}

}  // namespace

void register_chart_bar_routes(http::Router& router) {
  router.get("/api/chart-bars", [](const http::AppContext& ctx, http::Request& req) {
    auto [query] = req.inputs(http::query(schemas::kChartBarsQuery));
    // The closure may run after this handler has returned, so it owns the query by move; the
    // context is held by reference and must outlive the reply.
    return http::json_stream_reply(
        [&ctx, query = std::move(query)] { return chart_bars::get_bars(ctx.db, query.ticker, query.interval, query.start, query.end); });
  })
      .summary("Cached candles of one series, oldest first")
      .reads(http::query(schemas::kChartBarsQuery))
      .answers<std::vector<schemas::ChartBar>>();
  // Failures of the market-data service come back inside the results, never as an error status.
  router.post("/api/chart-bars/fetch-yfinance", [](const http::AppContext& ctx, http::Request& req) {
    auto [body] = req.inputs(http::json_body(schemas::kTradeBarFetchIn));
    return http::json_reply(bar_fetch::fetch_yfinance_bars_for_trade(
        ctx.db, market_settings(ctx.paths), body.trade_id, body.interval, body.padding_minutes, body.force,
        bar_fetch::clock_now(ctx.paths.chart_timezone)));
  })
      .summary("Download the candles around a trade from Yahoo Finance")
      .reads(http::json_body(schemas::kTradeBarFetchIn))
      .answers<schemas::TradeBarFetchResult>();
  router.post("/api/chart-bars/update-positions", [](const http::AppContext& ctx, http::Request& req) {
    auto [body] = req.inputs(http::optional_json_body(schemas::kPositionBarUpdateIn));
    // The look-back in days is a constant of the chart_bars service, not a request field; a caller
    // can choose the interval but not how far back to go.
    return http::json_reply(bar_fetch::update_position_bars(ctx.db, market_settings(ctx.paths), body.interval,
                                                            chart_bars::kIntradayBackfillDays,
                                                            bar_fetch::clock_now(ctx.paths.chart_timezone)));
  })
      .summary("Bring the candles of open and recent positions up to date")
      .reads(http::optional_json_body(schemas::kPositionBarUpdateIn))
      .answers<schemas::PositionBarUpdateResult>();
}

}  // namespace lw::routers
