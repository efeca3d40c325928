#include "app/routers/dashboard.hpp"

#include "app/request.hpp"
#include "app/schemas/dashboard.hpp"
#include "app/services/dashboard.hpp"

namespace lw::schemas {

namespace {

// What the routes of this group read from a request.
const http::Schema<DashboardQuery> kDashboardQuery{
    http::field("account_id", &DashboardQuery::account_id),
};

}  // namespace
}  // namespace lw::schemas

namespace lw::routers {

void register_dashboard_routes(http::Router& router) {
  router.get("/api/dashboard/bootstrap", [](const http::AppContext& ctx, http::Request& req) {
    auto [query] = req.inputs(http::query(schemas::kDashboardQuery));
    // Written while it is sent: the equity curve point by point as its exits are read.
    return http::stream_reply([&ctx, account_id = query.account_id](JsonWriter& w) {
      dashboard::write_dashboard_bootstrap(ctx.db, account_id, w);
    });
  })
      .summary("Dashboard bootstrap")
      .reads(http::query(schemas::kDashboardQuery))
      .answers<schemas::DashboardBootstrapResponse>();
}

}  // namespace lw::routers
