#include "app/routers/chart_bars.hpp"

#include "app/request.hpp"
#include "app/schemas/chart_bars.hpp"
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

}  // namespace
}  // namespace lw::schemas

namespace lw::routers {

void register_chart_bar_routes(http::Router& router) {
  router.get("/api/chart-bars", [](const http::AppContext& ctx, http::Request& req) {
    auto [query] = req.inputs(http::query(schemas::kChartBarsQuery));
    return http::json_reply(chart_bars::get_bars(ctx.db, query.ticker, query.interval, query.start, query.end));
  });
}

}  // namespace lw::routers
